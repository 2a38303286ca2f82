#include "app/storage_booking.h"
