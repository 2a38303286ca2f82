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
#include <utility>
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
// thread; one that runs long gives way when asked to (`give_up`). Whether the
// rows are still what the store holds is for the owner to know.
class OrderIndex {
public:
    struct Entry {
        Row row;
        OrderKey key;
        long long id;  // the row's, kept as a number for the look-up by id
    };

    // Reads every order of the store through its own connection.
    explicit OrderIndex(Storage& storage);
    // The orders read elsewhere, oldest first.
    explicit OrderIndex(std::vector<Entry> oldest_first) : orders_(std::move(oldest_first)) {}
    // Reads one order again after it was stored: a changed order keeps its
    // place, a new one (the newest) is added. False, with nothing changed, for
    // an order gone or one that would move others: then only reading the whole
    // list again brings it in. Callers make a search running meanwhile give up
    // first, or this waits for it.
    bool reread(Storage& storage, long long id);

    size_t size() const { return orders_.size(); }
    const Row& row(size_t i) const { return orders_[i].row; }
    long long id(size_t i) const { return orders_[i].id; }

    // The positions of the orders found, newest first; nothing when `give_up`
    // returned true on the way.
    std::optional<std::vector<int>> find(const OrderSearch& wanted, const std::function<bool()>& give_up) const;

private:
    mutable std::mutex lock_;
    std::vector<Entry> orders_;  // oldest first, so ascending ids
};

// Every order's list row and key, read through `db` (a connection of the
// caller's own to the store's file) in pieces of `piece` rows, oldest first.
// Each piece is a read of its own, so a writer to the file waits for one piece
// at most; an order written between two pieces may be read as it was before,
// which the caller finds out by the store's stamp. Nothing when `give_up`
// returned true between two pieces.
std::optional<std::vector<OrderIndex::Entry>> read_in_pieces(Db& db, size_t piece,
                                                             const std::function<bool()>& give_up);

// One thread that runs the latest job asked of it. Asking again makes a job
// still waiting be dropped and the running one give up, so a new request never
// waits for the last one. A job runs on that thread with its ticket and a test
// of whether it should give up (a later job was asked for, or the work cancelled).
class LatestWork {
public:
    using GiveUp = std::function<bool()>;
    using Job = std::function<void(std::uint64_t ticket, const GiveUp& give_up)>;
    LatestWork() = default;
    ~LatestWork();
    LatestWork(const LatestWork&) = delete;
    LatestWork& operator=(const LatestWork&) = delete;

    // Queues a job in place of any other; returns its ticket.
    std::uint64_t ask(Job job);
    // Drops or stops whatever job is queued or running; returns a ticket that no job carries.
    std::uint64_t cancel();
    // Whether a job's ticket is still the last one given out.
    bool latest(std::uint64_t ticket) const { return ticket == ticket_.load(); }
    // Lets go of `held` on the thread, so that the caller's thread does not
    // spend its time freeing it (a list of many rows).
    void release(std::shared_ptr<const void> held);

private:
    void run();
    void start();  // under mutex_

    std::atomic<std::uint64_t> ticket_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::pair<std::uint64_t, Job>> job_;
    std::vector<std::shared_ptr<const void>> released_;
    bool stopping_ = false;
    std::thread thread_;  // started with the first job
};

}  // namespace app::telm
