// The preparation of an inspection photo beside Qt doing the same work alone.
//
// photo_12mp/store is prepare_photo of a 12-megapixel JPEG (4000 × 3000, as
// a phone takes it): the header read and the size check, the decode (at full
// size: a reduction to 1/2 would leave the short side under 1600 pixels), the
// scaling into 1280 × 1280, the JPEG of quality 78 and the strict check of
// that result. photo_12mp/bare is QImageReader decoding the same file at the
// same scale, scaling it down and QImageWriter writing the 1280-pixel JPEG.
// Goal: at most 1.3 times the bare time.

#include "bench/bench_support.h"

#include "app/stock/photos.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <benchmark/benchmark.h>

namespace app::bench {
namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// A photo-like picture: smooth gradients with fine stripes, so that the JPEG
// holds detail at every scale; made once per process.
const QString& photo_file() {
    static const QString path = [] {
        const QString file = Files::get().folder() + QStringLiteral("/photo-12mp.jpg");
        QImage image(kWidth, kHeight, QImage::Format_RGB32);
        for (int y = 0; y < kHeight; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < kWidth; ++x)
                line[x] = qRgb(x * 255 / kWidth, y * 255 / kHeight, (x / 7 + y / 5 + (x * y) % 13) % 256);
        }
        QImageWriter writer(file, "jpeg");
        writer.setQuality(90);
        writer.write(image);
        return file;
    }();
    return path;
}

void photo_store(benchmark::State& state) {
    const QString& file = photo_file();
    for (auto _ : state) benchmark::DoNotOptimize(prepare_photo(file));
}

void photo_bare(benchmark::State& state) {
    const QString& file = photo_file();
    for (auto _ : state) {
        QImageReader reader(file);
        reader.setScaledSize(QSize(kWidth, kHeight));
        QImage image = reader.read().scaled(1280, 1280, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QByteArray jpeg;
        QBuffer out(&jpeg);
        out.open(QIODevice::WriteOnly);
        QImageWriter writer(&out, "jpeg");
        writer.setQuality(78);
        writer.write(image);
        benchmark::DoNotOptimize(jpeg);
    }
}

BENCHMARK(photo_store)->Name("photo_12mp/store")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(photo_bare)->Name("photo_12mp/bare")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace app::bench
