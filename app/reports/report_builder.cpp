/*
 * Builds the configurable reports: it works out who is asking, checks the requested settings,
 * gathers rows from orders and pay snapshots, and turns them into a table with totals. A run goes
 * viewer, validate, _rows, then unified employee names, filter choices, conditions, totals,
 * grouping and sorting, and each stage relies on the one before it. The viewer's owner flag
 * decides which sources validate accepts, and the set of own names decides which work and pay rows
 * a personal report receives. The catalogue uses the same viewer and validate, so a stored variant
 * is offered only if it would still pass the check today.
 */
#include "app/reports/report_builder.h"

#include "app/core/errors.h"
#include "app/core/pystr.h"
#include "app/reports/reports.h"
#include "app/store/storage.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <unordered_map>

namespace app {

namespace {

// A name as reports compare it: trimmed at both ends and fully case-folded.
QString name_key(const QString& name) { return py_casefold(py_strip(name)); }

// The name under which an account's work is recorded.
QString own_name(const User& u) {
    // The employee name wins over the account name whenever it is filled in. The result is trimmed
    // but keeps its case, so it can be displayed; callers fold it before comparing.
    return py_strip(u.employee_name.isEmpty() ? u.name : u.employee_name);
}

}  // namespace

// Resolves the current user to an owner flag, a key under which saved variants are stored, and the
// employee name for personal reports. The account is read again from storage, so a deactivation
// takes effect at the next report.
Viewer viewer(UsersMixin& st) {
    std::optional<User> account;
    if (st.actor) {
        if (st.actor->id) account = st.user(*st.actor->id);
        // An actor without an id, with an id that is not found, or with an inactive account stops
        // here, before the owner rules are tried.
        if (!account || !account->active)
            throw PermissionError(QStringLiteral("Войдите под действующей учётной записью."));
    }
    // Any one of three conditions gives the owner's view: the storage's payroll owner flag, an
    // active owner account, or nobody signed in while no owner password is set.
    const bool owner = st._payroll_owner || (account && account->is_owner()) ||
                       (!st.actor && !st.owner_password_set());
    if (owner) {
        // Without an owner account the id is 0, so such sessions share the variants kept under
        // "owner:0", while owner account 3 has its own set under "owner:3".
        const long long id = account && account->is_owner() ? account->id.value_or(0) : 0;
        return {true, QStringLiteral("owner:%1").arg(id), QStringLiteral("")};
    }
    // Reached when nobody is signed in and none of the owner conditions held. Past this line the
    // account is present, which the code below relies on when it dereferences it.
    if (!account) throw PermissionError(QStringLiteral("Войдите под своей учётной записью."));

    const QString name = own_name(*account);
    const QString alias_own = py_casefold(name);
    const QString alias_login = name_key(account->name);
    // Personal rows are picked by name alone, so neither of this account's two names may match
    // either name of another account. If account 5 records work under the name that account 8
    // signs in with, account 5 is refused, because the rows of the two could not be told apart.
    for (const User& other : st.users(true)) {
        if (other.id == account->id) continue;
        for (const QString& n : {name_key(other.name), py_casefold(own_name(other))})
            if (n == alias_own || n == alias_login)
                throw PermissionError(
                    QStringLiteral("Владелец должен указать уникальное имя сотрудника для личных отчётов."));
    }
    return {false, QStringLiteral("user:%1").arg(*account->id), name};
}

// ---------------------------------------------------------------- vocabulary

const SourceDef* source_of(QStringView key) {
    // Returns a pointer into the SOURCES table, so the result is never owned by the caller; an
    // unknown key gives null, which validate turns into an error.
    for (const SourceDef& s : SOURCES)
        if (s.key == key) return &s;
    return nullptr;
}

namespace {

// The catalogue's own view of a column key, so rows can hold views that live as long as the program.
QStringView field_key(QStringView key) {
    // Compares by content but returns the table's view, not the argument's. Callers pass views of
    // temporary strings that die at the end of the statement, so keeping the argument itself would
    // leave a dangling view. An unknown key gives an empty view.
    for (const FieldDef& f : FIELDS)
        if (f.key == key) return f.key;
    return {};
}

// Decides which columns are summed: these kinds get totals and group sums, and for the same reason
// cannot be used as groupings.
bool numeric(QStringView key) {
    const QStringView kind = kind_of(FIELDS, key);
    return kind == u"money" || kind == u"number";
}

bool among(std::span<const QStringView> list, QStringView key) {
    return std::find(list.begin(), list.end(), key) != list.end();
}

// A list of distinct texts, each among `allowed`.
bool distinct_keys(const Json& list, std::span<const QStringView> allowed) {
    // An empty list passes, which suits groupings; the caller rejects empty columns separately.
    // The type test comes first in the condition below, so get never meets a value that is not
    // text.
    if (!list.is_array()) return false;
    std::set<std::string> seen;
    for (const Json& k : list) {
        if (!k.is_string() || !seen.insert(k.get<std::string>()).second) return false;
        if (!among(allowed, qstr(k))) return false;
    }
    return true;
}

// Length in code points of UTF-8 text.
size_t utf8_length(const std::string& text) {
    // Counts the bytes that are not continuation bytes (binary 10xxxxxx). Four Cyrillic letters
    // take 8 bytes but count as 4, so the size limit treats all alphabets alike.
    size_t n = 0;
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// These are exactly the keys validate writes, so its output passes validate again. A new setting
// has to be added here as well as in validate, or specs that carry it are refused.
const std::array<const char*, 11> SPEC_KEYS{"source", "columns", "groups",    "date_group", "filters", "filter_mode",
                                            "sort",   "descending", "preset", "first",      "last"};

}  // namespace

// Returns a complete spec with the defaults filled in, leaving the argument unchanged. run and
// catalog read only this result, so they can index its keys without checking that they exist. The
// first rule broken decides the message.
Json validate(const Json& spec, bool owner) {
    if (!spec.is_object() || utf8_length(dumps(spec)) > 20000)
        throw ValueError(QStringLiteral("Некорректные настройки отчёта."));
    // Unknown keys are an error and are not dropped silently, so a misspelt setting cannot fall
    // back to its default unnoticed.
    for (const auto& [key, value] : spec.items())
        if (std::find(SPEC_KEYS.begin(), SPEC_KEYS.end(), key) == SPEC_KEYS.end())
            throw ValueError(QStringLiteral("Неизвестная настройка отчёта."));
    auto get = [&](const char* key, const Json& fallback) -> Json {
        const auto it = spec.find(key);
        return it == spec.end() ? fallback : *it;
    };
    const Json source = get("source", "output");
    const SourceDef* src = source.is_string() ? source_of(qstr(source)) : nullptr;
    // An unknown source and one outside the personal list give the same error. The null test must
    // stay first, since the second half reads through the pointer.
    if (!src || (!owner && !among(PERSONAL, src->key)))
        throw PermissionError(QStringLiteral("Этот отчёт доступен только владельцу."));

    Json defaults = Json::array();
    for (QStringView c : src->defaults) defaults.push_back(c.toString().toStdString());
    const Json columns = get("columns", defaults);
    const Json groups = get("groups", Json::array());
    // A spec without columns receives the source's defaults, but an explicitly empty list is
    // refused. Because of this, columns.front() below has an element to return.
    if (!distinct_keys(columns, src->allowed) || columns.empty())
        throw ValueError(QStringLiteral("Выберите доступные колонки без повторений."));
    bool groups_ok = distinct_keys(groups, src->allowed) && groups.size() <= 3;
    // Numeric columns cannot be groupings. The loop runs only after the list has passed the key
    // check, so each entry is known to be text.
    if (groups_ok)
        for (const Json& g : groups) groups_ok = groups_ok && !numeric(qstr(g));
    if (!groups_ok) throw ValueError(QStringLiteral("Выберите до трёх группировок."));
    auto in = [](const Json& list, const Json& key) { return std::find(list.begin(), list.end(), key) != list.end(); };
    // A grouped row holds only the group keys and the sums, so any other column would have no
    // single value to show. Grouping by employee permits employee and pay, for example, but not
    // description.
    if (!groups.empty())
        for (const Json& c : columns)
            if (!in(groups, c) && !numeric(qstr(c)))
                throw ValueError(QStringLiteral("В сводном отчёте оставьте колонки группировки и числовые показатели."));
    // Each grouping must also be a visible column; otherwise the table could show several rows
    // that look alike, split by a value nobody sees.
    for (const Json& g : groups)
        if (!in(columns, g)) throw ValueError(QStringLiteral("Добавьте колонки всех выбранных группировок."));
    const Json filters = get("filters", Json::array());
    validate_filters(filters, src->allowed, FIELDS);
    const Json mode = get("filter_mode", "all");
    if (mode != "all" && mode != "any") throw ValueError(QStringLiteral("Выберите: все условия или хотя бы одно."));
    // A missing sort key, or one left over from a column since removed, is not an error: the first
    // column takes its place.
    Json sort = get("sort", Json());
    if (!in(columns, sort)) sort = columns.front();
    const Json step = get("date_group", "day");
    if (step != "day" && step != "week" && step != "month") throw ValueError(QStringLiteral("Неизвестный шаг даты."));
    // Only the name of the period is checked and kept here. The actual range reaches run as
    // separate arguments.
    const Json period = get("preset", "month");
    bool known_preset = false;
    if (period.is_string())
        for (const CodeTitle& p : PRESETS) known_preset = known_preset || p.key == qstr(period);
    if (!known_preset) throw ValueError(QStringLiteral("Неизвестный период."));

    Json out = Json::object();
    out["source"] = source;
    out["columns"] = columns;
    out["groups"] = groups;
    out["date_group"] = step;
    out["filters"] = filters;
    out["filter_mode"] = mode;
    out["sort"] = sort;
    // Whatever was given is reduced to a real boolean, which run depends on when it reads this key
    // with get<bool>.
    out["descending"] = truthy(get("descending", false));
    out["preset"] = period;
    // Both dates are optional and stay absent when not given. A key that is present must hold a
    // readable date, so null is refused, and the date is stored in ISO form. Their order is not
    // compared here.
    for (const char* key : {"first", "last"}) {
        const auto it = spec.find(key);
        if (it == spec.end()) continue;
        const auto date = it->is_string() ? _iso_date(qstr(*it)) : std::nullopt;
        if (!date) throw ValueError(QStringLiteral("Некорректная дата."));
        out[key] = date->toString(Qt::ISODate).toStdString();
    }
    return out;
}

// ---------------------------------------------------------------- rows

std::pair<std::vector<ReportRow>, long long> _rows(Storage& st, QStringView source, const QDate& first,
                                                   const QDate& last, const std::set<QString>& own_names) {
    // Collects the raw rows of one source for the period, in no report order. The second result
    // counts closed orders without a pay snapshot, whose figures are recomputed from the order or,
    // for payroll, are absent.
    std::vector<ReportRow> rows;
    long long legacy = 0;
    // An empty set means no restriction, which is how the owner's run asks for everybody. The
    // entries must already be trimmed and case-folded, because only the tested name is folded
    // here.
    auto mine = [&](const QString& name) { return own_names.empty() || own_names.count(name_key(name)) > 0; };
    auto row = [](const QDate& date, long long number) {
        ReportRow r;
        // Eleven is the width of the widest row, the sales one: date and order plus nine cells.
        r.cells.reserve(11);
        r.cells.emplace_back(u"date", date);
        r.cells.emplace_back(u"order", QString::number(number));
        return r;
    };

    // Payments are selected by their own date, not by the closing date of the order, so all orders
    // are loaded and each payment is tested.
    if (source == u"payments") {
        for (const Row& id : st.db.query("SELECT id FROM orders")) {
            const Order order = st.load_order(id.integer("id"));
            for (const Payment& p : order.payments) {
                const auto date = parse_ru(p.date);
                // Both ends of the period count. A payment whose date cannot be read belongs to no
                // period and is left out.
                if (!date || *date < first || *date > last) continue;
                ReportRow r = row(*date, order.number);
                r.cells.emplace_back(u"client", order.client);
                r.cells.emplace_back(u"employee", p.by);
                // A method code missing from the table is shown as it was entered, so the payment
                // keeps its row.
                const auto title = title_of(PAY_METHODS, p.method);
                r.cells.emplace_back(u"method", title ? title->toString() : p.method);
                r.cells.emplace_back(u"paid", p.amount);
                rows.push_back(std::move(r));
            }
        }
        return {std::move(rows), 0};
    }

    const bool output = source == u"output", pay = source == u"payroll";
    std::optional<std::map<QString, Master>> masters;
    for (const auto& [date, order] : plain::closed_orders(st, first, last)) {
        const Json& snap = order.payroll;
        const bool has_snapshot = truthy(snap);
        if (output || pay) {
            if (!has_snapshot) {
                // The order is counted once, however many of its lines match, and only if at least
                // one does. A personal report therefore does not count old orders on which the
                // viewer did no work.
                if (std::any_of(order.works.begin(), order.works.end(), [&](const WorkLine& w) { return mine(w.master); }))
                    ++legacy;
                if (output)
                    for (const WorkLine& w : order.works) {
                        if (!mine(w.master)) continue;
                        ReportRow r = row(date, order.number);
                        r.cells.emplace_back(u"employee", w.master);
                        r.cells.emplace_back(u"description", w.name);
                        // Without a snapshot the figures come from the order's own lines: 1.5
                        // hours with a quantity of 2 give 3 hours.
                        r.cells.emplace_back(u"hours", w.hours * w.qty);
                        r.cells.emplace_back(u"amount", w.total());
                        rows.push_back(std::move(r));
                    }
                continue;
            }
            const Json& works = _snap(snap, "works");
            for (const Json& w : works) {
                const QString master = _snap_text(w, "master");
                if (!mine(master)) continue;
                ReportRow r = row(date, order.number);
                r.cells.emplace_back(u"employee", master);
                r.cells.emplace_back(u"description", _snap_text(w, "work"));
                // Both reports read the same frozen work lines. The base, the line's share of the
                // discounted order total, is the amount in the output report and the basis of the
                // percent in payroll.
                if (output) {
                    r.cells.emplace_back(u"hours", _snap_d(w, "hours"));
                    r.cells.emplace_back(u"amount", _snap_d(w, "base"));
                } else {
                    r.cells.emplace_back(u"role", ROLE_WORKS);
                    r.cells.emplace_back(u"basis", _snap_d(w, "base"));
                    r.cells.emplace_back(u"rate", _snap_text(w, "rate_text"));
                    r.cells.emplace_back(u"pay", _snap_d(w, "pay"));
                }
                rows.push_back(std::move(r));
            }
            // With pay disabled at closing, the work rows above are still listed, but neither the
            // administrator nor the part authors get a row.
            if (output || !truthy(_snap(snap, "enabled"))) continue;
            const auto version = snap.find("version");
            // A snapshot without a version is the older form. The choice matters twice below:
            // where the parts pay goes, and whether the part entries are read.
            const bool modern = version == snap.end() ? false : D(*version) >= Decimal(2);
            const QString admin = _snap_text(snap, "administrator");
            if (mine(admin)) {
                // The administrator's basis is what remains of the works after the mechanics' pay.
                // Bases of 1000 and 500 with 600 paid to mechanics leave 900.
                Decimal bases = Z;
                for (const Json& w : works) bases += _snap_d(w, "base");
                Decimal admin_pay = _snap_d(snap, "admin_work_pay");
                // In the older form the parts pay is a single sum with no rows per part, so it
                // joins the administrator's row here. Adding it for the newer form would count it
                // twice, as each part gets its own row below.
                if (!modern) admin_pay += _snap_d(snap, "admin_parts_pay");
                ReportRow r = row(date, order.number);
                r.cells.emplace_back(u"employee", admin);
                r.cells.emplace_back(u"role", ROLE_ADMIN);
                r.cells.emplace_back(u"description", modern ? QStringLiteral("За ведение заказа")
                                                            : QStringLiteral("Начисление по прежней схеме"));
                r.cells.emplace_back(u"basis", bases - _snap_d(snap, "master_pay"));
                r.cells.emplace_back(u"rate", _snap_text(snap, "admin_work_percent") + u'%');
                r.cells.emplace_back(u"pay", admin_pay);
                rows.push_back(std::move(r));
            }
            if (!modern) continue;
            for (const Json& p : _snap(snap, "parts")) {
                const auto rule = p.find("rule");
                // Parts with pay switched off, and those supplied by anything but stock or shop,
                // earn the author nothing and would only add empty rows.
                if (rule != p.end() && *rule == "off") continue;
                const QString src = _snap_text(p, "source");
                if (src != u"stock" && src != u"shop") continue;
                const QString author = _snap_text(p, "author");
                if (!mine(author)) continue;
                const Decimal margin = _snap_d(p, "margin");
                const auto basis_it = p.find("basis");
                // Snapshot entries without a basis fall back to the margin.
                const Decimal basis = basis_it == p.end() ? margin : D(*basis_it);
                ReportRow r = row(date, order.number);
                r.cells.emplace_back(u"employee", author);
                r.cells.emplace_back(u"role", ROLE_PARTS);
                r.cells.emplace_back(u"description", _snap_text(p, "name"));
                // A part sold at a loss has a negative margin; the basis is shown as zero, so a
                // margin of -200 does not lower the column's total.
                r.cells.emplace_back(u"basis", basis > Z ? basis : Z);
                r.cells.emplace_back(u"rate", _snap_text(snap, "admin_parts_percent") + u'%');
                r.cells.emplace_back(u"pay", _snap_d(p, "pay"));
                rows.push_back(std::move(r));
            }
            continue;
        }
        // Sales: one row per closed order.
        Decimal cost = Z, salary = Z;
        if (has_snapshot) {
            cost = _snap_d(snap, "parts_cost");
            // The three sums together cover both snapshot forms, since the older form keeps the
            // administrator's parts pay in the last of them.
            salary = _snap_d(snap, "master_pay") + _snap_d(snap, "admin_work_pay") + _snap_d(snap, "admin_parts_pay");
        } else {
            // Here every order without a snapshot counts, with no test of names, because its cost
            // and salary are recomputed from current data and may differ from those at closing.
            ++legacy;
            cost = plain::order_parts_cost(st, order.db_id.value_or(0));
            // The mechanics are read at the first order that needs them and reused for the rest,
            // so a period with snapshots throughout never asks for them.
            if (!masters) masters = st.master_by_name();
            for (const WorkLine& w : order.works) {
                const auto m = masters->find(w.master);
                // The lookup uses the name exactly as entered. A line whose mechanic is not found
                // adds nothing to the salary.
                if (m != masters->end()) salary += m->second.pay(w.total(), w.hours * w.qty);
            }
        }
        ReportRow r = row(date, order.number);
        r.cells.emplace_back(u"client", order.client);
        r.cells.emplace_back(u"car", order.car);
        r.cells.emplace_back(u"works", order.works_total());
        r.cells.emplace_back(u"parts", order.parts_total());
        r.cells.emplace_back(u"discount", order.discount_amount());
        const Decimal total = order.total();
        r.cells.emplace_back(u"revenue", total);
        r.cells.emplace_back(u"cost", cost);
        r.cells.emplace_back(u"salary", salary);
        // Revenue of 5000 with parts costing 1800 and pay of 1350 leaves 1850. The unrounded cost
        // and salary are subtracted first and only the result is rounded.
        r.cells.emplace_back(u"earned", money(total - cost - salary));
        rows.push_back(std::move(r));
    }
    return {std::move(rows), legacy};
}

// ---------------------------------------------------------------- the run

namespace {

// Must agree with the equality of RValue: values that compare equal need equal hashes, or one
// group would split in two. Any kind not listed hashes to 0, which costs speed but not
// correctness.
size_t hash_value(const RValue& v) {
    if (const auto* d = std::get_if<QDate>(&v)) return qHash(d->toJulianDay());
    // Equal decimals of different places (2 and 2.00) must meet in one group.
    if (const auto* d = std::get_if<Decimal>(&v)) return qHash(QString::fromStdString(d->normalize().to_string()));
    if (const auto* t = std::get_if<QString>(&v)) return qHash(*t);
    return 0;
}

// Folds the hashes in order, so the same values in different positions usually give different
// results.
struct KeyHash {
    size_t operator()(const std::vector<RValue>& key) const {
        size_t h = 0;
        for (const RValue& v : key) h = h * 31 + hash_value(v);
        return h;
    }
};

// Values of one column: -1, 0 or 1; texts by code point, case-sensitive.
int compare_values(const RValue& a, const RValue& b) {
    // Values of different kinds are ordered by their position in the variant. This keeps the
    // ordering consistent when a column mixes amounts with blank texts, and lets the std::get
    // calls below rely on equal kinds.
    if (a.index() != b.index()) return a.index() < b.index() ? -1 : 1;
    if (const auto* x = std::get_if<QDate>(&a)) {
        const QDate& y = std::get<QDate>(b);
        return *x < y ? -1 : y < *x ? 1 : 0;
    }
    if (const auto* x = std::get_if<Decimal>(&a)) {
        const Decimal& y = std::get<Decimal>(b);
        return *x < y ? -1 : y < *x ? 1 : 0;
    }
    if (const auto* x = std::get_if<QString>(&a)) {
        const QString& y = std::get<QString>(b);
        return cp_less(*x, y) ? -1 : cp_less(y, *x) ? 1 : 0;
    }
    return 0;
}

// A missing cell is not an empty text: null gives false.
bool is_empty_text(const RValue* v) {
    const auto* t = v ? std::get_if<QString>(v) : nullptr;
    return t && t->isEmpty();
}

// Moves a date to the first day of its step, Monday for weeks. Thursday the 15th has day number 4,
// so it goes back three days to Monday the 12th. The first group may therefore carry a date before
// the period starts.
QDate cut_date(const QDate& d, QStringView step) {
    if (step == u"week") return d.addDays(-(d.dayOfWeek() - 1));
    if (step == u"month") return QDate(d.year(), d.month(), 1);
    return d;
}

}  // namespace

BuilderResult run(Storage& st, const QDate& first, const QDate& last, const Json& given) {
    // The viewer comes first because its owner flag decides which sources the spec may name. Both
    // calls throw before any rows are loaded.
    const Viewer who = viewer(st);
    const Json spec = validate(given, who.owner);
    if (!first.isValid() || !last.isValid() || first > last)
        throw ValueError(QStringLiteral("Проверьте начало и конец периода."));

    // Work may be recorded under the employee name or the account name, so a personal run accepts
    // both. For the owner the set stays empty, which _rows reads as everybody.
    std::set<QString> own_names;
    if (!who.owner) {
        own_names.insert(py_casefold(who.name));
        if (st.actor && st.actor->id)
            if (const auto account = st.user(*st.actor->id)) own_names.insert(name_key(account->name));
    }
    const SourceDef* src = source_of(qstr(spec["source"]));
    auto [rows, legacy] = _rows(st, src->key, first, last, own_names);

    // Maps each folded name to all the recording names it could stand for. A set is needed because
    // two accounts may share a name, and that ambiguity has to be noticed below.
    QHash<QString, std::set<QString>> aliases;
    for (const User& u : st.users(true)) {
        const QString canonical = own_name(u);
        aliases[name_key(u.name)].insert(canonical);
        aliases[name_key(canonical)].insert(canonical);
    }
    // Rows repeat a few names many times: each distinct text is looked up once.
    QHash<QString, QString> canonical_of;
    for (ReportRow& r : rows) {
        RValue* employee = r.get(u"employee");
        if (!employee) continue;
        // All rows of a personal report get the one employee name, so work recorded under the
        // account name does not form a second group.
        if (!who.owner) {
            *employee = who.name;
            continue;
        }
        const QString text = value_text(*employee);
        auto known = canonical_of.constFind(text);
        if (known == canonical_of.constEnd()) {
            const auto found = aliases.constFind(name_key(text));
            // A name is replaced only if it leads to exactly one person. If two accounts share it
            // but record work under different names, the text stays as entered, since choosing
            // either could credit the wrong one.
            known = canonical_of.insert(text, found != aliases.constEnd() && found->size() == 1 ? *found->begin() : text);
        }
        if (*known != text) *employee = *known;
    }

    BuilderResult result;
    // Choices are gathered after the names are unified but before the conditions apply. The lists
    // thus offer every value of the period, including those the current filter hides.
    for (QStringView column : src->allowed) {
        if (!is_categorical(column)) continue;
        std::vector<QString> values;
        QSet<QString> seen;
        for (const ReportRow& r : rows) {
            const RValue* v = r.get(column);
            if (!v) continue;
            QString text = value_text(*v);
            if (seen.contains(text)) continue;
            seen.insert(text);
            if (!py_strip(text).isEmpty()) values.push_back(std::move(text));
        }
        std::vector<std::pair<QString, QString>> keyed;
        // Sorting uses the folded text first and the original second, so variants that differ only
        // in case stand together in a fixed order. The fold is computed once per value, not at
        // every comparison.
        for (QString& v : values) keyed.emplace_back(py_casefold(v), std::move(v));
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
            if (a.first != b.first) return cp_less(a.first, b.first);
            return cp_less(a.second, b.second);
        });
        values.clear();
        for (auto& [k, v] : keyed) values.push_back(std::move(v));
        result.choices.emplace_back(column.toString(), std::move(values));
    }

    // The conditions' values are read once for all rows; the reading is the
    // same at every row, and checking the report settings has already accepted them.
    std::vector<ReadCondition> filters;
    for (const Json& c : spec["filters"]) filters.push_back(read_condition(c, FIELDS));
    const bool all = spec["filter_mode"] == "all";
    std::vector<ReportRow> kept;
    kept.reserve(rows.size());
    for (ReportRow& r : rows) {
        bool keep = true;
        // With no conditions every row stays, in either mode. Otherwise "all" starts from true and
        // stops at the first miss, while "any" starts from false and stops at the first hit.
        if (!filters.empty()) {
            keep = all;
            for (const ReadCondition& c : filters) {
                const bool hit = match(r, c);
                if (all && !hit) {
                    keep = false;
                    break;
                }
                if (!all && hit) {
                    keep = true;
                    break;
                }
            }
        }
        if (keep) kept.push_back(std::move(r));
    }

    std::vector<QStringView> columns;
    // The key is swapped for the catalogue's view because the string made by qstr does not outlive
    // this line, whereas the views are used to the end of the run.
    for (const Json& c : spec["columns"]) columns.push_back(field_key(qstr(c)));
    std::vector<QStringView> numbers;
    for (QStringView c : columns)
        if (numeric(c)) numbers.push_back(c);
    const bool payroll = src->key == u"payroll";
    std::vector<std::pair<QStringView, RValue>> totals;
    for (QStringView c : numbers) {
        Decimal sum = Z;
        // Totals are summed over the filtered rows before grouping, so grouping does not change
        // them.
        for (const ReportRow& r : kept)
            if (const RValue* v = r.get(c); v && std::holds_alternative<Decimal>(*v)) sum += std::get<Decimal>(*v);
        totals.emplace_back(c, sum);
    }
    // The basis means a different thing in each role: a share of the works, the remainder after
    // mechanics, or a part's basis. A sum across roles has no meaning, so the total is blanked as
    // soon as the rows contain more than one.
    if (payroll) {
        std::set<QString> roles;
        for (const ReportRow& r : kept)
            if (const RValue* v = r.get(u"role")) roles.insert(value_text(*v));
        if (roles.size() > 1)
            for (auto& [c, v] : totals)
                if (c == u"basis") v = QStringLiteral("");
    }

    std::vector<ReportRow> out;
    std::vector<QStringView> groups;
    for (const Json& g : spec["groups"]) groups.push_back(field_key(qstr(g)));
    if (groups.empty()) {
        // A copy, not a move: the filtered rows are still needed afterwards as the details behind
        // the table.
        out = kept;
    } else {
        const QString step = qstr(spec["date_group"]);
        // Maps a group's key to its position in out. The roles vector grows together with out, so
        // one index serves both, and groups appear in the order their first rows came.
        std::unordered_map<std::vector<RValue>, size_t, KeyHash> index;
        std::vector<std::set<QString>> roles;
        for (const ReportRow& r : kept) {
            std::vector<RValue> key;
            key.reserve(groups.size());
            for (QStringView g : groups) {
                const RValue* v = r.get(g);
                RValue value = v ? *v : RValue{};
                // The date is cut before it enters the key, so all days of one week or month fall
                // into the same group.
                if (g == u"date")
                    if (const auto* d = std::get_if<QDate>(&value)) value = cut_date(*d, step);
                key.push_back(std::move(value));
            }
            auto [it, fresh] = index.try_emplace(key, out.size());
            if (fresh) {
                ReportRow g;
                for (size_t i = 0; i < groups.size(); ++i) g.cells.emplace_back(groups[i], key[i]);
                // Every numeric cell starts as a decimal zero, so the additions below find a
                // Decimal in the group row even if its first source row lacks that column.
                for (QStringView n : numbers) g.cells.emplace_back(n, Z);
                out.push_back(std::move(g));
                roles.emplace_back();
            }
            // The reference is taken after the push_back above, which may move the rows in memory.
            ReportRow& g = out[it->second];
            for (QStringView n : numbers)
                if (const RValue* v = r.get(n); v && std::holds_alternative<Decimal>(*v))
                    std::get<Decimal>(*g.get(n)) += std::get<Decimal>(*v);
            if (payroll)
                if (const RValue* v = r.get(u"role")) roles[it->second].insert(value_text(*v));
        }
        // Blanking waits until all rows are added. Doing it inside the loop would put a text where
        // the next addition expects a Decimal.
        for (size_t i = 0; i < out.size(); ++i)
            if (roles[i].size() > 1)
                if (RValue* b = out[i].get(u"basis")) *b = QStringLiteral("");
    }

    const QStringView sort = field_key(qstr(spec["sort"]));
    const bool descending = spec["descending"].get<bool>();
    // A blank text ranks below any filled value, so it comes first ascending and last descending.
    // Rows that compare equal keep their earlier order in both directions, because descending
    // tests for c > 0 and does not reverse the list.
    std::stable_sort(out.begin(), out.end(), [&](const ReportRow& a, const ReportRow& b) {
        const RValue* x = a.get(sort);
        const RValue* y = b.get(sort);
        const bool fx = !is_empty_text(x), fy = !is_empty_text(y);
        int c = fx != fy ? (fx ? 1 : -1) : (x && y ? compare_values(*x, *y) : 0);
        return descending ? c > 0 : c < 0;
    });

    result.title = src->title.toString();
    for (QStringView c : columns) {
        const QString key = c.toString();
        result.columns.push_back(key);
        for (const FieldDef& f : FIELDS)
            if (f.key == c) {
                result.headers.push_back(f.title.toString());
                result.types.push_back(f.kind.toString());
            }
        // Columns that are not numeric keep this empty text as their total, so totals, headers and
        // types all line up with the columns.
        RValue total = QStringLiteral("");
        for (const auto& [k, v] : totals)
            if (k == c) total = v;
        result.totals.push_back(std::move(total));
    }
    result.rows.reserve(out.size());
    for (const ReportRow& r : out) {
        std::vector<RValue> values;
        values.reserve(columns.size());
        for (QStringView c : columns) {
            // Each table row has one value per column; a cell the source row lacks becomes a
            // default value, which keeps the positions aligned.
            const RValue* v = r.get(c);
            values.push_back(v ? *v : RValue{});
        }
        result.rows.push_back(std::move(values));
    }
    // Counts the rows that passed the conditions, not the groups shown. It has to be read before
    // kept is moved into the details below.
    result.count = static_cast<long long>(kept.size());
    result.legacy = legacy;
    result.details = std::move(kept);
    result.owner = who.owner;
    result.employee = who.name;
    return result;
}

// Creates the table of saved variants if it does not exist yet; an existing one is left as it is.
// The catalogue looks variants up by the viewer's key, such as "user:5", and reads spec as JSON
// text.
void ReportVariantsMixin::_init_report_variants() {
    // One person may not keep two variants of exactly the same name; the
    // constraint also holds when two connections save at once.
    db.execute(
        "CREATE TABLE IF NOT EXISTS report_variants("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "owner_key TEXT NOT NULL, "
        "name TEXT NOT NULL, "
        "spec TEXT NOT NULL, "
        "UNIQUE(owner_key, name))");
}

// Lists what the current viewer may build with: the sources and their columns, the saved variants
// and the employee names. Access is decided by viewer, so it throws in the same cases as a run.
BuilderCatalog catalog(Storage& st) {
    const Viewer who = viewer(st);
    BuilderCatalog out;
    out.owner = who.owner;
    out.employee = who.name;

    for (const SourceDef& src : SOURCES) {
        if (!who.owner && std::find(PERSONAL.begin(), PERSONAL.end(), src.key) == PERSONAL.end()) continue;
        CatalogSource entry{src.key.toString(), src.title.toString(), {}, {}};
        for (QStringView key : src.allowed)
            for (const FieldDef& f : FIELDS)
                if (f.key == key) entry.columns.push_back({key.toString(), f.title.toString(), f.kind.toString()});
        for (QStringView key : src.defaults) entry.defaults.push_back(key.toString());
        out.sources.push_back(std::move(entry));
    }

    // SQLite compares texts byte by byte in UTF-8, which is code point order.
    for (const Row& r : st.db.query("SELECT id, name, spec FROM report_variants WHERE owner_key=? ORDER BY name",
                                    {who.key})) {
        // Each variant is checked on its own, so one broken spec does not hide the others. What is
        // offered is the checked form with the defaults filled in, not the stored text, and the
        // stored row stays untouched.
        try {
            Json checked = validate(loads(r.text("spec")), who.owner);
            out.variants.push_back({r.integer("id"), r.text("name"), std::move(checked)});
        } catch (const JsonDecodeError&) {
        } catch (const ValueError&) {
        } catch (const PermissionError&) {
            // A variant that no longer passes the check is simply not offered.
        }
    }

    // The owner's list joins three sources, accounts, mechanics and the administrators from the
    // settings, because a name may occur in only one of them.
    QStringList names;
    if (who.owner) {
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
        // Only exact repeats are dropped. Names that differ in case both stay, and the first
        // occurrence fixes their relative order.
        if (std::any_of(keyed.begin(), keyed.end(), [&](const auto& k) { return k.second == name; })) continue;
        keyed.emplace_back(py_casefold(name), name);
    }
    // The stable sort keeps names with the same folded text in the order they were collected.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return cp_less(a.first, b.first); });
    for (auto& [key, name] : keyed) out.employees.push_back(std::move(name));
    return out;
}

}  // namespace app
