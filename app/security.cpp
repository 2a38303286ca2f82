#include "app/security.h"
