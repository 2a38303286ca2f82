// The report builder's saved variants (the store's part that keeps each
// person's named report settings) and the catalogue a client asks for first.
#include "app/report_builder.h"

#include "app/core/errors.h"
#include "app/core/pystr.h"
#include "app/storage.h"

#include <algorithm>
#include <stdexcept>

namespace app {

namespace {

// Used both when saving over a variant and when deleting one; an id that does not exist gets this
// same refusal.
const QString FOREIGN_VARIANT = QStringLiteral("Это чужой вариант отчёта.");

// The store a part belongs to: the viewer needs its accounts and owner password.
Storage& whole_store(ReportVariantsMixin& part) {
    // The cast is checked at run time because any class can be built on this part; one that is not
    // a Storage is a programming error, hence logic_error and not a refusal shown to the user.
    auto* store = dynamic_cast<Storage*>(&part);
    if (!store) throw std::logic_error("saved report variants need the whole store");
    return *store;
}

bool personal(QStringView source) {
    return std::find(PERSONAL.begin(), PERSONAL.end(), source) != PERSONAL.end();
}

}  // namespace

long long ReportVariantsMixin::save_report_variant(const QString& name, const Json& spec,
                                                   std::optional<long long> variant_id) {
    const Viewer who = viewer(whole_store(*this));
    // The check fills in the defaults, which lengthens the settings; the stored
    // form must pass the size rule too, or the catalogue would never list it.
    const Json checked = validate(validate(spec, who.owner), who.owner);
    // The trimmed title is what gets measured, compared and stored, so " A " and "A" clash, while
    // "A" and "a" are two different names.
    const QString title = py_strip(name);
    const qsizetype length = py_len(title);
    if (length < 1 || length > 80) throw ValueError(QStringLiteral("Название: от 1 до 80 символов."));
    const std::string text = dumps(checked);

    // Immediate takes SQLite's write lock at once, so no other connection can add or rename a
    // variant between the checks below and the write.
    Transaction tx(db, Transaction::Mode::Immediate);
    const auto taken = [&](std::optional<long long> other_than) {
        // IS NOT also works with null: a new variant passes null and is compared with all of the
        // person's rows, while an update passes its own id and may keep its name. With <> a null
        // would match nothing.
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
        // Only a new variant is counted: with 99 saved the hundredth goes in, with 100 it is
        // refused, yet existing ones can still be updated.
        if (db.scalar("SELECT COUNT(*) FROM report_variants WHERE owner_key=?", {who.key}).get<long long>() >= 100)
            throw ValueError(QStringLiteral("Можно сохранить до 100 вариантов."));
        db.execute("INSERT INTO report_variants(owner_key, name, spec) VALUES (?, ?, ?)", {who.key, title, text});
        id = db.last_insert_rowid();
    }
    tx.commit();
    return id;
}

void ReportVariantsMixin::delete_report_variant(long long variant_id) {
    const Viewer who = viewer(whole_store(*this));
    Transaction tx(db);
    // Ownership is tested by the delete itself: zero rows changed means the id is missing or
    // belongs to someone else.
    if (db.execute("DELETE FROM report_variants WHERE id=? AND owner_key=?", {variant_id, who.key}) == 0)
        throw PermissionError(FOREIGN_VARIANT);
    tx.commit();
}

BuilderCatalog catalog(Storage& st) {
    const Viewer who = viewer(st);
    BuilderCatalog out;
    out.owner = who.owner;
    out.employee = who.name;

    for (const SourceDef& src : SOURCES) {
        if (!who.owner && !personal(src.key)) continue;
        CatalogSource entry{src.key.toString(), src.title.toString(), {}, {}};
        // The outer loop runs over the source's own list, so columns come in that order and not in
        // the order of FIELDS; a key without a field definition is left out.
        for (QStringView key : src.allowed)
            for (const FieldDef& f : FIELDS)
                if (f.key == key) entry.columns.push_back({key.toString(), f.title.toString(), f.kind.toString()});
        for (QStringView key : src.defaults) entry.defaults.push_back(key.toString());
        out.sources.push_back(std::move(entry));
    }

    // SQLite compares texts byte by byte in UTF-8, which is code point order.
    for (const Row& r : st.db.query("SELECT id, name, spec FROM report_variants WHERE owner_key=? ORDER BY name",
                                    {who.key})) {
        // Caught per row, so one outdated variant does not cost the person the rest. Its row stays
        // in the table, still holding its name and counting towards the limit of 100.
        try {
            Json checked = validate(loads(r.text("spec")), who.owner);
            out.variants.push_back({r.integer("id"), r.text("name"), std::move(checked)});
        } catch (const JsonDecodeError&) {
        } catch (const ValueError&) {
        } catch (const PermissionError&) {
            // A variant that no longer passes the check is simply not offered.
        }
    }

    QStringList names;
    if (who.owner) {
        // An account with no employee name is listed under its account name.
        for (const User& u : st.users()) names << (u.employee_name.isEmpty() ? u.name : u.employee_name);
        for (const QString& m : st.master_names()) names << m;
        const Json settings = st.settings();
        const auto admins = settings.find("payroll_administrators");
        if (admins != settings.end() && admins->is_array())
            for (const Json& a : *admins)
                if (a.is_string()) names << qstr(a);
    } else {
        names << who.name;
    }
    std::vector<std::pair<QString, QString>> keyed;  // case-folded name, name
    for (const QString& n : names) {
        const QString name = py_strip(n);
        if (name.isEmpty()) continue;
        // Only exact repeats are dropped: "Anna" and "anna" both stay, since the names are
        // compared and not their case-folded keys.
        if (std::any_of(keyed.begin(), keyed.end(), [&](const auto& k) { return k.second == name; })) continue;
        keyed.emplace_back(py_casefold(name), name);
    }
    // Being stable, the sort leaves names with equal keys in the order collected: accounts,
    // mechanics, then administrators.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return cp_less(a.first, b.first); });
    for (auto& [key, name] : keyed) out.employees.push_back(std::move(name));
    return out;
}

}  // namespace app
