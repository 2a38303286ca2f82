// The manual copy of a large database: written beside the window, which goes
// on taking keys and never waits for the file meanwhile, and ending in a whole
// copy of the store.
#include "tests/telm/window_support.h"

#include <QAction>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>

namespace app::telm::testing {
namespace {

// Orders cloned from one with a long recommendation, each 100 KB: few, so
// the window's list of them is read in a moment, and large, so the file is
// as large as a busy station's after some years.
constexpr int kRecommendationChars = 50'000;  // Cyrillic: 100 KB of text
constexpr int kLargeFile = 2'000;              // 200 MB: a second or more to copy
constexpr int kSmallFile = 200;

// The copy's file dialog that, once answered, holds the store's file through
// a connection of its own until let go: the copy, read on its thread, waits
// for the file meanwhile, so the window is seen answering while the copy is
// under way however fast the machine is.
class HoldingPrompts : public FakePrompts {
public:
    QString store_path;
    QString save_file_name(QWidget* parent, const QString& title, const QString& proposed,
                           const QString& filter) override {
        holder_ = std::make_unique<SQLite::Database>(store_path.toStdString(), SQLite::OPEN_READWRITE, 60'000);
        holder_->exec("BEGIN EXCLUSIVE");
        return FakePrompts::save_file_name(parent, title, proposed, filter);
    }
    bool holding() const { return bool(holder_); }
    // The client of an order as the file holds it, read through the holding connection.
    QString client(long long id) const {
        SQLite::Statement row(*holder_, "SELECT client FROM orders WHERE id = ?");
        row.bind(1, static_cast<int64_t>(id));
        return row.executeStep() ? QString::fromStdString(row.getColumn(0).getString()) : QString();
    }
    void let_go() {
        holder_->exec("COMMIT");
        holder_.reset();
    }

private:
    std::unique_ptr<SQLite::Database> holder_;
};

class BackupTest : public WindowTest {
protected:
    QTemporaryDir elsewhere;

    // The store with `orders` large orders and one more of the same.
    void fill(int orders) {
        Order fat = sample("Сидоров Пётр");
        fat.recommendations = QString(kRecommendationChars, u'р');
        const long long first = stored(fat);
        // Written by a connection of its own that does not wait for the disk.
        SQLite::Database writer(store->path.toStdString(), SQLite::OPEN_READWRITE);
        writer.exec("PRAGMA synchronous = OFF");
        SQLite::Statement clone(
            writer,
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
            "INSERT INTO orders(number, date, client, phone, car, plate, total, data, updated, status, closed, paid, "
            "stage) SELECT 100 + i, date, 'Клиент ' || i, phone, car, plate, total, data, updated, status, closed, "
            "paid, stage FROM n, (SELECT * FROM orders WHERE id = ?)");
        clone.bind(1, orders);
        clone.bind(2, static_cast<int64_t>(first));
        clone.exec();
    }

    QString copy_path() const { return elsewhere.filePath(QStringLiteral("копия.db")); }
    // The window with a client typed on its form; the copy's file dialog answers copy_path().
    QLineEdit* type_a_client() {
        open_window();
        QLineEdit* client = w->field(u"client");
        click(client);
        type_keys(QStringLiteral("Иванов"));
        asked.files = {copy_path()};
        return client;
    }

    QAction* copy_entry() {
        for (QAction* action : w->findChildren<QAction*>())
            if (action->text() == QStringLiteral("Сохранить резервную копию…")) return action;
        return nullptr;
    }

    void wait_for_copy() { QTRY_VERIFY_WITH_TIMEOUT(!w->copying(), 120'000); }

    // The client of every order in the database file `path`, by id, read
    // after its integrity check.
    std::map<long long, QString> clients_in(const QString& path) { return clients_in_file(path); }
    std::map<long long, QString> clients_in_store() {
        std::map<long long, QString> clients;
        for (const Row& row : store->db.query("SELECT id, client FROM orders"))
            clients[row.integer("id")] = row.text("client");
        return clients;
    }
};

// While the copy of a large file is under way (held back here until the
// window has shown it answers), the window takes keys and lets its autosave
// pass without waiting for the file; the status line and the cursor say so
// until it is done, the edits typed meanwhile are stored after it, and the
// copy holds every order stored before it began, the one on the form included.
TEST_F(BackupTest, ALargeCopyLeavesTheWindowAnsweringAndEndsWhole) {
    fill(kLargeFile);
    HoldingPrompts holding;
    holding.store_path = store->path;
    ScopedPrompts use_holding(holding);
    QLineEdit* client = type_a_client();
    holding.files = {copy_path()};
    const QString path = copy_path();
    QAction* entry = copy_entry();
    ASSERT_NE(entry, nullptr);

    wait_autosave();
    const std::map<long long, QString> before = clients_in_store();
    ASSERT_EQ(before.size(), size_t(kLargeFile + 2));
    ASSERT_TRUE(w->order.db_id);
    const long long typed = *w->order.db_id;
    EXPECT_EQ(s(before.at(typed)), "Иванов");

    {
        entry->trigger();
        ASSERT_TRUE(holding.holding()) << "no file dialog";
        EXPECT_TRUE(w->copying());
        EXPECT_EQ(s(w->status->text()), "Резервная копия сохраняется: " + s(path));
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
        EXPECT_FALSE(entry->isEnabled());  // one copy at a time

        click(client);
        type_keys(QStringLiteral(" Олег"));
        EXPECT_EQ(s(client->text()), "Иванов Олег");
        wait_autosave();
        // The copy is still under way and the edit waits for it.
        EXPECT_TRUE(w->copying());
        EXPECT_EQ(s(holding.client(typed)), "Иванов");
        holding.let_go();
    }
    wait_for_copy();

    EXPECT_EQ(s(w->status->text()), "Резервная копия сохранена: " + s(path));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(entry->isEnabled());
    EXPECT_EQ(s(client->text()), "Иванов Олег");
    wait_autosave();
    EXPECT_EQ(s(store->load_order(typed).client), "Иванов Олег");
    // The autosave may land before the copy reads the file: the copy holds the store as either left it.
    std::map<long long, QString> copied = clients_in(path);
    if (copied.at(typed) == QStringLiteral("Иванов Олег")) copied[typed] = QStringLiteral("Иванов");
    EXPECT_EQ(copied, before);
    EXPECT_TRUE(holding.asked.size() == 1 && holding.asked[0].kind == "save");
    EXPECT_TRUE(asked.asked.empty());
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? std::string() : errors.front());
}

// Closing the window while a copy is written stores what was typed and
// leaves the window until the copy is done: both end whole.
TEST_F(BackupTest, ClosingTheWindowDuringACopyKeepsTheCopyAndTheEdits) {
    fill(kSmallFile);
    QLineEdit* client = type_a_client();
    const QString path = copy_path();
    copy_entry()->trigger();
    // No event is handled from here to the close, so the copy is still
    // running for the window however fast it is.
    const std::map<long long, QString> before = clients_in_store();
    const long long typed = *w->order.db_id;
    type_text(client, QStringLiteral(" Олег"));
    ASSERT_TRUE(w->copying());
    EXPECT_EQ(s(w->status->text()), "Резервная копия сохраняется: " + s(path) + " — Изменения сохраняются автоматически…");

    EXPECT_FALSE(w->close());
    QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), 120'000);
    EXPECT_FALSE(w->copying());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // The close stores the typing at once, maybe before the copy reads the file.
    std::map<long long, QString> copied = clients_in(path);
    if (copied.at(typed) == QStringLiteral("Иванов Олег")) copied[typed] = QStringLiteral("Иванов");
    EXPECT_EQ(copied, before);
    EXPECT_EQ(s(store->load_order(typed).client), "Иванов Олег");
    EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace app::telm::testing
