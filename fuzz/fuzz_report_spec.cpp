// Report settings of any shape, as a person or a workplace may send them: the
// check of the settings and the check of the conditions either refuse with a
// sentence for the person or accept; accepted settings check again to themselves.

#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/reports/report_builder.h"
#include "app/reports/report_filters.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool owner = data[0] & 1;
    app::Json spec;
    try {
        spec = app::loads(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    } catch (const app::JsonDecodeError&) {
        return 0;
    }
    if (spec.is_object() && spec.contains("filters")) {
        try {
            app::validate_filters(spec["filters"], app::sources::payroll_allowed, app::FIELDS);
        } catch (const app::ValueError&) {
        }
    }
    app::Json checked;
    try {
        checked = app::validate(spec, owner);
    } catch (const app::UserError&) {
        return 0;
    }
    // Filled defaults may push the checked form past the size limit; anything
    // else that checks once must check again to the same form.
    try {
        if (app::validate(checked, owner) != checked) std::abort();
    } catch (const app::ValueError& e) {
        if (e.message() != QStringLiteral("Некорректные настройки отчёта.")) std::abort();
    }
    return 0;
}
