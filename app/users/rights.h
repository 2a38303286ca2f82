#pragma once
// Employee rights: the fixed vocabulary, its stored text and titles, and the
// one rule that decides which rights a store call needs. The owner may do
// everything; settings belong to the owner alone (a role, not a right).

#include "app/core/json.h"
#include "app/model/models.h"

#include <QString>
#include <QStringView>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

namespace app {
class Storage;
}

namespace app::rights {

// A set of right keys; it may also hold the accountant marker.
using RightsSet = std::set<QString>;

inline const QString REPORTS = QStringLiteral("reports");
inline const QString JOURNAL = QStringLiteral("journal");
inline const QString DELETE = QStringLiteral("delete");
inline const QString PAY = QStringLiteral("pay");
inline const QString DISCOUNT = QStringLiteral("discount");
inline const QString REOPEN = QStringLiteral("reopen");
inline const QString STOCK = QStringLiteral("stock");

struct Right {
    QStringView key;
    QStringView title;
    QStringView short_label;
    bool on_by_default;
};

// The seven rights in their fixed order: the order of every text that lists rights.
inline constexpr std::array<Right, 7> RIGHTS{{
    {u"reports", u"Личные отчёты (доступны каждому сотруднику)", u"отчёты", false},
    {u"journal", u"Журнал действий", u"журнал", false},
    {u"delete", u"Удаление нарядов и позиций склада", u"удаление", false},
    {u"pay", u"Принимать оплату и пробивать чеки", u"оплата", true},
    {u"discount", u"Давать скидку", u"скидки", true},
    {u"reopen", u"Возвращать закрытый наряд в работу", u"возврат в работу", true},
    {u"stock", u"Склад: приход, списание, инвентаризация, карточки", u"склад", true},
}};

// Marker of an employee limited to personal reports; not a right of the table.
inline const QString ACCOUNTANT = QStringLiteral("accountant");
inline const QString ACCOUNTANT_TITLE = QStringLiteral("Только личные отчёты");

// The rights on by default (pay, discount, reopen, stock) and all seven.
const RightsSet& DEFAULT();
const RightsSet& ALL();
// Ready-made rights of the usual jobs, in display order.
const std::vector<std::pair<QString, RightsSet>>& STAFF_PROFILES();
// Store operations that always need one right.
const std::map<QString, QString>& _BY_METHOD();
// Store operations that write a work order: payments and discount are compared.
const std::set<QString>& _ORDER_WRITES();

// Reads the stored text: pieces between commas that are keys or the marker, exactly.
RightsSet parse(const std::optional<QString>& text);
// The keys among the seven in table order, joined by ","; "accountant" alone when marked.
QString dump(const RightsSet& rights);
// Title of one of the seven keys; std::out_of_range for any other text.
QString title(const QString& right);
// Short text for tables: "всё", "только наряды", the marker's title or the short labels.
QString summary(const RightsSet& rights);
// Journal text of a change: "+ отчёты, − скидки", or two summaries around " → ".
QString changes(const RightsSet& old_rights, const RightsSet& new_rights);
// The message refusing a call that lacks these rights.
QString refusal(const RightsSet& missing);

// An order's discount as compared: (amount, percent); a zero discount is (0, false).
std::pair<Decimal, bool> _discount(const Order& order);
// An order's payments as compared: (date, amount to kopecks half-even, method), sorted.
struct PaymentTriple {
    QString date;
    Decimal amount;
    QString method;
};
std::vector<PaymentTriple> _payments(const Order& order);
// "pay" and/or "discount" when the written order's payments or discount differ
// from the stored one (none for an order not stored yet).
RightsSet order_needs(const std::optional<Order>& old_order, const Order& new_order);

// One argument of a store call: a plain value, or a work order record.
using CallValue = std::variant<Json, Order>;
// A store call as a workplace sends it: the operation's name and its arguments.
struct StoreCall {
    QString name;
    std::vector<CallValue> args{};
    std::map<QString, CallValue> kwargs{};
    bool report = false;  // the name is a report's, not a store operation's
};

// The rights the call needs (possibly none). An order write reads the stored
// order; when that fails the error passes on (ConflictError for an order
// deleted meanwhile), so the call is refused rather than checked for less.
RightsSet needed(Storage& storage, const StoreCall& call);

}  // namespace app::rights
