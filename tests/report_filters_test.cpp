#include "app/report_filters.h"
