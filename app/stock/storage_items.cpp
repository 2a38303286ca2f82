// Item cards of the stock and the pairs of interchangeable items.
#include "app/store/storage.h"

#include "app/core/errors.h"
#include "app/core/pystr.h"
#include "app/model/models.h"
#include "app/store/row_records.h"

#include <algorithm>

namespace app {
namespace {

// Counted after split_barcodes has dropped repeats, so one code typed twice takes one place. The
// error text in save_item spells out 32 and 128 by itself and has to change together with these
// limits.
constexpr int kMaxBarcodes = 32;
constexpr int kMaxBarcodeLength = 128;

// Barcodes split at white space, repeats dropped, first places kept.
QStringList split_barcodes(const QString& text) {
    QStringList out;
    for (const QString& code : py_split(text))
        if (!out.contains(code)) out << code;
    return out;
}

// Lower-case name and article without surrounding white space: what makes two cards the same goods.
std::pair<QString, QString> duplicate_key(const QString& name, const QString& article) {
    // Only the ends are trimmed: " Filter " equals "filter", while a doubled space inside the name
    // still makes another key. Separators within the article count here, unlike in _anorm, which
    // match_item uses.
    return {py_strip(name).toLower(), py_strip(article).toLower()};
}

}  // namespace

// Both optional texts are set on every card built here, a null one becoming empty text, because
// save_item takes an unset optional as "leave the column alone". A card that is loaded and saved
// again therefore writes its codes and place back.
Item _item(const Row& r) {
    Item item = record_from_row<Item>(r);
    item.barcodes = r.text("barcodes");
    item.bin_location = r.text("bin_location");
    if (item.barcodes->isNull()) item.barcodes = QStringLiteral("");
    if (item.bin_location->isNull()) item.bin_location = QStringLiteral("");
    return item;
}

std::optional<Item> Storage::get_item(long long item_id) {
    auto row = db.query_one("SELECT * FROM items WHERE id=?", {item_id});
    if (!row) return std::nullopt;
    return _item(*row);
}

std::vector<Item> Storage::items(bool include_archived) {
    std::vector<Item> out;
    for (const Row& r : db.query(include_archived ? "SELECT * FROM items" : "SELECT * FROM items WHERE archived=0"))
        out.push_back(_item(r));
    // By the lower-case name in code-point order (UTF-8 bytes compare so), equal names as read.
    std::vector<std::pair<QByteArray, size_t>> keys;
    keys.reserve(out.size());
    for (size_t i = 0; i < out.size(); ++i) keys.emplace_back(out[i].name.toLower().toUtf8(), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Item> sorted;
    sorted.reserve(out.size());
    // Each position occurs once in keys, so no card is moved from twice.
    for (const auto& k : keys) sorted.push_back(std::move(out[k.second]));
    return sorted;
}

// Inserts a card without an id or updates the one that has it, then writes barcodes and place in
// one statement shared by both paths. Texts are trimmed and numbers converted into locals; the
// caller's item receives nothing back but the id.
long long Storage::save_item(Item& item) {
    const QString kind = item.kind;
    const QString name = py_strip(item.name);
    const QString article = py_strip(item.article);
    const QString brand = py_strip(item.brand);
    const QString unit = py_strip(item.unit.isEmpty() ? QStringLiteral("шт") : item.unit);
    const Decimal purchase = D(item.purchase_price);
    const Decimal sale = D(item.sale_price);
    const Decimal min_qty = D(item.min_qty);
    const QString note = py_strip(item.note);
    const long long archived = item.archived ? 1 : 0;

    // Takes the write lock before the barcode check reads, so no other connection can give the
    // same code to a card between the check and the update.
    Transaction tx(db, Transaction::Mode::Immediate);
    std::optional<Item> old;
    if (item.id) {
        old = get_item(*item.id);
        if (!old) throw ValueError(QStringLiteral("Карточка уже удалена."));
    }
    const QStringList codes = split_barcodes(item.barcodes.value_or(QString()));
    if (codes.size() > kMaxBarcodes ||
        std::any_of(codes.begin(), codes.end(), [](const QString& c) { return py_len(c) > kMaxBarcodeLength; }))
        throw ValueError(QStringLiteral("В карточке можно указать до 32 штрихкодов длиной до 128 символов."));
    if (!codes.isEmpty()) {
        // A card keeps its codes in one text, so each row is split and compared code by code; a
        // search for a substring would also find 123 inside 91234. Archived cards keep their codes
        // taken, and the card being saved is skipped so that it can keep its own.
        for (const Row& r : db.query("SELECT id,name,barcodes FROM items WHERE barcodes<>''")) {
            if (item.id && r.integer("id") == *item.id) continue;
            for (const QString& taken : py_split(r.text("barcodes")))
                if (codes.contains(taken))
                    throw ValueError(QStringLiteral("Этот штрихкод уже закреплён за «%1».").arg(r.text("name")));
        }
    }

    long long id = 0;
    if (!item.id) {
        db.execute(
            "INSERT INTO items(kind, name, article, brand, unit, purchase_price, sale_price, min_qty, note, archived) "
            "VALUES (?,?,?,?,?,?,?,?,?,?)",
            {kind, name, article, brand, unit, purchase.str(), sale.str(), min_qty.str(), note, archived});
        id = db.last_insert_rowid();
        log(QStringLiteral("item"), QStringLiteral("новая позиция «%1»").arg(name), QStringLiteral("item"), id);
    } else {
        id = *item.id;
        QStringList changes;
        // Prices, archive state and name are spelled out in the log; when only other fields
        // differ, the entry just says that the card was changed.
        if (old->sale_price != sale)
            changes << QStringLiteral("цена %1 → %2 ₽").arg(fmt_money(old->sale_price), fmt_money(sale));
        if (old->purchase_price != purchase)
            changes << QStringLiteral("закупка %1 → %2 ₽").arg(fmt_money(old->purchase_price), fmt_money(purchase));
        if (old->archived != item.archived)
            changes << (item.archived ? QStringLiteral("в архив") : QStringLiteral("из архива"));
        if (old->name != name) changes << QStringLiteral("название «%1» → «%2»").arg(old->name, name);
        log(QStringLiteral("item"),
            QStringLiteral("«%1»").arg(name) +
                (changes.isEmpty() ? QStringLiteral(": изменена") : QStringLiteral(": ") + changes.join("; ")),
            QStringLiteral("item"), id);
        db.execute(
            "UPDATE items SET kind=?, name=?, article=?, brand=?, unit=?, purchase_price=?, sale_price=?, "
            "min_qty=?, note=?, archived=? WHERE id=?",
            {kind, name, article, brand, unit, purchase.str(), sale.str(), min_qty.str(), note, archived, id});
    }
    // An empty list joins to a null text, which would bind NULL and keep the old codes.
    const QString joined = codes.isEmpty() ? QStringLiteral("") : codes.join(QLatin1Char(' '));
    // An unset optional binds NULL, and COALESCE then keeps the stored value, while an empty text
    // is not NULL and clears it. So unset barcodes leave "111 222" in place, and an empty list
    // replaces it with an empty text.
    const SqlParam barcodes = item.barcodes ? SqlParam(joined) : SqlParam(nullptr);
    const SqlParam place = item.bin_location ? SqlParam(*item.bin_location) : SqlParam(nullptr);
    db.execute("UPDATE items SET barcodes=COALESCE(?,barcodes), bin_location=COALESCE(?,bin_location) WHERE id=?",
               {barcodes, place, id});
    tx.commit();
    // Set after the commit, so a save that threw leaves a new item without an id and it can be
    // saved again as new.
    item.id = id;
    return id;
}

// Looks through archived cards too and returns the first match in the name order of items(). A
// card being edited is left out through exclude_id; without one no card is skipped.
std::optional<Item> Storage::find_duplicate_item(const QString& name, const QString& article,
                                                 std::optional<long long> exclude_id) {
    const auto key = duplicate_key(name, article);
    for (Item& card : items(true))
        if (card.id != exclude_id && duplicate_key(card.name, card.article) == key) return std::move(card);
    return std::nullopt;
}

std::vector<long long> Storage::item_alternatives(long long item_id) {
    std::vector<long long> out;
    // A pair is stored once with the smaller id first, so the item may stand in either column: for
    // the pair 3 and 8, a call with 8 yields 3. Only direct pairs are read; 3 with 8 and 8 with 9
    // do not make 9 an alternative of 3.
    for (const Row& r : db.query("SELECT CASE WHEN first=? THEN second ELSE first END AS other FROM item_crosses "
                                 "WHERE first=? OR second=?",
                                 {item_id, item_id, item_id}))
        out.push_back(r.integer("other"));
    return out;
}

void Storage::set_alternative(long long item_id, long long other_id, bool enabled) {
    // With the ids in order, (8, 3) and (3, 8) address the same row, whichever card the call
    // starts from.
    const long long first = std::min(item_id, other_id);
    const long long second = std::max(item_id, other_id);
    Transaction tx(db, Transaction::Mode::Immediate);
    if (first == second || !get_item(first) || !get_item(second))
        throw ValueError(QStringLiteral("Выберите две разные существующие позиции."));
    if (enabled)
        db.execute("INSERT OR IGNORE INTO item_crosses VALUES(?,?)", {first, second});
    else
        db.execute("DELETE FROM item_crosses WHERE first=? AND second=?", {first, second});
    tx.commit();
}

// A card counts as used when a purchase line, a movement or the parts of a saved order name it.
// Orders keep their parts inside JSON text, so they are parsed one by one, after the two plain
// queries.
bool Storage::item_in_use(long long item_id) {
    if (!db.scalar("SELECT 1 FROM purchase_lines WHERE item_id=?", {item_id}).is_null()) return true;
    if (!db.scalar("SELECT 1 FROM movements WHERE item_id=? LIMIT 1", {item_id}).is_null()) return true;
    for (const Row& r : db.query("SELECT data FROM orders")) {
        Json data;
        try {
            data = loads(r.text("data").toStdString());
        } catch (const std::exception&) {
            continue;  // an unreadable order cannot show that the card is used
        }
        if (!data.is_object()) continue;
        const auto parts = data.find("parts");
        if (parts == data.end() || !parts->is_array()) continue;
        for (const Json& line : *parts) {
            if (!line.is_object()) continue;
            const auto id = line.find("item_id");
            // Compared by value as in Python, so 5.0 in an order matches card 5. The is_number
            // test keeps out true, which would otherwise equal 1.
            if (id != line.end() && id->is_number() && py_equals(*id, Json(item_id))) return true;
        }
    }
    return false;
}

void Storage::delete_item(long long item_id) {
    Transaction tx(db, Transaction::Mode::Immediate);
    if (item_in_use(item_id))
        throw ValueError(QStringLiteral("Позиция уже использовалась — её можно только убрать в архив"));
    // Read before the delete because the log needs the name; for an id without a card the number
    // is logged instead.
    const std::optional<Item> card = get_item(item_id);
    db.execute("DELETE FROM item_crosses WHERE first=? OR second=?", {item_id, item_id});
    db.execute("DELETE FROM item_aliases WHERE item_id=?", {item_id});
    db.execute("DELETE FROM items WHERE id=?", {item_id});
    log(QStringLiteral("item_delete"), QStringLiteral("«%1»").arg(card ? card->name : QString::number(item_id)),
        QStringLiteral("item"), item_id);
    tx.commit();
}

}  // namespace app
