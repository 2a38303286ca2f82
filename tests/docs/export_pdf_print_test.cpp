// The form laid out on A4, printed to PDF files and read back as text.
#include "app/core/errors.h"
#include "app/docs/export_pdf.h"
#include "tests/docs/docs_support.h"
#include "tests/test_support.h"

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

using namespace app;
using namespace app::test;

namespace {

// The document page that print_to uses for a printer set up for the form.
QSizeF form_page() {
    // The printer never prints here. It exists so that setup_printer can fill in the layout whose
    // printable area is read below.
    QPrinter printer(QPrinter::HighResolution);
    setup_printer(printer);
    // paintRect gives the area inside the margins in points, 72 to the inch, while the document is
    // laid out at 96 to the inch, hence the factor 96 / 72. A width of 186 mm is about 527 points
    // and becomes about 703 units.
    const QRectF r = printer.pageLayout().paintRect(QPageLayout::Point);
    return {r.width() * 96 / 72, r.height() * 96 / 72};
}

// Builds the form and paginates it as the printed one would be. make_document leaves the page size
// unset, so without setPageSize there would be no page height to divide by in place().
std::unique_ptr<QTextDocument> laid_out(const Order& o, const Json& s, bool break_before = false) {
    auto doc = make_document(o, s, break_before);
    doc->setPageSize(form_page());
    return doc;
}

// Where the parts of the closing block fall, measured independently of the
// check under test: pages of the recommendations cell, of the paragraph that
// holds `accept_words` (searched back from the signature) and of the
// signature line's bottom.
struct Placement {
    // Page numbers count from 0. A part that was not found keeps -1, so callers must rule out -1
    // before they compare two pages.
    int recommendations = -1;
    int acceptance = -1;
    int signature = -1;
};

// Turns vertical positions into page numbers by dividing by the page height and rounding down.
// With pages of 1062 units, an acceptance paragraph starting at 1050 is on page 0 and a signature
// line ending at 1100 is on page 1, so the block is torn.
Placement place(QTextDocument& doc, const QString& accept_words, const QString& recommendation = {}) {
    Placement p;
    const double h = doc.pageSize().height();
    auto* layout = doc.documentLayout();
    // The search runs from the end of the document, so it finds the signature line of the closing
    // block even if the same words occur earlier. Without a signature the other fields stay -1
    // too.
    const QTextCursor sign = doc.find(U("Клиент: ___"), doc.characterCount(), QTextDocument::FindBackward);
    if (sign.isNull()) return p;
    // The bottom edge counts for the signature and the top edge for the acceptance, so the two
    // numbers span the whole block from its first line to its last.
    p.signature = int(std::floor(layout->blockBoundingRect(sign.block()).bottom() / h));
    const QTextCursor acc = doc.find(accept_words, sign.selectionStart(), QTextDocument::FindBackward);
    if (!acc.isNull()) p.acceptance = int(std::floor(layout->blockBoundingRect(acc.block()).top() / h));
    if (!recommendation.isEmpty()) {
        // This search runs forward from the start, so it meets the recommendation before an
        // acceptance paragraph that opens with the same words.
        const QTextCursor rec = doc.find(recommendation);
        if (!rec.isNull()) p.recommendations = int(std::floor(layout->blockBoundingRect(rec.block()).top() / h));
    }
    return p;
}

// The first count of extra work lines for which `wanted` holds of the laid-out form.
std::optional<int> find_filler(const Json& s, const std::function<Order(int)>& make,
                               const std::function<bool(QTextDocument&)>& wanted) {
    // Tries the lengths one by one because a wanted placement may hold for just a few of them: one
    // more line can push the whole block onto the next page. Each try needs a fresh document, as
    // the row count changes the layout.
    for (int n = 0; n < 120; ++n) {
        const Order o = make(n);
        auto doc = laid_out(o, s);
        if (wanted(*doc)) return n;
    }
    // Callers assert that a value came back before they use it, since no length below 120 may fit.
    return std::nullopt;
}

// The page (0-based) of the PDF text pages that holds text, or -1.
int page_of(const QStringList& pages, const QString& text) {
    // simplified() turns line breaks and runs of spaces into single spaces, so a phrase that wraps
    // in the PDF is still found. The first page that matches wins.
    for (int i = 0; i < pages.size(); ++i)
        if (QString(pages[i]).simplified().contains(text)) return i;
    return -1;
}

// A phrase from inside the acceptance sentence. The tests use it both to find the paragraph in the
// laid-out document and to find its page in the PDF.
const QString kAcceptWords = U("претензий по объёму");

}  // namespace

TEST(SetupPrinter, GivesA4PortraitWithTheFormMargins) {
    QPrinter printer(QPrinter::HighResolution);
    // Starts from a different paper size, orientation and set of margins, so the values expected
    // below can come from setup_printer alone and not from printer defaults.
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A3), QPageLayout::Landscape, QMarginsF(1, 2, 3, 4),
                                      QPageLayout::Millimeter));
    setup_printer(printer);
    const QPageLayout layout = printer.pageLayout();
    EXPECT_EQ(layout.pageSize().id(), QPageSize::A4);
    EXPECT_EQ(layout.orientation(), QPageLayout::Portrait);
    const QMarginsF m = layout.margins(QPageLayout::Millimeter);
    EXPECT_NEAR(m.left(), 12, 0.01);
    EXPECT_NEAR(m.top(), 8, 0.01);
    EXPECT_NEAR(m.right(), 12, 0.01);
    EXPECT_NEAR(m.bottom(), 8, 0.01);
    // A4 is 210 by 297 mm. Side margins of 12 mm leave 186 mm, and 8 mm at top and bottom leave
    // 281 mm, which is about 703 by 1062 units.
    const QSizeF page = form_page();  // 186 mm by 281 mm in 1/96 inch
    EXPECT_NEAR(page.width(), 186 / 25.4 * 96, 2);
    EXPECT_NEAR(page.height(), 281 / 25.4 * 96, 2);
}

TEST(MakeDocument, LogoMarginAndHtml) {
    auto doc = make_document(demo_order(), print_settings_sample());
    // Qt gives a new document a margin of its own. It must be zero here, or it would add to the
    // printer margins and narrow the form.
    EXPECT_EQ(doc->documentMargin(), 0);
    // The image is registered under the name that the HTML uses in its img tag, so a different
    // name would leave the logo blank.
    EXPECT_FALSE(doc->resource(QTextDocument::ImageResource, QUrl(U("logo"))).isNull());
    EXPECT_TRUE(doc->toPlainText().contains(U("ЗАКАЗ-НАРЯД № 0003")));
    EXPECT_LE(doc->pageSize().height(), 0);  // the page size is for the printer to set

    // A logo file that is no picture registers nothing; the form is still built.
    QTemporaryDir dir;
    QFile junk(dir.filePath(U("logo.png")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    // Closing flushes the bytes to disk before make_document reads the file by its path.
    junk.close();
    Json s = print_settings_sample();
    s["logo_path"] = junk.fileName().toStdString();
    auto plain = make_document(demo_order(), s);
    EXPECT_TRUE(plain->resource(QTextDocument::ImageResource, QUrl(U("logo"))).isNull());
    EXPECT_TRUE(plain->toPlainText().contains(U("К ОПЛАТЕ")));
}

TEST(SavePdf, OnePageOrderReadsBack) {
    QTemporaryDir dir;
    const QString path = dir.filePath(U("sample.pdf"));
    EXPECT_EQ(save_pdf(demo_order(), print_settings_sample(), path), path);
    const QStringList pages = pdf_pages(path);
    ASSERT_EQ(pages.size(), 1);
    const QString text = pages[0].simplified();
    // The totals follow from the order lines: 1 600 for works and 4 050 for parts make 5 650, 5%
    // of that is 282,50, and 5 367,50 remains to pay. Plain spaces match inside the amounts
    // because simplified() also replaces no-break spaces.
    for (const char* piece : {
             "АВТОМАСТЕРСКАЯ", "Тел.: +7 (900) 000-00-00", "Адрес: Пример: ул. Гаражная, 12", "ЗАКАЗ-НАРЯД № 0003",
             "Клиент Пётр Сидоров", "Госномер / VIN Е789КХ 77", "Замена моторного масла и фильтра 1 1 200 1 200",
             "Моторное масло 5W-30, л 4 850 3 400", "Итого работы, ₽ 1 600", "Итого запчасти, ₽ 4 050",
             "Скидка (5%), ₽ 282,50", "К ОПЛАТЕ, ₽ 5 367,50", "УСЛОВИЯ ВЫПОЛНЕНИЯ РАБОТ", "Гарантия на работу",
             "Мастер: Иван Петров ______________________", "Клиент: ___________________________",
         })
        EXPECT_TRUE(text.contains(U(piece))) << piece << "\n" << text.toStdString();
    EXPECT_TRUE(text.contains(kAcceptWords));
}

TEST(SavePdf, LongOrderRunsOverTwoPages) {
    QTemporaryDir dir;
    const QString path = dir.filePath(U("long.pdf"));
    save_pdf(long_order(30), print_settings_sample(), path);
    const QStringList pages = pdf_pages(path);
    ASSERT_EQ(pages.size(), 2);
    EXPECT_EQ(page_of(pages, U("ЗАКАЗ-НАРЯД № 0003")), 0);
    EXPECT_EQ(page_of(pages, U("Дополнительная работа 1 ")), 0);
    EXPECT_EQ(page_of(pages, U("Клиент: ___")), 1);
    EXPECT_EQ(page_of(pages, kAcceptWords), 1);
}

TEST(PrintTo, OtherKindsPrintWithoutTerms) {
    QTemporaryDir dir;
    for (const char* kind : {"estimate", "internal"}) {
        const QString path = dir.filePath(U(kind) + U(".pdf"));
        {
            // The inner scope destroys the printer before the PDF is read back, so nothing still
            // holds the file open.
            QPrinter printer(QPrinter::HighResolution);
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(path);
            setup_printer(printer);
            print_to(printer, long_order(12), print_settings_sample(), U(kind));
        }
        const QString text = pdf_text(path).simplified();
        EXPECT_FALSE(text.contains(U("Клиент: ___"))) << kind;
        EXPECT_FALSE(text.contains(U("УСЛОВИЯ"))) << kind;
        // Wrapping the literal in QByteArray compares the characters. Comparing two char pointers
        // would compare addresses.
        EXPECT_TRUE(text.contains(kind == QByteArray("estimate") ? U("Со сметой согласен") : U("ДЛЯ ВНУТРЕННЕГО")))
            << kind;
    }
}

TEST(AcceptSplit, NoTermsOrNoAcceptanceMeansNoCheck) {
    // An empty text and bare numbered clauses give no acceptance paragraph, so there is nothing
    // that a page end could tear from the signatures.
    for (const char* terms : {"", "1. a\n2. b", "ЗАГОЛОВОК\nВТОРАЯ СТРОКА"}) {
        Json s = print_settings_sample();
        s["agreement"] = terms;
        EXPECT_FALSE(_accept_split(*laid_out(demo_order(), s), s)) << terms;
    }
    Json s = print_settings_sample();
    // A missing key must behave like an empty text and must not throw.
    s.erase("agreement");
    EXPECT_FALSE(_accept_split(*laid_out(demo_order(), s), s));
    // A document without a page height cannot be measured.
    auto doc = make_document(demo_order(), print_settings_sample());
    EXPECT_FALSE(_accept_split(*doc, print_settings_sample()));
    // Here the terms and the page height are both present, and the answer is false because the
    // short order keeps the block on one page.
    EXPECT_FALSE(_accept_split(*laid_out(demo_order(), print_settings_sample()), print_settings_sample()));
}

TEST(AcceptSplit, TornBlockMovesToTheNextSheet) {
    const Json s = print_settings_sample();
    // The length that tears the block depends on font metrics, so it is searched for and not
    // written down. The test for acceptance >= 0 matters: a paragraph that was not found has page
    // -1, which would differ from the signature page and pass as torn.
    const auto n = find_filler(s, long_order, [](QTextDocument& doc) {
        const Placement p = place(doc, kAcceptWords);
        return p.acceptance >= 0 && p.acceptance != p.signature;
    });
    ASSERT_TRUE(n.has_value()) << "no order length tears the acceptance block";
    const Order o = long_order(*n);
    EXPECT_TRUE(_accept_split(*laid_out(o, s), s));

    // Built again with the break, the block begins a sheet and stays whole.
    auto moved = laid_out(o, s, true);
    const Placement p = place(*moved, kAcceptWords);
    EXPECT_EQ(p.acceptance, p.signature);

    QTemporaryDir dir;
    const QString path = dir.filePath(U("torn.pdf"));
    // save_pdf gets no break flag. It has to notice the torn block by itself and print the form
    // with the break.
    save_pdf(o, s, path);
    const QStringList pages = pdf_pages(path);
    const int sign = page_of(pages, U("Клиент: ___"));
    // Stops the test before pages[sign] is indexed with -1, and also demands that the block has
    // left the first sheet.
    ASSERT_GE(sign, 1);
    EXPECT_EQ(page_of(pages, kAcceptWords), sign);
    // The acceptance text opens its sheet.
    EXPECT_TRUE(QString(pages[sign]).simplified().startsWith(U("Автомобиль получил"))) << pages[sign].toStdString();
}

TEST(AcceptSplit, WholeBlockIsLeftWhereItIs) {
    const Json s = print_settings_sample();
    // With no extra lines the form is short. With 30 it runs over, and the whole block falls on
    // the second page. Neither case needs a break.
    for (int n : {0, 30}) {
        auto doc = laid_out(long_order(n), s);
        const Placement p = place(*doc, kAcceptWords);
        ASSERT_EQ(p.acceptance, p.signature);
        EXPECT_FALSE(_accept_split(*doc, s)) << n;
    }
}

TEST(AcceptSplit, RecommendationRepeatingTheAcceptanceIsNotMeasured) {
    const Json s = print_settings_sample();
    const QString accept = split_agreement(QString::fromUtf8(EXTENDED_AGREEMENT)).acceptance.back();
    // The recommendation takes 45 characters of the acceptance and the search uses the first 30,
    // so both paragraphs begin with the searched words.
    const QString opening = accept.left(30);
    auto make = [&accept](int n) {
        Order o = long_order(n);
        o.recommendations = accept.left(45);
        return o;
    };
    // The recommendation ends a sheet; acceptance and signatures stand together on the next.
    const auto n = find_filler(s, make, [&opening](QTextDocument& doc) {
        const Placement p = place(doc, kAcceptWords, opening);
        return p.recommendations == 0 && p.acceptance == 1 && p.signature == 1;
    });
    ASSERT_TRUE(n.has_value());
    const Order o = make(*n);
    // Measured from the recommendation, the block would seem to run from page 0 to page 1 and get
    // a needless break. The check must take the paragraph that stands in the closing block.
    EXPECT_FALSE(_accept_split(*laid_out(o, s), s));

    QTemporaryDir dir;
    const QString path = dir.filePath(U("repeat.pdf"));
    save_pdf(o, s, path);
    const QStringList pages = pdf_pages(path);
    EXPECT_EQ(pages.size(), 2);  // not pushed onto a third sheet
    EXPECT_EQ(page_of(pages, kAcceptWords), 1);
    EXPECT_EQ(page_of(pages, U("Клиент: ___")), 1);
}

TEST(AcceptSplit, AcceptanceWithDoubleSpacesIsStillFound) {
    Json s = print_settings_sample();
    AgreementShape shape = split_agreement(QString::fromUtf8(EXTENDED_AGREEMENT));
    QString accept = shape.acceptance.back();
    // HTML layout collapses the three spaces into one, so the laid-out paragraph no longer equals
    // the text in the settings. A search for the raw text would miss it and the tear would go
    // unnoticed.
    accept.replace(accept.indexOf(u' '), 1, U("   "));
    // Puts the terms together again in their usual order of title, clauses and acceptance, so that
    // the spacing is the one thing changed.
    QStringList lines{*shape.title};
    lines << shape.clauses << accept;
    s["agreement"] = lines.join(u'\n').toStdString();

    const auto n = find_filler(s, long_order, [](QTextDocument& doc) {
        const Placement p = place(doc, kAcceptWords);
        return p.acceptance >= 0 && p.acceptance != p.signature;
    });
    ASSERT_TRUE(n.has_value());
    const Order o = long_order(*n);
    EXPECT_TRUE(_accept_split(*laid_out(o, s), s));

    QTemporaryDir dir;
    const QString path = dir.filePath(U("spaces.pdf"));
    save_pdf(o, s, path);
    const QStringList pages = pdf_pages(path);
    const int sign = page_of(pages, U("Клиент: ___"));
    ASSERT_GE(sign, 1);
    EXPECT_EQ(page_of(pages, kAcceptWords), sign);
}

TEST(SavePdf, MissingFoldersAreCreatedAndThePathComesBackAsGiven) {
    QTemporaryDir dir;
    const QString deep = dir.filePath(U("а/б/в/заказ.pdf"));
    EXPECT_EQ(save_pdf(demo_order(), print_settings_sample(), deep), deep);
    EXPECT_GT(QFileInfo(deep).size(), 0);

    // The current folder belongs to the whole process, so it is restored right after the save,
    // before any expectation is checked.
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const QString rel = U("rel/form.pdf");
    const QString got = save_pdf(demo_order(), print_settings_sample(), rel);
    QDir::setCurrent(before);
    // The relative path comes back unchanged and is not made absolute.
    EXPECT_EQ(got, rel);
    EXPECT_GT(QFileInfo(dir.filePath(rel)).size(), 0);
}

TEST(SavePdf, UnwritableTargetsAreRefusedWithTheFileName) {
    QTemporaryDir dir;
    QFile blocker(dir.filePath(U("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("x");
    blocker.close();
    ASSERT_TRUE(QDir(dir.path()).mkdir(U("taken.pdf")));
    const QString targets[] = {
        dir.filePath(U("taken.pdf")),             // a folder stands at the name
        dir.filePath(U("file/sub/order.pdf")),    // a file stands where a folder must be
        U("/proc/varkel-order.pdf"),              // no file can be made there, whoever runs the test
    };
    for (const QString& target : targets) {
        // A plain try block is used because the message is checked as well as the type: it must
        // open with the fixed words and name the target.
        try {
            save_pdf(demo_order(), print_settings_sample(), target);
            ADD_FAILURE() << "saved: " << target.toStdString();
        } catch (const ValueError& e) {
            EXPECT_TRUE(e.message().startsWith(U("Не удалось сохранить PDF-файл «"))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(target)) << e.message().toStdString();
        }
    }
    // The failed save must leave the folder in place and not replace it with a file.
    EXPECT_TRUE(QFileInfo(dir.filePath(U("taken.pdf"))).isDir());
}

// Bold headings keep the size of the block they stand in, not the body's 9 pt.
TEST(MakeDocument, BoldHeadingsPrintAtTheirOwnSize) {
    const auto doc = make_document(demo_order(), print_settings_sample());
    // Both stay empty if no fragment matches, and an empty optional never equals a number, so a
    // missing heading fails the test too.
    std::optional<double> title, slogan;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            // A fragment is a run of text with one character format, so its font is the size in
            // effect after the block style and the bold tag are combined.
            const QTextFragment f = it.fragment();
            if (f.text().startsWith(QStringLiteral("ЗАКАЗ-НАРЯД"))) title = f.charFormat().font().pointSizeF();
            if (f.text().startsWith(QStringLiteral("АВТОМАСТЕРСКАЯ"))) slogan = f.charFormat().font().pointSizeF();
        }
    EXPECT_EQ(title, 17.0);
    EXPECT_EQ(slogan, 12.0);
}
