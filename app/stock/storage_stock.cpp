// The stock as far as work orders need it: item cards, balances and the
// shortages that stop an order from being closed.
#include "app/store/storage.h"

#include "app/core/errors.h"
#include "app/core/pystr.h"
#include "app/store/row_records.h"
#include "app/model/models.h"

namespace app {

long long _milli(const Decimal& quantity) {
    return (quantity * Decimal(1000)).quantize(Decimal(1), Decimal::Rounding::HalfUp).to_int64();
}

std::vector<Shortage> Storage::shortages(const Order& order) {
    std::vector<Shortage> out;
    for (const auto& [item_id, need] : order.stock_needs()) {
        const Json milli = db.scalar("SELECT COALESCE(SUM(qty_milli), 0) FROM movements WHERE item_id=?", {item_id});
        const auto whole = whole_number(milli);
        if (!whole) throw DataError("stock item " + std::to_string(item_id) + ": the stored quantity is not a number in range");
        const Decimal have = Decimal(*whole) / Decimal(1000);
        if (need > have) out.push_back({get_item(item_id), need, have, need - have});
    }
    return out;
}

std::vector<WriteOffLine> _order_lines_by_item(const Order& order) {
    std::vector<WriteOffLine> lines;  // the price holds the summed totals until the end
    for (const PartLine& line : order.parts) {
        if (!line.item_id || py_strip(line.name).isEmpty()) continue;
        auto it = std::find_if(lines.begin(), lines.end(), [&](const auto& e) { return e.item_id == *line.item_id; });
        if (it == lines.end()) it = lines.insert(lines.end(), WriteOffLine{*line.item_id, Decimal(), Decimal()});
        it->quantity += D(line.qty);
        it->price += line.total();
    }
    for (WriteOffLine& line : lines) line.price = line.quantity.is_zero() ? Decimal() : money(line.price / line.quantity);
    return lines;
}

}  // namespace app
