#pragma once
// Rules of the stock side that need no database: the validated quantity and
// price of a person's input, the vocabularies of a vehicle inspection and the
// normal form of an operation id.

#include "app/core/decimal.h"
#include "app/core/json.h"
#include "app/stock/stock_records.h"

#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace app {

struct Order;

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
// What an order still lacks of one group of its part lines: one stock item, or
// (for lines without one) one name, article and unit.
struct DemandRow {
    QString name = QStringLiteral("");  // of the group's first line, as written
    QString unit = QStringLiteral("");
    std::vector<int> indices{};  // positions of the group's lines in the part list
    Decimal qty{};               // missing, always above 0 in a result
    std::optional<long long> item_id{};

    static constexpr auto fields() {
        return std::tuple{Field{"name", &DemandRow::name}, Field{"unit", &DemandRow::unit}, Field{"indices", &DemandRow::indices}, Field{"qty", &DemandRow::qty}, Field{"item_id", &DemandRow::item_id}};
    }
};
// Demand rows by demand key, in the order of their first part line.
using PurchaseDemand = std::vector<std::pair<QString, DemandRow>>;

// The demand key of a part line: its item id in digits, or for a line without
// one the JSON array of its trimmed, case-folded name, article and unit.
QString demand_key(const std::optional<long long>& item_id, const QString& name, const QString& article,
                   const QString& unit);

// The order's part lines less the free stock (stock less other orders'
// reserves, never below 0) and less what is on order; groups without a stock
// item are not reduced.
PurchaseDemand purchase_demand(const Order& order, const std::map<long long, Decimal>& stock,
                               const std::map<long long, Decimal>& other_reserves,
                               const std::map<long long, Decimal>& pending);

}  // namespace app
