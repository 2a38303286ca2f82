/*
 * Works out what the mechanics and the administrator earn on an order, and converts the resulting
 * snapshot to JSON and back. settlement checks the settings, has discounted_bases spread the
 * discounted total over the lines, then goes through the works and the parts, adding each line to
 * the snapshot's totals. The administrator's share of the work comes last, because it depends on
 * the sum of the mechanics' pay. percent reads the percents of the settings and of the mechanics
 * alike. The put and take overloads both walk for_each_field, so one list of fields drives writing
 * and reading.
 */
#include "app/reports/payroll.h"

#include "app/core/errors.h"
#include "app/core/pystr.h"

#include <set>
#include <string>

namespace app {

namespace {

// The text a setting value shows as when typed back: texts as they are, numbers
// in their usual form. Anything else (yes/no, null, lists, maps) has no such
// text and can never be a percent.
std::optional<QString> text_form(const Json& value) {
    if (value.is_string()) return qstr(value);
    if (value.is_number_integer()) {
        // Unsigned values are read as such, since one above the signed 64-bit range would not fit
        // a long long.
        return value.is_number_unsigned() ? QString::number(value.get<unsigned long long>())
                                          : QString::number(value.get<long long>());
    }
    if (value.is_number_float()) return QString::fromStdString(float_repr(value.get<double>()));
    return std::nullopt;
}

const Json& value_or_null(const Json& settings, const char* key) {
    // Static, so that the returned reference outlives the call; otherwise the result points into
    // settings, which must outlive it. Callers can't tell a missing key from a stored null.
    static const Json null_value;
    if (!settings.is_object()) return null_value;
    auto it = settings.find(key);
    return it == settings.end() ? null_value : *it;
}

}  // namespace

Decimal percent(const Json& value, const QString& title) {
    const QString refusal = title + QStringLiteral(": введите процент от 0 до 100.");
    const std::optional<QString> text = text_form(value);
    if (!text) throw ValueError(refusal);
    // Only a plain numeral is a percent: no thousands blanks, no digits of other
    // scripts; white space around it is harmless.
    QString cleaned = py_strip(*text);
    cleaned.replace(QLatin1Char(','), QLatin1Char('.'));
    for (QChar c : cleaned)
        if (c.unicode() > 0x7F) throw ValueError(refusal);
    const std::optional<Decimal> number = Decimal::parse(cleaned.toStdString());
    // Finiteness is tested before the comparisons, so a NaN never reaches them. Both 0 and 100
    // pass.
    if (!number || !number->is_finite() || *number < Decimal(0) || *number > Decimal(100))
        throw ValueError(refusal);
    return *number;
}

void validate_settings(const Json& settings) {
    // Called only for the throw; a missing percent arrives as null and is refused.
    percent(value_or_null(settings, "admin_work_percent"), QStringLiteral("За ведение заказа"));
    percent(value_or_null(settings, "admin_parts_percent"), QStringLiteral("За продажу запчастей"));

    // Asks for the key itself because absence and null differ here: a missing basis means
    // "margin", a stored null is refused.
    const bool has_basis = settings.is_object() && settings.contains("parts_pay_basis");
    const Json basis = has_basis ? settings.at("parts_pay_basis") : Json("margin");
    if (!(basis == "margin" || basis == "sale" || basis == "off"))
        throw ValueError(QStringLiteral("Выберите правило начисления за запчасти."));

    const Json& admins = value_or_null(settings, "payroll_administrators");
    const QString blank_names = QStringLiteral("Укажите непустые имена сотрудников.");
    if (!admins.is_array()) throw ValueError(blank_names);
    std::set<QString> folded;
    for (const Json& name : admins) {
        if (!name.is_string()) throw ValueError(blank_names);
        const QString trimmed = py_strip(qstr(name));
        if (trimmed.isEmpty()) throw ValueError(blank_names);
        folded.insert(py_casefold(trimmed));
    }
    // Names that fold alike share one set entry, so "Anna" and " anna " give 1 against 2 and are
    // refused. An empty list passes.
    if (folded.size() != admins.size()) throw ValueError(QStringLiteral("Имена сотрудников должны различаться."));
}

namespace {

// Field values to and from the stored map.
Json put(const QString& v) { return Json(v.toStdString()); }
// Kept as text, so an amount never goes through binary floating point.
Json put(const Decimal& v) { return Json(v.to_string()); }
Json put(bool v) { return Json(v); }
Json put(long long v) { return Json(static_cast<std::int64_t>(v)); }
// Declared ahead because the list overload below calls it for its elements, which may be records.
template <class R>
Json put(const R& record);
template <class R>
Json put(const std::vector<R>& list) {
    Json out = Json::array();
    for (const R& r : list) out.push_back(put(r));
    return out;
}
template <class R>
Json put(const R& record) {
    Json out = Json::object();
    for_each_field<R>([&](const auto& field) { out[field.name] = put(record.*(field.member)); });
    return out;
}

void take(QString& out, const Json& v) { out = v.is_string() ? qstr(v) : QStringLiteral(""); }
void take(Decimal& out, const Json& v) { out = D(v); }
void take(bool& out, const Json& v) { out = truthy(v); }
// A value of another type reads as 0 instead of failing, and that includes a float such as 2.0.
void take(long long& out, const Json& v) { out = v.is_number_integer() ? v.get<long long>() : 0; }
template <class R>
void take(R& record, const Json& v);
template <class R>
void take(std::vector<R>& out, const Json& v) {
    out.clear();
    if (!v.is_array()) return;
    // Each element adds an entry, even one that is not an object, which leaves the entry at its
    // defaults; positions therefore match the stored list.
    for (const Json& element : v) take(out.emplace_back(), element);
}
template <class R>
void take(R& record, const Json& v) {
    if (!v.is_object()) return;
    for_each_field<R>([&](const auto& field) {
        const auto it = v.find(field.name);
        // A field absent from the map keeps the record's default, and keys the record does not
        // know are ignored.
        if (it != v.end()) take(record.*(field.member), *it);
    });
}

}  // namespace

Json PaySnapshot::to_json() const { return put(*this); }

std::optional<PaySnapshot> PaySnapshot::read(const Json& payroll) {
    if (!payroll.is_object() || payroll.empty()) return std::nullopt;
    PaySnapshot snapshot;
    take(snapshot, payroll);
    // Checked on the stored map, because after take a missing version would just show the record's
    // default.
    if (!payroll.contains("version")) {
        snapshot.version = 1;
        snapshot.parts.clear();  // the older form's part entries have another meaning
    }
    return snapshot;
}

std::vector<Decimal> discounted_bases(const Order& order) {
    std::vector<Decimal> totals;
    totals.reserve(order.works.size() + order.parts.size());
    const Decimal zero;
    // Works go in before parts, and settlement relies on it: part j has its base at index
    // works.size() + j.
    auto add_line = [&](const auto& line) {
        if (D(line.qty) < zero || D(line.price) < zero)
            throw ValueError(QStringLiteral("Количество и цена не могут быть отрицательными."));
        totals.push_back(line.total());
    };
    for (const WorkLine& line : order.works) add_line(line);
    for (const PartLine& line : order.parts) add_line(line);
    if (order.discount_amount() < zero) throw ValueError(QStringLiteral("Скидка не может быть отрицательной."));

    // Every line total is in kopecks, so the last running share is the order's
    // total itself and the bases add up to it without a kopeck lost or gained.
    const Decimal subtotal = order.subtotal();
    const Decimal total = order.total();
    std::vector<Decimal> bases;
    bases.reserve(totals.size());
    Decimal running, allotted;
    for (const Decimal& line_total : totals) {
        running += line_total;
        // Three lines of 100 with a total of 200 give running shares 66.67, 133.33 and 200.00, so
        // bases 66.67, 66.66 and 66.67; rounding each line alone would add up to 200.01. A zero
        // subtotal gives zero bases and avoids dividing by it.
        const Decimal target = subtotal.is_zero() ? zero : money(running * total / subtotal);
        bases.push_back(target - allotted);
        allotted = target;
    }
    return bases;
}

namespace {

const QString& no_rate() {
    static const QString text = QStringLiteral("ставка не задана");
    return text;
}

// The mechanic's rule as the pay snapshot records it: "40 % от работ", "1500 ₽ за н/ч".
QString rate_text(const Master& m) {
    return fmt_num(m.pay_value) + (m.pay_mode == PAY_PERCENT ? QStringLiteral(" % от работ") : QStringLiteral(" ₽ за н/ч"));
}

// A refusal naming a line: the piece before the name, the name as entered, the piece after it.
[[noreturn]] void refuse(const char16_t* before, const QString& name, const char16_t* after) {
    throw ValueError(QString::fromUtf16(before) + name + QString::fromUtf16(after));
}

}  // namespace

Json settlement(const Order& order, const Json& settings, const std::map<QString, Master>& masters,
                const std::map<long long, Decimal>& stock_costs) {
    const Decimal zero;  // written 0 wherever no rounded amount reached a figure
    const Decimal hundred(100);
    const bool enabled = truthy(value_or_null(settings, "payroll_enabled"));
    // Runs even with payroll switched off, so faulty settings stop the order either way; the same
    // goes for the negative checks in discounted_bases.
    validate_settings(settings);

    const QString admin = py_strip(order.administrator);
    if (enabled && admin.isEmpty())
        throw ValueError(QStringLiteral("Укажите ответственного за наряд: выберите сотрудника или впишите имя."));
    const std::vector<Decimal> bases = discounted_bases(order);

    PaySnapshot snapshot;
    snapshot.enabled = enabled;
    snapshot.administrator = enabled ? admin : QStringLiteral("");
    Decimal works_base;
    for (std::size_t i = 0; i < order.works.size(); ++i) {
        const WorkLine& line = order.works[i];
        const QString name = py_strip(line.master);
        const auto found = masters.find(name);
        const Master* master = found == masters.end() ? nullptr : &found->second;
        if (enabled && !py_strip(line.name).isEmpty() && (!master || !master->active))
            refuse(u"Работа «", line.name, u"»: выберите действующего мастера из настроек.");
        // With payroll off the line counts at its full total, before the discount. The mechanic's
        // pay is still worked out then; only the administrator's pay is not.
        const Decimal base = enabled ? bases[i] : line.total();
        const Decimal hours = D(line.hours) * D(line.qty);
        Decimal pay = zero;
        if (master) {
            if (master->pay_mode == PAY_PERCENT) {
                const Decimal rate = percent(Json(master->pay_value.to_string()), QStringLiteral("Ставка мастера ") + name);
                pay = money(base * rate / hundred);
            } else {
                // Hourly pay ignores the line's price and discount: 1.5 hours at quantity 2 and a
                // rate of 1500 give 4500. It can therefore exceed the base.
                const Decimal rate = D(master->pay_value);
                if (rate < zero || hours < zero) refuse(u"Проверьте ставку и нормочасы мастера ", name, u".");
                pay = money(hours * rate);
            }
        }
        snapshot.master_pay += pay;
        works_base += base;
        snapshot.works.push_back({name, line.name, hours, base, pay, master ? rate_text(*master) : no_rate()});
    }

    const Json& rule_value = value_or_null(settings, "parts_pay_basis");
    // Repeats the default of validate_settings, which has already refused any value but the three
    // known rules.
    const QString rule = rule_value.is_string() ? qstr(rule_value) : QStringLiteral("margin");
    const Decimal parts_rate = percent(value_or_null(settings, "admin_parts_percent"), QStringLiteral("За продажу запчастей"));

    // Several lines of one stock item cost together what their summed quantity
    // costs: each line gets the rounded cost of the running quantity less what
    // the lines before it got.
    std::map<long long, Decimal> item_quantity, item_cost;
    static const Decimal thousandth = Decimal::from_text("0.001");
    const std::size_t n = order.works.size();
    for (std::size_t j = 0; j < order.parts.size(); ++j) {
        const PartLine& line = order.parts[j];
        const bool from_stock = line.item_id.has_value();
        // A link to a stock item outweighs whatever source the line itself names.
        const QString source = from_stock ? QStringLiteral("stock") : line.source;
        std::optional<Decimal> unit_cost;
        if (from_stock) {
            const auto it = stock_costs.find(*line.item_id);
            if (it != stock_costs.end()) unit_cost = it->second;
        } else {
            unit_cost = line.purchase_price;
        }
        const bool client = source == u"client";
        const bool stock_or_shop = from_stock || source == u"shop";
        const Decimal sale = enabled ? bases[n + j] : line.total();

        // Lines without a name skip these demands, as do all lines when payroll is off; the
        // negative price check further down applies regardless.
        if (enabled && !py_strip(line.name).isEmpty()) {
            if (!stock_or_shop && !client) refuse(u"Запчасть «", line.name, u"»: укажите источник в «Закупка и наценка».");
            if (rule == u"margin" && !client && !unit_cost) refuse(u"Запчасть «", line.name, u"»: укажите закупочную цену.");
            if (client && !line.total().is_zero())
                refuse(u"Запчасть клиента «", line.name, u"»: цена продажи должна быть нулевой.");
            if (rule != u"off" && stock_or_shop && py_strip(line.author).isEmpty())
                refuse(u"Запчасть «", line.name, u"»: укажите автора строки для начисления зарплаты.");
        }
        if (unit_cost && D(*unit_cost) < zero)
            refuse(u"Запчасть «", line.name, u"»: закупочная цена не может быть отрицательной.");

        Decimal cost = zero;
        if (unit_cost && from_stock) {
            Decimal& quantity = item_quantity.try_emplace(*line.item_id, zero).first->second;
            Decimal& allotted = item_cost.try_emplace(*line.item_id, zero).first->second;
            quantity += D(line.qty);
            // Three lines of 0.1 at 33.33 reach 3.33, 6.67 and 10.00, so they cost 3.33, 3.34 and
            // 3.33; rounded singly they would make 9.99.
            const Decimal cumulative = money(quantity.quantize(thousandth, Decimal::Rounding::HalfUp) * D(*unit_cost));
            cost = cumulative - allotted;
            allotted = cumulative;
        } else if (unit_cost && !client) {
            cost = money(D(*unit_cost) * D(line.qty));
        }
        // A client's own part counts as known at cost 0. Any other part without a purchase price
        // goes into parts_no_cost and gets a zero margin.
        const bool known = client || unit_cost.has_value();
        snapshot.parts_cost += cost;
        if (!known) snapshot.parts_no_cost += line.total();
        const Decimal margin = known && stock_or_shop ? sale - cost : zero;
        snapshot.parts_margin += margin;
        // A loss earns nothing but is not hidden: sale 900 against cost 1000 records a margin of
        // -100 and a basis of 0. With sale 1500, cost 1000 and a rate of 10 the basis is 500 and
        // the pay 50.
        Decimal basis = rule == u"margin" ? (margin > zero ? margin : zero) : sale;
        if (rule == u"off" || client) basis = zero;
        const Decimal pay = enabled ? money(basis * parts_rate / hundred) : zero;
        snapshot.admin_parts_pay += pay;
        // The values are matched by position, so their order here must follow the entry's fields.
        snapshot.parts.push_back({basis, rule, line.name, source, sale, cost, known, margin, py_strip(line.author), pay});
    }

    const Decimal work_rate = percent(value_or_null(settings, "admin_work_percent"), QStringLiteral("За ведение заказа"));
    // The administrator's percent applies to what the mechanics leave: works of 3000 less pay of
    // 1200 leave 1800, and 5 percent of that is 90. If their pay exceeds the works, the share is
    // 0, not negative.
    const Decimal remainder = works_base - snapshot.master_pay;
    if (enabled) snapshot.admin_work_pay = money((remainder > zero ? remainder : zero) * work_rate / hundred);
    snapshot.admin_work_percent = work_rate;
    snapshot.admin_parts_percent = parts_rate;
    return snapshot.to_json();
}

}  // namespace app
