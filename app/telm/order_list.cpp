// The order list beside the form: entries, the search and the one-line look.

#include "app/telm/order_list.h"

#include "app/core/pystr.h"
#include "app/model/models.h"
#include "app/store/storage.h"
#include "app/telm/window.h"

#include <algorithm>

namespace app::telm {

QString history_text(const Row& row) {
    // Made for every entry a view shows, so it is built in one string of the
    // right size instead of through a chain of temporary ones.
    const QString number = number_text(row.integer("number"));
    const QString date = row.text("date");
    QString client = row.text("client");
    if (client.isEmpty()) client = QStringLiteral("Без имени");
    QString car = row.text("car");
    if (car.isEmpty()) car = QStringLiteral("Автомобиль не указан");
    const QString money = fmt_money(D(row["total"]));
    const QStringView state = row.text("status") == u"closed" ? QStringView(u"Готов") : QStringView(u"В работе");
    constexpr QStringView numero = u"№ ", dot = u" · ", rubles = u" ₽ · ";
    QString text;
    text.reserve(numero.size() + number.size() + dot.size() + date.size() + client.size() + car.size() +
                 money.size() + rubles.size() + state.size() + 3);
    text.append(numero).append(number).append(dot).append(date).append(u'\n');
    text.append(client).append(u'\n').append(car).append(u'\n');
    text.append(money).append(rubles).append(state);
    return text;
}

// ---------------------------------------------------------------- entries

void OrderListModel::reset_to(const std::function<void()>& read) {
    beginResetModel();
    index_.reset();
    shown_.clear();
    head_.clear();
    count_ = 0;
    try {
        read();
    } catch (...) {
        // Views must not be left inside a reset; a list that could not be read shows nothing.
        index_.reset();
        shown_.clear();
        head_.clear();
        count_ = 0;
        endResetModel();
        throw;
    }
    endResetModel();
}

OrderListModel::OrderListModel(QObject* parent)
    : QAbstractListModel(parent), worker_([this](std::uint64_t ticket, std::vector<int> positions) {
          // On the searching thread: the result goes to the window's thread,
          // where it is dropped when another search was asked for meanwhile.
          QMetaObject::invokeMethod(
              this,
              [this, ticket, positions = std::move(positions)]() mutable {
                  if (ticket != ticket_ || !worker_.latest(ticket)) return;
                  ticket_ = 0;
                  show(std::move(positions));
              },
              Qt::QueuedConnection);
      }) {}

OrderListModel::~OrderListModel() = default;

void OrderListModel::refill(Storage& storage, const OrderSearch& wanted) {
    if (!current(storage)) {
        // Read anew, and searched at once: the reading costs far more.
        ticket_ = 0;
        worker_.cancel();
        reset_to([&] {
            index_ = std::make_shared<OrderIndex>(storage);
            shown_ = *index_->find(wanted, [] { return false; });
            count_ = int(shown_.size());
        });
        return;
    }
    if (index_->size() <= kSearchedInPlace) {
        ticket_ = 0;
        worker_.cancel();
        show(*index_->find(wanted, [] { return false; }));
        return;
    }
    ticket_ = worker_.ask(index_, wanted);
}

bool OrderListModel::current(Storage& storage) const { return index_ && index_->current(storage); }

void OrderListModel::take_stored(Storage& storage, long long id) {
    if (!index_) return;
    // A search over the rows gives up before they change, and is asked for again by the next refill.
    ticket_ = 0;
    worker_.cancel();
    index_->reread(storage, id);
}

bool OrderListModel::searching() const { return ticket_ != 0; }

void OrderListModel::show(std::vector<int> positions) {
    beginResetModel();
    shown_ = std::move(positions);
    count_ = int(shown_.size());
    endResetModel();
}

void OrderListModel::refill_head(Storage& storage, size_t head) {
    reset_to([&] {
        index_.reset();
        const long long all = storage.list_orders_head(head_, head);
        count_ = int(std::max<long long>(all, static_cast<long long>(head_.size())));
    });
}

int OrderListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

QVariant OrderListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count_) return {};
    const auto entry = size_t(index.row());
    // An entry past the rows read so far (before the whole list is read) is
    // four empty lines: the view takes every entry's height from the last one.
    if (!index_ && entry >= head_.size())
        return role == Qt::DisplayRole ? QVariant(QStringLiteral("\n\n\n")) : QVariant();
    const auto place = index_ ? size_t(shown_[entry]) : entry;
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return history_text(index_ ? index_->row(place) : head_[place]);
    if (role == Qt::UserRole) return index_ ? index_->id(place) : head_[place].integer("id");
    return {};
}

int OrderListModel::row_of(long long id) const {
    if (!index_) {
        for (size_t i = 0; i < head_.size(); ++i)
            if (head_[i].integer("id") == id) return int(i);
        return -1;
    }
    for (size_t i = 0; i < shown_.size(); ++i)
        if (index_->id(size_t(shown_[i])) == id) return int(i);
    return -1;
}

// ---------------------------------------------------------------- one-line entries

void OneLineEntries::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    option->features &= ~QStyleOptionViewItem::WrapText;
    option->textElideMode = Qt::ElideRight;
}

QSize OneLineEntries::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The list gives every entry its whole width; asking for no more keeps a
    // long line from widening the list past its pane, where it would be cut
    // off by the edge instead of shortened.
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setWidth(1);
    return size;
}

}  // namespace app::telm
