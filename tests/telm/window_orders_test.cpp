// Order editing: typing marks the order changed and the autosave stores it
// once; empty orders stay unstored; failed saves; the closing date; the
// discount; the order list with its search; opening, new orders and copies.
#include "tests/telm/window_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTimer>

namespace app::telm::testing {
namespace {

using ::testing::ElementsAre;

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
    EXPECT_EQ(win.history->currentRow(), 0);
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
    win.autosave->setInterval(150);
    for (const char* part : {"Ив", "ан", "ов"}) {
        type_text(win.field(u"client"), QString::fromUtf8(part));
        QTest::qWait(40);
        EXPECT_EQ(saves(), 0);
    }
    wait_autosave();
    EXPECT_EQ(saves(), 1);
    EXPECT_EQ(s(store->load_order(*win.order.db_id).client), "Иванов");
}

TEST_F(WindowTest, AnOrderWithoutClientCarReasonOrLinesIsNeverStored) {
    TelmWindow& win = open_window();
    type_text(win.field(u"mileage"), QStringLiteral("84 500"));
    win.recommendations->setPlainText(QStringLiteral("Проверить тормоза"));
    win.discount->setValue(300);
    wait_autosave();
    EXPECT_EQ(stored_orders(), 0);
    EXPECT_TRUE(win.dirty);
    EXPECT_EQ(s(win.status->text()), "Изменения сохраняются автоматически…");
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
    EXPECT_EQ(s(win.status->text()), "Не удалось сохранить: диск переполнен");
    EXPECT_TRUE(win.dirty);
    EXPECT_FALSE(win.order.db_id);
    EXPECT_EQ(win.order.number, number);
    QTest::qWait(60);
    EXPECT_FALSE(win.autosave->isActive());  // not retried by itself

    QTest::keyClick(&win, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(asked.asked.size(), 1u);
    EXPECT_EQ(asked.asked[0].kind, "warning");
    EXPECT_EQ(s(asked.asked[0].title), "Сохранение");
    EXPECT_EQ(s(asked.asked[0].text), "диск переполнен");

    EXPECT_FALSE(win.close());
    EXPECT_TRUE(win.isVisible());
    EXPECT_EQ(asked.asked.size(), 2u);
    EXPECT_EQ(s(win.field(u"client")->text()), "Петров");

    // Opening another order or starting a new one stops at the failed save as well.
    QTest::keyClick(&win, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(s(win.field(u"client")->text()), "Петров");

    store->db.exec_script("DROP TRIGGER refuse_insert; DROP TRIGGER refuse_update;");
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
    ASSERT_EQ(win.history->count(), 2);
    EXPECT_EQ(s(win.history->item(0)->text()),
              nb("№ 0043 · 01.03.2026\nБез имени\nАвтомобиль не указан\n4_901,50 ₽ · Готов"));
    EXPECT_EQ(s(win.history->item(1)->text()), nb("№ 0042 · 15.01.2026\nПетров Иван\nЛада Веста\n4_902 ₽ · В работе"));
    EXPECT_EQ(win.history->item(0)->data(Qt::UserRole).toLongLong(), id_b);
    EXPECT_EQ(win.history->item(1)->data(Qt::UserRole).toLongLong(), id_a);
    EXPECT_EQ(win.history->currentItem(), nullptr);  // the new order has no id
    EXPECT_EQ(s(win.count_label->text()), "Найдено нарядов: 2");

    const std::vector<std::pair<const char*, int>> searches{
        {"  пЕТРОВ ", 1}, {"42", 1}, {"0042", 0}, {"веста", 1}, {"15.01", 1}, {"нет такого", 0}, {"", 2}};
    for (const auto& [text, found] : searches) {
        SCOPED_TRACE(text);
        win.search->setText(QString::fromUtf8(text));
        EXPECT_EQ(win.history->count(), found);
        EXPECT_EQ(s(win.count_label->text()), "Найдено нарядов: " + std::to_string(found));
    }

    // The open order's entry is the current one, wherever it stands; a search
    // that leaves it out selects nothing, and one that keeps it finds it again.
    win.load(store->load_order(id_a));
    win.refresh_history();
    EXPECT_EQ(win.history->currentRow(), 1);
    win.search->setText(QStringLiteral("А001"));
    ASSERT_EQ(win.history->count(), 1);
    EXPECT_EQ(win.history->item(0)->data(Qt::UserRole).toLongLong(), id_b);
    EXPECT_EQ(win.history->currentItem(), nullptr);
    win.search->setText(QStringLiteral("петров"));
    ASSERT_EQ(win.history->count(), 1);
    EXPECT_EQ(win.history->currentRow(), 0);
    EXPECT_EQ(win.history->currentItem()->data(Qt::UserRole).toLongLong(), id_a);
}

TEST_F(WindowTest, ClickingAnEntryStoresTheCurrentOrderAndOpensThatOne) {
    const long long id = stored(sample("Сидоров Пётр", "Форд Фокус"));
    TelmWindow& win = open_window();
    type_text(win.field(u"client"), QStringLiteral("Новый клиент"));
    ASSERT_EQ(win.history->count(), 1);
    QListWidgetItem* entry = win.history->item(0);
    QTest::mouseClick(win.history->viewport(), Qt::LeftButton, {}, win.history->visualItemRect(entry).center());

    EXPECT_EQ(win.order.db_id, id);
    EXPECT_EQ(s(win.field(u"client")->text()), "Сидоров Пётр");
    EXPECT_EQ(win.works->rowCount(), 1);
    EXPECT_EQ(s(win.parts->item(0, 2)->text()), "850,50");
    EXPECT_FALSE(win.dirty);
    EXPECT_EQ(stored_orders(), 2);  // the new client was stored first
    ASSERT_EQ(win.history->count(), 2);
    EXPECT_EQ(win.history->currentItem()->data(Qt::UserRole).toLongLong(), id);
}

TEST_F(WindowTest, AnEntryOfADeletedOrderReachesTheErrorHook) {
    const long long id = stored(sample());
    TelmWindow& win = open_window();
    store->delete_order(id);
    emit win.history->itemClicked(win.history->item(0));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Этого наряда уже нет: его удалили, возможно, на другом компьютере.");
    EXPECT_FALSE(win.order.db_id);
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
