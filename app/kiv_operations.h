#pragma once
// Rules of the stock side that need no database: the validated quantity and
// price of a person's input, the vocabularies of a vehicle inspection and the
// normal form of an operation id.

#include "app/core/json.h"
#include "app/stock_records.h"

#include <QString>
#include <QStringList>

namespace app {

// The value times `scale` as an integer, for a finite value above 0, at most
// `bound` and with no digit beyond the scale. Otherwise a ValueError
// "Проверьте поле «<title>»."
long long _scaled(const Json& value, long long scale, long long bound, const QString& title);
// A quantity typed by a person, in thousandths (1.5 → 1500).
long long units(const Json& value);
// A price typed by a person, in kopecks (12.30 → 1230).
long long cents(const Json& value);

// The parts of a car a reception inspection looks at, and what it can find there.
extern const QStringList ZONES;
extern const QStringList CONDITIONS;

// An operation id in any standard UUID text form, as its 32 lower-case hex
// digits. Anything else (not text, wrong length, not hex) is a ValueError.
QString operation_id(const Json& value);
// A fresh operation id: the 32 hex digits of a random UUID.
QString new_operation_id();

// The layers of one item's goods still in stock after its movements, given in
// the order of posting. Every positive movement is a receipt that forms a
// layer, less any shortfall still open; an issue takes from the oldest layers
// first, a return to the supplier only from the layers of its own purchase
// line; what no layer covers waits as a shortfall for the next receipts.
// Layers come oldest first, each with the quantity left (> 0).
std::vector<Lot> remaining_lots(const std::vector<Lot>& movements);

}  // namespace app
