#include "app/stock/photos.h"

#include "app/core/errors.h"
#include "tests/stock/photo_support.h"
#include "tests/test_support.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>
extern "C" {
#include <jpeglib.h>
}

using namespace photo_test;

namespace {

const QString kTooLarge = U("Изображение слишком большое.");
const QString kTooWide = U("Размер изображения превышает 1280 пикселей.");
const QString kNotJpeg = U("Фото повреждено или не в формате JPEG.");
const QString kUnreadable = U("Не удалось прочитать фото: файл повреждён или это не изображение.");
const QString kTooManyPixels = U("Выберите фото размером до 48 мегапикселей.");

// The refusal of validate_photo, or the empty text when the photo passes.
QString validation(const QByteArray& data) {
    try {
        app::validate_photo(data);
    } catch (const app::ValueError& e) {
        return e.message();
    }
    return {};
}

QImage decoded(const QByteArray& jpeg_bytes) { return QImage::fromData(jpeg_bytes, "jpeg"); }

bool reddish(QRgb c) { return qRed(c) > 200 && qBlue(c) < 60; }
bool bluish(QRgb c) { return qBlue(c) > 200 && qRed(c) < 60; }

TEST(ValidatePhotoTest, LimitsOfSizeSidesAndFormat) {
    const QByteArray base = jpeg(1280, 960);
    const QByteArray full = padded(base, app::PHOTO_MAX_BYTES);
    ASSERT_EQ(full.size(), app::PHOTO_MAX_BYTES);
    const QByteArray cut_short = base.left(base.size() * 2 / 3);
    // Qt's own reader forgives the missing end and fills it with grey.
    ASSERT_FALSE(decoded(cut_short).isNull());

    struct Case {
        const char* what;
        QByteArray data;
        QString refusal;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"1280 x 960 of exactly 1 MiB", full, {}},
        {"1280 x 1280", jpeg(1280, 1280), {}},
        {"10 x 1280", jpeg(10, 1280), {}},
        {"a grey picture", encode(QImage(64, 48, QImage::Format_Grayscale8)), {}},
        {"one byte over 1 MiB", padded(base, app::PHOTO_MAX_BYTES + 1), kTooLarge},
        {"1281 x 10", jpeg(1281, 10), kTooWide},
        {"10 x 1281", jpeg(10, 1281), kTooWide},
        {"a PNG", encode(banded(100, 80), "png"), kNotJpeg},
        {"a BMP", encode(banded(100, 80), "bmp"), kNotJpeg},
        {"nothing", QByteArray(), kNotJpeg},
        {"a JPEG start and noise", QByteArray("\xFF\xD8\xFF\xE0 not a picture"), kNotJpeg},
        {"its end cut off", cut_short, kNotJpeg},
        {"its end marker missing", base.chopped(2), kNotJpeg},
        {"only its headers", base.left(base.indexOf(QByteArray("\xFF\xDA", 2)) + 20), kNotJpeg},
        {"a header claiming 1280 x 960 over a 64 x 48 picture", claiming(jpeg(64, 48), 1280, 960), kNotJpeg},
        {"a header claiming 20000 x 20000", claiming(jpeg(64, 48), 20000, 20000), kTooWide},
    };
    for (const Case& c : cases) EXPECT_EQ(validation(c.data), c.refusal) << c.what;
}

TEST(ValidatePhotoTest, BytesWhereAMarkerShouldBeAreDamage) {
    // A stray restart marker inside the picture's data: libjpeg resynchronises
    // and carries on with grey blocks, which the check does not accept.
    QByteArray damaged = jpeg(320, 240);
    const qsizetype scan = damaged.indexOf(QByteArray("\xFF\xDA", 2));
    ASSERT_GT(scan, 0);
    damaged.insert(scan + (damaged.size() - scan) / 2, QByteArray("\xFF\xD3", 2));
    EXPECT_EQ(validation(damaged), kNotJpeg);
}

// A legal progressive grey JPEG of 64 x 64 whose AC coefficients come one by
// one, first at `first_bit` bits of precision and then refined bit by bit:
// 1 + 63 × (first_bit + 1) scans.
QByteArray progressive(int first_bit) {
    jpeg_compress_struct c;
    jpeg_error_mgr errors;
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = 64;
    c.image_height = 64;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    std::vector<jpeg_scan_info> scans{{1, {0}, 0, 0, 0, 0}};
    for (int bit = first_bit; bit >= 0; --bit)
        for (int k = 1; k < 64; ++k) scans.push_back({1, {0}, k, k, bit == first_bit ? 0 : bit + 1, bit});
    c.scan_info = scans.data();
    c.num_scans = int(scans.size());
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(64);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) row[x] = JSAMPLE((x * y + x) % 256);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    const QByteArray bytes(reinterpret_cast<const char*>(buffer), qsizetype(size));
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return bytes;
}

TEST(ValidatePhotoTest, AFewHundredScansAtMost) {
    EXPECT_EQ(validation(progressive(1)), QString());    // 127 scans
    EXPECT_EQ(validation(progressive(9)), kNotJpeg);     // 631 scans
    ASSERT_FALSE(decoded(progressive(9)).isNull());      // a legal file all the same
}

class PreparePhotoTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString file(const QByteArray& bytes, const QString& name = QStringLiteral("photo.jpg")) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QString refusal(const QByteArray& bytes) {
        try {
            app::prepare_photo(file(bytes));
        } catch (const app::ValueError& e) {
            return e.message();
        }
        return {};
    }
};

TEST_F(PreparePhotoTest, ScaledDownIntoTheBoxAsAValidJpeg) {
    struct Case {
        const char* what;
        QByteArray source;
        QSize result;
    };
    const std::vector<Case> cases = {
        {"1280 x 960 stays", jpeg(1280, 960), {1280, 960}},
        {"decoded at half its size first", jpeg(3200, 3200), {1280, 1280}},
        {"a small photo is not enlarged", jpeg(640, 480), {640, 480}},
        {"a PNG", encode(banded(1400, 700), "png"), {1280, 640}},
        {"a PNG with transparency", encode(QImage(300, 200, QImage::Format_ARGB32), "png"), {300, 200}},
        {"a BMP portrait", encode(banded(700, 1400), "bmp"), {640, 1280}},
    };
    for (const Case& c : cases) {
        const QByteArray out = app::prepare_photo(file(c.source));
        EXPECT_EQ(validation(out), QString()) << c.what;
        const QImage image = decoded(out);
        EXPECT_EQ(image.size(), c.result) << c.what;
        if (c.result.width() > 300) {
            EXPECT_TRUE(reddish(image.pixel(image.width() / 2, 2))) << c.what;
            EXPECT_TRUE(bluish(image.pixel(image.width() / 2, image.height() - 3))) << c.what;
        }
    }
}

TEST_F(PreparePhotoTest, APortraitTakenTurnedComesOutUpright) {
    // Stored 3600 x 3200 with the red band along its top; orientation 6 says
    // the picture is shown turned a quarter to the right: 3200 x 3600 with the
    // red band along its right side. It is decoded at half its size, asked for
    // in the stored picture's own terms; asked the other way round it would
    // come out squeezed.
    const QByteArray out = app::prepare_photo(file(with_orientation(jpeg(3600, 3200), 6)));
    const QImage image = decoded(out);
    EXPECT_EQ(image.height(), 1280);
    EXPECT_NEAR(image.width(), 1138, 1);  // 3200 / 3600 × 1280
    EXPECT_TRUE(reddish(image.pixel(image.width() - 3, image.height() / 2)));
    EXPECT_TRUE(bluish(image.pixel(2, image.height() / 2)));
    EXPECT_TRUE(bluish(image.pixel(image.width() / 2, 2)));
    // The stored photo is upright itself: it carries no orientation to apply again.
    QBuffer buffer;
    buffer.setData(out);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    EXPECT_EQ(reader.transformation(), QImageIOHandler::TransformationNone);
}

TEST_F(PreparePhotoTest, PicturesOver48MegapixelsAreRefusedFromTheHeader) {
    // The headers claim sizes that the small picture behind them does not
    // have. Refused pictures are never decoded: a decode of 65000 x 65000
    // would fail on memory with another message instead.
    const QByteArray small = jpeg(64, 48);
    EXPECT_EQ(refusal(claiming(small, 8001, 6000)), kTooManyPixels);
    EXPECT_EQ(refusal(claiming(small, 6000, 8001)), kTooManyPixels);
    EXPECT_EQ(refusal(claiming(small, 65000, 65000)), kTooManyPixels);
    EXPECT_EQ(refusal(with_orientation(claiming(small, 65000, 800), 6)), kTooManyPixels);
    // Exactly 48 megapixels pass the check (Qt's reader makes up the missing data).
    EXPECT_EQ(refusal(claiming(small, 8000, 6000)), QString());
}

TEST_F(PreparePhotoTest, FilesThatAreNoImage) {
    EXPECT_EQ(refusal(QByteArray("plain text, no picture")), kUnreadable);
    EXPECT_EQ(refusal(QByteArray()), kUnreadable);
    EXPECT_EQ(refusal(jpeg(64, 48).left(40)), kUnreadable);
    try {
        app::prepare_photo(dir.filePath(QStringLiteral("missing.jpg")));
        ADD_FAILURE() << "a missing file was read";
    } catch (const app::ValueError& e) {
        EXPECT_EQ(e.message(), kUnreadable);
    }
}

}  // namespace
