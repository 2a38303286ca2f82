/*
 * Lays out an order as an HTML form and prints it, or saves it as a PDF. save_pdf() prepares a
 * temporary file and a printer and hands them to print_to(), which gets a laid-out document from
 * make_document(), whose HTML comes from build_html(). The kind of form (order, estimate or
 * internal) decides the heading, the columns and the closing part. For an order, print_to() lays
 * the form out once, lets _accept_split() look for the acceptance text and signature in the
 * result, and builds it again with a page break if a page boundary separates them.
 */
#include "app/docs/export_pdf.h"

#include "app/core/errors.h"
#include "app/core/pystr.h"
#include "app/docs/doc_files.h"
#include "app/docs/docs_fonts.h"
#include "app/model/legal_text.h"
#include "app/model/models.h"
#include "app/model/paths.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextObjectInterface>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>

namespace app {

namespace {

// A settings value as text: missing, null and anything false give the empty text.
QString setting_text(const Json& settings, const char* key) {
    if (!settings.is_object()) return {};
    const auto it = settings.find(key);
    if (it == settings.end() || !truthy(*it)) return {};
    // A value that is not text, such as a number, is shown as its JSON text.
    return it->is_string() ? qstr(*it) : dumps_q(*it);
}

// Whole days of the setting `estimate_days`; missing, empty or zero is 0.
long long estimate_days(const Json& settings) {
    if (!settings.is_object()) return 0;
    const auto it = settings.find("estimate_days");
    if (it == settings.end() || !truthy(*it)) return 0;
    const Json& v = *it;
    // Always throws; the return type is there only so that the call can stand in a return
    // statement or a conditional expression.
    auto refuse = [&v]() -> long long {
        throw ValueError(QStringLiteral("Срок действия сметы в настройках должен быть целым числом дней, а не «%1».")
                             .arg(v.is_string() ? qstr(v) : dumps_q(v)));
    };
    switch (v.type()) {
    case Json::value_t::boolean:
        // Only true gets here, because false was already read as 0 above.
        return 1;
    case Json::value_t::number_integer:
        return v.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
        const auto u = v.get<std::uint64_t>();
        // A number above the signed range is refused, since the cast would turn it into a negative
        // count of days.
        return u > std::uint64_t(std::numeric_limits<long long>::max()) ? refuse() : static_cast<long long>(u);
    }
    case Json::value_t::number_float: {
        // The fraction is dropped toward zero, so 14.9 gives 14. The limits are written as plus
        // and minus 2^63 because a double holds these exactly, while the largest long long would
        // round up to 2^63 and let that value through to an overflowing cast.
        const double t = std::trunc(v.get<double>());
        if (!std::isfinite(t) || t >= 9223372036854775808.0 || t < -9223372036854775808.0) return refuse();
        return static_cast<long long>(t);
    }
    case Json::value_t::string:
        if (auto n = py_int(qstr(v))) return *n;
        return refuse();
    default:
        return refuse();
    }
}

// The argument is taken as HTML and is not escaped here.
QString bold(const QString& html) { return QStringLiteral("<b>") + html + QStringLiteral("</b>"); }

// The body's size stands on the <body> element itself: Qt 6 applies a font size
// given in a `body` rule to every <b> of the form, whatever block it stands in,
// so the title and the other bold headings would all print at the body's 9 pt.
const QString kStyleSheet = QStringLiteral(
                                "body { font-family: Arial; color: #000; }\n"
                                "table.grid { border-collapse: collapse; }\n"
                                "table.grid td, table.grid th { border: 1px solid %1; vertical-align: middle; }\n"
                                "th { font-size: 8.5pt; }\n"
                                "td.cell { border: 1px solid %1; }\n"
                                "td.big { border: 2px solid #000; font-size: 12pt; }\n"
                                "p.sec { font-size: 11pt; font-weight: bold; margin-top: 12px; margin-bottom: 4px; }")
                                .arg(QLatin1String(pdf::GRID));

// Only the opening tag: whoever uses it adds the rows and the closing </table>.
const QString kGridTable = QStringLiteral(R"(<table class="grid" width="100%" cellspacing="0" cellpadding="2">)");

// Each list adds up to 100%. The seven-column one makes room for the mechanic at the fourth place
// by narrowing the other columns.
const QStringList kWorkWidths6{"4%", "35%", "24%", "9%", "13%", "15%"};
const QStringList kWorkWidths7{"4%", "27%", "18%", "20%", "7%", "11%", "13%"};

// The client's signature cell begins with this text; the page check looks for it.
const QString kClientSign = QStringLiteral("Клиент: ___________________________");

QString signature_table(const QString& acceptance_html, const QString& master, bool break_before) {
    // The acceptance text and both signatures share one table, and the page break is a property of
    // that table. A forced break therefore moves them to the next page together.
    QString master_sign = QStringLiteral("Мастер: ");
    if (!master.isEmpty()) master_sign += _e(master + u' ');
    master_sign += QStringLiteral("______________________");
    QString out = break_before ? QStringLiteral(R"(<table width="100%" cellspacing="0" cellpadding="0" )"
                                                R"(style="page-break-before: always; margin-top:8px">)")
                               : QStringLiteral(R"(<table width="100%" cellspacing="0" cellpadding="0" )"
                                                R"(style="margin-top:8px">)");
    if (!acceptance_html.isEmpty())
        out += QStringLiteral(R"(<tr><td colspan="2" style="font-size:8pt; padding-bottom:16px"><b>)") +
               acceptance_html + QStringLiteral("</b></td></tr>");
    out += QStringLiteral(R"(<tr><td width="50%">)") + master_sign +
           QStringLiteral(R"(</td><td width="50%" align="right">)") + kClientSign + QStringLiteral("</td></tr></table>");
    return out;
}

// The acceptance text as the page check looks for it: white-space runs made one
// space (the layout shows them so), then its first 30 characters.
QString acceptance_probe(const Json& settings) {
    // The probe must match what agreement_html() prints, so both split the same setting with
    // split_agreement(). An agreement without an acceptance text gives an empty probe, which turns
    // the page check off.
    const AgreementShape shape = split_agreement(setting_text(settings, "agreement"));
    if (shape.acceptance.isEmpty()) return {};
    // The last acceptance line is the one nearest the signatures.
    const QString line = shape.acceptance.back();
    QString collapsed;
    bool gap = false;
    for (char32_t c : line.toUcs4()) {
        if (py_isspace(c)) {
            gap = true;
            continue;
        }
        // A space is written only when another visible character follows, so leading and trailing
        // white space vanish: "  a \t b " becomes "a b".
        if (gap && !collapsed.isEmpty()) collapsed += u' ';
        gap = false;
        collapsed += QString::fromUcs4(&c, 1);
    }
    // The length is counted in whole code points, so the cut cannot split a surrogate pair. It may
    // fall just after a space, which does no harm because loose_pattern() skips empty words.
    const QList<uint> points = collapsed.toUcs4();
    if (points.size() <= 30) return collapsed;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), 30);
}

// A pattern matching text with its spaces standing for any run of white space
// in the laid-out document (spaces, no-break spaces, line separators).
QRegularExpression loose_pattern(const QString& text) {
    QStringList words;
    // Each word is escaped, so dots and brackets in the agreement match only themselves.
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) words << QRegularExpression::escape(word);
    return QRegularExpression(words.join(QStringLiteral(R"([\s\x{00A0}\x{2028}\x{2029}]+)")),
                              QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
}

// Whether the file ends as every complete PDF does: "%%EOF", then at most a line end.
bool ends_as_pdf(const std::filesystem::path& file) {
    // 16 bytes are ample for the 5 of the mark and the 2 of the longest line end. The last mark in
    // the tail is the one tested, and anything after it other than a single line end means the
    // file is not complete.
    const QByteArray tail = file_tail(file, 16);
    const qsizetype mark = tail.lastIndexOf("%%EOF");
    if (mark < 0) return false;
    const QByteArray rest = tail.mid(mark + 5);
    return rest.isEmpty() || rest == "\n" || rest == "\r\n" || rest == "\r";
}

}  // namespace

// ---------------------------------------------------------------- HTML of the form

QString _e(const QString& text) {
    if (text.isEmpty()) return {};
    QString out;
    out.reserve(text.size() + 16);
    // One pass over the source escapes each character exactly once; chained replacements could
    // escape the "&" of an entity just written and turn "&lt;" into "&amp;lt;". So "a<b & c" gives
    // "a&lt;b &amp; c". A line feed becomes <br>, because HTML would show it as a space.
    for (QChar ch : text) {
        switch (ch.unicode()) {
        case u'&': out += QStringLiteral("&amp;"); break;
        case u'<': out += QStringLiteral("&lt;"); break;
        case u'>': out += QStringLiteral("&gt;"); break;
        case u'"': out += QStringLiteral("&quot;"); break;
        case u'\'': out += QStringLiteral("&#x27;"); break;
        case u'\n': out += QStringLiteral("<br>"); break;
        default: out += ch;
        }
    }
    return out;
}

QString _e(const Json& value) {
    // Null, false and other values that count as false print nothing, so a setting that was never
    // filled leaves its place blank.
    if (!truthy(value)) return {};
    if (value.is_string()) return _e(qstr(value));
    if (value.is_boolean()) return QStringLiteral("True");
    if (value.is_number_float()) return _e(QString::fromStdString(float_repr(value.get<double>())));
    return _e(dumps_q(value));
}

// Returns rows only, to be set between kGridTable and a closing tag. Labels and values are both
// escaped here, so callers pass plain text.
QString info_rows(const std::vector<std::pair<QString, QString>>& pairs) {
    QString out;
    for (const auto& [label, value] : pairs)
        out += QStringLiteral(R"(<tr><td width="38%" bgcolor="#f2f2f2"><b>)") + _e(label) +
               QStringLiteral("</b></td><td>") + _e(value) + QStringLiteral("</td></tr>\n");
    return out;
}

// The title and the headers go in as HTML, while the names, comments and quantity texts of the
// rows are escaped. Passing `mechanics` adds a column whose entries are matched to the rows by
// position.
QString lines_table(const QString& title, const QStringList& headers, const std::vector<LineRow>& rows,
                    const std::optional<QStringList>& mechanics) {
    QStringList heads = headers;
    const QStringList* widths = &kWorkWidths6;
    if (mechanics) {
        // The new heading goes in after the third one: 3 + 1 + 3 = 7 columns, in step with
        // kWorkWidths7 and with the order in which the cells are written below.
        heads = headers.mid(0, 3) + QStringList{QStringLiteral("Мастер-механик")} + headers.mid(3);
        widths = &kWorkWidths7;
    }
    // The headings stand in a <thead>, which Qt repeats on each page when a printed table runs
    // over several.
    QString out = QStringLiteral(R"(<p class="sec">)") + title + QStringLiteral("</p>") + kGridTable +
                  QStringLiteral("<thead><tr>");
    for (qsizetype i = 0; i < heads.size(); ++i)
        out += QStringLiteral(R"(<th bgcolor="#e3e3e3" width="%1">)").arg(widths->value(i)) + heads[i] +
               QStringLiteral("</th>");
    out += QStringLiteral("</tr></thead>\n");
    for (size_t i = 0; i < rows.size(); ++i) {
        const LineRow& row = rows[i];
        out += QStringLiteral(R"(<tr><td align="center"><span style="color:#595959">%1</span></td>)").arg(i + 1);
        out += QStringLiteral("<td>") + _e(row.name) + QStringLiteral("</td>");
        out += QStringLiteral(R"(<td><span style="font-size:8pt">)") + _e(row.second) + QStringLiteral("</span></td>");
        if (mechanics) {
            // value() returns an empty text past the end of the list, so a list shorter than the
            // rows reads as "not given" instead of failing.
            QString who = py_strip(mechanics->value(qsizetype(i)));
            if (who.isEmpty()) who = QStringLiteral("Не указан");
            out += QStringLiteral("<td>") + _e(who) + QStringLiteral("</td>");
        }
        // A quantity text carries the stock unit as typed on the card ("л <канистра>"): it is text like any other.
        const QString qty = std::holds_alternative<QString>(row.qty) ? _e(std::get<QString>(row.qty))
                                                                     : fmt_num(std::get<Decimal>(row.qty));
        out += QStringLiteral(R"(<td align="center">)") + qty + QStringLiteral("</td>");
        out += QStringLiteral(R"(<td align="right">)") + fmt_money(row.price) + QStringLiteral("</td>");
        out += QStringLiteral(R"(<td align="right" bgcolor="#f2f2f2">)") + fmt_money(row.total) +
               QStringLiteral("</td></tr>\n");
    }
    // A table without lines still gets one blank row, with a no-break space in a cell for each
    // heading.
    if (rows.empty()) {
        out += QStringLiteral("<tr>");
        for (qsizetype i = 0; i < heads.size(); ++i) out += QStringLiteral("<td>&nbsp;</td>");
        out += QStringLiteral("</tr>\n");
    }
    return out + QStringLiteral("</table>\n");
}

QString estimate_tail(const Json& settings, const QString& master) {
    // A setting that is not a whole number of days throws here, so no estimate is produced with a
    // wrong term.
    const long long days = estimate_days(settings);
    QString note = QStringLiteral(
        "Смета предварительная: окончательная стоимость определяется после осмотра и разборки и может "
        "измениться при обнаружении скрытых неисправностей. Дополнительные работы и запчасти согласуются "
        "с заказчиком до их выполнения.");
    // Zero and negative terms leave the sentence out.
    if (days > 0) note += QStringLiteral(" Смета действительна %1 дн. с даты составления.").arg(days);
    // The client's line of an estimate has its own wording and not kClientSign; the page check
    // searches for the latter and is run only for orders.
    QString sign = QStringLiteral("Мастер: ");
    if (!master.isEmpty()) sign += _e(master + u' ');
    sign += QStringLiteral("______________________");
    return QStringLiteral(R"(<p style="font-size:8pt; color:#303030; margin-top:8px">)") + note +
           QStringLiteral("</p>\n") +
           QStringLiteral(R"(<table width="100%" cellspacing="0" cellpadding="0" style="margin-top:14px"><tr>)") +
           QStringLiteral(R"(<td width="50%">)") + sign + QStringLiteral("</td>") +
           QStringLiteral(R"(<td width="50%" align="right">Со сметой согласен: ___________________________</td>)") +
           QStringLiteral("</tr></table>\n");
}

// The signature table is added whatever the agreement holds, so an order without an agreement text
// can still be signed. The page break applies to that table alone; the title and the clauses stay
// where they fall.
QString agreement_html(const QString& text, const QString& master, bool break_before) {
    const AgreementShape shape = split_agreement(text);
    QString out;
    if (shape.title)
        out += QStringLiteral(R"(<p style="font-size:7.5pt; margin-top:8px; margin-bottom:2px"><b>)") +
               _e(*shape.title) + QStringLiteral("</b></p>\n");
    if (shape.two_columns()) {
        // Takes the clauses from `from` up to but not including `to`, so the two calls below meet
        // at left_count() without repeating or losing one. With 7 clauses and a left count of 4,
        // clauses 0 to 3 go left and 4 to 6 go right.
        auto column = [&shape](qsizetype from, qsizetype to) {
            QString col;
            for (qsizetype i = from; i < to; ++i)
                col += QStringLiteral(R"(<p style="font-size:6.5pt; color:#303030; margin:0 0 1px 0">)") +
                       _e(shape.clauses[i]) + QStringLiteral("</p>");
            return col;
        };
        const qsizetype left = shape.left_count();
        out += QStringLiteral(R"(<table width="100%" cellspacing="0" cellpadding="0" )"
                              R"(style="font-size:6.8pt; color:#303030"><tr>)"
                              R"(<td width="50%" valign="top" style="padding-right:8px">)") +
               column(0, left) + QStringLiteral(R"(</td><td width="50%" valign="top" style="padding-left:8px">)") +
               column(left, shape.clauses.size()) + QStringLiteral("</td></tr></table>\n");
    } else {
        for (const QString& clause : shape.clauses)
            out += QStringLiteral(R"(<p style="font-size:7.5pt; color:#404040; margin:0 0 2px 0">)") + _e(clause) +
                   QStringLiteral("</p>\n");
    }
    QStringList acceptance;
    // Each line is escaped before joining, since the <br> between them has to remain markup.
    for (const QString& line : shape.acceptance) acceptance << _e(line);
    return out + signature_table(acceptance.join(QStringLiteral("<br>")), master, break_before) + u'\n';
}

// Any kind other than "estimate" and "internal" yields the order form. `break_before_accept` has
// an effect only there, because the other two carry no acceptance text.
QString build_html(const Order& order, const Json& settings, bool break_before_accept, const QString& kind) {
    const bool estimate = kind == u"estimate";
    const bool internal = kind == u"internal";
    const QString number = order_title(settings, order.number);

    QStringList contacts;
    for (const char* key : {"phone1", "phone2"}) {
        const QString phone = py_strip(setting_text(settings, key));
        if (!phone.isEmpty()) contacts << QStringLiteral("Тел.: ") + _e(phone);
    }
    const QString address = py_strip(setting_text(settings, "address"));
    if (!address.isEmpty()) contacts << QStringLiteral("Адрес: ") + _e(address);

    QString discount_label = QStringLiteral("Скидка, ₽");
    // The percentage is named only for a positive percentage discount. The sum beside it comes
    // from discount_amount() in either case, so a 10% discount shows the 10 in the label and the
    // money in the cell.
    if (order.discount_percent && D(order.discount) > D(0))
        discount_label = QStringLiteral("Скидка (") + fmt_num(order.discount) + QStringLiteral("%), ₽");

    struct Total {
        QString label;
        Decimal amount;
    };
    const Total totals[] = {
        {QStringLiteral("Итого работы, ₽"), order.works_total()},
        {QStringLiteral("Итого запчасти, ₽"), order.parts_total()},
        {discount_label, order.discount_amount()},
        {estimate ? QStringLiteral("ИТОГО ПО СМЕТЕ, ₽") : QStringLiteral("К ОПЛАТЕ, ₽"), order.total()},
    };
    QString totals_html = QStringLiteral(R"(<table width="100%" cellspacing="0" cellpadding="2">)") + u'\n';
    for (const Total& t : totals) {
        // The grand total is recognised by its place in the array. A further line has to go in
        // before it, or this index must change.
        const bool big = &t == &totals[3];
        totals_html += big ? QStringLiteral(R"(<tr><td align="right" style="font-size:12pt">)")
                           : QStringLiteral(R"(<tr><td align="right">)");
        totals_html += bold(t.label) + QStringLiteral("</td>");
        totals_html += big ? QStringLiteral(R"(<td width="19%" align="right" class="big">)") + bold(fmt_money(t.amount))
                           : QStringLiteral(R"(<td width="19%" align="right" class="cell">)") + fmt_money(t.amount);
        totals_html += QStringLiteral("</td></tr>\n");
    }
    totals_html += QStringLiteral("</table>");

    const QString master = py_strip(order.master);
    QString closing;
    // The internal form ends with the check of the work and leaves out warranty, agreement and
    // client signature. The estimate ends with its reservation and validity. Only the order form
    // prints the agreement.
    if (internal) {
        closing = kGridTable + u'\n' +
                  info_rows({{QStringLiteral("Рекомендации мастера"), order.recommendations},
                             {QStringLiteral("Ответственный за заказ"), order.administrator}}) +
                  QStringLiteral("</table>\n<p>Выполненные работы проверил: ________________________</p>\n");
    } else if (estimate) {
        closing = estimate_tail(settings, master);
    } else {
        closing = kGridTable + u'\n' +
                  info_rows({{QStringLiteral("Гарантия на работу"), order.warranty},
                             {QStringLiteral("Рекомендации мастера"), order.recommendations},
                             {QStringLiteral("Следующий визит"), order.next_visit}}) +
                  QStringLiteral("</table>\n") +
                  agreement_html(setting_text(settings, "agreement"), master, break_before_accept);
    }

    QString html;
    // A rough size that spares repeated copying while the text grows; a longer form is not cut.
    html.reserve(8192 + 600 * qsizetype(order.works.size() + order.parts.size()));
    html += QStringLiteral("<html><head><meta charset=\"utf-8\"><style>\n") + kStyleSheet +
            QStringLiteral("\n</style></head><body style=\"font-size:9pt\">\n");
    // The image source "logo" is not a file name: make_document() adds the picture to the document
    // under this name. The slogan is looked up with contains() first, because operator[] on a
    // const Json requires the key to exist.
    html += QStringLiteral(R"(<table width="100%" cellspacing="0" cellpadding="0"><tr>)") + u'\n' +
            QStringLiteral(R"(<td width="33%" align="center" valign="middle" style="font-size:12pt">)") +
            bold(_e(settings.is_object() && settings.contains("slogan") ? settings["slogan"] : Json())) +
            QStringLiteral("</td>\n") +
            QStringLiteral(R"(<td width="34%" align="center"><img src="logo" height="92"></td>)") + u'\n' +
            QStringLiteral(R"(<td width="33%" align="center" valign="middle" style="font-size:8.5pt; color:#262626">)") +
            contacts.join(QStringLiteral("<br>")) + QStringLiteral("</td>\n</tr></table>\n");
    html += QStringLiteral(R"(<p align="center" style="font-size:17pt; margin-top:6px; margin-bottom:0">)") +
            bold((estimate ? QStringLiteral("ПРЕДВАРИТЕЛЬНАЯ СМЕТА") : QStringLiteral("ЗАКАЗ-НАРЯД")) +
                 QStringLiteral(" № ") + number) +
            QStringLiteral("</p>\n");
    if (internal)
        html += QStringLiteral(R"(<p align="center" style="font-size:10pt; margin-top:2px">)") +
                bold(QStringLiteral("ДЛЯ ВНУТРЕННЕГО ПОЛЬЗОВАНИЯ")) + QStringLiteral("</p>\n");
    // Serves as a marker more than as a line: draw_title_rule() finds its block by the ruler
    // property and puts the real rule there. Any other <hr> in the form would be replaced in the
    // same way.
    html += QStringLiteral(R"(<hr style="height:2px; background:#000; margin-left:28%; margin-right:28%">)") + u'\n';
    html += kGridTable + u'\n' +
            info_rows({{QStringLiteral("Дата"), order.date},
                       {QStringLiteral("Клиент"), order.client},
                       {QStringLiteral("Телефон / мессенджер"), order.phone},
                       {QStringLiteral("Автомобиль (марка, модель, год)"), order.car},
                       {QStringLiteral("Госномер / VIN"), order.plate_vin},
                       {QStringLiteral("Пробег, км"), order.mileage},
                       {QStringLiteral("Причина обращения"), order.reason}}) +
            QStringLiteral("</table>\n");

    std::vector<LineRow> works;
    works.reserve(order.works.size());
    QStringList mechanics;
    for (const WorkLine& w : order.works) {
        // Works and mechanics grow together, one entry per line, because lines_table() pairs them
        // by index.
        works.push_back({w.name, w.comment, w.qty, w.price, w.total()});
        mechanics << w.master;
    }
    // Mechanics are named only on the internal form; the client's copies keep six columns.
    html += lines_table(QStringLiteral("Работы"),
                        {QStringLiteral("№"), QStringLiteral("Наименование работы"), QStringLiteral("Комментарий"),
                         QStringLiteral("Кол-во"), QStringLiteral("Цена, ₽"), QStringLiteral("Сумма, ₽")},
                        works, internal ? std::optional<QStringList>(mechanics) : std::nullopt);
    std::vector<LineRow> parts;
    parts.reserve(order.parts.size());
    // A part passes its quantity as ready text, where a work passes a number, and lines_table()
    // escapes the one and formats the other.
    for (const PartLine& p : order.parts) parts.push_back({p.name, p.article, p.qty_text(), p.price, p.total()});
    html += lines_table(QStringLiteral("Запчасти и материалы"),
                        {QStringLiteral("№"), QStringLiteral("Наименование"), QStringLiteral("Артикул / производитель"),
                         QStringLiteral("Кол-во"), QStringLiteral("Цена, ₽"), QStringLiteral("Сумма, ₽")},
                        parts);
    html += QStringLiteral("<br>\n") + totals_html + QStringLiteral("\n<br>\n");
    html += closing;
    html += QStringLiteral("</body></html>\n");
    return html;
}

// ---------------------------------------------------------------- page layout and printing

namespace {

// The rule under the title: black, 2 px high, over the middle 44% of the
// width. Qt draws an <hr> as a hairline across the whole width whatever its
// style says, so the document shows the rule as an object of its own, drawn
// here, in place of the ruler of the <hr> block. Like that ruler it stands at
// the top of an empty line, so the form keeps its layout.
class TitleRule : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    // Qt keeps the values below UserObject and UserProperty for itself, so the numbers start above
    // them.
    static constexpr int kType = QTextFormat::UserObject + 1;
    static constexpr int kLineHeight = QTextFormat::UserProperty + 1;
    static constexpr qreal kHeight = 2;
    using QObject::QObject;

    QSizeF intrinsicSize(QTextDocument* doc, int, const QTextFormat& format) override {
        // The text width is -1 while the document has none, hence the lower limit of 0. At a width
        // of 700 the rule is 308 wide. The height is that of a whole text line, which keeps what
        // follows in its place.
        return {std::max(0.0, doc->textWidth()) * 0.44, std::max(kHeight, format.doubleProperty(kLineHeight))};
    }
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat&) override {
        // Only the top 2 units are painted; the rest of the line stays empty.
        painter->fillRect(QRectF(rect.topLeft(), QSizeF(rect.width(), kHeight)), Qt::black);
    }
};

void draw_title_rule(QTextDocument& doc) {
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        // The loop can go on from this block after the edit, because the text is inserted into the
        // block itself and no block is added or removed.
        QTextBlockFormat format = block.blockFormat();
        if (!format.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth)) continue;
        // The <hr>'s colour would paint the whole block; the rule takes it over.
        format.clearProperty(QTextFormat::BlockTrailingHorizontalRulerWidth);
        format.clearBackground();
        format.setAlignment(Qt::AlignHCenter);
        QTextCursor cursor(block);
        // setBlockFormat() replaces the format as a whole. Merging would keep the ruler property
        // that was just cleared, and Qt would still draw its hairline.
        cursor.setBlockFormat(format);
        QTextCharFormat rule;
        rule.setObjectType(TitleRule::kType);
        rule.setProperty(TitleRule::kLineHeight, QFontMetricsF(block.charFormat().font()).lineSpacing());
        // The object type on this character makes the layout ask the registered handler for its
        // size and drawing.
        cursor.insertText(QString(QChar::ObjectReplacementCharacter), rule);
    }
    // The document is the handler's parent, so the handler lives exactly as long as the layout
    // needs it.
    doc.documentLayout()->registerHandler(TitleRule::kType, new TitleRule(&doc));
}

}  // namespace

// Builds a complete document without a page size; the caller sets that before measuring or
// printing. Each call starts from the HTML again, so a page break can be added simply by asking
// for a second document.
std::unique_ptr<QTextDocument> make_document(const Order& order, const Json& settings, bool break_before_accept,
                                             const QString& kind) {
    // Comes before the layout, which would otherwise measure the text in whatever face Qt picks
    // for a missing Arial.
    install_font_substitutes();
    auto doc = std::make_unique<QTextDocument>();
    const QImage logo(logo_path(settings));
    // An unreadable or missing logo gives a null image; the form is then made without the
    // resource.
    if (!logo.isNull()) doc->addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("logo")), logo);
    // The paper margins already come from the printer's page layout, so Qt's default document
    // margin would be added on top of them.
    doc->setDocumentMargin(0);
    doc->setHtml(build_html(order, settings, break_before_accept, kind));
    draw_title_rule(*doc);
    return doc;
}

// Needs a document with its page size set. Whenever the texts or the page height cannot be found
// the answer is false, and the form is printed without a forced break.
bool _accept_split(QTextDocument& doc, const Json& settings) {
    const QString probe = acceptance_probe(settings);
    if (probe.isEmpty()) return false;
    // The client's signature closes the form; its last occurrence is the real one
    // even when a free text of the order happens to hold the same characters.
    const QTextCursor sign = doc.find(QStringLiteral("Клиент: ___"), doc.characterCount(), QTextDocument::FindBackward);
    if (sign.isNull()) return false;
    // The acceptance text stands right above the signatures; searching back from
    // them skips an earlier recommendation that opens with the same words.
    const QTextCursor accept = doc.find(loose_pattern(probe), sign.selectionStart(), QTextDocument::FindBackward);
    if (accept.isNull()) return false;
    const double h = doc.pageSize().height();
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // heights.
    if (!(h > 0)) return false;
    QAbstractTextDocumentLayout* layout = doc.documentLayout();
    const double y1 = layout->blockBoundingRect(accept.block()).top();
    const double y2 = layout->blockBoundingRect(sign.block()).bottom();
    // Vertical positions run on from page to page, so dividing by the page height and rounding
    // down gives the page index. With a height of 1000, a top at 1950 and a bottom at 2040 lie on
    // pages 1 and 2 and count as split, while 1040 and 1200 both lie on page 1.
    return std::floor(y1 / h) != std::floor(y2 / h);
}

void setup_printer(QPrinter& printer) {
    // A4 is 210 by 297 mm, so these margins leave 186 by 281 mm for the form.
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(12, 8, 12, 8),
                                      QPageLayout::Millimeter));
}

void print_to(QPrinter& printer, const Order& order, const Json& settings, const QString& kind) {
    const QRectF paint = printer.pageLayout().paintRect(QPageLayout::Point);
    // Converts points, 72 to the inch, to the 96 to the inch used for the layout. With the margins
    // of setup_printer() the page comes to about 703 by 1062 units.
    const QSizeF page(paint.width() * 96.0 / 72.0, paint.height() * 96.0 / 72.0);
    std::unique_ptr<QTextDocument> doc = make_document(order, settings, false, kind);
    doc->setPageSize(page);
    // Whether a page boundary cuts through the acceptance can be seen only after a layout, so the
    // first document is made without a break and replaced if needed. Other kinds skip the check,
    // as they hold no acceptance text.
    if (kind == u"order" && _accept_split(*doc, settings)) {
        doc = make_document(order, settings, true, kind);
        // The second document is a new object and needs the page size again.
        doc->setPageSize(page);
    }
    // With an explicit page size set, Qt prints the pages as they were laid out, so the page
    // division checked above is the one on paper.
    doc->print(&printer);
}

// Reports the failures it checks for as a ValueError with a ready sentence for the person, and
// returns the path as it was given. An exception thrown after the temporary file is made also
// removes that file, through its destructor.
QString save_pdf(const Order& order, const Json& settings, const QString& path) {
    const QString what = QStringLiteral("PDF-файл");
    // A bare file name has an empty parent path, which could not be created as a folder; the
    // absolute form always names one.
    const std::filesystem::path target = std::filesystem::absolute(QFile::encodeName(path).toStdString());
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec)
        throw ValueError(save_failure(
            what, path, folder_reason(QFile::decodeName(QByteArray::fromStdString(target.parent_path().native())),
                                      ec.value())));
    // Checked before the form is laid out, because the rename would discover a folder at this name
    // only after all the work. A target that does not exist yet simply gives false.
    if (std::filesystem::is_directory(target, ec)) throw ValueError(save_failure(what, path, write_reason(EISDIR)));
    // The form goes to a new file beside the target, which replaces the target
    // only when it is complete: a failed export keeps an earlier file of the name.
    PendingFile temp(target);
    if (temp.error()) throw ValueError(save_failure(what, path, write_reason(temp.error())));
    {
        // The block ends the printer's life before the checks below, so the file is closed and
        // fully handed over when it is flushed and its tail is read.
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QFile::decodeName(QByteArray::fromStdString(temp.path().native())));
        // Must come before print_to(), which takes the page size from the printer's layout.
        setup_printer(printer);
        print_to(printer, order, settings);
        // A file that could not be opened leaves the printer in its error state.
        if (printer.printerState() == QPrinter::Error)
            throw ValueError(save_failure(what, path, write_reason(EIO)));
    }
    // The PDF writer reports no failed write: a file cut short by a full disk
    // lacks the end-of-file mark that a complete PDF ends with.
    if (const int error = temp.sync()) throw ValueError(save_failure(what, path, write_reason(error)));
    // The tail is read only after the flush has succeeded, and the rename comes last, so a file
    // failing either check never takes the target's name.
    if (!ends_as_pdf(temp.path())) throw ValueError(save_failure(what, path, incomplete_reason()));
    if (const int error = temp.place()) throw ValueError(save_failure(what, path, write_reason(error)));
    return path;
}

}  // namespace app

#include "export_pdf.moc"
