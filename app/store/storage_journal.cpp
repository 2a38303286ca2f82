// The journal rows of a work order's write: a new order, a short summary of an
// edit, each payment added and each payment removed.
#include "app/store/storage.h"

#include "app/core/clock.h"
#include "app/model/models.h"

namespace app {

namespace {

// The code turns the difference between the stored order and the one just saved into journal rows.
// A new order, or an edit that leaves the status alone, gets at most one row; payments are then
// compared by counted keys, with one row for each payment added and each one gone. The rows carry
// the order's db_id, so a new order must already have been inserted when this runs.
const QString kRouble = QStringLiteral(" ₽");

QString order_title(const Order& order) {
    QString title = QStringLiteral("№ ") + QString::number(order.number);
    if (!order.plate_vin.isEmpty()) title += QStringLiteral(", ") + order.plate_vin;
    return title;
}

// "+ A, B, C и ещё 2" for names that appear on one side only.
void name_changes(QStringList& out, const QStringList& old_names, const QStringList& new_names) {
    auto entry = [&out](const QString& sign, const QStringList& names) {
        if (names.isEmpty()) return;
        QString text = sign + names.mid(0, 3).join(QStringLiteral(", "));
        if (names.size() > 3) text += QStringLiteral(" и ещё ") + QString::number(names.size() - 3);
        out << text;
    };
    // Lines are told apart by name alone, whatever their position. A renamed line shows up twice,
    // as an added name and as a removed one.
    QStringList added, removed;
    for (const QString& n : new_names)
        if (!old_names.contains(n)) added << n;
    for (const QString& n : old_names)
        if (!new_names.contains(n)) removed << n;
    entry(QStringLiteral("+ "), added);
    entry(QStringLiteral("− "), removed);
}

template <class Line>
QStringList names_of(const std::vector<Line>& lines) {
    QStringList names;
    for (const Line& line : lines) names << line.name;
    return names;
}

QString or_dash(const QString& value) { return value.isEmpty() ? QStringLiteral("—") : value; }

}  // namespace

QString _now() { return clock().now().toString(QStringLiteral("yyyy-MM-dd HH:mm")); }

// Each change becomes one phrase, and an empty list tells the caller to write no edit row.
// Payments are left out because they get rows of their own.
QStringList _order_diff(const Order& old, const Order& now) {
    QStringList out;
    if (old.total() != now.total())
        out << QStringLiteral("сумма ") + fmt_money(old.total()) + QStringLiteral(" → ") + fmt_money(now.total()) + kRouble;
    name_changes(out, names_of(old.works), names_of(now.works));
    name_changes(out, names_of(old.parts), names_of(now.parts));
    // The percent flag is compared too: going from 10 roubles to 10 percent leaves the number
    // equal but is still a change. The unit shown is the new one.
    if (old.discount != now.discount || old.discount_percent != now.discount_percent)
        out << QStringLiteral("скидка ") + fmt_num(now.discount) + (now.discount_percent ? QStringLiteral(" %") : kRouble);
    if (old.stage != now.stage) out << QStringLiteral("этап «") + now.stage_title() + QStringLiteral("»");

    // Member pointers pair each field with its title, so another text field needs only another
    // entry. The new value is shown, with a dash when the field was emptied.
    const std::pair<QString Order::*, const char*> texts[] = {
        {&Order::client, "клиент"}, {&Order::phone, "телефон"}, {&Order::plate_vin, "госномер"}, {&Order::mileage, "пробег"}};
    for (const auto& [field, title] : texts)
        if (old.*field != now.*field) out << QString::fromUtf8(title) + QStringLiteral(": ") + or_dash(now.*field);
    if (old.number != now.number)
        out << QStringLiteral("номер: ") + (now.number == 0 ? QStringLiteral("—") : QString::number(now.number));
    if (old.hour_rate != now.hour_rate) out << QStringLiteral("нормочас ") + fmt_money(now.hour_rate) + kRouble;
    if (old.administrator != now.administrator)
        out << QStringLiteral("администратор: ") + or_dash(now.administrator);

    // The pairs are compared in line order, so adding, removing or reordering part lines can also
    // count as a change here. The journal says only that something changed, without the values.
    auto sources = [](const Order& o) {
        std::vector<std::pair<QString, std::optional<Decimal>>> pairs;
        for (const PartLine& line : o.parts) pairs.emplace_back(line.source, line.purchase_price);
        return pairs;
    };
    if (sources(old) != sources(now)) out << QStringLiteral("изменены источник или закупка запчастей");

    // These fields are named without their values, all in one phrase, for example "изменены:
    // машина, дата".
    const std::pair<QString Order::*, const char*> others[] = {
        {&Order::car, "машина"},     {&Order::date, "дата"},          {&Order::reason, "причина обращения"},
        {&Order::recommendations, "рекомендации"}, {&Order::master, "мастер"}, {&Order::warranty, "гарантия"},
        {&Order::next_visit, "следующий визит"}};
    QStringList changed;
    for (const auto& [field, title] : others)
        if (old.*field != now.*field) changed << QString::fromUtf8(title);
    if (!changed.isEmpty()) out << QStringLiteral("изменены: ") + changed.join(QStringLiteral(", "));
    return out;
}

void Storage::_log_order(const std::optional<Order>& old, const Order& now) {
    const QString title = order_title(now);
    const QString entity = QStringLiteral("order");
    if (!old) {
        // When the status changes, neither this row nor the edit row is written, but the payments
        // below are still compared.
        log(QStringLiteral("order_new"), title + QStringLiteral(", ") + fmt_money(now.total()) + kRouble, entity, now.db_id);
    } else if (old->status == now.status) {
        const QStringList diff = _order_diff(*old, now);
        if (!diff.isEmpty())
            log(QStringLiteral("order_edit"), title + QStringLiteral(": ") + diff.join(QStringLiteral("; ")), entity,
                now.db_id);
    }

    // Counts are needed because two payments can have the same key. If the old order has two equal
    // payments and the new one has three, two are matched and one "pay" row is written. For a new
    // order the counts are empty, so every payment is logged.
    PaymentCounts remaining = old ? _payments_key(old->payments) : PaymentCounts{};
    for (const Payment& p : now.payments) {
        const PaymentKey key = _payment_key(p);
        auto it = std::find_if(remaining.begin(), remaining.end(), [&](const auto& e) { return e.first == key; });
        if (it != remaining.end() && it->second > 0) {
            --it->second;
            continue;
        }
        // The debt is the one after the whole save, so several payments added together show the
        // same figure.
        log(QStringLiteral("pay"),
            title + QStringLiteral(": ") + fmt_money(p.amount) + QStringLiteral(" ₽, ") + p.method_title().toLower() +
                QStringLiteral(", долг ") + fmt_money(now.debt()) + kRouble,
            entity, now.db_id);
    }
    // Whatever was not matched has gone from the order. Changing an amount from 500 to 600
    // therefore gives a "pay" row for 600 and then a "pay_delete" row for 500.
    for (const auto& [key, count] : remaining)
        for (int i = 0; i < count; ++i)
            log(QStringLiteral("pay_delete"),
                title + QStringLiteral(": ") + fmt_money(D(key.amount)) + QStringLiteral(" ₽ от ") + key.date, entity,
                now.db_id);
}

}  // namespace app
