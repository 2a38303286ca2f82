#pragma once
// What the search field of the order list finds, and every order's list row
// kept in memory with what it is found by, so that a search reads nothing
// from the store and may run off the window's thread.

#include "app/core/db.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace app {
class Storage;
}

namespace app::telm {

// What one order is found by, worked out once when its row is read.
struct OrderKey {
    // The texts of the number, date, client, phone, car and plate in lower
    // case, each after a kColumnBreak; a cell the store's search skips (NULL,
    // the number 0) is left out.
    QString columns;
    long long number = 0;
    QString number_shown;    // as the list shows it: 0042
    QString phone_digits;    // the phone's digits, the last ten
    QString phone_national;  // the phone's number proper, without +7 or a trunk prefix
    QString plate;           // the plate's comparison key, look-alike letters made one
};

// Stands between two columns of OrderKey::columns.
inline constexpr char16_t kColumnBreak = u'\x1f';

OrderKey order_key(const Row& row);

// What the search field of the order list finds. Besides the text of the
// number, date, client, phone, car or plate (as the store searches), an order
// is found by its number as the list shows it ("0003") or with any leading
// zeros, by the digits of its phone whatever the separators ("916123"), by its
// phone as a client dictates it, from a leading 8, 7 or +7 ("8916", "+7 916"),
// and by its plate typed in Latin or Cyrillic look-alike letters ("A777AA").
// After a "+" the 7 is the country code: "+7 916" finds the numbers that begin
// with 916, never the digits 7916 elsewhere in a number.
class OrderSearch {
public:
    explicit OrderSearch(const QString& typed);
    // Nothing to look for: every order is shown.
    bool blank() const { return needle_.isEmpty(); }
    // Whether an order is found, by its row and the key made of it.
    bool matches(const Row& row, const OrderKey& key) const;

private:
    QString needle_;  // stripped, lower case
    bool broken_ = false;  // the needle holds a kColumnBreak: the columns are searched one by one
    QString number_;  // digits without leading zeros, when only digits were typed
    std::optional<long long> number_value_;  // number_ as a number, when it is one
    QString phone_;   // the digits of what was typed, when it reads as a phone with no country code
    QString dictated_;  // the digits after a leading 8, 7 or +7: the start of the number proper
    QString plate_;   // the comparison key of what was typed, look-alikes made one
};

// Every order's list row and key, as the store held them when they were
// read. The rows are changed only on the window's thread and only under the
// lock that a search holds while it runs, so a search may run on another
// thread; one that runs long gives way when asked to (`give_up`).
class OrderIndex {
public:
    // Reads every order of the store.
    explicit OrderIndex(Storage& storage);
    // Whether the store still holds what was read: nothing has been written
    // since, by this connection or another.
    bool current(Storage& storage) const;
    // Reads one order again after this connection stored it, and takes the
    // store as it now is as read: a changed order keeps its place, a new one
    // (the newest) is added. An order gone, or one that would move others,
    // changes nothing, so that current() then tells the whole list to be read
    // again. Callers make a search running meanwhile give up first, or this
    // waits for it.
    void reread(Storage& storage, long long id);

    size_t size() const { return orders_.size(); }
    const Row& row(size_t i) const { return orders_[i].row; }
    long long id(size_t i) const { return orders_[i].id; }

    // The positions of the orders found, newest first; nothing when `give_up`
    // returned true on the way.
    std::optional<std::vector<int>> find(const OrderSearch& wanted, const std::function<bool()>& give_up) const;

private:
    struct Stamp {
        long long data_version = 0;   // moves when another connection writes
        long long total_changes = 0;  // moves when this connection writes
        bool operator==(const Stamp&) const = default;
    };
    static Stamp stamp_of(Storage& storage);

    struct Kept {
        Row row;
        OrderKey key;
        long long id;  // the row's, kept as a number for the look-up by id
    };

    mutable std::mutex lock_;
    std::vector<Kept> orders_;  // oldest first, so ascending ids
    Stamp stamp_;
};

// One thread that runs the latest search asked of it. Asking again makes a
// search still waiting be dropped and the running one give up, so a new key
// never waits for the search of the last one. `found` is called on that
// thread with the ticket of the search and the positions found.
class SearchWorker {
public:
    using Found = std::function<void(std::uint64_t ticket, std::vector<int> positions)>;
    explicit SearchWorker(Found found) : found_(std::move(found)) {}
    ~SearchWorker();
    SearchWorker(const SearchWorker&) = delete;
    SearchWorker& operator=(const SearchWorker&) = delete;

    // Queues a search in place of any other; returns its ticket.
    std::uint64_t ask(std::shared_ptr<const OrderIndex> index, OrderSearch wanted);
    // Drops or stops whatever search is queued or running; returns a ticket
    // that no search carries.
    std::uint64_t cancel();
    // Whether a search's ticket is still the last one given out.
    bool latest(std::uint64_t ticket) const { return ticket == ticket_.load(); }

private:
    struct Job {
        std::uint64_t ticket;
        std::shared_ptr<const OrderIndex> index;
        OrderSearch wanted;
    };
    void run();

    Found found_;
    std::atomic<std::uint64_t> ticket_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Job> job_;
    bool stopping_ = false;
    std::thread thread_;  // started with the first search
};

}  // namespace app::telm
