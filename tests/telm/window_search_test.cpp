// The order list's search on a base of 100 000 orders, typed as a person
// types: the window never waits for a search nor for the list to be read
// (at the start, after a write of its own that is not an order, after another
// connection's), the list ends with the orders found, an earlier key's result
// never stands for a later key's text, and a saved change (or one written by
// another connection, even while the window's save waited for the file) shows
// in the search.
#include "tests/telm/window_support.h"

#include "app/telm/order_list.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QThread>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <sqlite3.h>

namespace app::telm::testing {
namespace {

constexpr int kFillers = 100'000;

// That the window never waits for the list is shown by what its thread does,
// not by how long it takes: the list's rows it reads and the orders it
// searches. The first entries before the first picture and its own saves,
// which read their order again one row each, come to far fewer than these,
// while the whole list is a hundred thousand.
constexpr size_t kFewRows = 1000;
// Bounds of a hang only: a search or a reading of the whole list beside the
// window, under the sanitizers on a machine loaded many times over.
constexpr int kResultWaitMs = 120'000;
constexpr int kReadWaitMs = 120'000;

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

// What the window's thread did with the list since the mark was made: the
// order rows it read and the orders it searched.
class WindowThreadWork {
public:
    explicit WindowThreadWork(const OrderListModel& list)
        : list_(list), read_(list.rows_read_here()), searched_(list.searched_here()) {}
    size_t rows_read() const { return list_.rows_read_here() - read_; }
    size_t searched() const { return list_.searched_here() - searched_; }

private:
    const OrderListModel& list_;
    size_t read_, searched_;
};

// Another connection to the file writes `sql` in one transaction of its own.
void write_elsewhere(const QString& file, const char* sql) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &other), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(other, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
    sqlite3_close(other);
}

class LargeListTest : public WindowTest {
protected:
    std::vector<long long> planted;

    void SetUp() override {
        LargeBase& base = LargeBase::get();
        planted = base.planted;
        ASSERT_TRUE(QFile::copy(base.file(), dir.filePath(QStringLiteral("data.db"))));
        WindowTest::SetUp();
        // The bounds below are for the window's own work: a loaded machine's disk
        // takes up to hundreds of milliseconds to flush a save, here or not.
        store->db.exec_script("PRAGMA synchronous=OFF");
    }

    std::vector<long long> shown() const {
        std::vector<long long> ids;
        const QAbstractItemModel* model = w->history->model();
        for (int row = 0; row < model->rowCount(); ++row)
            ids.push_back(model->index(row, 0).data(Qt::UserRole).toLongLong());
        return ids;
    }

    // Types into the search field key by key with a person's pauses.
    void type_search(const QString& text, int pause_ms = 100) {
        for (QChar c : text) {
            QTest::sendKeyEvent(QTest::Click, w->search, key_of(c), QString(c), Qt::NoModifier);
            QTest::qWait(pause_ms);
        }
        QTest::qWait(pause_ms);
    }

    // Every order of the store, newest first, as the whole list shows them.
    std::vector<long long> all_orders() {
        std::vector<long long> ids;
        for (const Row& row : store->db.query("SELECT id FROM orders ORDER BY id DESC")) ids.push_back(row.integer("id"));
        return ids;
    }

    // Empties the search field by its keys and waits for the whole list.
    void clear_search_by_keys() {
        click(w->search);
        press(Qt::Key_A, Qt::ControlModifier);
        press(Qt::Key_Delete);
        QTRY_VERIFY_WITH_TIMEOUT(!w->entries->searching(), kReadWaitMs);
    }

    // Clicks the list's entry of an order, which must be shown.
    void click_entry(long long id) {
        const QAbstractItemModel* model = w->history->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row, 0).data(Qt::UserRole).toLongLong() != id) continue;
            w->history->scrollTo(model->index(row, 0));
            QTest::mouseClick(w->history->viewport(), Qt::LeftButton, {},
                              w->history->visualRect(model->index(row, 0)).center());
            return;
        }
        ADD_FAILURE() << "no entry of the order " << id;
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
        const WindowThreadWork work(*win.entries);
        type_search(QString::fromUtf8(typed));
        const std::vector<long long> found = std::string_view(typed) == "8 916 555 12"
                                                 ? std::vector<long long>{planted[1], planted[0]}
                                                 // After "+" the 7 is the country code: not the order of 791 655…
                                                 : std::vector<long long>{planted[2], planted[1], planted[0]};
        QTRY_COMPARE_WITH_TIMEOUT(shown(), found, kResultWaitMs);
        EXPECT_EQ(s(win.count_label->text()), "Найдено нарядов: " + std::to_string(found.size()));
        // Every key's search ran beside the window, which read no row either.
        EXPECT_EQ(work.searched(), 0u);
        EXPECT_EQ(work.rows_read(), 0u);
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
    const int sent = win.entries->results_sent();
    QTest::sendKeyEvent(QTest::Click, win.search, Qt::Key_Backspace, QString(), Qt::NoModifier);
    // No event is handled until the search thread has sent its result.
    for (int i = 0; i < kResultWaitMs / 5 && win.entries->results_sent() == sent; ++i) QThread::msleep(5);
    ASSERT_GT(win.entries->results_sent(), sent) << "the search of the key never ended";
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

// Types text into widget key by key at a person's pace.
void type_at_pace(QWidget* widget, const QString& text, int pause_ms = 80) {
    for (QChar c : text) {
        QTest::sendKeyEvent(QTest::Click, widget, key_of(c), QString(c), Qt::NoModifier);
        QTest::qWait(pause_ms);
    }
}

// At the program's start the window shows the first entries and the count,
// and from its first picture on it answers every click and key while the rest
// of the list is read beside it. An order stored and a search typed meanwhile
// are in the list once it is read, and the list then holds every order.
TEST_F(LargeListTest, FromTheFirstPictureOnNoKeyOrClickWaitsForTheRestOfTheList) {
    w = std::make_unique<TelmWindow>(*store, nullptr, ListFill::after_first_paint);
    TelmWindow& win = *w;
    win.autosave->setInterval(30);
    ASSERT_EQ(win.history->model()->rowCount(), kFillers + 4);
    // The window's work is marked once the first picture is painted: a filter
    // installed after the window's own sees the paint first, so the mark is
    // queued before whatever the window queues for after its first picture.
    struct FirstPicture : QObject {
        const OrderListModel& list;
        bool painted = false;
        std::optional<WindowThreadWork> work;
        explicit FirstPicture(const OrderListModel& l) : list(l) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint && !painted) {
                painted = true;
                QMetaObject::invokeMethod(this, [this] { work.emplace(list); }, Qt::QueuedConnection);
            }
            return false;
        }
    } first_picture(*win.entries);
    win.installEventFilter(&first_picture);
    win.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&win));
    win.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&win));
    QTRY_VERIFY_WITH_TIMEOUT(first_picture.work.has_value(), kResultWaitMs);
    // Before it, only the first entries were read.
    EXPECT_LT(win.entries->rows_read_here(), kFewRows);

    // The newest order, among the first entries, is opened and changed.
    click_entry(planted[3]);
    QTRY_COMPARE_WITH_TIMEOUT(win.order.db_id, std::optional<long long>(planted[3]), kResultWaitMs);
    click(win.field(u"client"));
    press(Qt::Key_End);
    type_at_pace(win.field(u"client"), QStringLiteral(" Сергеевич"));
    wait_autosave();
    click(win.search);
    type_at_pace(win.search, QStringLiteral("сергеевич"));
    QTRY_VERIFY_WITH_TIMEOUT(!win.entries->searching() && shown() == std::vector<long long>{planted[3]}, kReadWaitMs);

    clear_search_by_keys();
    // The rest of the list was read, and every search run, beside the window:
    // its thread read again only the order it saved.
    EXPECT_LT(first_picture.work->rows_read(), kFewRows);
    EXPECT_EQ(first_picture.work->searched(), 0u);
    EXPECT_EQ(shown(), all_orders());
    EXPECT_EQ(s(win.count_label->text()), "Найдено нарядов: " + std::to_string(kFillers + 4));
    EXPECT_TRUE(errors.empty());
}

// A write that is not one of the window's order saves, its own (the theme)
// or another connection's, makes the list be read again beside the window: the
// next autosave and search keys answer at once, and another connection's
// change shows in the list and in the search.
TEST_F(LargeListTest, AfterAWriteOfAnotherKindTheNextAutosaveAndKeysDoNotWaitForTheList) {
    TelmWindow& win = open_window();
    click(win.field(u"client"));
    type_keys(QStringLiteral("Сидоров"));
    wait_autosave();
    ASSERT_TRUE(win.order.db_id);
    const long long fresh = *win.order.db_id;
    QAction* theme = nullptr;
    for (QAction* action : win.findChildren<QAction*>())
        if (action->text() == QStringLiteral("Светлая / тёмная тема")) theme = action;
    ASSERT_NE(theme, nullptr);

    struct Write {
        const char* what;
        std::function<void()> write;
        const char* typed;
        std::vector<long long> found;
    };
    const Write writes[] = {
        {"the theme", [&] { theme->trigger(); }, "сидоров", {fresh}},
        {"another connection",
         [&] {
             write_elsewhere(dir.filePath(QStringLiteral("data.db")),
                             "UPDATE orders SET client = 'Смирнов Олег', phone = '+7 (916) 555-00-00' WHERE id = 500");
         },
         "+7 916 555", {planted[2], planted[1], planted[0], 500}},
    };
    for (const Write& write : writes) {
        SCOPED_TRACE(write.what);
        clear_search_by_keys();
        write.write();
        const WindowThreadWork work(*win.entries);
        click(win.field(u"client"));
        press(Qt::Key_End);
        type_at_pace(win.field(u"client"), QStringLiteral("а"));
        wait_autosave();
        click(win.search);
        type_at_pace(win.search, QString::fromUtf8(write.typed));
        QTRY_VERIFY_WITH_TIMEOUT(!win.entries->searching() && shown() == write.found, kReadWaitMs);
        // The list was read again, and searched, beside the window: its
        // thread read again only the order it saved.
        EXPECT_LT(work.rows_read(), kFewRows);
        EXPECT_EQ(work.searched(), 0u);
    }
    clear_search_by_keys();
    const int row = win.entries->row_of(500);
    ASSERT_GE(row, 0);
    EXPECT_THAT(s(win.entries->index(row).data().toString()), ::testing::HasSubstr("\nСмирнов Олег\n"));
    EXPECT_EQ(shown(), all_orders());
    EXPECT_TRUE(errors.empty());
}

// Holds the file's write lock through a connection of its own, writes `sql`,
// and commits once the window says it waits for the file (window_waits()):
// the window's save then goes on with that commit behind it.
class CommitWhileTheWindowWaits {
public:
    CommitWhileTheWindowWaits(sqlite3* window_db, const QString& file, std::string sql) : window_db_(window_db) {
        thread_ = std::thread([this, path = file.toStdString(), sql = std::move(sql)] {
            sqlite3* other = nullptr;
            if (sqlite3_open(path.c_str(), &other) == SQLITE_OK) {
                sqlite3_busy_timeout(other, 10'000);
                if (sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
                    sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) {
                    locked_ = true;
                    for (int i = 0; i < 30000 && !waited_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    committed_ = sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
                }
            }
            sqlite3_close(other);
            done_ = true;
        });
        for (int i = 0; i < 30000 && !locked_ && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~CommitWhileTheWindowWaits() {
        finish();
        sqlite3_busy_timeout(window_db_, Db::kBusyTimeoutMs);
    }
    CommitWhileTheWindowWaits(const CommitWhileTheWindowWaits&) = delete;
    CommitWhileTheWindowWaits& operator=(const CommitWhileTheWindowWaits&) = delete;
    void finish() {
        if (thread_.joinable()) thread_.join();
    }
    void window_waits() { waited_ = true; }
    bool locked() const { return locked_; }
    bool waited() const { return waited_; }
    bool committed() const { return committed_; }

private:
    sqlite3* window_db_;
    std::atomic<bool> locked_{false}, waited_{false}, committed_{false}, done_{false};
    std::thread thread_;
};

class ListFollowsTheFileTest : public WindowTest {
protected:
    long long andreev = 0, borisov = 0;
    void SetUp() override {
        WindowTest::SetUp();
        andreev = stored(sample("Андреев Олег"));
        borisov = stored(sample("Борисов Глеб"));
    }
    QString file() const { return dir.filePath(QStringLiteral("data.db")); }
    std::vector<long long> shown() const {
        std::vector<long long> ids;
        for (int row = 0; row < w->entries->rowCount(); ++row)
            ids.push_back(w->entries->index(row).data(Qt::UserRole).toLongLong());
        return ids;
    }
    void click_entry(long long id) {
        const int row = w->entries->row_of(id);
        ASSERT_GE(row, 0) << "no entry of the order " << id;
        QTest::mouseClick(w->history->viewport(), Qt::LeftButton, {},
                          w->history->visualRect(w->entries->index(row)).center());
    }
};

// Another connection commits while the window's save waits for the file: the
// list does not take that commit for read. Its change shows in the search,
// and an order it deleted leaves the list.
TEST_F(ListFollowsTheFileTest, ACommitThatTheWindowsSaveWaitedForStillReachesTheList) {
    struct Case {
        const char* what;
        std::string sql;
        const char* typed;
        std::vector<long long> found;
    };
    const Case cases[] = {
        {"a change", "UPDATE orders SET client = 'Смирнов Олег' WHERE id = " + std::to_string(borisov), "смирнов",
         {borisov}},
        {"a deletion", "DELETE FROM orders WHERE id = " + std::to_string(borisov), "", {andreev}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TelmWindow& win = open_window();
        click_entry(andreev);
        ASSERT_EQ(win.order.db_id, std::optional<long long>(andreev));
        click(win.field(u"client"));
        press(Qt::Key_End);
        type_keys(QStringLiteral("вич"));
        wait_autosave();
        {
            CommitWhileTheWindowWaits other(store->db.handle(), file(), c.sql);
            ASSERT_TRUE(other.locked());
            QTimer watch;
            QObject::connect(&watch, &QTimer::timeout, [&] {
                if (win.lock_notice) other.window_waits();
            });
            watch.start(5);
            QTest::mouseClick(win.save_button, Qt::LeftButton);
            other.finish();
            EXPECT_TRUE(other.waited());
            EXPECT_TRUE(other.committed());
        }
        EXPECT_EQ(s(win.status->text()).rfind("Сохранено на этом компьютере", 0), 0u);
        click(win.search);
        type_keys(QString::fromUtf8(c.typed));
        EXPECT_EQ(shown(), c.found);
        // The next save of the window's own changes nothing of that.
        click(win.field(u"client"));
        type_keys(QStringLiteral("а"));
        wait_autosave();
        EXPECT_EQ(shown(), c.found);
        w.reset();
    }
    EXPECT_TRUE(errors.empty());
}

// Clicking the entry of an order another connection deleted says that it is
// gone, and the entry goes.
TEST_F(ListFollowsTheFileTest, TheEntryOfAnOrderDeletedElsewhereGoesWhenClicked) {
    TelmWindow& win = open_window();
    ASSERT_EQ(shown(), (std::vector<long long>{borisov, andreev}));
    write_elsewhere(file(), ("DELETE FROM orders WHERE id = " + std::to_string(borisov)).c_str());
    click_entry(borisov);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Этого наряда уже нет: его удалили, возможно, на другом компьютере.");
    EXPECT_FALSE(win.order.db_id);
    EXPECT_EQ(shown(), std::vector<long long>{andreev});
    EXPECT_EQ(s(win.count_label->text()), "Найдено нарядов: 1");
}

}  // namespace
}  // namespace app::telm::testing
