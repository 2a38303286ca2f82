#pragma once
// The client base of the store: mechanics directory, client and car cards and
// the marks of handled service reminders, with the links of work orders to them.

#include "app/core/decimal.h"
#include "app/models.h"
#include "app/store_base.h"

#include <QString>
#include <map>
#include <optional>
#include <tuple>

namespace app {

// Pay rules of a mechanic.
inline const QString PAY_PERCENT = QStringLiteral("percent");  // a percent of his works sum
inline const QString PAY_HOUR = QStringLiteral("hour");        // roubles per norm-hour

// A mechanic of the directory. Mechanics are never deleted, only switched off,
// so reports over earlier orders keep their names and pay rules.
struct Master {
    std::optional<long long> id;  // none while not stored
    QString name = QStringLiteral("");
    QString pay_mode = PAY_PERCENT;  // any other text counts as per norm-hour
    Decimal pay_value{};             // the percent, or roubles per norm-hour
    bool active = true;

    static constexpr auto fields() {
        return std::tuple{
            Field{"id", &Master::id},
            Field{"name", &Master::name},
            Field{"pay_mode", &Master::pay_mode},
            Field{"pay_value", &Master::pay_value},
            Field{"active", &Master::active},
        };
    }
    friend bool operator==(const Master&, const Master&) = default;
};

class CrmMixin : public virtual StoreBase {
public:
    // Opening step: creates the client base's tables and indexes where missing,
    // adds the client columns an older file lacks and gives the orders table its
    // client and car links. Runs inside the opening's transaction and commits nothing.
    void _init_crm();
    // Links a saved order (it has its id) to its client and car cards, inside the caller's transaction.
    void link_order(const Order& order);
    // Every mechanic under his name, inactive ones included (a later one of a name wins).
    std::map<QString, Master> master_by_name();

protected:
    CrmMixin() {}  // the store itself opens the one connection
};

}  // namespace app
