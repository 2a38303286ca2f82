/*
 * Lays out a work order as an in-memory sheet and writes that sheet to an .xlsx file through
 * libxlsxwriter. build_workbook moves one shared row cursor, the row of _Sheet, down the form; the
 * row helpers write at the cursor and then step it on, so the order of calls is the order on
 * paper. Nothing reaches the library until XlsxWorkbook::save, where write_sheet replays the
 * model: sizes, merges, cells, picture, page setup. The library writes to a pending file, which is
 * put in place after the package has been closed, synced and checked for its end record. Library
 * refusals travel as LibraryFailure inside save and leave it as XlsxError with a sentence naming
 * the file.
 */
#include "app/docs/export_xlsx.h"

#include "app/core/pystr.h"
#include "app/docs/doc_files.h"
#include "app/model/models.h"
#include "app/model/paths.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <xlsxwriter.h>

#include <clocale>
#include <locale.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <system_error>

namespace app {

// ---------------------------------------------------------------- styles

const char* const FONT = "Arial";
const BorderSide GRID{LineStyle::Thin, 0x6E6E6E};
const BorderSide THICK{LineStyle::Medium, 0x000000};
// Copies GRID, so it has to stay below it: constants of one source file are initialised in the
// order they are defined. The same holds for BOX_THICK and THICK.
const Border BOX{GRID, GRID, GRID, GRID};
const Border BOX_THICK{THICK, THICK, THICK, THICK};
const Fill FILL_LABEL{0xF2F2F2};
const Fill FILL_HEAD{0xE3E3E3};
// The position in this list decides the column, not the letter: build_workbook pushes the widths
// in order and write_sheet uses the index as the column number. A new entry therefore has to keep
// the order A, B, C without gaps.
const std::vector<std::pair<char, double>> COL_WIDTHS{
    {'A', 5.0}, {'B', 32.15}, {'C', 26.43}, {'D', 10.71}, {'E', 17.86}, {'F', 19.29}};

namespace {

// A stored column width w (character units of the default 11-pixel font,
// 7 pixels a character plus the 5-pixel padding already folded in) is w × 7
// pixels on screen; the library takes pixels and stores exactly that width
// back, to its 1/256 resolution.
int width_pixels(double width) { return static_cast<int>(std::lround(width * 7.0)); }

// "C2" → (row 1, column 2), both from 0.
std::pair<int, int> parse_ref(QStringView ref) {
    // Letters are read as a base-26 number whose digits run from 1 to 26, so "AA10" gives 1, then
    // 1 × 26 + 1 = 27, and returns row 9, column 26. Lower-case letters are not accepted.
    int col = 0;
    qsizetype i = 0;
    while (i < ref.size() && ref[i] >= u'A' && ref[i] <= u'Z') {
        col = col * 26 + (ref[i].unicode() - u'A' + 1);
        ++i;
    }
    bool ok = false;
    const int row = ref.mid(i).toInt(&ok);
    // Refuses a reference with no letters, with no readable number after them, or with row 0,
    // since rows are counted from 1 in the text and row - 1 would be negative.
    if (i == 0 || !ok || row < 1) throw ValueError(QStringLiteral("Неверный адрес ячейки: %1.").arg(ref));
    return {row - 1, col - 1};
}

// The two corners may come in either order: "F2:A1" gives the same range as "A1:F2". A single
// reference without a colon is refused, not taken as a range of one cell.
CellRange parse_range(QStringView rng) {
    const qsizetype colon = rng.indexOf(u':');
    if (colon < 0) throw ValueError(QStringLiteral("Неверный диапазон ячеек: %1.").arg(rng));
    const auto [r1, c1] = parse_ref(rng.left(colon));
    const auto [r2, c2] = parse_ref(rng.mid(colon + 1));
    return {std::min(r1, r2), std::min(c1, c2), std::max(r1, r2), std::max(c1, c2)};
}

// "C" and 2 → "C2"; "A", "F" and 2 → "A2:F2".
QString at(char col, int row) { return QChar(col) + QString::number(row); }
// Columns are single letters here, which is enough for the form's A to F; a column past Z cannot
// be written this way, although parse_ref would read it.
QString span(char from, char to, int row) { return at(from, row) + u':' + at(to, row); }

// A missing or null setting gives an empty text, so callers need no check of their own. A value
// that is not a string is printed as JSON: the number 5 becomes "5".
QString text_setting(const Json& settings, const char* key) {
    if (!settings.is_object()) return {};
    const auto it = settings.find(key);
    if (it == settings.end() || it->is_null()) return QStringLiteral("");
    if (it->is_string()) return qstr(*it);
    return dumps_q(*it);
}

}  // namespace

// ---------------------------------------------------------------- the sheet writer

Cell& _Sheet::cell(QStringView ref, const CellValue& value, const CellOptions& o) {
    // Creates the cell on first use, otherwise edits the one already there. Font, alignment and
    // wrapping are replaced on every call, while value, fill, border and number format change only
    // when given. A border set by an earlier merge() thus survives a later call that names none.
    Cell& c = ws.cells[parse_ref(ref)];
    if (!value.is_none()) c.value = value;
    c.style.font_set = true;
    c.style.bold = o.bold;
    c.style.size = o.size;
    c.style.color = o.color;
    c.style.h = o.h;
    c.style.v = o.v;
    c.style.wrap = o.wrap;
    if (o.fill) c.style.fill = o.fill;
    if (o.border) c.style.border = o.border;
    if (o.fmt) c.style.num_format = o.fmt->toStdString();
    return c;
}

// The border is stored on every cell of the range, not just the top-left one, because a
// spreadsheet draws the outline of a merged area from the edges of the cells it covers. Without a
// border the cells' styles are left alone.
void _Sheet::merge(QStringView rng, const std::optional<Border>& border) {
    const CellRange r = parse_range(rng);
    ws.merges.push_back(r);
    if (!border) return;
    for (int row = r.first_row; row <= r.last_row; ++row)
        for (int col = r.first_col; col <= r.last_col; ++col) ws.cells[{row, col}].style.border = border;
}

// Takes row numbers counted from 1, like the cell references, and stores them from 0. Without an
// explicit row it acts on the cursor, so it has to be called before the cursor is moved on.
void _Sheet::height(double h, std::optional<int> at) { ws.row_heights[at.value_or(row) - 1] = h; }

// Whole amounts are shown without decimals and others with two: 1500 gets "#,##0" and 1500.5 gets
// "#,##0.00". write_sheet's format cache recognises exactly these two texts, so a change here has
// to be matched there.
QString _num_format(const Decimal& value) {
    const Decimal d = D(value);
    return d.is_whole() ? QStringLiteral("#,##0") : QStringLiteral("#,##0.00");
}

// An estimate by character count, used to set row heights, since the model holds no font metrics.
// chars_per_line has to be above 0, as it is the divisor.
int _lines_needed(const QString& text, int chars_per_line) {
    int total = 0;
    for (QStringView part : QStringView(text).split(u'\n')) {
        const qsizetype n = py_len(part);
        // Rounds up, and counts an empty line as one. Parts of 10, 0 and 81 characters at 80 per
        // line give 1 + 1 + 2 = 4.
        total += std::max<int>(1, static_cast<int>((n + chars_per_line - 1) / chars_per_line));
    }
    return std::max(total, 1);
}

namespace {

// The PNG without its resolution chunk: the library would otherwise scale the
// displayed size by 96 / the picture's DPI, while the form fixes the size in
// screen pixels whatever the file says.
QByteArray without_phys(const QByteArray& png) {
    static const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    // Data that does not start as a PNG is handed back untouched.
    if (!png.startsWith(signature)) return png;
    QByteArray out = signature;
    qsizetype at = 8;
    // A PNG chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte checksum, so
    // 12 bytes is the smallest one and the data length comes on top of that.
    while (at + 12 <= png.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(png.constData() + at);
        const quint32 length = (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
        const qsizetype chunk = 12 + qsizetype(length);
        // A length above the format's limit, or one running past the end of the data, stops the
        // walk; the rest is then copied unparsed below instead of being read out of bounds.
        if (length > 0x7FFFFFFFu || at + chunk > png.size()) break;
        // Each checksum covers only its own chunk, so a chunk can be left out whole without
        // recalculating the others.
        if (png.mid(at + 4, 4) != "pHYs") out.append(png.constData() + at, chunk);
        at += chunk;
    }
    out.append(png.constData() + at, png.size() - at);  // whatever is left, as it was
    return out;
}

}  // namespace

// Fits the logo into the form's header and stores it in the model. A path that names no existing
// file leaves the form without a logo, but a file that exists and cannot be decoded raises
// XlsxError and so stops the whole export.
void _put_logo(Worksheet& ws, const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) return;

    QImageReader reader(path);
    QSize size = reader.size();
    QByteArray png;
    // A PNG is kept as its original bytes; its size comes from the reader, so it need not be
    // decoded and encoded again.
    if (reader.format() == "png" && size.isValid()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) png = file.readAll();
    }
    // Reached for other formats, and for a PNG whose bytes could not be read. The picture is
    // decoded and re-encoded, because the model carries PNG data only.
    if (png.isEmpty()) {
        const QImage image = reader.read();
        if (image.isNull())
            throw XlsxError(QStringLiteral("Логотип «%1» не удалось прочитать как картинку.").arg(path));
        // Taken from the decoded image, since the reader may not know the size of some formats
        // before reading them.
        size = image.size();
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    if (size.width() <= 0 || size.height() <= 0)
        throw XlsxError(QStringLiteral("Логотип «%1» не удалось прочитать как картинку.").arg(path));

    // One factor for both sides keeps the proportions, and the tighter limit wins: a 208 × 100
    // logo gets min(0.5, 1.22) = 0.5 and is shown at 104 × 50. A small logo is enlarged by the
    // same rule. Sizes of 0 have been refused above, so the division is defined.
    const double k = std::min(104.0 / size.width(), 122.0 / size.height());
    Picture pic;
    pic.png = without_phys(png);
    pic.pixel_width = size.width();
    pic.pixel_height = size.height();
    pic.width = static_cast<int>(size.width() * k);
    pic.height = static_cast<int>(size.height() * k);
    pic.row = 0;
    pic.col = 2;
    // Centres the logo in a strip of 270 pixels starting at column C: a width of 104 gives an
    // offset of 83.
    pic.x_offset = std::max(0, (270 - pic.width) / 2);
    pic.y_offset = 12;
    ws.picture = std::move(pic);
}

// ---------------------------------------------------------------- the work-order form

void _label_row(_Sheet& s, const QString& label, const QString& value) {
    const int r = s.row;
    s.merge(span('A', 'B', r), BOX);
    s.cell(at('A', r), label, {.bold = true, .fill = FILL_LABEL, .border = BOX});
    s.merge(span('C', 'F', r), BOX);
    s.cell(at('C', r), value.isEmpty() ? QStringLiteral("") : value,
           {.border = BOX, .h = HAlign::Left, .wrap = true});
    // Merged cells do not grow by themselves in a spreadsheet, so the height is worked out from
    // the text: 200 characters at 80 per line need 3 lines, that is 14.5 × 3 + 4 = 47.5 points,
    // unless ROW_H is larger.
    s.height(std::max(ROW_H, 14.5 * _lines_needed(value, 80) + 4));
    s.row += 1;
}

// Takes up a title row, a heading row and one row per line, and leaves the cursor on the row right
// after the last line; any gap below is up to the caller. Headers past the sixth are ignored.
void _table(_Sheet& s, const QString& title, const std::vector<QString>& headers,
            const std::vector<TableLine>& rows) {
    int r = s.row;
    s.merge(span('A', 'F', r));
    s.cell(at('A', r), title, {.bold = true, .size = 11, .v = VAlign::Bottom});
    s.height(24);
    s.row += 1;

    r = s.row;
    for (int i = 0; i < 6 && i < static_cast<int>(headers.size()); ++i)
        s.cell(at(char('A' + i), r), headers[i],
               {.bold = true, .size = 9, .fill = FILL_HEAD, .border = BOX, .h = HAlign::Center, .wrap = true});
    s.height(27.75);
    s.row += 1;

    // With no lines the table still prints one blank boxed row instead of ending at its headings.
    static const std::vector<TableLine> one_empty{TableLine{}};
    const std::vector<TableLine>& lines = rows.empty() ? one_empty : rows;
    long long position = 0;
    for (const TableLine& line : lines) {
        ++position;
        r = s.row;
        // A line without a name shows no number but still uses one up: the lines "", "Oil" are
        // numbered blank and 2.
        s.cell(at('A', r), line.name.isEmpty() ? CellValue{} : CellValue{position},
               {.size = 9, .color = 0x595959, .border = BOX, .h = HAlign::Center});
        s.cell(at('B', r), line.name, {.border = BOX, .wrap = true});
        s.cell(at('C', r), line.extra, {.size = 9, .border = BOX, .wrap = true});
        s.cell(at('D', r), line.qty, {.border = BOX, .h = HAlign::Center});
        // Reads the current r by reference, so it writes to the row of the line being handled. A
        // missing amount stays a blank cell with its box and fill, not a zero.
        const auto money_cell = [&](char col, const std::optional<Decimal>& v, std::optional<Fill> fill) {
            s.cell(at(col, r), v ? CellValue{v->to_double()} : CellValue{},
                   {.fill = fill, .border = BOX, .fmt = _num_format(v ? *v : Decimal{})});
        };
        money_cell('E', line.price, std::nullopt);
        money_cell('F', line.sum, FILL_LABEL);
        // The longer of the two wrapping texts sets the height: a 40-character name needs 2 lines
        // and a 70-character extra text 3, so the row gets 13.5 × 3 + 4 = 44.5 points, unless
        // ROW_H is larger.
        const int n = std::max(_lines_needed(line.name, 36), _lines_needed(line.extra, 32));
        s.height(std::max(ROW_H, 13.5 * n + 4));
        s.row += 1;
    }
}

// The header, the title and the thin row below it sit at fixed rows 1 to 3; from row 4 on each
// position follows from the cursor, because the tables vary in length. A row inserted after that
// needs no other addresses changed.
XlsxWorkbook build_workbook(const Order& order, const Json& settings) {
    XlsxWorkbook wb;
    Worksheet& ws = wb.sheet;
    ws.name = QStringLiteral("Заказ-наряд");
    for (const auto& [letter, width] : COL_WIDTHS) ws.column_pixels.push_back(width_pixels(width));
    _Sheet s(ws);

    // Header: the organisation, the logo, the contacts.
    s.height(109.5);
    s.merge(u"A1:B1");
    s.cell(u"A1", text_setting(settings, "slogan"), {.bold = true, .size = 12, .h = HAlign::Center, .wrap = true});
    s.merge(u"C1:D1");
    _put_logo(ws, logo_path(settings));
    QStringList contacts;
    for (const char* key : {"phone1", "phone2"}) {
        // Blank phones and a blank address are skipped before joining, so the contact cell never
        // has an empty line or a label with nothing after it.
        const QString phone = py_strip(text_setting(settings, key));
        if (!phone.isEmpty()) contacts << QStringLiteral("Тел.: ") + phone;
    }
    const QString address = py_strip(text_setting(settings, "address"));
    if (!address.isEmpty()) contacts << QStringLiteral("Адрес: ") + address;
    s.merge(u"E1:F1");
    s.cell(u"E1", contacts.join(u'\n'), {.size = 9, .color = 0x262626, .h = HAlign::Center, .wrap = true});

    // Title.
    const QString number = order_title(settings, order.number);
    s.row = 2;
    s.height(31.5);
    s.merge(u"C2:D2");
    const Border underline{.bottom = THICK};
    s.cell(u"C2", QStringLiteral("ЗАКАЗ-НАРЯД № ") + number,
           {.bold = true, .size = 17, .border = underline, .h = HAlign::Center});
    // The title's merge was made without a border, so the right half of the underline has to be
    // put on D2 separately. The empty value leaves the covered cell without content.
    s.cell(u"D2", {}, {.border = underline});
    s.row = 3;
    s.height(7.5);
    s.row = 4;

    _label_row(s, QStringLiteral("Номер заказ-наряда"), number);
    _label_row(s, QStringLiteral("Дата"), order.date);
    _label_row(s, QStringLiteral("Клиент"), order.client);
    _label_row(s, QStringLiteral("Телефон / мессенджер"), order.phone);
    _label_row(s, QStringLiteral("Автомобиль (марка, модель, год)"), order.car);
    _label_row(s, QStringLiteral("Госномер / VIN"), order.plate_vin);
    _label_row(s, QStringLiteral("Пробег, км"), order.mileage);
    _label_row(s, QStringLiteral("Причина обращения"), order.reason);
    s.row += 1;

    std::vector<TableLine> works;
    for (const WorkLine& w : order.works) works.push_back({w.name, w.comment, w.qty.to_double(), w.price, w.total()});
    _table(s, QStringLiteral("Работы"),
           {QStringLiteral("№"), QStringLiteral("Наименование работы"), QStringLiteral("Комментарий"), QStringLiteral("Кол-во"), QStringLiteral("Цена, ₽"), QStringLiteral("Сумма, ₽")}, works);
    s.row += 1;

    std::vector<TableLine> parts;
    for (const PartLine& p : order.parts) {
        // A count in pieces, or without a unit, is stored as a number that formulas can use; with
        // another unit the cell holds text such as "4,5 л", which cannot be summed.
        const CellValue qty = (p.unit.isEmpty() || p.unit == u"шт") ? CellValue{p.qty.to_double()}
                                                                     : CellValue{p.qty_text()};
        parts.push_back({p.name, p.article, qty, p.price, p.total()});
    }
    _table(s, QStringLiteral("Запчасти и материалы"),
           {QStringLiteral("№"), QStringLiteral("Наименование"), QStringLiteral("Артикул / производитель"), QStringLiteral("Кол-во"), QStringLiteral("Цена, ₽"), QStringLiteral("Сумма, ₽")}, parts);
    s.height(9.75);
    s.row += 1;

    QString discount_label = QStringLiteral("Скидка, ₽");
    // Only the label shows the percentage, for example "Скидка (10%), ₽" for a discount of 10
    // percent; the cell beside it holds the amount in money from discount_amount(). A percentage
    // discount of zero keeps the plain label.
    if (order.discount_percent && D(order.discount) > Decimal{})
        discount_label = QStringLiteral("Скидка (") + fmt_num(order.discount) + QStringLiteral("%), ₽");
    // Printed in this order; due marks the payable total, which gets larger type, a thick box and
    // a taller row.
    const struct {
        QString label;
        Decimal value;
        bool due;
    } totals[] = {
        {QStringLiteral("Итого работы, ₽"), order.works_total(), false},
        {QStringLiteral("Итого запчасти, ₽"), order.parts_total(), false},
        {discount_label, order.discount_amount(), false},
        {QStringLiteral("К ОПЛАТЕ, ₽"), order.total(), true},
    };
    for (const auto& t : totals) {
        const int r = s.row;
        s.merge(span('A', 'E', r));
        s.cell(at('A', r), t.label, {.bold = true, .size = t.due ? 12 : 10, .h = HAlign::Right});
        // The sums are calculated by the order in Decimal and become floating point only here, as
        // plain values; the sheet has no formulas, so editing a line in the spreadsheet does not
        // update them.
        s.cell(at('F', r), t.value.to_double(),
               {.bold = t.due, .size = t.due ? 12 : 10, .border = t.due ? BOX_THICK : BOX, .h = HAlign::Right,
                .fmt = _num_format(t.value)});
        s.height(t.due ? 25.5 : ROW_H);
        s.row += 1;
    }
    s.height(9.75);
    s.row += 1;

    _label_row(s, QStringLiteral("Гарантия на работу"), order.warranty);
    _label_row(s, QStringLiteral("Рекомендации мастера"), order.recommendations);
    _label_row(s, QStringLiteral("Следующий визит"), order.next_visit);
    s.row += 1;

    const QString agreement = text_setting(settings, "agreement");
    int r = s.row;
    s.merge(span('A', 'F', r));
    s.cell(at('A', r), agreement, {.size = 8, .color = 0x404040, .v = VAlign::Top, .wrap = true});
    s.height(std::max(25.5, 11.0 * _lines_needed(agreement, 150) + 4));
    // Steps over the terms and leaves one empty row before the signatures.
    s.row += 2;

    r = s.row;
    const QString master = py_strip(order.master);
    s.height(21.75);
    s.merge(span('A', 'C', r));
    // Without a master the name and its trailing space are dropped and only the line to sign on
    // remains.
    s.cell(at('A', r),
           QStringLiteral("Мастер: ") + (master.isEmpty() ? QString() : master + u' ') + QString(22, u'_'),
           {.size = 9, .v = VAlign::Bottom});
    s.merge(span('D', 'F', r));
    s.cell(at('D', r), QStringLiteral("Клиент: ") + QString(27, u'_'), {.size = 9, .v = VAlign::Bottom});

    // The cursor still stands on the signature row, so s.row - 1 is that row counted from 0. A row
    // added below it has to move the cursor first, or it will be left out of the printout.
    ws.page.print_area = CellRange{0, 0, s.row - 1, 5};
    return wb;
}

// ---------------------------------------------------------------- writing the file

namespace {

// Why the library refused, as the end of save_failure's sentence.
QString lxw_reason(lxw_error code) {
    switch (code) {
    case LXW_ERROR_MEMORY_MALLOC_FAILED:
        return QStringLiteral("не хватило памяти.");
    case LXW_ERROR_CREATING_XLSX_FILE:
        return QStringLiteral("нет доступа к папке или файл занят другой программой.");
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
        return QStringLiteral("не удалось записать временный файл: нет места на диске или нет доступа к временной папке.");
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_PARAMETER_ERROR:
    case LXW_ERROR_ZIP_BAD_ZIP_FILE:
    case LXW_ERROR_ZIP_INTERNAL_ERROR:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
        return QStringLiteral("ошибка записи на диск (возможно, он заполнен).");
    case LXW_ERROR_FEATURE_NOT_SUPPORTED:
        return QStringLiteral("такая возможность не поддерживается.");
    case LXW_ERROR_SHEETNAME_LENGTH_EXCEEDED:
    case LXW_ERROR_INVALID_SHEETNAME_CHARACTER:
    case LXW_ERROR_SHEETNAME_START_END_APOSTROPHE:
    case LXW_ERROR_SHEETNAME_ALREADY_USED:
        return QStringLiteral("недопустимое название листа.");
    case LXW_ERROR_32_STRING_LENGTH_EXCEEDED:
    case LXW_ERROR_128_STRING_LENGTH_EXCEEDED:
    case LXW_ERROR_255_STRING_LENGTH_EXCEEDED:
        return QStringLiteral("текст слишком длинный для этого места книги.");
    case LXW_ERROR_MAX_STRING_LENGTH_EXCEEDED:
        return QStringLiteral("текст в ячейке длиннее 32 767 знаков; сократите его.");
    case LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE:
        return QStringLiteral("ячейка за пределами листа.");
    case LXW_ERROR_IMAGE_DIMENSIONS:
        return QStringLiteral("размеры логотипа не удалось прочитать; выберите другую картинку.");
    default:
        return QStringLiteral("библиотека книг Excel сообщила об ошибке (код %1).").arg(int(code));
    }
}

// A refusal of the library while the workbook is written; save() turns it
// into a sentence that names the file.
struct LibraryFailure {
    // Not an XlsxError, so the catch in save() picks up these alone and lets the finished
    // sentences thrown inside the same try block pass through.
    lxw_error code;
};

// Separates failures while packing the file from the rest, so that save() can report an incomplete
// file for them. lxw_reason lists the same six codes; a new one belongs in both.
bool is_zip_error(lxw_error code) {
    switch (code) {
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_PARAMETER_ERROR:
    case LXW_ERROR_ZIP_BAD_ZIP_FILE:
    case LXW_ERROR_ZIP_INTERNAL_ERROR:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
        return true;
    default:
        return false;
    }
}

const QString kWorkbook = QStringLiteral("книгу Excel");

// Library calls report errors only by their return value, so each call that returns a code goes
// through here; otherwise a refused cell would silently be missing from the file.
void check(lxw_error code) {
    if (code != LXW_NO_ERROR) throw LibraryFailure{code};
}

std::string utf8(const QString& text) { return text.toStdString(); }

// The library's colours: 0 means "not set", so black has its own value.
lxw_color_t lxw_colour(std::uint32_t rgb) { return rgb == 0 ? lxw_color_t(LXW_COLOR_BLACK) : lxw_color_t(rgb); }

uint8_t lxw_line(LineStyle style) { return style == LineStyle::Medium ? LXW_BORDER_MEDIUM : LXW_BORDER_THIN; }

// A workbook given up before it was closed is freed without writing anything.
struct WorkbookFree {
    void operator()(lxw_workbook* wb) const { lxw_workbook_free(wb); }
};

// One library format per distinct style: the map is the cache.
class Formats {
public:
    explicit Formats(lxw_workbook* wb) : wb_(wb) {}

    lxw_format* get(const CellStyle& style) {
        auto it = cache_.find(style);
        if (it != cache_.end()) return it->second;
        lxw_format* f = workbook_add_format(wb_);
        if (!f) throw LibraryFailure{LXW_ERROR_MEMORY_MALLOC_FAILED};
        // Set by _Sheet::cell. A cell that was only given a border by merge() skips this part and
        // keeps the library's default font and alignment.
        if (style.font_set) {
            format_set_font_name(f, FONT);
            format_set_font_size(f, style.size);
            if (style.bold) format_set_bold(f);
            if (style.color) format_set_font_color(f, lxw_colour(*style.color));
            switch (style.h) {
            case HAlign::General: break;
            case HAlign::Left: format_set_align(f, LXW_ALIGN_LEFT); break;
            case HAlign::Center: format_set_align(f, LXW_ALIGN_CENTER); break;
            case HAlign::Right: format_set_align(f, LXW_ALIGN_RIGHT); break;
            }
            // Horizontal and vertical alignment are separate properties in the library, so this
            // second call does not undo the first.
            switch (style.v) {
            case VAlign::Center: format_set_align(f, LXW_ALIGN_VERTICAL_CENTER); break;
            case VAlign::Top: format_set_align(f, LXW_ALIGN_VERTICAL_TOP); break;
            case VAlign::Bottom: format_set_align(f, LXW_ALIGN_VERTICAL_BOTTOM); break;
            }
            if (style.wrap) format_set_text_wrap(f);
        }
        if (style.fill) {
            // In a solid pattern the visible colour is the foreground one, which is why the fill
            // colour is set there and not as the background.
            format_set_pattern(f, LXW_PATTERN_SOLID);
            format_set_fg_color(f, lxw_colour(style.fill->color));
        }
        if (style.border) {
            using Setter = void (*)(lxw_format*, uint8_t);
            using ColourSetter = void (*)(lxw_format*, lxw_color_t);
            const auto side = [f](const std::optional<BorderSide>& s, Setter line, ColourSetter colour) {
                // A side that is not set gets no line at all; the title's underline, for instance,
                // has only a bottom.
                if (!s) return;
                line(f, lxw_line(s->style));
                colour(f, lxw_colour(s->color));
            };
            const Border& b = *style.border;
            side(b.left, format_set_left, format_set_left_color);
            side(b.right, format_set_right, format_set_right_color);
            side(b.top, format_set_top, format_set_top_color);
            side(b.bottom, format_set_bottom, format_set_bottom_color);
        }
        // The two money formats are built into every reader under these ids.
        if (style.num_format == "#,##0")
            format_set_num_format_index(f, 3);
        else if (style.num_format == "#,##0.00")
            format_set_num_format_index(f, 4);
        else if (!style.num_format.empty())
            format_set_num_format(f, style.num_format.c_str());
        cache_.emplace(style, f);
        return f;
    }

private:
    lxw_workbook* wb_;
    std::map<CellStyle, lxw_format*> cache_;
};

// Copies the model into a new sheet of the open workbook and stops at the first refusal by
// throwing LibraryFailure. The file itself is produced later, by workbook_close.
void write_sheet(lxw_workbook* wb, const Worksheet& model) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, utf8(model.name).c_str());
    // The library returns just a null pointer here, with no code. The length code stands in for it
    // because lxw_reason words all sheet-name errors alike.
    if (!ws) throw LibraryFailure{LXW_ERROR_SHEETNAME_LENGTH_EXCEEDED};
    Formats formats(wb);

    for (std::size_t col = 0; col < model.column_pixels.size(); ++col)
        check(worksheet_set_column_pixels(ws, lxw_col_t(col), lxw_col_t(col), uint32_t(model.column_pixels[col]),
                                          nullptr));
    for (const auto& [row, h] : model.row_heights) check(worksheet_set_row(ws, lxw_row_t(row), h, nullptr));

    // Merged ranges first: the library writes their top-left cell, and the
    // cells of the model then take their place with their own values.
    for (const CellRange& m : model.merges)
        check(worksheet_merge_range(ws, lxw_row_t(m.first_row), lxw_col_t(m.first_col), lxw_row_t(m.last_row),
                                    lxw_col_t(m.last_col), "", nullptr));

    for (const auto& [at, cell] : model.cells) {
        const auto row = lxw_row_t(at.first);
        const auto col = lxw_col_t(at.second);
        lxw_format* f = formats.get(cell.style);
        switch (cell.value.kind) {
        // A blank write with a format still stores the cell, which is how borders and fills of
        // empty and covered cells reach the file.
        case CellValue::Kind::None: check(worksheet_write_blank(ws, row, col, f)); break;
        case CellValue::Kind::Text:
            check(worksheet_write_string(ws, row, col, utf8(cell.value.text).c_str(), f));
            break;
        case CellValue::Kind::Number: check(worksheet_write_number(ws, row, col, cell.value.number, f)); break;
        case CellValue::Kind::Integer:
            // The library has one numeric type, so integers go in as double, exact up to 2^53 and
            // thus far beyond any line number.
            check(worksheet_write_number(ws, row, col, double(cell.value.integer), f));
            break;
        }
    }

    if (const auto& pic = model.picture) {
        lxw_image_options o{};
        o.x_offset = pic->x_offset;
        o.y_offset = pic->y_offset;
        // A scale of 0 means "unscaled" to the library; a sliver of a logo
        // fitted to no pixel at all stays as good as invisible instead.
        o.x_scale = std::max(double(pic->width), 1e-6) / pic->pixel_width;
        o.y_scale = std::max(double(pic->height), 1e-6) / pic->pixel_height;
        o.object_position = LXW_OBJECT_MOVE_DONT_SIZE;
        check(worksheet_insert_image_buffer_opt(ws, lxw_row_t(pic->row), lxw_col_t(pic->col),
                                                reinterpret_cast<const unsigned char*>(pic->png.constData()),
                                                size_t(pic->png.size()), &o));
    }

    const PageSetup& page = model.page;
    if (page.print_area) {
        const CellRange& a = *page.print_area;
        check(worksheet_print_area(ws, lxw_row_t(a.first_row), lxw_col_t(a.first_col), lxw_row_t(a.last_row),
                                   lxw_col_t(a.last_col)));
    }
    if (page.portrait)
        worksheet_set_portrait(ws);
    else
        worksheet_set_landscape(ws);
    worksheet_set_paper(ws, uint8_t(page.paper));
    worksheet_fit_to_pages(ws, uint16_t(page.fit_width), uint16_t(page.fit_height));
    worksheet_set_margins(ws, page.margin_left, page.margin_right, page.margin_top, page.margin_bottom);
    // The true case shows gridlines on screen only; neither choice prints them, so the lines on
    // paper are the cells' own borders.
    worksheet_gridlines(ws, page.gridlines ? uint8_t(LXW_SHOW_SCREEN_GRIDLINES) : uint8_t(LXW_HIDE_ALL_GRIDLINES));
}

// The library prints numbers with the C library's printf, which follows the
// process's locale: under a Russian locale (which Qt switches on) 12345.5 would
// be written as "12345,5" and the workbook would be broken. The writing thread
// uses the C number format while the guard lives; other threads are untouched.
class CNumericLocale {
public:
    CNumericLocale() : c_(newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr))) {
        // If the locale could not be created, the guard does nothing and the thread keeps the
        // locale it had.
        if (c_) previous_ = uselocale(c_);
    }
    ~CNumericLocale() {
        if (!c_) return;
        // The former locale has to be back in use before this one is freed, since freeing a locale
        // a thread still uses is undefined.
        uselocale(previous_);
        freelocale(c_);
    }
    // A copy would free the same locale twice.
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;

private:
    locale_t c_;
    locale_t previous_ = LC_GLOBAL_LOCALE;
};

}  // namespace

// Each failure throws before place() is reached, so only a package that passed every check is put
// at path.
void XlsxWorkbook::save(const QString& path) const {
    const std::filesystem::path target = std::filesystem::absolute(path.toStdString());
    PendingFile temp(target);
    if (temp.error()) throw XlsxError(save_failure(kWorkbook, path, write_reason(temp.error())));
    try {
        // Has to outlive workbook_close, because the library formats the numbers while it
        // assembles the package, not when the cells are written.
        const CNumericLocale numbers_in_c;
        // Zeroed options keep the library's constant-memory mode off. write_sheet returns to
        // earlier rows when it fills in cells after the merges, which that mode does not allow.
        lxw_workbook_options options{};
        std::unique_ptr<lxw_workbook, WorkbookFree> wb(workbook_new_opt(temp.path().c_str(), &options));
        if (!wb) throw LibraryFailure{LXW_ERROR_MEMORY_MALLOC_FAILED};
        write_sheet(wb.get(), sheet);
        // workbook_close frees the workbook even when it fails, so ownership is released first;
        // otherwise WorkbookFree would free it a second time.
        const lxw_error closed = workbook_close(wb.release());
        // The package could not be written to its file: the file is incomplete.
        if (closed == LXW_ERROR_CREATING_XLSX_FILE || closed == LXW_ERROR_CREATING_TMPFILE ||
            closed == LXW_ERROR_READING_TMPFILE || is_zip_error(closed))
            throw XlsxError(save_failure(kWorkbook, path, incomplete_reason()));
        check(closed);
    } catch (const LibraryFailure& failure) {
        throw XlsxError(save_failure(kWorkbook, path, lxw_reason(failure.code)));
    }
    // Forces out write errors that were still pending when the library closed the file, before its
    // tail is read back below.
    if (const int error = temp.sync()) throw XlsxError(save_failure(kWorkbook, path, write_reason(error)));
    // A complete package ends with the zip's end record (22 bytes, no comment):
    // a write the library did not see fail leaves it out.
    if (!file_tail(temp.path(), 22).startsWith(QByteArrayLiteral("PK\x05\x06")))
        throw XlsxError(save_failure(kWorkbook, path, incomplete_reason()));
    if (const int error = temp.place()) throw XlsxError(save_failure(kWorkbook, path, write_reason(error)));
}

// Returns path as it was given, not the absolute form used for the folder. Folders that already
// exist are no error; one that cannot be created is reported by name before the form is built.
QString save_xlsx(const Order& order, const Json& settings, const QString& path) {
    const std::filesystem::path target = std::filesystem::absolute(path.toStdString());
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec)
        throw XlsxError(save_failure(kWorkbook, path,
                                     folder_reason(QString::fromStdString(target.parent_path().string()), ec.value())));
    build_workbook(order, settings).save(path);
    return path;
}

}  // namespace app
