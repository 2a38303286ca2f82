/*
 * Checks which payroll settings the validator refuses, with which message, and how a percent value
 * is read. A case starts from one valid set of settings, changes a few keys through a JSON patch
 * and passes the result to the validator; the outcome comes back as text, empty when nothing was
 * refused. Cases with two bad settings also fix the order of the rules: work percent, parts
 * percent, basis for parts, then names. The tests share no changing state and can run in any
 * order.
 */
#include "app/payroll.h"

#include "app/core/errors.h"
#include "tests/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using app::Json;

const char* const kWork = "За ведение заказа: введите процент от 0 до 100.";
const char* const kParts = "За продажу запчастей: введите процент от 0 до 100.";
const char* const kBasis = "Выберите правило начисления за запчасти.";
const char* const kBlank = "Укажите непустые имена сотрудников.";
const char* const kSame = "Имена сотрудников должны различаться.";

// Payroll keys as a new database has them, with an unrelated key beside them.
Json defaults() {
    // These values pass validation by themselves, as the "{}" patch below confirms, so a refusal
    // in a case comes from its patch.
    return Json::parse(R"({"org_name": "Сервис", "payroll_enabled": false, "payroll_administrators": [],
                           "admin_work_percent": "20", "admin_parts_percent": "4", "parts_pay_basis": "margin"})");
}

// The defaults with the given keys replaced (or removed, for a "drop" key).
Json with(const std::string& patch_json) {
    Json s = defaults();
    const Json patch = Json::parse(patch_json);
    for (const auto& [key, value] : patch.items()) {
        // "drop" is a marker and can't be tested as a setting's own value. A null in the patch is
        // stored as null, which keeps a missing key and a null apart.
        if (value == "drop")
            s.erase(key);
        else
            s[key] = value;
    }
    return s;
}

// Gives the message of the ValueError, or an empty string when the settings pass. An exception of
// another type isn't caught here and fails the test.
std::string refusal(const Json& settings) {
    try {
        app::validate_settings(settings);
    } catch (const app::ValueError& e) {
        return e.message().toStdString();
    }
    return "";
}

TEST(ValidateSettings, RefusesTheFirstFailingRuleWithItsMessage) {
    struct Case {
        const char* patch;
        const char* message;
    };
    // Where two settings are bad, the earlier rule's message is expected: two percents of "abc"
    // give the work message, and a bad basis beside names that aren't a list gives the basis
    // message.
    const std::vector<Case> cases{
        {R"({"admin_work_percent": "100.01"})", kWork},
        {R"({"admin_work_percent": "-1"})", kWork},
        {R"({"admin_work_percent": ""})", kWork},
        {R"({"admin_work_percent": "двадцать"})", kWork},
        {R"({"admin_work_percent": "NaN"})", kWork},
        {R"({"admin_work_percent": "Infinity"})", kWork},
        {R"({"admin_work_percent": "-inf"})", kWork},
        {R"({"admin_work_percent": "1 0"})", kWork},  // typed money would read 10; a percent is a plain numeral
        {R"({"admin_work_percent": "12,5,0"})", kWork},
        {R"({"admin_work_percent": 1e16})", kWork},
        {R"({"admin_work_percent": true})", kWork},
        {R"({"admin_work_percent": null})", kWork},
        {R"({"admin_work_percent": ["20"]})", kWork},
        {R"({"admin_work_percent": "drop"})", kWork},
        {R"({"admin_work_percent": "abc", "admin_parts_percent": "abc"})", kWork},
        {R"({"admin_parts_percent": "101"})", kParts},
        {R"({"admin_parts_percent": "4%"})", kParts},
        {R"({"admin_parts_percent": "-0.5", "parts_pay_basis": "x"})", kParts},
        {R"({"parts_pay_basis": "Margin"})", kBasis},
        {R"({"parts_pay_basis": ""})", kBasis},
        {R"({"parts_pay_basis": null})", kBasis},
        {R"({"parts_pay_basis": "x", "payroll_administrators": "Иван"})", kBasis},
        {R"({"payroll_administrators": "Иван"})", kBlank},
        {R"({"payroll_administrators": null})", kBlank},
        {R"({"payroll_administrators": {"a": "Иван"}})", kBlank},
        {R"({"payroll_administrators": ["Иван", ""]})", kBlank},
        {R"({"payroll_administrators": ["Иван", " \t "]})", kBlank},
        {R"({"payroll_administrators": ["Иван", 5]})", kBlank},
        {R"({"payroll_administrators": ["Иван", null]})", kBlank},
        {R"({"payroll_administrators": ["Иван", "иван", ""]})", kBlank},  // every name is checked before comparing
        {R"({"payroll_administrators": ["Иван", " иван "]})", kSame},
        {R"({"payroll_administrators": ["Straße", "STRASSE"]})", kSame},
        {R"({"payroll_administrators": ["Ёлкин", "ЁЛКИН", "Петров"]})", kSame},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patch);
        EXPECT_EQ(refusal(with(c.patch)), c.message);
    }
}

TEST(ValidateSettings, AcceptsValidSettingsWhetherPayIsOnOrOff) {
    // Both limits are included, also when written "-0" or "+100.000", and comma and point both
    // mark decimals. A missing basis passes, though an empty or null one is refused above.
    const std::vector<const char*> patches{
        "{}",
        R"({"payroll_enabled": true})",
        R"({"admin_work_percent": "12,5", "admin_parts_percent": "12.5"})",
        R"({"admin_work_percent": " 20 ", "admin_parts_percent": "1e2"})",
        R"({"admin_work_percent": "0", "admin_parts_percent": "100"})",
        R"({"admin_work_percent": "+100.000", "admin_parts_percent": "-0"})",
        R"({"admin_work_percent": 20, "admin_parts_percent": 12.5})",
        R"({"parts_pay_basis": "sale"})",
        R"({"parts_pay_basis": "off"})",
        R"({"parts_pay_basis": "drop"})",
        R"({"payroll_administrators": ["Иван", "Иванов", "Ivan"]})",
        R"({"payroll_administrators": ["Семён", "Семен"]})",  // ё and е differ here
    };
    for (const char* patch : patches) {
        SCOPED_TRACE(patch);
        EXPECT_EQ(refusal(with(patch)), "");
    }
}

TEST(ValidateSettings, LeavesTheMapAsItWas) {
    // The comma, the trailing zero and the spaces around the name are what tidying would change,
    // so a rewritten value would show in the comparison.
    const Json s = with(R"({"admin_work_percent": "12,50", "payroll_administrators": [" Иван "]})");
    const Json copy = s;
    app::validate_settings(s);
    EXPECT_EQ(s, copy);
}

TEST(Percent, KeepsTheNumberAsWritten) {
    struct Case {
        Json value;
        const char* text;
    };
    // Trailing zeros stay and a comma becomes a point. "1e2" keeps its exponent and reads "1E+2",
    // not "100".
    const std::vector<Case> cases{
        {"20.0", "20.0"}, {"33,333", "33.333"}, {" 12,50\t", "12.50"}, {"1e2", "1E+2"},
        {20, "20"},       {12.5, "12.5"},       {"0.000", "0.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(app::percent(c.value, "x").to_string(), c.text);
    }
    try {
        // The label passed in opens the refusal message, before the colon.
        app::percent("100.5", U("Ставка мастера"));
        FAIL() << "no refusal";
    } catch (const app::ValueError& e) {
        EXPECT_EQ(e.message(), U("Ставка мастера: введите процент от 0 до 100."));
    }
}

}  // namespace
