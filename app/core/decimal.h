#pragma once
// Exact decimal numbers: sign, coefficient digits and a power-of-ten exponent.
//
// 1.5, 1.50 and 15E-1 are equal in value but keep their own digits, and a
// negative zero exists. Arithmetic rounds to 28 significant digits, half to
// even; comparisons are exact. str() is the to-scientific-string text in
// which every decimal is stored, and from_text() reads it back unchanged.

#include <QString>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

class Decimal {
public:
    enum class Rounding { HalfUp, HalfEven, Down };
    static constexpr int kPrecision = 28;

    Decimal() = default;  // 0 (exponent 0)
    explicit Decimal(long long value);
    Decimal(int value) : Decimal(static_cast<long long>(value)) {}

    // Reads a decimal numeral: optional sign, digits with at most one point,
    // optional exponent; also Inf, Infinity, NaN and sNaN in any case. Only
    // ASCII; callers clean and map digits before. nullopt for anything else,
    // including exponents beyond what 64-bit decimal libraries accept (an
    // adjusted exponent above 10^18 - 1 or an exponent below -(2 * 10^18 - 3)).
    static std::optional<Decimal> parse(std::string_view text);
    // Like parse() but throws DataError on text that is not a numeral.
    static Decimal from_text(std::string_view text);
    static Decimal from_text(const QString& text);
    static Decimal from_text(const char* text) { return from_text(std::string_view(text)); }
    // Builds sign * digits * 10^exponent; digits are ASCII decimal digits.
    static Decimal from_parts(bool negative, std::string_view digits, long long exponent);

    // To-scientific-string text: 1500.00, 1.5, 1E+3, -0.00, NaN, Infinity.
    std::string to_string() const;
    QString str() const { return QString::fromStdString(to_string()); }

    bool is_finite() const { return kind_ == Kind::Finite; }
    bool is_nan() const { return kind_ == Kind::NaN || kind_ == Kind::SNaN; }
    bool is_infinite() const { return kind_ == Kind::Inf; }
    bool is_negative() const { return negative_; }  // the sign bit, also of -0
    bool is_zero() const { return kind_ == Kind::Finite && digits_ == "0"; }
    bool is_whole() const;  // finite and without a fractional part

    long long exponent() const { return exponent_; }
    const std::string& digits() const { return digits_; }  // coefficient, no leading zeros
    int adjusted() const;  // exponent + number of digits - 1

    // Arithmetic in the 28-digit, half-even context. Minus and abs() are context
    // operations too: they round to 28 digits, and the minus of a zero is +0.
    Decimal operator-() const;
    Decimal abs() const;
    friend Decimal operator+(const Decimal& a, const Decimal& b);
    friend Decimal operator-(const Decimal& a, const Decimal& b);
    friend Decimal operator*(const Decimal& a, const Decimal& b);
    friend Decimal operator/(const Decimal& a, const Decimal& b);  // throws InvalidOperation on x/0
    Decimal& operator+=(const Decimal& b) { return *this = *this + b; }
    Decimal& operator-=(const Decimal& b) { return *this = *this - b; }
    Decimal& operator*=(const Decimal& b) { return *this = *this * b; }
    Decimal& operator/=(const Decimal& b) { return *this = *this / b; }

    // Exact comparison of values; the exponent does not count (2 == 2.00).
    // NaN compares unequal to everything and unordered.
    friend bool operator==(const Decimal& a, const Decimal& b);
    friend std::partial_ordering operator<=>(const Decimal& a, const Decimal& b);

    // Rounds to the exponent of `quantum`. Throws InvalidOperation when the
    // result would need more than 28 digits.
    Decimal quantize(const Decimal& quantum, Rounding rounding) const;
    // Rounds to 28 digits half even and strips trailing zeros; zero becomes 0 or -0.
    Decimal normalize() const;
    // Rounds to a whole number (exponent 0 or more kept as it is).
    Decimal to_integral(Rounding rounding) const;
    // The whole part, truncated toward zero; throws InvalidOperation beyond int64
    // or for a value that is not finite.
    long long to_int64() const;
    double to_double() const;

private:
    enum class Kind : std::uint8_t { Finite, Inf, NaN, SNaN };
    Kind kind_ = Kind::Finite;
    bool negative_ = false;
    std::string digits_ = "0";
    long long exponent_ = 0;

    friend struct DecimalOps;
};

}  // namespace app
