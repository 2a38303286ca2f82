// The bare start-up the program's own is measured against: a Qt Widgets
// application that opens the database file with plain SQLite, runs one trivial
// query, shows an empty main window of the program window's size and ends,
// with exit code 0, after that window's first paint.
//
//     varkel_bare_window DATABASE

#include "app/telm/first_paint.h"

#include <QApplication>
#include <QMainWindow>

#include <sqlite3.h>

#include <cstdio>
#include <memory>

namespace {

struct CloseDb {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: varkel_bare_window DATABASE\n", stderr);
        return 2;
    }
    QApplication app(argc, argv);

    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(argv[1], &raw, SQLITE_OPEN_READWRITE, nullptr);
    const std::unique_ptr<sqlite3, CloseDb> db(raw);
    if (opened != SQLITE_OK ||
        sqlite3_exec(db.get(), "SELECT value FROM settings WHERE key='next_number'", nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", argv[1], sqlite3_errmsg(db.get()));
        return 1;
    }

    QMainWindow window;
    window.resize(1240, 820);
    app::telm::quit_after_first_paint(window);
    window.show();
    return QApplication::exec();
}
