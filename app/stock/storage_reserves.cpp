// Reserves: the stock items that open work orders hold but have not written
// off yet. Nothing of it is stored; every call reads the part lines of the open
// orders' stored forms and sets them against the balances.
#include "app/store/storage.h"

#include "app/core/pystr.h"
#include "app/model/models.h"

#include <cmath>

namespace app {
namespace {

// The three values of a stored part line that a reserve depends on; null
// pointers for keys the line lacks.
struct StoredLine {
    const Json* name = nullptr;
    const Json* item_id = nullptr;
    const Json* qty = nullptr;
};

// The item id of a stored part line as the order reads it: an integer, or a
// float with a whole value; anything else names no item.
std::optional<long long> line_item(const Json* id) {
    if (!id) return std::nullopt;
    if (id->is_number_integer()) {
        if (id->is_number_unsigned() && id->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
        return id->get<std::int64_t>();
    }
    if (id->is_number_float()) {
        const double x = id->get<double>();
        if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < 9.2e18) return static_cast<long long>(x);
    }
    return std::nullopt;
}

// Whether the line has a name: a text that is not blank; a stored number or
// other value reads as its JSON text, which is never blank.
bool line_named(const Json* name) {
    if (!name || name->is_null()) return false;
    if (!name->is_string()) return true;
    const std::string& text = name->get_ref<const std::string&>();
    // Most names start with a letter: only text with leading white space needs the full strip.
    const auto first = text.empty() ? 0u : static_cast<unsigned char>(text.front());
    if (first > ' ' && first < 0x80) return true;
    return !py_strip(QString::fromStdString(text)).isEmpty();
}

// Calls f(item_id, quantity) when the line reserves: it has an item id and a name.
template <class F>
void reserving_line(const StoredLine& line, F& f) {
    const auto item = line_item(line.item_id);
    if (!item || !line_named(line.name)) return;
    f(*item, line.qty ? D(*line.qty) : Decimal());
}

// Reads the part lines of a stored order without building the rest of it:
// only the values of "name", "item_id" and "qty" in the objects of the
// top-level "parts" list are kept. A repeated key counts by its last value,
// as in a full reading.
class PartsReader {
public:
    struct Line {
        Json values[3];  // name, item id, quantity; discarded for a key not seen
        bool seen[3] = {false, false, false};
        StoredLine stored() const {
            return {seen[0] ? &values[0] : nullptr, seen[1] ? &values[1] : nullptr, seen[2] ? &values[2] : nullptr};
        }
    };
    std::vector<Line> lines;

    bool null() { return value([] { return Json(); }); }
    bool boolean(bool v) { return value([v] { return Json(v); }); }
    bool number_integer(Json::number_integer_t v) { return value([v] { return Json(v); }); }
    bool number_unsigned(Json::number_unsigned_t v) { return value([v] { return Json(v); }); }
    bool number_float(Json::number_float_t v, const std::string&) { return value([v] { return Json(v); }); }
    bool string(std::string& v) { return value([&v] { return Json(std::move(v)); }); }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) {
        if (depth_ == 0) root_object_ = true;
        else if (depth_ == 2 && in_parts_) line_ = Line{}, line_open_ = true;
        else value([] { return Json::object(); });
        ++depth_;
        return true;
    }
    bool end_object() {
        if (--depth_ == 2 && line_open_) {
            lines.push_back(std::move(line_));
            line_open_ = false;
        }
        return true;
    }
    bool start_array(std::size_t) {
        if (depth_ == 1 && parts_next_) {
            parts_next_ = false;
            lines.clear();
            in_parts_ = true;
        } else {
            value([] { return Json::array(); });
        }
        ++depth_;
        return true;
    }
    bool end_array() {
        if (--depth_ == 1) in_parts_ = false;
        return true;
    }
    bool key(std::string& k) {
        if (depth_ == 1 && root_object_) parts_next_ = k == "parts";
        else if (depth_ == 3 && line_open_) slot_ = k == "name" ? 0 : k == "item_id" ? 1 : k == "qty" ? 2 : -1;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // A value (or the start of a container) where one of ours may stand.
    template <class Make>
    bool value(Make make) {
        if (depth_ == 1 && parts_next_) {  // "parts" that is no list holds no lines
            parts_next_ = false;
            lines.clear();
        } else if (depth_ == 3 && line_open_ && slot_ >= 0) {
            line_.values[slot_] = make();
            line_.seen[slot_] = true;
            slot_ = -1;
        }
        return true;
    }

    int depth_ = 0;
    bool root_object_ = false;
    bool parts_next_ = false;  // the last key of the top level was "parts"
    bool in_parts_ = false;    // inside that list
    bool line_open_ = false;   // inside one of its objects
    int slot_ = -1;            // which of our keys the line's last key was
    Line line_;
};

// Calls f(item_id, quantity) for each reserving line of an order's stored data.
template <class F>
void for_each_reserving_line(const Row& r, F&& f) {
    const Json& cell = r["data"];
    if (!cell.is_string()) return;
    const std::string& text = cell.get_ref<const std::string&>();
    PartsReader reader;
    if (Json::sax_parse(text.begin(), text.end(), &reader)) {
        for (const auto& line : reader.lines) reserving_line(line.stored(), f);
        return;
    }
    // Not plain JSON: floats written as NaN or Infinity, or damage, which the full reading reports.
    const Json data = loads(std::string_view(text));
    if (!data.is_object()) return;
    const auto parts = data.find("parts");
    if (parts == data.end() || !parts->is_array()) return;
    for (const Json& line : *parts) {
        if (!line.is_object()) continue;
        StoredLine stored;
        if (const auto it = line.find("name"); it != line.end()) stored.name = &*it;
        if (const auto it = line.find("item_id"); it != line.end()) stored.item_id = &*it;
        if (const auto it = line.find("qty"); it != line.end()) stored.qty = &*it;
        reserving_line(stored, f);
    }
}

Json order_data(const Row& r) {
    const Json& cell = r["data"];
    return cell.is_string() ? loads(std::string_view(cell.get_ref<const std::string&>())) : Json();
}

// The order as its car shows it: the plate column up to the first "/".
QString order_label(const Row& r) {
    const QString plate = r.text("plate");
    return py_strip(plate.section(QLatin1Char('/'), 0, 0));
}

QString text_or_empty(const Row& r, const char* column) {
    const QString text = r.text(column);
    return text.isNull() ? QStringLiteral("") : text;
}

}  // namespace

std::map<long long, Decimal> Storage::reserves(std::optional<long long> exclude_order_id) {
    std::map<long long, Decimal> out;
    for (const Row& r : db.query("SELECT id, data FROM orders WHERE status='open'")) {
        if (exclude_order_id && r.integer("id") == *exclude_order_id) continue;
        for_each_reserving_line(r, [&](long long item, const Decimal& qty) { out[item] += qty; });
    }
    return out;
}

std::vector<ReserveDetail> Storage::reserve_details(long long item_id) {
    std::vector<ReserveDetail> out;
    for (const Row& r : db.query("SELECT id, number, plate, client, data FROM orders WHERE status='open' ORDER BY id")) {
        Decimal sum;
        for_each_reserving_line(r, [&](long long item, const Decimal& qty) {
            if (item == item_id) sum += qty;
        });
        if (sum.is_zero()) continue;
        QString who = order_label(r);
        if (who.isEmpty()) who = text_or_empty(r, "client");
        out.push_back({r.integer("id"), r.integer("number"), who, sum});
    }
    return out;
}

std::vector<ReserveReportRow> Storage::reserve_report() {
    std::vector<ReserveReportRow> out;
    for (const Row& r :
         db.query("SELECT id, number, date, plate, client, car, data FROM orders WHERE status='open' ORDER BY id")) {
        StockNeeds needs = Order::from_dict(order_data(r), r.integer("id")).stock_needs();
        if (needs.empty()) continue;
        out.push_back({r.integer("id"), r.integer("number"), text_or_empty(r, "date"), order_label(r),
                       text_or_empty(r, "client"), text_or_empty(r, "car"), std::move(needs)});
    }
    return out;
}

std::vector<StockRow> Storage::stock_table(bool include_archived) {
    const auto balances = stock();
    const auto held = reserves();
    std::vector<StockRow> out;
    for (Item& item : items(include_archived)) {
        StockRow row;
        const long long id = item.id.value_or(0);
        if (const auto it = balances.find(id); it != balances.end()) row.stock = it->second;
        if (const auto it = held.find(id); it != held.end()) row.reserve = it->second;
        row.free = row.stock - row.reserve;
        row.low = item.min_qty > Decimal() && row.free <= item.min_qty;
        row.item = std::move(item);
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace app
