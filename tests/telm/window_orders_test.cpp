// Order editing: typing marks the order changed and the autosave stores it
// once; empty orders stay unstored; failed saves; the closing date; the
// discount; the order list with its search; opening, new orders and copies.
#include "tests/telm/window_support.h"

#include "app/core/errors.h"
#include "app/core/json.h"

#include <QAbstractSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractItemModel>
#include <QListView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QAbstractItemDelegate>
#include <QStyleOptionViewItem>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <ostream>
#include <string_view>

#include <sqlite3.h>

namespace app::telm::testing {
namespace {

// The order list's entries as the view shows them.
int entry_count(const TelmWindow& win) { return win.history->model()->rowCount(); }
QModelIndex entry(const TelmWindow& win, int row) { return win.history->model()->index(row, 0); }

using ::testing::ElementsAre;

// Types a search into the search field in place of the last one, as a person
// does; the orders found, in the list's order.
std::vector<long long> search_for(TelmWindow& win, const char* typed) {
    click(win.search);
    press(Qt::Key_A, Qt::ControlModifier);
    press(Qt::Key_Delete);
    type_keys(QString::fromUtf8(typed));
    std::vector<long long> ids;
    for (int i = 0; i < entry_count(win); ++i) ids.push_back(entry(win, i).data(Qt::UserRole).toLongLong());
    return ids;
}

// The orders whose entries the list highlights (its selected entries).
std::vector<long long> highlighted(const TelmWindow& win) {
    std::vector<long long> ids;
    for (const QModelIndex& index : win.history->selectionModel()->selectedIndexes())
        ids.push_back(index.data(Qt::UserRole).toLongLong());
    return ids;
}

// The row of an order's entry in the list, or -1.
int row_of(const TelmWindow& win, long long id) {
    for (int row = 0; row < entry_count(win); ++row)
        if (entry(win, row).data(Qt::UserRole).toLongLong() == id) return row;
    return -1;
}

// Clicks an order's entry as a person does.
void click_entry(TelmWindow& win, long long id) {
    const int row = row_of(win, id);
    ASSERT_GE(row, 0) << "no entry of order " << id;
    QTest::mouseClick(win.history->viewport(), Qt::LeftButton, {}, win.history->visualRect(entry(win, row)).center());
    QTest::qWait(5);
}

TEST_F(WindowTest, TypingMarksTheOrderChangedAndTheAutosaveStoresItOnce) {
    count_saves();
    TelmWindow& win = open_window();
    type_text(win.field(u"client"), QStringLiteral("Петров"));
    EXPECT_TRUE(win.dirty);
    EXPECT_TRUE(win.autosave->isActive());
    EXPECT_EQ(s(win.status->text()), "Изменения сохраняются автоматически…");
    EXPECT_EQ(s(win.order.client), "Петров");

    win.works->append_line();
    type_text(QApplication::focusWidget(), QStringLiteral("Замена масла"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);  // on to the quantity
    type_text(QApplication::focusWidget(), QStringLiteral("2"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    type_text(QApplication::focusWidget(), QStringLiteral("1250,5"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCoreApplication::processEvents();  // the view commits on Enter a moment later
    EXPECT_EQ(s(win.breakdown->text()), nb("Работы: 2_501 ₽   ·   Запчасти: 0 ₽"));
    EXPECT_EQ(s(win.total->text()), nb("2_501 ₽"));
    EXPECT_EQ(saves(), 0);

    wait_autosave();
    EXPECT_EQ(saves(), 1);
    EXPECT_FALSE(win.dirty);
    EXPECT_EQ(s(win.status->text()), "Сохранено на этом компьютере · 14:07");
    ASSERT_TRUE(win.order.db_id);
    const Order back = store->load_order(*win.order.db_id);
    EXPECT_EQ(s(back.client), "Петров");
    ASSERT_EQ(back.works.size(), 1u);
    EXPECT_EQ(s(back.works[0].name), "Замена масла");
    EXPECT_EQ(back.works[0].price, D("1250.5"));
    EXPECT_EQ(s(win.count_label->text()), "Найдено нарядов: 1");
    EXPECT_EQ(win.history->currentIndex().row(), 0);
}

TEST_F(WindowTest, EveryKindOfEditStartsTheCountdownButLoadingDoesNot) {
    TelmWindow& win = open_window();
    const std::vector<std::pair<const char*, std::function<void()>>> edits{
        {"date", [&] { win.date->setDate(QDate(2026, 3, 6)); }},
        {"state", [&] { win.state->setCurrentIndex(1); }},
        {"discount", [&] { win.discount->setValue(100); }},
        {"discount kind", [&] { win.discount_kind->setCurrentIndex(1); }},
        {"recommendations", [&] { win.recommendations->setPlainText(QStringLiteral("Сменить ремень")); }},
        {"warranty", [&] { type_text(win.warranty, QStringLiteral(" и запчасти")); }},
        {"next visit", [&] { type_text(win.field(u"next_visit"), QStringLiteral("через год")); }},
        {"phone", [&] { type_text(win.field(u"phone"), QStringLiteral("9001234567")); }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        win.load(sample());
        EXPECT_FALSE(win.dirty);
        EXPECT_FALSE(win.autosave->isActive());
        edit();
        EXPECT_TRUE(win.dirty);
        EXPECT_TRUE(win.autosave->isActive());
    }
    EXPECT_EQ(s(win.field(u"phone")->text()), "+7 (900) 123-45-67");
    win.field(u"client")->setText(QStringLiteral("set by the program"));
    win.load(sample());
    win.field(u"client")->setText(QStringLiteral("set by the program"));
    EXPECT_FALSE(win.dirty);
}

TEST_F(WindowTest, ASeriesOfEditsIsStoredOnceAfterTheLast) {
    count_saves();
    TelmWindow& win = open_window();
    // Long enough that a loaded machine still types each part within the countdown.
    win.autosave->setInterval(1000);
    for (const char* part : {"Ив", "ан", "ов"}) {
        type_text(win.field(u"client"), QString::fromUtf8(part));
        QTest::qWait(40);
        EXPECT_EQ(saves(), 0);
    }
    wait_autosave();
    EXPECT_EQ(saves(), 1);
    EXPECT_EQ(s(store->load_order(*win.order.db_id).client), "Иванов");
}

// Typing into a table as a person does, with pauses longer than the
// autosave's countdown: the cell being typed in stays open and keeps every
// key, and each pause stores the order as the screen shows it.
TEST_F(WindowTest, TheAutosaveLeavesACellBeingTypedAlone) {
    TelmWindow& win = open_window();
    click(win.field(u"client"));
    type_keys(QStringLiteral("Петров"));
    QTest::mouseClick(button_of(win, QStringLiteral("+ Добавить строку"), win.parts), Qt::LeftButton);
    type_keys(QStringLiteral("Фильтр"));
    pause();
    EXPECT_TRUE(editor_open(*win.parts));
    type_keys(QStringLiteral(" масляный"));
    press(Qt::Key_Tab);  // on to the quantity
    type_keys(QStringLiteral("7"));
    pause();
    type_keys(QStringLiteral("5"));
    press(Qt::Key_Tab);  // on to the price
    type_keys(QStringLiteral("3"));
    pause();
    wait_autosave();
    ASSERT_TRUE(win.order.db_id);
    {
        const Order paused = store->load_order(*win.order.db_id);
        ASSERT_EQ(paused.parts.size(), 1u);
        EXPECT_EQ(s(paused.parts[0].name), "Фильтр масляный");
        EXPECT_EQ(paused.parts[0].qty, D(75));
        EXPECT_EQ(paused.parts[0].price, D(3));
    }
    type_keys(QStringLiteral("10"));
    press(Qt::Key_Return);
    wait_autosave();

    EXPECT_EQ(s(win.parts->item(0, 0)->text()), "Фильтр масляный");
    EXPECT_EQ(s(win.parts->item(0, 1)->text()), "75");
    EXPECT_EQ(s(win.parts->item(0, 2)->text()), "310");
    ASSERT_TRUE(win.order.db_id);
    const Order back = store->load_order(*win.order.db_id);
    EXPECT_EQ(s(back.client), "Петров");
    ASSERT_EQ(back.parts.size(), 1u);
    EXPECT_EQ(s(back.parts[0].name), "Фильтр масляный");
    EXPECT_EQ(back.parts[0].qty, D(75));
    EXPECT_EQ(back.parts[0].price, D(310));
    EXPECT_FALSE(win.dirty);
}

// The orders as a crash would leave the file: read by a connection of its
// own, past the window and its store.
std::vector<Order> orders_in_file(const QString& path) {
    std::vector<Order> found;
    sqlite3* db = nullptr;
    const int opened = sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    EXPECT_EQ(opened, SQLITE_OK);
    sqlite3_stmt* rows = nullptr;
    if (opened == SQLITE_OK) {
        EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT id, data FROM orders ORDER BY id", -1, &rows, nullptr), SQLITE_OK);
        while (rows && sqlite3_step(rows) == SQLITE_ROW) {
            const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(rows, 1));
            found.push_back(Order::from_dict(loads(std::string_view(data)), sqlite3_column_int64(rows, 0)));
        }
    }
    sqlite3_finalize(rows);
    sqlite3_close(db);
    return found;
}

// What the person sees of the field being typed in: which field, its text,
// the cursor and the selection.
struct Typing {
    const void* field = nullptr;
    std::string text;
    int cursor = -1;
    std::string selected;
    bool operator==(const Typing&) const = default;
};

void PrintTo(const Typing& t, std::ostream* out) {
    *out << t.field << " \"" << t.text << "\" cursor " << t.cursor << " selected \"" << t.selected << '"';
}

Typing typing_now() {
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return {};
    // A number field types into a line of its own.
    auto* line = qobject_cast<QLineEdit*>(focus);
    if (!line) line = focus->findChild<QLineEdit*>();
    Typing now;
    now.field = focus;
    if (!line) return now;
    now.text = s(line->text());
    now.cursor = line->cursorPosition();
    now.selected = s(line->selectedText());
    return now;
}

// The receptionist types a client and a phone, adds a work and is called to
// the phone with its cell still open; then the power fails. The file holds
// the visit as the screen showed it, and the saves that put it there left
// the cell open as it was: same editor, text, cursor and selection. Typing
// goes on where it stopped; a number that is not one yet (",") is stored as
// the cell's last value, and Escape, which takes the typing back, is stored too.
TEST_F(WindowTest, ACellLeftOpenIsInTheFileAsTyped) {
    TelmWindow& win = open_window();
    const QString file = dir.filePath(QStringLiteral("data.db"));
    click(win.field(u"client"));
    type_keys(QStringLiteral("Петров Иван"));
    click(win.field(u"phone"));
    type_keys(QStringLiteral("9161234567"));
    QTest::mouseClick(button_of(win, QStringLiteral("+ Добавить строку"), win.works), Qt::LeftButton);
    type_keys(QStringLiteral("Замена ремня"));

    // Each step: a key pressed first (Tab) or none, keys typed, then a pause
    // with the cell open; the line in the file and the row's sum after it.
    struct Step {
        Qt::Key first;
        const char* keys;
        const char* name;
        const char* qty;
        const char* price;
        const char* sum;
    };
    const Step steps[] = {
        {Qt::Key_unknown, "", "Замена ремня", "1", "0", "0"},
        {Qt::Key_unknown, " ГРМ", "Замена ремня ГРМ", "1", "0", "0"},
        {Qt::Key_Tab, "2", "Замена ремня ГРМ", "2", "0", "0"},
        {Qt::Key_Tab, "2500,", "Замена ремня ГРМ", "2", "2500", "5_000"},
        {Qt::Key_unknown, "5", "Замена ремня ГРМ", "2", "2500.5", "5_001"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.keys);
        if (step.first != Qt::Key_unknown) press(step.first);
        type_keys(QString::fromUtf8(step.keys));
        // Before any save, the sums follow the keys.
        EXPECT_EQ(s(win.works->item(0, 3)->text()), nb(step.sum));
        EXPECT_EQ(s(win.total->text()), nb(step.sum) + " ₽");
        const Typing typed = typing_now();
        pause();
        wait_autosave();
        EXPECT_TRUE(editor_open(*win.works));
        EXPECT_EQ(typing_now(), typed);
        EXPECT_EQ(s(win.status->text()), "Сохранено на этом компьютере · 14:07");
        EXPECT_FALSE(win.dirty);
        const std::vector<Order> in_file = orders_in_file(file);
        ASSERT_EQ(in_file.size(), 1u);
        EXPECT_EQ(s(in_file[0].client), "Петров Иван");
        EXPECT_EQ(s(in_file[0].phone), "+7 (916) 123-45-67");
        ASSERT_EQ(in_file[0].works.size(), 1u);
        EXPECT_EQ(s(in_file[0].works[0].name), step.name);
        EXPECT_EQ(in_file[0].works[0].qty, D(step.qty));
        EXPECT_EQ(in_file[0].works[0].price, D(step.price));
    }

    // Escape takes the typed price back: the cell shows its last value again,
    // which is a change still to be stored (the countdown made long enough that
    // a busy machine cannot save before the status line is read).
    win.autosave->setInterval(60000);
    press(Qt::Key_Escape);
    EXPECT_FALSE(editor_open(*win.works));
    EXPECT_EQ(s(win.works->item(0, 2)->text()), "0");
    EXPECT_EQ(s(win.status->text()), "Изменения сохраняются автоматически…");
    EXPECT_TRUE(win.autosave->isActive());
    win.autosave->setInterval(30);  // restarts the running countdown
    wait_autosave();
    EXPECT_EQ(orders_in_file(file)[0].works[0].price, D(0));

    // A price committed, then retyped as a lone comma: the file keeps the last price.
    type_keys(QStringLiteral("1500"));
    press(Qt::Key_Return);
    wait_autosave();
    type_keys(QStringLiteral(","));
    const Typing comma = typing_now();
    pause();
    wait_autosave();
    EXPECT_EQ(typing_now(), comma);
    EXPECT_EQ(comma.text, ",");
    EXPECT_EQ(orders_in_file(file)[0].works[0].price, D(1500));
    type_keys(QStringLiteral("5"));
    pause();
    wait_autosave();
    EXPECT_EQ(orders_in_file(file)[0].works[0].price, D("0.5"));
    EXPECT_TRUE(errors.empty());
}

// The discount, too, keeps the digits typed before a pause.
TEST_F(WindowTest, TheAutosaveLeavesTheDiscountBeingTypedAlone) {
    TelmWindow& win = open_window();
    win.load(store->load_order(stored(sample())));
    click(win.field(u"reason"));
    type_keys(QStringLiteral("ТО"));
    click(win.discount);
    press(Qt::Key_A, Qt::ControlModifier);
    type_keys(QStringLiteral("150"));
    pause();
    type_keys(QStringLiteral(",5"));
    press(Qt::Key_Return);
    wait_autosave();
    EXPECT_EQ(s(win.discount->text()), "150,50");
    EXPECT_EQ(store->load_order(*win.order.db_id).discount, D("150.5"));
    EXPECT_EQ(s(store->load_order(*win.order.db_id).reason), "ТО");
}

// The total and the status line follow the discount key by key, before
// editing ends: the receptionist never reads an old total aloud. A pause
// stores the discount as typed and leaves the field as it was.
TEST_F(WindowTest, TheTotalFollowsTheDiscountAsItIsTyped) {
    TelmWindow& win = open_window();
    const long long id = stored(sample());  // 1 500 + 4 × 850,50 = 4 902
    win.load(store->load_order(id));
    ASSERT_TRUE(win.save());
    // Long enough that no save comes between a key and the look at the status line.
    win.autosave->setInterval(60000);
    click(win.discount);
    press(Qt::Key_A, Qt::ControlModifier);
    const std::pair<const char*, const char*> steps[] = {
        {"1", "4_901"}, {"0", "4_892"}, {"0", "4_802"}, {",", "4_802"}, {"5", "4_801,50"},
    };
    for (const auto& [key, total] : steps) {
        SCOPED_TRACE(key);
        type_keys(QString::fromUtf8(key));
        QTest::qWait(40);
        EXPECT_EQ(s(win.total->text()), nb(total) + " ₽");
        EXPECT_EQ(s(win.status->text()), "Изменения сохраняются автоматически…");
        EXPECT_TRUE(win.autosave->isActive());
        EXPECT_TRUE(win.discount->hasFocus());
    }
    const Typing typed = typing_now();
    EXPECT_EQ(typed.text, "100,5");
    win.autosave->setInterval(30);  // the pause runs out
    wait_autosave();
    EXPECT_EQ(typing_now(), typed);
    EXPECT_EQ(s(win.status->text()), "Сохранено на этом компьютере · 14:07");
    EXPECT_EQ(orders_in_file(dir.filePath(QStringLiteral("data.db")))[0].discount, D("100.5"));

    // The same in percent, once the sum is entered; again no save between a key
    // and the look at the status line.
    win.autosave->setInterval(60000);
    press(Qt::Key_Return);
    win.discount_kind->setCurrentIndex(1);
    click(win.discount);
    press(Qt::Key_A, Qt::ControlModifier);
    type_keys(QStringLiteral("10"));
    EXPECT_EQ(s(win.total->text()), nb("4_411,80 ₽"));  // 4 902 less 10 %
    EXPECT_EQ(s(win.status->text()), "Изменения сохраняются автоматически…");
}

// Both keys by the digits, "." and ",", are a decimal point in every number
// field; the field shows the Russian comma.
TEST_F(WindowTest, BothDecimalKeysMakeADecimalPoint) {
    TelmWindow& win = open_window();
    win.load(store->load_order(stored(sample())));
    // Clicking a cell and typing opens its editor with the first key.
    auto cell = [](LineTable* table, int column) { return [table, column] { click_cell(*table, 0, column); }; };
    auto discount = [&win] {
        click(win.discount);
        press(Qt::Key_A, Qt::ControlModifier);
    };
    struct Case {
        const char* typed;
        const char* shown;  // in the field before Enter
        std::function<void()> open;
        std::function<Decimal(const Order&)> stored;
        const char* expected;
    };
    const Case cases[] = {
        {"1500.50", "1500,50", cell(win.works, 2), [](const Order& o) { return o.works[0].price; }, "1500.5"},
        {"1.5", "1,5", cell(win.parts, 1), [](const Order& o) { return o.parts[0].qty; }, "1.5"},
        {"250.5", "250,5", discount, [](const Order& o) { return o.discount; }, "250.5"},
        {"99,99", "99,99", cell(win.parts, 2), [](const Order& o) { return o.parts[0].price; }, "99.99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        c.open();
        type_keys(QString::fromUtf8(c.typed));
        const auto* field = qobject_cast<QAbstractSpinBox*>(QApplication::focusWidget());
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(s(field->text()), c.shown);
        press(Qt::Key_Return);
        ASSERT_TRUE(win.save());
        EXPECT_EQ(c.stored(store->load_order(*win.order.db_id)), D(c.expected));
    }
}

// Closing the window at once after typing keeps what was typed, in a cell or
// in the discount.
TEST_F(WindowTest, ClosingStoresAValueStillBeingTyped) {
    const long long id = stored(sample());
    auto open_first_entry = [this] {
        open_window();
        const QRect first = w->history->visualRect(entry(*w, 0));
        QTest::mouseClick(w->history->viewport(), Qt::LeftButton, {}, first.center());
    };
    open_first_entry();
    ASSERT_EQ(w->order.db_id, id);
    click_cell(*w->works, 0, 2);
    type_keys(QStringLiteral("2500"));
    EXPECT_TRUE(w->close());
    EXPECT_EQ(store->load_order(id).works[0].price, D(2500));

    open_first_entry();
    click(w->discount);
    press(Qt::Key_A, Qt::ControlModifier);
    type_keys(QStringLiteral("500"));
    EXPECT_TRUE(w->close());
    EXPECT_EQ(store->load_order(id).discount, D(500));
    EXPECT_EQ(store->load_order(id).works[0].price, D(2500));
}

TEST_F(WindowTest, AnOrderWithoutClientCarReasonOrLinesIsNeverStored) {
    TelmWindow& win = open_window();
    type_text(win.field(u"mileage"), QStringLiteral("84 500"));
    win.recommendations->setPlainText(QStringLiteral("Проверить тормоза"));
    win.discount->setValue(300);
    EXPECT_EQ(s(win.status->text()), "Изменения сохраняются автоматически…");
    wait_autosave();
    EXPECT_EQ(stored_orders(), 0);
    EXPECT_TRUE(win.dirty);
    // No save is on its way any more, and the status line no longer says so.
    EXPECT_EQ(s(win.status->text()), "");
    EXPECT_TRUE(win.save());

    // A blank line counts as a line.
    win.parts->append_line();
    EXPECT_TRUE(win.save());
    EXPECT_EQ(stored_orders(), 1);
}

TEST_F(WindowTest, AFailedSaveIsShownAndKeepsTheWindowOpen) {
    TelmWindow& win = open_window();
    refuse_saves();
    type_text(win.field(u"client"), QStringLiteral("Петров"));
    const long long number = win.order.number;
    wait_autosave();  // quiet: the status line only
    EXPECT_TRUE(asked.asked.empty());
    // The person reads the store's sentence, never SQLite's English.
    const std::string full = s(db_error_sentence(SQLITE_FULL));
    EXPECT_EQ(full, "На диске не хватает места для базы данных. Освободите место и повторите.");
    EXPECT_EQ(s(win.status->text()), "Не удалось сохранить: " + full);
    EXPECT_TRUE(win.dirty);
    EXPECT_FALSE(win.order.db_id);
    EXPECT_EQ(win.order.number, number);
    QTest::qWait(60);
    EXPECT_FALSE(win.autosave->isActive());  // not retried by itself

    QTest::keyClick(&win, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(asked.asked.size(), 1u);
    EXPECT_EQ(asked.asked[0].kind, "warning");
    EXPECT_EQ(s(asked.asked[0].title), "Сохранение");
    EXPECT_EQ(s(asked.asked[0].text), full);

    EXPECT_FALSE(win.close());
    EXPECT_TRUE(win.isVisible());
    EXPECT_EQ(asked.asked.size(), 2u);
    EXPECT_EQ(s(win.field(u"client")->text()), "Петров");

    // Opening another order or starting a new one stops at the failed save as well.
    QTest::keyClick(&win, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(s(win.field(u"client")->text()), "Петров");

    allow_saves();
    EXPECT_TRUE(win.close());
    EXPECT_EQ(stored_orders(), 1);
}

TEST_F(WindowTest, ClosingStoresAChangedOrderAndLeavesAnUntouchedOneAlone) {
    TelmWindow& win = open_window();
    EXPECT_TRUE(win.close());
    EXPECT_EQ(stored_orders(), 0);

    open_window();
    type_text(w->field(u"car"), QStringLiteral("Киа Рио"));
    EXPECT_TRUE(w->close());
    EXPECT_FALSE(w->autosave->isActive());
    EXPECT_EQ(stored_orders(), 1);
}

TEST_F(WindowTest, TheClosingDateIsStampedOnceAndClearedWhenReopened) {
    TelmWindow& win = open_window();
    win.load(sample());
    win.state->setCurrentIndex(1);
    EXPECT_EQ(s(win.order.closed), "05.03.2026");
    EXPECT_EQ(s(win.order.status), "closed");
    fixed.set(pinned_now().addDays(1));
    EXPECT_TRUE(win.save());
    EXPECT_EQ(s(store->load_order(*win.order.db_id).closed), "05.03.2026");
    win.state->setCurrentIndex(0);
    EXPECT_EQ(s(win.order.closed), "");
    win.state->setCurrentIndex(1);
    EXPECT_EQ(s(win.order.closed), "06.03.2026");
}

TEST_F(WindowTest, TheDiscountKindBoundsItsValue) {
    TelmWindow& win = open_window();
    win.discount->setValue(500);
    win.discount_kind->setCurrentIndex(1);
    EXPECT_EQ(win.discount->value(), 100);
    EXPECT_TRUE(win.order.discount_percent);
    win.discount_kind->setCurrentIndex(0);
    EXPECT_EQ(win.discount->value(), 100);

    Order percent = sample();
    percent.discount = D(150);
    percent.discount_percent = true;
    win.load(percent);
    EXPECT_EQ(win.discount->value(), 100);
    EXPECT_EQ(win.order.discount, D(100));

    Order rubles = sample();
    rubles.discount = D(500);
    win.load(rubles);
    EXPECT_EQ(win.discount->value(), 500);
    EXPECT_EQ(win.discount_kind->currentIndex(), 0);
    EXPECT_EQ(s(win.total->text()), nb("4_402 ₽"));  // 1 500 + 4 × 850,50 − 500
}

TEST_F(WindowTest, TypedDiscountDigitsCountWhenSaving) {
    TelmWindow& win = open_window();
    win.load(sample());
    win.discount->setFocus();
    QTest::keyClick(win.discount, Qt::Key_A, Qt::ControlModifier);
    type_text(win.discount, QStringLiteral("250,5"));
    EXPECT_TRUE(win.save());
    EXPECT_EQ(store->load_order(*win.order.db_id).discount, D("250.5"));
}

// Numbers are padded to four places with the sign among them; every stored
// number has a text, the lowest 64-bit one included.
TEST(NumberText, EveryStoredNumberHasItsText) {
    const struct {
        long long number;
        const char* text;
    } cases[] = {
        {0, "0000"},
        {42, "0042"},
        {12345, "12345"},
        {-5, "-005"},
        {-12345, "-12345"},
        {std::numeric_limits<long long>::max(), "9223372036854775807"},
        {std::numeric_limits<long long>::min(), "-9223372036854775808"},
    };
    for (const auto& c : cases) EXPECT_EQ(s(number_text(c.number)), c.text) << c.number;
}

TEST_F(WindowTest, TheOrderListShowsFourLinesNewestFirstAndSearches) {
    Order a = sample("Петров Иван", "Лада Веста");
    a.number = 42;
    a.date = QStringLiteral("15.01.2026");
    const long long id_a = stored(a);
    Order b = sample("", "");
    b.plate_vin = QStringLiteral("А001АА 77");
    b.number = 43;
    b.status = QStringLiteral("closed");
    b.closed = QStringLiteral("02.03.2026");
    b.discount = D("0.5");
    const long long id_b = stored(b);

    TelmWindow& win = open_window();
    ASSERT_EQ(entry_count(win), 2);
    EXPECT_EQ(s(entry(win, 0).data().toString()),
              nb("№ 0043 · 01.03.2026\nБез имени\nАвтомобиль не указан\n4_901,50 ₽ · Готов"));
    EXPECT_EQ(s(entry(win, 1).data().toString()), nb("№ 0042 · 15.01.2026\nПетров Иван\nЛада Веста\n4_902 ₽ · В работе"));
    EXPECT_EQ(entry(win, 0).data(Qt::UserRole).toLongLong(), id_b);
    EXPECT_EQ(entry(win, 1).data(Qt::UserRole).toLongLong(), id_a);
    EXPECT_FALSE(win.history->currentIndex().isValid());  // the new order has no id
    EXPECT_EQ(s(win.count_label->text()), "Найдено нарядов: 2");

    const std::vector<std::pair<const char*, int>> searches{
        {"  пЕТРОВ ", 1}, {"42", 1}, {"0042", 1}, {"веста", 1}, {"15.01", 1}, {"нет такого", 0}, {"", 2}};
    for (const auto& [text, found] : searches) {
        SCOPED_TRACE(text);
        win.search->setText(QString::fromUtf8(text));
        EXPECT_EQ(entry_count(win), found);
        EXPECT_EQ(s(win.count_label->text()), "Найдено нарядов: " + std::to_string(found));
    }

    // The open order's entry is the current one, wherever it stands; a search
    // that leaves it out selects nothing, and one that keeps it finds it again.
    win.load(store->load_order(id_a));
    win.refresh_history();
    EXPECT_EQ(win.history->currentIndex().row(), 1);
    win.search->setText(QStringLiteral("А001"));
    ASSERT_EQ(entry_count(win), 1);
    EXPECT_EQ(entry(win, 0).data(Qt::UserRole).toLongLong(), id_b);
    EXPECT_FALSE(win.history->currentIndex().isValid());
    win.search->setText(QStringLiteral("петров"));
    ASSERT_EQ(entry_count(win), 1);
    EXPECT_EQ(win.history->currentIndex().row(), 0);
    EXPECT_EQ(win.history->currentIndex().data(Qt::UserRole).toLongLong(), id_a);
}

// At the program's start the window shows before the whole list is read: the
// first screen of entries, the list's full length and count; the rest is read
// once the window has painted, and then every entry is what a whole fill shows.
TEST_F(WindowTest, AtTheStartTheListIsWholeRightAfterTheFirstPaint) {
    constexpr int kOrders = 150;  // more than the entries read before the first paint
    std::vector<long long> ids;
    for (int i = 1; i <= kOrders; ++i) {
        Order o = sample(QStringLiteral("Клиент %1").arg(i).toUtf8().constData());
        o.number = i;
        ids.push_back(stored(o));
    }
    std::vector<QString> whole_texts;
    {
        TelmWindow whole(*store);
        for (int row = 0; row < kOrders; ++row) whole_texts.push_back(entry(whole, row).data().toString());
    }

    w = std::make_unique<TelmWindow>(*store, nullptr, ListFill::after_first_paint);
    TelmWindow& win = *w;
    EXPECT_EQ(entry_count(win), kOrders);
    EXPECT_EQ(s(win.count_label->text()), "Найдено нарядов: 150");
    EXPECT_EQ(entry(win, 0).data().toString(), whole_texts.front());
    EXPECT_EQ(entry(win, 0).data(Qt::UserRole).toLongLong(), ids.back());
    EXPECT_FALSE(entry(win, kOrders - 1).data(Qt::UserRole).isValid());  // not read yet
    emit win.history->clicked(entry(win, kOrders - 1));  // such an entry has no order to open
    EXPECT_FALSE(win.order.db_id);

    // The first picture's entries are as tall as the whole list's: the view
    // takes every entry's size from one of them, the last (not read yet).
    struct FirstPaint : QObject {
        TelmWindow& win;
        int entry_height = -1;
        bool whole = false;
        explicit FirstPaint(TelmWindow& w) : win(w) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint && entry_height < 0) {
                entry_height = win.history->visualRect(entry(win, 0)).height();
                whole = entry(win, kOrders - 1).data(Qt::UserRole).isValid();
            }
            return false;
        }
    } first_paint(win);
    win.installEventFilter(&first_paint);
    win.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&win));
    QTRY_VERIFY_WITH_TIMEOUT(entry(win, kOrders - 1).data(Qt::UserRole).isValid(), 60'000);
    win.removeEventFilter(&first_paint);
    EXPECT_FALSE(first_paint.whole);
    EXPECT_EQ(first_paint.entry_height, win.history->visualRect(entry(win, 0)).height());
    ASSERT_EQ(entry_count(win), kOrders);
    for (int row = 0; row < kOrders; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(entry(win, row).data().toString(), whole_texts[size_t(row)]);
        EXPECT_EQ(entry(win, row).data(Qt::UserRole).toLongLong(), ids[size_t(kOrders - 1 - row)]);
    }
    EXPECT_EQ(s(win.count_label->text()), "Найдено нарядов: 150");
    win.search->setText(QStringLiteral("Клиент 7"));  // 7, 70 to 79
    EXPECT_EQ(entry_count(win), 11);
    EXPECT_TRUE(errors.empty());
}

// The search finds an order as the list shows it: the number with or without
// its zeros, the phone by its digits, the plate in either alphabet.
TEST_F(WindowTest, TheSearchFindsWhatTheListShows) {
    Order third = sample("Петров Иван", "Лада Веста");
    third.number = 3;
    third.phone = QStringLiteral("+7 (916) 123-45-67");
    third.plate_vin = QStringLiteral("А777АА 77");  // Cyrillic letters
    const long long id = stored(third);
    Order other = sample("Сидоров Пётр", "Киа Рио");
    other.number = 30;
    other.phone = QStringLiteral("+7 (903) 555-01-02");
    other.plate_vin = QStringLiteral("В123ОР 50");
    const long long other_id = stored(other);

    TelmWindow& win = open_window();
    auto found = [&](const char* typed) { return search_for(win, typed); };
    const std::vector<long long> just_third{id}, both{other_id, id}, none{};
    const std::vector<std::pair<const char*, std::vector<long long>>> cases{
        {"0003", just_third},      {"003", both},          {"00003", just_third},  {"3", both},
        {"0030", {other_id}},      {"916123", just_third},       {"916 123", just_third},
        {"8 916 123-45-67", just_third}, {"(916) 123", just_third}, {"A777AA", just_third},
        {"a777aa 77", just_third}, {"а777", just_third},         {"B123OP", {other_id}}, {"петров", just_third},
        {"0004", none},            {"917", none},                {"A778", none},
    };
    for (const auto& [typed, ids] : cases) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(found(typed), ids);
        EXPECT_EQ(s(win.count_label->text()), "Найдено нарядов: " + std::to_string(ids.size()));
    }
}

// A client reads a number out from its start, with the country code or the
// trunk prefix: "8 916…", "+7 916…", "7916…". The search finds the number from
// its start then, and still finds digits anywhere in it; a leading 7 without
// a "+" may also be the number's own first digit, so both are found, while
// after a "+" the 7 is the country code only.
TEST_F(WindowTest, TheSearchFindsAPhoneAsAClientDictatesIt) {
    auto order_with = [this](long long number, const char* phone) {
        Order o = sample();
        o.number = number;
        o.phone = QString::fromUtf8(phone);
        return stored(o);
    };
    const long long a = order_with(3, "+7 (916) 123-45-67");
    const long long b = order_with(4, "+7 (791) 612-00-00");  // begins with the digits 7916
    const long long c = order_with(5, "+7 (495) 916-15-30");  // 916 inside, not at the start
    const long long d = order_with(6, "89031112233");          // stored as typed, with its trunk prefix

    TelmWindow& win = open_window();
    auto found = [&](const char* typed) {
        std::vector<long long> ids = search_for(win, typed);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    const std::vector<std::pair<const char*, std::vector<long long>>> cases{
        {"8916", {a}},
        {"8 916", {a}},
        {"+7 916", {a}},
        {"+7916", {a}},
        {"+7 (791) 6", {b}},
        {"7916", {a, b}},
        {"7916123", {a}},
        {"8 (916) 123-45", {a}},
        {"89161234567", {a}},
        {"+7 (916) 123-45-67", {a}},
        {"8495916", {c}},
        {"+7 495", {c}},
        {"8903", {d}},
        {"+7 903 111", {d}},
        // Found as before: digits anywhere in the number.
        {"916", {a, b, c}},
        {"916123", {a}},
        {"1234567", {a}},
        {"9031112233", {d}},
        // A prefix alone is no number yet: only a phone holding an 8 is found.
        {"8", {d}},
        // A start no number has finds nothing.
        {"8 800", {}},
        {"+7 917", {}},
        {"+44 916", {}},
    };
    for (const auto& [typed, ids] : cases) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(found(typed), ids);
        EXPECT_EQ(s(win.count_label->text()), "Найдено нарядов: " + std::to_string(ids.size()));
    }
}

// A client name of 300 letters keeps its entry as tall as the others: each
// line of an entry stays one line, cut short with "…".
TEST_F(WindowTest, ALongNameKeepsItsEntryToFourLines) {
    QString name;
    while (name.size() < 300) name += QStringLiteral("Общество с ограниченной ответственностью «Ромашка» ");
    name.truncate(300);
    stored(sample("Петров Иван"));
    stored(sample(name.toUtf8().constData()));
    stored(sample("Иванов", QString(300, QChar(u'ж')).toUtf8().constData()));  // one long word
    stored(sample("Сидоров Пётр"));
    TelmWindow& win = open_window();
    QCoreApplication::processEvents();
    ASSERT_EQ(entry_count(win), 4);
    const int height = win.history->visualRect(entry(win, 0)).height();
    const int font_line = win.history->fontMetrics().lineSpacing();
    EXPECT_LT(height, 6 * font_line);
    // The list takes every entry's size from the first; the delegate gives
    // each the same size, however long its lines.
    QStyleOptionViewItem option;
    option.initFrom(win.history->viewport());
    option.rect = win.history->visualRect(entry(win, 0));
    option.features = QStyleOptionViewItem::WrapText;
    const QSize first_size = win.history->itemDelegate()->sizeHint(option, entry(win, 0));
    for (int i = 1; i < 4; ++i) {
        SCOPED_TRACE(i);
        const QRect rect = win.history->visualRect(entry(win, i));
        EXPECT_EQ(rect.height(), height);
        EXPECT_LE(rect.right(), win.history->viewport()->width());
        EXPECT_EQ(win.history->itemDelegate()->sizeHint(option, entry(win, i)).height(), first_size.height());
    }
    EXPECT_FALSE(win.history->horizontalScrollBar()->isVisible());
    // All four entries are in view at once.
    EXPECT_LE(win.history->visualRect(entry(win, 3)).bottom(), win.history->viewport()->height());
}

TEST_F(WindowTest, ClickingAnEntryStoresTheCurrentOrderAndOpensThatOne) {
    const long long id = stored(sample("Сидоров Пётр", "Форд Фокус"));
    TelmWindow& win = open_window();
    type_text(win.field(u"client"), QStringLiteral("Новый клиент"));
    ASSERT_EQ(entry_count(win), 1);
    const QModelIndex first = entry(win, 0);
    QTest::mouseClick(win.history->viewport(), Qt::LeftButton, {}, win.history->visualRect(first).center());

    EXPECT_EQ(win.order.db_id, id);
    EXPECT_EQ(s(win.field(u"client")->text()), "Сидоров Пётр");
    EXPECT_EQ(win.works->rowCount(), 1);
    EXPECT_EQ(s(win.parts->item(0, 2)->text()), "850,50");
    EXPECT_FALSE(win.dirty);
    EXPECT_EQ(stored_orders(), 2);  // the new client was stored first
    ASSERT_EQ(entry_count(win), 2);
    EXPECT_EQ(win.history->currentIndex().data(Qt::UserRole).toLongLong(), id);
}

// The arrow keys move the highlight; Enter opens the highlighted order, as a
// click does: the order on the form is stored first.
TEST_F(WindowTest, EnterOpensTheOrderTheArrowKeysHighlight) {
    const long long first = stored(sample("Андреев Олег"));
    const long long second = stored(sample("Борисов Глеб"));
    const long long third = stored(sample("Васильев Юрий"));  // newest: the top entry
    TelmWindow& win = open_window();
    auto agree = [&](long long id) {
        EXPECT_EQ(win.order.db_id, id);
        EXPECT_EQ(s(win.field(u"client")->text()), s(store->load_order(id).client));
        EXPECT_THAT(highlighted(win), ElementsAre(id));
        EXPECT_EQ(win.history->currentIndex().data(Qt::UserRole).toLongLong(), id);
        EXPECT_EQ(QApplication::focusWidget(), win.history);  // the keys go on moving in the list
    };

    click_entry(win, third);
    agree(third);
    press(Qt::Key_Down);
    EXPECT_THAT(highlighted(win), ElementsAre(second));
    EXPECT_EQ(win.order.db_id, third);  // the form waits for Enter
    pause();
    press(Qt::Key_Return);
    agree(second);
    press(Qt::Key_Down);
    pause();
    press(Qt::Key_Enter);  // the key of the number pad
    agree(first);
    press(Qt::Key_Up);
    press(Qt::Key_Up);
    press(Qt::Key_Return);
    agree(third);

    // A change on the form is stored before the next order opens.
    win.recommendations->setPlainText(QStringLiteral("Сменить колодки"));
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    agree(second);
    EXPECT_EQ(s(store->load_order(third).recommendations), "Сменить колодки");

    // The autosave's refill while the keys move through the list keeps their place.
    win.recommendations->setPlainText(QStringLiteral("Сменить колодки"));
    press(Qt::Key_Down);
    wait_autosave();
    EXPECT_THAT(highlighted(win), ElementsAre(first));
    EXPECT_EQ(win.order.db_id, second);
    EXPECT_EQ(s(store->load_order(second).recommendations), "Сменить колодки");
    press(Qt::Key_Return);
    agree(first);

    // A double click opens the entry as well.
    pause();
    // Through the window system, which makes the second press a double click.
    const QRect third_entry = win.history->visualRect(entry(win, row_of(win, third)));
    const QPoint at = win.history->viewport()->mapTo(&win, third_entry.center());
    QTest::mouseDClick(win.windowHandle(), Qt::LeftButton, {}, at);
    QTest::qWait(5);
    agree(third);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(asked.asked.empty());
}

// Whatever puts an order on the form, the list highlights that order's entry,
// or none while the form shows an order the list does not hold.
TEST_F(WindowTest, TheHighlightFollowsTheOrderTheFormShows) {
    const long long older = stored(sample("Андреев Олег"));
    const long long newer = stored(sample("Борисов Глеб"));
    TelmWindow& win = open_window();
    EXPECT_THAT(highlighted(win), ElementsAre());  // a new order has no entry

    click_entry(win, newer);
    EXPECT_THAT(highlighted(win), ElementsAre(newer));
    win.load(store->load_order(older));  // as the demo start opens one
    EXPECT_THAT(highlighted(win), ElementsAre(older));

    // Ctrl+N: a new order, no entry yet; its first save makes one.
    press(Qt::Key_N, Qt::ControlModifier);
    EXPECT_FALSE(win.order.db_id);
    EXPECT_THAT(highlighted(win), ElementsAre());
    type_keys(QStringLiteral("Новиков"));
    wait_autosave();
    ASSERT_TRUE(win.order.db_id);
    const long long fresh = *win.order.db_id;
    EXPECT_THAT(highlighted(win), ElementsAre(fresh));

    // A copy is a new order too, until the autosave stores it.
    QTest::mouseClick(win.copy_button, Qt::LeftButton);
    EXPECT_FALSE(win.order.db_id);
    EXPECT_THAT(highlighted(win), ElementsAre());
    wait_autosave();
    ASSERT_TRUE(win.order.db_id);
    const long long copy = *win.order.db_id;
    EXPECT_NE(copy, fresh);
    EXPECT_THAT(highlighted(win), ElementsAre(copy));

    // A search that leaves the order out highlights nothing; one that keeps it, the order.
    click(win.search);
    type_keys(QStringLiteral("андреев"));
    EXPECT_EQ(entry_count(win), 1);
    EXPECT_THAT(highlighted(win), ElementsAre());
    press(Qt::Key_A, Qt::ControlModifier);
    type_keys(QStringLiteral("новиков"));
    EXPECT_EQ(entry_count(win), 2);
    EXPECT_THAT(highlighted(win), ElementsAre(copy));

    // Keys move the highlight; leaving the list without Enter brings it back.
    press(Qt::Key_A, Qt::ControlModifier);
    press(Qt::Key_Delete);
    click_entry(win, copy);
    press(Qt::Key_Down);
    EXPECT_THAT(highlighted(win), ElementsAre(fresh));
    pause();
    click(win.field(u"car"));
    EXPECT_EQ(win.order.db_id, copy);
    EXPECT_THAT(highlighted(win), ElementsAre(copy));

    // An order that cannot be left (its save failed) stays highlighted.
    refuse_saves();
    type_keys(QStringLiteral("Киа"));
    click_entry(win, older);
    ASSERT_EQ(asked.asked.size(), 1u);
    EXPECT_EQ(s(asked.asked[0].title), "Сохранение");
    EXPECT_EQ(win.order.db_id, copy);
    EXPECT_THAT(highlighted(win), ElementsAre(copy));
    allow_saves();
    EXPECT_TRUE(errors.empty());
}

TEST_F(WindowTest, AnEntryOfADeletedOrderReachesTheErrorHook) {
    const long long id = stored(sample());
    TelmWindow& win = open_window();
    store->delete_order(id);
    emit win.history->clicked(entry(win, 0));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Этого наряда уже нет: его удалили, возможно, на другом компьютере.");
    EXPECT_FALSE(win.order.db_id);
}

// An order whose stored data cannot be read: the box names it by its number,
// the error log keeps what is wrong with it, and the form keeps its order,
// which the list highlights again (none for a new order).
TEST_F(WindowTest, ADamagedOrderIsNamedAndTheFormKeepsItsOrder) {
    const long long sound = stored(sample("Андреев Олег"));
    const long long damaged = stored(sample("Борисов Глеб"));
    const std::string sentence =
        "Наряд № " + s(number_text(store->load_order(damaged).number)) + " не удаётся открыть: его запись в базе повреждена.";
    store->db.execute("UPDATE orders SET data='{not json' WHERE id=?", {damaged});
    std::vector<std::exception_ptr> caught;
    set_error_hook([&caught](std::exception_ptr e) { caught.push_back(e); });
    TelmWindow& win = open_window();

    click_entry(win, damaged);  // from a new order
    EXPECT_FALSE(win.order.db_id);
    EXPECT_THAT(highlighted(win), ElementsAre());
    click_entry(win, sound);
    click_entry(win, damaged);  // from a stored one
    EXPECT_EQ(win.order.db_id, sound);
    EXPECT_EQ(s(win.field(u"client")->text()), "Андреев Олег");
    EXPECT_THAT(highlighted(win), ElementsAre(sound));

    ASSERT_EQ(caught.size(), 2u);
    for (const std::exception_ptr& error : caught) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& shown) {
            EXPECT_EQ(s(error_text(shown)), sentence);
            try {
                std::rethrow_if_nested(shown);
                ADD_FAILURE() << "no cause";
            } catch (const DataError& cause) {
                EXPECT_THAT(cause.what(), ::testing::HasSubstr("order " + std::to_string(damaged)));
            }
        }
    }
    EXPECT_TRUE(asked.asked.empty());
}

TEST_F(WindowTest, CtrlNStoresTheOrderAndStartsANewOne) {
    TelmWindow& win = open_window();
    type_text(win.field(u"client"), QStringLiteral("Петров"));
    const long long first = win.order.number;
    QTest::keyClick(&win, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(stored_orders(), 1);
    EXPECT_EQ(s(win.field(u"client")->text()), "");
    EXPECT_FALSE(win.order.db_id);
    EXPECT_EQ(win.order.number, first + 1);
    EXPECT_FALSE(win.dirty);
    EXPECT_EQ(QApplication::focusWidget(), win.field(u"client"));
    EXPECT_EQ(s(win.title->text()), "Заказ-наряд № " + s(number_text(first + 1)));
}

TEST_F(WindowTest, CopyMakesAnOpenChangedOrderOfToday) {
    TelmWindow& win = open_window();
    win.copy_order();  // an empty order gives no copy
    EXPECT_FALSE(win.dirty);
    EXPECT_EQ(stored_orders(), 0);

    Order closed = sample();
    closed.status = QStringLiteral("closed");
    closed.closed = QStringLiteral("02.03.2026");
    closed.recommendations = QStringLiteral("Сменить ремень ГРМ");
    closed.payments.push_back(Payment{.date = QStringLiteral("02.03.2026"), .amount = D(100)});
    const long long id = stored(closed);
    win.load(store->load_order(id));
    QTest::mouseClick(win.copy_button, Qt::LeftButton);

    EXPECT_FALSE(win.order.db_id);
    EXPECT_EQ(win.order.number, store->peek_next_number());
    EXPECT_EQ(s(win.order.date), "05.03.2026");
    EXPECT_EQ(s(win.order.status), "open");
    EXPECT_EQ(s(win.order.closed), "");
    EXPECT_EQ(win.state->currentIndex(), 0);
    EXPECT_EQ(s(win.order.recommendations), "Сменить ремень ГРМ");
    EXPECT_EQ(win.order.payments.size(), 1u);
    EXPECT_TRUE(win.dirty);
    EXPECT_EQ(s(win.status->text()), "Изменения сохраняются автоматически…");
    wait_autosave();
    EXPECT_EQ(stored_orders(), 2);
    EXPECT_EQ(s(store->load_order(id).status), "closed");
}

}  // namespace
}  // namespace app::telm::testing
