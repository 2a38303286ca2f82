// The order list's search: what a typed text finds, every order's key kept in
// memory, and the thread that searches them.

#include "app/telm/order_search.h"

#include "app/core/pystr.h"
#include "app/crm/crm.h"
#include "app/store/storage.h"
#include "app/telm/phone.h"
#include "app/telm/window.h"

#include <QtGlobal>

#include <algorithm>

namespace app::telm {

// ---------------------------------------------------------------- keys

OrderKey order_key(const Row& row) {
    OrderKey key;
    // The columns and the rule by which the store's own search skips a cell.
    for (const char* column : {"number", "date", "client", "phone", "car", "plate"}) {
        if (row.type(column) != Row::Type::Text && !truthy(row[column])) continue;
        key.columns.append(kColumnBreak).append(row.text(column).toLower());
    }
    key.number = row.integer("number");
    key.number_shown = number_text(key.number);
    const QString phone = row.text("phone");
    key.phone_digits = norm_phone(phone);
    key.phone_national = national_number(phone);
    key.plate = _anorm(row.text("plate"));
    return key;
}

// ---------------------------------------------------------------- what is typed

namespace {

bool only_digits(QStringView text) {
    for (QChar c : text)
        if (!c.isDigit()) return false;
    return !text.isEmpty();
}

// Digits with the marks a phone number is written with: +7 (916) 123-45-67.
bool phone_like(QStringView text) {
    bool digit = false;
    for (QChar c : text) {
        if (c.isDigit()) digit = true;
        else if (!c.isSpace() && c != u'+' && c != u'(' && c != u')' && c != u'-') return false;
    }
    return digit;
}

QString ascii_digits(QStringView typed) {
    QString digits;
    for (QChar c : typed)
        if (c >= u'0' && c <= u'9') digits += c;
    return digits;
}

// "+7…": the 7 is the country code, not a digit of the number.
bool country_code_typed(QStringView typed) {
    const QString digits = ascii_digits(typed);
    return typed.startsWith(u'+') && !digits.isEmpty() && digits[0] == u'7';
}

// A phone read out from its start: "8 916…", "7916…", "+7 916…". The digits
// after the prefix, which begin the number proper; empty when what was typed
// does not begin so or nothing follows the prefix yet. Without a "+" the
// prefix may as well be the number's own first digit ("7916" of
// +7 (791) 6…), so the search then reads what was typed both ways.
QString dictated_start(QStringView typed) {
    const QString digits = ascii_digits(typed);
    const bool plus = typed.startsWith(u'+');
    if (digits.size() < 2 || !(digits[0] == u'7' || (!plus && digits[0] == u'8'))) return QString();
    return digits.sliced(1);
}

}  // namespace

OrderSearch::OrderSearch(const QString& typed) : needle_(py_strip(typed).toLower()) {
    if (needle_.isEmpty()) return;
    broken_ = needle_.contains(QChar(kColumnBreak));
    if (only_digits(needle_)) {
        qsizetype zeros = 0;
        while (zeros < needle_.size() - 1 && needle_[zeros] == u'0') ++zeros;
        number_ = needle_.sliced(zeros);
        bool fits = false;
        const long long value = number_.toLongLong(&fits);
        if (fits) number_value_ = value;
    }
    if (phone_like(needle_)) {
        if (!country_code_typed(needle_)) phone_ = norm_phone(needle_);
        dictated_ = dictated_start(needle_);
    }
    plate_ = _anorm(needle_);
}

bool OrderSearch::matches(const Row& row, const OrderKey& key) const {
    if (needle_.isEmpty()) return true;
    // Without a break in the needle, a match in the joined columns lies within one of them.
    if (broken_ ? order_row_matches(row, needle_) : key.columns.contains(needle_)) return true;
    // "004" finds № 0042 as the list shows it; "00042" finds 42 itself.
    if (!number_.isEmpty() && (key.number_shown.contains(needle_) || key.number == number_value_)) return true;
    if (!phone_.isEmpty() && key.phone_digits.contains(phone_)) return true;
    if (!dictated_.isEmpty() && key.phone_national.startsWith(dictated_)) return true;
    return !plate_.isEmpty() && key.plate.contains(plate_);
}

// ---------------------------------------------------------------- orders in memory

OrderIndex::OrderIndex(Storage& storage) {
    // Read newest first, kept oldest first: a new order then goes at the end
    // and every other keeps its place.
    storage.each_order(std::nullopt, QString(),
                       [&](const Row& row) { orders_.push_back({row, order_key(row), row.integer("id")}); });
    std::reverse(orders_.begin(), orders_.end());
}

bool OrderIndex::reread(Storage& storage, long long id) {
    std::optional<Row> row = storage.list_row(id);
    if (!row) return false;
    Entry entry{std::move(*row), {}, id};
    entry.key = order_key(entry.row);
    const auto at = std::lower_bound(orders_.begin(), orders_.end(), id,
                                     [](const Entry& order, long long wanted) { return order.id < wanted; });
    const bool known = at != orders_.end() && at->id == id;
    if (!known && at != orders_.end()) return false;  // not the newest: the others would move
    const std::lock_guard hold(lock_);
    if (known) *at = std::move(entry);
    else orders_.push_back(std::move(entry));
    return true;
}

std::optional<std::vector<int>> OrderIndex::find(const OrderSearch& wanted,
                                                 const std::function<bool()>& give_up) const {
    const std::lock_guard hold(lock_);
    std::vector<int> found;
    if (wanted.blank()) found.reserve(orders_.size());
    for (size_t left = orders_.size(); left > 0; --left) {
        if (left % 1024 == 0 && give_up()) return std::nullopt;
        const size_t i = left - 1;
        if (wanted.matches(orders_[i].row, orders_[i].key)) found.push_back(int(i));
    }
    return found;
}

std::optional<std::vector<OrderIndex::Entry>> read_in_pieces(Db& db, size_t piece,
                                                             const std::function<bool()>& give_up) {
    std::vector<OrderIndex::Entry> orders;
    RowList rows;
    std::optional<long long> below;
    for (;;) {
        if (give_up()) return std::nullopt;
        // The keys are made after the piece's read has ended: the file is
        // held only while its rows are read.
        Storage::list_piece(db, below, piece, rows);
        for (const Row& row : rows) orders.push_back({row, order_key(row), row.integer("id")});
        if (rows.size() < piece) break;
        below = orders.back().id;
    }
    std::reverse(orders.begin(), orders.end());
    return orders;
}

// ---------------------------------------------------------------- the working thread

LatestWork::~LatestWork() {
    {
        const std::lock_guard hold(mutex_);
        stopping_ = true;
        job_.reset();
    }
    ++ticket_;  // the running job gives up
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void LatestWork::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

std::uint64_t LatestWork::ask(Job job) {
    const std::uint64_t ticket = ++ticket_;
    {
        const std::lock_guard hold(mutex_);
        job_.emplace(ticket, std::move(job));
        start();
    }
    wake_.notify_one();
    return ticket;
}

std::uint64_t LatestWork::cancel() {
    const std::lock_guard hold(mutex_);
    job_.reset();
    return ++ticket_;
}

void LatestWork::release(std::shared_ptr<const void> held) {
    if (!held) return;
    {
        const std::lock_guard hold(mutex_);
        released_.push_back(std::move(held));
        start();
    }
    wake_.notify_one();
}

void LatestWork::run() {
    for (;;) {
        std::optional<std::pair<std::uint64_t, Job>> job;
        std::vector<std::shared_ptr<const void>> released;
        {
            std::unique_lock hold(mutex_);
            wake_.wait(hold, [this] { return stopping_ || job_.has_value() || !released_.empty(); });
            if (stopping_) return;
            job.swap(job_);
            released.swap(released_);
        }
        released.clear();
        if (!job) continue;
        const std::uint64_t ticket = job->first;
        try {
            job->second(ticket, [&] { return !latest(ticket); });
        } catch (const std::exception& error) {
            // A job reports its own failures; this one is only logged.
            qWarning("The order list's work failed: %s", error.what());
        }
        job.reset();  // what the job holds is let go of here
    }
}

}  // namespace app::telm
