// Supplier cards and the supplier ledger: goods received and returned, payments
// made. Names match without regard to case or repeated spaces, and a card keeps
// answering to every name it has had.
#include "app/store/storage.h"

#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/core/pystr.h"
#include "app/stock/kiv_operations.h"
#include "app/model/models.h"
#include "app/store/row_records.h"

#include <QDate>
#include <QRegularExpression>

namespace app {

namespace {

// Checked only when a card is renamed; the length is taken after the white space has been
// collapsed.
constexpr qsizetype kMaxSupplierName = 180;
// In roubles and inclusive: 999999999 passes and 999999999.01 is refused. At the limit the ledger
// holds 99999999900 kopecks, which needs a 64-bit integer.
constexpr long long kMaxPayment = 999999999;

// The name as a person means it: runs of white space as one space, none around.
QString collapse(const QString& name) { return py_split(name).join(QLatin1Char(' ')); }

QString today() { return clock().now().date().toString(Qt::ISODate); }

// The text form of a typed amount: texts as they are, numbers as written.
// Anything else has no number in it.
std::optional<std::string> amount_text(const Json& value) {
    // JSON booleans, null, lists and objects match none of these tests, so supplier_payment
    // refuses them as having no amount.
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return value.dump();
    if (value.is_number_float()) return float_repr(value.get<double>());
    return std::nullopt;
}

// A payment day: YYYY-MM-DD (or the compact YYYYMMDD) that names a real date.
QString iso_day(const QString& text) {
    static const QRegularExpression dashed(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    static const QRegularExpression compact(QStringLiteral("^(\\d{4})(\\d{2})(\\d{2})$"));
    // Both forms come out dashed: 20240305 gives 2024-03-05, while 2024-02-30 matches the pattern
    // but fails isValid and ends in the throw. The single form matters because days are sorted and
    // compared as text.
    auto m = dashed.match(text);
    if (!m.hasMatch()) m = compact.match(text);
    if (m.hasMatch()) {
        const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        if (date.isValid()) return date.toString(Qt::ISODate);
    }
    throw ValueError(QStringLiteral("Укажите дату оплаты в формате ГГГГ-ММ-ДД."));
}

// Kopecks of an amount in roubles, any fraction of a kopeck dropped.
long long to_kopecks(const Decimal& roubles) { return (roubles * Decimal(100)).to_int64(); }

}  // namespace

// Finds the card through the aliases, so a former name leads to the renamed card, and creates the
// card when no alias matches. The name must already be collapsed, as both callers do, or a doubled
// space would yield a second key. An existing card keeps its own spelling, whatever case was
// passed.
SupplierCard Storage::_supplier_card(const QString& name) {
    const QString key = py_casefold(name);
    if (auto row = db.query_one("SELECT s.* FROM supplier_aliases a JOIN suppliers s ON s.id = a.supplier_id "
                                "WHERE a.name_key=?",
                                {key}))
        return record_from_row<SupplierCard>(*row);
    db.execute("INSERT INTO suppliers(name, name_key) VALUES (?,?)", {name, key});
    SupplierCard card;
    // Has to be read before the alias insert below, which would replace the last row id.
    card.id = db.last_insert_rowid();
    card.name = name;
    card.name_key = key;
    db.execute("INSERT INTO supplier_aliases(name_key, supplier_id) VALUES (?,?)", {key, card.id});
    return card;
}

void Storage::rename_supplier(long long card_id, const QString& new_name) {
    const QString name = collapse(new_name);
    if (name.isEmpty() || py_len(name) > kMaxSupplierName)
        throw ValueError(QStringLiteral("Укажите название до 180 символов."));
    const QString key = py_casefold(name);

    // The write lock is taken before the reads, so no other connection can claim the name between
    // the ownership check and the updates.
    Transaction tx(db, Transaction::Mode::Immediate);
    const auto row = db.query_one("SELECT * FROM suppliers WHERE id=?", {card_id});
    if (!row) throw ValueError(QStringLiteral("Поставщик не найден."));
    const auto card = record_from_row<SupplierCard>(*row);
    const auto owner = db.query_one("SELECT supplier_id FROM supplier_aliases WHERE name_key=?", {key});
    // An alias owned by this same card is fine: that is a change of case only, or a return to a
    // former name. It needs no new alias row, and the older aliases stay in place.
    if (owner && owner->integer("supplier_id") != card_id)
        throw ValueError(QStringLiteral("Название уже принадлежит другому поставщику."));
    if (!owner) db.execute("INSERT INTO supplier_aliases(name_key, supplier_id) VALUES (?,?)", {key, card_id});
    db.execute("UPDATE suppliers SET name=?, name_key=? WHERE id=?", {name, key, card_id});
    // Ledger rows are tied to the card by its key, not its id, so they must move with it; card
    // still holds the key and name from before the update. Purchase lines are matched by the
    // displayed name instead.
    db.execute("UPDATE supplier_entries SET name=?, supplier=? WHERE supplier=?", {name, key, card.name_key});
    db.execute("UPDATE purchase_lines SET supplier=? WHERE supplier=?", {name, card.name});
    log(QStringLiteral("supplier"), card.name + QStringLiteral(" → ") + name, QStringLiteral("supplier"), card_id);
    tx.commit();
}

// The entry carries the card's current name and key rather than the typed ones, so goods booked
// under a former name join the same ledger. A total of 12.345 is stored as 1234 kopecks.
void Storage::_supplier_receipt(const QString& batch, const QString& name, const Decimal& total, const QString& doc) {
    const QString collapsed = collapse(name);
    if (collapsed.isEmpty()) return;  // goods without a supplier owe nobody
    const SupplierCard card = _supplier_card(collapsed);
    db.execute("INSERT INTO supplier_entries(operation, supplier, name, day, kind, kopecks, document) "
               "VALUES (?,?,?,?,'receipt',?,?)",
               {batch, py_casefold(card.name), card.name, today(), to_kopecks(total), py_strip(doc)});
}

QStringList Storage::supplier_names() {
    QStringList out;
    for (const Row& r : db.query("SELECT name FROM suppliers ORDER BY name_key")) out << r.text("name");
    return out;
}

// The left join keeps cards without entries, and COALESCE turns their missing sums into 0. Returns
// are added to receipts with the sign they were stored with.
std::vector<SupplierBalance> Storage::supplier_balances() {
    std::vector<SupplierBalance> out;
    for (const Row& r : db.query(
             "SELECT s.id, s.name_key AS supplier, s.name, "
             "COALESCE(SUM(CASE WHEN e.kind IN ('receipt','return') THEN e.kopecks END), 0) AS received, "
             "COALESCE(SUM(CASE WHEN e.kind='payment' THEN e.kopecks END), 0) AS paid "
             "FROM suppliers s LEFT JOIN supplier_entries e ON e.supplier = s.name_key "
             "GROUP BY s.id ORDER BY s.name_key"))
        out.push_back(record_from_row<SupplierBalance>(r));
    return out;
}

std::vector<SupplierEntry> Storage::supplier_history(const QString& name) {
    std::vector<SupplierEntry> out;
    // ISO days sort as text in date order; the id puts the later of two entries on one day first.
    for (const Row& r : db.query("SELECT day, kind, kopecks, document FROM supplier_entries "
                                 "WHERE supplier=? ORDER BY day DESC, id DESC",
                                 {py_casefold(collapse(name))}))
        out.push_back(record_from_row<SupplierEntry>(r));
    return out;
}

// Records a payment once per operation id, so a repeated request is harmless. All input is checked
// before the transaction opens.
void Storage::supplier_payment(const QString& name, const Json& amount, const QString& day, const QString& document,
                               const Json& operation) {
    const QString collapsed = collapse(name);
    const auto text = amount_text(amount);
    const auto value = text ? Decimal::parse(py_strip(QString::fromStdString(*text)).toStdString()) : std::nullopt;
    if (!value) throw ValueError(QStringLiteral("Введите сумму оплаты в рублях."));
    // Finiteness is tested before the comparisons. The money comparison refuses fractions of a
    // kopeck, so 12.34 becomes exactly 1234 and to_kopecks drops nothing.
    if (collapsed.isEmpty() || !value->is_finite() || !(*value > Decimal(0)) || *value > Decimal(kMaxPayment) ||
        money(*value) != *value)
        throw ValueError(QStringLiteral("Укажите поставщика и положительную сумму с точностью до копейки."));
    const QString iso = iso_day(day);
    // The prefix keeps payment ids apart from the batch ids that receipts store in the same
    // column.
    const QString entry_id = QStringLiteral("payment-") + operation_id(operation);
    const long long kopecks = to_kopecks(*value);
    const QString doc = py_strip(document);

    Transaction tx(db, Transaction::Mode::Immediate);
    const SupplierCard card = _supplier_card(collapsed);
    const QString key = py_casefold(card.name);
    // No row is added when the operation id is already taken; the log entry is written only for a
    // new row, so a repeat is not logged twice.
    const int added = db.execute("INSERT OR IGNORE INTO supplier_entries(operation, name, kind, supplier, day, "
                                 "kopecks, document) VALUES (?,?,'payment',?,?,?,?)",
                                 {entry_id, card.name, key, iso, kopecks, doc});
    if (added) {
        log(QStringLiteral("supplier_payment"), card.name + QStringLiteral(": ") + fmt_money(*value) + QStringLiteral(" ₽"),
            QStringLiteral("supplier"));
        tx.commit();
        return;
    }
    const auto stored = db.query_one("SELECT supplier, day, kopecks, document FROM supplier_entries WHERE operation=?",
                                     {entry_id});
    // A repeat must agree in supplier, day, sum and document. It still agrees after a rename,
    // because the alias leads to the new key and the stored row was moved to it. On a mismatch the
    // throw comes before the commit, which also covers a card just created for an unknown name.
    const bool same = stored && stored->text("supplier") == key && stored->text("day") == iso &&
                      stored->integer("kopecks") == kopecks && stored->text("document") == doc;
    if (!same) throw ValueError(QStringLiteral("Эта оплата уже записана с другими данными. Обновите список."));
    tx.commit();  // the same payment again: nothing changes
}

}  // namespace app
