// The work-order form as XLSX beside libxlsxwriter alone writing the same
// workbook: the same cells, formats, merges, row heights, column widths, logo
// and page set-up, with every value written as a literal.
//
// xlsx/store is save_xlsx of the demo order; xlsx/bare is the plain library
// calls. The ratio is what the in-memory sheet model, the format cache, the
// logo preparation and the write-then-rename cost on top of the library.

#include "app/docs/export_xlsx.h"
#include "app/model/legal_text.h"
#include "app/model/models.h"
#include "app/model/paths.h"
#include "tests/docs/xlsx_demo.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The order, the settings and the folder are made before the loop, so only save_xlsx is timed. The
// path stays the same for the whole run, so from the second iteration on each save meets the file
// left by the one before.
void xlsx_store(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("form.xlsx"));
    const app::Order order = xlsx_test::demo_order();
    const app::Json settings = xlsx_test::demo_settings();
    for (auto _ : state) app::save_xlsx(order, settings, path);
}

// The demo form written by hand through the library.
void write_bare(const char* path, const std::string& logo, const std::string& agreement) {
    // The workbook owns the sheet and every format made below. They stay usable until
    // workbook_close at the end, which writes the file and frees them, so no pointer taken from wb
    // may be kept past that call.
    lxw_workbook* wb = workbook_new(path);
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Заказ-наряд");

    // A zero colour or a zero h means "leave the library's default", so black text is asked for by
    // passing 0. The vertical alignment is set on every call. format_set_align serves both
    // directions, because the library tells horizontal from vertical by the constant itself.
    const auto fmt = [wb](int size, bool bold, lxw_color_t color, uint8_t h, uint8_t v, bool wrap) {
        lxw_format* f = workbook_add_format(wb);
        format_set_font_name(f, "Arial");
        format_set_font_size(f, size);
        if (bold) format_set_bold(f);
        if (color) format_set_font_color(f, color);
        if (h) format_set_align(f, h);
        format_set_align(f, v);
        if (wrap) format_set_text_wrap(f);
        return f;
    };
    // Sets all four sides and hands the same format back, so the helpers nest: fill(box(fmt(...)))
    // changes one format in place and makes no second one.
    const auto box = [](lxw_format* f, uint8_t style, lxw_color_t color) {
        format_set_border(f, style);
        format_set_border_color(f, color);
        return f;
    };
    // With a solid pattern it is the foreground colour that fills the cell, which is why the fill
    // is set through format_set_fg_color.
    const auto fill = [](lxw_format* f, lxw_color_t color) {
        format_set_pattern(f, LXW_PATTERN_SOLID);
        format_set_fg_color(f, color);
        return f;
    };
    const uint8_t C = LXW_ALIGN_VERTICAL_CENTER;
    lxw_format* slogan = fmt(12, true, 0, LXW_ALIGN_CENTER, C, true);
    lxw_format* contacts = fmt(9, false, 0x262626, LXW_ALIGN_CENTER, C, true);
    lxw_format* title = fmt(17, true, 0, LXW_ALIGN_CENTER, C, false);
    // The heading has a rule below it and no other border. The heading spans two columns, so
    // title_d repeats the rule for the covered second cell; without it the line would have no
    // format to carry it under that column.
    format_set_bottom(title, LXW_BORDER_MEDIUM);
    format_set_bottom_color(title, LXW_COLOR_BLACK);
    lxw_format* title_d = fmt(10, false, 0, 0, C, false);
    format_set_bottom(title_d, LXW_BORDER_MEDIUM);
    format_set_bottom_color(title_d, LXW_COLOR_BLACK);
    lxw_format* label = fill(box(fmt(10, true, 0, 0, C, false), LXW_BORDER_THIN, 0x6E6E6E), 0xF2F2F2);
    lxw_format* boxed = box(workbook_add_format(wb), LXW_BORDER_THIN, 0x6E6E6E);  // under a merge
    lxw_format* value = box(fmt(10, false, 0, LXW_ALIGN_LEFT, C, true), LXW_BORDER_THIN, 0x6E6E6E);
    lxw_format* table_title = fmt(11, true, 0, 0, LXW_ALIGN_VERTICAL_BOTTOM, false);
    lxw_format* head = fill(box(fmt(9, true, 0, LXW_ALIGN_CENTER, C, true), LXW_BORDER_THIN, 0x6E6E6E), 0xE3E3E3);
    lxw_format* pos = box(fmt(9, false, 0x595959, LXW_ALIGN_CENTER, C, false), LXW_BORDER_THIN, 0x6E6E6E);
    lxw_format* name = box(fmt(10, false, 0, 0, C, true), LXW_BORDER_THIN, 0x6E6E6E);
    lxw_format* extra = box(fmt(9, false, 0, 0, C, true), LXW_BORDER_THIN, 0x6E6E6E);
    lxw_format* qty = box(fmt(10, false, 0, LXW_ALIGN_CENTER, C, false), LXW_BORDER_THIN, 0x6E6E6E);
    lxw_format* price = box(fmt(10, false, 0, 0, C, false), LXW_BORDER_THIN, 0x6E6E6E);
    // Built-in number format 3 groups thousands and shows no decimals, and 4 adds two decimals.
    // Whole-rouble amounts such as 1200 use 3; the discount of 282.5 and the amount due use 4, so
    // that the kopecks show.
    format_set_num_format_index(price, 3);
    lxw_format* sum = fill(box(fmt(10, false, 0, 0, C, false), LXW_BORDER_THIN, 0x6E6E6E), 0xF2F2F2);
    format_set_num_format_index(sum, 3);
    lxw_format* total_label = fmt(10, true, 0, LXW_ALIGN_RIGHT, C, false);
    lxw_format* due_label = fmt(12, true, 0, LXW_ALIGN_RIGHT, C, false);
    lxw_format* total = box(fmt(10, false, 0, LXW_ALIGN_RIGHT, C, false), LXW_BORDER_THIN, 0x6E6E6E);
    format_set_num_format_index(total, 3);
    lxw_format* total_cents = box(fmt(10, false, 0, LXW_ALIGN_RIGHT, C, false), LXW_BORDER_THIN, 0x6E6E6E);
    format_set_num_format_index(total_cents, 4);
    lxw_format* due = box(fmt(12, true, 0, LXW_ALIGN_RIGHT, C, false), LXW_BORDER_MEDIUM, LXW_COLOR_BLACK);
    format_set_num_format_index(due, 4);
    lxw_format* terms = fmt(8, false, 0x404040, 0, LXW_ALIGN_VERTICAL_TOP, true);
    lxw_format* sign = fmt(9, false, 0, 0, LXW_ALIGN_VERTICAL_BOTTOM, false);

    // Pixel widths of the six columns that every row below shares, 780 in all. The ranges and
    // loops over columns 0 to 5 rely on this count.
    const uint32_t widths[] = {35, 225, 185, 75, 125, 135};
    for (lxw_col_t c = 0; c < 6; ++c) worksheet_set_column_pixels(ws, c, c, widths[c], nullptr);

    worksheet_set_row(ws, 0, 109.5, nullptr);
    // Rows and columns count from zero, so this is A1:B1. The merges pass no format; texts and
    // formats are written cell by cell afterwards, which lets the cells of one merged range carry
    // different formats.
    worksheet_merge_range(ws, 0, 0, 0, 1, "", nullptr);
    worksheet_write_string(ws, 0, 0, "АВТОМАСТЕРСКАЯ\nРемонт и обслуживание автомобилей", slogan);
    worksheet_merge_range(ws, 0, 2, 0, 3, "", nullptr);
    worksheet_merge_range(ws, 0, 4, 0, 5, "", nullptr);
    worksheet_write_string(ws, 0, 4, "Тел.: +7 (900) 000-00-00\nАдрес: Пример: ул. Гаражная, 12", contacts);
    // Value-initialised, so options not named here stay zero. A source 512 pixels wide shrinks to
    // 104 and, starting 83 pixels into the third column, ends at 187: past that column's 185
    // pixels but inside the merged 185 + 75 = 260. The logo moves with its cells but is not
    // resized with them.
    lxw_image_options image{};
    image.x_offset = 83;
    image.y_offset = 12;
    image.x_scale = 104.0 / 512;
    image.y_scale = 104.0 / 512;
    image.object_position = LXW_OBJECT_MOVE_DONT_SIZE;
    worksheet_insert_image_opt(ws, 0, 2, logo.c_str(), &image);

    worksheet_set_row(ws, 1, 31.5, nullptr);
    worksheet_merge_range(ws, 1, 2, 1, 3, "", nullptr);
    worksheet_write_string(ws, 1, 2, "ЗАКАЗ-НАРЯД № 000003", title);
    worksheet_write_blank(ws, 1, 3, title_d);
    worksheet_set_row(ws, 2, 7.5, nullptr);

    // One line of the form: the label over columns 0 and 1, the value over 2 to 5. The cells
    // hidden by the two merges still get a bordered blank, since the frame of a merged range is
    // drawn from the borders of its own cells.
    const auto label_row = [&](lxw_row_t r, const char* l, const char* v) {
        worksheet_merge_range(ws, r, 0, r, 1, "", nullptr);
        worksheet_merge_range(ws, r, 2, r, 5, "", nullptr);
        worksheet_write_string(ws, r, 0, l, label);
        worksheet_write_blank(ws, r, 1, boxed);
        worksheet_write_string(ws, r, 2, v, value);
        for (lxw_col_t c = 3; c < 6; ++c) worksheet_write_blank(ws, r, c, boxed);
        worksheet_set_row(ws, r, 18.75, nullptr);
    };
    label_row(3, "Номер заказ-наряда", "000003");
    label_row(4, "Дата", "01.12.2026");
    label_row(5, "Клиент", "Пётр Соколов");
    label_row(6, "Телефон / мессенджер", "+7 900 000-00-00");
    label_row(7, "Автомобиль (марка, модель, год)", "Лада Веста · 2019");
    label_row(8, "Госномер / VIN", "Е789КХ 77");
    label_row(9, "Пробег, км", "84 500");
    label_row(10, "Причина обращения", "Плановое техническое обслуживание");

    // The sum is a literal like the rest and nothing multiplies it out, so a changed quantity or
    // price needs its sum changed too: 4 × 850 = 3400.
    struct Line {
        const char* name;
        double qty, price, sum;
    };
    // Takes four rows from r: the title, the headers and exactly two lines. The pointers carry no
    // lengths, so headers must hold six texts and lines two entries. Starting at 12 it fills rows
    // 12 to 15, and starting at 17 it fills 17 to 20.
    const auto table = [&](lxw_row_t r, const char* t, const char* const* headers, const Line* lines) {
        worksheet_merge_range(ws, r, 0, r, 5, "", nullptr);
        worksheet_write_string(ws, r, 0, t, table_title);
        worksheet_set_row(ws, r, 24, nullptr);
        for (lxw_col_t c = 0; c < 6; ++c) worksheet_write_string(ws, r + 1, c, headers[c], head);
        worksheet_set_row(ws, r + 1, 27.75, nullptr);
        for (int i = 0; i < 2; ++i) {
            const lxw_row_t row = r + 2 + lxw_row_t(i);
            worksheet_write_number(ws, row, 0, i + 1, pos);
            worksheet_write_string(ws, row, 1, lines[i].name, name);
            worksheet_write_blank(ws, row, 2, extra);
            worksheet_write_number(ws, row, 3, lines[i].qty, qty);
            worksheet_write_number(ws, row, 4, lines[i].price, price);
            worksheet_write_number(ws, row, 5, lines[i].sum, sum);
            worksheet_set_row(ws, row, 18.75, nullptr);
        }
    };
    const char* work_headers[] = {"№", "Наименование работы", "Комментарий", "Кол-во", "Цена, ₽", "Сумма, ₽"};
    const Line works[] = {{"Замена моторного масла и фильтра", 1, 1200, 1200}, {"Замена воздушного фильтра", 1, 400, 400}};
    table(12, "Работы", work_headers, works);
    const char* part_headers[] = {"№", "Наименование", "Артикул / производитель", "Кол-во", "Цена, ₽", "Сумма, ₽"};
    const Line parts[] = {{"Моторное масло 5W-30, л", 4, 850, 3400}, {"Масляный фильтр", 1, 650, 650}};
    table(17, "Запчасти и материалы", part_headers, parts);
    worksheet_set_row(ws, 21, 9.75, nullptr);

    // The label is merged over the first five columns, which puts the amount in column 5, straight
    // under the sums of the tables. The label and value formats are parameters because the amount
    // due has its own pair.
    const auto total_row = [&](lxw_row_t r, const char* l, double v, lxw_format* lf, lxw_format* vf, double h) {
        worksheet_merge_range(ws, r, 0, r, 4, "", nullptr);
        worksheet_write_string(ws, r, 0, l, lf);
        worksheet_write_number(ws, r, 5, v, vf);
        worksheet_set_row(ws, r, h, nullptr);
    };
    // These agree with the lines above: 1200 + 400 = 1600 and 3400 + 650 = 4050. Five percent of
    // 5650 is 282.5, which leaves 5367.5 to pay. A change to any line has to be carried through
    // here by hand.
    total_row(22, "Итого работы, ₽", 1600, total_label, total, 18.75);
    total_row(23, "Итого запчасти, ₽", 4050, total_label, total, 18.75);
    total_row(24, "Скидка (5%), ₽", 282.5, total_label, total_cents, 18.75);
    total_row(25, "К ОПЛАТЕ, ₽", 5367.5, due_label, due, 25.5);
    worksheet_set_row(ws, 26, 9.75, nullptr);
    label_row(27, "Гарантия на работу", "30 дней на работы");
    label_row(28, "Рекомендации мастера", "Следующая замена масла через 10 000 км.");
    label_row(29, "Следующий визит", "");

    worksheet_merge_range(ws, 31, 0, 31, 5, "", nullptr);
    worksheet_write_string(ws, 31, 0, agreement.c_str(), terms);
    // Excel does not fit a row's height to wrapped text in a merged cell, so the height of the
    // agreement is fixed in points.
    worksheet_set_row(ws, 31, 257, nullptr);
    worksheet_set_row(ws, 33, 21.75, nullptr);
    worksheet_merge_range(ws, 33, 0, 33, 2, "", nullptr);
    worksheet_write_string(ws, 33, 0, "Мастер: ______________________", sign);
    worksheet_merge_range(ws, 33, 3, 33, 5, "", nullptr);
    worksheet_write_string(ws, 33, 3, "Клиент: ___________________________", sign);

    // The bounds are inclusive, A1:F34, so the signature row at index 33 is the last one printed.
    worksheet_print_area(ws, 0, 0, 33, 5);
    worksheet_set_portrait(ws);
    // Paper 9 is A4. The fit is one page wide, and the 0 lets the height take as many pages as it
    // needs. The margins are in inches: left, right, top, bottom.
    worksheet_set_paper(ws, 9);
    worksheet_fit_to_pages(ws, 1, 0);
    worksheet_set_margins(ws, 0.4, 0.4, 0.5, 0.5);
    worksheet_gridlines(ws, LXW_HIDE_ALL_GRIDLINES);
    workbook_close(wb);
}

// The path, the logo's location and the agreement become plain strings before the loop, so those
// conversions are not timed. Building the whole workbook, inserting the logo and writing the file
// are repeated in every iteration.
void xlsx_bare(benchmark::State& state) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("form.xlsx")).toStdString();
    const std::string logo = app::logo_path(app::Json::object()).toStdString();
    const std::string agreement = app::EXTENDED_AGREEMENT;
    for (auto _ : state) write_bare(path.c_str(), logo, agreement);
}

// Dereferences the minimum directly, so v must not be empty; it gets one value per repetition,
// three here.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Three repetitions of at least a second each; the fastest stands for the case.
BENCHMARK(xlsx_store)->Name("xlsx/store")->UseRealTime()->MinTime(1.0)->Repetitions(3)
    ->ComputeStatistics("min", fastest)->Unit(benchmark::kMillisecond);
// The settings must match those of xlsx/store, or the ratio of the two cases means nothing. Real
// time is used so that waiting for the disk counts as well as processor time.
BENCHMARK(xlsx_bare)->Name("xlsx/bare")->UseRealTime()->MinTime(1.0)->Repetitions(3)
    ->ComputeStatistics("min", fastest)->Unit(benchmark::kMillisecond);

}  // namespace
