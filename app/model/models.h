#pragma once
// The work-order model: money and number rules, order lines, payments, stock
// item cards and the work order with its dictionary form.

#include "app/core/decimal.h"
#include "app/core/json.h"

#include <QString>
#include <QStringView>
#include <concepts>
#include <optional>

namespace app {

// ---------------------------------------------------------------- money and numbers

// The kopeck: every money value has exactly this quantum.
extern const Decimal KOP;

// Any value that may hold a number becomes a decimal; blanks and junk become 0.
// A decimal passes unchanged. Text is trimmed, spaces and no-break spaces are
// dropped and commas read as points; magnitudes of 10^12 and more give 0.
inline Decimal D(const Decimal& value) { return value; }
Decimal D(std::nullopt_t);
Decimal D(long long value);
template <std::integral T>
    requires(!std::same_as<T, bool>)
Decimal D(T value) {
    return D(static_cast<long long>(value));
}
Decimal D(bool) = delete;  // a yes/no is never a number; pass it on purpose as Json
Decimal D(double value);   // through its shortest round-trip text: 0.1 is one tenth
Decimal D(QStringView text);
inline Decimal D(const QString& text) { return D(QStringView(text)); }
Decimal D(const char* utf8);
// A JSON value: numbers and texts as above, null gives 0, and true/false,
// lists and maps read as junk (0).
Decimal D(const Json& value);
inline Decimal D(const std::optional<Decimal>& value) { return value ? *value : D(std::nullopt); }

// Rounded to kopecks, halves away from zero.
template <class T>
Decimal money(const T& value) {
    return D(value).quantize(KOP, Decimal::Rounding::HalfUp);
}

// Money text: 12 345,50 with a no-break space between digit groups; whole sums without kopecks.
QString fmt_money_decimal(const Decimal& value);
template <class T>
QString fmt_money(const T& value) {
    return fmt_money_decimal(D(value));
}

// Quantity text without trailing zeros and with a decimal comma: 1,5 or 2.
QString fmt_num_decimal(const Decimal& value);
template <class T>
QString fmt_num(const T& value) {
    return fmt_num_decimal(D(value));
}

}  // namespace app

// ---------------------------------------------------------------- code tables

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

namespace app {

// One coded value with its Russian title.
struct CodeTitle {
    QStringView key;
    QStringView title;
};

// Kinds of stock items.
inline constexpr std::array<CodeTitle, 2> KINDS{{
    {u"part", u"Запчасть"},
    {u"consumable", u"Расходник"},
}};

// Standard units of measure; a part line may carry any other text as its unit.
inline constexpr std::array<QStringView, 7> UNITS{u"шт", u"л", u"кг", u"м", u"компл", u"уп", u"пара"};

// Payment methods.
inline constexpr std::array<CodeTitle, 5> PAY_METHODS{{
    {u"cash", u"Наличные"},
    {u"card", u"Карта"},
    {u"transfer", u"Перевод / СБП"},
    {u"bank", u"Безнал по счёту"},
    {u"other", u"Не указан"},
}};

// Stages of an open work order; the empty key is an order simply in work.
inline constexpr std::array<CodeTitle, 4> STAGES{{
    {u"", u"В работе"},
    {u"agree", u"Согласование"},
    {u"parts", u"Ждём запчасти"},
    {u"ready", u"Готов, ждёт клиента"},
}};

// The title of `key` in a code table, or nullopt when it is none of its keys.
template <std::size_t N>
std::optional<QStringView> title_of(const std::array<CodeTitle, N>& table, QStringView key) {
    for (const CodeTitle& row : table)
        if (row.key == key) return row.title;
    return std::nullopt;
}

// ---------------------------------------------------------------- field lists
//
// Every record lists its fields once, in declaration order, as a tuple of
// Field descriptors returned by its static fields(). The dictionary form is
// written and read by walking that list; the network's record form walks it too.

// How the dictionary reader treats a field beyond the reading of its type.
enum class Reading : std::uint8_t {
    Plain,         // absent keeps the default; present is read by its type
    FalsyDefault,  // absent, or a value that counts as false, keeps the default
    StageKey,      // a key of STAGES; absent or anything else gives the empty stage
    MethodKey,     // a key of PAY_METHODS; absent or anything else gives "other"
    NotStored,     // listed, but never part of the dictionary form (the row id)
};

template <class R, class T>
struct Field {
    using Record = R;
    using Type = T;
    const char* name;
    T R::*member;
    Reading reading;
    constexpr Field(const char* field_name, T R::*field_member, Reading field_reading = Reading::Plain)
        : name(field_name), member(field_member), reading(field_reading) {}
};

// Calls fn(field) for each descriptor of record R, in declaration order.
template <class R, class F>
constexpr void for_each_field(F&& fn) {
    std::apply([&fn](const auto&... field) { (fn(field), ...); }, R::fields());
}

// Reading of stored values "unchanged".
//
// Stored orders come from older and sloppier writers, so a text field may hold
// any JSON value, and such a value must be written back exactly as it was read.
// A text field is a QString: a JSON string is its text and JSON null is a null
// QString (none; defaults are always the empty, non-null text). Any other value
// (a number, true, a list, a map) is seen by the program as its JSON text and
// is also kept, as read, in the record's raw_ map under the field's name. The
// same holds for an integer-or-none field (item_id): a JSON integer is the
// value and null is none; any other value is kept in raw_ while the field holds
// its whole-number reading (5.0 gives 5) or none. While the field still holds
// what reading the kept value gave, to_dict writes the kept value back; once
// the program changes the field, the new value is written. raw_ is not a listed
// field and is never written itself. Json fields (payroll, declined_parts) keep
// any value as they are.

// ---------------------------------------------------------------- order lines, payments, items

// One work of an order. Its price is norm-hours times the hour rate unless
// typed by hand.
struct WorkLine {
    QString name = QStringLiteral("");
    QString comment = QStringLiteral("");  // printed with the work on the form
    Decimal hours{};                       // norm-hours of one unit
    Decimal qty{1};
    Decimal price{};  // of one unit, roubles
    bool price_manual = false;
    QString master = QStringLiteral("");  // the mechanic paid for this work
    Json raw_{};                            // values kept as read, see above

    static constexpr auto fields() {
        return std::tuple{
            Field{"name", &WorkLine::name},
            Field{"comment", &WorkLine::comment},
            Field{"hours", &WorkLine::hours},
            Field{"qty", &WorkLine::qty},
            Field{"price", &WorkLine::price},
            Field{"price_manual", &WorkLine::price_manual},
            Field{"master", &WorkLine::master},
        };
    }

    // qty × price, rounded to kopecks on its own line.
    Decimal total() const;
    // Reprices the work from the hour rate, unless its price was typed by hand.
    void recalc_price(const Decimal& rate);
    template <class T>
        requires(!std::same_as<T, Decimal>)
    void recalc_price(const T& rate) {
        recalc_price(D(rate));
    }

    Json to_dict() const;
    static WorkLine from_dict(const Json& d);
    friend bool operator==(const WorkLine& a, const WorkLine& b);
};

// One part or material of an order; item_id names the stock item it draws on.
struct PartLine {
    QString name = QStringLiteral("");
    QString article = QStringLiteral("");
    Decimal qty{1};
    Decimal price{};                    // sale price of one unit, roubles
    std::optional<long long> item_id{};   // none: not taken from the stock
    QString unit = QStringLiteral("шт");
    QString source = QStringLiteral("");  // "stock", "shop", "client" or empty
    std::optional<Decimal> purchase_price{};  // none while not stated
    QString author = QStringLiteral("");    // who added the line
    Json raw_{};                              // values kept as read, see above

    static constexpr auto fields() {
        return std::tuple{
            Field{"name", &PartLine::name},
            Field{"article", &PartLine::article},
            Field{"qty", &PartLine::qty},
            Field{"price", &PartLine::price},
            Field{"item_id", &PartLine::item_id},
            Field{"unit", &PartLine::unit, Reading::FalsyDefault},
            Field{"source", &PartLine::source},
            Field{"purchase_price", &PartLine::purchase_price},
            Field{"author", &PartLine::author},
        };
    }

    Decimal total() const;
    // The quantity for the printed form: "2" for pieces, "4,5 л" otherwise.
    QString qty_text() const;

    Json to_dict() const;
    static PartLine from_dict(const Json& d);
    friend bool operator==(const PartLine& a, const PartLine& b);
};

// One payment received on an order.
struct Payment {
    QString date = QStringLiteral("");  // day.month.year
    Decimal amount{};
    QString method = QStringLiteral("cash");  // a key of PAY_METHODS
    QString by = QStringLiteral("");          // who accepted it
    QString receipt = QStringLiteral("");     // kind of printed receipt, empty while none
    QString fiscal = QStringLiteral("");      // text of that receipt
    Json raw_{};                                // values kept as read, see above

    static constexpr auto fields() {
        return std::tuple{
            Field{"date", &Payment::date},
            Field{"amount", &Payment::amount},
            Field{"method", &Payment::method, Reading::MethodKey},
            Field{"by", &Payment::by},
            Field{"receipt", &Payment::receipt},
            Field{"fiscal", &Payment::fiscal},
        };
    }

    // Title of the method; an unknown method is "Не указан".
    QString method_title() const;

    Json to_dict() const;
    static Payment from_dict(const Json& d);
    friend bool operator==(const Payment& a, const Payment& b);
};

// A card of the stock's item list; the balance is computed from movements.
struct Item {
    std::optional<long long> id{};  // none for a card not yet saved
    QString kind = QStringLiteral("part");
    QString name = QStringLiteral("");
    QString article = QStringLiteral("");
    QString brand = QStringLiteral("");
    QString unit = QStringLiteral("шт");
    Decimal purchase_price{};
    Decimal sale_price{};
    Decimal min_qty{};  // 0: no minimum
    QString note = QStringLiteral("");
    bool archived = false;
    std::optional<QString> barcodes{};      // blank-separated; none keeps the stored ones
    std::optional<QString> bin_location{};  // none keeps the stored place
    Json raw_{};                            // values kept as read, see above

    static constexpr auto fields() {
        return std::tuple{
            Field{"id", &Item::id},
            Field{"kind", &Item::kind},
            Field{"name", &Item::name},
            Field{"article", &Item::article},
            Field{"brand", &Item::brand},
            Field{"unit", &Item::unit},
            Field{"purchase_price", &Item::purchase_price},
            Field{"sale_price", &Item::sale_price},
            Field{"min_qty", &Item::min_qty},
            Field{"note", &Item::note},
            Field{"archived", &Item::archived},
            Field{"barcodes", &Item::barcodes},
            Field{"bin_location", &Item::bin_location},
        };
    }

    // "Расходник" for exactly "consumable", otherwise "Запчасть".
    QString kind_title() const;
    // Article and brand, trimmed, joined by " / "; an empty one is left out.
    QString article_brand() const;

    // Every listed field by its plain reading; no special rules.
    Json to_dict() const;
    static Item from_dict(const Json& d);
    friend bool operator==(const Item& a, const Item& b);
};

// ---------------------------------------------------------------- work order

// Stock item id → quantity needed, in the order the items first appear.
using StockNeeds = std::vector<std::pair<long long, Decimal>>;

// The work order ("заказ-наряд") held in memory.
struct Order {
    long long number = 1;  // within the calendar year of `date`
    QString date = QStringLiteral("");  // dd.mm.yyyy
    QString client = QStringLiteral("");
    QString phone = QStringLiteral("");
    QString car = QStringLiteral("");
    QString plate_vin = QStringLiteral("");
    QString mileage = QStringLiteral("");  // as typed, "84 500"
    QString reason = QStringLiteral("");
    std::vector<WorkLine> works{};
    std::vector<PartLine> parts{};
    Decimal hour_rate{};
    Decimal discount{};  // roubles, or a percent with discount_percent
    bool discount_percent = false;
    QString warranty = QStringLiteral("");
    QString recommendations = QStringLiteral("");
    QString next_visit = QStringLiteral("");
    QString master = QStringLiteral("");
    QString status = QStringLiteral("open");  // "open" or "closed"
    QString closed = QStringLiteral("");      // closing day, empty while open
    QString stage = QStringLiteral("");       // a key of STAGES
    std::vector<Payment> payments{};
    QString rate_name = QStringLiteral("");
    QString created_by = QStringLiteral("");
    QString administrator = QStringLiteral("");
    Json payroll = Json::object();  // pay snapshot frozen at closing; {} while none
    bool fiscal_done = false;       // a final receipt was printed
    std::optional<long long> db_id{};  // row id; never part of the dictionary form
    bool skip_purchase_prompt = false;
    Json declined_parts = Json::object();  // demand key → declined quantity
    Json raw_{};                             // values kept as read, see above

    static constexpr auto fields() {
        return std::tuple{
            Field{"number", &Order::number, Reading::FalsyDefault},
            Field{"date", &Order::date},
            Field{"client", &Order::client},
            Field{"phone", &Order::phone},
            Field{"car", &Order::car},
            Field{"plate_vin", &Order::plate_vin},
            Field{"mileage", &Order::mileage},
            Field{"reason", &Order::reason},
            Field{"works", &Order::works},
            Field{"parts", &Order::parts},
            Field{"hour_rate", &Order::hour_rate},
            Field{"discount", &Order::discount},
            Field{"discount_percent", &Order::discount_percent},
            Field{"warranty", &Order::warranty},
            Field{"recommendations", &Order::recommendations},
            Field{"next_visit", &Order::next_visit},
            Field{"master", &Order::master},
            Field{"status", &Order::status, Reading::FalsyDefault},
            Field{"closed", &Order::closed},
            Field{"stage", &Order::stage, Reading::StageKey},
            Field{"payments", &Order::payments},
            Field{"rate_name", &Order::rate_name},
            Field{"created_by", &Order::created_by},
            Field{"administrator", &Order::administrator},
            Field{"payroll", &Order::payroll, Reading::FalsyDefault},
            Field{"fiscal_done", &Order::fiscal_done},
            Field{"db_id", &Order::db_id, Reading::NotStored},
            Field{"skip_purchase_prompt", &Order::skip_purchase_prompt},
            Field{"declined_parts", &Order::declined_parts, Reading::FalsyDefault},
        };
    }

    // Computed from the fields at every call; money values are in kopecks.
    QString stage_title() const;  // an unknown stage reads as "В работе"
    bool is_closed() const;
    // Nothing entered: no client, phone, car, plate or reason text and no lines.
    bool is_empty() const;
    Decimal works_total() const;
    Decimal parts_total() const;
    Decimal subtotal() const;
    Decimal discount_amount() const;
    Decimal total() const;
    Decimal paid() const;
    Decimal debt() const;         // never below zero: an overpayment is no debt
    Decimal total_hours() const;  // not rounded

    // Quantities of stock items that the named part lines draw on, summed per item.
    StockNeeds stock_needs() const;

    // Sets the hour rate and reprices every work line whose price is not manual.
    void apply_rate(const Decimal& rate);
    template <class T>
        requires(!std::same_as<T, Decimal>)
    void apply_rate(const T& rate) {
        apply_rate(D(rate));
    }

    // The dictionary form in which the order is stored (every key but db_id).
    Json to_dict() const;
    // Reads a stored dictionary form tolerantly; throws DataError when a list
    // field is not a list, a line is not a map, the number is not a whole
    // number, or a stage or method is a list or a map.
    static Order from_dict(const Json& d, std::optional<long long> db_id = std::nullopt);
    friend bool operator==(const Order& a, const Order& b);
};

}  // namespace app
