// The line tables of the work-order window and their number editors.

#include "app/telm/window.h"

#include "app/core/pystr.h"
#include "app/telm/error_hook.h"
#include "app/telm/prompts.h"

#include <QApplication>
#include <QHeaderView>
#include <QLocale>
#include <QSignalBlocker>
#include <QWheelEvent>

#include <algorithm>
#include <set>

namespace app::telm {

// ---------------------------------------------------------------- NumberEdit

NumberEdit::NumberEdit(QWidget* parent, NumberOptions options) : QDoubleSpinBox(parent) {
    setLocale(QLocale(QLocale::Russian, QLocale::Russia));
    setDecimals(options.decimals);  // before the range, which is rounded to the decimals
    setRange(0, options.maximum);
    setKeyboardTracking(false);
}

QValidator::State NumberEdit::validate(QString& text, int& pos) const {
    // Both keys by the digits are a decimal point, whatever the keyboard layout;
    // the field keeps showing the Russian comma.
    text.replace(u'.', locale().decimalPoint());
    return QDoubleSpinBox::validate(text, pos);
}

bool NumberEdit::typing() const { return hasFocus() && text() != textFromValue(value()); }

void NumberEdit::wheelEvent(QWheelEvent* event) {
    // The wheel scrolls the page around the field; it never changes the value.
    event->ignore();
}

// ---------------------------------------------------------------- Numbers

QWidget* Numbers::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    if (index.column() == 1) return new NumberEdit(parent, {.decimals = 3, .maximum = 99999});
    return new NumberEdit(parent, {.decimals = 2, .maximum = 9999999});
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
    setItemDelegateForColumn(1, new Numbers(this));
    setItemDelegateForColumn(2, new Numbers(this));
    connect(this, &QTableWidget::itemChanged, this, guard([this] { recalculate(); }));
}

template <class Line>
void LineTable::_set_lines(const std::vector<Line>& lines) {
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
    std::vector<Line> out;
    out.reserve(size_t(rowCount()));
    for (int row = 0; row < rowCount(); ++row) {
        Line line;
        line.name = py_strip(cell_text(*this, row, 0));
        line.qty = D(cell_text(*this, row, 1));
        line.price = D(cell_text(*this, row, 2));
        if constexpr (std::is_same_v<Line, WorkLine>) line.price_manual = true;
        out.push_back(std::move(line));
    }
    return out;
}

template std::vector<WorkLine> LineTable::lines<WorkLine>() const;
template std::vector<PartLine> LineTable::lines<PartLine>() const;

void LineTable::recalculate() {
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
    emit changed();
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

void LineTable::finish_edit() {
    QWidget* widget = QApplication::focusWidget();
    while (widget && widget->parentWidget() != viewport()) widget = widget->parentWidget();
    if (!widget) return;  // the focus is not in an editor of this table
    commitData(widget);
    closeEditor(widget, QAbstractItemDelegate::NoHint);
}

}  // namespace app::telm
