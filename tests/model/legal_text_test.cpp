/*
 * Checks the two built-in agreement texts and the functions that sort the lines of such a text
 * into a title, numbered clauses and acceptance lines. The texts are decoded once into shared
 * constants, then measured, hashed and split. Tables of smaller inputs pin the rules on the way:
 * where lines break, what counts as a capital line or a clause, and how clauses divide into two
 * columns.
 */
#include "app/model/legal_text.h"
#include "app/core/pystr.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

namespace {

using app::AgreementShape;
using app::split_agreement;

const QString EXTENDED = QString::fromUtf8(app::EXTENDED_AGREEMENT);
const QString SHORT = QString::fromUtf8(app::SHORT_AGREEMENT);

TEST(ExtendedAgreement, LayoutOfTheText) {
    EXPECT_EQ(app::py_len(EXTENDED), 2511);
    const QStringList lines = EXTENDED.split(u'\n');
    // Fourteen lines are one title, twelve clauses and one acceptance line. The assertion ends the
    // test on another count, because the indexing up to lines[12] below relies on it.
    ASSERT_EQ(lines.size(), 14);
    for (const QString& line : lines) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_FALSE(line.isEmpty());
        EXPECT_EQ(app::py_strip(line), line);
        // A carriage return in the middle of a line would pass the strip comparison above, so it
        // is looked for separately.
        EXPECT_FALSE(line.contains(u'\r'));
    }
    EXPECT_EQ(lines.front(), U("УСЛОВИЯ ВЫПОЛНЕНИЯ РАБОТ"));
    // The title takes index 0, so the index of a clause equals its printed number.
    for (int n = 1; n <= 12; ++n) EXPECT_TRUE(lines[n].startsWith(QString::number(n) + QStringLiteral(". "))) << n;
    EXPECT_TRUE(lines.back().startsWith(U("Автомобиль получил. ")));
    EXPECT_TRUE(lines.back().endsWith(U("ознакомлен и согласен.")));
}

// The terms are a vetted legal text: any change to a single character must be
// deliberate, so the whole text is pinned by its digest.
TEST(ExtendedAgreement, TextIsPinned) {
    // The digest covers the raw UTF-8 bytes, so a changed line ending or invisible character shows
    // as well. A deliberate edit needs a new digest here, and a new length in LayoutOfTheText if
    // the count changes.
    EXPECT_EQ(QCryptographicHash::hash(QByteArray(app::EXTENDED_AGREEMENT), QCryptographicHash::Sha256).toHex(),
              "dacc27f78d086ecb4679885f33c4e688dfc11c445e49218614539e7d9366abdd");
    EXPECT_TRUE(EXTENDED.contains(U("(ст. 36 Закона «О защите прав потребителей»)")));
    EXPECT_TRUE(EXTENDED.contains(U("в течение 3 дней после уведомления о готовности")));
    EXPECT_TRUE(EXTENDED.contains(U("(152-ФЗ)")));
}

TEST(ExtendedAgreement, ShapeOnTheForm) {
    const AgreementShape shape = split_agreement(EXTENDED);
    ASSERT_TRUE(shape.title.has_value());
    EXPECT_EQ(*shape.title, U("УСЛОВИЯ ВЫПОЛНЕНИЯ РАБОТ"));
    ASSERT_EQ(shape.clauses.size(), 12);
    EXPECT_TRUE(shape.clauses.front().startsWith(U("1. Заказчик ознакомлен")));
    EXPECT_TRUE(shape.clauses.back().startsWith(U("12. Заказчик даёт согласие")));
    EXPECT_TRUE(shape.two_columns());
    EXPECT_EQ(shape.left_count(), 6);
    ASSERT_EQ(shape.acceptance.size(), 1);
    EXPECT_EQ(shape.acceptance.front(), EXTENDED.split(u'\n').back());
}

TEST(ShortAgreement, OneAcceptanceSentence) {
    EXPECT_EQ(SHORT, U("С перечнем работ, запчастей и стоимостью согласен. "
                       "Автомобиль принят, претензий по выполненным работам не имею."));
    const AgreementShape shape = split_agreement(SHORT);
    // Small letters rule out a title, and the missing leading number rules out a clause, so the
    // text falls through to acceptance.
    EXPECT_FALSE(shape.title.has_value());
    EXPECT_TRUE(shape.clauses.isEmpty());
    EXPECT_EQ(shape.acceptance, QStringList{SHORT});
}

TEST(AgreementLines, SplitsAtEveryLineBoundaryAndDropsBlankLines) {
    EXPECT_TRUE(app::agreement_lines(u"").isEmpty());
    EXPECT_TRUE(app::agreement_lines(u" \n\t\r\n\u00A0").isEmpty());
    EXPECT_EQ(app::agreement_lines(U("  a \r\n\r\nb\rc\vd\fe\u001Cf\u001Dg\u001Eh\u0085i\u2028j\u2029k\n")),
              (QStringList{"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}));
    // U+001F is white space but no line boundary.
    EXPECT_EQ(app::agreement_lines(U("a\u001Fb")), QStringList{U("a\u001Fb")});
}

TEST(AgreementLines, UpperCaseAndClauseTests) {
    struct Case {
        const char* line;
        bool upper;
        bool clause;
    };
    // A capital line needs an upper-case character and no small letter: the final "г." spoils
    // "ДОГОВОР № 5, 2026 г.". A clause starts with digits followed at once by a full stop or
    // closing bracket, with no space needed after it. The two tests are independent, so "1. ОБЩИЕ
    // ПОЛОЖЕНИЯ" passes both.
    const Case cases[] = {
        {"УСЛОВИЯ ВЫПОЛНЕНИЯ РАБОТ", true, false},
        {"Условия", false, false},
        {"ПУНКТ 2026 Г.", true, false},
        {"ДОГОВОР № 5, 2026 г.", false, false},
        {"2026", false, false},               // no letter at all
        {"1. ОБЩИЕ ПОЛОЖЕНИЯ", true, true},
        {"这是条款", false, false},            // letters without case
        {"ǅ", false, false},                  // a title-case letter
        {"Ⅻ", true, false},                   // a Roman numeral counts as upper case
        {"1. Текст", false, true},
        {"12.Текст", false, true},
        {"3) Текст", false, true},
        {"٣) Текст", false, true},            // digits of any script
        {"(1) Текст", false, false},
        {"1 . Текст", false, false},
        {"1- Текст", false, false},
        {"1", false, false},
        {".", false, false},
        {"Пункт 1.", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(app::is_upper_line(U(c.line)), c.upper);
        EXPECT_EQ(app::is_clause_line(U(c.line)), c.clause);
    }
}

TEST(SplitAgreement, WorkshopTexts) {
    struct Case {
        const char* name;
        const char* text;
        const char* title;  // nullptr: no title
        QStringList clauses;
        QStringList acceptance;
    };
    // The title test applies to the first non-blank line and comes before the clause test, so "1.
    // ОБЩИЕ ПОЛОЖЕНИЯ" becomes the title while "2. ДВА" further down stays a clause. Lines that
    // are neither go to acceptance in their order, even one that continues a clause.
    const Case cases[] = {
        {"empty", "", nullptr, {}, {}},
        {"first line not in capitals", "Условия\n1) Первое\n2) Второе", nullptr, {"1) Первое", "2) Второе"}, {"Условия"}},
        {"numbered title line", "1. ОБЩИЕ ПОЛОЖЕНИЯ\n2. Текст", "1. ОБЩИЕ ПОЛОЖЕНИЯ", {"2. Текст"}, {}},
        {"digits only is no title", "2026\nПринял", nullptr, {}, {"2026", "Принял"}},
        {"second capital line", "УСЛОВИЯ\n1. Раз\nВАЖНО\n2. ДВА", "УСЛОВИЯ", {"1. Раз", "2. ДВА"}, {"ВАЖНО"}},
        {"clause over two lines",
         "1. Начало пункта\n   продолжение пункта\nПринял",
         nullptr,
         {"1. Начало пункта"},
         {"продолжение пункта", "Принял"}},
        {"blank lines and indents",
         "\n\n  ТИТУЛ  \r\n\r\n   1. А  \n\n\t2) Б\n\u00A0Подпись\u00A0\n",
         "ТИТУЛ",
         {"1. А", "2) Б"},
         {"Подпись"}},
        {"clauses only", "1. Раз\n2. Два", nullptr, {"1. Раз", "2. Два"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AgreementShape shape = split_agreement(U(c.text));
        if (c.title) {
            ASSERT_TRUE(shape.title.has_value());
            EXPECT_EQ(*shape.title, U(c.title));
        } else {
            EXPECT_FALSE(shape.title.has_value());
        }
        EXPECT_EQ(shape.clauses, c.clauses);
        EXPECT_EQ(shape.acceptance, c.acceptance);
    }
}

TEST(SplitAgreement, ColumnsOfTheClauses) {
    struct Case {
        int clauses;
        bool two_columns;
        qsizetype left;
    };
    // Two columns start at six clauses, and the left one takes the larger half: 7 gives 4 and 13
    // gives 7. Below six the left count is the full number, so 5 gives 5.
    const Case cases[] = {{0, false, 0}, {5, false, 5}, {6, true, 3}, {7, true, 4}, {12, true, 6}, {13, true, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clauses);
        QStringList lines;
        // The small letters in the first line keep it from being taken as the title, which would
        // leave one clause too few.
        for (int n = 1; n <= c.clauses; ++n) lines.append(QStringLiteral("%1. Пункт").arg(n));
        const AgreementShape shape = split_agreement(lines.join(u'\n'));
        ASSERT_EQ(shape.clauses.size(), c.clauses);
        EXPECT_EQ(shape.two_columns(), c.two_columns);
        EXPECT_EQ(shape.left_count(), c.left);
    }
}

}  // namespace
