// Inventory counts: what was found on the shelves replaces the stock figure,
// provided the figure is still the one the counter started from.
#include "app/store/storage.h"

#include "app/core/errors.h"
#include "app/core/pystr.h"
#include "app/stock/kiv_operations.h"
#include "app/model/models.h"

#include <cmath>
#include <set>

namespace app {
namespace {

constexpr size_t kMaxCountLines = 5000;

// A quantity of a count line read exactly: a decimal text or an integer. A
// float counts by its exact binary value, which equals a stock figure (whole
// thousandths) only when it is a multiple of 1/8; other floats read as NaN,
// which equals nothing.
Decimal count_decimal(const Json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) return Decimal::from_text(std::to_string(value.get<std::uint64_t>()));
        return Decimal(static_cast<long long>(value.get<std::int64_t>()));
    }
    if (value.is_number_float()) {
        const double x = value.get<double>();
        if (std::isfinite(x) && std::trunc(x * 8) == x * 8) return Decimal::from_text(float_repr(x));
        return Decimal::from_text("NaN");
    }
    if (value.is_string()) {
        const auto number = Decimal::parse(py_strip(qstr(value)).toStdString());
        if (!number) throw InvalidOperation("the count holds a quantity that is not a decimal number: " + value.dump());
        return *number;
    }
    throw TypeError("the count holds a quantity that is neither text nor a number: " + value.dump());
}

}  // namespace

void Storage::record_count(const Json& lines, const Json& operation) {
    const QString op = operation_id(operation);
    if (!lines.is_array() || lines.empty() || lines.size() > kMaxCountLines)
        throw ValueError(QStringLiteral("В одном пересчёте должно быть от 1 до 5000 позиций."));
    const std::string payload = dumps(lines, DumpOptions{.sort_keys = true, .ensure_ascii = true});

    Transaction tx(db, Transaction::Mode::Immediate);
    // A repeat is recognised before the stock is checked: the first call may
    // have moved the very figures it checked.
    const Json stored = db.scalar("SELECT payload FROM stock_counts WHERE operation=?", {op});
    if (!stored.is_null()) {
        if (stored.is_string() && stored.get_ref<const std::string&>() == payload) return;
        throw ValueError(QStringLiteral("Этот пересчёт уже сохранён с другими данными."));
    }

    const auto balances = stock();
    std::set<long long> seen;
    const QString now = _now();
    for (const Json& line : lines) {
        if (!line.is_array() || line.size() != 3)
            throw TypeError("a count line is not a list of item id, expected and counted quantity: " + line.dump());
        const Json& id = line[0];
        std::optional<Item> card;
        if (id.is_number_integer() && !(id.is_number_unsigned() && id.get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
            card = get_item(id.get<std::int64_t>());
        if (!card || card->archived || seen.contains(*card->id))
            throw ValueError(QStringLiteral("Проверьте повторяющиеся или архивные позиции."));
        seen.insert(*card->id);

        const Decimal expected = count_decimal(line[1]);
        const auto balance = balances.find(*card->id);
        if (!(expected == (balance == balances.end() ? Decimal() : balance->second)))
            throw ValueError(QStringLiteral("Остаток «") + card->name +
                             QStringLiteral("» изменился. Обновите список и пересчитайте позицию."));
        const long long counted = count_decimal(line[2]).is_zero() ? 0 : units(line[2]);
        const long long difference = counted - _milli(expected);
        if (difference == 0) continue;
        const QString price = card->purchase_price.str();
        db.execute("INSERT INTO movements(item_id, date, type, qty_milli, price, cost, comment, batch) "
                   "VALUES (?,?,'inventory',?,?,?,?,?)",
                   {*card->id, now, difference, price, price, QStringLiteral("Пересчёт по штрихкодам"), op});
    }
    db.execute("INSERT INTO stock_counts(operation, payload) VALUES (?,?)", {op, payload});
    log(QStringLiteral("inventory"), QStringLiteral("Пересчёт по штрихкодам: позиций %1").arg(lines.size()),
        QStringLiteral("item"));
    tx.commit();
}

}  // namespace app
