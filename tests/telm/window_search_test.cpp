// The order list's search on a base of 100 000 orders, typed as a person
// types: the window never waits for a search, the list ends with the orders
// found, an earlier key's result never stands for a later key's text, and a
// saved change (or one written by another connection) shows in the search.
#include "tests/telm/window_support.h"

#include "app/telm/order_list.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QThread>

#include <algorithm>

#include <sqlite3.h>

namespace app::telm::testing {
namespace {

constexpr int kFillers = 100'000;

// Generous bounds for a loaded two-core machine under the sanitizers: a
// search of the whole base on the window's thread takes several times these.
constexpr qint64 kKeyMs = 100;   // a key event, until it returns
constexpr qint64 kHeldMs = 250;  // the window's thread busy without a break
constexpr int kResultWaitMs = 10'000;

// The phones of the planted orders; every other order's is +7 (900) and digits 0 to 4.
constexpr const char* kPhones[] = {
    "+7 (916) 555-12-34",  // p1
    "+7 (916) 555-12-99",  // p2
    "+7 (916) 555-98-76",  // p3
    "+7 (791) 655-51-20",  // seven: its digits run 7916555…, its number proper 791…
};

// 100 000 orders in one file, made once for the suite and copied for each test:
// fillers written in one statement, then the planted orders through the store.
class LargeBase {
public:
    static LargeBase& get() {
        static LargeBase base;
        return base;
    }
    QString file() const { return dir_.filePath(QStringLiteral("large.db")); }
    std::vector<long long> planted;  // ids of kPhones' orders, in that order

private:
    LargeBase() {
        TelmStorage store(file());
        Order first = sample("Клиент", "Лада Гранта");
        first.phone = QStringLiteral("+7 (900) 000-00-00");
        store.save_order(first);
        // Phones of the digits 0 to 4 only, a client and a plate of its own per order.
        store.db.execute(
            "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
            "INSERT INTO orders(number, date, client, phone, car, plate, total, data, updated, status, closed, paid, "
            "stage) SELECT i, '01.03.2026', 'Клиент ' || i, "
            "printf('+7 (900) %d%d%d-%d%d-%d%d', i % 5, i / 5 % 5, i / 25 % 5, i / 125 % 5, i / 625 % 5, "
            "i / 3125 % 5, i / 15625 % 5), 'Лада Гранта', 'А' || (i % 1000) || 'ВС 77', total, data, updated, "
            "'closed', '01.03.2026', total, '' FROM n, (SELECT total, data, updated FROM orders WHERE id = 1)",
            {kFillers});
        for (const char* phone : kPhones) {
            Order o = sample("Петров Иван");
            o.phone = QString::fromUtf8(phone);
            planted.push_back(store.save_order(o));
        }
    }
    QTemporaryDir dir_;
};

class LargeListTest : public WindowTest {
protected:
    std::vector<long long> planted;

    void SetUp() override {
        LargeBase& base = LargeBase::get();
        planted = base.planted;
        ASSERT_TRUE(QFile::copy(base.file(), dir.filePath(QStringLiteral("data.db"))));
        WindowTest::SetUp();
    }

    std::vector<long long> shown() const {
        std::vector<long long> ids;
        const QAbstractItemModel* model = w->history->model();
        for (int row = 0; row < model->rowCount(); ++row)
            ids.push_back(model->index(row, 0).data(Qt::UserRole).toLongLong());
        return ids;
    }

    // Types into the search field key by key with a person's pauses; the
    // longest a key took to return and the longest the window's thread was
    // busy without a break (a timer's tick late) meanwhile.
    struct Typing {
        qint64 longest_key_ms = 0;
        qint64 longest_held_ms = 0;
    };
    Typing type_search(const QString& text, int pause_ms = 100) {
        Typing typing;
        QElapsedTimer since_tick;
        QTimer ticks;
        ticks.setInterval(5);
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            typing.longest_held_ms = std::max(typing.longest_held_ms, since_tick.restart());
        });
        since_tick.start();
        ticks.start();
        for (QChar c : text) {
            QElapsedTimer key;
            key.start();
            QTest::sendKeyEvent(QTest::Click, w->search, key_of(c), QString(c), Qt::NoModifier);
            typing.longest_key_ms = std::max(typing.longest_key_ms, key.elapsed());
            QTest::qWait(pause_ms);
        }
        QTest::qWait(pause_ms);
        typing.longest_held_ms = std::max(typing.longest_held_ms, since_tick.elapsed());
        return typing;
    }

    void search_field_focused() {
        click(w->search);
        w->search->clear();
        QTRY_VERIFY_WITH_TIMEOUT(!w->entries->searching(), kResultWaitMs);
    }
};

TEST_F(LargeListTest, APhoneTypedKeyByKeyNeverHoldsTheWindowAndEndsWithTheOrdersFound) {
    TelmWindow& win = open_window();
    ASSERT_EQ(win.history->model()->rowCount(), kFillers + 4);
    search_field_focused();

    for (const char* typed : {"8 916 555 12", "+7 916 555"}) {
        SCOPED_TRACE(typed);
        win.search->clear();
        QTRY_VERIFY_WITH_TIMEOUT(!win.entries->searching(), kResultWaitMs);
        const Typing typing = type_search(QString::fromUtf8(typed));
        EXPECT_LT(typing.longest_key_ms, kKeyMs);
        EXPECT_LT(typing.longest_held_ms, kHeldMs);
        const std::vector<long long> found = std::string_view(typed) == "8 916 555 12"
                                                 ? std::vector<long long>{planted[1], planted[0]}
                                                 // After "+" the 7 is the country code: not the order of 791 655…
                                                 : std::vector<long long>{planted[2], planted[1], planted[0]};
        QTRY_COMPARE_WITH_TIMEOUT(shown(), found, kResultWaitMs);
        EXPECT_EQ(s(win.count_label->text()), "Найдено нарядов: " + std::to_string(found.size()));
    }
    EXPECT_TRUE(errors.empty());
}

// The search of one key has ended and its result waits to be shown when the
// next key comes: that result is dropped, and the list only ever shows the
// orders of the text in the field.
TEST_F(LargeListTest, AnEarlierKeysResultNeverStandsForALaterKeysText) {
    TelmWindow& win = open_window();
    search_field_focused();
    std::vector<std::pair<QString, std::vector<long long>>> shown_for;
    QObject::connect(win.entries, &QAbstractItemModel::modelReset, [&] { shown_for.emplace_back(win.search->text(), shown()); });

    type_search(QStringLiteral("8 916 555 1"), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!win.entries->searching(), kResultWaitMs);
    ASSERT_EQ(shown(), (std::vector<long long>{planted[1], planted[0]}));

    // Backspace, then "9": the search of "8 916 555" ends while the window is
    // busy elsewhere, and the "9" comes before its result is taken.
    shown_for.clear();
    QTest::sendKeyEvent(QTest::Click, win.search, Qt::Key_Backspace, QString(), Qt::NoModifier);
    QThread::msleep(3000);  // long enough for the search, with no event handled
    QTest::sendKeyEvent(QTest::Click, win.search, Qt::Key_9, QStringLiteral("9"), Qt::NoModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!win.entries->searching(), kResultWaitMs);
    QTest::qWait(50);
    const std::vector<long long> third_only{planted[2]};
    EXPECT_EQ(shown(), third_only);
    ASSERT_FALSE(shown_for.empty());
    for (const auto& [text, ids] : shown_for) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(text, QStringLiteral("8 916 555 9"));
        EXPECT_EQ(ids, third_only);
    }
}

// A change the window saves shows in the search that stands, and so does one
// written meanwhile by another connection to the file.
TEST_F(LargeListTest, ASavedChangeShowsInTheSearch) {
    TelmWindow& win = open_window();
    search_field_focused();
    type_search(QStringLiteral("+7 916 555"), 20);
    QTRY_COMPARE_WITH_TIMEOUT(shown(), (std::vector<long long>{planted[2], planted[1], planted[0]}), kResultWaitMs);

    // The third planted order gets another phone: it leaves the list.
    w->history->setFocus();
    QTest::mouseClick(win.history->viewport(), Qt::LeftButton, {},
                      win.history->visualRect(win.history->model()->index(0, 0)).center());
    QTRY_COMPARE_WITH_TIMEOUT(win.order.db_id, std::optional<long long>(planted[2]), kResultWaitMs);
    QLineEdit* phone = win.field(u"phone");
    click(phone);
    press(Qt::Key_A, Qt::ControlModifier);
    press(Qt::Key_Delete);
    type_keys(QStringLiteral("89164449876"));
    wait_autosave();
    EXPECT_EQ(store->load_order(planted[2]).phone, QStringLiteral("+7 (916) 444-98-76"));
    QTRY_COMPARE_WITH_TIMEOUT(shown(), (std::vector<long long>{planted[1], planted[0]}), kResultWaitMs);

    // A new order with a phone the search finds comes first.
    QTest::mouseClick(win.new_button, Qt::LeftButton);
    type_text(win.field(u"client"), QStringLiteral("Сидоров"));
    click(phone);
    type_keys(QStringLiteral("89165550011"));
    wait_autosave();
    ASSERT_TRUE(win.order.db_id);
    const long long fresh = *win.order.db_id;
    QTRY_COMPARE_WITH_TIMEOUT(shown(), (std::vector<long long>{fresh, planted[1], planted[0]}), kResultWaitMs);

    // Another connection gives an old order such a phone; the next key finds it.
    {
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(dir.filePath(QStringLiteral("data.db")).toUtf8().constData(), &other), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(other, "UPDATE orders SET phone = '+7 (916) 555-00-00' WHERE id = 500", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(other);
    }
    click(win.search);
    press(Qt::Key_End);
    type_keys(QStringLiteral("0"));
    QTRY_COMPARE_WITH_TIMEOUT(shown(), (std::vector<long long>{fresh, 500}), kResultWaitMs);
    EXPECT_EQ(s(win.count_label->text()), "Найдено нарядов: 2");
    EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace app::telm::testing
