// The work-order window: moving the current order between the form and the
// store, the autosave, the order list with its search, new orders and copies.

#include "app/telm/window.h"

#include "app/core/clock.h"
#include "app/core/errors.h"
#include "app/core/pystr.h"
#include "app/telm/error_hook.h"
#include "app/telm/order_list.h"
#include "app/telm/phone_edit.h"
#include "app/telm/product.h"
#include "app/telm/prompts.h"
#include "app/ui/widgets.h"

#include <QCloseEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <optional>

namespace app::telm {

namespace {

// The order's one-line text fields, in the order of the window's `fields`.
constexpr std::pair<const char16_t*, QString Order::*> kTextFields[] = {
    {u"client", &Order::client},   {u"phone", &Order::phone},   {u"car", &Order::car},
    {u"plate_vin", &Order::plate_vin}, {u"mileage", &Order::mileage}, {u"reason", &Order::reason},
    {u"next_visit", &Order::next_visit},
};

QString Order::*member_of(QStringView key) {
    for (const auto& [name, member] : kTextFields)
        if (key == name) return member;
    return nullptr;
}

const QString kDateFormat = QStringLiteral("dd.MM.yyyy");
const QString kPending = QStringLiteral("Изменения сохраняются автоматически…");

}  // namespace

QString error_text(const std::exception& error) { return error_sentence(error); }

QString number_text(long long number) {
    // Zero-padded to four places, the sign counted among them; more digits stay whole.
    // Negated as an unsigned value, so the lowest number has a magnitude too.
    const unsigned long long magnitude = number < 0 ? 0ULL - static_cast<unsigned long long>(number)
                                                    : static_cast<unsigned long long>(number);
    const QString digits = QString::number(magnitude);
    if (number < 0) return u'-' + digits.rightJustified(3, u'0');
    return digits.rightJustified(4, u'0');
}

Order& TelmWindow::collect() {
    for (const auto& [key, edit] : fields)
        if (QString Order::*member = member_of(key)) order.*member = py_strip(edit->text());
    order.date = date->date().toString(kDateFormat);
    order.works = works->lines<WorkLine>();
    order.parts = parts->lines<PartLine>();
    order.discount = D(discount->number());  // as typed, before editing ends
    order.discount_percent = discount_kind->currentIndex() == 1;
    order.recommendations = py_strip(recommendations->toPlainText());
    order.warranty = py_strip(warranty->text());
    order.status = state->currentIndex() == 1 ? QStringLiteral("closed") : QStringLiteral("open");
    // A closed order keeps the day it was first closed; an open one has none.
    if (!order.is_closed()) order.closed = QStringLiteral("");
    else if (order.closed.isEmpty()) order.closed = today_text();
    return order;
}

void TelmWindow::load(Order shown) {
    loading = true;
    // Whatever happens while the form fills, edits must not stay ignored afterwards.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{loading};
    autosave->stop();
    order = std::move(shown);
    for (const auto& [key, edit] : fields)
        if (QString Order::*member = member_of(key)) set_field_text(edit, order.*member);
    // A date the field cannot show is shown as today.
    const QDate day = QDate::fromString(order.date, kDateFormat);
    date->setDate(day.isValid() ? day : clock().now().date());
    state->setCurrentIndex(order.is_closed() ? 1 : 0);
    works->set_lines(order.works);
    parts->set_lines(order.parts);
    // The kind first: it sets the maximum that bounds the value.
    discount_kind->setCurrentIndex(order.discount_percent ? 1 : 0);
    discount->setValue(order.discount.to_double());
    recommendations->setPlainText(order.recommendations);
    warranty->setText(order.warranty);
    dirty = false;
    loading = false;
    update_total();
    scroll->verticalScrollBar()->setValue(0);
    _select_shown();
}

void TelmWindow::update_total() {
    const Order& shown = collect();
    title->setText(QStringLiteral("Заказ-наряд № ") + number_text(shown.number));
    breakdown->setText(QStringLiteral("Работы: ") + fmt_money(shown.works_total()) +
                       QStringLiteral(" ₽   ·   Запчасти: ") + fmt_money(shown.parts_total()) + QStringLiteral(" ₽"));
    total->setText(fmt_money(shown.total()) + QStringLiteral(" ₽"));
}

void TelmWindow::discount_changed() {
    // The field lowers a value above the new maximum itself.
    discount->setMaximum(discount_kind->currentIndex() != 0 ? 100 : 999999999);
    mark_dirty();
}

void TelmWindow::mark_dirty() {
    if (loading) return;
    dirty = true;
    update_total();
    tell(kPending);
    autosave->start();  // a running countdown starts again from zero
}

void TelmWindow::finish_edits() {
    works->finish_edit();
    parts->finish_edit();
    discount->interpretText();
}

bool TelmWindow::save(bool, SaveOptions options) {
    // The countdown stores the form as it stands, a cell or the discount being
    // typed included, and leaves that input alone: the person goes on typing,
    // and a crash meanwhile loses nothing shown. Every other save commits it.
    if (!options.quiet) finish_edits();
    autosave->stop();  // committing an editor may have started it
    collect();
    if (order.is_empty()) {
        // Nothing is stored, and nothing will be until the order has content.
        if (_told == kPending) tell(QString());
        return true;
    }
    // The list takes the stored order alone, unless the store changed otherwise since it was read.
    const OrderListModel::Stamp before = entries->stamp();
    try {
        storage.save_order(order);
    } catch (const std::exception& error) {
        // The store has put the order's id and number back; the form keeps everything typed.
        const QString message = error_text(error);
        tell(QStringLiteral("Не удалось сохранить: ") + message);
        if (!options.quiet) prompts().warning(this, QStringLiteral("Сохранение"), message);
        return false;
    }
    dirty = false;
    if (order.db_id) entries->stored(*order.db_id, before);
    update_total();  // a renumbered new order shows its new number
    refresh_history();
    tell(QStringLiteral("Сохранено на этом компьютере · ") + clock().now().toString(QStringLiteral("HH:mm")));
    return true;
}

void TelmWindow::refresh_history() {
    // The entries, the highlight and the count follow when the model is reset.
    entries->refill(OrderSearch(search->text()));
}

void TelmWindow::_show_entries() {
    _select_shown();
    count_label->setText(QStringLiteral("Найдено нарядов: ") + QString::number(entries->rowCount()));
}

void TelmWindow::_select_shown() { _select_row(order.db_id ? entries->row_of(*order.db_id) : -1); }

void TelmWindow::_select_row(int row) {
    // The highlight is the selection; the current entry is where the arrow keys move from.
    QItemSelectionModel* selection = history->selectionModel();
    if (row < 0) selection->clear();
    else selection->setCurrentIndex(entries->index(row), QItemSelectionModel::ClearAndSelect);
}

void TelmWindow::open_item(const QModelIndex& entry) {
    // An entry not read yet (right after the start) has no order to open.
    const QVariant id = entry.data(Qt::UserRole);
    if (!id.isValid()) return;
    if (!save()) {
        _select_shown();  // the form keeps its order, and the list shows which
        return;
    }
    Order opened;
    try {
        opened = storage.load_order(id.toLongLong());
    } catch (const DataError&) {
        _select_shown();
        // The person is told which order cannot be opened; the error log
        // keeps what is wrong with its stored data.
        const std::optional<long long> number = storage.order_number(id.toLongLong());
        if (!number) throw;
        std::throw_with_nested(UserError(QStringLiteral("Наряд № %1 не удаётся открыть: его запись в базе повреждена.")
                                             .arg(number_text(*number))));
    } catch (const ConflictError&) {
        // Gone meanwhile, deleted through another connection: the list is
        // read again, and the entry goes with the order.
        refresh_history();
        _select_shown();
        throw;
    } catch (...) {
        _select_shown();
        throw;
    }
    load(std::move(opened));
    refresh_history();
}

Order TelmWindow::_fresh_order() {
    Order fresh;
    fresh.number = storage.peek_next_number();
    fresh.date = today_text();
    fresh.warranty = setting_text(storage.settings(), "warranty_default");
    return fresh;
}

void TelmWindow::new_order() {
    if (!save()) return;
    load(_fresh_order());
    field(u"client")->setFocus();
}

void TelmWindow::copy_order() {
    if (!save() || order.is_empty()) return;
    Order copy = Order::from_dict(order.to_dict());  // a deep copy without the id
    copy.number = storage.peek_next_number();
    copy.date = today_text();
    copy.status = QStringLiteral("open");
    copy.closed = QStringLiteral("");
    load(std::move(copy));
    mark_dirty();  // stored as a new order once the countdown ends
}

void TelmWindow::closeEvent(QCloseEvent* event) {
    bool close = true;
    const bool ran = guarded([&] {
        // A copy still being written is waited for and its end told: the person asked for it.
        _end_copy();
        // A value still being typed is a change like any other.
        finish_edits();
        if (dirty && !save()) {
            close = false;  // the failed save has told the person why
            return;
        }
        autosave->stop();
    });
    // After a fault, unsaved edits keep the window open.
    if (!ran) close = !dirty;
    if (close) event->accept();
    else event->ignore();
}

}  // namespace app::telm
