// The work-order window: moving the current order between the form and the
// store, the autosave, the order list with its search, new orders and copies.

#include "app/telm/window.h"

#include "app/core/clock.h"
#include "app/core/db.h"
#include "app/core/errors.h"
#include "app/core/pystr.h"
#include "app/telm/error_hook.h"
#include "app/telm/order_list.h"
#include "app/telm/phone_edit.h"
#include "app/telm/product.h"
#include "app/telm/prompts.h"
#include "app/ui/widgets.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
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

// A try's own wait for the file: a moment, as long as a piece of the list's
// reading beside the window holds it.
constexpr int kTryMs = 25;

// While an action waits for the file, what the notice says; `action` names it.
QString waiting_text(const QString& action, bool by_copy) {
    if (by_copy)
        return QStringLiteral("%1 ждёт, пока резервная копия дочитает базу данных. Окно продолжит само, как только "
                              "копия её отпустит.")
            .arg(action);
    return QStringLiteral("%1 ждёт: базу данных сейчас держит другая программа или другой компьютер. Окно продолжит "
                          "само, как только она её отпустит.")
        .arg(action);
}

// The status line while the autosave waits for the file.
QString edits_waiting_text(bool by_copy) {
    if (by_copy) return QStringLiteral("Изменения будут сохранены, как только резервная копия дочитает базу данных…");
    return QStringLiteral("Изменения ждут: базу данных держит другая программа или другой компьютер. Они будут "
                          "сохранены, как только она её отпустит…");
}

long long steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The notice of an action waiting for the file. Modal, so keys and clicks
// meanwhile go to it and the person sees that the window does not take them;
// it has nothing to press and cannot be closed: the wait ends by itself.
class LockNotice : public QDialog {
public:
    explicit LockNotice(QWidget* parent) : QDialog(parent) {
        setObjectName(QStringLiteral("LockNotice"));
        setWindowTitle(QStringLiteral("Подождите"));
        setWindowModality(Qt::WindowModal);
        auto* layout = new QVBoxLayout(this);
        text_ = new QLabel;
        text_->setWordWrap(true);
        text_->setMinimumWidth(360);
        layout->addWidget(text_);
        auto* bar = new QProgressBar;
        bar->setRange(0, 0);  // runs until the wait ends
        layout->addWidget(bar);
    }
    void set_text(const QString& text) {
        if (text_->text() != text) text_->setText(text);
    }
    void reject() override {}

protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }

private:
    QLabel* text_ = nullptr;
};

}  // namespace

// lock_wait_ms starts at the store's own time-out; the window's header does not include the store.
static_assert(Db::kBusyTimeoutMs == 10'000);

bool TelmWindow::_try_store(const std::function<void()>& call, std::exception_ptr& held, bool& by_copy) {
    const BriefWait brief(storage.db, kTryMs);
    try {
        call();
        return true;
    } catch (const DbError& error) {
        if (!error.busy()) throw;
        held = std::current_exception();
        by_copy = _copy && _copy->holds_file();
        return false;
    }
}

std::exception_ptr TelmWindow::_held_failure(const std::exception_ptr& held, bool by_copy) {
    // The store's own sentence blames another program; the copy is this one's.
    if (!by_copy) return held;
    return std::make_exception_ptr(
        DbError(SQLITE_BUSY, "the store's file was held by the copy past the time-out",
                QStringLiteral("База данных занята: её читает резервная копия, которая ещё не готова. Подождите, "
                               "пока копия сохранится, и повторите.")));
}

void TelmWindow::_patiently(const QString& action, const std::function<void()>& call) {
    std::exception_ptr held;
    bool by_copy = false;
    if (_try_store(call, held, by_copy)) return;
    // Held: tried again while the window's thread keeps painting, until the
    // file frees or the store's time-out has passed.
    const long long since = steady_ms();
    LockNotice notice(this);
    notice.set_text(waiting_text(action, by_copy));
    QEventLoop loop;
    std::exception_ptr failure;
    QTimer retry;
    retry.setInterval(_retry->interval());
    connect(&retry, &QTimer::timeout, &loop, [&] {
        try {
            if (_try_store(call, held, by_copy)) {
                loop.quit();
            } else if (steady_ms() - since >= lock_wait_ms) {
                failure = _held_failure(held, by_copy);
                loop.quit();
            } else {
                notice.set_text(waiting_text(action, by_copy));
            }
        } catch (...) {
            failure = std::current_exception();
            loop.quit();
        }
    });
    struct Waiting {
        TelmWindow& window;
        ~Waiting() {
            window._waiting = false;
            window.lock_notice = nullptr;
        }
    } waiting{*this};
    // The keys go back where they were once the notice is gone.
    const QPointer<QWidget> had_focus = QApplication::focusWidget();
    _waiting = true;
    lock_notice = &notice;
    notice.show();
    retry.start();
    loop.exec();
    retry.stop();
    notice.hide();
    activateWindow();
    if (had_focus) had_focus->setFocus();
    if (failure) std::rethrow_exception(failure);
}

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
    // While the file is held, the status line keeps saying what the edits wait for.
    if (_held_since < 0) tell(kPending);
    autosave->start();  // a running countdown starts again from zero
}

void TelmWindow::finish_edits() {
    works->finish_edit();
    parts->finish_edit();
    discount->interpretText();
}

bool TelmWindow::save(bool, SaveOptions options) {
    // An action waits for the file already and stores the form itself once it is free.
    if (_waiting) return false;
    // The countdown stores the form as it stands, a cell or the discount being
    // typed included, and leaves that input alone: the person goes on typing,
    // and a crash meanwhile loses nothing shown. Every other save commits it.
    if (!options.quiet) finish_edits();
    autosave->stop();  // committing an editor may have started it
    _retry->stop();
    collect();
    if (order.is_empty()) {
        // Nothing is stored, and nothing will be until the order has content.
        if (_told == kPending) tell(QString());
        return true;
    }
    // The list takes the stored order alone, unless the store changed otherwise since it was read.
    // The stamp is read within each try: while another connection holds the
    // file exclusively even reading it waits, and the window's thread must not.
    OrderListModel::Stamp before;
    const auto store = [this, &before] {
        before = entries->stamp();
        storage.save_order(order);
    };
    try {
        if (!options.quiet) {
            _patiently(QStringLiteral("Сохранение наряда"), store);
        } else {
            std::exception_ptr held;
            bool by_copy = false;
            if (!_try_store(store, held, by_copy)) {
                // Held: the person goes on typing, and the autosave tries again
                // shortly, until the store's time-out has passed since it first
                // found the file held.
                if (_held_since < 0) _held_since = steady_ms();
                if (steady_ms() - _held_since < lock_wait_ms) {
                    tell(edits_waiting_text(by_copy));
                    _retry->start();
                    return false;
                }
                std::rethrow_exception(_held_failure(held, by_copy));
            }
        }
        _held_since = -1;
    } catch (const std::exception& error) {
        _held_since = -1;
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
        _patiently(QStringLiteral("Открытие наряда"), [&] { opened = storage.load_order(id.toLongLong()); });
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
    Order fresh;
    _patiently(QStringLiteral("Создание нового наряда"), [&] { fresh = _fresh_order(); });
    load(std::move(fresh));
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
        // An action waits for the file: it ends first, and the person closes again.
        if (_waiting) {
            close = false;
            return;
        }
        // A value still being typed is a change like any other.
        finish_edits();
        if (_copy) {
            // The copy the person asked for is finished first: the window goes
            // on answering, says so, and closes once the copy is written
            // (_end_copy). What was typed is stored meanwhile when the file is free.
            _close_when_copied = true;
            if (dirty) save(false, {.quiet = true});
            tell(_told);
            close = false;
            return;
        }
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
