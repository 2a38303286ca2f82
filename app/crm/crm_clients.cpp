// The reading side of the client base (list, card, cars, history), the card
// edit, the client import and the service reminders.
#include "app/crm/crm.h"

#include "app/core/errors.h"
#include "app/core/pystr.h"
#include "app/store/row_records.h"

#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <set>

namespace app {

namespace {

// A null QString and an empty one are different states in Qt; this folds the first into the
// second, so later code meets one kind of blank.
QString text_or_empty(QString s) { return s.isNull() ? QStringLiteral("") : s; }
QString strip(QStringView s) { return text_or_empty(py_strip(s)); }
QString cell(const Row& row, std::string_view column) { return text_or_empty(row.text(column)); }

// The non-blank work names of an order, each as entered, joined by "; ".
QString works_text(const Order& order) {
    QStringList names;
    for (const WorkLine& w : order.works)
        if (!py_strip(w.name).isEmpty()) names << w.name;
    // Joining no names may give a null string, so the result is made empty text here.
    return text_or_empty(names.join(QStringLiteral("; ")));
}

// An import cell: anything that counts as false reads as the empty text.
QString import_value(const Json& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || !truthy(*it)) return QStringLiteral("");
    if (it->is_string()) return strip(qstr(*it));
    if (it->is_boolean()) return QStringLiteral("True");
    if (it->is_number_integer()) return QString::number(it->get<long long>());
    if (it->is_number_float()) return QString::fromStdString(float_repr(it->get<double>()));
    // Arrays and objects are not refused: they are kept as their JSON text.
    return strip(QString::fromStdString(dumps(*it)));
}

// Looser than import_value(): only a missing key or null reads as empty, so a stored false or 0
// comes out as the text "false" or "0".
QString setting_text(const Json& settings, const char* key) {
    if (!settings.is_object()) return QStringLiteral("");
    auto it = settings.find(key);
    if (it == settings.end() || it->is_null()) return QStringLiteral("");
    if (it->is_string()) return strip(qstr(*it));
    return strip(QString::fromStdString(dumps(*it)));
}

}  // namespace

// ---------------------------------------------------------------- list, card, history

std::vector<ClientListRow> CrmMixin::clients(const QString& query) {
    // Cars and orders are read by subqueries, because joining both tables to the client would
    // repeat each order once per car and spoil the counts. group_concat gives NULL for a client
    // without cars. SQLite sorts NULL lowest, so clients without orders come last, the newest of
    // them first.
    const auto rows = db.query(
        "SELECT c.id, c.name, c.phone, c.note, "
        "(SELECT group_concat(plate, ', ') FROM cars WHERE client_id=c.id) AS plates, "
        "(SELECT group_concat(model, ', ') FROM cars WHERE client_id=c.id) AS models, "
        "(SELECT count(*) FROM orders WHERE client_id=c.id) AS visits, "
        "(SELECT max(id) FROM orders WHERE client_id=c.id) AS last_id "
        "FROM clients c ORDER BY last_id DESC, c.id DESC");
    std::map<long long, Decimal> spent;
    // The totals are added up as Decimal here, not by SQL sum(), so that money never passes
    // through binary floating point. Open orders count as visits but not as money spent.
    for (const Row& r : db.query("SELECT client_id, total FROM orders WHERE status='closed' AND client_id IS NOT NULL"))
        spent[r.integer("client_id")] += D(r["total"]);

    // The same query is prepared in three forms, one for each way of comparing: lower-case text,
    // normalised plate and normalised phone.
    const QString text_term = strip(query).toLower();
    const QString plate_term = norm_plate(query);
    const QString phone_term = norm_phone(query);
    std::vector<ClientListRow> out;
    for (const Row& r : rows) {
        ClientListRow row;
        row.id = r.integer("id");
        row.name = cell(r, "name");
        row.phone = cell(r, "phone");
        row.note = cell(r, "note");
        if (!r["plates"].is_null()) row.plates = r.text("plates");
        if (!r["models"].is_null()) row.models = r.text("models");
        row.visits = r.integer("visits");
        row.last_id = r.opt_integer("last_id");
        if (auto it = spent.find(row.id); it != spent.end()) row.spent = it->second;
        // An empty search takes every client. The plate term needs its own guard, because every
        // string contains the empty one and a query that normalises to no plate would match
        // everybody. The phone term needs at least three characters, or one typed digit would
        // match nearly every number.
        const bool taken = text_term.isEmpty() || row.name.toLower().contains(text_term) ||
                           row.models.value_or(QString()).toLower().contains(text_term) ||
                           (!plate_term.isEmpty() && norm_plate(row.plates.value_or(QString())).contains(plate_term)) ||
                           (phone_term.size() >= 3 && norm_phone(row.phone).contains(phone_term));
        if (taken) out.push_back(std::move(row));
    }
    return out;
}

void CrmMixin::update_client(long long client_id, const QString& name, const QString& phone, const QString& note,
                             const std::optional<QString>& requisites) {
    // The normalised name and phone are written in the same statement as the visible ones, since
    // the searches compare the normalised columns and would otherwise go on finding the old
    // values.
    const QString n = strip(name);
    const QString p = strip(phone);
    // The card, the requisites and the log entry are committed together; the exception below
    // leaves before the commit.
    Transaction tx(db);
    const int changed =
        db.execute("UPDATE clients SET name=?, name_norm=?, phone=?, phone_norm=?, note=? WHERE id=?",
                   {n, norm_name(n), p, norm_phone(phone), strip(note), client_id});
    // A card merged away or deleted elsewhere: the edit would be lost without a word.
    if (changed == 0)
        throw ConflictError(QStringLiteral("Этого клиента уже нет: его объединили или удалили на другом компьютере."));
    // No value leaves the stored requisites as they are, while an empty text clears them.
    if (requisites) db.execute("UPDATE clients SET requisites=? WHERE id=?", {strip(*requisites), client_id});
    log(QStringLiteral("client"), QStringLiteral("«") + (n.isEmpty() ? p : n) + QStringLiteral("»"),
        QStringLiteral("client"), client_id);
    tx.commit();
}

// The result is empty for a missing id, for an order that does not exist and for an order without
// a client; otherwise the card comes from client().
std::optional<ClientCard> CrmMixin::order_client(std::optional<long long> order_id) {
    if (!order_id) return std::nullopt;
    const auto row = db.query_one("SELECT client_id FROM orders WHERE id=?", {*order_id});
    if (!row || (*row)["client_id"].is_null()) return std::nullopt;
    return client(row->integer("client_id"));
}

std::vector<CarCard> CrmMixin::client_cars(long long client_id) {
    std::vector<CarCard> out;
    for (const Row& r : db.query("SELECT * FROM cars WHERE client_id=? ORDER BY id DESC", {client_id}))
        out.push_back(record_from_row<CarCard>(r));
    return out;
}

std::vector<HistoryRow> CrmMixin::client_history(long long client_id) {
    // The ids are collected first and each order is then loaded in full, because the work names
    // and the total come from its lines. The cost grows with the number of visits.
    std::vector<long long> ids;
    for (const Row& r : db.query("SELECT id FROM orders WHERE client_id=? ORDER BY id DESC", {client_id}))
        ids.push_back(r.integer("id"));
    std::vector<HistoryRow> out;
    for (long long id : ids) {
        const Order o = load_order(id);
        out.push_back({id, o.number, o.date, o.car, o.plate_vin, o.mileage, o.status, works_text(o), o.total()});
    }
    return out;
}

// ---------------------------------------------------------------- import

ImportCounts CrmMixin::import_clients(const std::vector<Json>& rows) {
    ImportCounts counts;
    // One transaction spans the whole list: a row that is not a map, or a statement that fails,
    // throws before the commit, so a list is taken whole or not at all.
    Transaction tx(db);
    for (const Json& row : rows) {
        if (!row.is_object()) throw TypeError("client import: a row is not a map");
        const QString name = import_value(row, "name");
        const QString phone = import_value(row, "phone");
        const QString model = import_value(row, "car");
        const QString plate = import_value(row, "plate").toUpper();
        const QString mileage = import_value(row, "mileage");
        const QString note = import_value(row, "note");
        const QString plate_key = norm_plate(plate);
        const QString phone_key = norm_phone(phone);
        // A row needs something to recognise a client by. A phone or plate that normalises to
        // nothing counts as missing, and a row with only a model, mileage or note is skipped.
        if (name.isEmpty() && phone_key.isEmpty() && plate_key.isEmpty()) {
            ++counts.skipped;
            continue;
        }
        std::optional<Row> car;
        // The car is looked up before the client, because its owner is the last way to recognise
        // the client. When several cars share the plate, the one added last is taken.
        if (!plate_key.isEmpty())
            car = db.query_one("SELECT * FROM cars WHERE plate_norm=? ORDER BY id DESC LIMIT 1", {plate_key});
        // The lookups run in this order: phone, then name, then the owner of the plate. Rows are
        // handled one by one against the live tables, so a car inserted for one row is found by
        // its plate in a later row of the same list.
        std::optional<Row> found = _client_by_phone(phone);
        if (!found) found = _client_by_name(name, phone);
        if (!found && car) found = db.query_one("SELECT * FROM clients WHERE id=?", {car->opt_integer("client_id")});
        long long client_id = 0;
        if (found) {
            client_id = found->integer("id");
            ++counts.known;
        } else {
            client_id = _new_client(name, phone);
            ++counts.clients;
        }
        // Import only fills gaps: a value goes in where the stored one is empty and never replaces
        // what was typed. SQL evaluates each CASE against the row as it was before the update, so
        // name_norm can still test the old name. A client created just above passes through here
        // too, which is how its note gets stored.
        db.execute(
            "UPDATE clients SET name=CASE WHEN name='' THEN ? ELSE name END, "
            "name_norm=CASE WHEN name='' THEN ? ELSE name_norm END, "
            "phone=CASE WHEN phone='' THEN ? ELSE phone END, "
            "phone_norm=CASE WHEN phone_norm='' THEN ? ELSE phone_norm END, "
            "note=CASE WHEN note='' THEN ? ELSE note END WHERE id=?",
            {name, norm_name(name), phone, phone_key, note, client_id});
        // A known car keeps its owner and plate, even when the client was recognised by phone or
        // name; only an empty model or mileage is filled.
        if (car) {
            db.execute(
                "UPDATE cars SET model=CASE WHEN model='' THEN ? ELSE model END, "
                "mileage=CASE WHEN mileage='' THEN ? ELSE mileage END WHERE id=?",
                {model, mileage, car->integer("id")});
        } else if (!plate_key.isEmpty() || !model.isEmpty()) {
            // A car without a plate can be recognised only by its owner and the exact model text.
            // Without this check, importing the same list twice would add such a car twice. A car
            // with a plate needs no check, since the plate lookup has already found nothing.
            const bool has_same = plate_key.isEmpty() &&
                                  db.query_one("SELECT 1 FROM cars WHERE client_id=? AND plate_norm='' AND model=?",
                                               {client_id, model});
            if (!has_same) {
                db.execute("INSERT INTO cars(client_id, plate, plate_norm, model, mileage) VALUES (?,?,?,?,?)",
                           {client_id, plate, plate_key, model, mileage});
                ++counts.cars;
            }
        }
    }
    log(QStringLiteral("clients_import"),
        QStringLiteral("новых клиентов %1, машин %2, уже были %3").arg(counts.clients).arg(counts.cars).arg(counts.known),
        QStringLiteral("client"));
    tx.commit();
    return counts;
}

// ---------------------------------------------------------------- reminders

QString wa_phone(QStringView phone) {
    // Only a normalised phone of exactly 10 characters is usable and gets the leading 7, making
    // 11. Any other length gives the empty text, which reminders() takes as a client who cannot be
    // written to.
    const QString key = norm_phone(phone);
    return key.size() == 10 ? QStringLiteral("7") + key : QStringLiteral("");
}

// Expects the surname first: "Фамилия Имя Отчество" gives "Имя Отчество", two words give the
// second, and a single word is returned as it is. Words after the third are dropped.
QString first_name(QStringView full) {
    const QStringList words = py_split(full);
    if (words.size() >= 3) return words[1] + u' ' + words[2];
    if (words.size() == 2) return words[1];
    if (words.size() == 1) return words[0];
    return QStringLiteral("");
}

QDate add_months(const QDate& d, int months) {
    // Months are counted from zero so that division by 12 yields whole years. August plus 6 is 7 +
    // 6 = 13, which gives one year and month 1, February.
    const long long index = d.month() - 1 + static_cast<long long>(months);
    long long years = index / 12;
    long long month = index % 12;
    // C++ division rounds toward zero, so a negative index leaves a negative remainder. January
    // minus 1 is index -1, with 0 years and remainder -1, corrected here to month 11, December, of
    // the year before.
    if (month < 0) {
        month += 12;
        --years;
    }
    const int year = d.year() + static_cast<int>(years);
    // The day is held to the length of the target month: 31 January plus one month gives 28 or 29
    // February, not an invalid date.
    const int last_day = QDate(year, static_cast<int>(month) + 1, 1).daysInMonth();
    return QDate(year, static_cast<int>(month) + 1, std::min(d.day(), last_day));
}

std::optional<QDate> _parse_ru(QStringView text) {
    static const QRegularExpression form(QStringLiteral("\\A(\\d{1,2})\\.(\\d{1,2})\\.(\\d{4})\\z"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    // The whole text must be a date once outer white space is gone. One-digit days and months are
    // accepted, so 1.2.2024 passes.
    const auto m = form.match(py_strip(text));
    if (!m.hasMatch()) return std::nullopt;
    const auto day = py_int(m.capturedView(1)), month = py_int(m.capturedView(2)), year = py_int(m.capturedView(3));
    if (!day || !month || !year || *year < 1) return std::nullopt;
    const QDate date(static_cast<int>(*year), static_cast<int>(*month), static_cast<int>(*day));
    // The pattern checks only the shape; a date such as 31.02.2024 gets this far and is refused
    // here.
    if (!date.isValid()) return std::nullopt;
    return date;
}

QString remind_message(const QString& template_text, const ReminderRow& row, const Json& settings) {
    const QString workshop_phone = setting_text(settings, "phone1");
    QString name = first_name(row.client);
    if (name.isEmpty()) name = QStringLiteral("уважаемый клиент");
    const QString car = strip(row.car.isEmpty() ? QStringLiteral("Ваш автомобиль") : row.car);
    const QString date = row.last.isValid() ? row.last.toString(QStringLiteral("dd.MM.yyyy")) : QStringLiteral("");
    const QString service = setting_text(settings, "org_name");
    // A workshop phone that still holds "___" is treated as not filled in and stays out of the
    // message.
    const QString phone = workshop_phone.contains(QStringLiteral("___")) ? QStringLiteral("") : workshop_phone;
    QString text = text_or_empty(template_text);
    const std::pair<const char16_t*, QString> values[] = {
        {u"{имя}", name}, {u"{авто}", car}, {u"{дата}", date}, {u"{сервис}", service}, {u"{телефон}", phone}};
    for (const auto& [placeholder, value] : values) text.replace(QString::fromUtf16(placeholder), value);
    // An empty value leaves a gap where its placeholder stood. Splitting and joining closes such
    // gaps, and it also turns the template's line breaks into single spaces.
    return text_or_empty(py_split(text).join(u' '));
}

// The quick path for many orders. An order whose stored data is not of the plain expected form is
// left out of the map without an error, so the caller must read every id missing from the result
// through _reminder_order_full().
std::map<long long, CrmMixin::ReminderOrder> CrmMixin::_reminder_orders(const std::vector<long long>& order_ids) {
    std::map<long long, ReminderOrder> out;
    if (order_ids.empty()) return out;
    // The ids travel as one JSON array in a single parameter, so the statement stays the same for
    // any number of orders.
    Json ids = Json::array();
    for (long long id : order_ids) ids.push_back(id);
    // One statement for all the orders: SQLite parses each stored form once
    // for every path, and the file is locked once, not once per order.
    const auto rows = db.query(
        "SELECT id, json_extract(data, '$.client', '$.phone', '$.car', '$.plate_vin', '$.date', '$.closed', "
        "'$.next_visit') AS fields, data -> '$.works' AS works FROM orders "
        "WHERE id IN (SELECT value FROM json_each(?)) AND json_valid(data)",
        {dumps(ids)});
    for (const Row& row : rows) {
        const Json fields_cell = row["fields"];
        if (!fields_cell.is_string()) continue;
        // json_extract with several paths returns one JSON array in the order of the paths, with
        // null where a path is missing. That null fails the string test below and sends the order
        // to the full reading.
        const Json fields = loads(fields_cell.get_ref<const std::string&>());
        if (!fields.is_array() || fields.size() != 7 ||
            !std::all_of(fields.begin(), fields.end(), [](const Json& v) { return v.is_string(); }))
            continue;
        const Json works_cell = row["works"];
        if (!works_cell.is_string()) continue;
        const Json works = loads(works_cell.get_ref<const std::string&>());
        if (!works.is_array()) continue;
        QStringList names;
        bool plain = true;
        for (const Json& line : works) {
            // One unusual work line gives up the whole order rather than just that line, because
            // the list of works would otherwise be silently incomplete.
            if (!line.is_object() || !line.contains("name") || !line["name"].is_string()) {
                plain = false;
                break;
            }
            const QString name = qstr(line["name"]);
            if (!py_strip(name).isEmpty()) names << name;
        }
        if (!plain) continue;
        ReminderOrder o;
        // The targets stand in the same order as the paths in the SELECT. A new field has to be
        // added in both places, and the two counts of 7 changed with it.
        QString* targets[] = {&o.client, &o.phone, &o.car, &o.plate_vin, &o.date, &o.closed, &o.next_visit};
        for (size_t i = 0; i < 7; ++i) *targets[i] = qstr(fields[i]);
        // Joined exactly as in works_text(), so the quick and the full reading give the same note.
        o.works = text_or_empty(names.join(QStringLiteral("; ")));
        out.emplace(row.integer("id"), std::move(o));
    }
    return out;
}

CrmMixin::ReminderOrder CrmMixin::_reminder_order_full(long long order_id) {
    const Order full = load_order(order_id);
    return {full.client, full.phone, full.car, full.plate_vin, full.date, full.closed, full.next_visit, works_text(full)};
}

// Orders are gathered into one group per car, or per client where no car is set, and only the last
// order that is not open speaks for its group. Groups already reminded, open or booked are
// dropped, a due date is worked out for the rest, and those due by the horizon are returned,
// earliest first.
std::vector<ReminderRow> CrmMixin::reminders(const QDate& today, int months, int horizon_days) {
    static const QRegularExpression date_re(QStringLiteral("\\b(\\d{2}\\.\\d{2}\\.\\d{4})\\b"),
                                              QRegularExpression::UseUnicodePropertiesOption);
    // The mark is kept per order, so a later visit makes the car eligible again.
    std::set<long long> handled;
    for (const Row& r : db.query("SELECT order_id FROM remind_done")) handled.insert(r.integer("order_id"));

    struct Group {
        std::optional<long long> last_id;
        bool open = false;
    };
    // A car group and a client group are apart even under one number.
    std::map<std::pair<int, long long>, size_t> index;
    std::vector<Group> groups;
    // Reading by ascending id lets each later order overwrite last_id, which therefore ends as the
    // newest order that is not open. An order with neither car nor client belongs to no group.
    for (const Row& r : db.query("SELECT id, client_id, car_id, status FROM orders ORDER BY id")) {
        const long long car_id = r.integer("car_id", 0), client_id = r.integer("client_id", 0);
        std::pair<int, long long> key;
        if (car_id != 0) key = {0, car_id};
        else if (client_id != 0) key = {1, client_id};
        else continue;
        // The map holds positions in the vector, and emplace leaves an existing key alone. The
        // groups so keep the order in which they first appeared.
        auto [it, added] = index.emplace(key, groups.size());
        if (added) groups.emplace_back();
        Group& g = groups[it->second];
        // One open order anywhere in the group holds back its reminder, even if newer orders are
        // closed.
        if (cell(r, "status") == u"open") g.open = true;
        else g.last_id = r.integer("id");
    }

    // A car with a planned appointment today or later needs no reminder. The day is compared as
    // ISO text, which sorts in date order.
    std::set<QString> booked;
    for (const Row& r : db.query("SELECT plate FROM appointments WHERE day>=? AND status='planned'",
                                 {today.toString(Qt::ISODate)})) {
        const QString key = norm_plate(cell(r, "plate"));
        if (!key.isEmpty()) booked.insert(key);
    }

    // Only the last order of each group still in question is read.
    std::vector<long long> wanted;
    for (const Group& g : groups)
        if (!g.open && g.last_id && !handled.count(*g.last_id)) wanted.push_back(*g.last_id);
    const std::map<long long, ReminderOrder> read = _reminder_orders(wanted);

    const QDate horizon = today.addDays(horizon_days);
    std::vector<ReminderRow> out;
    for (long long id : wanted) {
        const auto found = read.find(id);
        // Orders the quick reading passed over are loaded in full here, so none is lost because of
        // how it was stored.
        const ReminderOrder o = found != read.end() ? found->second : _reminder_order_full(id);
        // The closing date counts as the last visit, and the order date stands in when it cannot
        // be read. Without either there is nothing to count from.
        std::optional<QDate> last = _parse_ru(o.closed);
        if (!last) last = _parse_ru(o.date);
        if (!last) continue;
        if (wa_phone(o.phone).isEmpty()) continue;
        const QString plate_key = norm_plate(o.plate_vin);
        if (!plate_key.isEmpty() && booked.count(plate_key)) continue;
        std::optional<QDate> due;
        const auto m = date_re.match(o.next_visit);
        // A date written in the next-visit text wins over the general interval. Only the first
        // date found is tried, and an impossible one falls back to the interval.
        if (m.hasMatch()) due = _parse_ru(m.capturedView(1));
        if (!due) {
            // With no positive interval, only orders that name a date themselves are listed.
            if (months <= 0) continue;
            due = add_months(*last, months);
        }
        // Last visit 10.01.2024 plus 6 months is due 10.07.2024. With today at 01.07.2024, a
        // horizon of 14 days reaches 15.07 and lists it, while 5 days reaches 06.07 and does not.
        // There is no lower limit, so overdue reminders stay listed until marked.
        if (*due > horizon) continue;
        QString note = strip(o.next_visit);
        if (note.isEmpty()) note = o.works;
        out.push_back({id, *due, *last, o.client, o.phone, o.car, o.plate_vin, note});
    }
    std::stable_sort(out.begin(), out.end(), [](const ReminderRow& a, const ReminderRow& b) { return a.due < b.due; });
    return out;
}

void CrmMixin::mark_reminded(long long order_id, const QDate& today) {
    Transaction tx(db);
    // The mark takes effect through reminders(), which compares it with the last order of each
    // group.
    db.execute("INSERT OR REPLACE INTO remind_done VALUES (?, ?)", {order_id, today.toString(Qt::ISODate)});
    QString text = QStringLiteral("");
    // An order that no longer exists is still marked; its log entry then has an empty text.
    if (const auto r = db.query_one("SELECT client, plate FROM orders WHERE id=?", {order_id})) {
        text = cell(*r, "client");
        if (text.isEmpty()) text = cell(*r, "plate");
    }
    log(QStringLiteral("remind"), text, QStringLiteral("order"), order_id);
    tx.commit();
}

}  // namespace app
