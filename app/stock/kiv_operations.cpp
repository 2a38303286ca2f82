/*
 * Turns loosely typed JSON input into exact integers and operation ids, and works out which stock
 * layers are left and what an order still lacks. The functions read nothing but their arguments
 * and keep no state between calls, so the caller supplies movements, stock and reserves.
 * Quantities and prices go through one scaling check that throws ValueError rather than rounding.
 * Movements are settled oldest first in integer thousandths, while demand is grouped by a key per
 * item and computed in Decimal.
 */
#include "app/stock/kiv_operations.h"

#include "app/core/decimal.h"
#include "app/core/errors.h"
#include "app/core/pystr.h"
#include "app/model/models.h"

#include <QHash>
#include <QUuid>

#include <algorithm>
#include <deque>

namespace app {

const QStringList ZONES = {
    QStringLiteral("Передняя часть"), QStringLiteral("Левая сторона"), QStringLiteral("Правая сторона"),
    QStringLiteral("Задняя часть"),   QStringLiteral("Крыша"),         QStringLiteral("Стёкла"),
    QStringLiteral("Колёса"),         QStringLiteral("Салон"),         QStringLiteral("Комплектность"),
    QStringLiteral("Другое"),
};

const QStringList CONDITIONS = {
    QStringLiteral("Без замечаний"),
    QStringLiteral("Повреждение"),
    QStringLiteral("Требует проверки"),
    QStringLiteral("Отсутствует"),
};

namespace {

// The text a value shows as a number: texts as they are, numbers as written.
std::optional<std::string> number_text(const Json& value) {
    if (value.is_string()) return py_strip(QString::fromStdString(value.get<std::string>())).toStdString();
    if (value.is_number_integer()) return value.dump();
    // The float is taken by its written form, so 0.1 is read as exactly 0.1 and not as its long
    // binary expansion, which would fail the whole-number check in `_scaled`.
    if (value.is_number_float()) return float_repr(value.get<double>());
    return std::nullopt;  // none, truth values, lists: not a number
}

}  // namespace

// Accepts values above zero up to and including `bound`, which is compared before scaling. With
// scale 1000, "1.5" gives 1500, while "0.0005" gives 0.5 and is refused. Every refusal carries the
// same message, built from `title`.
long long _scaled(const Json& value, long long scale, long long bound, const QString& title) {
    const auto refuse = [&] { return ValueError(QStringLiteral("Проверьте поле «%1».").arg(title)); };
    const auto text = number_text(value);
    if (!text) throw refuse();
    const auto number = Decimal::parse(*text);
    if (!number || !number->is_finite()) throw refuse();
    if (!(*number > Decimal(0))) throw refuse();
    if (*number > Decimal(bound)) throw refuse();
    const Decimal scaled = *number * Decimal(scale);
    if (!scaled.is_whole()) throw refuse();
    return scaled.to_int64();
}

// Thousandths of a unit, the scale of `qty_milli` in the lots.
long long units(const Json& value) { return _scaled(value, 1000, 999999, QStringLiteral("Количество")); }

// The largest result is 9999999900, beyond 32 bits, so callers must keep it in a 64-bit integer.
// The bank matching also reads its amounts through here.
long long cents(const Json& value) { return _scaled(value, 100, 99999999, QStringLiteral("Цена")); }

// Brings the accepted spellings of one id to 32 lowercase hex digits, the form `new_operation_id`
// produces, so that they compare equal as text. Hyphens are dropped wherever they stand, and the
// UUID version is not checked.
QString operation_id(const Json& value) {
    if (!value.is_string()) throw ValueError(QStringLiteral("badly formed hexadecimal UUID string"));
    QString text = QString::fromStdString(value.get<std::string>());
    text.remove(QStringLiteral("urn:")).remove(QStringLiteral("uuid:"));
    while (text.startsWith(QLatin1Char('{')) || text.startsWith(QLatin1Char('}'))) text.remove(0, 1);
    while (text.endsWith(QLatin1Char('{')) || text.endsWith(QLatin1Char('}'))) text.chop(1);
    text.remove(QLatin1Char('-'));
    if (text.size() != 32) throw ValueError(QStringLiteral("badly formed hexadecimal UUID string"));
    for (const QChar c : text) {
        const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                         (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                         (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!hex) throw ValueError(QStringLiteral("badly formed hexadecimal UUID string"));
    }
    return text.toLower();
}

QString new_operation_id() { return QUuid::createUuid().toString(QUuid::Id128); }

// Movements must come in the order they happened, since issues take the oldest layer first. For
// example, receipts of 5 (line A) and 3 (line B), a supplier return of 3 from B and an issue of 6
// empty both layers and leave a shortfall of 1; a later receipt of 4 then remains as a layer of 3.
std::vector<Lot> remaining_lots(const std::vector<Lot>& movements) {
    // Layers live in one list; the queue of all layers and the queue of each
    // purchase line hold positions in it, so goods taken through one queue are
    // gone in the other too. A layer emptied through the other queue stays in
    // a queue with nothing left until an issue meets it at the front.
    std::vector<Lot> layers;
    std::deque<size_t> all;
    QHash<QString, std::deque<size_t>> by_line;
    std::deque<size_t> no_line;  // a return without a line has no layers to take from
    // Sums of raw stored quantities could leave the 64-bit range; the shortfall cannot.
    __int128 deficit = 0;
    for (const Lot& movement : movements) {
        const long long qty = movement.qty_milli;
        if (qty > 0) {
            const long long covered = static_cast<long long>(std::min<__int128>(deficit, qty));
            deficit -= covered;
            if (qty == covered) continue;  // the receipt only made good an earlier shortfall
            layers.push_back(movement);
            layers.back().qty_milli = qty - covered;
            all.push_back(layers.size() - 1);
            if (!movement.purchase_line.isEmpty()) by_line[movement.purchase_line].push_back(layers.size() - 1);
            continue;
        }
        std::deque<size_t>* queue = &all;
        // A supplier return takes only from layers of its own purchase line. What that line cannot
        // cover joins the common shortfall, which the next receipt of any line makes good.
        if (movement.type == QLatin1String("supplier_return")) {
            const auto it = by_line.find(movement.purchase_line);
            queue = it == by_line.end() ? &no_line : &it.value();
        }
        // Widened before the sign is changed, because the lowest 64-bit value has no positive
        // counterpart in 64 bits.
        __int128 amount = -static_cast<__int128>(qty);
        while (amount != 0 && !queue->empty()) {
            Lot& front = layers[queue->front()];
            const long long taken = static_cast<long long>(std::min<__int128>(front.qty_milli, amount));
            front.qty_milli -= taken;
            amount -= taken;
            // This also drops a layer already emptied through the other queue: it yields 0,
            // `amount` stays as it was and the loop moves on to the next layer.
            if (front.qty_milli == 0) queue->pop_front();
        }
        deficit += amount;
    }
    std::vector<Lot> out;
    // Each layer's position entered `all` once and leaves it only when empty, so the result keeps
    // the order of receipt and no layer is moved out twice.
    for (const size_t i : all)
        if (layers[i].qty_milli != 0) out.push_back(std::move(layers[i]));
    return out;
}


// An item id alone decides the key, whatever the texts say. Without one, name, article and unit
// are compared trimmed and without regard to case. The JSON array keeps the borders between the
// three texts and cannot coincide with a plain number.
QString demand_key(const std::optional<long long>& item_id, const QString& name, const QString& article,
                   const QString& unit) {
    if (item_id) return QString::number(*item_id);
    const auto key = [](const QString& text) { return py_casefold(py_strip(text)).toStdString(); };
    return QString::fromStdString(dumps(Json::array({key(name), key(article), key(unit)})));
}

// Rows come out in the order their keys first appear in the order, with the name and unit of the
// first line met.
PurchaseDemand purchase_demand(const Order& order, const std::map<long long, Decimal>& stock,
                               const std::map<long long, Decimal>& other_reserves,
                               const std::map<long long, Decimal>& pending) {
    PurchaseDemand rows;
    for (size_t i = 0; i < order.parts.size(); ++i) {
        const PartLine& line = order.parts[i];
        if (py_strip(line.name).isEmpty() || !(line.qty > Decimal(0))) continue;
        // Lines with these sources are left out only when they have no item id; with one, they
        // count like the rest.
        if (!line.item_id && (line.source == QLatin1String("client") || line.source == QLatin1String("shop")))
            continue;
        const QString key = demand_key(line.item_id, line.name, line.article, line.unit);
        auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.first == key; });
        if (it == rows.end()) {
            DemandRow row;
            row.name = line.name;
            row.unit = line.unit;
            row.item_id = line.item_id;
            it = rows.insert(rows.end(), {key, row});
        }
        it->second.qty += line.qty;
        // Positions in `order.parts`, valid only while that list is unchanged.
        it->second.indices.push_back(int(i));
    }
    const auto get = [](const std::map<long long, Decimal>& map, long long id) {
        const auto found = map.find(id);
        return found == map.end() ? Decimal(0) : found->second;
    };
    PurchaseDemand out;
    for (auto& [key, row] : rows) {
        if (row.item_id) {
            Decimal available = get(stock, *row.item_id) - get(other_reserves, *row.item_id);
            // Reserves above the stock count as nothing available; a negative figure would raise
            // this order's demand by other orders' shortage. With 5 needed, 4 in stock, 3 reserved
            // elsewhere and 2 pending, 1 + 2 is subtracted and 2 remain to buy.
            if (available < Decimal(0)) available = Decimal(0);
            row.qty -= available + get(pending, *row.item_id);
        }
        if (row.qty > Decimal(0)) out.emplace_back(key, std::move(row));
    }
    return out;
}

}  // namespace app
