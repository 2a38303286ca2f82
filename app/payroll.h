#pragma once
// Pay rules of the workshop: the check of the payroll settings and the pay
// snapshot frozen when an order is closed.

#include "app/core/decimal.h"
#include "app/core/json.h"
#include "app/crm.h"
#include "app/models.h"

#include <QString>
#include <map>

namespace app {

// Reads a percent as written (12,5 and 12.5 alike; 20.0 stays 20.0, unrounded).
// Throws ValueError "<title>: введите процент от 0 до 100." unless the value's
// text is a finite number from 0 to 100 inclusive.
Decimal percent(const Json& value, const QString& title);

// Checks the payroll keys of a whole settings map and throws ValueError with the
// message of the first rule that fails: the two percents, the parts pay basis,
// then the administrators' names (non-blank texts, distinct regardless of case).
// Changes nothing.
void validate_settings(const Json& settings);

// The pay snapshot of an order being closed, from the settings, the mechanics
// by name and the unit purchase prices of its stock items. Pure.
Json settlement(const Order& order, const Json& settings, const std::map<QString, Master>& masters,
                const std::map<long long, Decimal>& purchase_prices);

}  // namespace app
