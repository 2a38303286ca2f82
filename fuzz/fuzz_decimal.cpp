// Typed and stored number texts of any shape: D never fails, never gives a
// value outside its range, and reads its own decimal text back unchanged.

#include "app/core/errors.h"
#include "app/model/models.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const app::Decimal d = app::D(input);
    if (!d.is_finite()) abort();
    static const app::Decimal limit = app::Decimal(1000000) * app::Decimal(1000000);
    if (d >= limit || d <= -limit) abort();  // exact; abs() would round to 28 digits

    const std::string text = d.to_string();
    const app::Decimal back = app::D(QString::fromStdString(text));
    if (back.to_string() != text) abort();
    if (!(back == d)) abort();

    // The money rules accept every value that D gives.
    const app::Decimal kopecks = app::money(d);
    if (kopecks.exponent() != -2) abort();
    (void)app::fmt_money(d);
    (void)app::fmt_num(d);
    return 0;
}
