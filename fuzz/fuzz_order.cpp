// Stored work-order texts of any shape: reading either fails with DataError
// or gives an order whose written form reads back to the same form.

#include "app/core/errors.h"
#include "app/core/json.h"
#include "app/model/models.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// The computed members must work on every order that reads. Sums of absurd
// stored amounts may exceed what rounding to kopecks can hold; that is the one
// failure they have.
void use_members(const app::Order& order) {
    try {
        (void)order.works_total();
        (void)order.parts_total();
        (void)order.discount_amount();
        (void)order.total();
        (void)order.paid();
        (void)order.debt();
    } catch (const app::InvalidOperation&) {
    }
    (void)order.total_hours();
    (void)order.stock_needs();
    (void)order.is_empty();
    (void)order.is_closed();
    (void)order.stage_title();
    for (const app::PartLine& p : order.parts) (void)p.qty_text();
    for (const app::Payment& p : order.payments) (void)p.method_title();
}

// Whether a NaN stands anywhere in a JSON value.
bool holds_nan(const app::Json& value) {
    if (value.is_number_float()) return std::isnan(value.get<double>());
    if (value.is_structured())
        for (const app::Json& item : value)
            if (holds_nan(item)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    app::Json stored;
    try {
        stored = app::loads(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const app::JsonDecodeError&) {
        return 0;
    }

    app::Order order;
    try {
        order = app::Order::from_dict(stored, 7);
    } catch (const app::DataError&) {
        return 0;
    }
    use_members(order);

    const std::string first = app::dumps(order.to_dict());
    const app::Order again = app::Order::from_dict(app::loads(first), 7);
    const std::string second = app::dumps(again.to_dict());

    // Number 0 is written as it is but reads back as 1, like a missing number.
    app::Order expected = order;
    if (expected.number == 0) expected.number = 1;
    if (second != app::dumps(expected.to_dict())) abort();
    // A NaN kept from the stored form is written back as it was (the texts
    // above are equal) but never equals itself.
    if (!(again == expected) && !holds_nan(stored)) abort();
    return 0;
}
