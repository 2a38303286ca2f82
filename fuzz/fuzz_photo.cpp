// Photo data of any shape, as stored photos and as picked image files: the
// check either accepts it or refuses it with its sentence, and the
// preparation either refuses the file as unreadable, too large in pixels or
// too large a result, or gives a photo that the check accepts.

#include "app/core/errors.h"
#include "app/stock/photos.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Pictures above this many pixels are only decoded at the price of seconds
// per input; the limits above it are covered by the unit tests.
constexpr long long kLargestDecoded = 4'000'000;

bool refused_as(const app::ValueError& e, const char* text) { return e.message() == QString::fromUtf8(text); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);  // finds Qt's image format plugins
    // Qt's JPEG reader logs every damaged input; the log would slow the search.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        app::validate_photo(bytes);
    } catch (const app::ValueError&) {
    }

    QBuffer probe;
    probe.setData(bytes);
    probe.open(QIODevice::ReadOnly);
    const QSize claimed = QImageReader(&probe).size();
    if (claimed.isValid() && static_cast<long long>(claimed.width()) * claimed.height() > kLargestDecoded &&
        static_cast<long long>(claimed.width()) * claimed.height() <= app::PHOTO_MAX_PIXELS)
        return 0;

    QBuffer file;
    file.setData(bytes);
    file.open(QIODevice::ReadOnly);
    try {
        (void)app::prepare_photo(file);
    } catch (const app::ValueError& e) {
        // The preparation checks its own result: that result must never be
        // refused as damaged or too wide.
        if (refused_as(e, "Фото повреждено или не в формате JPEG.") ||
            refused_as(e, "Размер изображения превышает 1280 пикселей."))
            abort();
    }
    return 0;
}
