// The report builder's saved variants (the store's part that keeps each
// person's named report settings) and the catalogue a client asks for first.
#include "app/reports/report_builder.h"

#include "app/core/errors.h"
#include "app/core/pystr.h"
#include "app/users/users.h"

#include <algorithm>
#include <stdexcept>

namespace app {

namespace {

const QString FOREIGN_VARIANT = QStringLiteral("Это чужой вариант отчёта.");

// The accounts of the store this part belongs to: the viewer needs them and the owner password.
UsersMixin& accounts_of(ReportVariantsMixin& part) {
    auto* store = dynamic_cast<UsersMixin*>(&part);
    if (!store) throw std::logic_error("saved report variants need the store's accounts");
    return *store;
}

}  // namespace

long long ReportVariantsMixin::save_report_variant(const QString& name, const Json& spec,
                                                   std::optional<long long> variant_id) {
    const Viewer who = viewer(accounts_of(*this));
    // The check fills in the defaults, which lengthens the settings; the stored
    // form must pass the size rule too, or the catalogue would never list it.
    const Json checked = validate(validate(spec, who.owner), who.owner);
    const QString title = py_strip(name);
    const qsizetype length = py_len(title);
    if (length < 1 || length > 80) throw ValueError(QStringLiteral("Название: от 1 до 80 символов."));
    const std::string text = dumps(checked);

    Transaction tx(db, Transaction::Mode::Immediate);
    const auto taken = [&](std::optional<long long> other_than) {
        return db.query_one("SELECT 1 FROM report_variants WHERE owner_key=? AND name=? AND id IS NOT ?",
                            {who.key, title, other_than})
            .has_value();
    };
    long long id = 0;
    if (variant_id) {
        if (!db.query_one("SELECT 1 FROM report_variants WHERE id=? AND owner_key=?", {*variant_id, who.key}))
            throw PermissionError(FOREIGN_VARIANT);
        if (taken(variant_id)) throw ValueError(QStringLiteral("Вариант с таким названием уже есть."));
        db.execute("UPDATE report_variants SET name=?, spec=? WHERE id=? AND owner_key=?",
                   {title, text, *variant_id, who.key});
        id = *variant_id;
    } else {
        if (taken(std::nullopt))
            throw ValueError(
                QStringLiteral("Вариант с таким названием уже есть. Измените название или обновите его."));
        if (db.scalar("SELECT COUNT(*) FROM report_variants WHERE owner_key=?", {who.key}).get<long long>() >= 100)
            throw ValueError(QStringLiteral("Можно сохранить до 100 вариантов."));
        db.execute("INSERT INTO report_variants(owner_key, name, spec) VALUES (?, ?, ?)", {who.key, title, text});
        id = db.last_insert_rowid();
    }
    tx.commit();
    return id;
}

void ReportVariantsMixin::delete_report_variant(long long variant_id) {
    const Viewer who = viewer(accounts_of(*this));
    Transaction tx(db);
    if (db.execute("DELETE FROM report_variants WHERE id=? AND owner_key=?", {variant_id, who.key}) == 0)
        throw PermissionError(FOREIGN_VARIANT);
    tx.commit();
}


}  // namespace app
