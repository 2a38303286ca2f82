#pragma once
// The order list beside the form: the text of one entry, the entries as a
// model (what the search finds is in order_search.h), and a delegate that
// keeps every entry four lines high.

#include "app/core/db.h"
#include "app/telm/order_search.h"

#include <QAbstractListModel>
#include <QString>
#include <QStyledItemDelegate>

#include <functional>
#include <vector>

namespace app {
class Storage;
}

namespace app::telm {

// One entry of the order list, four lines: number and date, client, car,
// total and state.
QString history_text(const Row& row);

// The entries of the order list: the orders the search finds, newest first,
// with the order's id under Qt::UserRole. Every order's row is read once and
// kept with what it is found by (OrderIndex); a search reads the store again
// only when the store was written to by other means than the window's own
// saves, which refresh the one order saved. Up to kSearchedInPlace orders a
// search runs at once; in a longer list it runs on a thread of the model's
// own, and a key typed meanwhile takes its place, so the window's thread never
// waits for a search and the result of an earlier key is never shown once a
// later one is typed. A list longer than kReadInPlace is read again on another
// thread, through a connection of its own and in short pieces: meanwhile the
// entries and a search typed meanwhile stay with the list read before (at the
// start, the first entries), and the last search is applied to the new list
// when it is ready. Every refill ends in a reset of the model, at
// once or when the search or the reading is done. An entry's text is made
// when a view asks for it.
class OrderListModel : public QAbstractListModel {
    Q_OBJECT
public:
    // The orders searched on the window's thread: a few milliseconds at most.
    static constexpr size_t kSearchedInPlace = 5000;
    // The orders read on the window's thread: a few tens of milliseconds at most.
    static constexpr size_t kReadInPlace = 2000;
    // The rows of one piece of a reading on the other thread: the window's save
    // waits for the file at most as long as such a piece is read.
    static constexpr size_t kReadPiece = 250;

    // What the store has seen written: another connection's commits move
    // data_version, the writes of the store's own connection total_changes.
    struct Stamp {
        long long data_version = 0;
        long long total_changes = 0;
        bool operator==(const Stamp&) const = default;
    };

    explicit OrderListModel(Storage& storage, QObject* parent = nullptr);
    ~OrderListModel() override;
    // Shows the orders `wanted` finds, reading the list again first when the
    // store was written to since it was read.
    void refill(const OrderSearch& wanted);
    // The store's stamp now.
    Stamp stamp() const;
    // Whether the orders read (or being read) are what the store holds now.
    bool current() const;
    // After the window stored an order, the store's stamp taken just before:
    // the order's entry is read again at once, and when the store holds no
    // other write since the list was read, the list stays current without
    // reading the others. A write by another connection meanwhile (while the
    // save waited for the file, say) leaves the list to be read again.
    void stored(long long id, const Stamp& before);
    // The first `head` entries of the whole list and the count of all orders,
    // for the first picture of the window: the list is as long as the whole one
    // (its scroll bar and count are right), the entries past the head are four
    // empty lines, as tall as the others, until refill() reads them.
    void refill_head(size_t head);
    // Whether every entry is read (false only until the first refill's rows are in).
    bool whole() const { return bool(index_); }
    // Whether a search or a reading of the list is still under way; the entries then are those of the one before.
    bool searching() const { return ticket_ != 0 || reading_; }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // The entry of an order, or -1 when the list does not show it.
    int row_of(long long id) const;
    // For tests of what the window's thread does: the order rows read on it so
    // far, the orders searched on it, and the results the search thread has
    // sent it (queued, maybe not yet taken).
    size_t rows_read_here() const { return rows_read_here_; }
    size_t searched_here() const { return searched_here_; }
    int results_sent() const { return results_sent_.load(); }

private:
    // Reads the whole list on the window's thread and shows what `wanted_` finds in it.
    void read_in_place();
    // Starts reading the whole list on the reading thread.
    void start_reading();
    // On the window's thread, when the reading thread has read the list.
    void read_done(std::uint64_t ticket, std::shared_ptr<OrderIndex> index, const std::exception_ptr& error);
    // Shows what `wanted_` finds in index_, at once or when the search thread is done.
    void search();
    // Makes a search under way give up: the rows are about to change, or another list comes.
    void stop_search();
    // Shows the orders at these places of `index`.
    void show(std::shared_ptr<const OrderIndex> index, std::vector<int> positions);

    Storage& storage_;
    QString file_;  // the store's file, read by the reading thread; empty for a store in memory
    OrderSearch wanted_{QString()};            // the search last asked for
    std::shared_ptr<OrderIndex> index_;        // every order, as last read (or being read again)
    std::shared_ptr<const OrderIndex> shown_index_;  // the index that shown_ points into
    std::vector<int> shown_;                   // the entries: places in shown_index_
    RowList head_;                             // the entries read before the whole list
    int count_ = 0;                            // entries shown
    std::optional<Stamp> known_;               // the store's stamp that index_ (with the reading under way) stands for
    bool reading_ = false;                     // the reading thread is reading the list
    std::vector<long long> stored_meanwhile_;  // orders the window stored while the list was being read
    std::uint64_t ticket_ = 0;                 // of the last search asked for
    std::uint64_t read_ticket_ = 0;            // of the last reading asked for
    std::unique_ptr<Db> reading_db_;           // the reading thread's connection
    size_t rows_read_here_ = 0;
    size_t searched_here_ = 0;
    std::atomic<int> results_sent_{0};
    // Last: their threads end before the rest goes.
    LatestWork searcher_;
    LatestWork reader_;
};

// Shows each line of an entry on one line, cut short with "…" when the list is
// too narrow for it, so a long name never makes an entry taller than the others.
class OneLineEntries : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

}  // namespace app::telm
