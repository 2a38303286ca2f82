#include "app/telm/selftest.h"

#include "app/core/errors.h"
#include "app/docs/export_pdf.h"
#include "app/docs/export_xlsx.h"
#include "app/model/models.h"
#include "app/telm/demo.h"
#include "app/telm/product.h"
#include "app/telm/window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>

#include <chrono>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace app::telm {
namespace {

// "selftest-YYYYmmdd-HHMMSS-micros.db" in local time, so that runs never collide.
QString database_name() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return QStringLiteral("selftest-%1-%2.db").arg(QString::fromLatin1(stamp)).arg(micros, 6, 10, QLatin1Char('0'));
}

// A file the run claims to have written must stand there and hold something.
void require_written(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() <= 0)
        throw std::runtime_error(("self-test: file not written: " + path).toStdString());
}

void picture(QWidget& window, const QString& path, QSize size) {
    QApplication::processEvents();
    if (window.size() != size)
        throw std::runtime_error(QStringLiteral("self-test: the window is %1×%2 instead of %3×%4 for %5")
                                     .arg(window.width())
                                     .arg(window.height())
                                     .arg(size.width())
                                     .arg(size.height())
                                     .arg(path)
                                     .toStdString());
    if (!window.grab().save(path))
        throw std::runtime_error(("self-test: picture not saved: " + path).toStdString());
    require_written(path);
}

}  // namespace

int selftest(const QString& folder) {
    if (!QDir().mkpath(folder))
        throw std::runtime_error(("self-test: cannot create folder " + folder).toStdString());
    const QDir dir(folder);
    TelmStorage storage(dir.filePath(database_name()));
    struct CloseAtEnd {
        TelmStorage& s;
        ~CloseAtEnd() { s.db.close(); }
    } close_at_end{storage};

    seed_demo(storage);
    const auto rows = storage.list_orders();
    if (rows.empty()) throw std::runtime_error("self-test: the demo base holds no order");
    const Order order = storage.load_order(rows.front().integer("id"));

    const QString pdf = dir.filePath(QStringLiteral("sample.pdf"));
    save_pdf(order, print_settings(storage), pdf);
    require_written(pdf);
    const QString xlsx = dir.filePath(QStringLiteral("sample.xlsx"));
    save_xlsx(order, print_settings(storage), xlsx);
    require_written(xlsx);

    {
        TelmWindow window(storage);
        window.load(order);
        window.show();
        // The window fits itself to its screen (800 × 800 on the offscreen
        // display); the pictures show it at the sizes they are named for.
        window.resize(1240, 820);
        picture(window, dir.filePath(QStringLiteral("telm-dark.png")), {1240, 820});
        window.toggle_theme();
        picture(window, dir.filePath(QStringLiteral("telm-light.png")), {1240, 820});
        window.resize(800, 600);
        picture(window, dir.filePath(QStringLiteral("telm-small.png")), {800, 600});

        if (order.total() != D(QStringLiteral("5367.50")))
            throw std::runtime_error("self-test: the demo order's total is " + order.total().to_string() +
                                     ", expected 5367.50");
        window.close();
    }

    QFile result(dir.filePath(QStringLiteral("selftest.txt")));
    if (!result.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        result.write("OK: SQLite, totals, PDF, Excel, dark/light, 800x600\n") < 0 || !result.flush())
        throw std::runtime_error("self-test: cannot write selftest.txt");
    return 0;
}

}  // namespace app::telm
