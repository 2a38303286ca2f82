// The window never waits for the store's file: a save, an opening or a print
// while another program or the window's own copy holds the file keeps the
// window painting, says what it waits for and goes on once the file is free;
// a copy to a slow place holds the file only while it reads it.
#include "tests/file_size_limit.h"
#include "tests/telm/window_support.h"

#include "app/telm/order_list.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QRegularExpression>

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace app::telm::testing {
namespace {

// Whether `what` comes true within `ms` of the event loop's turns. (A QTRY_
// macro's failure would only leave the test body unreported; GoogleTest's
// assertions report it.)
bool eventually(const std::function<bool()>& what, int ms = 20'000) { return QTest::qWaitFor(what, ms); }

// Another program on the store's file: a connection of its own, which holds
// the file with a read transaction for as long as the test wants.
class OtherProgram {
public:
    explicit OtherProgram(const QString& path) : db_(path.toStdString(), SQLite::OPEN_READWRITE) {}
    void hold() {
        db_.exec("BEGIN");
        db_.execAndGet("SELECT count(*) FROM orders");
    }
    void let_go() { db_.exec("ROLLBACK"); }
    QString client(long long id) {
        SQLite::Statement q(db_, "SELECT client FROM orders WHERE id = ?");
        q.bind(1, static_cast<int64_t>(id));
        return q.executeStep() ? QString::fromStdString(q.getColumn(0).getString()) : QString();
    }

private:
    SQLite::Database db_;
};

// The window's thread at work: a timer on it that should come every 10 ms,
// counted, and the window's paints, counted, while the timer asks for them.
class Heartbeat : public QObject {
public:
    explicit Heartbeat(QWidget& window) : window_(window) {
        window_.installEventFilter(this);
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            ++beats;
            window_.update();
        });
        timer_.start();
    }
    ~Heartbeat() override { window_.removeEventFilter(this); }
    int beats = 0;
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }

private:
    QWidget& window_;
    QTimer timer_;
};

// Runs `step` on the window's thread every 10 ms until it returns true: what
// the person (or another program) does while the window's thread is inside an
// action that waits.
class Meanwhile {
public:
    explicit Meanwhile(std::function<bool()> step) : step_(std::move(step)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (step_()) timer_.stop();
        });
        timer_.start();
    }
    bool done() const { return !timer_.isActive(); }

private:
    std::function<bool()> step_;
    QTimer timer_;
};

// A slow place for the copy: its thread stops before each step the test
// closes, until the test opens it again (or a minute has passed, so that a
// window that waits for the copy fails its test instead of hanging it).
class CopyPace {
public:
    CopyPace() {
        set_copy_pace([this](CopyStep step) {
            std::unique_lock lock(mutex_);
            if (!closed_.contains(step)) return;
            reached_.insert(step);
            changed_.wait_for(lock, std::chrono::seconds(60), [&] { return !closed_.contains(step); });
        });
    }
    ~CopyPace() {
        {
            std::lock_guard lock(mutex_);
            closed_.clear();
        }
        changed_.notify_all();
        set_copy_pace({});
    }
    CopyPace(const CopyPace&) = delete;
    CopyPace& operator=(const CopyPace&) = delete;

    void close(CopyStep step) {
        std::lock_guard lock(mutex_);
        closed_.insert(step);
    }
    void open(CopyStep step) {
        {
            std::lock_guard lock(mutex_);
            closed_.erase(step);
        }
        changed_.notify_all();
    }
    // Whether the copy has come to the closed step.
    bool reached(CopyStep step) {
        std::lock_guard lock(mutex_);
        return reached_.contains(step);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<CopyStep> closed_, reached_;
};

class FileWaitTest : public WindowTest {
protected:
    QTemporaryDir elsewhere;

    QString copy_path() const { return elsewhere.filePath(QStringLiteral("копия.db")); }
    // The copy as a person starts it, from its menu entry, into `path`.
    void start_copy(const QString& path) {
        asked.files = {path};
        const QList<QAction*> actions = w->findChildren<QAction*>();
        const auto entry = std::find_if(actions.begin(), actions.end(), [](const QAction* action) {
            return action->text() == QStringLiteral("Сохранить резервную копию…");
        });
        ASSERT_NE(entry, actions.end());
        (*entry)->trigger();
    }
    // A copy to copy_path() that stops before `step` until the test opens it.
    void start_copy_stopped(CopyPace& pace, CopyStep step) {
        pace.close(step);
        start_copy(copy_path());
        ASSERT_TRUE(eventually([&] { return pace.reached(step); }));
    }
    // The window with a client typed and stored; the order's id.
    long long typed_and_stored() {
        open_window();
        click(w->field(u"client"));
        type_keys(QStringLiteral("Иванов"));
        wait_autosave();
        EXPECT_TRUE(w->order.db_id);
        return w->order.db_id.value_or(0);
    }
    void wait_for_copy() { ASSERT_TRUE(eventually([&] { return !w->copying(); }, 60'000)); }

    // Clicks the list's entry of an order, as a person does.
    void click_entry(long long id) {
        const int row = w->entries->row_of(id);
        ASSERT_GE(row, 0);
        w->history->scrollTo(w->entries->index(row));
        QTest::mouseClick(w->history->viewport(), Qt::LeftButton, {},
                          w->history->visualRect(w->entries->index(row)).center());
    }
    QString notice_text() const {
        return w->lock_notice ? w->lock_notice->findChild<QLabel*>()->text() : QString();
    }
    // The hidden files left in a folder.
    static QStringList hidden_in(const QString& folder) {
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        return names.filter(QRegularExpression(QStringLiteral("^\\.")));
    }
};

const QString kOtherProgram = QStringLiteral("базу данных сейчас держит другая программа или другой компьютер");

// Another program holds the file: the autosave does not wait for it. The
// window goes on painting and taking keys, the status line says what the
// edits wait for, and they are stored once the file is free.
TEST_F(FileWaitTest, TheAutosaveBesideAnotherProgramKeepsTheWindowAndStoresOnceTheFileIsFree) {
    const long long id = typed_and_stored();
    OtherProgram other(store->path);

    other.hold();
    Heartbeat heart(*w);
    type_keys(QStringLiteral(" Олег"));
    ASSERT_TRUE(eventually([&] { return w->status->text().contains(QStringLiteral("Изменения ждут")); }));
    EXPECT_TRUE(w->status->text().contains(QStringLiteral("другая программа"))) << s(w->status->text());
    // Keys typed while the file is held reach the form at once.
    const int beats = heart.beats;
    type_keys(QStringLiteral(" Пётр"));
    EXPECT_EQ(s(w->field(u"client")->text()), "Иванов Олег Пётр");
    // Ten turns of a 10 ms timer, and paints: a moment for a window that does
    // not wait, far more than the minute that bounds a hang for one that waits
    // out the store's time-out on every try.
    EXPECT_TRUE(eventually([&] { return heart.beats >= beats + 10 && heart.paints >= 5; }, 60'000));
    EXPECT_EQ(s(other.client(id)), "Иванов");
    EXPECT_TRUE(w->dirty);

    other.let_go();
    ASSERT_TRUE(eventually([&] { return w->status->text().startsWith(QStringLiteral("Сохранено на этом компьютере")); }));
    EXPECT_EQ(s(other.client(id)), "Иванов Олег Пётр");
    EXPECT_FALSE(w->dirty);
    EXPECT_TRUE(asked.asked.empty());
    EXPECT_TRUE(errors.empty());
}

// A click on another order while another program holds the file: the save
// before the opening waits beside the window, which keeps painting and shows
// what it waits for; once the file is free the typed order is stored and the
// clicked one opens. And when the holder does not let go, the wait ends in
// the store's failure, which names another program, and the form keeps its order.
TEST_F(FileWaitTest, AClickOnAnotherOrderWaitsBesideTheWindowForAFileHeldByAnotherProgram) {
    const long long first = stored(sample("Первый"));
    const long long second = stored(sample("Второй"));
    open_window();
    w->autosave->setInterval(60'000);  // the click's save is what stores the typing
    click_entry(first);
    ASSERT_EQ(w->order.db_id, first);
    QLineEdit* client = w->field(u"client");
    click(client);
    type_keys(QStringLiteral(" Олег"));

    OtherProgram other(store->path);
    other.hold();
    Heartbeat heart(*w);
    QString told;
    int beats_at_notice = -1;
    Meanwhile meanwhile([&] {
        if (!w->lock_notice || !w->lock_notice->isVisible()) return false;
        if (beats_at_notice < 0) beats_at_notice = heart.beats;
        told = notice_text();
        // The window's thread goes on: its timer comes and its paints are made while the save waits.
        if (heart.beats < beats_at_notice + 10 || heart.paints < 5) return false;
        other.let_go();
        return true;
    });
    click_entry(second);
    EXPECT_TRUE(meanwhile.done());
    EXPECT_EQ(s(told), "Сохранение наряда ждёт: " + s(kOtherProgram) +
                           ". Окно продолжит само, как только она её отпустит.");
    EXPECT_EQ(w->order.db_id, second);
    EXPECT_EQ(s(other.client(first)), "Первый Олег");
    EXPECT_EQ(w->lock_notice, nullptr);
    EXPECT_TRUE(asked.asked.empty());

    // Held past the wait: the failure as the store tells it, the form as it was.
    w->lock_wait_ms = 300;
    click(client);
    type_keys(QStringLiteral(" Пётр"));
    other.hold();
    click_entry(first);
    other.let_go();
    EXPECT_EQ(w->order.db_id, second);
    EXPECT_EQ(s(client->text()), "Второй Пётр");
    ASSERT_EQ(asked.asked.size(), 1u);
    EXPECT_EQ(s(asked.asked[0].text),
              "База данных занята: с ней работает другой компьютер или программа. Подождите немного и повторите.");
    EXPECT_TRUE(errors.empty());
}

// A copy to a slow place (a memory stick): while it writes and flushes the
// copy it no longer holds the store's file, so Ctrl+S, a click on another
// order and a print go on at once, each ending with the order stored, and the
// copy ends whole, as the store stood when it began.
TEST_F(FileWaitTest, SavesOpeningsAndPrintsDuringASlowCopyDoNotWaitForIt) {
    store->save_settings(Json{{"org_name", "Мотор"}});
    const long long first = stored(sample("Первый"));
    const long long second = stored(sample("Второй"));
    open_window();
    w->autosave->setInterval(60'000);
    click_entry(first);
    const std::map<long long, QString> before = clients_in_file(store->path);

    CopyPace slow_place;
    start_copy_stopped(slow_place, CopyStep::write);
    ASSERT_TRUE(w->copying());

    QLineEdit* client = w->field(u"client");
    click(client);
    type_keys(QStringLiteral(" Олег"));
    press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(s(store->load_order(first).client), "Первый Олег");
    EXPECT_EQ(s(w->status->text()),
              "Резервная копия сохраняется: " + s(copy_path()) + " — Сохранено на этом компьютере · 14:07");
    click_entry(second);
    EXPECT_EQ(w->order.db_id, second);
    click(client);
    type_keys(QStringLiteral(" Пётр"));
    asked.on_exec = [](QDialog&) { return int(QDialog::Rejected); };
    press(Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(s(store->load_order(second).client), "Второй Пётр");
    ASSERT_EQ(asked.asked.size(), 2u);  // the copy's file dialog, then the preview
    EXPECT_EQ(s(asked.asked[1].title), "Печать заказ-наряда");
    // All of it while the copy still writes.
    EXPECT_TRUE(w->copying());

    slow_place.open(CopyStep::write);
    wait_for_copy();
    EXPECT_EQ(s(w->status->text()), "Резервная копия сохранена: " + s(copy_path()));
    EXPECT_EQ(clients_in_file(copy_path()), before);
    EXPECT_EQ(hidden_in(elsewhere.path()), QStringList());
    EXPECT_TRUE(errors.empty());
}

// While the copy reads the store's file it holds it: Ctrl+S waits beside the
// window and its notice names the copy, not another program; the save goes on
// as soon as the copy has read the file.
TEST_F(FileWaitTest, ASaveWhileTheCopyReadsTheFileNamesTheCopy) {
    const long long id = typed_and_stored();
    w->autosave->setInterval(60'000);

    CopyPace pace;
    start_copy_stopped(pace, CopyStep::read);
    type_keys(QStringLiteral(" Олег"));
    Heartbeat heart(*w);
    QString told;
    int beats_at_notice = -1;
    Meanwhile meanwhile([&] {
        if (!w->lock_notice || !w->lock_notice->isVisible()) return false;
        if (beats_at_notice < 0) beats_at_notice = heart.beats;
        told = notice_text();
        // The window's thread goes on while the save waits for the copy.
        if (heart.beats < beats_at_notice + 10 || heart.paints < 5) return false;
        pace.open(CopyStep::read);
        return true;
    });
    press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(meanwhile.done());
    EXPECT_EQ(s(told), "Сохранение наряда ждёт, пока резервная копия дочитает базу данных. Окно продолжит само, как "
                       "только копия её отпустит.");
    EXPECT_EQ(s(store->load_order(id).client), "Иванов Олег");
    wait_for_copy();
    EXPECT_EQ(s(clients_in_file(copy_path()).at(id)), "Иванов");
    EXPECT_TRUE(asked.asked.size() == 1 && asked.asked[0].kind == "save");
    EXPECT_TRUE(errors.empty());
}

// What is typed while a long copy runs is stored about an autosave's delay
// after it is typed: while the copy reads the file the status line says the
// edits wait for it, and they are stored as soon as it lets go, long before
// it has written and flushed the copy. A process killed then keeps them: they
// are in the file, as another connection reads it.
TEST_F(FileWaitTest, EditsDuringALongCopyAreStoredOnceTheCopyLetsGoOfTheFile) {
    const long long id = typed_and_stored();
    OtherProgram reader(store->path);

    CopyPace pace;
    pace.close(CopyStep::flush);
    start_copy_stopped(pace, CopyStep::read);
    type_keys(QStringLiteral(" Олег"));
    ASSERT_TRUE(eventually([&] { return w->status->text().contains(QStringLiteral("как только резервная копия дочитает")); }));
    EXPECT_TRUE(w->status->text().startsWith(QStringLiteral("Резервная копия сохраняется: ") + copy_path()));
    EXPECT_EQ(s(reader.client(id)), "Иванов");

    pace.open(CopyStep::read);  // the copy reads the file to its end, then stops before the flush
    ASSERT_TRUE(eventually([&] { return pace.reached(CopyStep::flush); }));
    ASSERT_TRUE(eventually([&] { return w->status->text().contains(QStringLiteral("Сохранено на этом компьютере")); }));
    EXPECT_TRUE(w->copying());
    EXPECT_EQ(s(reader.client(id)), "Иванов Олег");

    pace.open(CopyStep::flush);
    wait_for_copy();
    EXPECT_EQ(s(clients_in_file(copy_path()).at(id)), "Иванов");
    EXPECT_TRUE(errors.empty());
}

// Closing the window while the copy is written: the window stays, answering,
// and says the copy is finishing; it closes by itself once the copy is
// written, with what was typed stored and the copy whole under its name.
TEST_F(FileWaitTest, ClosingDuringACopyKeepsTheWindowAnsweringUntilTheCopyIsWritten) {
    const long long id = typed_and_stored();
    w->autosave->setInterval(60'000);

    CopyPace slow_place;
    start_copy_stopped(slow_place, CopyStep::write);
    type_keys(QStringLiteral(" Олег"));

    Heartbeat heart(*w);
    EXPECT_FALSE(w->close());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(s(w->status->text()), "Резервная копия дописывается: " + s(copy_path()) +
                                        ". Окно закроется, когда она будет готова. — Сохранено на этом компьютере · "
                                        "14:07");
    EXPECT_EQ(s(store->load_order(id).client), "Иванов Олег");
    EXPECT_TRUE(eventually([&] { return heart.beats >= 10 && heart.paints >= 5; }, 60'000));
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(QFileInfo::exists(copy_path()));

    slow_place.open(CopyStep::write);
    ASSERT_TRUE(eventually([&] { return !w->isVisible(); }, 60'000));
    EXPECT_FALSE(w->copying());
    EXPECT_EQ(s(clients_in_file(copy_path()).at(id)), "Иванов");
    EXPECT_EQ(hidden_in(elsewhere.path()), QStringList());
    EXPECT_TRUE(errors.empty());
}

// A copy that cannot be written says so of its own place, not of the store's;
// a refused copy leaves the status line as the save before it left it.
TEST_F(FileWaitTest, CopyFailuresNameTheCopysPlaceAndLeaveTheStatusLineToTheSave) {
    const long long id = stored(sample());
    // Large enough that half of it is well past the header.
    store->db.exec_script("CREATE TABLE filler(x); "
                          "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < 300) "
                          "INSERT INTO filler SELECT randomblob(1000) FROM r;");
    open_window();
    click_entry(id);
    // The messages name the places with links resolved.
    const QString place = QFileInfo(elsewhere.path()).canonicalFilePath();
    const QString missing = QDir(place).filePath(QStringLiteral("нет"));
    struct Case {
        const char* what;
        QString path;
        QString told;
        bool full = false;
    };
    const Case cases[] = {
        {"the live file", store->path, QStringLiteral("Резервная копия должна быть отдельным файлом.")},
        {"a missing folder", QDir(elsewhere.filePath(QStringLiteral("нет"))).filePath(QStringLiteral("копия.db")),
         QStringLiteral("Резервная копия %1/копия.db не записана: её папки нет — диск отключён или папка удалена.")
             .arg(missing)},
        {"a full disk", copy_path(),
         QStringLiteral("Резервная копия %1/копия.db не записана: на её диске не хватает места.").arg(place), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        asked.asked.clear();
        press(Qt::Key_S, Qt::ControlModifier);  // the status line as a save leaves it
        const QString saved = w->status->text();
        ASSERT_EQ(s(saved), "Сохранено на этом компьютере · 14:07");
        {
            std::optional<FileSizeLimit> full;
            if (c.full) full.emplace(rlim_t(QFileInfo(store->path).size() / 2));
            start_copy(c.path);
            wait_for_copy();
        }
        ASSERT_EQ(asked.asked.size(), 2u);
        EXPECT_EQ(s(asked.asked[1].title), "Резервная копия");
        EXPECT_EQ(s(asked.asked[1].text), s(c.told));
        EXPECT_EQ(s(w->status->text()), s(saved));
    }
    EXPECT_FALSE(QFileInfo::exists(copy_path()));
    EXPECT_EQ(hidden_in(elsewhere.path()), QStringList());
    EXPECT_TRUE(errors.empty());
}

// A copy that died half way (the program was killed) left its hidden
// temporary file: the next copy to that folder removes it, and leaves alone
// one that a copy still running holds.
TEST_F(FileWaitTest, TheNextCopyToAFolderRemovesWhatDeadCopiesLeft) {
    stored(sample());
    const QString dead = elsewhere.filePath(QStringLiteral(".копия.db.Ab3dE9.tmp"));
    const QString dead_journal = dead + QStringLiteral("-journal");
    const QString running = elsewhere.filePath(QStringLiteral(".другая.db.Zx81Qw.tmp"));
    for (const QString& path : {dead, dead_journal, running}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("SQLite format 3", 16) + QByteArray(4080, 'x'));
    }
    const int held = ::open(QFile::encodeName(running).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    open_window();
    start_copy(copy_path());
    wait_for_copy();
    ::close(held);
    EXPECT_EQ(hidden_in(elsewhere.path()), QStringList{QStringLiteral(".другая.db.Zx81Qw.tmp")});
    EXPECT_EQ(clients_in_file(copy_path()).size(), 1u);
    EXPECT_TRUE(errors.empty());
}

// ---------------------------------------------------------------- the list read beside the window

// Orders enough that the list is read beside the window, each a clone of one
// stored order under a number and a client of its own.
void clone_orders(const QString& path, long long from, int count, int first_number) {
    SQLite::Database writer(path.toStdString(), SQLite::OPEN_READWRITE);
    SQLite::Statement clone(
        writer,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO orders(number, date, client, phone, car, plate, total, data, updated, status, closed, paid, "
        "stage) SELECT ? + i, date, 'Клиент ' || (? + i), phone, car, plate, total, data, updated, status, closed, "
        "paid, stage FROM n, (SELECT * FROM orders WHERE id = ?)");
    clone.bind(1, count);
    clone.bind(2, first_number);
    clone.bind(3, first_number);
    clone.bind(4, static_cast<int64_t>(from));
    clone.exec();
}

// The list's reading beside the window opens the file read-only, so it never
// makes a file where the store's is gone; a reading that failed leaves the
// list as it was and is tried again, beside the window, at the next change.
TEST_F(FileWaitTest, AFailedReadingOfTheListMakesNoFileAndIsTriedAgainBesideTheWindow) {
    const int orders = int(OrderListModel::kReadInPlace) + 100;
    const long long model = stored(sample("Образец"));
    clone_orders(store->path, model, orders, 1000);
    open_window();
    ASSERT_EQ(s(w->count_label->text()), "Найдено нарядов: " + std::to_string(orders + 1));

    // The file is moved away while the window has it open, and another program
    // writes to it there: the list must be read again, and its reading fails.
    const QString away = dir.filePath(QStringLiteral("away.db"));
    ASSERT_TRUE(QFile::rename(store->path, away));
    clone_orders(away, model, 1, 5000);
    click(w->search);
    type_keys(QStringLiteral("Клиент"));
    ASSERT_TRUE(eventually([&] { return !w->entries->searching(); }));
    EXPECT_FALSE(QFileInfo::exists(store->path));
    ASSERT_TRUE(QFile::rename(away, store->path));

    // The next change reads the list again beside the window, and it is whole.
    clone_orders(store->path, model, 1, 6000);
    type_keys(QStringLiteral(" "));
    EXPECT_TRUE(w->entries->searching());  // read on the reading thread, not the window's
    ASSERT_TRUE(eventually([&] { return !w->entries->searching(); }));
    EXPECT_EQ(s(w->count_label->text()), "Найдено нарядов: " + std::to_string(orders + 2));
    press(Qt::Key_A, Qt::ControlModifier);
    press(Qt::Key_Backspace);
    ASSERT_TRUE(eventually([&] { return !w->entries->searching(); }));
    EXPECT_EQ(s(w->count_label->text()), "Найдено нарядов: " + std::to_string(orders + 3));
    EXPECT_TRUE(errors.empty());
}

// At the start the list shows its first entries and reads the rest beside
// the window: a place the person scrolled to before the whole list arrives
// stays in view when it does.
TEST_F(FileWaitTest, ThePlaceScrolledToStaysWhenTheWholeListArrives) {
    const int orders = int(OrderListModel::kReadInPlace) + 100;
    clone_orders(store->path, stored(sample("Образец")), orders, 1000);
    w = std::make_unique<TelmWindow>(*store, nullptr, ListFill::after_first_paint);
    w->show();
    // Before the window has handled any event, so before the whole list is in:
    // the person opens an entry among the first, then scrolls further down.
    ASSERT_FALSE(w->entries->whole());
    const QModelIndex opened = w->entries->index(3);
    const QVariant opened_id = opened.data(Qt::UserRole);
    QTest::mouseClick(w->history->viewport(), Qt::LeftButton, {}, w->history->visualRect(opened).center());
    ASSERT_EQ(w->order.db_id, opened_id.toLongLong());
    ASSERT_FALSE(w->entries->whole());
    w->history->scrollTo(w->entries->index(40), QAbstractItemView::PositionAtTop);
    const QModelIndex top = w->history->indexAt(QPoint(1, 1));
    ASSERT_GE(top.row(), 30);
    const QVariant id = top.data(Qt::UserRole);
    ASSERT_TRUE(id.isValid());

    ASSERT_TRUE(eventually([&] { return w->entries->whole() && !w->entries->searching(); }, 30'000));
    EXPECT_EQ(w->history->indexAt(QPoint(1, 1)).data(Qt::UserRole), id);
    // The highlight stays on the opened order.
    const QModelIndexList chosen = w->history->selectionModel()->selectedIndexes();
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen[0].data(Qt::UserRole), opened_id);
    EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace app::telm::testing
