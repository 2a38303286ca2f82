// The order list beside the form: entries, the search and the one-line look.

#include "app/telm/order_list.h"

#include "app/core/pystr.h"
#include "app/crm/crm.h"
#include "app/model/models.h"
#include "app/store/storage.h"
#include "app/telm/phone.h"
#include "app/telm/window.h"

#include <algorithm>

namespace app::telm {

QString history_text(const Row& row) {
    // Made for every order at each refill, so it is built in one string of the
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

// ---------------------------------------------------------------- search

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

// A phone read out from its start: "8 916…", "7916…", "+7 916…". The digits
// after the prefix, which begin the number proper; empty when what was typed
// does not begin so or nothing follows the prefix yet. The prefix may as well
// be the number's own first digit ("7916" of +7 (791) 6…), so the search reads
// what was typed both ways.
QString dictated_start(QStringView typed) {
    QString digits;
    for (QChar c : typed)
        if (c >= u'0' && c <= u'9') digits += c;
    const bool plus = typed.startsWith(u'+');
    if (digits.size() < 2 || !(digits[0] == u'7' || (!plus && digits[0] == u'8'))) return QString();
    return digits.sliced(1);
}

}  // namespace

OrderSearch::OrderSearch(const QString& typed) : needle_(py_strip(typed).toLower()) {
    if (needle_.isEmpty()) return;
    if (only_digits(needle_)) {
        qsizetype zeros = 0;
        while (zeros < needle_.size() - 1 && needle_[zeros] == u'0') ++zeros;
        number_ = needle_.sliced(zeros);
    }
    if (phone_like(needle_)) {
        phone_ = norm_phone(needle_);
        dictated_ = dictated_start(needle_);
    }
    plate_ = _anorm(needle_);
}

bool OrderSearch::matches(const Row& row) const {
    if (needle_.isEmpty() || order_row_matches(row, needle_)) return true;
    if (!number_.isEmpty()) {
        const long long number = row.integer("number");
        // "004" finds № 0042 as the list shows it; "00042" finds 42 itself.
        if (number_text(number).contains(needle_) || QString::number(number) == number_) return true;
    }
    if (!phone_.isEmpty()) {
        const QString phone = row.text("phone");
        if (norm_phone(phone).contains(phone_)) return true;
        if (!dictated_.isEmpty() && national_number(phone).startsWith(dictated_)) return true;
    }
    return !plate_.isEmpty() && _anorm(row.text("plate")).contains(plate_);
}

// ---------------------------------------------------------------- entries

void OrderListModel::reset_to(const std::function<void()>& read) {
    beginResetModel();
    rows_.clear();
    ids_.clear();
    count_ = 0;
    try {
        read();
    } catch (...) {
        // Views must not be left inside a reset; a list that could not be read shows nothing.
        rows_.clear();
        ids_.clear();
        count_ = 0;
        endResetModel();
        throw;
    }
    endResetModel();
}

void OrderListModel::refill(Storage& storage, const OrderSearch& wanted) {
    reset_to([&] {
        storage.each_order(std::nullopt, QString(), [&](const Row& row) {
            if (!wanted.matches(row)) return;
            rows_.push_back(row);
            ids_.push_back(row.integer("id"));
        });
        count_ = int(ids_.size());
    });
}

void OrderListModel::refill_head(Storage& storage, size_t head) {
    reset_to([&] {
        const long long all = storage.list_orders_head(rows_, head);
        for (const Row& row : rows_) ids_.push_back(row.integer("id"));
        count_ = int(std::max<long long>(all, static_cast<long long>(ids_.size())));
    });
}

int OrderListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

QVariant OrderListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count_) return {};
    // An entry past the rows read so far (before the whole list is read) is
    // four empty lines: the view takes every entry's height from the last one.
    if (index.row() >= int(ids_.size()))
        return role == Qt::DisplayRole ? QVariant(QStringLiteral("\n\n\n")) : QVariant();
    const auto row = size_t(index.row());
    if (role == Qt::DisplayRole || role == Qt::EditRole) return history_text(rows_[row]);
    if (role == Qt::UserRole) return ids_[row];
    return {};
}

int OrderListModel::row_of(long long id) const {
    const auto found = std::find(ids_.begin(), ids_.end(), id);
    return found == ids_.end() ? -1 : int(found - ids_.begin());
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
