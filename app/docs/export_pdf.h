#pragma once
// The printed work-order form: one HTML text built from an order and the
// print settings, laid out by Qt's rich-text document on an A4 page for the
// print preview, the printer and PDF files.
//
// Three kinds of form: "order" (the work order with its terms and the client's
// signature), "estimate" (a preliminary estimate) and "internal" (a copy for
// the workshop that names the mechanic of every work). Any other kind text
// prints the work order.

#include "app/core/decimal.h"
#include "app/core/json.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

class QPrinter;
class QTextDocument;

namespace app {

struct Order;

// Colour of every grid line of the form (the XLSX form has a GRID of its own).
namespace pdf {
inline constexpr char GRID[] = "#6e6e6e";
}

// ---------------------------------------------------------------- HTML of the form

// A free text made safe for the form: & < > " ' become entities and every line
// feed a line break. An empty text (or, for a dynamic value, anything that
// counts as false) gives the empty text.
QString _e(const QString& text);
QString _e(const Json& value);

// One row of a works or parts table: name, second text (comment or article),
// quantity (a number, or a text already laid out such as "4,5 л"), unit price
// and line total.
struct LineRow {
    QString name;
    QString second;
    std::variant<Decimal, QString> qty;
    Decimal price;
    Decimal total;
};

// Rows of a two-column grid, one per (label, value) pair, in order.
QString info_rows(const std::vector<std::pair<QString, QString>>& pairs);

// A titled grid table of lines. headers holds six texts; a mechanics list (one
// name per row, even an empty list) adds the column "Мастер-механик" after the
// third one.
QString lines_table(const QString& title, const QStringList& headers, const std::vector<LineRow>& rows,
                    const std::optional<QStringList>& mechanics = std::nullopt);

// The closing block of an estimate: its caveat, the validity in days of the
// setting `estimate_days` and the signature lines. A day count that is not a
// whole number raises ValueError.
QString estimate_tail(const Json& settings, const QString& master);

// The terms in small print, then the acceptance text with the signature lines
// of the master and of the client as one table; break_before starts that table
// on a new sheet. master is already trimmed.
QString agreement_html(const QString& text, const QString& master, bool break_before = false);

// The whole HTML document of the form.
QString build_html(const Order& order, const Json& settings, bool break_before_accept = false,
                   const QString& kind = QStringLiteral("order"));

// ---------------------------------------------------------------- page layout and printing

// The form as a rich-text document with the logo attached; its page size is not set.
std::unique_ptr<QTextDocument> make_document(const Order& order, const Json& settings,
                                             bool break_before_accept = false,
                                             const QString& kind = QStringLiteral("order"));

// True when, in the laid-out doc (page size set), the acceptance text and the
// client's signature line fall on different pages. Only `agreement` of the
// settings is read; no acceptance text, or one not found, counts as no split.
bool _accept_split(QTextDocument& doc, const Json& settings);

// A4 portrait with margins of 12 mm left and right and 8 mm top and bottom.
void setup_printer(QPrinter& printer);

// Lays the form out for the printer's current page and paints every page on it.
// The acceptance block of a work order is moved to a new sheet when it would be
// torn between two.
void print_to(QPrinter& printer, const Order& order, const Json& settings,
              const QString& kind = QStringLiteral("order"));

// Writes the work-order form as a PDF file at path, creating missing folders,
// and returns path unchanged. Raises ValueError with a sentence naming the file
// when the folder or the file cannot be written.
QString save_pdf(const Order& order, const Json& settings, const QString& path);

}  // namespace app
