// The order list beside the form: entries, the search and the one-line look.

#include "app/telm/order_list.h"

#include "app/core/pystr.h"
#include "app/model/models.h"
#include "app/store/storage.h"
#include "app/telm/error_hook.h"
#include "app/telm/window.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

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

namespace {

// The store's file as SQLite names it; empty for a store in memory, which no
// other connection can read.
QString file_of(Storage& storage) {
    const char* name = sqlite3_db_filename(storage.db.handle(), "main");
    return name ? QString::fromUtf8(name) : QString();
}

bool never() { return false; }

}  // namespace

OrderListModel::OrderListModel(Storage& storage, QObject* parent)
    : QAbstractListModel(parent), storage_(storage), file_(file_of(storage)) {}

OrderListModel::~OrderListModel() = default;

OrderListModel::Stamp OrderListModel::stamp() const {
    return {storage_.db.data_version(), storage_.db.total_changes()};
}

bool OrderListModel::current() const { return known_ && *known_ == stamp(); }

void OrderListModel::refill(const OrderSearch& wanted) {
    wanted_ = wanted;
    if (!current()) {
        // How long the list is, as last seen: the whole list, or at the start the count beside its head.
        const size_t length = index_ ? index_->size() : size_t(count_);
        if (file_.isEmpty() || (!index_ && head_.empty()) || length <= kReadInPlace) {
            read_in_place();
            return;
        }
        start_reading();
    }
    // Meanwhile the search runs over the list read before.
    search();
}

void OrderListModel::read_in_place() {
    reader_.cancel();
    reading_ = false;
    stored_meanwhile_.clear();
    stop_search();
    known_.reset();
    const Stamp before = stamp();  // taken before the rows: a write in between is read again next time
    auto index = std::make_shared<OrderIndex>(storage_);
    rows_read_here_ += index->size();
    searched_here_ += index->size();
    known_ = before;
    index_ = index;
    show(std::move(index), *index_->find(wanted_, never));
}

void OrderListModel::start_reading() {
    // Whatever is committed from here on moves the stamp, or is one of the
    // window's own saves, which read_done() reads again.
    known_ = stamp();
    stored_meanwhile_.clear();
    reading_ = true;
    read_ticket_ = reader_.ask([this, file = file_](std::uint64_t ticket, const LatestWork::GiveUp& give_up) {
        std::shared_ptr<OrderIndex> index;
        std::exception_ptr error;
        try {
            if (!reading_db_) {
                // Read-only: it never makes a file where the store's is gone, and writes nothing.
                reading_db_ = std::make_unique<Db>(file, Db::Access::read_only);
                // Its pages are of no use after the next commit to the file, the
                // window's own saves included: SQLite's small default will do.
                reading_db_->exec_script("PRAGMA cache_size=-2000");
            }
            std::optional<std::vector<OrderIndex::Entry>> orders = read_in_pieces(*reading_db_, kReadPiece, give_up);
            if (!orders) return;
            index = std::make_shared<OrderIndex>(std::move(*orders));
        } catch (...) {
            error = std::current_exception();
            reading_db_.reset();  // opened anew for the next reading
        }
        QMetaObject::invokeMethod(
            this,
            [this, ticket, index = std::move(index), error]() mutable {
                guarded([&] { read_done(ticket, std::move(index), error); });
            },
            Qt::QueuedConnection);
    });
}

void OrderListModel::read_done(std::uint64_t ticket, std::shared_ptr<OrderIndex> index,
                               const std::exception_ptr& error) {
    if (ticket != read_ticket_ || !reader_.latest(ticket)) {
        reader_.release(std::move(index));  // a later reading is under way
        return;
    }
    reading_ = false;
    // Until the rows are in, the list stands for nothing the store holds.
    const std::optional<Stamp> expected = std::exchange(known_, std::nullopt);
    if (error) {
        // The entries stay those read before, and the list stands for nothing
        // the store holds: the next refill (the next save, search or change)
        // reads it again beside the window. A failure here is mostly passing
        // (the file held past the time-out), and reading on the window's
        // thread instead would hold every later refill.
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& failure) {
            qWarning("The order list could not be read beside the window: %s", failure.what());
        } catch (...) {
            qWarning("The order list could not be read beside the window");
        }
        stored_meanwhile_.clear();
        return;
    }
    // The orders the window stored meanwhile may have been read before they were.
    bool whole = true;
    for (const long long id : std::exchange(stored_meanwhile_, {})) whole = index->reread(storage_, id) && whole;
    if (whole) known_ = expected;
    stop_search();
    reader_.release(std::exchange(index_, std::move(index)));
    head_.clear();
    // Written to by another connection while it was read: the list read shows
    // meanwhile, and it is read once more.
    if (!current()) start_reading();
    search();
}

void OrderListModel::search() {
    if (!index_) return;  // the first entries stay until the whole list is read
    stop_search();
    if (index_->size() <= kSearchedInPlace) {
        searched_here_ += index_->size();
        show(index_, *index_->find(wanted_, never));
        return;
    }
    ticket_ = searcher_.ask([this, index = std::shared_ptr<const OrderIndex>(index_), wanted = wanted_](
                                std::uint64_t ticket, const LatestWork::GiveUp& give_up) {
        std::optional<std::vector<int>> found = index->find(wanted, give_up);
        if (!found) return;
        // The result goes to the window's thread, where it is dropped when
        // another search was asked for meanwhile.
        QMetaObject::invokeMethod(
            this,
            [this, ticket, index, positions = std::move(*found)]() mutable {
                if (ticket != ticket_ || !searcher_.latest(ticket)) return;
                ticket_ = 0;
                show(std::move(index), std::move(positions));
            },
            Qt::QueuedConnection);
        ++results_sent_;
    });
}

void OrderListModel::stop_search() {
    ticket_ = 0;
    searcher_.cancel();
}

void OrderListModel::stored(long long id, const Stamp& before) {
    const bool was_current = known_ && *known_ == before;
    const Stamp after = stamp();
    // The entry shows the stored order at once, even in a list about to be read again.
    bool taken = false;
    if (index_) {
        stop_search();  // asked for again by the refill that follows
        taken = index_->reread(storage_, id);
        ++rows_read_here_;
    }
    // Another connection's commit between the two stamps (one that the save
    // waited for, say) moved data_version: the list is read again.
    if (!was_current || after.data_version != before.data_version) return;
    if (reading_) {
        stored_meanwhile_.push_back(id);
        known_ = after;
    } else if (taken) {
        known_ = after;
    }
}

void OrderListModel::show(std::shared_ptr<const OrderIndex> index, std::vector<int> positions) {
    beginResetModel();
    // A list let go of is freed on the reading thread, not the window's.
    if (shown_index_ != index) reader_.release(std::exchange(shown_index_, std::move(index)));
    shown_ = std::move(positions);
    count_ = int(shown_.size());
    endResetModel();
}

void OrderListModel::refill_head(size_t head) {
    beginResetModel();
    try {
        const long long all = storage_.list_orders_head(head_, head);
        rows_read_here_ += head_.size();
        count_ = int(std::max<long long>(all, static_cast<long long>(head_.size())));
    } catch (...) {
        // Views must not be left inside a reset; a list that could not be read shows nothing.
        head_.clear();
        count_ = 0;
        endResetModel();
        throw;
    }
    endResetModel();
}

int OrderListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

QVariant OrderListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count_) return {};
    const auto entry = size_t(index.row());
    // An entry past the rows read so far (before the whole list is read) is
    // four empty lines: the view takes every entry's height from the last one.
    if (!shown_index_ && entry >= head_.size())
        return role == Qt::DisplayRole ? QVariant(QStringLiteral("\n\n\n")) : QVariant();
    const auto place = shown_index_ ? size_t(shown_[entry]) : entry;
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return history_text(shown_index_ ? shown_index_->row(place) : head_[place]);
    if (role == Qt::UserRole) return shown_index_ ? shown_index_->id(place) : head_[place].integer("id");
    return {};
}

int OrderListModel::row_of(long long id) const {
    if (!shown_index_) {
        for (size_t i = 0; i < head_.size(); ++i)
            if (head_[i].integer("id") == id) return int(i);
        return -1;
    }
    for (size_t i = 0; i < shown_.size(); ++i)
        if (shown_index_->id(size_t(shown_[i])) == id) return int(i);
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
