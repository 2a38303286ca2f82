#pragma once
// The work order as an XLSX workbook: the same form as the printed one, in six
// columns A to F on one sheet that prints on A4 portrait, one page wide.
//
// The XLSX library writes each cell once and cannot read a cell back, while
// the form styles some cells more than once (a merge borders its whole range,
// then the top-left cell gets its value and font). So build_workbook first
// fills a model in memory (XlsxWorkbook), and XlsxWorkbook::save writes that
// model through the library in one pass.

#include "app/core/decimal.h"
#include "app/core/errors.h"
#include "app/core/json.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace app {

struct Order;

// A workbook that could not be built or written; the message is one Russian
// sentence for the person at the desk.
class XlsxError : public UserError {
public:
    using UserError::UserError;
};

// ---------------------------------------------------------------- styles

// Colours are RGB without alpha (the file stores them as FFrrggbb).
enum class LineStyle : std::uint8_t { Thin, Medium };

struct BorderSide {
    LineStyle style = LineStyle::Thin;
    std::uint32_t color = 0;
    friend auto operator<=>(const BorderSide&, const BorderSide&) = default;
};

struct Border {
    std::optional<BorderSide> left{}, right{}, top{}, bottom{};
    friend auto operator<=>(const Border&, const Border&) = default;
};

// A solid pattern fill of one colour.
struct Fill {
    std::uint32_t color = 0;
    friend auto operator<=>(const Fill&, const Fill&) = default;
};

enum class HAlign : std::uint8_t { General, Left, Center, Right };
enum class VAlign : std::uint8_t { Center, Top, Bottom };

extern const char* const FONT;  // every cell written through _Sheet::cell
extern const BorderSide GRID;   // thin grey
extern const BorderSide THICK;  // medium black
extern const Border BOX;        // GRID on all four sides
extern const Border BOX_THICK;  // THICK on all four sides
extern const Fill FILL_LABEL;   // light grey: label cells, the sum column
extern const Fill FILL_HEAD;    // grey: table headers
// Widths of columns A to F in the file's character units, as they are stored.
extern const std::vector<std::pair<char, double>> COL_WIDTHS;
inline constexpr double ROW_H = 18.75;  // one line of text, points

// ---------------------------------------------------------------- the workbook model

// A cell value: nothing, a text, a floating-point number or a whole number.
struct CellValue {
    enum class Kind : std::uint8_t { None, Text, Number, Integer };
    Kind kind = Kind::None;
    QString text;
    double number = 0;
    long long integer = 0;

    CellValue() = default;
    CellValue(const QString& t) : kind(Kind::Text), text(t) {}
    CellValue(const char16_t* t) : kind(Kind::Text), text(QString::fromUtf16(t)) {}
    CellValue(double n) : kind(Kind::Number), number(n) {}
    CellValue(long long n) : kind(Kind::Integer), integer(n) {}
    CellValue(int n) : kind(Kind::Integer), integer(n) {}
    bool is_none() const { return kind == Kind::None; }
};

// Everything a cell looks like. Equal styles share one format in the file.
struct CellStyle {
    // False for a cell only bordered by a merge: it keeps the library's
    // default font and alignment, and only fill, border and format apply.
    bool font_set = false;
    bool bold = false;
    int size = 10;
    std::optional<std::uint32_t> color;  // none: the automatic colour
    HAlign h = HAlign::General;
    VAlign v = VAlign::Center;
    bool wrap = false;
    std::optional<Fill> fill;
    std::optional<Border> border;
    std::string num_format;  // UTF-8; empty: General
    friend auto operator<=>(const CellStyle&, const CellStyle&) = default;
};

struct Cell {
    CellValue value;
    CellStyle style;
};

// A rectangle of cells, counted from 0.
struct CellRange {
    int first_row = 0, first_col = 0, last_row = 0, last_col = 0;
};

// A picture anchored at one cell, its displayed size in pixels.
struct Picture {
    QByteArray png;       // the encoded picture as it goes into the file
    int pixel_width = 0;  // of the picture itself
    int pixel_height = 0;
    int row = 0, col = 0;          // anchor cell, from 0
    int x_offset = 0, y_offset = 0;  // pixels from the anchor cell's top-left corner
    int width = 0, height = 0;       // displayed size, pixels
};

struct PageSetup {
    std::optional<CellRange> print_area;
    bool portrait = true;
    int paper = 9;  // A4
    int fit_width = 1, fit_height = 0;
    double margin_left = 0.4, margin_right = 0.4, margin_top = 0.5, margin_bottom = 0.5;
    bool gridlines = false;
};

struct Worksheet {
    QString name;
    std::map<std::pair<int, int>, Cell> cells;  // (row, column) from 0
    std::vector<CellRange> merges;
    std::map<int, double> row_heights;     // row from 0 → points
    std::vector<int> column_pixels;        // columns A, B, … in pixels
    std::optional<Picture> picture;
    PageSetup page;
};

// The built workbook, not yet written: one worksheet.
class XlsxWorkbook {
public:
    Worksheet sheet;
    // Writes the file at path through the XLSX library, replacing it. Throws
    // XlsxError; nothing is written on failure beyond what the caller asked.
    void save(const QString& path) const;
};

// ---------------------------------------------------------------- the sheet writer

// Keyword options of _Sheet::cell.
struct CellOptions {
    bool bold = false;
    int size = 10;
    std::optional<std::uint32_t> color{};
    std::optional<Fill> fill{};
    std::optional<Border> border{};
    HAlign h = HAlign::General;
    VAlign v = VAlign::Center;
    bool wrap = false;
    std::optional<QString> fmt{};
};

// Writes cells of one worksheet by A1-style references; row is the current
// row from 1, moved only by the layout code.
class _Sheet {
public:
    explicit _Sheet(Worksheet& ws) : ws(ws) {}

    // Value when given (nothing keeps the cell's value); font and alignment
    // always; fill, border and number format only when given.
    Cell& cell(QStringView ref, const CellValue& value = {}, const CellOptions& o = {});
    // Merges the range ("A5:B5"); with a border, every cell of it gets that border.
    void merge(QStringView rng, const std::optional<Border>& border = std::nullopt);
    // Height of row (from 1), by default of the current row, in points.
    void height(double h, std::optional<int> row = std::nullopt);

    Worksheet& ws;
    int row = 1;
};

// "#,##0" for a whole amount, "#,##0.00" otherwise (the value is not rounded).
QString _num_format(const Decimal& value);
// Printed lines a text takes at chars_per_line characters a line; at least 1.
int _lines_needed(const QString& text, int chars_per_line);
// Places the picture at path (if it is an existing regular file) in the
// header, fitted into 104 × 122 pixels and centred over 270 pixels from the
// left of column C, 12 pixels below the top of row 1. Throws XlsxError for a
// file that is no readable picture.
void _put_logo(Worksheet& ws, const QString& path);

// ---------------------------------------------------------------- the work-order form

// A line of a table on the form: name, extra text, quantity (a number, a text
// or nothing), price and sum.
struct TableLine {
    QString name;
    QString extra;
    CellValue qty;
    std::optional<Decimal> price;
    std::optional<Decimal> sum;
};

void _label_row(_Sheet& s, const QString& label, const QString& value);
void _table(_Sheet& s, const QString& title, const std::vector<QString>& headers,
            const std::vector<TableLine>& rows);

XlsxWorkbook build_workbook(const Order& order, const Json& settings);
// Writes the form to path (its folders are created); returns the path. The
// file appears only complete: it is written beside the target and renamed.
QString save_xlsx(const Order& order, const Json& settings, const QString& path);

}  // namespace app
