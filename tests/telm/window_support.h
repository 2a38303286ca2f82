#pragma once
// What the window tests share: a real edition store on a temporary file, the
// window on it shown offscreen, prompts that answer in place of the person,
// a captured error hook and a pinned clock.
#include "app/core/clock.h"
#include "app/telm/error_hook.h"
#include "app/telm/phone_edit.h"
#include "app/telm/product.h"
#include "app/telm/prompts.h"
#include "app/telm/window.h"
#include "app/ui/widgets.h"
#include "tests/qtest_gtest.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace app::telm::testing {

// One box or dialog the window showed: its kind, title and text.
struct Asked {
    std::string kind;  // "information", "warning", "critical", "question", "save", "open", "exec"
    QString title;
    QString text;
};

class FakePrompts : public Prompts {
public:
    std::vector<Asked> asked;
    QMessageBox::StandardButton answer = QMessageBox::Yes;  // of every question
    std::deque<QString> files;                              // answers of file dialogs, in turn ("" cancels)
    std::function<int(QDialog&)> on_exec = [](QDialog&) { return int(QDialog::Rejected); };

    void information(QWidget*, const QString& title, const QString& text) override {
        asked.push_back({"information", title, text});
    }
    void warning(QWidget*, const QString& title, const QString& text) override {
        asked.push_back({"warning", title, text});
    }
    void critical(QWidget*, const QString& title, const QString& text) override {
        asked.push_back({"critical", title, text});
    }
    QMessageBox::StandardButton question(QWidget*, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons, QMessageBox::StandardButton) override {
        asked.push_back({"question", title, text});
        return answer;
    }
    QString save_file_name(QWidget*, const QString& title, const QString& proposed, const QString& filter) override {
        asked.push_back({"save", title, proposed + u'|' + filter});
        return next_file();
    }
    QString open_file_name(QWidget*, const QString& title, const QString& folder, const QString& filter) override {
        asked.push_back({"open", title, folder + u'|' + filter});
        return next_file();
    }
    int exec(QDialog& dialog) override {
        asked.push_back({"exec", dialog.windowTitle(), QString()});
        return on_exec(dialog);
    }

private:
    QString next_file() {
        if (files.empty()) return QString();
        QString f = files.front();
        files.pop_front();
        return f;
    }
};

// 5 March 2026, 14:07:09.
inline QDateTime pinned_now() { return QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9)); }

class WindowTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FixedClock fixed{pinned_now()};
    ScopedClock pin{fixed};
    FakePrompts asked;
    ScopedPrompts use_prompts{asked};
    std::vector<std::string> errors;
    ErrorHook previous_hook;
    std::unique_ptr<TelmStorage> store;
    std::unique_ptr<TelmWindow> w;

    void SetUp() override {
        previous_hook = set_error_hook([this](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& error) {
                errors.push_back(error.what());
            }
        });
        store = std::make_unique<TelmStorage>(dir.filePath(QStringLiteral("data.db")));
    }
    void TearDown() override {
        w.reset();
        store.reset();
        set_error_hook(previous_hook);
    }

    // The window on the store, shown; the autosave counts down 30 ms.
    TelmWindow& open_window() {
        w = std::make_unique<TelmWindow>(*store);
        w->autosave->setInterval(30);
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w.get()));
        return *w;
    }

    // A person's pause, well past the autosave's countdown.
    void pause() { QTest::qWait(5 * w->autosave->interval()); }

    // Lets a pending autosave run.
    void wait_autosave() {
        QTRY_VERIFY_WITH_TIMEOUT(!w->autosave->isActive(), 60'000);
        QCoreApplication::processEvents();
    }

    // Counts every write of an order row into the table `saves`.
    void count_saves() {
        store->db.exec_script(
            "CREATE TABLE IF NOT EXISTS saves(n INTEGER);"
            "CREATE TRIGGER count_insert AFTER INSERT ON orders BEGIN INSERT INTO saves VALUES (1); END;"
            "CREATE TRIGGER count_update AFTER UPDATE ON orders BEGIN INSERT INTO saves VALUES (1); END;");
    }
    long long saves() { return store->db.scalar("SELECT COUNT(*) FROM saves").get<long long>(); }
    long long stored_orders() { return store->db.scalar("SELECT COUNT(*) FROM orders").get<long long>(); }

    // Makes every write of an order fail as a full disk would.
    // The disk is full: the file may not grow, and every save of an order needs
    // more pages than it has. SQLite answers "database or disk is full".
    void refuse_saves() {
        store->db.exec_script(
            "CREATE TABLE filler(b);"
            "CREATE TRIGGER refuse_insert BEFORE INSERT ON orders BEGIN INSERT INTO filler VALUES (zeroblob(1000000)); END;"
            "CREATE TRIGGER refuse_update BEFORE UPDATE ON orders BEGIN INSERT INTO filler VALUES (zeroblob(1000000)); END;");
        const Json pages = store->db.scalar("PRAGMA page_count");
        store->db.exec_script("PRAGMA max_page_count = " + std::to_string(pages.get<long long>()));
    }
    void allow_saves() {
        store->db.exec_script("DROP TRIGGER refuse_insert; DROP TRIGGER refuse_update; PRAGMA max_page_count = 1073741823;");
    }

    // Stores an order directly and returns its id.
    long long stored(Order order) { return store->save_order(order); }
};

// An order with a client, a car, one work and one part.
inline Order sample(const char* client = "Петров Иван", const char* car = "Лада Веста") {
    Order o;
    o.date = QStringLiteral("01.03.2026");
    o.client = QString::fromUtf8(client);
    o.car = QString::fromUtf8(car);
    WorkLine w;
    w.name = QStringLiteral("Замена масла");
    w.qty = D(1);
    w.price = D(1500);
    w.price_manual = true;
    o.works.push_back(w);
    PartLine p;
    p.name = QStringLiteral("Масло 5W-30");
    p.qty = D("4");
    p.price = D("850.50");
    o.parts.push_back(p);
    return o;
}

inline std::string s(const QString& text) { return text.toStdString(); }

// Money texts group digits with no-break spaces; tests write them as "_": "1_234,50".
inline std::string nb(std::string text) {
    std::string out;
    for (char c : text) out += c == '_' ? std::string("\u00a0") : std::string(1, c);
    return out;
}

// The key that types c: digits, the space and the two decimal keys by their
// own keys, any other character as text.
inline Qt::Key key_of(QChar c) {
    if (c.isDigit()) return Qt::Key(Qt::Key_0 + c.digitValue());
    if (c == u' ') return Qt::Key_Space;
    if (c == u'.') return Qt::Key_Period;
    if (c == u',') return Qt::Key_Comma;
    return Qt::Key_unknown;
}

// Types text into widget key by key, as a person does; QTest's own key
// clicks take Latin-1 letters only.
inline void type_text(QWidget* widget, const QString& text) {
    for (QChar c : text) QTest::sendKeyEvent(QTest::Click, widget, key_of(c), QString(c), Qt::NoModifier);
}

// Types text wherever the keyboard focus is, key by key at a person's pace.
inline void type_keys(const QString& text) {
    for (QChar c : text) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr) << "no widget takes the key " << QString(c).toStdString();
        QTest::sendKeyEvent(QTest::Click, focus, key_of(c), QString(c), Qt::NoModifier);
        QTest::qWait(5);
    }
}

// Clicks a field and waits until the keyboard focus is there.
inline void click(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([widget] { return widget->hasFocus(); }, 60'000)) << "no focus on a click";
}

// Clicks a cell of a table; the first key typed then opens its editor.
inline void click_cell(QTableWidget& table, int row, int column) {
    const QRect cell = table.visualRect(table.model()->index(row, column));
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, cell.center());
}

// Presses one key (with modifiers) wherever the keyboard focus is.
inline void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, key, modifiers);
    QTest::qWait(5);
}

// The button with this text, under the same card as near when given.
inline QPushButton* button_of(QWidget& window, const QString& text, const QWidget* near = nullptr) {
    for (QPushButton* b : window.findChildren<QPushButton*>())
        if (b->text() == text && (!near || b->parentWidget() == near->parentWidget())) return b;
    return nullptr;
}

// The client of every order in the database file `path`, by id, read after
// its integrity check.
inline std::map<long long, QString> clients_in_file(const QString& path) {
    SQLite::Database copy(path.toStdString(), SQLite::OPEN_READONLY);
    EXPECT_EQ(copy.execAndGet("PRAGMA integrity_check").getString(), "ok");
    std::map<long long, QString> clients;
    SQLite::Statement rows(copy, "SELECT id, client FROM orders");
    while (rows.executeStep())
        clients[rows.getColumn(0).getInt64()] = QString::fromStdString(rows.getColumn(1).getString());
    return clients;
}

// Whether a cell editor of table has the keyboard focus.
inline bool editor_open(const QTableWidget& table) {
    const QWidget* focus = QApplication::focusWidget();
    return focus && focus->parentWidget() == table.viewport();
}

}  // namespace app::telm::testing
