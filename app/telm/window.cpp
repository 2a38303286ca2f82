// The work-order window: its frame, layout and look.

#include "app/telm/window.h"

#include "app/core/clock.h"
#include "app/core/pystr.h"
#include "app/model/paths.h"
#include "app/telm/error_hook.h"
#include "app/telm/order_list.h"
#include "app/telm/phone_edit.h"
#include "app/telm/product.h"
#include "app/ui/style.h"
#include "app/ui/widgets.h"

#include <QApplication>
#include <QCloseEvent>
#include <QColor>
#include <QFocusEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace app::telm {

QLabel* label(const QString& text, const QString& name) {
    auto* widget = new QLabel(text);
    widget->setObjectName(name);
    return widget;
}

QPushButton* button(const QString& text, std::function<void()> callback, bool primary) {
    auto* widget = new QPushButton(text);
    if (primary) widget->setObjectName(QStringLiteral("Primary"));
    QObject::connect(widget, &QPushButton::clicked, widget, guard(std::move(callback)));
    return widget;
}

QString json_text(const Json& value) {
    if (value.is_string()) return qstr(value);
    if (value.is_null()) return QString();
    return dumps_q(value);
}

QString setting_text(const Json& settings, const char* key) {
    const auto found = settings.find(key);
    return found == settings.end() ? QString() : json_text(*found);
}

QString today_text() { return clock().now().date().toString(QStringLiteral("dd.MM.yyyy")); }

namespace {

// The client-and-car fields of the first card: key, caption, placeholder.
struct FieldRow {
    const char16_t* key;
    const char16_t* caption;
    const char16_t* placeholder;
};
constexpr FieldRow kClientFields[] = {
    {u"client", u"Клиент", u"Фамилия и имя или организация"},
    {u"phone", u"Телефон", u"+7 (900) 123-45-67"},
    {u"car", u"Автомобиль", u"Марка и модель"},
    {u"plate_vin", u"Госномер / VIN", u"А123ВС 77"},
    {u"mileage", u"Пробег, км", u""},
    {u"reason", u"Причина обращения", u"Что нужно сделать"},
};

// Below this window width the order list gives its room to the form.
constexpr int kSideMinWindowWidth = 1000;
// Entries read before the window's first paint when the rest follows it: more
// than the tallest screen shows.
constexpr size_t kFirstEntries = 64;
// Margin of the form's cards, repeated by the footer so their edges line up.
constexpr int kFormMargin = 18;
// A window's frame is not known before it is shown; the title bar and
// borders of the usual desktops take about this much.
constexpr QSize kWindowFrame(16, 40);

// The background of a field that refused a key: the danger colour at a fifth
// of its strength over the fields' own background, so the frame reads as red
// beside the orange frame of the field being typed in.
QString refused_background(const QString& danger, const QString& field) {
    const QColor over(danger), under(field);
    const auto mix = [](int a, int b) { return (a + 4 * b) / 5; };
    return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()), mix(over.blue(), under.blue()))
        .name();
}

}  // namespace

TelmWindow::TelmWindow(TelmStorage& storage_, QWidget* parent, ListFill list_fill)
    : QMainWindow(parent), storage(storage_) {
    setWindowTitle(QString::fromUtf8(PRODUCT_NAME) + QStringLiteral(" · ") + QString::fromUtf8(VERSION));
    setWindowIcon(QIcon(resource(QStringLiteral("assets/app.ico"))));
    resize(1240, 820);
    setMinimumSize(720, 480);
    _fit_screen();

    autosave = new QTimer(this);
    autosave->setSingleShot(true);
    autosave->setInterval(1200);
    connect(autosave, &QTimer::timeout, this, guard([this] { save(false, {.quiet = true}); }));
    // While another connection holds the file, the autosave tries again this
    // often; the person goes on typing meanwhile.
    _retry = new QTimer(this);
    _retry->setSingleShot(true);
    _retry->setInterval(100);
    connect(_retry, &QTimer::timeout, this, guard([this] { save(false, {.quiet = true}); }));

    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("Page"));
    auto* page_layout = new QVBoxLayout(page);
    page_layout->setContentsMargins(0, 0, 0, 0);
    page_layout->setSpacing(0);
    setCentralWidget(page);
    _build_top_bar(page_layout);

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(_build_side());

    auto* column = new QWidget;
    column->setMinimumWidth(500);
    auto* column_layout = new QVBoxLayout(column);
    column_layout->setContentsMargins(0, 0, 0, 0);
    _build_form();
    column_layout->addWidget(scroll, 1);
    footer_layout = new QHBoxLayout;
    footer_layout->setContentsMargins(kFormMargin, 0, kFormMargin, kFormMargin);
    footer_layout->addWidget(_build_footer());
    column_layout->addLayout(footer_layout);

    scroll->viewport()->installEventFilter(this);
    splitter->addWidget(column);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({255, 985});
    page_layout->addWidget(splitter, 1);
    status = label(QString());
    status->setContentsMargins(16, 5, 16, 5);
    page_layout->addWidget(status);

    theme = json_text(storage.preference(QStringLiteral("theme"), "dark"));
    apply_theme();
    // The style sheet's padding, drop-down strip and the field's own step
    // buttons leave its size hint too narrow for a whole date in the sheet's font.
    date->ensurePolished();
    date->setMinimumWidth(date->fontMetrics().horizontalAdvance(QStringLiteral("00.00.0000")) + 88);

    loading = false;
    load(_fresh_order());
    if (list_fill == ListFill::after_first_paint) {
        entries->refill_head(kFirstEntries);
        // The window's first paint is answered by reading the rest of the list.
        installEventFilter(this);
    } else {
        refresh_history();
    }

    auto shortcut = [this](const char* keys, std::function<void()> slot) {
        auto* s = new QShortcut(QKeySequence(QString::fromLatin1(keys)), this);
        connect(s, &QShortcut::activated, this, guard(std::move(slot)));
    };
    shortcut("Ctrl+S", [this] { save(); });
    shortcut("Ctrl+N", [this] { new_order(); });
    shortcut("Ctrl+P", [this] { print_preview(); });

    if (py_strip(setting_text(storage.settings(), "org_name")).isEmpty())
        tell(QStringLiteral("Начните с «Настройки»: укажите название и контакты сервиса для бланка."));
}

TelmWindow::~TelmWindow() {
    // A copy still being written ends first: its thread reports to this window.
    if (_copy) {
        _copy.reset();
        QGuiApplication::restoreOverrideCursor();
    }
    // The widgets die after this body; a cell editor still open then loses its
    // focus and commits, and must not report to a window that is no longer one.
    for (QObject* child : findChildren<QObject*>()) QObject::disconnect(child, nullptr, this, nullptr);
}

void TelmWindow::_build_top_bar(QVBoxLayout* page) {
    auto* bar = new QFrame;
    bar->setObjectName(QStringLiteral("TopBar"));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(20, 12, 20, 12);
    layout->addWidget(label(QString::fromUtf8(PRODUCT_NAME), QStringLiteral("Brand")));
    layout->addStretch();
    history_button = button(QStringLiteral("Наряды"), [this] { toggle_history(); });
    layout->addWidget(history_button);
    layout->addWidget(button(QStringLiteral("Настройки"), [this] { settings(); }));
    QPushButton* more = button(QStringLiteral("Ещё ▾"), [] {});
    auto* menu = new QMenu(more);
    connect(menu->addAction(QStringLiteral("Светлая / тёмная тема")), &QAction::triggered, this,
            guard([this] { toggle_theme(); }));
    _copy_action = menu->addAction(QStringLiteral("Сохранить резервную копию…"));
    connect(_copy_action, &QAction::triggered, this, guard([this] { backup(); }));
    more->setMenu(menu);
    layout->addWidget(more);
    page->addWidget(bar);
}

QWidget* TelmWindow::_build_side() {
    side = new QWidget;
    side->setMinimumWidth(210);
    auto* layout = new QVBoxLayout(side);
    layout->setContentsMargins(14, 18, 14, 14);
    new_button = button(QStringLiteral("+ Новый наряд"), [this] { new_order(); }, true);
    layout->addWidget(new_button);
    search = new QLineEdit;
    search->setPlaceholderText(QStringLiteral("Клиент, авто или номер"));
    search->setClearButtonEnabled(true);
    connect(search, &QLineEdit::textChanged, this, guard([this] { refresh_history(); }));
    layout->addWidget(search);
    history = new QListView;
    history->setObjectName(QStringLiteral("OrderList"));
    history->setEditTriggers(QAbstractItemView::NoEditTriggers);
    history->setWordWrap(true);
    // The delegate keeps each line of an entry to one line: a long name is cut
    // short with "…" instead of wrapped over many.
    history->setItemDelegate(new OneLineEntries(history));
    // Every entry is four one-line lines, so all are as tall as one (the view measures the last): the
    // list is laid out without measuring (or making) the entries out of view.
    history->setUniformItemSizes(true);
    entries = new OrderListModel(storage, history);
    history->setModel(entries);
    // A refill ends in a reset of the model, at once or when a search in a
    // long list is done: then the list shows which order the form holds.
    // While the person moves through the list with the keys, a refill (the
    // autosave's) keeps the entry they have come to; leaving the list brings
    // the highlight back to the form's order.
    connect(entries, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        _kept_entry.reset();
        if (history->hasFocus())
            for (const QModelIndex& chosen : history->selectionModel()->selectedIndexes())
                _kept_entry = chosen.data(Qt::UserRole).toLongLong();
        // The whole list arrives after its first entries (a second after the
        // start): the place the person scrolled to meanwhile stays in view.
        _kept_place.reset();
        if (const QModelIndex top = history->indexAt(QPoint(1, 1)); !_whole_shown && top.isValid()) {
            const QVariant id = top.data(Qt::UserRole);
            _kept_place = KeptPlace{id.isValid() ? std::optional(id.toLongLong()) : std::nullopt, top.row(),
                                    history->visualRect(top).top()};
        }
    });
    connect(entries, &QAbstractItemModel::modelReset, this, [this] {
        _whole_shown = entries->whole();
        _show_entries();
        if (const int row = _kept_entry ? entries->row_of(*_kept_entry) : -1; row >= 0) _select_row(row);
        if (const std::optional<KeptPlace> kept = std::exchange(_kept_place, std::nullopt)) {
            const int row = kept->id ? entries->row_of(*kept->id) : kept->row;
            if (row >= 0 && row < entries->rowCount()) {
                history->scrollTo(entries->index(row), QAbstractItemView::PositionAtTop);
                if (history->verticalScrollMode() == QAbstractItemView::ScrollPerPixel)
                    history->verticalScrollBar()->setValue(history->verticalScrollBar()->value() - kept->offset);
            }
        }
    });
    // A click opens an entry, and so does Enter on the highlighted one (and a
    // double click where the style opens on it).
    connect(history, &QListView::clicked, this, guard([this](const QModelIndex& entry) { open_item(entry); }));
    connect(history, &QListView::activated, this, guard([this](const QModelIndex& entry) { open_item(entry); }));
    // Leaving the list (eventFilter) brings the highlight back to the form's order.
    history->installEventFilter(this);
    layout->addWidget(history, 1);
    count_label = label(QString());
    layout->addWidget(count_label);
    return side;
}

void TelmWindow::_build_form() {
    scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setObjectName(QStringLiteral("Scroll"));
    form = new QWidget;
    form->setObjectName(QStringLiteral("Page"));
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(kFormMargin, kFormMargin, kFormMargin, kFormMargin);
    layout->setSpacing(16);
    const auto dirty_slot = [this] { return guard([this] { mark_dirty(); }); };

    title = label(QStringLiteral("Новый заказ-наряд"), QStringLiteral("DocTitle"));
    layout->addWidget(title);

    auto* date_row = _date_row = new QHBoxLayout;
    date_row->addWidget(label(QStringLiteral("Дата")));
    date = new ui::DateField;
    date->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    connect(date, &QDateEdit::dateChanged, this, dirty_slot());
    date_row->addWidget(date);
    state = new ui::NoWheelComboBox(form);
    state->addItems({QStringLiteral("В работе"), QStringLiteral("Завершён")});
    connect(state, &QComboBox::currentIndexChanged, this, dirty_slot());
    date_row->addWidget(state);
    date_row->addStretch();
    copy_button = button(QStringLiteral("Создать копию"), [this] { copy_order(); });
    date_row->addWidget(copy_button);
    layout->addLayout(date_row);
    // Empty (and so taking no room) until a narrow form moves the copy button here.
    _copy_row = new QHBoxLayout;
    _copy_row->addStretch();
    layout->addLayout(_copy_row);

    auto [client_card, client_layout] = card(QStringLiteral("Клиент и автомобиль"));
    auto* grid = new QGridLayout;
    for (int i = 0; i < int(std::size(kClientFields)); ++i) {
        const FieldRow& row = kClientFields[i];
        const QString key = QString::fromUtf16(row.key);
        QLineEdit* edit = key == u"phone" ? new PhoneEdit : new QLineEdit;
        edit->setPlaceholderText(QString::fromUtf16(row.placeholder));
        connect(edit, &QLineEdit::textEdited, this, dirty_slot());
        grid->addWidget(label(QString::fromUtf16(row.caption), QStringLiteral("FieldLabel")), 2 * (i / 2), i % 2);
        grid->addWidget(edit, 2 * (i / 2) + 1, i % 2);
        fields.emplace_back(key, edit);
    }
    client_layout->addLayout(grid);
    layout->addWidget(client_card);

    works = new LineTable(QStringLiteral("work"));
    parts = new LineTable(QStringLiteral("part"));
    for (auto [table, caption] : {std::pair{works, QStringLiteral("Работы")},
                                  std::pair{parts, QStringLiteral("Запчасти и материалы")}}) {
        auto [frame, card_layout] = card(caption);
        card_layout->addWidget(table);
        auto* row = new QHBoxLayout;
        row->addWidget(button(QStringLiteral("+ Добавить строку"), [table] { table->append_line(); }));
        row->addStretch();
        row->addWidget(button(QStringLiteral("Убрать выбранные"), [table] { table->remove_selected(); }));
        card_layout->addLayout(row);
        layout->addWidget(frame);
        connect(table, &LineTable::changed, this, dirty_slot());
        connect(table, &LineTable::edited, this, dirty_slot());
        connect(table, &LineTable::refused, this, guard([this](const QString& limits) { _show_refusal(limits); }));
        connect(table, &LineTable::left_refusing, this, guard([this] { _end_refusal(); }));
    }

    auto [extra_card, extra_layout] = card(QStringLiteral("Дополнительно"));
    extra_layout->addWidget(label(QStringLiteral("Рекомендации клиенту"), QStringLiteral("FieldLabel")));
    recommendations = new QPlainTextEdit;
    recommendations->setPlaceholderText(QStringLiteral("Рекомендации клиенту"));
    recommendations->setFixedHeight(78);
    connect(recommendations, &QPlainTextEdit::textChanged, this, dirty_slot());
    extra_layout->addWidget(recommendations);
    extra_layout->addWidget(label(QStringLiteral("Гарантия"), QStringLiteral("FieldLabel")));
    warranty = new QLineEdit;
    warranty->setPlaceholderText(QStringLiteral("Гарантия на выполненные работы"));
    connect(warranty, &QLineEdit::textEdited, this, dirty_slot());
    extra_layout->addWidget(warranty);
    extra_layout->addWidget(label(QStringLiteral("Следующий визит"), QStringLiteral("FieldLabel")));
    auto* next_visit = new QLineEdit;
    next_visit->setPlaceholderText(QStringLiteral("Например, через 10 000 км или 15.05.2027"));
    connect(next_visit, &QLineEdit::textEdited, this, dirty_slot());
    extra_layout->addWidget(next_visit);
    fields.emplace_back(QStringLiteral("next_visit"), next_visit);
    layout->addWidget(extra_card);

    layout->addStretch();
    scroll->setWidget(form);
}

QFrame* TelmWindow::_build_footer() {
    auto* footer = new QFrame;
    footer->setObjectName(QStringLiteral("Card"));
    auto* layout = new QVBoxLayout(footer);
    layout->setContentsMargins(14, 14, 14, 14);

    auto* totals = new QHBoxLayout;
    breakdown = label(QString());
    breakdown->setWordWrap(true);
    totals->addWidget(breakdown, 1);
    total = label(QStringLiteral("0 ₽"), QStringLiteral("DocTitle"));
    totals->addWidget(total);
    layout->addLayout(totals);

    auto* discount_row = new QHBoxLayout;
    discount_row->addWidget(label(QStringLiteral("Скидка")));
    discount = new NumberEdit(nullptr, {.maximum = 999999999});
    discount->setMaximumWidth(110);
    connect(discount, &QDoubleSpinBox::valueChanged, this, guard([this] { mark_dirty(); }));
    // The total follows the digits as they are typed, not only once editing ends.
    connect(discount, &NumberEdit::edited, this, guard([this] { mark_dirty(); }));
    connect(discount, &NumberEdit::refused, this, guard([this](const QString& limits) { _show_refusal(limits); }));
    connect(discount, &NumberEdit::left_refusing, this, guard([this] { _end_refusal(); }));
    discount_row->addWidget(discount);
    discount_kind = new ui::NoWheelComboBox(footer);
    // The sheet's narrow drop-down look: at 75 px the common 30 px right
    // padding would leave the sign no room beside the arrow.
    discount_kind->setObjectName(QStringLiteral("DiscKind"));
    discount_kind->addItems({QStringLiteral("₽"), QStringLiteral("%")});
    discount_kind->setMaximumWidth(75);
    connect(discount_kind, &QComboBox::currentIndexChanged, this, guard([this] { discount_changed(); }));
    discount_row->addWidget(discount_kind);
    discount_row->addStretch();
    save_button = button(QStringLiteral("Сохранить"), [this] { save(); });
    discount_row->addWidget(save_button);
    layout->addLayout(discount_row);

    auto* export_row = new QHBoxLayout;
    export_row->addStretch();
    export_row->addWidget(button(QStringLiteral("Excel"), [this] { export_(QStringLiteral("xlsx")); }));
    export_row->addWidget(button(QStringLiteral("Печать"), [this] { print_preview(); }));
    export_row->addWidget(button(QStringLiteral("Сохранить PDF"), [this] { export_(QStringLiteral("pdf")); }, true));
    layout->addLayout(export_row);
    return footer;
}

std::pair<QFrame*, QVBoxLayout*> TelmWindow::card(const QString& title) {
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("Card"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->addWidget(label(title, QStringLiteral("CardTitle")));
    return {frame, layout};
}

void TelmWindow::apply_theme() {
    ui::apply_theme(theme);
    const ui::Palette& c = ui::C;
    QString rules;
    // Style sheets know the placeholder colour from Qt 6.5 on; earlier ones warn
    // about the property for every widget and show placeholders in the text
    // colour at half strength, which reads as muted as well.
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    rules += QStringLiteral("\nQLineEdit, QPlainTextEdit { placeholder-text-color: %1; }").arg(c[u"muted"]);
#endif
    // The order list is a list view of its own; other lists keep the same look.
    for (const QString& list : {QStringLiteral("QListWidget"), QStringLiteral("QListView#OrderList")})
        rules += QStringLiteral(
                     "\n%5 { background: %1; border: none; }"
                     "\n%5::item { padding: 14px 8px; border-bottom: 1px solid %2; }"
                     "\n%5::item:selected { background: %3; color: %4; }")
                     .arg(c[u"bg"], c[u"line"], c[u"sel"], c[u"text"], list);
    rules += QStringLiteral("\nQSplitter::handle { background: %1; width: 1px; }").arg(c[u"line"]);
    // A number field that refused a key, until the person leaves it.
    rules += QStringLiteral("\nQDoubleSpinBox[refused=\"true\"] { border: 1px solid %1; background: %2; }\n")
                 .arg(c[u"danger"], refused_background(c[u"danger"], c[u"panel2"]));
    qApp->setStyleSheet(ui::build_qss() + rules);
}

void TelmWindow::toggle_theme() {
    theme = theme == u"dark" ? QStringLiteral("light") : QStringLiteral("dark");
    storage.set_preference(QStringLiteral("theme"), theme.toStdString());
    apply_theme();
}

void TelmWindow::toggle_history() { side->setVisible(side->isHidden()); }

void TelmWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    guarded([this] {
        if (side) side->setVisible(width() >= kSideMinWindowWidth);
    });
}

bool TelmWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this && event->type() == QEvent::Paint) {
        removeEventFilter(this);
        // Queued, so the whole first picture is painted before the rows are read.
        QMetaObject::invokeMethod(
            this, [this] { guarded([this] { if (!entries->whole()) refresh_history(); }); }, Qt::QueuedConnection);
        return false;
    }
    guarded([&] {
        // Keys moved the highlight and the person went elsewhere without
        // opening it: the highlight shows the form's order again. Another
        // window or a pop-up takes the keys only for a while; the place in the
        // list stays for the return.
        if (watched == history && event->type() == QEvent::FocusOut) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) _select_shown();
        }
        if (scroll && watched == scroll->viewport() && event->type() == QEvent::Resize) {
            // The footer keeps the cards' edges: 18 px inside the viewport,
            // and clear of the vertical scroll bar while it shows.
            const QRect g = scroll->viewport()->geometry();
            footer_layout->setContentsMargins(g.left() + kFormMargin, 0,
                                              scroll->width() - g.right() - 1 + kFormMargin, kFormMargin);
            _fit_date_row();
        }
    });
    return QMainWindow::eventFilter(watched, event);
}

// The date row holds the date, the state and, at its right end, "Создать
// копию". That row is the widest line of the form; when the viewport cannot
// hold it (a small screen with the order list shown), the button moves to the
// line below, so the form never gets wider than its viewport and needs no
// horizontal scrolling. Wrapping makes the form taller and unwrapping shorter,
// so a scroll bar that comes or goes with it never reverses the choice.
void TelmWindow::_fit_date_row() {
    const bool in_row = _date_row->indexOf(copy_button) >= 0;
    int one_row = _date_row->minimumSize().width() + 2 * kFormMargin;
    if (!in_row) one_row += _date_row->spacing() + copy_button->minimumSizeHint().width();
    const bool fits = scroll->viewport()->width() >= one_row;
    if (fits == in_row) return;
    (in_row ? _date_row : _copy_row)->removeWidget(copy_button);
    (fits ? _date_row : _copy_row)->addWidget(copy_button);
}

// A laptop's screen (1366 × 768, less the task bar) is lower than the window:
// the window then opens within the screen's free area, so the footer with its
// buttons and the status line below it are never cut off.
void TelmWindow::_fit_screen() {
    const QScreen* shown_on = screen();
    const QSize fitted = fitted_to_screen(size(), minimumSize(), shown_on);
    if (fitted == size()) return;
    resize(fitted);
    const QRect room = shown_on->availableGeometry();
    const QSize outer = fitted + kWindowFrame;
    move(room.left() + std::max(0, (room.width() - outer.width()) / 2),
         room.top() + std::max(0, (room.height() - outer.height()) / 2));
}

QSize fitted_to_screen(QSize wanted, QSize minimum, const QScreen* screen) {
    if (!screen) return wanted;
    return wanted.boundedTo(screen->availableGeometry().size() - kWindowFrame).expandedTo(minimum);
}

void TelmWindow::tell(const QString& text) {
    _told = text;
    if (!_refusal_shown) status->setText(_status_text());
}

void TelmWindow::_show_refusal(const QString& limits) {
    _refusal_shown = true;
    status->setText(limits);
}

void TelmWindow::_end_refusal() {
    if (!std::exchange(_refusal_shown, false)) return;
    status->setText(_status_text());
}

QLineEdit* TelmWindow::field(QStringView key) const {
    for (const auto& [name, edit] : fields)
        if (name == key) return edit;
    return nullptr;
}

}  // namespace app::telm
