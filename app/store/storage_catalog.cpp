// The works catalogue: kept in step with the program's standard list at every
// opening, read by the window and replaced as a whole from the settings.
#include "app/store/storage.h"

#include "app/model/catalog_data.h"
#include "app/core/errors.h"
#include "app/core/pystr.h"
#include "app/model/models.h"

#include <map>

namespace app {

Json CatalogEntry::to_dict() const {
    Json d = Json::object();
    d["id"] = id;
    d["category"] = category.toStdString();
    d["name"] = name.toStdString();
    // Hours and price go out as decimal text, not as JSON numbers, so no binary rounding creeps in
    // on the way to the reader.
    d["hours"] = hours.to_string();
    d["price"] = price.to_string();
    return d;
}

// Adds the standard works whose names the table lacks and, coming from version 1, moves some works
// to their new group. Hours and prices of rows already present are never touched.
void Storage::_update_catalog() {
    const Json stored_version = db.scalar("SELECT value FROM settings WHERE key = 'catalog_version'");
    // A damaged version row reads as 0: the update then only adds missing works.
    long long version = 0;
    // The value may come back as a number or as text; this method itself writes it as text.
    if (!stored_version.is_null()) {
        if (stored_version.is_number_integer()) version = stored_version.get<long long>();
        else if (stored_version.is_string()) version = py_int(qstr(stored_version)).value_or(0);
    }
    // At an equal or newer version nothing runs, so a standard work deleted by the user stays away
    // until CATALOG_VERSION is raised.
    if (version >= CATALOG_VERSION) return;
    // A table that has the catalog_seeded row but a version of 0 counts as version 1, which also
    // lets the group moves below run.
    if (version == 0 && !db.scalar("SELECT 1 FROM settings WHERE key = 'catalog_seeded'").is_null()) version = 1;

    struct Existing {
        long long id;
        QString category;
    };
    // Keyed by trimmed, lower-cased name, so a work retyped in other letter case is still
    // recognised and not added twice.
    std::map<QString, Existing> existing;
    for (const Row& row : db.query("SELECT id, name, category FROM catalog"))
        existing[py_strip(row.text("name")).toLower()] = {row.integer("id"), row.text("category")};

    for (const CatalogRow& work : CATALOG) {
        const QString name = QString::fromUtf8(work.work);
        const QString group = QString::fromUtf8(work.group);
        auto found = existing.find(name.toLower());
        if (found == existing.end()) {
            db.execute("INSERT INTO catalog(category, name, hours) VALUES (?,?,?)", {group, name, work.hours});
            continue;
        }
        // Group moves apply to version 1 alone; from any other version, existing rows are left as
        // they are.
        if (version != 1) continue;
        for (const MovedWork& moved : MOVED_FROM_V1) {
            // The row moves only while it still sits in the exact old group. A work the user filed
            // under another category keeps it.
            if (QString::fromUtf8(moved.work) == name && QString::fromUtf8(moved.group) == found->second.category) {
                db.execute("UPDATE catalog SET category=? WHERE id=?", {group, found->second.id});
                break;
            }
        }
    }
    // Both marks are written after the loop: if a statement above throws, the old version stays
    // and the next run tries again, finding by name what was already added.
    db.execute("INSERT OR REPLACE INTO settings VALUES ('catalog_seeded', 'true')");
    db.execute("INSERT OR REPLACE INTO settings VALUES ('catalog_version', ?)", {std::to_string(CATALOG_VERSION)});
}

std::vector<CatalogEntry> Storage::catalog() {
    std::vector<CatalogEntry> out;
    for (const Row& row : db.query("SELECT id, category, name, hours, price FROM catalog ORDER BY category, name")) {
        CatalogEntry e;
        e.id = row.integer("id");
        e.category = row.text("category");
        e.name = row.text("name");
        e.hours = D(row["hours"]);
        e.price = D(row["price"]);
        out.push_back(std::move(e));
    }
    return out;
}

namespace {

// A text field of a catalogue entry: missing gives the empty text, another kind fails.
QString entry_text(const Json& item, const char* key) {
    // Missing and null differ here: an absent key gives the empty text, while an explicit null is
    // not a string and throws.
    auto it = item.find(key);
    if (it == item.end()) return QStringLiteral("");
    if (!it->is_string()) throw TypeError(std::string("catalogue entry field ") + key + " is not a text");
    return qstr(*it);
}

// A missing key becomes JSON null, so the number conversions of the caller treat both cases alike.
Json entry_value(const Json& item, const char* key) {
    auto it = item.find(key);
    return it == item.end() ? Json(nullptr) : *it;
}

}  // namespace

// Replaces all rows with the given items and journals the difference by name. Any id in an item is
// ignored, as the insert passes none.
void Storage::replace_catalog(const Json& items) {
    if (!items.is_array()) throw TypeError("the catalogue must be a list");
    struct Values {
        QString hours, price;
    };
    // The old values must be read before the DELETE, as the journal counts are worked out against
    // them.
    std::map<QString, Values> before;
    for (const Row& row : db.query("SELECT name, hours, price FROM catalog"))
        before[row.text("name")] = {row.text("hours"), row.text("price")};

    Transaction tx(db);
    db.execute("DELETE FROM catalog");
    std::map<QString, Values> after;
    for (const Json& item : items) {
        if (!item.is_object()) throw TypeError("a catalogue entry must be a map");
        const QString name = py_strip(entry_text(item, "name"));
        const QString category = py_strip(entry_text(item, "category"));
        // An entry whose name is blank after trimming is dropped without an error and counts
        // nowhere.
        if (name.isEmpty()) continue;
        const QString hours = D(entry_value(item, "hours")).str();
        const QString price = money(entry_value(item, "price")).str();
        db.execute("INSERT INTO catalog(category, name, hours, price) VALUES (?,?,?,?)", {category, name, hours, price});
        // When a name repeats, both rows are stored, but the comparison sees only the values of
        // the last one.
        after[name] = {hours, price};
    }
    int added = 0, removed = 0, changed = 0;
    // Example: before A 1 h and B 2 h, after A 1.5 h and C 1 h gives one added, one removed, one
    // changed. Only hours and price are compared, as numbers, so a new category alone writes no
    // journal row.
    for (const auto& [name, values] : after) {
        auto old = before.find(name);
        if (old == before.end()) ++added;
        else if (D(old->second.hours) != D(values.hours) || D(old->second.price) != D(values.price)) ++changed;
    }
    for (const auto& [name, values] : before)
        if (!after.count(name)) ++removed;
    if (added || removed || changed)
        log(QStringLiteral("catalog"),
            QStringLiteral("добавлено %1, удалено %2, изменено %3").arg(added).arg(removed).arg(changed),
            QStringLiteral("catalog"));
    tx.commit();
}

}  // namespace app
