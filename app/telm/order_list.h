#pragma once
// The order list beside the form: the text of one entry, what the search field
// finds, the entries as a model, and a delegate that keeps every entry four
// lines high.

#include "app/core/db.h"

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

// What the search field of the order list finds. Besides the text of the
// number, date, client, phone, car or plate (as the store searches), an order
// is found by its number as the list shows it ("0003") or with any leading
// zeros, by the digits of its phone whatever the separators ("916123"), by its
// phone as a client dictates it, from a leading 8, 7 or +7 ("8916", "+7 916"),
// and by its plate typed in Latin or Cyrillic look-alike letters ("A777AA").
class OrderSearch {
public:
    explicit OrderSearch(const QString& typed);
    // Nothing to look for: every order is shown.
    bool blank() const { return needle_.isEmpty(); }
    bool matches(const Row& row) const;

private:
    QString needle_;  // stripped, lower case
    QString number_;  // digits without leading zeros, when only digits were typed
    QString phone_;   // the phone key of what was typed, when it reads as a phone
    QString dictated_;  // the digits after a leading 8, 7 or +7: the start of the number proper
    QString plate_;   // the comparison key of what was typed, look-alikes made one
};

// The entries of the order list: the rows the search finds, newest first, with
// the order's id under Qt::UserRole. An entry's text is made when a view asks
// for it, so a refill costs the query and not thousands of texts of which a
// screen shows a score. The rows are read in place of the last refill's.
class OrderListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void refill(Storage& storage, const OrderSearch& wanted);
    // The first `head` entries of the whole list and the count of all orders,
    // for the first picture of the window: the list is as long as the whole one
    // (its scroll bar and count are right), the entries past the head are four
    // empty lines, as tall as the others, until refill() reads them.
    void refill_head(Storage& storage, size_t head);
    // Whether every entry is read (false only between refill_head and refill).
    bool whole() const { return rows_.size() == size_t(count_); }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // The entry of an order, or -1 when the list does not show it.
    int row_of(long long id) const;

private:
    // Empties the list and runs `read` inside one reset of the model.
    void reset_to(const std::function<void()>& read);

    RowList rows_;
    std::vector<long long> ids_;  // of rows_, for finding an entry by its order
    int count_ = 0;               // entries shown: rows_.size() once whole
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
