/*
 * Turns the free-text client, phone and plate of work orders into client and car cards, and keeps
 * the mechanics directory. Matching rests on three derived keys, made by norm_phone, norm_name and
 * norm_plate; the keys are stored beside the text, so a change to one of these functions also
 * affects stored rows. The opening step prepares tables, name keys and indexes first, then links
 * old orders, then merges cards of one name, and each stage relies on the one before. After that
 * link_order does the matching for one order at a time. Replacing the mechanics directory is
 * separate and shares only the database and the log.
 */
#include "app/crm/crm.h"

#include "app/core/errors.h"
#include "app/core/pystr.h"
#include "app/store/row_records.h"

#include <QHash>
#include <QtGlobal>

#include <algorithm>
#include <set>

namespace app {

namespace {

// Every statement only creates what is missing, so the script runs at every opening.
constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS masters(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    pay_mode TEXT NOT NULL DEFAULT 'percent',
    pay_value TEXT NOT NULL DEFAULT '0',
    active INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS clients(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL DEFAULT '',
    phone TEXT NOT NULL DEFAULT '',
    phone_norm TEXT NOT NULL DEFAULT '',
    note TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS clients_phone ON clients(phone_norm);
CREATE TABLE IF NOT EXISTS cars(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    client_id INTEGER REFERENCES clients(id),
    plate TEXT NOT NULL DEFAULT '',
    plate_norm TEXT NOT NULL DEFAULT '',
    model TEXT NOT NULL DEFAULT '',
    mileage TEXT NOT NULL DEFAULT '',
    note TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS cars_plate ON cars(plate_norm);
CREATE TABLE IF NOT EXISTS remind_done(
    order_id INTEGER PRIMARY KEY,
    date TEXT NOT NULL DEFAULT ''
);
)sql";

// Lookups by owner and by name key; created once the columns exist.
constexpr const char* LINK_INDEXES = R"sql(
CREATE INDEX IF NOT EXISTS clients_name ON clients(name_norm);
CREATE INDEX IF NOT EXISTS cars_client ON cars(client_id);
CREATE INDEX IF NOT EXISTS orders_client ON orders(client_id);
)sql";

// A narrow copy of the columns by which the reminders group every order, in
// id order, so that they never read the orders' stored forms for it (those
// make the table a hundred times larger).
constexpr const char* ORDERS_LINKS_INDEX =
    "CREATE INDEX IF NOT EXISTS orders_links ON orders(id, client_id, car_id, status)";

bool has_column(const std::vector<std::string>& columns, std::string_view name) {
    return std::find(columns.begin(), columns.end(), name) != columns.end();
}

// A null text binds NULL; the client base's columns hold the empty text instead.
QString text_or_empty(QString s) { return s.isNull() ? QStringLiteral("") : s; }

// Reads a text column so that NULL and the empty text look the same to the comparisons below.
QString cell(const Row& row, std::string_view column) { return text_or_empty(row.text(column)); }

QString strip(QStringView s) { return text_or_empty(py_strip(s)); }

// Both keys present and different: the phones contradict each other.
bool phones_conflict(const QString& a, const QString& b) { return !a.isEmpty() && !b.isEmpty() && a != b; }

}  // namespace

// ---------------------------------------------------------------- matching keys

QString norm_phone(QStringView s) {
    // "+7 (912) 345-67-89" gives eleven digits, 79123456789, and the cut to the last ten leaves
    // 9123456789, so the same number written with a leading 8 or with no prefix gets the same key.
    // Digits are kept as written: digits of another script count as digits but are not turned into
    // 0..9, so they give a different key.
    QList<uint> digits;
    for (char32_t c : s.toUcs4())
        if (py_decimal_value(c) >= 0) digits.push_back(c);
    if (digits.size() > 10) digits = digits.mid(digits.size() - 10);
    return text_or_empty(QString::fromUcs4(reinterpret_cast<const char32_t*>(digits.constData()), digits.size()));
}

QString norm_name(QStringView s) {
    // Lower case comes first so that a capital Ё is also caught by the replacement. The split
    // drops white space at both ends and collapses runs of it: "  Иванов   Пётр " becomes "иванов
    // петр".
    QString lower = s.toString().toLower();
    lower.replace(u'ё', u'е');
    return text_or_empty(py_split(lower).join(u' '));
}

QString norm_plate(QStringView s) {
    // The two arrays are parallel: the letter at an index of the first is replaced by the letter
    // at the same index of the second, so they must stay equal in length and order. They hold
    // capitals only, which is why the text is upper-cased before the lookup. A plate typed in
    // Latin as "a123bc" and one typed in Cyrillic thus get one key. Tabs, hyphens and other signs
    // stay in the key.
    static constexpr char16_t latin[] = u"ABEKMHOPCTYX";
    static constexpr char16_t cyrillic[] = u"АВЕКМНОРСТУХ";
    QString key = s.toString().toUpper();
    key.remove(u' ');
    for (QChar& c : key) {
        for (int i = 0; latin[i]; ++i)
            if (c == QChar(latin[i])) {
                c = QChar(cyrillic[i]);
                break;
            }
    }
    return text_or_empty(key);
}

// ---------------------------------------------------------------- opening

void CrmMixin::_init_crm() {
    db.exec_script(SCHEMA);
    // Read after the script, so the table exists even in a new file. The list is not refreshed
    // after the first added column, which does not matter because each test asks about a different
    // column.
    const auto client_columns = db.table_columns("clients");
    if (!has_column(client_columns, "requisites"))
        db.execute("ALTER TABLE clients ADD COLUMN requisites TEXT NOT NULL DEFAULT ''");
    // The stored name key serves the name lookups through an index. A file
    // written by an earlier version may hold names without a key (or with a
    // stale one), so every opening brings the keys up to date.
    if (!has_column(client_columns, "name_norm"))
        db.execute("ALTER TABLE clients ADD COLUMN name_norm TEXT NOT NULL DEFAULT ''");
    // The keys are computed here and not in SQL because SQLite's built-in lower() handles only
    // ASCII letters. Rows whose key is already right are not written.
    for (const Row& row : db.query("SELECT id, name, name_norm FROM clients")) {
        const QString key = norm_name(cell(row, "name"));
        if (key != cell(row, "name_norm"))
            db.execute("UPDATE clients SET name_norm=? WHERE id=?", {key, row.integer("id")});
    }
    // The two links are always added together, so one is enough to test.
    const bool linked = has_column(db.table_columns("orders"), "client_id");
    // The answer was taken before the columns are added and is used again below, so the relinking
    // runs only at the opening that adds them.
    if (!linked) {
        db.execute("ALTER TABLE orders ADD COLUMN client_id INTEGER");
        db.execute("ALTER TABLE orders ADD COLUMN car_id INTEGER");
    }
    // The indexes come before the relinking: every new client it makes is
    // first looked for by name, which would otherwise read every card.
    db.exec_script(LINK_INDEXES);
    // Read again because the links may just have been added. An orders table without a status
    // column goes without this index, and the next opening tries again.
    const auto order_columns = db.table_columns("orders");
    if (has_column(order_columns, "car_id") && has_column(order_columns, "status")) db.execute(ORDERS_LINKS_INDEX);
    if (!linked) relink_all_orders();

    // The merge comes after the relinking so that cards just made from old orders take part in it.
    // The mark is written only after the merge has run; a lower number such as 1 also leads to a
    // new run.
    const auto mark = db.query_one("SELECT value FROM settings WHERE key='_crm'");
    bool merged = false;
    if (mark) {
        // A mark that is not a number (a damaged row) is no proof of the merge:
        // the merge runs again (it is repeat-safe) and rewrites the mark.
        bool number = false;
        const double value = mark->text("value").trimmed().toDouble(&number);
        merged = number && value >= 2;
    }
    if (!merged) {
        merge_same_name_clients();
        db.execute("INSERT OR REPLACE INTO settings VALUES ('_crm', '2')");
    }
}

std::optional<ClientCard> CrmMixin::client(long long client_id) {
    auto row = db.query_one("SELECT * FROM clients WHERE id=?", {client_id});
    if (!row) return std::nullopt;
    return record_from_row<ClientCard>(*row);
}

// ---------------------------------------------------------------- linking

std::optional<Row> CrmMixin::_client_by_phone(const QString& phone) {
    const QString key = norm_phone(phone);
    // Fewer than five digits are too weak to identify a client: "12-34" finds nobody, even if a
    // card holds the same key. Of several cards with one phone the oldest wins.
    if (key.size() < 5) return std::nullopt;
    return db.query_one("SELECT * FROM clients WHERE phone_norm=? ORDER BY id LIMIT 1", {key});
}

std::optional<Row> CrmMixin::_client_by_name(const QString& name, const QString& phone) {
    const QString key = norm_name(name);
    if (key.isEmpty()) return std::nullopt;
    // A namesake is skipped only when both sides have a phone key and the keys differ; a missing
    // phone on either side still allows the match.
    const QString phone_key = norm_phone(phone);
    // The stored key narrows the search; the name itself decides.
    for (Row& row : db.query("SELECT * FROM clients WHERE name_norm=? ORDER BY id", {key})) {
        if (norm_name(cell(row, "name")) != key) continue;
        if (phones_conflict(phone_key, cell(row, "phone_norm"))) continue;
        return std::move(row);
    }
    return std::nullopt;
}

long long CrmMixin::_new_client(const QString& name, const QString& phone) {
    // Both texts may be empty: an order with nothing but a plate gets a nameless card, which
    // link_order can fill in from a later order.
    const QString n = strip(name);
    const QString p = strip(phone);
    db.execute("INSERT INTO clients(name, phone, phone_norm, name_norm) VALUES (?,?,?,?)",
               {n, p, norm_phone(phone), norm_name(n)});
    return db.last_insert_rowid();
}

void CrmMixin::link_order(const Order& order) {
    // The cards are looked up in a fixed order: car by plate, its owner, then phone, then name,
    // and only then is a new card made.
    const QString name = strip(order.client);
    const QString phone = strip(order.phone);
    const QString plate_key = norm_plate(order.plate_vin);
    const QString phone_key = norm_phone(phone);
    // A name alone is not enough to link. Such an order creates no card, and links already stored
    // on its row stay as they are.
    if (plate_key.isEmpty() && phone_key.isEmpty()) return;

    std::optional<Row> car;
    if (!plate_key.isEmpty())
        car = db.query_one("SELECT * FROM cars WHERE plate_norm=? ORDER BY id DESC LIMIT 1", {plate_key});

    std::optional<Row> owner;
    if (car) {
        // Zero stands for a car without an owner; the search then goes on by phone and name.
        const long long owner_id = car->integer("client_id", 0);
        if (owner_id != 0) owner = db.query_one("SELECT * FROM clients WHERE id=?", {owner_id});
    }
    // A known car with another phone than its owner's has been sold.
    if (owner && phones_conflict(phone_key, cell(*owner, "phone_norm"))) owner.reset();

    // The owner of a known car comes first and his name is not compared, so an order with the
    // plate but no phone goes to him whatever name it carries. If the phones differ, say
    // 9123456789 on the owner's card and 9990001122 on the order, the owner was dropped above and
    // the phone, then the name, decide.
    long long client_id = 0;
    if (owner) {
        client_id = owner->integer("id");
    } else if (auto found = _client_by_phone(phone)) {
        client_id = found->integer("id");
    } else if (auto by_name = _client_by_name(name, phone)) {
        client_id = by_name->integer("id");
    } else {
        client_id = _new_client(name, phone);
    }

    // Only blank fields are filled, so an order never overwrites what a card already says. SQLite
    // evaluates these expressions against the row as it was before the update, so the test for
    // name_norm still sees the old name.
    db.execute(
        "UPDATE clients SET name=CASE WHEN name='' THEN ? ELSE name END, "
        "name_norm=CASE WHEN name='' THEN ? ELSE name_norm END, "
        "phone=CASE WHEN phone='' THEN ? ELSE phone END, "
        "phone_norm=CASE WHEN phone_norm='' THEN ? ELSE phone_norm END WHERE id=?",
        {name, norm_name(name), phone, phone_key, client_id});

    // Stays empty for an order without a plate, which clears the car link on the order's row.
    std::optional<long long> car_id;
    if (!plate_key.isEmpty()) {
        const QString plate_text = strip(order.plate_vin).toUpper();
        const QString model = strip(order.car);
        const QString mileage = strip(order.mileage);
        // A known car moves to the client found above, which is how a sold car changes hands.
        // Blank model and mileage keep the stored values, while the plate takes the latest
        // spelling; its key needs no update, as the car was found by that key.
        if (car) {
            car_id = car->integer("id");
            db.execute(
                "UPDATE cars SET client_id=?, model=CASE WHEN ?<>'' THEN ? ELSE model END, "
                "mileage=CASE WHEN ?<>'' THEN ? ELSE mileage END, plate=? WHERE id=?",
                {client_id, model, model, mileage, mileage, plate_text, *car_id});
        } else {
            db.execute("INSERT INTO cars(client_id, plate, plate_norm, model, mileage) VALUES (?,?,?,?,?)",
                       {client_id, plate_text, plate_key, model, mileage});
            car_id = db.last_insert_rowid();
        }
    }
    // Without an id there is no order row to write to, but the cards have been updated all the
    // same.
    if (order.db_id)
        db.execute("UPDATE orders SET client_id=?, car_id=? WHERE id=?", {client_id, car_id, *order.db_id});
}

void CrmMixin::relink_all_orders() {
    // The ids are collected first because link_order writes to the same table. Going in id order
    // lets later orders have the last word on a car's owner, model and mileage.
    std::vector<long long> ids;
    for (const Row& row : db.query("SELECT id FROM orders ORDER BY id")) ids.push_back(row.integer("id"));
    for (long long id : ids) {
        Order order;
        try {
            order = load_order(id);
        } catch (const DbError&) {
            // A database failure is not a damaged order: it goes on to the caller and stops the
            // relinking.
            throw;
        } catch (const std::exception& e) {
            // One damaged order must not make the whole database unopenable;
            // it stays unlinked until it is saved again.
            qWarning("Order %lld: stored data is not readable, it was not linked to a client: %s", id, e.what());
            continue;
        }
        // Outside the try block, so an error while linking also reaches the caller and is not
        // taken for unreadable data.
        link_order(order);
    }
}

// ---------------------------------------------------------------- merging

void CrmMixin::merge_clients(long long keep_id, long long other_id) {
    // Without this check, merging a card with itself would end in deleting it.
    if (keep_id == other_id) return;
    const auto keep = client(keep_id);
    const auto other = client(other_id);
    if (!keep || !other) return;

    Transaction tx(db);
    // Cars and orders move before the other card is deleted, so no row is left pointing to a
    // client that is gone.
    db.execute("UPDATE cars SET client_id=? WHERE client_id=?", {keep_id, other_id});
    db.execute("UPDATE orders SET client_id=? WHERE client_id=?", {keep_id, other_id});
    // Both notes are kept, the surviving card's first, one per line. For name and phone the
    // surviving card wins and the other only fills blanks.
    QStringList notes;
    for (const QString* note : {&keep->note, &other->note})
        if (!note->isEmpty()) notes << *note;
    const QString name = keep->name.isEmpty() ? other->name : keep->name;
    db.execute("UPDATE clients SET name=?, name_norm=?, phone=?, phone_norm=?, note=? WHERE id=?",
               {name, norm_name(name), keep->phone.isEmpty() ? other->phone : keep->phone,
                keep->phone_norm.isEmpty() ? other->phone_norm : keep->phone_norm, text_or_empty(notes.join(u'\n')), keep_id});
    db.execute("DELETE FROM clients WHERE id=?", {other_id});
    // Nameless cards appear in the log by phone. Both cards were read before the update, so the
    // log shows them as they were.
    auto shown = [](const ClientCard& c) { return c.name.isEmpty() ? c.phone : c.name; };
    log(QStringLiteral("client_merge"), QStringLiteral("«") + shown(*other) + QStringLiteral("» → «") + shown(*keep) + QStringLiteral("»"),
        QStringLiteral("client"), keep_id);
    tx.commit();
}

int CrmMixin::merge_same_name_clients() {
    struct Alive {
        QString key;
        QString phone_norm;
    };
    const auto rows = db.query("SELECT id, name, phone_norm FROM clients ORDER BY id");
    // Mirrors the table during the run: merged cards are erased here, and the phone keys follow
    // what merge_clients writes, so the cards need not be read again.
    std::map<long long, Alive> alive;
    // Clients of one name key, in id order; only those can merge with each other,
    // so each row looks at its own group instead of every client.
    QHash<QString, std::vector<long long>> groups;
    for (const Row& row : rows) {
        const long long id = row.integer("id");
        const QString key = norm_name(cell(row, "name"));
        alive[id] = {key, cell(row, "phone_norm")};
        groups[key].push_back(id);
    }
    int count = 0;
    for (const Row& row : rows) {
        const long long id = row.integer("id");
        auto self = alive.find(id);
        // Skips cards already merged into another, and nameless ones, since an empty key says
        // nothing about who the client is.
        if (self == alive.end() || self->second.key.isEmpty()) continue;
        const std::vector<long long> candidates = groups[self->second.key];
        for (long long other_id : candidates) {
            if (other_id == id) continue;
            auto other = alive.find(other_id);
            if (other == alive.end()) continue;
            if (phones_conflict(self->second.phone_norm, other->second.phone_norm)) continue;
            merge_clients(id, other_id);
            // The survivor takes over the phone at once, which affects the next candidates. With
            // cards 1 (no phone), 2 (9123456789) and 3 (9990001122) of one name, card 1 absorbs 2,
            // then conflicts with 3, and the count is 1. This must come before the erase, which
            // invalidates the other iterator but not this one.
            if (self->second.phone_norm.isEmpty()) self->second.phone_norm = other->second.phone_norm;
            alive.erase(other);
            ++count;
        }
    }
    return count;
}

// ---------------------------------------------------------------- mechanics

Decimal Master::pay(const Decimal& works_sum, const Decimal& hours) const {
    const Decimal rate = D(pay_value);
    // At 40 percent a works sum of 10000 pays 4000 and the hours are ignored; at 1500 per
    // norm-hour, 2.5 hours pay 3750 and the sum is ignored. Half to even matters on ties: 50
    // percent of 33.33 is 16.665 and gives 16.66.
    const Decimal value = pay_mode == PAY_PERCENT ? works_sum * rate / Decimal(100) : hours * rate;
    return value.quantize(KOP, Decimal::Rounding::HalfEven);
}

QString Master::pay_text() const {
    return fmt_num(pay_value) + (pay_mode == PAY_PERCENT ? QStringLiteral(" % от работ") : QStringLiteral(" ₽ за н/ч"));
}

std::vector<Master> CrmMixin::masters(bool include_inactive) {
    // The id as second sort key gives namesakes a fixed order, which master_by_name relies on.
    const char* sql = include_inactive ? "SELECT * FROM masters ORDER BY name, id"
                                       : "SELECT * FROM masters WHERE active=1 ORDER BY name, id";
    std::vector<Master> out;
    for (const Row& row : db.query(sql)) out.push_back(record_from_row<Master>(row));
    return out;
}

std::vector<QString> CrmMixin::master_names() {
    std::vector<QString> names;
    // Active mechanics only, by the default argument; namesakes appear once each.
    for (const Master& m : masters()) names.push_back(m.name);
    return names;
}

std::map<QString, Master> CrmMixin::master_by_name() {
    std::map<QString, Master> by_name;
    // A later row replaces an earlier one of the same name. The map copies the name as its key
    // before the record is moved from.
    for (Master& m : masters(true)) by_name[m.name] = std::move(m);
    return by_name;
}

void CrmMixin::replace_masters(std::vector<Master>& list) {
    using Snapshot = std::set<std::tuple<QString, QString, QString, bool>>;
    // The directory reduced to what a user would notice, without ids or order. It serves only to
    // decide whether the save deserves a log entry.
    auto snapshot = [this] {
        Snapshot s;
        for (const Master& m : masters(true)) s.emplace(m.name, m.pay_mode, D(m.pay_value).str(), m.active);
        return s;
    };
    const Snapshot before = snapshot();
    // New ids reach the records only once the save is committed, so a failed
    // save leaves the list as it was and a retry stores the new mechanics.
    std::vector<std::pair<size_t, long long>> new_ids;
    QStringList shown;
    {
        Transaction tx(db);
        std::set<long long> kept;
        for (size_t i = 0; i < list.size(); ++i) {
            const Master& m = list[i];
            const QString name = strip(m.name);
            // A row with a blank name is not saved and its id is not kept, so clearing a stored
            // mechanic's name switches him off below under his old name.
            if (name.isEmpty()) continue;
            const QString value = D(m.pay_value).str();
            long long id = 0;
            // An id of 0 counts as not stored and leads to an insert.
            if (m.id && *m.id != 0) {
                id = *m.id;
                db.execute("UPDATE masters SET name=?, pay_mode=?, pay_value=?, active=? WHERE id=?",
                           {name, m.pay_mode, value, m.active, id});
            } else {
                db.execute("INSERT INTO masters(name, pay_mode, pay_value, active) VALUES (?,?,?,?)",
                           {name, m.pay_mode, value, m.active});
                id = db.last_insert_rowid();
                new_ids.emplace_back(i, id);
            }
            kept.insert(id);
            if (m.active) shown << name + QStringLiteral(" (") + m.pay_text() + QStringLiteral(")");
        }
        // The list is taken as the complete directory: a stored mechanic absent from it is
        // switched off, and an empty list switches off everyone. A caller holding only some of the
        // mechanics must not pass just those.
        for (const Row& row : db.query("SELECT id FROM masters"))
            if (!kept.count(row.integer("id")))
                db.execute("UPDATE masters SET active=0 WHERE id=?", {row.integer("id")});
        // Compared before the commit, through the same connection, so the second snapshot already
        // sees the new rows. Saving an unchanged directory logs nothing.
        if (snapshot() != before)
            log(QStringLiteral("masters"), shown.isEmpty() ? QStringLiteral("все выключены") : shown.join(u", "),
                QStringLiteral("masters"));
        tx.commit();
    }
    // The positions still fit because the list was not altered in between. Only ids are written
    // back; a name trimmed for the table stays untrimmed in the caller's list.
    for (const auto& [index, id] : new_ids) list[index].id = id;
}

}  // namespace app
