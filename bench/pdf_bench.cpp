// The work-order form written as a PDF file beside Qt printing the same HTML
// to a PDF directly (rich-text document and PDF writer, nothing of ours).
#include "app/docs/export_pdf.h"
#include "app/model/paths.h"
#include "tests/docs/docs_support.h"

#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QUrl>

#include <benchmark/benchmark.h>

namespace {

// arg 0: the largest order of the demo base (two works, two parts, the full
// terms); larger args add that many work lines, which makes a second sheet.
app::Order bench_order(long extra) { return app::test::long_order(int(extra)); }

void save_pdf_store(benchmark::State& state) {
    const app::Order order = bench_order(state.range(0));
    const app::Json settings = app::test::print_settings_sample();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("order.pdf"));
    for (auto _ : state) benchmark::DoNotOptimize(app::save_pdf(order, settings, path));
}

void save_pdf_bare(benchmark::State& state) {
    const app::Order order = bench_order(state.range(0));
    const app::Json settings = app::test::print_settings_sample();
    const QString html = app::build_html(order, settings);
    const QImage logo(app::logo_path(settings));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("order.pdf"));
    const QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(12, 8, 12, 8),
                             QPageLayout::Millimeter);
    for (auto _ : state) {
        QPdfWriter writer(path);
        writer.setResolution(1200);
        writer.setPageLayout(layout);
        QTextDocument doc;
        doc.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("logo")), logo);
        doc.setDocumentMargin(0);
        doc.setHtml(html);
        const QRectF paint = layout.paintRect(QPageLayout::Point);
        doc.setPageSize(QSizeF(paint.width() * 96 / 72, paint.height() * 96 / 72));
        doc.print(&writer);
    }
}

}  // namespace

BENCHMARK(save_pdf_store)->Name("save_pdf/store")->Arg(0)->Arg(40)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(save_pdf_bare)->Name("save_pdf/bare")->Arg(0)->Arg(40)->Unit(benchmark::kMillisecond)->MinTime(2.0);
