// Vehicle inspection at reception: per zone of the car a condition, a note and
// optionally one photo, kept with the work order.
#include "app/store/storage.h"

#include "app/core/errors.h"
#include "app/core/pystr.h"
#include "app/stock/kiv_operations.h"
#include "app/stock/photos.h"

namespace app {
namespace {

constexpr qsizetype kMaxNote = 1500;
constexpr long long kMaxEntries = 40;

}  // namespace

void Storage::add_inspection(long long order_id, const QString& zone, const QString& condition, const QString& note,
                             const std::optional<QByteArray>& photo, const Json& operation) {
    const QString id = operation_id(operation);
    // The note's length counts what was typed, surrounding spaces included.
    if (!ZONES.contains(zone) || !CONDITIONS.contains(condition) || py_len(note) > kMaxNote)
        throw ValueError(QStringLiteral("Проверьте зону, состояние и описание (до 1500 символов)."));
    if (photo) validate_photo(*photo);
    const QString text = py_strip(note);

    LOCKS.writing(order_id, lock_owner, [&] {
        // The write lock comes first, so two calls with one entry id cannot
        // both insert and concurrent entries cannot overrun the limit.
        Transaction tx(db, Transaction::Mode::Immediate);
        if (const auto stored = db.query_one(
                "SELECT order_id, zone, condition, note, photo FROM inspection_entries WHERE id=?", {id})) {
            const bool stored_photo = stored->type("photo") != Row::Type::Null;
            const bool same = stored->opt_integer("order_id") == order_id && stored->text("zone") == zone &&
                              stored->text("condition") == condition && stored->text("note") == text &&
                              stored_photo == photo.has_value() && (!photo || stored->blob("photo") == *photo);
            if (same) return;  // the same entry again: already saved
            throw ValueError(QStringLiteral("Запись осмотра уже сохранена с другими данными."));
        }
        if (load_order(order_id).is_closed())
            throw ValueError(QStringLiteral("Осмотр закрытого наряда доступен для просмотра."));
        if (db.scalar("SELECT COUNT(*) FROM inspection_entries WHERE order_id=?", {order_id}).get<long long>() >=
            kMaxEntries)
            throw ValueError(QStringLiteral("В одном осмотре можно сохранить до 40 записей."));
        db.execute("INSERT INTO inspection_entries(id, order_id, zone, condition, note, photo) VALUES (?,?,?,?,?,?)",
                   {id, order_id, zone, condition, text, photo});
        log(QStringLiteral("inspection"), zone + QStringLiteral(": ") + condition, QStringLiteral("order"), order_id);
        tx.commit();
    });
}

std::vector<InspectionEntry> Storage::inspection_entries(long long order_id) {
    std::vector<InspectionEntry> out;
    // rowid grows with every insert: the order of writing.
    for (const Row& r : db.query("SELECT id, zone, condition, note, photo IS NOT NULL AS has_photo "
                                 "FROM inspection_entries WHERE order_id=? ORDER BY rowid",
                                 {order_id}))
        out.push_back(InspectionEntry{r.text("id"), r.text("zone"), r.text("condition"), r.text("note"),
                                      static_cast<int>(r.integer("has_photo"))});
    return out;
}

std::optional<QByteArray> Storage::inspection_photo(long long order_id, const QString& entry_id) {
    const auto row = db.query_one("SELECT photo FROM inspection_entries WHERE id=? AND order_id=?", {entry_id, order_id});
    if (!row || row->type("photo") == Row::Type::Null) return std::nullopt;
    return row->blob("photo");
}

}  // namespace app
