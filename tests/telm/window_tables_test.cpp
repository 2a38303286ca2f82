// The line tables and the number fields: rows from lines and back, sums,
// editing quantities and prices, removing rows, committing open editors.
#include "tests/telm/window_support.h"

#include "app/ui/style.h"

#include <QAbstractSpinBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QWheelEvent>

namespace app::telm::testing {
namespace {

std::vector<std::string> row_texts(const LineTable& table, int row) {
    std::vector<std::string> out;
    for (int column = 0; column < 4; ++column) out.push_back(s(table.item(row, column)->text()));
    return out;
}

PartLine part(const char* name, const char* qty, const char* price) {
    PartLine p;
    p.name = QString::fromUtf8(name);
    p.qty = D(qty);
    p.price = D(price);
    return p;
}

class TableTest : public ::testing::Test {
protected:
    QWidget host;
    LineTable* works = new LineTable(QStringLiteral("work"), &host);
    LineTable* parts = new LineTable(QStringLiteral("part"), &host);
    FakePrompts asked;
    ScopedPrompts use{asked};

    void SetUp() override {
        auto* layout = new QVBoxLayout(&host);
        layout->addWidget(works);
        layout->addWidget(parts);
        host.resize(700, 600);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        host.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    }

    // Opens the editor of a cell, types text and presses Enter.
    void type_into(LineTable& table, int row, int column, const QString& text) {
        table.setFocus();
        table.setCurrentCell(row, column);
        table.editItem(table.item(row, column));
        QWidget* editor = QApplication::focusWidget();
        ASSERT_NE(editor, nullptr);
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        type_text(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();  // the view commits on Enter a moment later
    }
};

TEST_F(TableTest, ConstructionSetsTheColumnsAndTheLook) {
    EXPECT_EQ(s(works->kind), "work");
    EXPECT_EQ(s(works->property("kind").toString()), "work");
    EXPECT_EQ(works->columnCount(), 4);
    std::vector<std::string> headers;
    for (int c = 0; c < 4; ++c) headers.push_back(s(works->horizontalHeaderItem(c)->text()));
    EXPECT_THAT(headers, ::testing::ElementsAre("Наименование", "Кол-во", "Цена, ₽", "Сумма, ₽"));
    EXPECT_FALSE(works->verticalHeader()->isVisible());
    EXPECT_EQ(works->verticalHeader()->defaultSectionSize(), 38);
    EXPECT_TRUE(works->alternatingRowColors());
    EXPECT_EQ(works->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(works->minimumHeight(), 155);
    EXPECT_EQ(works->maximumHeight(), 240);
}

TEST_F(TableTest, RowsShowLinesAndReadBackFreshRecords) {
    struct Case {
        const char* qty;
        const char* price;
        std::vector<std::string> shown;  // quantity, price, sum
        const char* price_back;
    };
    const Case cases[] = {
        {"2", "1234.5", {"2", nb("1_234,50"), nb("2_469")}, "1234.50"},
        {"3", "10.005", {"3", "10,01", "30,03"}, "10.01"},  // the sum from the shown price
        {"2.5", "100.01", {"2,5", "100,01", "250,03"}, "100.01"},
        {"1.5", "0", {"1,5", "0", "0"}, "0"},
        {"2.000", "7", {"2", "7", "14"}, "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.price);
        PartLine line = part("  Фильтр ", c.qty, c.price);
        line.article = QStringLiteral("W712");
        line.unit = QStringLiteral("л");
        line.item_id = 7;
        line.purchase_price = D(5);
        QSignalSpy changed(parts, &LineTable::changed);
        parts->set_lines(std::vector<PartLine>{line});
        EXPECT_EQ(changed.count(), 1);
        std::vector<std::string> shown = row_texts(*parts, 0);
        EXPECT_EQ(shown[0], "  Фильтр ");
        EXPECT_EQ(std::vector<std::string>(shown.begin() + 1, shown.end()), c.shown);

        const std::vector<PartLine> back = parts->lines<PartLine>();
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(s(back[0].name), "Фильтр");
        EXPECT_EQ(back[0].qty, D(c.qty));
        EXPECT_EQ(back[0].price, D(c.price_back));
        EXPECT_EQ(s(back[0].article), "");
        EXPECT_EQ(s(back[0].unit), "шт");
        EXPECT_FALSE(back[0].item_id);
        EXPECT_FALSE(back[0].purchase_price);
    }
}

TEST_F(TableTest, WorkLinesComeBackPricedByHandWithTheirExtrasCleared) {
    WorkLine line;
    line.name = QStringLiteral("Диагностика");
    line.hours = D("1.5");
    line.comment = QStringLiteral("по заявке");
    line.master = QStringLiteral("Сидоров");
    line.price = D(2000);
    works->set_lines(std::vector<WorkLine>{line});
    const auto back = works->lines<WorkLine>();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(back[0].price_manual);
    EXPECT_TRUE(back[0].hours.is_zero());
    EXPECT_EQ(s(back[0].comment), "");
    EXPECT_EQ(s(back[0].master), "");

    QSignalSpy changed(works, &LineTable::changed);
    works->set_lines(std::vector<WorkLine>{});
    EXPECT_EQ(works->rowCount(), 0);
    EXPECT_TRUE(works->lines<WorkLine>().empty());
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(TableTest, AppendingAnEmptyLineOpensItsName) {
    QSignalSpy changed(works, &LineTable::changed);
    works->append_line();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_THAT(row_texts(*works, 0), ::testing::ElementsAre("", "1", "0", "0"));
    EXPECT_TRUE(editor_open(*works));
    EXPECT_EQ(works->currentColumn(), 0);
    const auto back = works->lines<WorkLine>();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].qty, D(1));
    EXPECT_TRUE(back[0].price.is_zero());
    EXPECT_TRUE(back[0].price_manual);

    works->append_line(WorkLine{}, {.edit = false});
    EXPECT_EQ(changed.count(), 1);  // a line added without editing is no change
    EXPECT_FALSE(works->item(0, 3)->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(works->item(0, 1)->textAlignment(), int(Qt::AlignRight | Qt::AlignVCenter));
}

TEST_F(TableTest, TypedQuantitiesAndPricesBecomePlainNumbersAndNewSums) {
    parts->set_lines(std::vector<PartLine>{part("Колодки", "1", "1500")});
    ASSERT_EQ(s(parts->item(0, 2)->text()), nb("1_500"));
    QSignalSpy changed(parts, &LineTable::changed);

    type_into(*parts, 0, 1, QStringLiteral("1,25"));
    EXPECT_EQ(s(parts->item(0, 1)->text()), "1,25");
    EXPECT_EQ(s(parts->item(0, 3)->text()), nb("1_875"));
    EXPECT_EQ(changed.count(), 1);

    // The same value in its plain form is a new text: the sums are written again.
    type_into(*parts, 0, 2, QStringLiteral("1500"));
    EXPECT_EQ(s(parts->item(0, 2)->text()), "1500");
    EXPECT_EQ(changed.count(), 2);

    type_into(*parts, 0, 0, QStringLiteral("Колодки передние"));
    EXPECT_EQ(s(parts->item(0, 0)->text()), "Колодки передние");
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(TableTest, EditorsClampAndRoundWhatTheyOpen) {
    parts->set_lines(std::vector<PartLine>{part("Болт", "150000", "12345678"), part("Шайба", "1.23456", "-5")});
    parts->setFocus();
    for (const auto& [row, column, expected] : {std::tuple{0, 1, "99999"}, std::tuple{0, 2, "9999999"},
                                                std::tuple{1, 1, "1,235"}, std::tuple{1, 2, "0"}}) {
        parts->setCurrentCell(row, column);
        parts->editItem(parts->item(row, column));
        auto* editor = qobject_cast<NumberEdit*>(QApplication::focusWidget());
        ASSERT_NE(editor, nullptr);
        QTest::keyClick(editor, Qt::Key_Return);  // committed unchanged
        QCoreApplication::processEvents();
        EXPECT_EQ(s(parts->item(row, column)->text()), expected);
    }
}

TEST_F(TableTest, NumberFieldsReadAndWriteWithADecimalComma) {
    NumberEdit edit(&host, {.decimals = 3, .maximum = 99999});
    EXPECT_EQ(edit.decimals(), 3);
    EXPECT_EQ(edit.minimum(), 0);
    EXPECT_EQ(edit.maximum(), 99999);
    EXPECT_FALSE(edit.keyboardTracking());
    edit.setValue(1.5);
    EXPECT_EQ(s(edit.text()), "1,500");
    edit.show();
    edit.setFocus();
    QTest::keyClick(&edit, Qt::Key_A, Qt::ControlModifier);
    type_text(&edit, QStringLiteral("2,75"));
    EXPECT_EQ(edit.value(), 1.5);  // not yet interpreted
    edit.interpretText();
    EXPECT_EQ(edit.value(), 2.75);

    NumberEdit defaults;
    EXPECT_EQ(defaults.decimals(), 2);
    EXPECT_EQ(defaults.maximum(), 9999999);
}

TEST_F(TableTest, TheWheelNeverChangesANumber) {
    NumberEdit edit(&host);
    edit.setValue(5);
    edit.show();
    QWheelEvent wheel(QPointF(5, 5), edit.mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&edit, &wheel);
    EXPECT_FALSE(wheel.isAccepted());
    EXPECT_EQ(edit.value(), 5);
}

// The middle of a number field's step button (QStyle::SC_SpinBoxUp or SC_SpinBoxDown).
QPoint step_button(const QAbstractSpinBox& field, QStyle::SubControl which) {
    QStyleOptionSpinBox option;
    option.initFrom(&field);
    option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame;
    option.frame = field.hasFrame();
    option.buttonSymbols = field.buttonSymbols();
    option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    return field.style()->subControlRect(QStyle::CC_SpinBox, &option, which, &field).center();
}

// Every way of stepping a number (the arrow keys, Page Up and Down, the step
// buttons) changes the line as typing does: its sum follows at once, and the
// table tells that the lines read otherwise.
TEST_F(TableTest, SteppingANumberIsAnEditOfItsLine) {
    parts->set_lines(std::vector<PartLine>{part("Масло", "2", "100")});
    parts->setFocus();
    parts->setCurrentCell(0, 1);
    parts->editItem(parts->item(0, 1));
    auto* editor = qobject_cast<NumberEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    // A look that shows the step buttons, as a platform style does.
    editor->setStyleSheet(QStringLiteral("QDoubleSpinBox::up-button, QDoubleSpinBox::down-button { width: 16px; }"));
    auto key = [](Qt::Key k) { return [k] { press(k); }; };
    auto button = [editor](QStyle::SubControl which) {
        return [editor, which] { QTest::mouseClick(editor, Qt::LeftButton, {}, step_button(*editor, which)); };
    };
    QSignalSpy edited(parts, &LineTable::edited);
    const struct {
        const char* how;
        std::function<void()> step;
        const char* shown;
        std::string sum;
    } steps[] = {
        {"Up", key(Qt::Key_Up), "3,000", "300"},
        {"Page Up", key(Qt::Key_PageUp), "13,000", nb("1_300")},
        {"Down", key(Qt::Key_Down), "12,000", nb("1_200")},
        {"Page Down", key(Qt::Key_PageDown), "2,000", "200"},
        {"the up button", button(QStyle::SC_SpinBoxUp), "3,000", "300"},
        {"the down button", button(QStyle::SC_SpinBoxDown), "2,000", "200"},
    };
    int changes = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.how);
        step.step();
        EXPECT_EQ(s(editor->text()), step.shown);
        EXPECT_EQ(s(parts->item(0, 3)->text()), step.sum);
        EXPECT_EQ(edited.count(), ++changes);
    }
    press(Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_THAT(row_texts(*parts, 0), ::testing::ElementsAre("Масло", "2", "100", "200"));
}

TEST_F(TableTest, RemovingRowsAsksFirst) {
    parts->set_lines(std::vector<PartLine>{part("a", "1", "1"), part("b", "1", "1"), part("c", "1", "1"),
                                           part("d", "1", "1")});
    QSignalSpy changed(parts, &LineTable::changed);
    parts->remove_selected();
    EXPECT_TRUE(asked.asked.empty());  // nothing selected: no question

    parts->setSelectionMode(QAbstractItemView::MultiSelection);
    parts->selectRow(1);
    parts->selectRow(3);
    asked.answer = QMessageBox::No;
    parts->remove_selected();
    ASSERT_EQ(asked.asked.size(), 1u);
    EXPECT_EQ(s(asked.asked[0].title), "Удалить строки");
    EXPECT_EQ(s(asked.asked[0].text), "Удалить выбранные строки: 2?");
    EXPECT_EQ(parts->rowCount(), 4);
    EXPECT_EQ(changed.count(), 0);

    asked.answer = QMessageBox::Yes;
    parts->remove_selected();
    EXPECT_EQ(parts->rowCount(), 2);
    EXPECT_EQ(s(parts->item(0, 0)->text()), "a");
    EXPECT_EQ(s(parts->item(1, 0)->text()), "c");
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(TableTest, FinishEditCommitsOnlyItsOwnEditor) {
    works->set_lines(std::vector<WorkLine>{WorkLine{}});
    parts->set_lines(std::vector<PartLine>{part("x", "1", "100")});
    parts->setFocus();
    parts->setCurrentCell(0, 1);
    parts->editItem(parts->item(0, 1));
    QWidget* editor = QApplication::focusWidget();
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    type_text(editor, QStringLiteral("3"));

    QSignalSpy works_changed(works, &LineTable::changed);
    works->finish_edit();  // the focus is in the other table's editor
    EXPECT_EQ(works_changed.count(), 0);
    EXPECT_EQ(s(parts->item(0, 1)->text()), "1");

    parts->finish_edit();
    EXPECT_EQ(s(parts->item(0, 1)->text()), "3");
    EXPECT_EQ(s(parts->item(0, 3)->text()), "300");
    EXPECT_FALSE(editor_open(*parts));
}

// The text of the number field being typed in.
std::string field_text() {
    const auto* field = qobject_cast<QAbstractSpinBox*>(QApplication::focusWidget());
    return field ? s(field->text()) : std::string("(no number field has the focus)");
}

// Opens a number cell of the first row for typing, as F2 does: its text selected.
void open_cell(LineTable& table, int column) {
    click_cell(table, 0, column);
    press(Qt::Key_F2);
}

// Sets the kind of the discount and selects the discount's text for typing.
void open_discount(TelmWindow& win, int kind) {
    win.discount_kind->setCurrentIndex(kind);
    click(win.discount);
    press(Qt::Key_A, Qt::ControlModifier);
}

// The sentence of a price field's limits.
std::string price_limits() { return nb("Введите число от 0 до 9_999_999, не больше 2 знаков после запятой."); }

// A number field refuses a key that would make a number it cannot hold, and
// the status line names what the field takes: a minus where nothing goes
// below zero, a value beyond the maximum, a decimal too many. The field shows
// what it holds, and that is what is stored.
TEST_F(WindowTest, NumberFieldsRefuseWhatTheyCannotHold) {
    TelmWindow& win = open_window();
    // No save comes between a key and the look at the status line.
    win.autosave->setInterval(60000);
    // Each case starts from the stored order, its field open for typing.
    auto cell = [&win](LineTable* table, int column) {
        return [&win, table, column] {
            win.load(win.storage.load_order(*win.order.db_id));
            open_cell(*table, column);
        };
    };
    auto discount = [&win](int kind) {
        return [&win, kind] {
            win.load(win.storage.load_order(*win.order.db_id));
            open_discount(win, kind);
        };
    };
    const std::string price = price_limits();
    struct Case {
        const char* what;
        std::function<void()> open;
        const char* before;   // typed and taken
        const char* refused;  // typed and refused, key by key
        const char* after;    // typed and taken
        const char* shown;
        std::string limits;
        std::function<Decimal(const Order&)> stored;
    };
    const Case cases[] = {
        {"minus in a price", cell(win.works, 2), "", "-", "500", "500", price,
         [](const Order& o) { return o.works[0].price; }},
        {"quantity beyond its maximum", cell(win.parts, 1), "10000", "00", "", "10000",
         nb("Введите число от 0 до 99_999, не больше 3 знаков после запятой."),
         [](const Order& o) { return o.parts[0].qty; }},
        {"a third decimal in a price", cell(win.parts, 2), "12,34", "5", "", "12,34", price,
         [](const Order& o) { return o.parts[0].price; }},
        {"a letter in a price", cell(win.parts, 2), "2", "e", "", "2", price,
         [](const Order& o) { return o.parts[0].price; }},
        {"minus in the discount", discount(0), "", "-", "250", "250",
         nb("Введите число от 0 до 999_999_999, не больше 2 знаков после запятой."),
         [](const Order& o) { return o.discount; }},
        {"percent beyond 100", discount(1), "15", "0", "", "15",
         "Введите число от 0 до 100, не больше 2 знаков после запятой.",
         [](const Order& o) { return o.discount; }},
    };
    win.load(store->load_order(stored(sample())));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.open();
        type_keys(QString::fromUtf8(c.before));
        const std::string was = field_text();
        for (const QChar key : QString::fromUtf8(c.refused)) {
            win.status->clear();
            type_keys(QString(key));
            EXPECT_EQ(field_text(), was);
            EXPECT_EQ(s(win.status->text()), c.limits);
        }
        type_keys(QString::fromUtf8(c.after));
        EXPECT_EQ(field_text(), c.shown);
        press(Qt::Key_Return);
        ASSERT_TRUE(win.save());
        EXPECT_EQ(c.stored(store->load_order(*win.order.db_id)), D(QString::fromUtf8(c.shown)));
    }
}

// The order total as the file keeps it in the order's row.
Decimal total_in_file(TelmStorage& store, long long id) {
    return D(store.db.scalar("SELECT total FROM orders WHERE id=?", {id}).get<std::string>());
}

// An order of one work line, "Масло" 1 × 1 500.
Order oil_order() {
    Order order = sample();
    order.works[0].name = QStringLiteral("Масло");
    order.parts.clear();
    return order;
}

// A stored line "Масло" 1 × 1 500. The receptionist opens the quantity, types
// 5 and waits: the autosave stores 5 and the cell stays open. The Down key
// steps the quantity back to 1, Enter ends the cell, and the window is closed.
// Every step shows its sum and total at once and is a change to store, so the
// window and the file end with what the cell shows.
TEST_F(WindowTest, AQuantitySteppedBackAfterAnAutosaveEndsAsShown) {
    const long long id = stored(oil_order());
    TelmWindow& win = open_window();
    win.load(store->load_order(id));

    click_cell(*win.works, 0, 1);
    type_keys(QStringLiteral("5"));
    pause();
    wait_autosave();
    ASSERT_TRUE(editor_open(*win.works));
    EXPECT_EQ(store->load_order(id).works[0].qty, D(5));
    EXPECT_FALSE(win.dirty);
    // No countdown runs out from here on: closing the window is what stores.
    win.autosave->setInterval(60000);

    for (const char* sum : {"6_000", "4_500", "3_000", "1_500"}) {
        SCOPED_TRACE(sum);
        press(Qt::Key_Down);
        QTest::qWait(100);
        EXPECT_EQ(s(win.works->item(0, 3)->text()), nb(sum));
        EXPECT_EQ(s(win.total->text()), nb(sum) + " ₽");
        EXPECT_TRUE(win.dirty);
        EXPECT_EQ(s(win.status->text()), "Изменения сохраняются автоматически…");
    }
    EXPECT_EQ(field_text(), "1,000");
    press(Qt::Key_Return);
    QTest::qWait(100);
    EXPECT_FALSE(editor_open(*win.works));
    EXPECT_EQ(s(win.works->item(0, 1)->text()), "1");
    EXPECT_EQ(s(win.works->item(0, 3)->text()), nb("1_500"));
    EXPECT_EQ(s(win.total->text()), nb("1_500 ₽"));

    EXPECT_TRUE(w->close());
    const Order back = store->load_order(id);
    EXPECT_EQ(back.works[0].qty, D(1));
    EXPECT_EQ(back.total(), D(1500));
    EXPECT_EQ(total_in_file(*store, id), D(1500));
    EXPECT_TRUE(errors.empty());
}

// The other ways a stepped quantity may end. Steps stored by the autosave and
// then undone with Escape: the cell, its sum, the total and the next save go
// back to the stored 1. A pasted minus is refused by the field, which keeps
// its number, and nothing of it reaches the file.
TEST_F(WindowTest, AStepUndoneWithEscapeOrAPastedMinusLeavesTheStoreAsShown) {
    const long long id = stored(oil_order());
    TelmWindow& win = open_window();
    win.load(store->load_order(id));

    open_cell(*win.works, 1);
    press(Qt::Key_Up);
    QTest::qWait(100);
    press(Qt::Key_Up);
    EXPECT_EQ(s(win.total->text()), nb("4_500 ₽"));
    pause();
    wait_autosave();
    ASSERT_TRUE(editor_open(*win.works));
    EXPECT_EQ(store->load_order(id).works[0].qty, D(3));

    press(Qt::Key_Escape);
    QTest::qWait(100);
    EXPECT_FALSE(editor_open(*win.works));
    EXPECT_EQ(s(win.works->item(0, 1)->text()), "1");
    EXPECT_EQ(s(win.works->item(0, 3)->text()), nb("1_500"));
    EXPECT_EQ(s(win.total->text()), nb("1_500 ₽"));
    wait_autosave();
    EXPECT_EQ(store->load_order(id).works[0].qty, D(1));
    EXPECT_EQ(total_in_file(*store, id), D(1500));

    QApplication::clipboard()->setText(QStringLiteral("-7"));
    open_cell(*win.works, 1);
    press(Qt::Key_V, Qt::ControlModifier);
    QTest::qWait(100);
    EXPECT_EQ(field_text(), "1,000");
    press(Qt::Key_Return);
    EXPECT_TRUE(w->close());
    EXPECT_EQ(store->load_order(id).works[0].qty, D(1));
    EXPECT_EQ(total_in_file(*store, id), D(1500));
    EXPECT_TRUE(errors.empty());
}

// The discount, stepped with the arrow keys and Page Up and Down after an
// autosave stored what was typed: the total follows every step at once, and
// closing the window stores where the steps ended.
TEST_F(WindowTest, ASteppedDiscountMovesTheTotalAtOnce) {
    const long long id = stored(sample());  // 1 500 + 4 × 850,50 = 4 902
    TelmWindow& win = open_window();
    win.load(store->load_order(id));
    click(win.discount);
    press(Qt::Key_A, Qt::ControlModifier);
    type_keys(QStringLiteral("100"));
    pause();
    wait_autosave();
    EXPECT_EQ(store->load_order(id).discount, D(100));
    EXPECT_FALSE(win.dirty);
    win.autosave->setInterval(60000);

    const struct {
        Qt::Key key;
        const char* shown;
        const char* total;
    } steps[] = {
        {Qt::Key_Up, "101,00", "4_801"},   {Qt::Key_PageUp, "111,00", "4_791"},
        {Qt::Key_Down, "110,00", "4_792"}, {Qt::Key_PageDown, "100,00", "4_802"},
        {Qt::Key_Down, "99,00", "4_803"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.shown);
        press(step.key);
        QTest::qWait(100);
        EXPECT_EQ(s(win.discount->text()), step.shown);
        EXPECT_EQ(s(win.total->text()), nb(step.total) + " ₽");
        EXPECT_TRUE(win.dirty);
    }
    EXPECT_TRUE(w->close());
    EXPECT_EQ(store->load_order(id).discount, D(99));
    EXPECT_EQ(total_in_file(*store, id), D(4803));
}

// The colour at the middle of a field's left edge: its frame.
QColor frame_colour(QWidget& field) {
    const QImage picture = field.grab().toImage();
    return picture.pixelColor(0, picture.height() / 2);
}

// A refused key's sentence stays in the status line while the person goes on
// typing in that field and while autosaves store the order, and the field is
// framed in red; leaving the field takes both away and the status line tells
// what came meanwhile.
TEST_F(WindowTest, ARefusedKeyIsToldUntilTheFieldIsLeft) {
    TelmWindow& win = open_window();
    const long long id = stored(sample());
    win.load(store->load_order(id));
    auto cell = [](LineTable* table, int column) { return [table, column] { open_cell(*table, column); }; };
    auto discount = [&win](int kind) { return [&win, kind] { open_discount(win, kind); }; };
    struct Case {
        const char* what;
        std::function<void()> open;
        const char* keys;  // typed one by one; the first refused among them starts the sentence
        const char* shown;
        std::string limits;
        std::function<void()> leave;
        std::function<Decimal(const Order&)> stored;
    };
    const Case cases[] = {
        {"a minus in a price", cell(win.works, 2), "-500", "500", price_limits(), [] { press(Qt::Key_Return); },
         [](const Order& o) { return o.works[0].price; }},
        {"a quantity beyond its maximum", cell(win.parts, 1), "1234567", "12345",
         nb("Введите число от 0 до 99_999, не больше 3 знаков после запятой."), [] { press(Qt::Key_Tab); },
         [](const Order& o) { return o.parts[0].qty; }},
        {"a percent beyond 100", discount(1), "150", "15",
         "Введите число от 0 до 100, не больше 2 знаков после запятой.", [&win] { click(win.field(u"car")); },
         [](const Order& o) { return o.discount; }},
    };
    const QColor danger(ui::C[u"danger"]);
    auto reddish = [&danger](const QColor& c) {
        return std::abs(c.red() - danger.red()) + std::abs(c.green() - danger.green()) +
                   std::abs(c.blue() - danger.blue()) < 40;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.open();
        const QPointer<QWidget> field = QApplication::focusWidget();
        ASSERT_TRUE(qobject_cast<NumberEdit*>(field.data()));
        EXPECT_FALSE(reddish(frame_colour(*field)));
        bool refused = false;
        for (const QChar key : QString::fromUtf8(c.keys)) {
            const std::string before = field_text();
            type_keys(QString(key));
            refused = refused || field_text() == before;
            // At a person's pace, with autosaves between the keys.
            QTest::qWait(100);
            if (refused) {
                EXPECT_EQ(s(win.status->text()), c.limits) << "after " << s(QString(key));
                EXPECT_TRUE(field->property("refused").toBool());
                EXPECT_TRUE(reddish(frame_colour(*field))) << s(frame_colour(*field).name());
            }
        }
        EXPECT_EQ(field_text(), c.shown);
        pause();
        wait_autosave();
        EXPECT_EQ(c.stored(store->load_order(id)), D(QString::fromUtf8(c.shown)));
        EXPECT_EQ(s(win.status->text()), c.limits);
        EXPECT_TRUE(reddish(frame_colour(*field)));

        c.leave();
        EXPECT_NE(s(win.status->text()), c.limits);
        if (field) {
            EXPECT_FALSE(field->property("refused").toBool());
            EXPECT_FALSE(reddish(frame_colour(*field)));
        }
        pause();
        wait_autosave();
        EXPECT_EQ(s(win.status->text()), "Сохранено на этом компьютере · 14:07");
        press(Qt::Key_Escape);  // a cell the leaving key opened is not typed in
    }
    EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace app::telm::testing
