#pragma once
// The small edition's only window: fill in a work order, save it and hand the
// client the printed form. Order list and search on the left, the order form
// in the middle, the totals in a footer that stays in view; the order stores
// itself a moment after the last change.
//
// Its two line tables (works and parts) and their number editors live here too.

#include "app/model/models.h"

#include <QDialog>
#include <QDoubleSpinBox>
#include <QMainWindow>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QAction;
class QCloseEvent;
class QFocusEvent;
class QFrame;
class QHBoxLayout;
class QHideEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListView;
class QModelIndex;
class QPlainTextEdit;
class QPushButton;
class QScreen;
class QScrollArea;
class QTimer;
class QVBoxLayout;
class QWheelEvent;

namespace app::ui {
class DateField;
class NoWheelComboBox;
}  // namespace app::ui

namespace app::telm {

class TelmStorage;
class OrderListModel;
class SeparateCopy;

// A label showing text; its object name (a hook of the style sheet) is name.
QLabel* label(const QString& text, const QString& name = QStringLiteral("Hint"));
// A push button whose click calls callback (through the error guard); a
// primary button carries the object name "Primary".
QPushButton* button(const QString& text, std::function<void()> callback, bool primary = false);

// A JSON value as the text a field shows: a string as itself, none as empty
// text, anything else as its JSON text.
QString json_text(const Json& value);
// The text of one settings value; empty text when the key is missing.
QString setting_text(const Json& settings, const char* key);
// The text of an error for the person (error_sentence): a sentence meant for
// them as it stands, a database failure in Russian, a general sentence for
// the rest. The technical text goes to the error log, never to the person.
QString error_text(const std::exception& error);
// An order number as the window shows it: zero-padded to four digits (0042).
QString number_text(long long number);
// Today's date as the window writes dates: 05.03.2026.
QString today_text();
// The size of a window that wants `wanted` within the free area of `screen`
// (the task bar left out), its title bar and borders included; never below
// `minimum`. `wanted` itself where no screen is known.
QSize fitted_to_screen(QSize wanted, QSize minimum, const QScreen* screen);

// ---------------------------------------------------------------- number fields

struct NumberOptions {
    int decimals = 2;
    double maximum = 9999999;
};

// A number field with a decimal comma, from 0 to a maximum. A typed full stop
// is a decimal point too and shows as a comma. It takes a typed value over
// only when editing ends or the text is interpreted, and leaves the mouse
// wheel to the page around it. A key that would make a number the field cannot
// hold (a minus, a value beyond the maximum, one decimal too many) is refused
// and announced with the field's limits, so what it shows is what it holds;
// the field then stands marked as refusing (its property "refused", which the
// window's style sheet frames in red) until the person leaves it.
class NumberEdit : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit NumberEdit(QWidget* parent = nullptr, NumberOptions options = {});
    QValidator::State validate(QString& text, int& pos) const override;
    // The number as the field stands: its text while that reads as a number
    // (also before editing ends), otherwise its last value.
    double number() const;
    // What the field takes, as a sentence for the person.
    QString limits() const;
    // A step (arrow keys, Page Up/Down, the step buttons) changes the text
    // as typing does, and is announced as an edit.
    void stepBy(int steps) override;

signals:
    // The person changed the text: typed, or stepped the value.
    void edited();
    // A key was refused; limits is the sentence to show.
    void refused(const QString& limits);
    // The person left a field that had refused a key.
    void left_refusing();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void _set_refusing(bool refusing);

    bool _refusing = false;  // a key was refused since the person came to the field
};

// Edits a quantity (column 1) or price (column 2) cell with a NumberEdit and
// writes the value back as a plain number text.
class Numbers : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

signals:
    // Passed on from the open editor.
    void edited();
    void refused(const QString& limits);
    void left_refusing();
};

// Edits a name cell with the view's own editor and announces every change
// typed into it.
class Names : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;

signals:
    void edited();
};

// ---------------------------------------------------------------- line tables

struct AppendOptions {
    bool edit = true;  // open the new row's name cell for typing and announce the change
};

// The editable table of an order's works (kind "work") or parts (any other
// kind): name, quantity, price and the computed sum. A row holds only the
// texts of its cells; lines() builds fresh records from them, reading a cell
// whose editor is open as that editor stands.
class LineTable : public QTableWidget {
    Q_OBJECT
    // Read by the automatic column layout as part of the key of the remembered widths.
    Q_PROPERTY(QString kind MEMBER kind)
public:
    explicit LineTable(const QString& kind, QWidget* parent = nullptr);

    QString kind;

    // Replaces every row; announces the change once.
    void set_lines(const std::vector<WorkLine>& lines);
    void set_lines(const std::vector<PartLine>& lines);
    // Appends an empty line (quantity 1, price 0), or the given one.
    void append_line(AppendOptions options = {});
    void append_line(const WorkLine& line, AppendOptions options = {});
    void append_line(const PartLine& line, AppendOptions options = {});
    // One new record per row, top to bottom: WorkLine or PartLine. An open
    // editor counts with what it shows, uncommitted.
    template <class Line>
    std::vector<Line> lines() const;
    // Rewrites every sum from the shown quantity and price; announces the change.
    void recalculate();
    // Removes the selected rows once the person confirms.
    void remove_selected();
    // Commits and closes an open cell editor of this table.
    void finish_edit();
    // Whether a cell editor of this table is open.
    bool editing() const;

signals:
    void changed();
    // The text of an open cell editor changed, or an editor was left
    // without its text (Escape): the lines read otherwise than before.
    void edited();
    // A number editor refused a key; limits is the sentence to show.
    void refused(const QString& limits);
    // The person left a number editor that had refused a key.
    void left_refusing();

protected:
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    void _append_row(const QString& name, const Decimal& qty, const Decimal& price, const Decimal& total,
                     AppendOptions options);
    template <class Line>
    void _set_lines(const std::vector<Line>& lines);
    // The cell whose editor is open and that editor, or nothing.
    std::pair<QModelIndex, const QWidget*> _open_editor() const;
    // Writes every row's sum from lines(), announcing nothing.
    void _write_sums();
    void _typed();

    bool _typed_in_editor = false;  // the open editor's text was changed by the person
};

// ---------------------------------------------------------------- the window

struct SaveOptions {
    bool quiet = false;  // report a failure in the status line only (the autosave)
};

// How a new window fills its order list: whole before it shows, or (at the
// program's start) the first screen of entries before the first paint and the
// rest right after it, so the window does not wait for thousands of rows.
enum class ListFill { whole, after_first_paint };

class TelmWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit TelmWindow(TelmStorage& storage, QWidget* parent = nullptr, ListFill list_fill = ListFill::whole);
    ~TelmWindow() override;

    // A titled block of the form: the frame "Card" and its layout.
    static std::pair<QFrame*, QVBoxLayout*> card(const QString& title);

    void apply_theme();
    void toggle_theme();
    void toggle_history();

    // The order as filled in on the form (the current order itself).
    Order& collect();
    void load(Order order);
    void update_total();
    void discount_changed();
    void mark_dirty();
    void finish_edits();
    // False when the store failed (the failure is then shown); true when stored or empty.
    bool save(bool _checked = false, SaveOptions options = {});
    void refresh_history();
    void open_item(const QModelIndex& entry);
    void new_order();
    void copy_order();

    bool printable();
    void export_(const QString& extension);
    void print_preview();
    void settings();
    // Saves the order, asks where, then writes the copy beside the window:
    // the status line and a busy cursor show it until it is done.
    void backup();
    // A manual copy is being written.
    bool copying() const { return bool(_copy); }
    Json _print_settings();

    // How long a save or an opening goes on trying while another connection
    // (the copy's, another program's) holds the store's file, before it tells
    // the failure: the store's own time-out.
    int lock_wait_ms = 10'000;
    // While an action the person asked for waits for the file: the notice
    // that says what it waits for. Null otherwise.
    QDialog* lock_notice = nullptr;

    // ---- state and widgets
    TelmStorage& storage;
    Order order;
    bool loading = true;
    bool dirty = false;
    QString theme;
    QTimer* autosave = nullptr;
    QPushButton* history_button = nullptr;
    QWidget* side = nullptr;
    QPushButton* new_button = nullptr;
    QLineEdit* search = nullptr;
    QListView* history = nullptr;
    OrderListModel* entries = nullptr;  // the model of history
    QLabel* count_label = nullptr;
    QScrollArea* scroll = nullptr;
    QWidget* form = nullptr;
    QLabel* title = nullptr;
    ui::DateField* date = nullptr;
    ui::NoWheelComboBox* state = nullptr;
    QPushButton* copy_button = nullptr;
    // client, phone, car, plate_vin, mileage, reason, next_visit, in this order.
    std::vector<std::pair<QString, QLineEdit*>> fields;
    LineTable* works = nullptr;
    LineTable* parts = nullptr;
    QPlainTextEdit* recommendations = nullptr;
    QLineEdit* warranty = nullptr;
    QLabel* breakdown = nullptr;
    QLabel* total = nullptr;
    NumberEdit* discount = nullptr;
    ui::NoWheelComboBox* discount_kind = nullptr;
    QPushButton* save_button = nullptr;
    QHBoxLayout* footer_layout = nullptr;
    QLabel* status = nullptr;

    // The field of an order key, or nullptr.
    QLineEdit* field(QStringView key) const;
    // Shows text in the status line. While a number field that refused a key
    // still has the person, its sentence stays in view and text follows once
    // the field is left.
    void tell(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void _build_top_bar(QVBoxLayout* page);
    QWidget* _build_side();
    void _build_form();
    QFrame* _build_footer();
    Order _fresh_order();
    // After a refill of the list: the open order's entry current, the count shown.
    void _show_entries();
    // The entry the arrow keys reached in the list, kept across a refill.
    std::optional<long long> _kept_entry;
    // The entry at the top of the list's view and how far above it the view
    // starts, kept while the whole list replaces its first entries; its order
    // id where the entry was read.
    struct KeptPlace {
        std::optional<long long> id;
        int row = 0;
        int offset = 0;
    };
    std::optional<KeptPlace> _kept_place;
    bool _whole_shown = false;  // the list shows the whole list, not only its first entries
    // The list highlights the order the form shows, or nothing when it does not hold it.
    void _select_shown();
    // Highlights the entry in this row of the list; nothing for -1.
    void _select_row(int row);
    void _fit_date_row();
    void _fit_screen();
    // A number field refused a key: its sentence holds the status line.
    void _show_refusal(const QString& limits);
    // The person left the field that refused: the status line tells what it was told meanwhile.
    void _end_refusal();
    QString _told;                // the status line's text apart from a refusal
    bool _refusal_shown = false;  // the status line holds a refusal's sentence
    // The row of the date and state, and the line below it that takes
    // "Создать копию" when the form is too narrow for one row.
    QHBoxLayout* _date_row = nullptr;
    QHBoxLayout* _copy_row = nullptr;
    // The manual copy being written, and the menu entry that starts one.
    std::unique_ptr<SeparateCopy> _copy;
    QAction* _copy_action = nullptr;
    // Ends the manual copy, whose thread has ended, and tells how it went.
    void _end_copy();
    // The window closes once the copy is written.
    bool _close_when_copied = false;
    // The status line's text apart from the copy's line, as it stood when the copy began.
    QString _told_before_copy;
    // The status line as shown: the copy's line while one is written, and what was told.
    QString _status_text() const;

    // One try of `call` on the store that gives up at once when another
    // connection holds the file: false then, with the failure in `held` and
    // whether the manual copy was what held it in `by_copy`.
    bool _try_store(const std::function<void()>& call, std::exception_ptr& held, bool& by_copy);
    // Runs `call` on the store without the window's thread waiting for the
    // file: while the file is held the window keeps painting and tries again,
    // and a notice names `action` and what it waits for. Throws the call's
    // failure, or the file still held once lock_wait_ms have passed.
    void _patiently(const QString& action, const std::function<void()>& call);
    // The failure of a wait for the file, naming what held it.
    static std::exception_ptr _held_failure(const std::exception_ptr& held, bool by_copy);
    bool _waiting = false;        // an action waits for the file (_patiently)
    QTimer* _retry = nullptr;     // the autosave's next try while the file is held
    long long _held_since = -1;   // when the autosave first found the file held (ms of _held_clock), or -1
};

// ---------------------------------------------------------------- service data

// The dialog of the workshop's data printed on the form: names, contacts,
// logo and terms. It reads the store's settings when built; values() is what
// a Save stores.
class ServiceDialog : public QDialog {
    Q_OBJECT
public:
    ServiceDialog(const Json& settings, QWidget* parent);

    // The eight text fields by settings key, in the order of the form.
    std::vector<std::pair<QString, QLineEdit*>> fields;
    QString selected_logo;  // empty: the standard logo
    QLabel* preview = nullptr;
    QPlainTextEdit* terms = nullptr;

    QLineEdit* field(QStringView key) const;
    void show_logo(const QString& path);
    void choose_logo();
    void reset_logo();
    void use_template(const QString& text);
    // The ten keys a Save stores: the eight fields trimmed, logo_path and agreement.
    Json values() const;
};

}  // namespace app::telm
