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
#include <QImage>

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

// The window's picture at `size`, whatever size a window manager would leave a
// window on the screen: the window is laid out at that size and rendered into
// an image of it. A window whose own limits refuse the size gives no picture.
void picture(QWidget& window, const QString& path, QSize size) {
    window.resize(size);
    QApplication::processEvents();
    if (window.size() != size)
        throw std::runtime_error(QStringLiteral("self-test: the window cannot be laid out at %1×%2 (it is %3×%4) for %5")
                                     .arg(size.width())
                                     .arg(size.height())
                                     .arg(window.width())
                                     .arg(window.height())
                                     .arg(path)
                                     .toStdString());
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    window.render(&image);
    if (!image.save(path)) throw std::runtime_error(("self-test: picture not saved: " + path).toStdString());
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
        // Shown to the program but not put on the screen, where a window
        // manager could keep it within the work area (or the screen be smaller
        // than the window): the pictures have the sizes they are named for.
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.show();
        picture(window, dir.filePath(QStringLiteral("telm-dark.png")), {1240, 820});
        window.toggle_theme();
        picture(window, dir.filePath(QStringLiteral("telm-light.png")), {1240, 820});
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
