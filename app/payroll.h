#pragma once
// Pay rules of the workshop: the check of the payroll settings and the pay
// snapshot frozen when an order is closed.

#include "app/core/decimal.h"
#include "app/core/json.h"
#include "app/crm.h"
#include "app/models.h"

#include <QString>
#include <map>
#include <vector>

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

// The order's total after the discount, spread over its lines to the kopeck:
// one base per line, the work lines first, then the part lines. The bases add
// up exactly to the total; each line's share is the rounded running share
// less what the lines before it got. Throws ValueError on a negative
// quantity, price or discount.
std::vector<Decimal> discounted_bases(const Order& order);

// The pay snapshot of an order being closed (its `payroll`), from the whole
// settings map, every mechanic under his name and the unit purchase prices of
// the stock items its named part lines draw on. Pure: reads its arguments only.
// Throws ValueError with the message of the first rule the order breaks.
Json settlement(const Order& order, const Json& settings, const std::map<QString, Master>& masters,
                const std::map<long long, Decimal>& stock_costs);

}  // namespace app
