/*
 * Makes the data the benchmarks run on and gives them direct access to SQLite. A master file for
 * each order count gets its schema from the store, is filled through plain SQL in one transaction,
 * and is kept while the Files object lives; numbered copies of it delete themselves. Dates follow
 * the current year, while names, phones and totals come from a fixed random seed. The bare layer
 * wraps a connection and its prepared statements and turns a failed open, prepare or step into an
 * exception. Files must be installed before a master or copy is asked for.
 */
#include "bench/bench_support.h"

#include "app/core/clock.h"
#include "app/core/json.h"
#include "app/store/storage.h"

#include <QDate>
#include <QDir>
#include <QFile>

#include <array>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace app::bench {

namespace {

// Reads the connection's latest error text, so call it right after the failing call, before
// anything else uses the connection. The handle is null only when SQLite could not even allocate
// one.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
    throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "no connection"));
}

WorkLine work(const char* name, const char* hours, const char* qty = "1") {
    WorkLine w;
    w.name = QString::fromUtf8(name);
    w.hours = D(hours);
    w.qty = D(qty);
    w.master = QStringLiteral("Соколов А.");
    return w;
}

PartLine part(const char* name, const char* article, const char* qty, const char* price, const char* unit,
              long long item_id) {
    PartLine p;
    p.name = QString::fromUtf8(name);
    p.article = QString::fromUtf8(article);
    p.qty = D(qty);
    p.price = D(price);
    p.unit = QString::fromUtf8(unit);
    p.item_id = item_id;
    p.source = QStringLiteral("stock");
    // The purchase price is 70 % of the selling price: a part sold at 950 is entered as bought at
    // 665.
    p.purchase_price = D(price) * D("0.7");
    return p;
}

// Varied list columns for the filled rows; the same every run.
struct Pools {
    std::array<const char*, 16> surnames{"Петров",  "Иванов",   "Смирнов", "Кузнецов", "Попов",   "Васильев",
                                         "Соколов", "Михайлов", "Новиков", "Фёдоров",  "Морозов", "Волков",
                                         "Алексеев", "Лебедев", "Семёнов", "Егоров"};
    std::array<const char*, 12> names{"Иван",   "Сергей",  "Андрей", "Алексей", "Дмитрий", "Михаил",
                                      "Николай", "Павел",  "Олег",   "Юрий",    "Виктор",  "Артём"};
    std::array<const char*, 12> cars{"Toyota Camry",   "Kia Rio",        "Hyundai Solaris", "Lada Vesta",
                                     "Lada Granta",    "VW Polo",        "Skoda Octavia",   "Renault Logan",
                                     "Nissan Qashqai", "Ford Focus",     "Mazda CX-5",      "Chevrolet Niva"};
    // UTF-16 strings, so that element [0] is a whole Cyrillic letter; in UTF-8 it would be half of
    // one.
    std::array<const char16_t*, 12> letters{u"А", u"В", u"Е", u"К", u"М", u"Н", u"О", u"Р", u"С", u"Т", u"У", u"Х"};
};

void fill_orders(sqlite3* db, int count, const std::string& data) {
    const Pools pools;
    // The fixed seed repeats the sequence of draws. Adding or removing a pick() in the loop shifts
    // the values of all later rows.
    std::mt19937 rng(20260305);
    auto pick = [&rng](size_t n) { return size_t(rng() % n); };

    // One transaction around all the inserts; otherwise each row would be committed on its own,
    // which is far slower for 100 000 orders.
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, "BEGIN");
    sqlite3_stmt* st = nullptr;
    const char* sql =
        "INSERT INTO orders(number, date, client, phone, car, plate, total, data, updated, status, closed, paid, "
        "stage) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)";
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) fail(db, "prepare");

    // Orders run through eleven years up to the current one, oldest first, numbered per year.
    const int this_year = clock().now().date().year();
    const int years = 11;
    // Rounded up, so that i / per_year stays within 0 to 10 and no order lands after the current
    // year. For 1000 orders this is 91 a year: ten full years and 90 orders in the last.
    const int per_year = (count + years - 1) / years;
    for (int i = 0; i < count; ++i) {
        const int year = this_year - years + 1 + i / per_year;
        const int number = i % per_year + 1;
        // Spreads a year's orders evenly over its first 360 days, so the date never runs into the
        // next year. With 91 a year, the order at index 45 falls 45 * 360 / 91 = 178 days after 1
        // January.
        const QDate day = QDate(year, 1, 1).addDays((i % per_year) * 360 / per_year);
        const std::string date = day.toString(QStringLiteral("dd.MM.yyyy")).toStdString();
        const std::string client = std::string(pools.surnames[pick(pools.surnames.size())]) + " " +
                                   pools.names[pick(pools.names.size())];
        char phone[32];
        std::snprintf(phone, sizeof phone, "+7 9%02u %03u-%02u-%02u", unsigned(pick(100)), unsigned(pick(1000)),
                      unsigned(pick(100)), unsigned(pick(100)));
        const std::string car = pools.cars[pick(pools.cars.size())];
        // One letter, three digits from 100 to 999, two letters, then a region number from 1 to
        // 200.
        const std::string plate =
            (QString(QChar(pools.letters[pick(12)][0])) + QString::number(100 + pick(900)) +
             QChar(pools.letters[pick(12)][0]) + QChar(pools.letters[pick(12)][0]) + QString::number(pick(200) + 1))
                .toStdString();
        const std::string total = std::to_string(1000 + pick(90000)) + ".00";
        // The last 200 rows, which are the newest, stay open with nothing paid; the others are
        // closed on their own date and paid in full. A file of 200 orders or fewer has only open
        // ones.
        const bool open = i >= count - 200;
        const std::string closed = open ? "" : date;
        const std::string updated = day.toString(QStringLiteral("yyyy-MM-dd'T'10:00:00")).toStdString();

        auto text = [&](int col, const std::string& v) {
            // SQLite takes its own copy here, because some of the strings passed in are
            // temporaries that are gone before the step.
            sqlite3_bind_text(st, col, v.data(), int(v.size()), SQLITE_TRANSIENT);
        };
        sqlite3_bind_int64(st, 1, number);
        text(2, date);
        text(3, client);
        text(4, phone);
        text(5, car);
        text(6, plate);
        text(7, total);
        // Every row stores the same JSON, bound without copying since `data` outlives the
        // statement. Its client, date and car are therefore the sample order's and differ from the
        // row's own columns.
        sqlite3_bind_text(st, 8, data.data(), int(data.size()), SQLITE_STATIC);
        text(9, updated);
        text(10, open ? "open" : "closed");
        text(11, closed);
        text(12, open ? "0" : total);
        text(13, "");
        if (sqlite3_step(st) != SQLITE_DONE) fail(db, "insert");
        // A reset keeps the bindings, but all 13 are set again for the next row.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    // Continues the numbering of the last year: 1000 orders at 91 a year end with number 90, so
    // 1000 % 91 + 1 = 91 comes next.
    const std::string next = "INSERT OR REPLACE INTO settings VALUES ('next_number', '" +
                             std::to_string(count % per_year + 1) + "')";
    if (sqlite3_exec(db, next.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, "next_number");
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, "COMMIT");
}

}  // namespace

// Dated by the clock at each call, and always number 1: a caller that saves it repeatedly sets the
// number itself.
Order sample_order() {
    Order o;
    o.number = 1;
    o.date = clock().now().date().toString(QStringLiteral("dd.MM.yyyy"));
    o.client = QStringLiteral("Петров Иван Сергеевич");
    o.phone = QStringLiteral("+7 916 123-45-67");
    o.car = QStringLiteral("Toyota Camry 2.5, 2018");
    o.plate_vin = QStringLiteral("А123ВС777");
    o.mileage = QStringLiteral("84 500");
    o.reason = QStringLiteral("Стук в передней подвеске, плановое ТО");
    o.works = {
        work("Замена масла в двигателе и масляного фильтра", "0.5"),
        work("Замена воздушного фильтра", "0.2"),
        work("Замена стойки стабилизатора передней", "0.6", "2"),
        work("Диагностика подвески", "0.5"),
        work("Замена тормозных колодок передних", "1.1"),
    };
    o.apply_rate(D("1500"));
    o.parts = {
        part("Масло моторное 5W-30", "0888080845", "4.5", "950", "л", 101),
        part("Фильтр масляный", "04152-YZZA6", "1", "780", "шт", 102),
        part("Фильтр воздушный", "17801-0H050", "1", "1350", "шт", 103),
        part("Стойка стабилизатора передняя", "48820-06060", "2", "2100", "шт", 104),
        part("Колодки тормозные передние", "04465-33471", "1", "4900", "компл", 105),
    };
    o.discount = D("5");
    o.discount_percent = true;
    o.warranty = QStringLiteral("30 дней на выполненные работы");
    o.recommendations = QStringLiteral("Заменить задние колодки при следующем ТО");
    o.master = QStringLiteral("Соколов А.");
    Payment advance;
    advance.date = o.date;
    advance.amount = D("5000");
    advance.method = QStringLiteral("cash");
    Payment rest;
    rest.date = o.date;
    rest.amount = D("12000");
    rest.method = QStringLiteral("card");
    o.payments = {advance, rest};
    return o;
}

// ---------------------------------------------------------------- files

Files* Files::instance_ = nullptr;

Files& Files::get() {
    // Reached when a file is asked for before main() installs its object or after it has withdrawn
    // it.
    if (!instance_) throw std::logic_error("no benchmark files installed");
    return *instance_;
}

const QString& Files::master(int orders) {
    auto it = masters_.find(orders);
    // Each size is filled only once. The returned reference stays valid when other sizes are
    // added, as a std::map does not move its elements.
    if (it != masters_.end()) return it->second;
    const QString file = QDir(dir_.path()).filePath(QStringLiteral("master-%1.db").arg(orders));
    {
        Storage store(file);  // creates the schema
        // Serialized once here rather than for every row.
        const std::string data = dumps(sample_order().to_dict());
        fill_orders(store.db.handle(), orders, data);
        // A schema change can be tried on the filled files without touching the store.
        const QByteArray extra = qgetenv("VARKEL_BENCH_SQL");
        // Runs after the fill and before any copy is taken, so every copy of this master carries
        // the change.
        if (!extra.isEmpty()) store.db.exec_script(extra.toStdString());
    }
    return masters_.emplace(orders, file).first->second;
}

std::unique_ptr<Files::Copy> Files::copy(int orders) {
    const QString from = master(orders);
    // The counter gives each copy a new name, which matters because QFile::copy refuses to
    // overwrite an existing file.
    const QString to = QDir(dir_.path()).filePath(QStringLiteral("copy-%1.db").arg(++copies_));
    if (!QFile::copy(from, to)) throw std::runtime_error("cannot copy " + from.toStdString());
    return std::make_unique<Copy>(to);
}

// Declare the copy before the store or connection that opens it, so that the file is removed after
// they have closed.
Files::Copy::~Copy() { QFile::remove(path_); }

std::unique_ptr<Files::Copy> edition_file(int orders) {
    auto file = Files::get().copy(orders);
    BareDb db(file->path());
    // The inner double quotes are part of the stored value. A row already there under this key is
    // left as it is.
    db.exec("INSERT OR IGNORE INTO settings VALUES ('_telm_product', '\"Varkel-TELM-v1\"')");
    return file;
}

long long next_number_of(const QString& file) {
    BareDb db(file);
    Stmt st(db, "SELECT value FROM settings WHERE key='next_number'");
    if (!st.step()) throw std::runtime_error("no next_number");
    // The view is copied into a string for std::stoll, which throws if the value does not start
    // with a number.
    return std::stoll(std::string(st.text(0)));
}

// ---------------------------------------------------------------- bare SQLite

BareDb::BareDb(const QString& file) {
    const QByteArray path = file.toUtf8();
    if (sqlite3_open_v2(path.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK)
        fail(db_, "open");
    // Waits up to 10 seconds for another connection's lock before a call fails as busy.
    sqlite3_busy_timeout(db_, 10'000);
}

// Unlike sqlite3_close, this does not refuse when a statement is still unfinalized; the connection
// then lingers until that statement goes.
BareDb::~BareDb() { sqlite3_close_v2(db_); }

void BareDb::exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db_, sql);
}

Stmt::Stmt(BareDb& db, const char* sql) : db_(db.handle()) {
    // The persistent flag tells SQLite that the statement will be kept and reused for long. Only
    // the first statement in `sql` is compiled.
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st_, nullptr) != SQLITE_OK) fail(db_, sql);
}

Stmt& Stmt::bind(int i, long long v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
}

// Parameters count from 1, columns from 0. The text is not copied, so it must stay alive and
// unchanged until the statement has run or the parameter is bound again. A default-constructed
// view has a null pointer and binds NULL, whereas "" binds empty text.
Stmt& Stmt::bind(int i, std::string_view text) {
    sqlite3_bind_text(st_, i, text.data(), int(text.size()), SQLITE_STATIC);
    return *this;
}

Stmt& Stmt::bind_null(int i) {
    sqlite3_bind_null(st_, i);
    return *this;
}

// After the last row, or once a statement without rows is done, this gives false; any other
// result, such as a lock that outlasts the timeout, throws.
bool Stmt::step() {
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, "step");
}

void Stmt::run() {
    if (step()) fail(db_, "a statement without rows returned one");
    reset();
}

// Needed before binding again once a statement has been stepped. Bound values survive it.
void Stmt::reset() { sqlite3_reset(st_); }

std::string_view Stmt::text(int col) const {
    // Fetch the text before its length: this call may convert the value, and the byte count then
    // refers to the converted text. The view points into SQLite's memory and ends with the next
    // step, reset or finalize. NULL and empty text both come back empty; type() tells them apart.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
    return p ? std::string_view(p, size_t(sqlite3_column_bytes(st_, col))) : std::string_view();
}

}  // namespace app::bench
