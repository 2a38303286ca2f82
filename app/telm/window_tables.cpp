// The line tables of the work-order window and their number editors.

#include "app/telm/window.h"

#include "app/core/pystr.h"
#include "app/telm/error_hook.h"
#include "app/telm/prompts.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QSignalBlocker>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>
#include <set>
#include <utility>

namespace app::telm {

// ---------------------------------------------------------------- NumberEdit

NumberEdit::NumberEdit(QWidget* parent, NumberOptions options) : QDoubleSpinBox(parent) {
    setLocale(QLocale(QLocale::Russian, QLocale::Russia));
    setDecimals(options.decimals);  // before the range, which is rounded to the decimals
    setRange(0, options.maximum);
    setKeyboardTracking(false);
    connect(lineEdit(), &QLineEdit::textEdited, this, &NumberEdit::edited);
}

QValidator::State NumberEdit::validate(QString& text, int& pos) const {
    // Both keys by the digits are a decimal point, whatever the keyboard layout;
    // the field keeps showing the Russian comma.
    text.replace(u'.', locale().decimalPoint());
    // The spin box lets a minus stand before a zero ("-00", then holding 0),
    // and reads "2e3" as 2000: a field shows a number only as it holds it.
    if (minimum() >= 0 && text.contains(u'-')) return QValidator::Invalid;
    if (text.contains(u'e', Qt::CaseInsensitive)) return QValidator::Invalid;
    return QDoubleSpinBox::validate(text, pos);
}

double NumberEdit::number() const {
    QString shown = text();
    int pos = int(shown.size());
    if (validate(shown, pos) != QValidator::Acceptable) return value();  // "," or nothing yet
    return valueFromText(shown);
}

QString NumberEdit::limits() const {
    // The limits as the window writes money: digit groups, no kopecks on whole values.
    return QStringLiteral("Введите число от %1 до %2, не больше %3 знаков после запятой.")
        .arg(fmt_money(D(minimum())), fmt_money(D(maximum())), QString::number(decimals()));
}

void NumberEdit::keyPressEvent(QKeyEvent* event) {
    bool refuse = false;
    guarded([&] {
        const QString typed = event->text();
        if (typed.isEmpty() || !typed.front().isPrint() ||
            (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
            return;
        // The text this key would make, checked before the line takes it:
        // the line alone would drop a refused key without a word.
        const QLineEdit* line = lineEdit();
        QString next = line->text();
        int pos = line->hasSelectedText() ? line->selectionStart() : line->cursorPosition();
        next.remove(pos, line->selectionLength());
        next.insert(pos, typed);
        pos += int(typed.size());
        refuse = validate(next, pos) == QValidator::Invalid;
        if (refuse) {
            _set_refusing(true);
            emit refused(limits());
        }
    });
    if (refuse) event->accept();
    else QDoubleSpinBox::keyPressEvent(event);
}

void NumberEdit::stepBy(int steps) {
    // The spin box steps its value without the line's textEdited, which is all
    // that tells the form of a change.
    const QString before = text();
    QDoubleSpinBox::stepBy(steps);
    if (text() != before) guarded([this] { emit edited(); });
}

void NumberEdit::wheelEvent(QWheelEvent* event) {
    // The wheel scrolls the page around the field; it never changes the value.
    event->ignore();
}

void NumberEdit::focusOutEvent(QFocusEvent* event) {
    QDoubleSpinBox::focusOutEvent(event);
    // Another window or a pop-up takes the keys only for a while: the person
    // has not left the field.
    if (event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason) return;
    guarded([this] { _set_refusing(false); });
}

void NumberEdit::hideEvent(QHideEvent* event) {
    QDoubleSpinBox::hideEvent(event);
    // A closed cell editor is hidden before it goes; a minimised window is not left.
    if (!event->spontaneous()) guarded([this] { _set_refusing(false); });
}

void NumberEdit::_set_refusing(bool refusing) {
    if (refusing == _refusing) return;
    _refusing = refusing;
    setProperty("refused", refusing);
    // A style sheet reads a dynamic property again only when the widget is polished again.
    style()->unpolish(this);
    style()->polish(this);
    update();
    if (!refusing) emit left_refusing();
}

// ---------------------------------------------------------------- Numbers

QWidget* Numbers::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    auto* editor = index.column() == 1 ? new NumberEdit(parent, {.decimals = 3, .maximum = 99999})
                                       : new NumberEdit(parent, {.decimals = 2, .maximum = 9999999});
    connect(editor, &NumberEdit::edited, this, &Numbers::edited);
    connect(editor, &NumberEdit::refused, this, &Numbers::refused);
    connect(editor, &NumberEdit::left_refusing, this, &Numbers::left_refusing);
    return editor;
}

void Numbers::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* edit = static_cast<NumberEdit*>(editor);
    // The spin box rounds the value to its decimals and clamps it into its range.
    edit->setValue(D(index.data(Qt::DisplayRole).toString()).to_double());
    edit->selectAll();
}

void Numbers::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    auto* edit = static_cast<NumberEdit*>(editor);
    // Without keyboard tracking the typed text is not yet the value.
    edit->interpretText();
    model->setData(index, fmt_num(D(edit->value())), Qt::EditRole);
}

// ---------------------------------------------------------------- Names

QWidget* Names::createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    // Connected before the view hands the editor the key that opened it.
    if (auto* line = qobject_cast<QLineEdit*>(editor)) connect(line, &QLineEdit::textEdited, this, &Names::edited);
    return editor;
}

// ---------------------------------------------------------------- LineTable

namespace {

const int kFixedWidths[][2] = {{1, 84}, {2, 110}, {3, 118}};

QString cell_text(const QTableWidget& table, int row, int column) {
    const QTableWidgetItem* item = table.item(row, column);
    return item ? item->text() : QString();
}

}  // namespace

LineTable::LineTable(const QString& kind_, QWidget* parent) : QTableWidget(0, 4, parent), kind(kind_) {
    setHorizontalHeaderLabels({QStringLiteral("Наименование"), QStringLiteral("Кол-во"), QStringLiteral("Цена, ₽"),
                               QStringLiteral("Сумма, ₽")});
    QHeaderView* header = horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (const auto& [column, width] : kFixedWidths) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        setColumnWidth(column, width);
    }
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(38);
    setAlternatingRowColors(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setMinimumHeight(155);
    setMaximumHeight(240);
    auto* names = new Names(this);
    setItemDelegateForColumn(0, names);
    connect(names, &Names::edited, this, guard([this] { _typed(); }));
    for (int column : {1, 2}) {
        auto* numbers = new Numbers(this);
        setItemDelegateForColumn(column, numbers);
        connect(numbers, &Numbers::edited, this, guard([this] { _typed(); }));
        connect(numbers, &Numbers::refused, this, &LineTable::refused);
        connect(numbers, &Numbers::left_refusing, this, &LineTable::left_refusing);
    }
    connect(this, &QTableWidget::itemChanged, this, guard([this] { recalculate(); }));
}

template <class Line>
void LineTable::_set_lines(const std::vector<Line>& lines) {
    _typed_in_editor = false;  // an open editor goes with its row
    {
        const QSignalBlocker block(this);
        setRowCount(0);
        for (const Line& line : lines) append_line(line, {.edit = false});
    }
    recalculate();
}

void LineTable::set_lines(const std::vector<WorkLine>& lines) { _set_lines(lines); }
void LineTable::set_lines(const std::vector<PartLine>& lines) { _set_lines(lines); }

void LineTable::append_line(AppendOptions options) {
    if (kind == u"work") {
        WorkLine line;
        line.price_manual = true;
        append_line(line, options);
    } else {
        append_line(PartLine{}, options);
    }
}

void LineTable::append_line(const WorkLine& line, AppendOptions options) {
    _append_row(line.name, line.qty, line.price, line.total(), options);
}

void LineTable::append_line(const PartLine& line, AppendOptions options) {
    _append_row(line.name, line.qty, line.price, line.total(), options);
}

void LineTable::_append_row(const QString& name, const Decimal& qty, const Decimal& price, const Decimal& total,
                            AppendOptions options) {
    const int row = rowCount();
    {
        const QSignalBlocker block(this);
        insertRow(row);
        setItem(row, 0, new QTableWidgetItem(name));
        const QString numbers[] = {fmt_num(qty), fmt_money(price), fmt_money(total)};
        for (int column = 1; column <= 3; ++column) {
            auto* item = new QTableWidgetItem(numbers[column - 1]);
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            if (column == 3) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            setItem(row, column, item);
        }
    }
    if (options.edit) {
        setCurrentCell(row, 0);
        editItem(item(row, 0));
        emit changed();
    }
}

template <class Line>
std::vector<Line> LineTable::lines() const {
    // The cell being typed in reads as its editor shows it: the autosave then
    // stores what is on the screen without closing the editor under the keys.
    const auto [open, editor] = _open_editor();
    std::vector<Line> out;
    out.reserve(size_t(rowCount()));
    for (int row = 0; row < rowCount(); ++row) {
        Line line;
        line.name = py_strip(cell_text(*this, row, 0));
        line.qty = D(cell_text(*this, row, 1));
        line.price = D(cell_text(*this, row, 2));
        if (editor && open.row() == row) {
            if (const auto* name = qobject_cast<const QLineEdit*>(editor)) {
                line.name = py_strip(name->text());
            } else if (const auto* number = qobject_cast<const NumberEdit*>(editor)) {
                // Read as the cell's text it would commit; a text that is no
                // number yet (",") reads as the editor's last value.
                (open.column() == 1 ? line.qty : line.price) = D(fmt_num(D(number->number())));
            }
        }
        if constexpr (std::is_same_v<Line, WorkLine>) line.price_manual = true;
        out.push_back(std::move(line));
    }
    return out;
}

template std::vector<WorkLine> LineTable::lines<WorkLine>() const;
template std::vector<PartLine> LineTable::lines<PartLine>() const;

void LineTable::recalculate() {
    _write_sums();
    emit changed();
}

void LineTable::_typed() {
    _typed_in_editor = true;
    _write_sums();
    emit edited();
}

void LineTable::_write_sums() {
    std::vector<Decimal> totals;
    if (kind == u"work") {
        for (const WorkLine& line : lines<WorkLine>()) totals.push_back(line.total());
    } else {
        for (const PartLine& line : lines<PartLine>()) totals.push_back(line.total());
    }
    {
        const QSignalBlocker block(this);
        for (int row = 0; row < int(totals.size()); ++row) {
            if (QTableWidgetItem* sum = item(row, 3)) sum->setText(fmt_money(totals[size_t(row)]));
        }
    }
}

void LineTable::remove_selected() {
    std::set<int, std::greater<>> rows;
    for (const QModelIndex& index : selectedIndexes()) rows.insert(index.row());
    if (rows.empty()) return;
    const QString text = QStringLiteral("Удалить выбранные строки: ") + QString::number(rows.size()) + u'?';
    if (prompts().question(this, QStringLiteral("Удалить строки"), text, QMessageBox::Yes | QMessageBox::No,
                           QMessageBox::No) != QMessageBox::Yes)
        return;
    for (int row : rows) removeRow(row);
    emit changed();
}

bool LineTable::editing() const { return state() == QAbstractItemView::EditingState; }

std::pair<QModelIndex, const QWidget*> LineTable::_open_editor() const {
    if (!editing()) return {};
    // The editor is the current cell's, unless a caller opened another cell directly.
    if (const QWidget* editor = indexWidget(currentIndex())) return {currentIndex(), editor};
    for (int row = 0; row < rowCount(); ++row)
        for (int column = 0; column < 3; ++column) {
            const QModelIndex index = model()->index(row, column);
            if (const QWidget* editor = indexWidget(index)) return {index, editor};
        }
    return {};
}

void LineTable::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    const bool typed = std::exchange(_typed_in_editor, false);
    QTableWidget::closeEditor(editor, hint);
    // Escape takes back what was typed, which the autosave may have stored
    // already: the lines changed once more.
    if (typed && hint == QAbstractItemDelegate::RevertModelCache) guarded([this] {
        _write_sums();
        emit edited();
    });
}

void LineTable::finish_edit() {
    QWidget* widget = QApplication::focusWidget();
    while (widget && widget->parentWidget() != viewport()) widget = widget->parentWidget();
    if (!widget) return;  // the focus is not in an editor of this table
    commitData(widget);
    closeEditor(widget, QAbstractItemDelegate::NoHint);
}

}  // namespace app::telm
