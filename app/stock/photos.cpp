// Photos of a vehicle inspection: the check of a stored photo and the
// preparation of a picked image file.
//
// Qt's image readers give the size from the header, apply the EXIF
// orientation and decode a large JPEG at a reduced scale. They are lenient,
// though: Qt's JPEG reader fills the missing part of a file that was cut short
// with grey and reports success. The check therefore decodes the photo once
// more with libjpeg itself, treating every sign of damaged data as a failure.
#include "app/stock/photos.h"

#include "app/core/errors.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE

extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

namespace app {
namespace {

const char* const kTooLarge = "Изображение слишком большое.";
const char* const kTooWide = "Размер изображения превышает 1280 пикселей.";
const char* const kNotJpeg = "Фото повреждено или не в формате JPEG.";
const char* const kUnreadable = "Не удалось прочитать фото: файл повреждён или это не изображение.";
const char* const kTooManyPixels = "Выберите фото размером до 48 мегапикселей.";

// A sequential JPEG has one scan per component group, a progressive one about
// ten, the finest legal progression a few hundred. Thousands of tiny scans
// would make a small file cost minutes of decoding, so a photo with more is
// taken as damaged.
constexpr int kMaxScans = 500;

// The size the decoder aims at: a large JPEG is decoded at the strongest
// reduction among 1/2, 1/4 and 1/8 that keeps both sides at or above it.
constexpr int kDecodeBox = 1600;
constexpr int kJpegQuality = 78;

struct StrictErrors : jpeg_error_mgr {
    std::jmp_buf jump;
};

[[noreturn]] void fail(j_common_ptr cinfo) {
    std::longjmp(static_cast<StrictErrors*>(cinfo->err)->jump, 1);
}

// libjpeg reports damaged data (a premature end, a bad Huffman code, bytes
// where a marker should be) as warnings and carries on with grey blocks. Only
// unusual but harmless header details are let through.
void fail_on_damage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace messages
    switch (cinfo->err->msg_code) {
    case JWRN_JFIF_MAJOR:
    case JWRN_ADOBE_XFORM:
    case JWRN_BOGUS_ICC:
        return;
    default:
        fail(cinfo);
    }
}

void quiet(j_common_ptr) {}

void limit_scans(j_common_ptr cinfo) {
    if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans)
        fail(cinfo);
}

// Whether libjpeg decodes the data to its end marker without any sign of
// damage, the image being at most `max_side` pixels on either side. No C++
// object lives in this function: a failure jumps back to the setjmp point.
bool decodes_completely(const QByteArray& data, int max_side) {
    jpeg_decompress_struct cinfo{};
    StrictErrors errors{};
    jpeg_progress_mgr progress{};
    cinfo.err = jpeg_std_error(&errors);
    errors.error_exit = fail;
    errors.emit_message = fail_on_damage;
    errors.output_message = quiet;
    progress.progress_monitor = limit_scans;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);  // frees whatever the library allocated, nothing when it had not begun
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &progress;
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.image_width > JDIMENSION(max_side) || cinfo.image_height > JDIMENSION(max_side)) fail(j_common_ptr(&cinfo));
    jpeg_start_decompress(&cinfo);
    JSAMPARRAY row = (cinfo.mem->alloc_sarray)(j_common_ptr(&cinfo), JPOOL_IMAGE,
                                               cinfo.output_width * cinfo.output_components, 1);
    while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, row, 1);
    jpeg_finish_decompress(&cinfo);  // reads on to the end marker
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// A 48-megapixel picture with 16 bits per channel needs 384 MB decoded, more
// than Qt's default limit of 256 MB; the size is checked before decoding.
void allow_largest_photo() {
    static const bool raised = [] {
        const int limit = QImageReader::allocationLimit();
        if (limit > 0 && limit < 512) QImageReader::setAllocationLimit(512);
        return true;
    }();
    (void)raised;
}

}  // namespace

void validate_photo(const QByteArray& data) {
    if (data.size() > PHOTO_MAX_BYTES) throw ValueError(QString::fromUtf8(kTooLarge));
    if (!data.startsWith("\xFF\xD8\xFF")) throw ValueError(QString::fromUtf8(kNotJpeg));
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoDetectImageFormat(false);
    const QSize size = reader.size();  // from the header only
    if (!size.isValid() || size.isEmpty()) throw ValueError(QString::fromUtf8(kNotJpeg));
    if (std::max(size.width(), size.height()) > PHOTO_MAX_SIDE) throw ValueError(QString::fromUtf8(kTooWide));
    if (!decodes_completely(data, PHOTO_MAX_SIDE)) throw ValueError(QString::fromUtf8(kNotJpeg));
}

QByteArray prepare_photo(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw ValueError(QString::fromUtf8(kUnreadable));
    return prepare_photo(file);
}

QByteArray prepare_photo(QIODevice& device) {
    allow_largest_photo();
    QImageReader reader(&device);
    reader.setAutoTransform(true);
    // The size in the header, before the orientation is applied; the scaled
    // size below is given the same way.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) throw ValueError(QString::fromUtf8(kUnreadable));
    if (static_cast<long long>(size.width()) * size.height() > PHOTO_MAX_PIXELS)
        throw ValueError(QString::fromUtf8(kTooManyPixels));

    if (reader.format() == "jpeg") {
        const int fits = std::min(size.width(), size.height()) / kDecodeBox;
        const int reduction = fits >= 8 ? 8 : fits >= 4 ? 4 : fits >= 2 ? 2 : 1;
        // Qt's reader asks libjpeg for 1/reduction of the size only when the
        // requested size is no larger than that; libjpeg rounds its sides up,
        // so a side not divisible by the reduction is resampled by one pixel.
        if (reduction > 1) reader.setScaledSize(QSize(size.width() / reduction, size.height() / reduction));
    }
    QImage image;
    if (!reader.read(&image)) throw ValueError(QString::fromUtf8(kUnreadable));

    if (image.width() > PHOTO_MAX_SIDE || image.height() > PHOTO_MAX_SIDE)
        image = image.scaled(PHOTO_MAX_SIDE, PHOTO_MAX_SIDE, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image.convertTo(QImage::Format_RGB888);

    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    QImageWriter writer(&out, "jpeg");
    writer.setQuality(kJpegQuality);
    if (!writer.write(image)) throw ValueError(QString::fromUtf8(kUnreadable));
    out.close();
    validate_photo(jpeg);
    return jpeg;
}

}  // namespace app
