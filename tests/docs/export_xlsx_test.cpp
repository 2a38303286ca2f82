/*
 * Tests the Excel export of a work order on two levels. The pure rules and the cell writing are
 * called directly and checked in memory, where rows and columns count from zero. The form tests
 * save a real workbook with save_xlsx, reopen it as a Package and compare cells, styles, merges
 * and heights by Excel references, which count from one. Row positions shift with the number of
 * work lines W and part lines P: the terms stand at row 28 + W + P and the signatures two rows
 * lower. An empty table still takes one line.
 */
#include "app/docs/export_xlsx.h"

#include "app/model/models.h"
#include "tests/test_support.h"
#include "tests/docs/xlsx_demo.h"
#include "tests/docs/xlsx_reader.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace app;
using xlsx_test::Package;

namespace {

// Writes order with settings into a fresh folder and reads the package back.
class XlsxFile : public ::testing::Test {
protected:
    // Two calls in one test with the same name write to the same file. Package reads the archive
    // in its constructor, so a result already returned does not change when the file is replaced
    // later. Both checks are EXPECT, so the package is still returned after XML errors and the
    // test goes on.
    Package write(const Order& order, const Json& settings, const QString& name = QStringLiteral("form.xlsx")) {
        const QString path = dir.filePath(name);
        EXPECT_EQ(save_xlsx(order, settings, path), path);
        Package p(path);
        EXPECT_TRUE(p.errors.isEmpty()) << p.errors.join(u',').toStdString();
        return p;
    }
    // Removed with its contents when the fixture is destroyed, so the tests do not see each
    // other's files.
    QTemporaryDir dir;
};

// Gives an empty string for a missing cell, a numeric cell and an empty text alike. A comparison
// with "" therefore does not prove that the cell exists; check exists for that.
QString text_of(const Package& p, const char* ref) {
    const auto c = p.cell(QString::fromLatin1(ref));
    return c.text.value_or(QString());
}

// Stays empty for text cells, so comparing it with a number also proves that the value was stored
// as a number and not as text.
std::optional<double> number_of(const Package& p, const char* ref) { return p.cell(QString::fromLatin1(ref)).number; }

// The color is the ARGB string kept in the styles part, for example FF6E6E6E for opaque 6E6E6E.
void expect_box(const xlsx_test::Style& s, const char* style, const char* color) {
    for (const auto* side : {&s.left, &s.right, &s.top, &s.bottom}) {
        EXPECT_EQ(side->style, QString::fromLatin1(style));
        EXPECT_EQ(side->color, QString::fromLatin1(color));
    }
}

// The path names no file, so save_xlsx falls back to the standard logo. The other keys are left
// out, which shows the form without header text, phones or agreement unless a test adds them.
Json plain_settings() {
    Json s = Json::object();
    s["logo_path"] = "/nonexistent/logo.png";
    return s;
}

}  // namespace

// ---------------------------------------------------------------- pure rules

TEST(XlsxRules, LinesNeeded) {
    // An empty string still takes one line, and a line break opens a new one even with nothing
    // after it, so "a\n" needs 2. Each paragraph is rounded up on its own: 161 characters at 80
    // take 3 lines and the 5 after the break take 1, which makes 4. The emoji text holds 160
    // UTF-16 units, so counting with QString::size() would give 2 instead of 1.
    const struct {
        QString text;
        int per_line;
        int lines;
    } cases[] = {
        {QString(), 80, 1},
        {QStringLiteral(""), 80, 1},
        {QString(80, u'x'), 80, 1},
        {QString(81, u'x'), 80, 2},
        {QStringLiteral("a\nb"), 80, 2},
        {QStringLiteral("a\n"), 80, 2},
        {QStringLiteral("\n\n"), 80, 3},
        {QString(161, u'x') + u'\n' + QString(5, u'y'), 80, 4},
        // Characters are counted as code points: 80 emoji fill one line.
        {QString::fromUcs4(std::u32string(80, U'\U0001F697').c_str(), 80), 80, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(_lines_needed(c.text, c.per_line), c.lines) << c.text.toStdString();
}

TEST(XlsxRules, NumFormat) {
    // The format follows the value and not its spelling: 1500.00 is treated like 1500. A missing
    // or unreadable number takes the whole-number format too, while a single hundredth is enough
    // to switch to two decimals.
    EXPECT_EQ(_num_format(D(1500LL)), "#,##0");
    EXPECT_EQ(_num_format(D("1500.00")), "#,##0");
    EXPECT_EQ(_num_format(D(0LL)), "#,##0");
    EXPECT_EQ(_num_format(D(std::nullopt)), "#,##0");
    EXPECT_EQ(_num_format(D("junk")), "#,##0");
    EXPECT_EQ(_num_format(D("1500.5")), "#,##0.00");
    EXPECT_EQ(_num_format(D("0.01")), "#,##0.00");
}

// ---------------------------------------------------------------- the sheet writer

TEST(XlsxSheet, CellKeepsValueReplacesFontAndAlignmentKeepsUngivenStyle) {
    Worksheet ws;
    _Sheet s(ws);
    // The first call sets the text and the style fields checked below, so that the next one, which
    // gives neither value nor style, shows what is kept and what is reset.
    s.cell(u"B3", QStringLiteral("текст"),
           {.bold = true, .size = 12, .color = 0x595959, .fill = FILL_HEAD, .border = BOX, .h = HAlign::Right,
            .v = VAlign::Top, .wrap = true, .fmt = QStringLiteral("#,##0")});
    // Value, fill, border and number format survive this call, but font and alignment fall back to
    // the writer's defaults: size 10, not bold, no colour, vertically centred. Code that touches a
    // cell again must repeat its font and alignment.
    const Cell& c = s.cell(u"B3");
    EXPECT_EQ(c.value.text, "текст");
    EXPECT_FALSE(c.style.bold);
    EXPECT_EQ(c.style.size, 10);
    EXPECT_FALSE(c.style.color);
    EXPECT_EQ(c.style.h, HAlign::General);
    EXPECT_EQ(c.style.v, VAlign::Center);
    EXPECT_FALSE(c.style.wrap);
    EXPECT_EQ(c.style.fill, FILL_HEAD);
    EXPECT_EQ(c.style.border, BOX);
    EXPECT_EQ(c.style.num_format, "#,##0");

    // Zero and the empty string are values in their own right, distinct from giving no value: 0 is
    // stored as an integer and the empty string replaces what was there.
    EXPECT_EQ(s.cell(u"B3", 0).value.kind, CellValue::Kind::Integer);
    EXPECT_EQ(s.cell(u"B3", QStringLiteral("")).value.text, "");
    // Cells are keyed by zero-based row and column, so B3 is {2, 1}. Addressing a cell by
    // reference leaves the current row at 1.
    EXPECT_EQ(ws.cells.count(std::pair{2, 1}), 1u);
    EXPECT_EQ(s.row, 1);
}

TEST(XlsxSheet, MergeBordersEveryCellAndHeightTakesRow) {
    Worksheet ws;
    _Sheet s(ws);
    s.cell(u"A5", QStringLiteral("x"), {.border = BOX_THICK});
    // A border given to merge overwrites an earlier one: A5 starts with BOX_THICK and ends with
    // BOX, and B5 comes into being just to carry the border.
    s.merge(u"A5:B5", BOX);
    EXPECT_EQ(ws.cells.at(std::pair{4, 0}).style.border, BOX);
    EXPECT_EQ(ws.cells.at(std::pair{4, 1}).style.border, BOX);
    // Without a border the merge is recorded but no cell is created under it, so C6, key {5, 2},
    // stays absent. The range is zero-based as well: C and D become 2 and 3.
    s.merge(u"C6:D6");
    EXPECT_EQ(ws.cells.count(std::pair{5, 2}), 0u);
    ASSERT_EQ(ws.merges.size(), 2u);
    EXPECT_EQ(ws.merges[1].first_col, 2);
    EXPECT_EQ(ws.merges[1].last_col, 3);

    // height takes the current row unless one is given and turns the one-based number into a
    // zero-based key: row 7 is stored at 6, row 3 at 2. Neither call moves the current row.
    s.row = 7;
    s.height(20);
    s.height(21, 3);
    EXPECT_EQ(ws.row_heights.at(6), 20);
    EXPECT_EQ(ws.row_heights.at(2), 21);
    EXPECT_EQ(s.row, 7);
    // A reference without a column letter is refused.
    EXPECT_THROW(s.cell(u"7"), ValueError);
}

TEST(XlsxSheet, LogoFittedAndCentredWhateverItsResolution) {
    QTemporaryDir dir;
    // The logo is fitted into 104 by 122 pixels with its proportions kept, and small pictures are
    // enlarged: 52x61 doubles. For 400x100 the width decides, 104 / 400 = 0.26, giving a height of
    // 26. For 100x400 the height decides, 122 / 400 = 0.305, and the width of 30.5 is shown as 30.
    // The offset keeps the centre 135 pixels from the left edge of column C: 83 + 104 / 2 and 120
    // + 30 / 2.
    const struct {
        int w, h, dpi;
        const char* format;
        int shown_w, shown_h, offset;
    } cases[] = {
        {208, 244, 96, "PNG", 104, 122, 83}, {52, 61, 300, "PNG", 104, 122, 83},
        {400, 100, 72, "PNG", 104, 26, 83},  {100, 400, 96, "JPG", 30, 122, 120},
        {512, 512, 150, "BMP", 104, 104, 83},
    };
    for (const auto& c : cases) {
        QImage image(c.w, c.h, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        // QImage keeps resolution in dots per metre, and an inch is 0.0254 m, so 96 dpi becomes
        // 3780. The expected sizes ignore it: pixel counts alone decide.
        const int dpm = static_cast<int>(c.dpi / 0.0254 + 0.5);
        image.setDotsPerMeterX(dpm);
        image.setDotsPerMeterY(dpm);
        const QString path = dir.filePath(QStringLiteral("logo%1x%2.%3").arg(c.w).arg(c.h).arg(c.format).toLower());
        ASSERT_TRUE(image.save(path, c.format));

        Json settings = plain_settings();
        settings["logo_path"] = path.toStdString();
        const QString out = dir.filePath(QStringLiteral("f%1.xlsx").arg(c.w));
        save_xlsx(Order{}, settings, out);
        Package p(out);
        ASSERT_TRUE(p.errors.isEmpty());
        const auto& drawing = p.part(QStringLiteral("xl/drawings/drawing1.xml"));
        const auto* anchor = drawing.children.at(0).get();
        EXPECT_EQ(anchor->attr(QStringLiteral("editAs")), "oneCell");
        const auto* from = anchor->child(QStringLiteral("from"));
        // Anchor columns and rows count from zero, so 2 and 0 mean cell C1. Offsets and sizes are
        // in EMU, 914400 to the inch and so 9525 to a pixel at 96 dpi; 83 pixels make 790575.
        EXPECT_EQ(from->child(QStringLiteral("col"))->text, "2");
        EXPECT_EQ(from->child(QStringLiteral("row"))->text, "0");
        EXPECT_EQ(from->child(QStringLiteral("colOff"))->text.toLongLong(), c.offset * 9525LL) << c.w;
        EXPECT_EQ(from->child(QStringLiteral("rowOff"))->text.toLongLong(), 12 * 9525LL);
        const auto* ext = drawing.all(QStringLiteral("ext")).at(0);
        EXPECT_EQ(ext->attr(QStringLiteral("cx")).toLongLong(), c.shown_w * 9525LL) << c.w << "x" << c.h;
        EXPECT_EQ(ext->attr(QStringLiteral("cy")).toLongLong(), c.shown_h * 9525LL) << c.w << "x" << c.h;
    }
}

TEST(XlsxSheet, LogoMissingFolderOrUnreadable) {
    QTemporaryDir dir;
    Worksheet ws;
    // A path to nothing and a path to a folder are both passed over without an exception, leaving
    // the sheet with no picture.
    _put_logo(ws, dir.filePath(QStringLiteral("none.png")));
    _put_logo(ws, dir.path());
    EXPECT_FALSE(ws.picture);

    // A file that exists but holds no image is an error instead. FAIL is reached when no exception
    // comes, and it returns from the test.
    QFile junk(dir.filePath(QStringLiteral("junk.png")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    junk.close();
    try {
        _put_logo(ws, junk.fileName());
        FAIL() << "an unreadable logo was accepted";
    } catch (const XlsxError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("не удалось прочитать как картинку"))) << e.what();
    }
}

// ---------------------------------------------------------------- the demo form

TEST_F(XlsxFile, DemoFormRowMapMergesAndStyles) {
    const Package p = write(xlsx_test::demo_order(), xlsx_test::demo_settings());

    // Every part is listed in the content types, every shared string and style index exists.
    const auto& types = p.part(QStringLiteral("[Content_Types].xml"));
    // Part names in the content types begin with a slash while names in the archive do not, hence
    // the slash added in the lookup.
    QSet<QString> overrides;
    for (const auto* o : types.all(QStringLiteral("Override"))) overrides << o->attr(QStringLiteral("PartName"));
    for (const QString& part : p.parts) {
        if (part.endsWith(QStringLiteral(".xml")) && part != u"[Content_Types].xml") {
            EXPECT_TRUE(overrides.contains(u'/' + part)) << part.toStdString();
        }
    }
    // A cell's s attribute is a position in cellXfs, and the value of a cell of type s is a
    // position in the shared strings. An index equal to the count is already out of range, hence
    // the strict comparisons.
    const auto xf_count = p.part(QStringLiteral("xl/styles.xml")).child(QStringLiteral("cellXfs"))->children.size();
    for (const auto* c : p.sheet().all(QStringLiteral("c"))) {
        EXPECT_LT(c->attr(QStringLiteral("s")).toUInt(), xf_count);
        if (c->attr(QStringLiteral("t")) == u"s") {
            EXPECT_LT(c->child(QStringLiteral("v"))->text.toUInt(), p.shared_strings.size());
        }
    }
    EXPECT_TRUE(p.parts.contains(QStringLiteral("xl/media/image1.png")));
    // Every relationship points at a part of the package.
    for (const QString& part : p.parts) {
        if (!part.endsWith(QStringLiteral(".rels"))) continue;
        // Relative targets start from the folder that holds _rels, not from _rels itself. With the
        // base xl/worksheets/, the target ../drawings/drawing1.xml resolves to
        // xl/drawings/drawing1.xml. A target with a leading slash starts at the package root.
        const QString base = part.left(part.indexOf(QStringLiteral("_rels/")));
        for (const auto* rel : p.part(part).all(QStringLiteral("Relationship"))) {
            const QString target = rel->attr(QStringLiteral("Target"));
            const QString resolved =
                target.startsWith(u'/') ? target.mid(1) : QDir::cleanPath(base + target);
            EXPECT_TRUE(p.parts.contains(resolved)) << part.toStdString() << " → " << target.toStdString();
        }
    }

    // Sheet, columns, rows.
    const auto* sheet_entry = p.part(QStringLiteral("xl/workbook.xml")).all(QStringLiteral("sheet")).at(0);
    EXPECT_EQ(sheet_entry->attr(QStringLiteral("name")), "Заказ-наряд");
    const double widths[] = {5.0, 32.15, 26.43, 10.71, 17.86, 19.29};
    for (int col = 1; col <= 6; ++col) EXPECT_NEAR(p.col_width(col).value_or(0), widths[col - 1], 0.02) << col;
    EXPECT_FALSE(p.col_width(7));

    // An empty optional means that the row must have no height of its own. Row 32 is computed from
    // the agreement text, at 11 points a line plus 4, so the check follows the text when it
    // changes.
    const std::map<int, std::optional<double>> heights{
        {1, 109.5}, {2, 31.5},  {3, 7.5},   {4, 18.75},  {11, 18.75},  {12, {}},    {13, 24},    {14, 27.75},
        {15, 18.75}, {16, 18.75}, {17, {}}, {18, 24},    {19, 27.75},  {20, 18.75}, {21, 18.75}, {22, 9.75},
        {23, 18.75}, {24, 18.75}, {25, 18.75}, {26, 25.5}, {27, 9.75}, {28, 18.75}, {30, 18.75}, {31, {}},
        {32, 11.0 * _lines_needed(QString::fromUtf8(app::EXTENDED_AGREEMENT), 150) + 4}, {33, {}}, {34, 21.75}};
    for (const auto& [row, h] : heights) EXPECT_EQ(p.row_height(row), h) << "row " << row;

    // The list is compared in the order of the file, so changing the order of the merge calls in
    // the export breaks this check even if the ranges stay the same.
    EXPECT_EQ(p.merges(),
              QStringList({"A1:B1", "C1:D1", "E1:F1", "C2:D2", "A4:B4", "C4:F4", "A5:B5", "C5:F5", "A6:B6", "C6:F6",
                           "A7:B7", "C7:F7", "A8:B8", "C8:F8", "A9:B9", "C9:F9", "A10:B10", "C10:F10", "A11:B11",
                           "C11:F11", "A13:F13", "A18:F18", "A23:E23", "A24:E24", "A25:E25", "A26:E26", "A28:B28",
                           "C28:F28", "A29:B29", "C29:F29", "A30:B30", "C30:F30", "A32:F32", "A34:C34", "D34:F34"}));

    // Header.
    EXPECT_EQ(text_of(p, "A1"), "АВТОМАСТЕРСКАЯ\nРемонт и обслуживание автомобилей");
    const auto a1 = p.cell(QStringLiteral("A1")).style;
    EXPECT_EQ(a1.font_name, "Arial");
    EXPECT_TRUE(a1.bold);
    EXPECT_EQ(a1.size, 12);
    EXPECT_EQ(a1.horizontal, "center");
    EXPECT_TRUE(a1.wrap);
    // C1:D1 is merged without a border, so no cell is written there; the logo floats above it.
    EXPECT_FALSE(p.cell(QStringLiteral("C1")).exists);
    EXPECT_EQ(text_of(p, "E1"), "Тел.: +7 (900) 000-00-00\nАдрес: Пример: ул. Гаражная, 12");
    EXPECT_EQ(p.cell(QStringLiteral("E1")).style.font_color, "FF262626");
    EXPECT_EQ(p.cell(QStringLiteral("E1")).style.size, 9);

    // Title with its thick underline on both cells.
    EXPECT_EQ(text_of(p, "C2"), "ЗАКАЗ-НАРЯД № 000003");
    // Borders belong to single cells even inside a merge. Without the one on D2, the line under
    // the title would stop at the edge of column C.
    for (const char* ref : {"C2", "D2"}) {
        const auto s = p.cell(QString::fromLatin1(ref)).style;
        EXPECT_EQ(s.bottom.style, "medium");
        EXPECT_EQ(s.bottom.color, "FF000000");
        EXPECT_TRUE(s.top.style.isEmpty() && s.left.style.isEmpty() && s.right.style.isEmpty());
    }
    EXPECT_EQ(p.cell(QStringLiteral("C2")).style.size, 17);

    // Label rows.
    const char* labels[] = {"Номер заказ-наряда", "Дата", "Клиент", "Телефон / мессенджер",
                            "Автомобиль (марка, модель, год)", "Госномер / VIN", "Пробег, км", "Причина обращения"};
    const char* values[] = {"000003", "01.12.2026", "Пётр Соколов", "+7 900 000-00-00", "Лада Веста · 2019",
                            "Е789КХ 77", "84 500", "Плановое техническое обслуживание"};
    // Index 0 is row 4 and index 7 is row 11. The temporary QByteArray lives until the end of the
    // full expression, so the pointer from constData stays valid during the call.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(text_of(p, QByteArray("A" + QByteArray::number(4 + i)).constData()), U(labels[i]));
        EXPECT_EQ(text_of(p, QByteArray("C" + QByteArray::number(4 + i)).constData()), U(values[i]));
    }
    const auto label = p.cell(QStringLiteral("A4")).style;
    EXPECT_TRUE(label.bold);
    EXPECT_EQ(label.fill_pattern, "solid");
    EXPECT_EQ(label.fill_color, "FFF2F2F2");
    expect_box(label, "thin", "FF6E6E6E");
    for (const char* ref : {"B4", "C4", "D4", "E4", "F4"}) expect_box(p.cell(QString::fromLatin1(ref)).style, "thin", "FF6E6E6E");
    // Cells only bordered by the merge keep the library's font and alignment.
    EXPECT_EQ(p.cell(QStringLiteral("B4")).style.font_name, "Calibri");
    EXPECT_EQ(p.cell(QStringLiteral("D4")).style.vertical, "bottom");
    const auto value = p.cell(QStringLiteral("C4")).style;
    EXPECT_EQ(value.horizontal, "left");
    EXPECT_EQ(value.vertical, "center");
    EXPECT_TRUE(value.wrap);
    EXPECT_FALSE(value.bold);
    EXPECT_EQ(value.size, 10);
    // Equal styles share one format.
    EXPECT_EQ(p.cell(QStringLiteral("A4")).style.font_name, p.cell(QStringLiteral("A11")).style.font_name);
    // Collects the format indexes of A4 to A11. A single entry proves that the eight labels share
    // one record instead of each adding an equal copy.
    QSet<QString> label_xfs;
    for (const auto* c : p.sheet().all(QStringLiteral("c")))
        if (c->attr(QStringLiteral("r")).startsWith(u'A') && c->attr(QStringLiteral("r")).mid(1).toInt() >= 4 &&
            c->attr(QStringLiteral("r")).mid(1).toInt() <= 11)
            label_xfs << c->attr(QStringLiteral("s"));
    EXPECT_EQ(label_xfs.size(), 1);
    // An upper bound on the format table: if formats were added per cell instead of being reused,
    // the count would pass it.
    EXPECT_LE(xf_count, 30u);

    // Works table.
    EXPECT_EQ(text_of(p, "A13"), "Работы");
    EXPECT_EQ(p.cell(QStringLiteral("A13")).style.vertical, "bottom");
    EXPECT_EQ(p.cell(QStringLiteral("A13")).style.size, 11);
    EXPECT_EQ(text_of(p, "B14"), "Наименование работы");
    EXPECT_EQ(text_of(p, "E14"), "Цена, ₽");
    const auto head = p.cell(QStringLiteral("F14")).style;
    EXPECT_EQ(head.fill_color, "FFE3E3E3");
    EXPECT_EQ(head.size, 9);
    EXPECT_EQ(head.horizontal, "center");
    EXPECT_EQ(number_of(p, "A15"), 1);
    EXPECT_EQ(number_of(p, "A16"), 2);
    EXPECT_EQ(p.cell(QStringLiteral("A16")).style.font_color, "FF595959");
    EXPECT_EQ(text_of(p, "B15"), "Замена моторного масла и фильтра");
    EXPECT_EQ(number_of(p, "D15"), 1);
    EXPECT_EQ(number_of(p, "E15"), 1200);
    EXPECT_EQ(number_of(p, "F16"), 400);
    // Ids 3 and 4 are the built-in number formats "#,##0" and "#,##0.00", the two results of
    // _num_format; 0 is General.
    EXPECT_EQ(p.cell(QStringLiteral("E15")).style.num_fmt, 3);
    EXPECT_EQ(p.cell(QStringLiteral("F15")).style.fill_color, "FFF2F2F2");
    EXPECT_EQ(p.cell(QStringLiteral("D15")).style.num_fmt, 0);

    // Parts table.
    EXPECT_EQ(text_of(p, "A18"), "Запчасти и материалы");
    EXPECT_EQ(text_of(p, "C19"), "Артикул / производитель");
    // These parts have no unit, so the quantity stays a number. 4 * 850 gives the 3400 in F20.
    EXPECT_EQ(number_of(p, "D20"), 4);
    EXPECT_EQ(number_of(p, "F20"), 3400);

    // Totals.
    EXPECT_EQ(text_of(p, "A23"), "Итого работы, ₽");
    EXPECT_EQ(text_of(p, "A25"), "Скидка (5%), ₽");
    // Works 1200 + 400 = 1600 and parts 3400 + 650 = 4050 add up to 5650. 5% of that is 282.5,
    // which leaves 5367.5 to pay. The discount has a fraction and so gets two decimals, while the
    // whole sum in F24 does not.
    EXPECT_EQ(number_of(p, "F25"), 282.5);
    EXPECT_EQ(p.cell(QStringLiteral("F25")).style.num_fmt, 4);
    EXPECT_EQ(p.cell(QStringLiteral("F24")).style.num_fmt, 3);
    EXPECT_EQ(text_of(p, "A26"), "К ОПЛАТЕ, ₽");
    EXPECT_EQ(number_of(p, "F26"), 5367.5);
    const auto due = p.cell(QStringLiteral("F26")).style;
    EXPECT_TRUE(due.bold);
    EXPECT_EQ(due.size, 12);
    EXPECT_EQ(due.horizontal, "right");
    // The amount due is set apart by a medium black box; the sums above it keep the thin grey one.
    expect_box(due, "medium", "FF000000");
    expect_box(p.cell(QStringLiteral("F23")).style, "thin", "FF6E6E6E");
    EXPECT_EQ(p.cell(QStringLiteral("A23")).style.horizontal, "right");

    // Closing rows.
    EXPECT_EQ(text_of(p, "A28"), "Гарантия на работу");
    EXPECT_EQ(text_of(p, "C29"), "Следующая замена масла через 10 000 км.");
    EXPECT_EQ(text_of(p, "A30"), "Следующий визит");
    EXPECT_EQ(text_of(p, "A32"), QString::fromUtf8(app::EXTENDED_AGREEMENT));
    const auto terms = p.cell(QStringLiteral("A32")).style;
    EXPECT_EQ(terms.size, 8);
    EXPECT_EQ(terms.font_color, "FF404040");
    EXPECT_EQ(terms.vertical, "top");
    // The demo order sets no master, so the label is followed directly by the 22 underscores.
    EXPECT_EQ(text_of(p, "A34"), "Мастер: " + QString(22, u'_'));
    EXPECT_EQ(text_of(p, "D34"), "Клиент: " + QString(27, u'_'));
    EXPECT_EQ(p.cell(QStringLiteral("D34")).style.vertical, "bottom");
    EXPECT_FALSE(p.cell(QStringLiteral("G1")).exists);

    // Print and page set-up.
    const auto* area = p.part(QStringLiteral("xl/workbook.xml")).all(QStringLiteral("definedName")).at(0);
    EXPECT_EQ(area->attr(QStringLiteral("name")), "_xlnm.Print_Area");
    // The sheet name contains a hyphen and must be quoted in a reference. The area ends at the
    // signature row, so it has to grow with the tables.
    EXPECT_EQ(area->text, "'Заказ-наряд'!$A$1:$F$34");
    const auto& ws = p.sheet();
    const auto* setup = ws.child(QStringLiteral("pageSetup"));
    EXPECT_EQ(setup->attr(QStringLiteral("paperSize")), "9");
    EXPECT_EQ(setup->attr(QStringLiteral("orientation")), "portrait");
    // A fitToHeight of 0 leaves the number of pages open, so a long order runs on to further pages
    // instead of shrinking to one.
    EXPECT_EQ(setup->attr(QStringLiteral("fitToHeight")), "0");
    // 1 is the format's default for fitToWidth, so leaving the attribute out is accepted too.
    EXPECT_EQ(setup->attrs.value(QStringLiteral("fitToWidth"), QStringLiteral("1")), "1");
    // Excel applies the two fit values only when this flag is set.
    EXPECT_EQ(ws.child(QStringLiteral("sheetPr"))->child(QStringLiteral("pageSetUpPr"))->attr(QStringLiteral("fitToPage")), "1");
    const auto* margins = ws.child(QStringLiteral("pageMargins"));
    EXPECT_EQ(margins->attr(QStringLiteral("left")).toDouble(), 0.4);
    EXPECT_EQ(margins->attr(QStringLiteral("right")).toDouble(), 0.4);
    EXPECT_EQ(margins->attr(QStringLiteral("top")).toDouble(), 0.5);
    EXPECT_EQ(margins->attr(QStringLiteral("bottom")).toDouble(), 0.5);
    EXPECT_EQ(ws.all(QStringLiteral("sheetView")).at(0)->attr(QStringLiteral("showGridLines")), "0");
}

// ---------------------------------------------------------------- other orders

TEST_F(XlsxFile, EmptyOrderHasOneEmptyLinePerTableAndEndsAtRow32) {
    // With one empty line in each table, works stand at row 15 and parts at 19, the totals at 21
    // to 24, the terms at 30 and the signatures at 32.
    Order order;
    // A fixed amount, not a percentage, so the label in A23 carries no percent. With nothing to
    // deduct from, the 250 is cut to 0 and the amount due cannot go negative.
    order.discount = D(250LL);
    Json settings = plain_settings();
    // Phones are trimmed, and one made of blanks counts as missing: E1 then starts with the second
    // phone and has no empty line before it.
    settings["phone2"] = "  +7 (901) 111-22-33 ";
    settings["phone1"] = "   ";
    const Package p = write(order, settings);

    // The logo setting names no file: the standard logo is placed.
    EXPECT_TRUE(p.parts.contains(QStringLiteral("xl/drawings/drawing1.xml")));
    EXPECT_EQ(text_of(p, "A1"), "");
    EXPECT_EQ(text_of(p, "E1"), "Тел.: +7 (901) 111-22-33");
    EXPECT_EQ(text_of(p, "C2"), "ЗАКАЗ-НАРЯД № 1");
    for (int row : {15, 19}) {
        const QString r = QString::number(row);
        for (const char* col : {"A", "B", "C", "D", "E", "F"}) {
            const auto c = p.cell(QString::fromLatin1(col) + r);
            EXPECT_TRUE(c.exists) << col;
            EXPECT_FALSE(c.number) << col;
            // Either no text or an empty text will do here; what matters is that the cell exists
            // and has its box, so that the blank line can be filled in by hand.
            EXPECT_TRUE(c.text.value_or(QString()).isEmpty());
            expect_box(c.style, "thin", "FF6E6E6E");
        }
        // The money formats are set on the blank line too, so an amount typed in later is shown
        // like the others.
        EXPECT_EQ(p.cell(QStringLiteral("E") + r).style.num_fmt, 3);
        EXPECT_EQ(p.cell(QStringLiteral("F") + r).style.num_fmt, 3);
        EXPECT_EQ(p.cell(QStringLiteral("F") + r).style.fill_color, "FFF2F2F2");
        EXPECT_EQ(p.row_height(row), 18.75);
    }
    EXPECT_EQ(text_of(p, "A23"), "Скидка, ₽");
    EXPECT_EQ(number_of(p, "F23"), 0);
    EXPECT_EQ(p.row_height(24), 25.5);
    EXPECT_EQ(p.row_height(30), 25.5);  // no agreement
    EXPECT_EQ(p.row_height(32), 21.75);
    EXPECT_EQ(p.merges().last(), "D32:F32");
    const auto* area = p.part(QStringLiteral("xl/workbook.xml")).all(QStringLiteral("definedName")).at(0);
    EXPECT_EQ(area->text, "'Заказ-наряд'!$A$1:$F$32");
}

TEST_F(XlsxFile, LongTextsManyLinesAndEdgeValues) {
    Order order = xlsx_test::demo_order();
    order.client = QString(81, u'к');                            // 2 lines at 80
    order.car = QStringLiteral("Лада\nВеста");                   // 2 lines
    order.reason = QString(161, u'р');                           // 3 lines
    order.master = QStringLiteral("   ");
    order.discount = D("7.5");
    order.works.clear();
    for (int i = 0; i < 40; ++i) {
        WorkLine w;
        w.name = i == 1 ? QString() : QStringLiteral("Работа %1").arg(i + 1);
        w.price = D("100.5");
        w.qty = D("1.5");
        if (i == 2) w.name = QString(37, u'н');            // 2 lines at 36
        if (i == 3) w.comment = QString(65, u'к');         // 3 lines at 32
        order.works.push_back(w);
    }
    PartLine litre;
    litre.name = QStringLiteral("Масло");
    litre.qty = D("4.5");
    litre.unit = QStringLiteral("л");
    litre.price = D("12345.5");
    // The same line without a unit: its quantity is written as a number, while the one with a unit
    // becomes text with a decimal comma.
    PartLine none_unit = litre;
    none_unit.unit = QString();
    none_unit.qty = D(2LL);
    order.parts = {litre, none_unit};
    Json settings = xlsx_test::demo_settings();
    settings["agreement"] = QString(301, u'у').toStdString();  // 3 lines at 150
    // A width of 0 means no padding, so the title shows 3 where the demo width of 6 shows 000003.
    settings["number_width"] = 0;
    const Package p = write(order, settings);

    // Label rows grow by 14.5 points a line plus 4: two lines give 33 and three give 47.5. The car
    // reaches two lines through its line break alone.
    EXPECT_EQ(p.row_height(6), 33);
    EXPECT_EQ(p.row_height(8), 33);
    EXPECT_EQ(p.row_height(11), 47.5);
    // Works from row 15: the second line has no name and no number, the third shows 3.
    EXPECT_EQ(number_of(p, "A15"), 1);
    EXPECT_FALSE(number_of(p, "A16"));
    EXPECT_TRUE(p.cell(QStringLiteral("A16")).exists);
    EXPECT_EQ(number_of(p, "A17"), 3);
    // Table rows use 13.5 points a line plus 4, which gives 31 for two lines and 44.5 for three.
    EXPECT_EQ(p.row_height(17), 31);
    EXPECT_EQ(p.row_height(18), 44.5);
    EXPECT_EQ(number_of(p, "D15"), 1.5);
    EXPECT_EQ(number_of(p, "E15"), 100.5);
    EXPECT_EQ(p.cell(QStringLiteral("E15")).style.num_fmt, 4);
    // 100.5 * 1.5 = 150.75: the fractional quantity enters the sum exactly.
    EXPECT_EQ(number_of(p, "F15"), 150.75);
    EXPECT_EQ(number_of(p, "A54"), 40);
    // Parts after 40 work lines: title 56, header 57, lines 58 and 59.
    EXPECT_EQ(text_of(p, "A56"), "Запчасти и материалы");
    EXPECT_EQ(text_of(p, "D58"), "4,5 л");
    EXPECT_EQ(p.cell(QStringLiteral("D58")).style.horizontal, "center");
    EXPECT_EQ(number_of(p, "D59"), 2);
    // 61 and 62 hold the two sums, so the discount is at 63. The demo order's percent flag is
    // still set, and 7.5 is printed with a comma.
    EXPECT_EQ(text_of(p, "A63"), "Скидка (7,5%), ₽");
    EXPECT_EQ(text_of(p, "C2"), "ЗАКАЗ-НАРЯД № 3");
    // Terms row 70 (28 + W + P), signatures 72.
    EXPECT_EQ(p.row_height(70), 37);
    EXPECT_EQ(text_of(p, "A72"), "Мастер: " + QString(22, u'_'));
    EXPECT_EQ(p.row_height(72), 21.75);
}

TEST_F(XlsxFile, AmountDueFormatsAndMasterName) {
    Order order;
    WorkLine w;
    w.name = QStringLiteral("Диагностика");
    w.price = D("12345.5");
    order.works = {w};
    order.master = QStringLiteral("  Иван Петров ");
    Json settings = plain_settings();
    settings["agreement"] = QString(151, u'а').toStdString();
    Package p = write(order, settings);
    // With one work line and no parts the amount due is at row 24. The price has a fraction, so
    // the two-decimal format applies; the whole price further down switches it back.
    EXPECT_EQ(number_of(p, "F24"), 12345.5);
    EXPECT_EQ(p.cell(QStringLiteral("F24")).style.num_fmt, 4);
    // 151 characters need two lines at 150, and 2 * 11 + 4 = 26, just above the 25.5 used without
    // an agreement.
    EXPECT_EQ(p.row_height(30), 26);
    EXPECT_EQ(text_of(p, "A32"), "Мастер: Иван Петров " + QString(22, u'_'));

    order.works[0].price = D(12345LL);
    p = write(order, settings, QStringLiteral("form.xlsx"));  // replaces the file
    EXPECT_EQ(number_of(p, "F24"), 12345);
    EXPECT_EQ(p.cell(QStringLiteral("F24")).style.num_fmt, 3);
}

// ---------------------------------------------------------------- failures

TEST_F(XlsxFile, RefusedTargetsLeaveNothingBehind) {
    const QString folder = dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/taken.xlsx")));  // a folder where the file should go
    // A plain file in the place of a parent folder makes it impossible to create file/sub, even
    // for a user with full rights.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Json long_agreement = plain_settings();
    // Excel holds at most 32,767 characters in a cell, so 40,000 must be refused rather than cut.
    long_agreement["agreement"] = std::string(40000, 'a');

    const struct {
        QString path;
        Json settings;
        const char* message;
    } cases[] = {
        {folder + QStringLiteral("/taken.xlsx"), plain_settings(), "Не удалось сохранить книгу Excel"},
        {dir.filePath(QStringLiteral("file/sub/form.xlsx")), plain_settings(), "не удалось создать папку"},
        {folder + QStringLiteral("/long.xlsx"), long_agreement, "длиннее 32 767 знаков"},
    };
    for (const auto& c : cases) {
        // Hidden entries are listed too, so a temporary file left by a failed save would show up
        // as a difference.
        const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        try {
            save_xlsx(Order{}, c.settings, c.path);
            FAIL() << "accepted " << c.path.toStdString();
        } catch (const XlsxError& e) {
            EXPECT_TRUE(e.message().contains(U(c.message))) << e.what();
        }
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
        EXPECT_TRUE(QDir(folder + QStringLiteral("/taken.xlsx")).isEmpty());
    }
}

TEST_F(XlsxFile, CreatesMissingFolders) {
    const QString path = dir.filePath(QStringLiteral("a/b/c/наряд.xlsx"));
    EXPECT_EQ(save_xlsx(Order{}, plain_settings(), path), path);
    EXPECT_TRUE(QFileInfo(path).isFile());
    // The finished file must be alone in the new folder; a leftover working file, hidden or not,
    // would fail the comparison.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("a/b/c"))).entryList(QDir::Files | QDir::Hidden), QStringList{"наряд.xlsx"});
}
