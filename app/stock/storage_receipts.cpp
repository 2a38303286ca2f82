// Goods coming into the stock: receipts by waybill and posted supplier
// documents. Each posting shares one document mark among its movements and the
// supplier's ledger entry, moves the cards' purchase prices and fills missing
// sale prices from the markup.
#include "app/store/storage.h"

#include "app/core/errors.h"
#include "app/core/pystr.h"
#include "app/stock/kiv_operations.h"
#include "app/model/models.h"

#include <algorithm>
#include <map>

namespace app {

namespace {

// Separators an article may be typed with; they never tell two articles apart.
bool is_separator(char32_t c) {
    switch (c) {
    case U'-': case U'_': case U'.': case U'/': case U'\\': case U'\u00B7': case U',': return true;
    default: return py_isspace(c);
    }
}

// A line's value as the ledger counts it: the stock's quantity times the price
// in kopecks, rounded to kopecks.
Decimal line_value(const Decimal& qty, const Decimal& price) { return money(stock_quantity(qty) * money(price)); }

Decimal marked_up(const Decimal& price, const Decimal& markup) {
    // A markup of 25 on 99.99 gives 124.9875, returned as 124.99.
    return money(price * (Decimal(100) + markup) / Decimal(100));
}

// A text key of a document row; absent gives the fallback, anything but text is refused.
QString row_text(const Json& row, const char* key, int line, const std::optional<QString>& fallback) {
    const auto it = row.find(key);
    // Null counts as absent only where there is a fallback; in a required field it falls through
    // to the error for a value that is not text.
    if (it == row.end() || (fallback && it->is_null())) {
        if (fallback) return *fallback;
        throw ValueError(QStringLiteral("В строке %1 документа нет поля «%2».").arg(line).arg(QLatin1String(key)));
    }
    if (!it->is_string())
        throw ValueError(QStringLiteral("В строке %1 документа поле «%2» не текст.").arg(line).arg(QLatin1String(key)));
    return QString::fromStdString(it->get<std::string>());
}

// Checks presence alone and leaves the conversion to the caller. The result refers into row and
// must not outlive it.
const Json& row_value(const Json& row, const char* key, int line) {
    const auto it = row.find(key);
    if (it == row.end())
        throw ValueError(QStringLiteral("В строке %1 документа нет поля «%2».").arg(line).arg(QLatin1String(key)));
    return *it;
}

// The card id a row names, or none for a row that needs a new card.
std::optional<long long> row_item_id(const Json& row, int line) {
    const auto it = row.find("item_id");
    if (it == row.end() || it->is_null()) return std::nullopt;
    // A text "5" or a 5.0 is refused, not converted to a card id.
    if (!it->is_number_integer())
        throw ValueError(QStringLiteral("В строке %1 документа неверный номер позиции склада.").arg(line));
    return it->get<long long>();
}

// The supplier's ledger keeps kopecks as 64-bit integers and adds up all of a
// supplier's entries. Figures beyond these bounds come from a column read
// wrongly (a barcode among the quantities), never from a delivery: a quantity
// or price of a trillion, or a document of ten trillion rubles (10^15
// kopecks, which thousands of entries still add up within the ledger's range).
const Decimal kMaxFigure(1'000'000'000'000LL);
const Decimal kMaxDocumentValue(10'000'000'000'000LL);

// The ledger value of a document's lines (quantity, price), refused before
// anything is written when a figure or the sum leaves the ledger's range.
Decimal document_value(const std::vector<std::pair<Decimal, Decimal>>& lines) {
    Decimal total;
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto& [qty, price] = lines[i];
        // Both bounds are exclusive, so a quantity of exactly 10^12 is refused. With abs() they
        // hold for negative figures too, and they are tested before the multiplication.
        if (!(qty.abs() < kMaxFigure) || !(price.abs() < kMaxFigure))
            throw ValueError(QStringLiteral("Строка %1 документа: количество или цена слишком велики. "
                                            "Проверьте количества и цены.")
                                 .arg(i + 1));
        // Lines are rounded one by one and then added: three lines of 0.333 at 1.00 give 0.99, not
        // 1.00.
        total += line_value(qty, price);
    }
    if (!(total.abs() < kMaxDocumentValue))
        throw ValueError(QStringLiteral("Сумма документа слишком велика. Проверьте количества и цены в строках."));
    return total;
}

ValueError missing_item(int line) {
    return ValueError(QStringLiteral("Строка %1: такой позиции на складе нет.").arg(line));
}

}  // namespace

// Makes the key by which articles, names and brands are compared: lower case, separators dropped,
// look-alike characters replaced through _LOOKALIKE. "12-34/5" and "12 345" give the same key. It
// serves for comparing only; cards keep their text with its separators.
QString _anorm(const QString& s) {
    if (s.isEmpty()) return QStringLiteral("");
    QString out;
    const QString lower = s.toLower();
    out.reserve(lower.size());
    // Goes by whole code points, so a character beyond 16 bits is not split into its surrogate
    // halves.
    for (const char32_t c : lower.toUcs4()) {
        if (is_separator(c)) continue;
        const auto look = std::find_if(_LOOKALIKE.begin(), _LOOKALIKE.end(),
                                       [c](const auto& pair) { return char32_t(pair.first) == c; });
        if (look != _LOOKALIKE.end()) out += QChar(look->second);
        else out += QString::fromUcs4(&c, 1);
    }
    return out;
}

// Gives _receive_lines the transaction it does not open itself. post_purchase calls that method
// directly inside its own transaction, so that the goods and the purchase line are committed
// together.
void Storage::receipt(const std::vector<ReceiptLine>& lines, const QString& doc, const QString& comment,
                      const Json& markup_percent, const QString& supplier) {
    Transaction tx(db);
    _receive_lines(lines, doc, comment, markup_percent, supplier);
    tx.commit();
}

// Works in three passes: each card must exist, the figures must keep within the bounds, and only
// then are movements, card prices and the ledger entry written. The caller must hold a
// transaction. purchase_line marks the movements so that line_layers_left can tell them from other
// receipts.
void Storage::_receive_lines(const std::vector<ReceiptLine>& lines, const QString& doc, const QString& comment,
                             const Json& markup_percent, const QString& supplier,
                             const std::optional<Decimal>& purchase_total, const QString& purchase_line) {
    // Goods that no card holds must neither reach the stock nor the ledger.
    for (size_t i = 0; i < lines.size(); ++i)
        if (!get_item(lines[i].item_id)) throw missing_item(int(i) + 1);

    std::vector<std::pair<Decimal, Decimal>> figures;
    for (const ReceiptLine& line : lines) figures.emplace_back(line.qty, line.price);
    const Decimal total = document_value(figures);

    const QString now = _now();
    const Decimal markup = D(markup_percent);
    // One id for all lines and the ledger entry; movement_document gathers the lines of the
    // receipt by it.
    const QString batch = new_operation_id();
    const QString reference = py_strip(doc);
    for (const ReceiptLine& line : lines) {
        const QString price = money(line.price).str();
        db.execute("INSERT INTO movements(item_id, date, type, qty_milli, price, cost, order_id, doc, comment, batch, "
                   "purchase_line) VALUES (?,?,?,?,?,?,NULL,?,?,?,?)",
                   {line.item_id, now, "in", _milli(line.qty), price, price, reference, py_strip(comment), batch,
                    purchase_line});
        // Goods at a zero price enter the stock but leave the card's prices alone.
        if (line.price > Decimal(0)) {
            db.execute("UPDATE items SET purchase_price=? WHERE id=?", {price, line.item_id});
            // The price column is compared as a number, so "0" and "0.00" both count as missing. A
            // sale price already set is not touched by the markup.
            db.execute("UPDATE items SET sale_price=? WHERE id=? AND CAST(sale_price AS REAL)=0",
                       {marked_up(line.price, markup).str(), line.item_id});
        }
    }
    // post_purchase hands in its own amount, worked out so that part deliveries add up; otherwise
    // the sum of the lines is entered.
    _supplier_receipt(batch, supplier, purchase_total ? *purchase_total : total, doc);
    log(QStringLiteral("receipt"),
        (reference.isEmpty() ? QStringLiteral("без документа") : reference) + QStringLiteral(": позиций ") +
            QString::number(lines.size()) + QStringLiteral(", ") + fmt_money(total) + QStringLiteral(" ₽"),
        QStringLiteral("receipt"));
}

// Looks for the card of a document row in three steps: remembered supplier articles, then the
// articles on the cards, then the name. In the first two the main article is tried before the ones
// in alts, and the first hit ends the search.
std::optional<Item> Storage::match_item(const QString& article, const QStringList& alts, const QString& name,
                                        const QString& brand) {
    QStringList candidates;
    for (const QString& a : QStringList{article} + alts) {
        const QString key = _anorm(a);
        if (!key.isEmpty()) candidates << key;
    }
    for (const QString& key : candidates) {
        const Json id = db.scalar("SELECT item_id FROM item_aliases WHERE alias=?", {key});
        if (!id.is_number_integer()) continue;
        if (auto card = get_item(id.get<long long>())) return card;  // a remembered article of a deleted card is passed over
    }

    // Read once for both steps below. The pointers in same and found refer into this vector, so
    // the chosen card is copied out on return.
    const std::vector<Item> cards = items(true);
    const QString brand_key = _anorm(brand);
    for (const QString& key : candidates) {
        std::vector<const Item*> same;
        for (const Item& card : cards)
            if (_anorm(card.article) == key) same.push_back(&card);
        // The brand only narrows a tie: when none of the cards with the article has this brand,
        // all of them stay in the running. A single match is taken whatever its brand.
        if (same.size() > 1 && !brand.isEmpty()) {
            std::vector<const Item*> branded;
            for (const Item* card : same)
                if (_anorm(card->brand) == brand_key) branded.push_back(card);
            if (!branded.empty()) same = std::move(branded);
        }
        if (!same.empty()) {
            // Active cards come before archived ones; among equals the name order of items() is
            // kept.
            std::stable_sort(same.begin(), same.end(),
                             [](const Item* a, const Item* b) { return !a->archived && b->archived; });
            return *same.front();
        }
    }

    if (py_strip(name).isEmpty()) return std::nullopt;
    const QString name_key = _anorm(name);
    const Item* found = nullptr;
    for (const Item& card : cards) {
        if (_anorm(card.name) != name_key) continue;
        // A brand missing on either side does not speak against the card; only two differing
        // brands do.
        if (!brand.isEmpty() && !card.brand.isEmpty() && _anorm(card.brand) != brand_key) continue;
        if (found) return std::nullopt;  // two cards answer to the name: none is certain
        found = &card;
    }
    if (!found) return std::nullopt;
    return *found;
}

bool Storage::doc_imported(const QString& doc_ref) {
    // Trimmed as the posting methods trim it, or the texts would not match. An empty reference
    // names no document, so it counts as not imported.
    const QString reference = py_strip(doc_ref);
    if (reference.isEmpty()) return false;
    // Each incoming movement with the reference counts, whether it came from a file, a waybill
    // receipt or a purchase.
    return !db.scalar("SELECT 1 FROM movements WHERE type='in' AND doc=? LIMIT 1", {reference}).is_null();
}

// Posts the rows of a document. A row with item_id goes to that card, the others to a new one. Ids
// and figures are checked for all rows first, but texts and aliases only while writing, so the
// transaction has to span the whole loop and be committed last.
ImportResult Storage::post_import(const Json& rows, const QString& doc, const QString& comment, const Json& markup_value,
                                  const QString& supplier) {
    if (!rows.is_array()) throw ValueError(QStringLiteral("Строки документа не прочитаны."));
    const QString now = _now();
    const Decimal markup = D(markup_value);
    // Cards created for this document, by article and name key: a second row for the same new
    // goods goes to the card of the first instead of making another.
    std::map<std::pair<QString, QString>, long long> created;
    ImportResult result;
    const QString batch = new_operation_id();
    const QString reference = py_strip(doc);

    Transaction tx(db);
    // Goods that no card holds must neither reach the stock nor the ledger.
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].is_object()) throw ValueError(QStringLiteral("Строка %1 документа не прочитана.").arg(i + 1));
        const auto id = row_item_id(rows[i], int(i) + 1);
        if (id && !get_item(*id)) throw missing_item(int(i) + 1);
    }
    std::vector<std::pair<Decimal, Decimal>> figures;
    // The price is rounded here as in the loop below, so the ledger total is built from the prices
    // the movements carry.
    for (size_t i = 0; i < rows.size(); ++i)
        figures.emplace_back(D(row_value(rows[i], "qty", int(i) + 1)),
                             money(D(row_value(rows[i], "price", int(i) + 1))));
    const Decimal total = document_value(figures);

    for (size_t i = 0; i < rows.size(); ++i) {
        const Json& row = rows[i];
        const int line = int(i) + 1;
        std::optional<long long> item_id = row_item_id(row, line);
        const Decimal qty = D(row_value(row, "qty", line));
        const Decimal price = money(D(row_value(row, "price", line)));
        if (!item_id) {
            const QString name = row_text(row, "name", line, std::nullopt);
            const QString article = row_text(row, "article", line, std::nullopt);
            const std::pair<QString, QString> key{_anorm(article), _anorm(name)};
            if (const auto it = created.find(key); it != created.end()) item_id = it->second;
            if (!item_id) {
                QString kind = row_text(row, "kind", line, QStringLiteral(""));
                // Covers an absent kind, a null and an empty text alike.
                if (kind.isEmpty()) kind = QStringLiteral("part");
                QString unit = row_text(row, "unit", line, QStringLiteral(""));
                if (unit.isEmpty()) unit = QStringLiteral("шт");
                db.execute("INSERT INTO items(kind, name, article, brand, unit, purchase_price, sale_price, min_qty, "
                           "note, archived) VALUES (?,?,?,?,?,?,?,'0','',0)",
                           {kind, py_strip(name), py_strip(article),
                            py_strip(row_text(row, "brand", line, QStringLiteral(""))), py_strip(unit), price.str(),
                            marked_up(price, markup).str()});
                item_id = db.last_insert_rowid();
                created[key] = *item_id;
                ++result.new_items;
            }
        }
        if (const auto aliases = row.find("aliases"); aliases != row.end() && !aliases->is_null()) {
            if (!aliases->is_array())
                throw ValueError(QStringLiteral("В строке %1 документа артикулы поставщика не списком.").arg(line));
            for (const Json& alias : *aliases) {
                if (!alias.is_string())
                    throw ValueError(QStringLiteral("В строке %1 документа артикул поставщика не текст.").arg(line));
                // Stored as a key because match_item looks aliases up by their _anorm form; a
                // later document with this supplier article then finds the card in the first step.
                const QString key = _anorm(QString::fromStdString(alias.get<std::string>()));
                if (!key.isEmpty()) db.execute("INSERT OR REPLACE INTO item_aliases VALUES (?,?)", {key, *item_id});
            }
        }
        db.execute("INSERT INTO movements(item_id, date, type, qty_milli, price, cost, order_id, doc, comment, batch) "
                   "VALUES (?,?,'in',?,?,?,NULL,?,?,?)",
                   {*item_id, now, _milli(qty), price.str(), price.str(), reference, py_strip(comment), batch});
        if (price > Decimal(0)) {
            db.execute("UPDATE items SET purchase_price=? WHERE id=?", {price.str(), *item_id});
            // Rows are applied in order. With a markup of 25, a new card with rows at 100 and then
            // 120 ends with a purchase price of 120, while its sale price stays at the 125 it was
            // created with.
            db.execute("UPDATE items SET sale_price=? WHERE id=? AND CAST(sale_price AS REAL)=0",
                       {marked_up(price, markup).str(), *item_id});
        }
        ++result.lines;
    }
    // Entered once for the whole document, under the batch id that its movements carry.
    _supplier_receipt(batch, supplier, total, doc);
    log(QStringLiteral("receipt"),
        QStringLiteral("из файла «") + reference + QStringLiteral("»: позиций ") + QString::number(result.lines) +
            QStringLiteral(", новых карточек ") + QString::number(result.new_items) + QStringLiteral(", ") +
            fmt_money(total) + QStringLiteral(" ₽"),
        QStringLiteral("receipt"));
    tx.commit();
    return result;
}

}  // namespace app
