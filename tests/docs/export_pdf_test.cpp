// The HTML of the printed form and of its terms block, checked piece by piece.
#include "app/core/errors.h"
#include "app/docs/export_pdf.h"
#include "tests/docs/docs_support.h"
#include "tests/test_support.h"

#include <QTextDocument>
#include <gtest/gtest.h>

using namespace app;
using namespace app::test;

namespace {

// Number of non-overlapping occurrences of needle in hay.
qsizetype count(const QString& hay, const QString& needle) { return hay.count(needle); }

}  // namespace

TEST(Escape, MarkupQuotesLineFeedsAndFalseValues) {
    // The ampersands of the entities that _e writes are not escaped again. A line feed becomes a
    // br tag, while a carriage return passes through as it is.
    EXPECT_EQ(_e(U("a & <b> \"q\" 'x'\nline\r")), U("a &amp; &lt;b&gt; &quot;q&quot; &#x27;x&#x27;<br>line\r"));
    EXPECT_EQ(_e(U("&amp;")), U("&amp;amp;"));  // a typed entity prints as typed
    EXPECT_EQ(_e(QString()), QString());
    // Null, zero, false and an empty string all print as nothing, so a setting left blank shows no
    // word such as null or false on the form.
    EXPECT_EQ(_e(Json()), QString());
    EXPECT_EQ(_e(Json(0)), QString());
    EXPECT_EQ(_e(Json(false)), QString());
    EXPECT_EQ(_e(Json("")), QString());
    EXPECT_EQ(_e(Json(42)), U("42"));
    // A JSON number keeps its decimal point here, unlike quantities in the tables, where 1.5
    // prints as 1,5.
    EXPECT_EQ(_e(Json(1.5)), U("1.5"));
    EXPECT_EQ(_e(Json("x<y")), U("x&lt;y"));
}

TEST(BuildHtml, OrderFormPieces) {
    Json s = print_settings_sample();
    Order o = demo_order();
    // Markup in the client's name must come out as visible text, and the line feed in the reason
    // below as a line break in its cell.
    o.client = U("<b>Иван</b>");
    o.reason = U("стук\nспереди");
    // The quantities drive the amounts expected below: 1.50 at 1 200 gives 1 800 and prints as 1,5
    // without the trailing zero, while 4.5 at 850 gives 3 825 and prints with its unit as 4,5 л.
    o.works[0].qty = D("1.50");
    o.parts[0].unit = U("л");
    o.parts[0].qty = D("4.5");
    o.parts[1].qty = D(2);
    const QString html = build_html(o, s);
    // Money texts group digits with no-break spaces.
    for (const char* piece : {
             "body { font-family: Arial; color: #000; }\ntable.grid { border-collapse: collapse; }\n"
             "table.grid td, table.grid th { border: 1px solid #6e6e6e; vertical-align: middle; }\n"
             "th { font-size: 8.5pt; }\ntd.cell { border: 1px solid #6e6e6e; }\n"
             "td.big { border: 2px solid #000; font-size: 12pt; }\n"
             "p.sec { font-size: 11pt; font-weight: bold; margin-top: 12px; margin-bottom: 4px; }",
             "</style></head><body style=\"font-size:9pt\">",
             R"(<td width="33%" align="center" valign="middle" style="font-size:12pt"><b>АВТОМАСТЕРСКАЯ<br>Ремонт и обслуживание автомобилей</b></td>)",
             R"(<td width="34%" align="center"><img src="logo" height="92"></td>)",
             R"(style="font-size:8.5pt; color:#262626">Тел.: +7 (900) 000-00-00<br>Тел.: +7 (900) 111-22-33<br>Адрес: Пример: ул. Гаражная, 12</td>)",
             R"(<p align="center" style="font-size:17pt; margin-top:6px; margin-bottom:0"><b>ЗАКАЗ-НАРЯД № 0003</b></p>)",
             R"(<hr style="height:2px; background:#000; margin-left:28%; margin-right:28%">)",
             R"(<tr><td width="38%" bgcolor="#f2f2f2"><b>Клиент</b></td><td>&lt;b&gt;Иван&lt;/b&gt;</td></tr>)",
             R"(<td>стук<br>спереди</td>)",
             R"(<p class="sec">Работы</p><table class="grid" width="100%" cellspacing="0" cellpadding="2"><thead><tr><th bgcolor="#e3e3e3" width="4%">№</th><th bgcolor="#e3e3e3" width="35%">Наименование работы</th><th bgcolor="#e3e3e3" width="24%">Комментарий</th>)",
             R"(<td align="center">1,5</td><td align="right">1 200</td><td align="right" bgcolor="#f2f2f2">1 800</td>)",
             R"(<td align="center">4,5 л</td><td align="right">850</td><td align="right" bgcolor="#f2f2f2">3 825</td>)",
             R"(<td align="center">2</td><td align="right">650</td>)",
             R"(<th bgcolor="#e3e3e3" width="24%">Артикул / производитель</th>)",
             R"(<tr><td align="right"><b>Скидка (5%), ₽</b></td><td width="19%" align="right" class="cell">)",
             R"(<tr><td align="right" style="font-size:12pt"><b>К ОПЛАТЕ, ₽</b></td><td width="19%" align="right" class="big"><b>)",
             R"(<td width="38%" bgcolor="#f2f2f2"><b>Гарантия на работу</b></td><td>6 месяцев или 10 000 км</td>)",
             R"(<td width="38%" bgcolor="#f2f2f2"><b>Следующий визит</b></td><td></td>)",
             R"(<td width="50%">Мастер: Иван Петров ______________________</td><td width="50%" align="right">Клиент: ___________________________</td></tr></table>)",
         })
        EXPECT_TRUE(html.contains(U(piece))) << piece;
    // The rows are works, parts, discount and the sum to pay. The searched text stops before the
    // style attribute, so it also matches the last row, which is set in a larger size.
    EXPECT_EQ(count(html, U("<tr><td align=\"right\"")), 4);  // four totals rows
    // These three texts belong to the internal form or to a requested page break, so none of them
    // may leak into a plain work order.
    EXPECT_FALSE(html.contains(U("Мастер-механик")));
    EXPECT_FALSE(html.contains(U("ДЛЯ ВНУТРЕННЕГО")));
    EXPECT_FALSE(html.contains(U("page-break-before")));
    EXPECT_TRUE(build_html(o, s, true).contains(U("page-break-before: always; margin-top:8px")));
    // The terms block is the last content of the body.
    EXPECT_TRUE(html.endsWith(U("</td></tr></table>\n</body></html>\n")));
}

TEST(BuildHtml, KindsDifferInTitleTotalsAndClosingBlock) {
    const Json s = print_settings_sample();
    Order o = demo_order();
    // A name made of spaces counts as missing and prints as Не указан in the internal form. The
    // name below loses its outer spaces.
    o.works[1].master = U("  ");
    o.works[0].master = U(" Сергей ");
    o.administrator = U("Ольга");

    // The break flag is passed as true on purpose. An estimate has no terms block, so the flag
    // must have no effect, and the same holds for the internal form below.
    const QString est = build_html(o, s, true, U("estimate"));
    EXPECT_TRUE(est.contains(U("<b>ПРЕДВАРИТЕЛЬНАЯ СМЕТА № 0003</b>")));
    EXPECT_TRUE(est.contains(U("<b>ИТОГО ПО СМЕТЕ, ₽</b>")));
    EXPECT_TRUE(est.contains(U("до их выполнения. Смета действительна 5 дн. с даты составления.</p>")));
    EXPECT_TRUE(est.contains(U("Со сметой согласен: ___________________________")));
    for (const char* absent : {"Гарантия на работу", "Клиент: ___", "page-break-before", "УСЛОВИЯ"})
        EXPECT_FALSE(est.contains(U(absent))) << absent;

    // The mechanic column takes 20% of the width in this kind, and the comment column narrows from
    // 24% to 18%.
    const QString internal = build_html(o, s, true, U("internal"));
    for (const char* piece : {
             R"(<p align="center" style="font-size:10pt; margin-top:2px"><b>ДЛЯ ВНУТРЕННЕГО ПОЛЬЗОВАНИЯ</b></p>)",
             R"(<th bgcolor="#e3e3e3" width="18%">Комментарий</th><th bgcolor="#e3e3e3" width="20%">Мастер-механик</th><th bgcolor="#e3e3e3" width="7%">Кол-во</th>)",
             R"(<td>Сергей</td>)",
             R"(<td>Не указан</td>)",
             R"(<b>Ответственный за заказ</b></td><td>Ольга</td>)",
             "<p>Выполненные работы проверил: ________________________</p>",
             "<b>К ОПЛАТЕ, ₽</b>",
         })
        EXPECT_TRUE(internal.contains(U(piece))) << piece;
    EXPECT_EQ(count(internal, U("Мастер-механик")), 1);  // the parts table has no mechanic column
    EXPECT_FALSE(internal.contains(U("Клиент: ___")));
    EXPECT_FALSE(internal.contains(U("page-break-before")));

    // Any other kind text prints the work order.
    EXPECT_EQ(build_html(o, s, false, U("ESTIMATE")), build_html(o, s));
    // The kind is compared exactly, so other letter case or an empty text falls back to the work
    // order and raises no error.
    EXPECT_EQ(build_html(o, s, false, U("")), build_html(o, s));
}

TEST(BuildHtml, EmptyOrderAndMissingSettings) {
    const Order o;
    const QString html = build_html(o, Json::object());
    // A table without lines still gets one blank row. The works and the parts give one such row of
    // six cells each, hence two.
    EXPECT_EQ(count(html, U("<tr><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td><td>&nbsp;</td></tr>")), 2);
    // Without a number_width setting the number is printed without leading zeros.
    EXPECT_TRUE(html.contains(U("<b>ЗАКАЗ-НАРЯД № 1</b>")));
    EXPECT_TRUE(html.contains(U(R"(style="font-size:12pt"><b></b></td>)")));     // no slogan
    EXPECT_TRUE(html.contains(U(R"(color:#262626"></td>)")));                    // no contacts
    EXPECT_TRUE(html.contains(U(R"(<b>Скидка, ₽</b></td><td width="19%" align="right" class="cell">0</td>)")));
    // The three plain cells are the works, parts and discount totals. The sum to pay has its own
    // cell class and is checked on the next line.
    EXPECT_EQ(count(html, U("class=\"cell\">0</td>")), 3);
    EXPECT_TRUE(html.contains(U(R"(class="big"><b>0</b>)")));
    // No terms: the signature row alone.
    EXPECT_TRUE(html.contains(U(R"(<table width="100%" cellspacing="0" cellpadding="0" style="margin-top:8px"><tr><td width="50%">Мастер: ______________________</td>)")));

    const QString internal = build_html(o, Json::object(), false, U("internal"));
    EXPECT_EQ(count(internal, U("<td>&nbsp;</td>")), 13);  // seven blank cells of works, six of parts

    Json s = Json::object();
    // A phone made of spaces is left out with its label and line break, and the other one is
    // trimmed. The contact cell therefore holds a single line.
    s["phone1"] = "   ";
    s["phone2"] = "  +7 1  ";
    // The width is a minimum for padding: 12345 has five digits and prints in full at width 4.
    s["number_width"] = 4;
    Order big;
    big.number = 12345;
    // A discount of 10 with the percent flag off is a sum of money, so the label must not read
    // 10%.
    big.discount = D(10);
    big.discount_percent = false;
    const QString h2 = build_html(big, s);
    EXPECT_TRUE(h2.contains(U(R"(color:#262626">Тел.: +7 1</td>)")));
    EXPECT_TRUE(h2.contains(U("№ 12345</b>")));
    EXPECT_TRUE(h2.contains(U("<b>Скидка, ₽</b>")));  // a fixed discount never shows a percentage
    big.discount_percent = true;
    // A discount of zero percent shows no percentage either.
    big.discount = D(0);
    EXPECT_TRUE(build_html(big, s).contains(U("<b>Скидка, ₽</b>")));
    big.discount = D("12.5");
    // The percentage uses a decimal comma, like the quantities.
    EXPECT_TRUE(build_html(big, s).contains(U("<b>Скидка (12,5%), ₽</b>")));
}

TEST(EstimateTail, DaysAndMaster) {
    struct Case {
        Json days;
        const char* sentence;  // nullptr: no validity sentence
    };
    // Null, zero and an empty text leave the sentence out. Text may have spaces around the number,
    // so " 7 " gives 7, and a fraction is cut and not rounded, so 3.9 gives 3.
    for (const Case& c : {Case{Json(), nullptr}, Case{Json(0), nullptr}, Case{Json(""), nullptr},
                          Case{Json(5), " Смета действительна 5 дн. с даты составления."},
                          Case{Json(" 7 "), " Смета действительна 7 дн. с даты составления."},
                          Case{Json(3.9), " Смета действительна 3 дн. с даты составления."}}) {
        Json s = Json::object();
        // For the null case the key is left out altogether, which tests a missing setting and not
        // a stored null.
        if (!c.days.is_null()) s["estimate_days"] = c.days;
        const QString html = estimate_tail(s, QString());
        // Compares presence with expectation, so this catches a sentence that is missing as well
        // as one that should not be there.
        EXPECT_EQ(html.contains(U("Смета действительна")), c.sentence != nullptr) << c.days.dump();
        if (c.sentence) {
            EXPECT_TRUE(html.contains(U(c.sentence))) << c.days.dump();
        }
        EXPECT_TRUE(html.contains(U(R"(<td width="50%">Мастер: ______________________</td>)")));
    }
    EXPECT_TRUE(estimate_tail(Json::object(), U("A&B")).contains(U("Мастер: A&amp;B ______________________")));
    // Text has to be a whole number: "5.0" is refused although the JSON number 3.9 is accepted. A
    // list is refused as well.
    for (const Json& bad : {Json("пять"), Json("5.0"), Json::array({1})}) {
        Json s = Json::object();
        s["estimate_days"] = bad;
        EXPECT_THROW(estimate_tail(s, QString()), ValueError) << bad.dump();
        // The error passes through build_html unchanged, so a bad setting stops the estimate and
        // does not print it without the sentence.
        EXPECT_THROW(build_html(Order{}, s, false, U("estimate")), ValueError);
        EXPECT_NO_THROW(build_html(Order{}, s));  // only the estimate reads the days
    }
}

TEST(LinesTable, MechanicsListGivenEmptyOrAbsent) {
    const QStringList heads{U("№"), U("A"), U("B"), U("C"), U("D"), U("E")};
    // With no mechanics argument the table has the six given columns. The space after th in the
    // searched text keeps the thead tag out of the count.
    const QString none = lines_table(U("T"), heads, {});
    EXPECT_EQ(count(none, U("<th ")), 6);
    EXPECT_EQ(count(none, U("<td>&nbsp;</td>")), 6);
    // An empty list is not the same as no list: being given at all adds the mechanic column, so
    // the heading and the blank row grow to seven cells.
    const QString empty = lines_table(U("T"), heads, {}, QStringList{});
    EXPECT_EQ(count(empty, U("<th ")), 7);
    EXPECT_EQ(count(empty, U("<td>&nbsp;</td>")), 7);
    // The third field is ready text with the unit already in it and goes into the cell as a
    // quantity. The second is wrapped in a span of 8 pt.
    const QString one = lines_table(U("T"), heads, {LineRow{U("x"), U("y"), U("3 шт"), D(1), D(3)}});
    EXPECT_TRUE(one.contains(U(R"(<td align="center">3 шт</td>)")));
    EXPECT_TRUE(one.contains(U(R"(<td><span style="font-size:8pt">y</span></td>)")));
    EXPECT_TRUE(one.startsWith(U(R"(<p class="sec">T</p><table class="grid" width="100%" cellspacing="0" cellpadding="2"><thead>)")));
}

// A stock unit is typed on the item card and reaches the form inside the
// quantity text: markup in it prints as typed and never ends the parts table.
TEST(BuildHtml, AStockUnitPrintsAsTyped) {
    const struct {
        const char* unit;
        const char* cell;
    } cases[] = {
        {"л <канистра>", R"(<td align="center">2 л &lt;канистра&gt;</td>)"},
        {"м</td></tr></table><p>ОПЛАЧЕНО</p>", R"(<td align="center">2 м&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;&lt;p&gt;ОПЛАЧЕНО&lt;/p&gt;</td>)"},
        {"кг & уп.", R"(<td align="center">2 кг &amp; уп.</td>)"},
    };
    for (const auto& c : cases) {
        Order o = demo_order();
        o.parts[0].unit = U(c.unit);
        o.parts[0].qty = D(2);
        const QString html = build_html(o, print_settings_sample());
        EXPECT_TRUE(html.contains(U(c.cell))) << c.unit;
        // The second unit contains a closing table tag. Printed raw it would raise this count
        // above that of the untouched order.
        EXPECT_EQ(count(html, U("</table>")), count(build_html(demo_order(), print_settings_sample()), U("</table>")))
            << c.unit;

        // Laid out, the parts table still holds the unit's whole text.
        const auto doc = make_document(o, print_settings_sample());
        // Plain text has the entities decoded again, so the unit must read exactly as typed, right
        // after its quantity.
        EXPECT_TRUE(doc->toPlainText().contains(QStringLiteral("2 ") + U(c.unit))) << c.unit;
    }
}

TEST(AgreementHtml, ExtendedTermsWithMaster) {
    const QString html = agreement_html(QString::fromUtf8(EXTENDED_AGREEMENT), U("Иван"));
    // The expected pieces come from the same splitter, so the test follows the wording of the
    // terms and checks just their layout.
    const AgreementShape shape = split_agreement(QString::fromUtf8(EXTENDED_AGREEMENT));
    // The title is dereferenced below, so the test must stop here if there is none.
    ASSERT_TRUE(shape.title.has_value());
    EXPECT_TRUE(html.startsWith(U(R"(<p style="font-size:7.5pt; margin-top:8px; margin-bottom:2px"><b>)") + _e(*shape.title) + U("</b></p>")));
    const QString para = U(R"(<p style="font-size:6.5pt; color:#303030; margin:0 0 1px 0">)");
    // The markup between the two columns serves as the cut: what precedes it is the left column,
    // what follows is the right.
    const qsizetype middle = html.indexOf(U(R"(</td><td width="50%" valign="top" style="padding-left:8px">)"));
    ASSERT_GT(middle, 0);
    EXPECT_EQ(count(html.left(middle), para), 6);
    EXPECT_EQ(count(html.mid(middle), para), 6);
    // Twelve clauses split into six and six. Index 5 is the last on the left and index 6 the first
    // on the right, so the reading order runs down and then across.
    EXPECT_TRUE(html.left(middle).contains(para + _e(shape.clauses[5]) + U("</p>")));
    EXPECT_TRUE(html.mid(middle).contains(para + _e(shape.clauses[6]) + U("</p>")));
    EXPECT_TRUE(html.contains(U(R"(<tr><td colspan="2" style="font-size:8pt; padding-bottom:16px"><b>)") + _e(shape.acceptance.back()) + U("</b></td></tr>")));
    EXPECT_TRUE(html.contains(U(R"(<tr><td width="50%">Мастер: Иван ______________________</td><td width="50%" align="right">Клиент: ___________________________</td></tr></table>)")));
}

TEST(AgreementHtml, ShapesOfTermsText) {
    // These four fragments each mark one part or layout of the block, so finding or counting them
    // tells which shape was chosen.
    const QString sign = U(R"(<tr><td width="50%">Мастер: ______________________</td>)");
    const QString accept_row = U(R"(<td colspan="2" style="font-size:8pt; padding-bottom:16px"><b>)");
    const QString small = U(R"(<p style="font-size:7.5pt; color:#404040; margin:0 0 2px 0">)");
    const QString two_col = U(R"(style="font-size:6.8pt; color:#303030">)");
    struct Case {
        const char* text;
        bool title;
        int one_column;        // clauses set one per 7.5 pt paragraph
        // Set instead of one_column: five clauses still stand one below another, while six go into
        // two columns.
        bool two_columns;
        const char* acceptance;  // nullptr: no acceptance row
    };
    // A first line in capitals is the title, even if numbered as in "1. ПЕРВОЕ", which leaves one
    // clause. "Условия" is not in capitals, so it joins the acceptance, as does a second line in
    // capitals. A clause starts with digits followed directly by a point or bracket: "2) b" and
    // the indented "3.x" count, while "(1) a", "1 . b" and "1- c" do not. An unnumbered line after
    // a clause is acceptance text and not its continuation. Blank lines vanish and lines are
    // trimmed.
    const Case cases[] = {
        {"", false, 0, false, nullptr},
        {"Согласен с условиями.", false, 0, false, "Согласен с условиями."},
        {"1. a\n2. b\n3. c\n4. d\n5. e", false, 5, false, nullptr},
        {"1. a\n2. b\n3. c\n4. d\n5. e\n6. f", false, 0, true, nullptr},
        {"1. ПЕРВОЕ\n2. b\nИтог", true, 1, false, "Итог"},
        {"Условия\n1. a\nСогласен", false, 1, false, "Условия<br>Согласен"},
        {"ЗАГОЛОВОК\n1. a\nВТОРОЙ\nСогласен", true, 1, false, "ВТОРОЙ<br>Согласен"},
        {"1. первая строка\nпродолжение\n2) b", false, 2, false, "продолжение"},
        {"(1) a\n1 . b\n1- c\n  3.x", false, 1, false, "(1) a<br>1 . b<br>1- c"},
        {"\n\n  Согласен  \n\n\n", false, 0, false, "Согласен"},
        {"A & <B> \"C\"", true, 0, false, nullptr},
        {"x & <b> \"y\"", false, 0, false, "x &amp; &lt;b&gt; &quot;y&quot;"},
    };
    for (const Case& c : cases) {
        const QString html = agreement_html(U(c.text), QString());
        // The title and the single-column clauses share the 7.5 pt size, so the top margin is part
        // of the searched text to tell them apart.
        EXPECT_EQ(html.contains(U("<p style=\"font-size:7.5pt; margin-top:8px")), c.title) << c.text;
        EXPECT_EQ(count(html, small), c.one_column) << c.text;
        EXPECT_EQ(html.contains(two_col), c.two_columns) << c.text;
        EXPECT_EQ(html.contains(accept_row), c.acceptance != nullptr) << c.text;
        if (c.acceptance) {
            // Several acceptance lines share one row, joined by br tags, and the closing tags in
            // the searched text prove that nothing follows them.
            EXPECT_TRUE(html.contains(accept_row + U(c.acceptance) + U("</b></td></tr>"))) << c.text;
        }
        // The signature row is printed for every shape, even for an empty text.
        EXPECT_TRUE(html.contains(sign)) << c.text;
        // The style must begin with the margin, which shows that no page break was put in front of
        // it.
        EXPECT_TRUE(html.contains(U("style=\"margin-top:8px\">"))) << c.text;
    }
    EXPECT_TRUE(agreement_html(U("A & <B>"), QString()).contains(U("<b>A &amp; &lt;B&gt;</b></p>")));
    // Without terms the table begins with the signature row, so the break has to sit on the table
    // itself.
    EXPECT_TRUE(agreement_html(QString(), QString(), true)
                    .startsWith(U(R"(<table width="100%" cellspacing="0" cellpadding="0" style="page-break-before: always; margin-top:8px"><tr><td width="50%">)")));
    // The master's name is typed text too and is escaped like the terms.
    EXPECT_TRUE(agreement_html(QString(), U("<Пётр>")).contains(U("Мастер: &lt;Пётр&gt; ______________________")));
}
