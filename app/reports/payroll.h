#pragma once
// Pay rules of the workshop: the check of the payroll settings and the pay
// snapshot frozen when an order is closed.

#include "app/core/decimal.h"
#include "app/core/json.h"
#include "app/crm/crm.h"
#include "app/model/models.h"

#include <QString>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace app {

// ---------------------------------------------------------------- pay snapshot
//
// The pay of a closed order, frozen into its `payroll` map at closing. Every
// amount is kept with the digits it was computed with (1350.00, 3.0, 0), and
// written back as exactly that decimal text.

// The executor's pay for one work line.
struct PayWork {
    QString master = QStringLiteral("");  // trimmed; empty when the line names nobody
    QString work = QStringLiteral("");    // the work's name as entered
    Decimal hours{};                      // norm-hours times quantity, unrounded
    Decimal base{};                       // the line's share of the order total
    Decimal pay{};
    QString rate_text = QStringLiteral("");  // the mechanic's rule at closing

    static constexpr auto fields() {
        return std::tuple{Field{"master", &PayWork::master}, Field{"work", &PayWork::work},
                          Field{"hours", &PayWork::hours},   Field{"base", &PayWork::base},
                          Field{"pay", &PayWork::pay},       Field{"rate_text", &PayWork::rate_text}};
    }
    friend bool operator==(const PayWork&, const PayWork&) = default;
};

// Cost, margin and the author's pay of one part line.
struct PayPart {
    Decimal basis{};  // what the author's percent applies to
    QString rule = QStringLiteral("margin");  // margin, sale or off
    QString name = QStringLiteral("");
    QString source = QStringLiteral("");  // stock, shop, client or what the line held
    Decimal sale{};
    Decimal cost{};
    bool known = false;  // the purchase cost is known
    Decimal margin{};
    QString author = QStringLiteral("");
    Decimal pay{};

    static constexpr auto fields() {
        return std::tuple{Field{"basis", &PayPart::basis}, Field{"rule", &PayPart::rule},
                          Field{"name", &PayPart::name},   Field{"source", &PayPart::source},
                          Field{"sale", &PayPart::sale},   Field{"cost", &PayPart::cost},
                          Field{"known", &PayPart::known}, Field{"margin", &PayPart::margin},
                          Field{"author", &PayPart::author}, Field{"pay", &PayPart::pay}};
    }
    friend bool operator==(const PayPart&, const PayPart&) = default;
};

struct PaySnapshot {
    long long version = 2;  // 1: the older form, whose part entries are not read
    bool enabled = false;
    QString administrator = QStringLiteral("");
    std::vector<PayWork> works{};
    std::vector<PayPart> parts{};
    Decimal master_pay{};
    Decimal admin_work_pay{};   // the administrator's share of the works remainder
    Decimal admin_parts_pay{};  // the part authors' pay (in the older form, also the administrator's)
    Decimal parts_cost{};
    Decimal parts_no_cost{};  // sales of part lines whose cost is missing
    Decimal parts_margin{};
    Decimal admin_work_percent{};
    Decimal admin_parts_percent{};

    static constexpr auto fields() {
        return std::tuple{Field{"version", &PaySnapshot::version},
                          Field{"enabled", &PaySnapshot::enabled},
                          Field{"administrator", &PaySnapshot::administrator},
                          Field{"works", &PaySnapshot::works},
                          Field{"parts", &PaySnapshot::parts},
                          Field{"master_pay", &PaySnapshot::master_pay},
                          Field{"admin_work_pay", &PaySnapshot::admin_work_pay},
                          Field{"admin_parts_pay", &PaySnapshot::admin_parts_pay},
                          Field{"parts_cost", &PaySnapshot::parts_cost},
                          Field{"parts_no_cost", &PaySnapshot::parts_no_cost},
                          Field{"parts_margin", &PaySnapshot::parts_margin},
                          Field{"admin_work_percent", &PaySnapshot::admin_work_percent},
                          Field{"admin_parts_percent", &PaySnapshot::admin_parts_percent}};
    }

    // The stored map: keys in field order, amounts as their decimal texts.
    Json to_json() const;
    // Reads an order's `payroll`: none for an empty map (an order closed before
    // snapshots were kept, or an open one) and for a value that is no map. A map
    // without `version` is the older form. Missing keys keep their defaults,
    // amounts read like any typed number, texts other than texts read as empty.
    static std::optional<PaySnapshot> read(const Json& payroll);
    friend bool operator==(const PaySnapshot&, const PaySnapshot&) = default;
};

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
