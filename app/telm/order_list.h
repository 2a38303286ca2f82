#pragma once
// The order list beside the form: the text of one entry, the entries as a
// model (what the search finds is in order_search.h), and a delegate that keeps every entry four
// lines high.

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
// later one is typed. Every refill ends in a reset of the model, at once or
// when the search is done. An entry's text is made when a view asks for it.
class OrderListModel : public QAbstractListModel {
    Q_OBJECT
public:
    // The orders searched on the window's thread: a few milliseconds at most.
    static constexpr size_t kSearchedInPlace = 5000;

    explicit OrderListModel(QObject* parent = nullptr);
    ~OrderListModel() override;
    void refill(Storage& storage, const OrderSearch& wanted);
    // Whether the orders read are still what the store holds.
    bool current(Storage& storage) const;
    // After the window stored an order: its entry read again, so that the
    // next refill need not read the others. Only when current() held before
    // the store was written.
    void take_stored(Storage& storage, long long id);
    // The first `head` entries of the whole list and the count of all orders,
    // for the first picture of the window: the list is as long as the whole one
    // (its scroll bar and count are right), the entries past the head are four
    // empty lines, as tall as the others, until refill() reads them.
    void refill_head(Storage& storage, size_t head);
    // Whether every entry is read (false only between refill_head and refill).
    bool whole() const { return bool(index_); }
    // Whether a search is still running; the entries then are those of the one before.
    bool searching() const;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // The entry of an order, or -1 when the list does not show it.
    int row_of(long long id) const;

private:
    // Empties the list and runs `read` inside one reset of the model.
    void reset_to(const std::function<void()>& read);
    // Shows the orders at these places of index_.
    void show(std::vector<int> positions);

    std::shared_ptr<OrderIndex> index_;  // every order, once the whole list is read
    std::vector<int> shown_;             // the entries: places in index_
    RowList head_;                       // the entries read before the whole list
    int count_ = 0;                      // entries shown
    std::uint64_t ticket_ = 0;           // of the last search asked for
    SearchWorker worker_;                // last: its thread ends before the rest goes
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
