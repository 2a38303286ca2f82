/*
 * Does base-ten arithmetic on numbers held as a kind, a sign, a digit string and an exponent, with
 * the value being digits times ten to the exponent. Parsing and from_parts store the digits
 * unrounded, and the public operators then hand over to DecimalOps. There NaN and Infinity are
 * settled first, a coefficient is computed that is exact or marked as inexact, and fix rounds it
 * once into the context. The helpers on digit strings rely on coefficients without leading zeros,
 * because they compare lengths before digits, so code that builds a coefficient has to keep that
 * form. Operands are not modified; results are new values.
 */
#include "app/core/decimal.h"

#include "app/core/errors.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

// The arithmetic follows the General Decimal Arithmetic rules in a context of
// 28 digits, rounding half to even, Emax 999999 and Emin -999999 (the usual
// default decimal context). Results beyond Emax raise InvalidOperation (an
// overflow); results below Emin become subnormal and lose digits, down to an
// exponent of Etiny.
//
// Coefficients are digit strings, so any number read from text keeps every
// digit. Small operands (the common case: prices and quantities) go through
// 128-bit integers; longer ones fall back to schoolbook arithmetic on digits.

namespace app {

namespace {

using u128 = unsigned __int128;
using Rounding = Decimal::Rounding;

constexpr long long kPrec = Decimal::kPrecision;
constexpr long long kEmax = 999'999;
constexpr long long kEmin = -999'999;
// With 28 digits this comes to -1000026, and kEtop below to 999972.
constexpr long long kEtiny = kEmin - kPrec + 1;  // lowest exponent of a subnormal result
constexpr long long kEtop = kEmax - kPrec + 1;   // highest exponent of a full-length result

// Limits for numbers read from text or built from parts: the adjusted exponent
// at most 10^18 - 1 and the exponent at least -(2 * 10^18 - 3), the bounds the
// 64-bit decimal libraries accept. Within them every exponent sum and
// difference below stays far inside long long.
constexpr long long kMaxAdjusted = 999'999'999'999'999'999LL;
constexpr long long kMinExponent = -1'999'999'999'999'999'997LL;

// Coefficients up to this many digits fit into an unsigned 128-bit integer.
constexpr std::size_t kWideDigits = 38;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A `from` at or past the end gives true, which round_direction relies on when the dropped part is
// a single digit.
bool all_zeros(const std::string& d, std::size_t from) {
    for (std::size_t i = from; i < d.size(); ++i)
        if (d[i] != '0') return false;
    return true;
}

void strip_leading_zeros(std::string& d) {
    // An empty string also finds no nonzero digit and becomes "0", so the result always has at
    // least one digit.
    const std::size_t first = d.find_first_not_of('0');
    if (first == std::string::npos)
        d.assign(1, '0');
    else if (first > 0)
        d.erase(0, first);
}

// Adds one to a digit string in place.
void increment(std::string& d) {
    // The carry runs left through the nines: "129" becomes "130", while "999" becomes "000" and
    // then gains a digit in front as "1000". Only a string of nothing but nines grows, and callers
    // with a digit limit have to check for that.
    std::size_t i = d.size();
    while (i > 0) {
        --i;
        if (d[i] != '9') {
            ++d[i];
            return;
        }
        d[i] = '0';
    }
    d.insert(d.begin(), '1');
}

// Whether keeping the first `keep` digits of `d` (keep < d.size()) should round
// the kept part up (1), leaves it exact (0) or drops a nonzero tail (-1).
int round_direction(const std::string& d, std::size_t keep, Rounding mode) {
    // Only the first dropped digit and whether anything nonzero follows it matter. The caller
    // increments the kept digits on 1 and leaves them alone otherwise; -1 and 0 differ only in
    // whether the result is exact.
    switch (mode) {
    case Rounding::Down:
        return all_zeros(d, keep) ? 0 : -1;
    case Rounding::HalfEven:
        // An exact half stays down when the last kept digit is even: "125" cut to two digits gives
        // 12. With "135" the 3 is odd, so the case falls through to the half-up test and gives 14.
        // With nothing kept, the kept part is zero and counts as even.
        if (d[keep] == '5' && all_zeros(d, keep + 1) && (keep == 0 || (d[keep - 1] - '0') % 2 == 0))
            return -1;
        [[fallthrough]];
    case Rounding::HalfUp:
        if (d[keep] >= '5') return 1;
        return all_zeros(d, keep) ? 0 : -1;
    }
    return 0;
}

u128 to_wide(std::string_view d) {
    // Callers pass at most 38 digits: 10^38 is below 2^128 (about 3.4 * 10^38), while a 39-digit
    // number may wrap around.
    u128 v = 0;
    for (char c : d) v = v * 10 + static_cast<unsigned>(c - '0');
    return v;
}

u128 pow10_wide(long long n) {
    // Wraps around silently for n above 38; add checks the length of the padded operand before it
    // calls this.
    u128 v = 1;
    for (long long i = 0; i < n; ++i) v *= 10;
    return v;
}

std::string wide_to_digits(u128 v) {
    // The loops below write no digit at all for zero, so it needs its own answer.
    if (v == 0) return "0";
    char buf[40];
    char* end = buf + sizeof buf;
    char* p = end;
    constexpr std::uint64_t kChunk = 10'000'000'000'000'000'000ULL;  // 10^19
    // Splits off 19 digits at a time so that most divisions are 64-bit ones. The inner loop writes
    // all 19 digits, zeros included, because higher digits still follow. As v exceeds 2^64 - 1
    // here, the quotient is at least 1, so the part left for the last loop is nonzero and the text
    // gets no leading zero.
    while (v > std::numeric_limits<std::uint64_t>::max()) {
        const u128 q = v / kChunk;
        auto r = static_cast<std::uint64_t>(v - q * kChunk);
        for (int i = 0; i < 19; ++i) {
            *--p = static_cast<char>('0' + r % 10);
            r /= 10;
        }
        v = q;
    }
    auto w = static_cast<std::uint64_t>(v);
    while (w != 0) {
        *--p = static_cast<char>('0' + w % 10);
        w /= 10;
    }
    return std::string(p, end);
}

// ---- magnitudes as digit strings without leading zeros ("0" or empty is zero)

int compare_mag(std::string_view a, std::string_view b) {
    // A longer string is the larger number only because neither has leading zeros; "05" would
    // wrongly beat "7". For equal lengths the text order is the numeric order.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string add_mag(std::string_view a, std::string_view b) {
    if (a.size() < b.size()) std::swap(a, b);
    // One digit more than the longer operand leaves room for a final carry, as in 99 + 1 = 100;
    // when there is none, the leading zero is stripped.
    std::string r(a.size() + 1, '0');
    int carry = 0;
    std::size_t ia = a.size(), ib = b.size(), ir = r.size();
    while (ia > 0) {
        int s = (a[--ia] - '0') + carry;
        if (ib > 0) s += b[--ib] - '0';
        carry = s >= 10;
        r[--ir] = static_cast<char>('0' + (carry ? s - 10 : s));
    }
    r[0] = static_cast<char>('0' + carry);
    strip_leading_zeros(r);
    return r;
}

// a - b for a >= b.
std::string sub_mag(std::string_view a, std::string_view b) {
    // Starts from a copy of a, so the loop may stop as soon as b is used up and no borrow is
    // pending: the digits further left are already right. With a < b a borrow would be left over
    // at the top and the result would be wrong, so callers compare first.
    std::string r(a);
    int borrow = 0;
    std::size_t ir = r.size(), ib = b.size();
    while (ir > 0) {
        --ir;
        int d = (r[ir] - '0') - borrow;
        if (ib > 0) d -= b[--ib] - '0';
        else if (borrow == 0) break;
        borrow = d < 0;
        r[ir] = static_cast<char>('0' + (borrow ? d + 10 : d));
    }
    strip_leading_zeros(r);
    return r;
}

std::string mul_mag(std::string_view a, std::string_view b) {
    // Base 10^9 limbs, least significant first.
    constexpr std::uint64_t kBase = 1'000'000'000;
    auto limbs = [](std::string_view d) {
        std::vector<std::uint64_t> out;
        out.reserve(d.size() / 9 + 1);
        std::size_t end = d.size();
        while (end > 0) {
            // Cuts groups of nine from the right end, so only the most significant limb can be
            // shorter: "12345678901" gives 345678901 and then 12.
            const std::size_t begin = end >= 9 ? end - 9 : 0;
            std::uint64_t v = 0;
            for (std::size_t i = begin; i < end; ++i) v = v * 10 + static_cast<std::uint64_t>(d[i] - '0');
            out.push_back(v);
            end = begin;
        }
        return out;
    };
    const auto x = limbs(a), y = limbs(b);
    std::vector<std::uint64_t> acc(x.size() + y.size(), 0);
    for (std::size_t i = 0; i < x.size(); ++i) {
        std::uint64_t carry = 0;
        for (std::size_t j = 0; j < y.size(); ++j) {
            // The largest possible sum is (10^9 - 1)^2 + 2 * (10^9 - 1) = 10^18 - 1, which fits
            // into 64 bits. That bound is the reason to reduce acc and carry at each step.
            const std::uint64_t cur = acc[i + j] + x[i] * y[j] + carry;
            acc[i + j] = cur % kBase;
            carry = cur / kBase;
        }
        std::size_t k = i + y.size();
        while (carry != 0) {
            const std::uint64_t cur = acc[k] + carry;
            acc[k] = cur % kBase;
            carry = cur / kBase;
            ++k;
        }
    }
    std::string r;
    r.reserve(acc.size() * 9);
    for (std::size_t i = acc.size(); i-- > 0;) {
        char buf[9];
        std::uint64_t v = acc[i];
        // Writes nine digits per limb, padded with zeros, since a limb of 42 in the middle of a
        // number stands for 000000042. Only the padding of the top limbs is surplus, and it is
        // stripped at the end.
        for (int k = 8; k >= 0; --k) {
            buf[k] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        r.append(buf, 9);
    }
    strip_leading_zeros(r);
    return r;
}

// Long division; returns the quotient and whether a remainder is left.
std::pair<std::string, bool> divmod_mag(std::string_view num, std::string_view den) {
    // Brings down one digit at a time and subtracts the divisor as often as it fits, at most nine
    // times because the remainder was below the divisor before. For 100 / 8 the remainders run 1,
    // 10 - 8 = 2, 20 - 16 = 4, giving "12" with a remainder left. The divisor must not be zero, or
    // the subtraction would never end.
    std::string q;
    std::string rem;  // empty means zero
    for (char c : num) {
        if (!(rem.empty() && c == '0')) rem.push_back(c);
        int digit = 0;
        while (compare_mag(rem, den) >= 0) {
            rem = sub_mag(rem, den);
            // sub_mag writes zero as "0". Left in place, the next digit would make a string such
            // as "05", whose length misleads compare_mag.
            if (rem == "0") rem.clear();
            ++digit;
        }
        if (!(q.empty() && digit == 0)) q.push_back(static_cast<char>('0' + digit));
    }
    if (q.empty()) q.assign(1, '0');
    return {std::move(q), !rem.empty()};
}

long long saturate_to_int(long long v) {
    return std::clamp<long long>(v, INT_MIN, INT_MAX);
}

}  // namespace

// ---------------------------------------------------------------- operations

struct DecimalOps {
    using Kind = Decimal::Kind;

    static Decimal finite(bool negative, std::string digits, long long exponent) {
        Decimal d;
        // Neither rounds nor checks anything: digits must be nonempty and without leading zeros,
        // and a result that has to obey the context goes through fix afterwards.
        d.negative_ = negative;
        d.digits_ = std::move(digits);
        d.exponent_ = exponent;
        return d;
    }

    static Decimal special(Kind kind, bool negative, std::string payload = "0") {
        Decimal d;
        // A NaN keeps its payload in digits_, where "0" stands for no payload; to_string leaves it
        // out then.
        d.kind_ = kind;
        d.negative_ = negative;
        d.digits_ = std::move(payload);
        return d;
    }

    static long long adjusted(const Decimal& d) {
        // The exponent of the leading digit: 1.23 is 123 with exponent -2, so -2 + 3 - 1 = 0. Two
        // nonzero numbers can be ranked by this without aligning their digits.
        return d.exponent_ + static_cast<long long>(d.digits_.size()) - 1;
    }

    // A quiet NaN keeps at most 28 payload digits, the last ones.
    static Decimal fix_nan(const Decimal& d) {
        Decimal r = special(Kind::NaN, d.negative_, d.digits_);
        if (r.digits_.size() > static_cast<std::size_t>(kPrec)) {
            // Cutting from the front may leave zeros at the start of the payload, so they are
            // stripped again.
            r.digits_.erase(0, r.digits_.size() - kPrec);
            strip_leading_zeros(r.digits_);
        }
        return r;
    }

    // The result of an operation with a NaN operand: a signalling NaN is an
    // invalid operation, otherwise the first quiet NaN is passed on.
    static Decimal nan_result(const Decimal& a, const Decimal* b = nullptr) {
        // At least one operand must be a NaN, and b may be null only when a is one; otherwise the
        // last line would read a missing operand. A signalling NaN in either place is looked for
        // before a quiet one is passed on.
        if (a.kind_ == Kind::SNaN || (b && b->kind_ == Kind::SNaN))
            throw InvalidOperation("decimal: operation on a signalling NaN");
        if (a.kind_ == Kind::NaN) return fix_nan(a);
        return fix_nan(*b);
    }

    // Brings a finite result into the context: at most 28 digits (half even)
    // and an exponent within the context limits.
    static Decimal fix(Decimal d) {
        if (d.kind_ != Kind::Finite) return d;
        if (d.is_zero()) {
            // A zero has no digits to lose, so an exponent out of range is moved to the nearest
            // limit instead of raising an overflow.
            d.exponent_ = std::clamp(d.exponent_, kEtiny, kEmax);
            return d;
        }
        const auto len = static_cast<long long>(d.digits_.size());
        // The lowest exponent at which the number fits into 28 digits. A coefficient of 30 digits
        // with exponent -2 gives 30 - 2 - 28 = 0, so its last two digits must go. Passing kEtop
        // here is the same as an adjusted exponent above kEmax.
        long long exp_min = len + d.exponent_ - kPrec;
        if (exp_min > kEtop) throw InvalidOperation("decimal: overflow");
        // For a tiny number the exponent may not go below kEtiny, so fewer than 28 digits are
        // kept.
        exp_min = std::max(exp_min, kEtiny);
        // Already short enough: the number keeps its own exponent and its trailing zeros, so 1.50
        // does not turn into 1.5.
        if (d.exponent_ >= exp_min) return d;

        long long keep = len + d.exponent_ - exp_min;
        if (keep < 0) {
            // Far below the last kept digit: any nonzero tail rounds the same.
            d.digits_.assign(1, '1');
            // Here the value is less than a tenth of the last kept place. Its real first digit
            // could be a 9, which round_direction would take for the place right after the cut and
            // round up; the 1 set above rounds to zero.
            keep = 0;
        }
        const auto k = static_cast<std::size_t>(keep);
        const int dir = round_direction(d.digits_, k, Rounding::HalfEven);
        std::string coeff = k == 0 ? std::string("0") : d.digits_.substr(0, k);
        if (dir > 0) {
            increment(coeff);
            // Rounding up 28 nines gives 1 followed by 28 zeros, one digit too many. Dropping the
            // last zero and raising the exponent keeps the value the same.
            if (coeff.size() > static_cast<std::size_t>(kPrec)) {
                coeff.pop_back();
                ++exp_min;
            }
        }
        // Checked a second time because the carry may just have raised the exponent past kEtop.
        if (exp_min > kEtop) throw InvalidOperation("decimal: overflow");
        return finite(d.negative_, std::move(coeff), exp_min);
    }

    // The finite value d at exponent `exp`, padded with zeros or rounded.
    static Decimal rescale(const Decimal& d, long long exp, Rounding mode) {
        // Zero is handled apart because padding would turn it into "000", breaking the rule on
        // leading zeros.
        if (d.is_zero()) return finite(d.negative_, "0", exp);
        if (d.exponent_ >= exp)
            return finite(d.negative_, d.digits_ + std::string(static_cast<std::size_t>(d.exponent_ - exp), '0'),
                          exp);
        // The number of digits that stay: 2.675 at exponent -2 keeps 4 - 3 + 2 = 3 digits. The
        // dropped 5 is an exact half after an odd 7, so HalfEven gives 2.68, as HalfUp does, while
        // Down gives 2.67.
        long long keep = static_cast<long long>(d.digits_.size()) + d.exponent_ - exp;
        std::string digits = d.digits_;
        // As in fix, a value below a tenth of the last place must not be judged by its own first
        // digit, under HalfUp either.
        if (keep < 0) {
            digits.assign(1, '1');
            keep = 0;
        }
        const auto k = static_cast<std::size_t>(keep);
        const int dir = round_direction(digits, k, mode);
        std::string coeff = k == 0 ? std::string("0") : digits.substr(0, k);
        if (dir > 0) increment(coeff);
        return finite(d.negative_, std::move(coeff), exp);
    }

    static Decimal add(const Decimal& a, const Decimal& b, bool negate_b) {
        // Subtraction comes here with negate_b set, which flips the sign of b wherever it is read.
        // A NaN operand is passed on with its own sign, not the flipped one.
        if (!a.is_finite() || !b.is_finite()) {
            if (a.is_nan() || b.is_nan()) return nan_result(a, &b);
            const bool b_neg = b.negative_ != negate_b;
            if (a.is_infinite()) {
                if (b.is_infinite() && a.negative_ != b_neg)
                    throw InvalidOperation("decimal: Infinity minus Infinity");
                return a;
            }
            return special(Kind::Inf, b_neg);
        }
        const bool a_neg = a.negative_;
        const bool b_neg = b.negative_ != negate_b;
        long long exp = std::min(a.exponent_, b.exponent_);

        // The sum of two zeros is negative only when both are, after the flip of b; the smaller
        // exponent is kept, so 0.0 + 0.00 gives 0.00.
        if (a.is_zero() && b.is_zero()) return fix(finite(a_neg && b_neg, "0", exp));
        if (a.is_zero() || b.is_zero()) {
            // The other operand keeps its value, padded to the smaller exponent
            // but not further than a digit beyond the context's precision.
            const Decimal& x = a.is_zero() ? b : a;
            const bool x_neg = a.is_zero() ? b_neg : a_neg;
            // The limit matters for a zero with a very low exponent: 5 + 0E-100 is padded to
            // exponent -29 rather than -100, and fix then cuts it to 28 digits. Without it the
            // padding could take as many digits as the exponents lie apart.
            exp = std::max(exp, x.exponent_ - kPrec - 1);
            return fix(finite(x_neg, x.digits_ + std::string(static_cast<std::size_t>(x.exponent_ - exp), '0'), exp));
        }

        // `hi` has the larger exponent. An operand far below the precision of
        // the other is replaced by a single digit just below it: the rounded
        // sum is the same, and the alignment stays short.
        const bool a_is_hi = a.exponent_ >= b.exponent_;
        const Decimal& hi = a_is_hi ? a : b;
        const Decimal& lo = a_is_hi ? b : a;
        const bool hi_neg = a_is_hi ? a_neg : b_neg;
        const bool lo_neg = a_is_hi ? b_neg : a_neg;
        const auto hi_len = static_cast<long long>(hi.digits_.size());
        std::string_view lo_digits = lo.digits_;
        long long lo_exp = lo.exponent_;
        const long long floor_exp = hi.exponent_ + std::min(-1LL, hi_len - kPrec - 2);
        if (static_cast<long long>(lo_digits.size()) + lo_exp - 1 < floor_exp) {
            lo_digits = "1";
            lo_exp = floor_exp;
        }
        const long long shift = hi.exponent_ - lo_exp;  // >= 0 and short

        // Both aligned operands have at most 38 digits, so their sum is below 2 * 10^38 and still
        // fits into 128 bits.
        if (hi_len + shift <= static_cast<long long>(kWideDigits) && lo_digits.size() <= kWideDigits) {
            const u128 h = to_wide(hi.digits_) * pow10_wide(shift);
            const u128 l = to_wide(lo_digits);
            if (hi_neg == lo_neg) return fix(finite(hi_neg, wide_to_digits(h + l), lo_exp));
            // Full cancellation gives +0 whatever the signs were, at the smaller of the two
            // exponents: 1.50 - 1.5 is 0.00.
            if (h == l) return fix(finite(false, "0", exp));
            if (h > l) return fix(finite(hi_neg, wide_to_digits(h - l), lo_exp));
            return fix(finite(lo_neg, wide_to_digits(l - h), lo_exp));
        }

        // The same cases as above on digit strings. The magnitudes are compared first because
        // sub_mag needs the larger one in front, and the larger one also gives the result its
        // sign.
        const std::string h = hi.digits_ + std::string(static_cast<std::size_t>(shift), '0');
        if (hi_neg == lo_neg) return fix(finite(hi_neg, add_mag(h, lo_digits), lo_exp));
        const int c = compare_mag(h, lo_digits);
        if (c == 0) return fix(finite(false, "0", exp));
        if (c > 0) return fix(finite(hi_neg, sub_mag(h, lo_digits), lo_exp));
        return fix(finite(lo_neg, sub_mag(lo_digits, h), lo_exp));
    }

    static Decimal mul(const Decimal& a, const Decimal& b) {
        const bool neg = a.negative_ != b.negative_;
        if (!a.is_finite() || !b.is_finite()) {
            if (a.is_nan() || b.is_nan()) return nan_result(a, &b);
            if (a.is_zero() || b.is_zero()) throw InvalidOperation("decimal: zero times Infinity");
            return special(Kind::Inf, neg);
        }
        // The exact product has the sum of the exponents, 1.2 * 0.05 being 12 * 5 = 60 at exponent
        // -3, or 0.060. It is rounded only once, in fix.
        const long long exp = a.exponent_ + b.exponent_;
        if (a.is_zero() || b.is_zero()) return fix(finite(neg, "0", exp));
        // A product has at most as many digits as both factors together, so 38 in total cannot
        // overflow the wide integer.
        if (a.digits_.size() + b.digits_.size() <= kWideDigits)
            return fix(finite(neg, wide_to_digits(to_wide(a.digits_) * to_wide(b.digits_)), exp));
        return fix(finite(neg, mul_mag(a.digits_, b.digits_), exp));
    }

    static Decimal div(const Decimal& a, const Decimal& b) {
        const bool neg = a.negative_ != b.negative_;
        if (!a.is_finite() || !b.is_finite()) {
            if (a.is_nan() || b.is_nan()) return nan_result(a, &b);
            if (a.is_infinite() && b.is_infinite()) throw InvalidOperation("decimal: Infinity divided by Infinity");
            if (a.is_infinite()) return special(Kind::Inf, neg);
            return finite(neg, "0", kEtiny);  // x / Infinity
        }
        if (b.is_zero()) {
            if (a.is_zero()) throw InvalidOperation("decimal: zero divided by zero");
            throw InvalidOperation("decimal: division by zero");
        }
        if (a.is_zero()) return fix(finite(neg, "0", a.exponent_ - b.exponent_));

        // Enough quotient digits for the precision plus a rounding digit; an
        // inexact quotient gets a sticky last digit so that it never looks
        // like an exact half.
        const auto la = static_cast<long long>(a.digits_.size());
        const auto lb = static_cast<long long>(b.digits_.size());
        // The shift makes the dividend 29 digits longer than the divisor, so the integer quotient
        // has 29 or 30 digits. For 1 / 3 it is 29: 10^29 / 3 gives 29 threes at exponent -29,
        // which fix cuts to 28. A dividend that is already longer gives a negative shift, and the
        // divisor is padded instead.
        const long long shift = lb - la + kPrec + 1;
        long long exp = a.exponent_ - b.exponent_ - shift;
        std::string num = a.digits_;
        std::string den = b.digits_;
        if (shift >= 0)
            num.append(static_cast<std::size_t>(shift), '0');
        else
            den.append(static_cast<std::size_t>(-shift), '0');

        std::string coeff;
        bool remainder = false;
        if (num.size() <= kWideDigits && den.size() <= kWideDigits) {
            const u128 n = to_wide(num), d = to_wide(den);
            coeff = wide_to_digits(n / d);
            remainder = n % d != 0;
        } else {
            auto [q, r] = divmod_mag(num, den);
            coeff = std::move(q);
            remainder = r;
        }
        if (remainder) {
            // Only a last digit of 0 or 5 can make the dropped part look exact or like an exact
            // half, so only these two become 1 or 6. Other digits already show a nonzero tail that
            // is no half.
            if (coeff.back() == '0' || coeff.back() == '5') ++coeff.back();
        } else {
            // Exact: drop trailing zeros down to the ideal exponent.
            const long long ideal = a.exponent_ - b.exponent_;
            std::size_t end = coeff.size();
            // 6 / 2 arrives as 3 with 29 zeros at exponent -29 and is cut back to 3 at exponent 0.
            // 1 / 4 stops earlier, at 25 with exponent -2, because the next digit is not zero.
            while (exp < ideal && end > 1 && coeff[end - 1] == '0') {
                --end;
                ++exp;
            }
            coeff.resize(end);
        }
        return fix(finite(neg, std::move(coeff), exp));
    }

    // Three-way comparison of values that are not NaN.
    static int compare(const Decimal& a, const Decimal& b) {
        // Infinities are ranked as -1 and 1 with finite numbers at 0 between them, so two
        // infinities of the same sign compare equal.
        if (a.is_infinite() || b.is_infinite()) {
            const int ia = a.is_infinite() ? (a.negative_ ? -1 : 1) : 0;
            const int ib = b.is_infinite() ? (b.negative_ ? -1 : 1) : 0;
            return ia == ib ? 0 : (ia < ib ? -1 : 1);
        }
        const bool az = a.is_zero(), bz = b.is_zero();
        // Zeros are equal whatever their sign or exponent. They must be settled before the
        // adjusted exponents are compared, since a zero such as 0E+5 has a large one without being
        // large.
        if (az && bz) return 0;
        if (az) return b.negative_ ? 1 : -1;
        if (bz) return a.negative_ ? -1 : 1;
        if (a.negative_ != b.negative_) return a.negative_ ? -1 : 1;
        const int sign = a.negative_ ? -1 : 1;
        const long long adj_a = adjusted(a), adj_b = adjusted(b);
        // Different leading positions decide at once, so 1E+900000 against 1 needs no padding; for
        // negative numbers the order is reversed through `sign`.
        if (adj_a != adj_b) return adj_a > adj_b ? sign : -sign;
        // Same leading position: compare digit by digit, missing digits are zeros.
        const std::string& x = a.digits_;
        const std::string& y = b.digits_;
        const std::size_t n = std::max(x.size(), y.size());
        // 1.5 and 1.50 both lead at position 0, and "15" against "150" finds only a missing zero,
        // so they are equal.
        for (std::size_t i = 0; i < n; ++i) {
            const char cx = i < x.size() ? x[i] : '0';
            const char cy = i < y.size() ? y[i] : '0';
            if (cx != cy) return cx > cy ? sign : -sign;
        }
        return 0;
    }

    static bool exponent_in_range(long long exponent, std::size_t ndigits) {
        if (exponent < kMinExponent) return false;
        // ndigits is far below 10^18 for anything that fits in memory.
        return exponent <= kMaxAdjusted - static_cast<long long>(ndigits) + 1;
    }
};

// ---------------------------------------------------------------- construction

Decimal::Decimal(long long value) {
    negative_ = value < 0;
    // Negating in unsigned arithmetic also covers the smallest long long, whose magnitude 2^63 has
    // no positive long long.
    const unsigned long long magnitude =
        negative_ ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    digits_ = std::to_string(magnitude);
}

std::optional<Decimal> Decimal::parse(std::string_view text) {
    // The whole text must be a number: blanks around it, a second point or trailing characters
    // give nullopt. "12.5e-1" is read as digits 125, one fraction digit and a written exponent of
    // -1, so the result is 125 at exponent -2, or 1.25.
    std::size_t p = 0;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
        negative = text[p] == '-';
        ++p;
    }
    const std::string_view body = text.substr(p);
    if (body.empty()) return std::nullopt;

    if (!is_digit(body[0]) && body[0] != '.') {
        std::string lower(body);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (lower == "inf" || lower == "infinity") return DecimalOps::special(Kind::Inf, negative);
        Kind kind = Kind::NaN;
        std::size_t skip = 0;
        if (lower.starts_with("nan")) {
            skip = 3;
        } else if (lower.starts_with("snan")) {
            kind = Kind::SNaN;
            skip = 4;
        } else {
            return std::nullopt;
        }
        std::string payload = lower.substr(skip);
        // Only digits may follow the name, so "nan12" carries the payload 12 while "nanx" is
        // refused.
        if (!std::all_of(payload.begin(), payload.end(), is_digit)) return std::nullopt;
        strip_leading_zeros(payload);  // "" and "0" both mean no payload
        return DecimalOps::special(kind, negative, std::move(payload));
    }

    std::string digits;
    std::size_t fraction = 0;
    bool point = false;
    bool any_digit = false;
    std::size_t i = 0;
    for (; i < body.size(); ++i) {
        const char c = body[i];
        if (is_digit(c)) {
            any_digit = true;
            // Leading zeros are dropped, but those after the point still count as fraction digits:
            // "0.050" gives digits "50" with three fraction digits, hence exponent -3 and the
            // value 0.050.
            if (!(digits.empty() && c == '0')) digits.push_back(c);
            if (point) ++fraction;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // Refuses a lone "." and texts such as ".e5", which get through the loop without a digit.
    if (!any_digit) return std::nullopt;

    // The written exponent saturates well beyond the accepted range, so that
    // absurdly long exponents are rejected instead of overflowing.
    constexpr long long kSaturated = 4'000'000'000'000'000'000LL;
    long long written = 0;
    bool exp_negative = false;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
            exp_negative = body[i] == '-';
            ++i;
        }
        const std::size_t start = i;
        for (; i < body.size() && is_digit(body[i]); ++i) {
            // Testing against a tenth of the limit first keeps written * 10 + 9 within long long;
            // once saturated, the value stays there however many digits follow.
            written = written > kSaturated / 10 ? kSaturated : std::min(kSaturated, written * 10 + (body[i] - '0'));
        }
        if (i == start) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;

    if (digits.empty()) digits = "0";
    // Bounds the subtraction below: even -4 * 10^18 less another 4 * 10^18 stays within long long.
    if (fraction > static_cast<std::size_t>(kSaturated)) return std::nullopt;
    const long long exponent = (exp_negative ? -written : written) - static_cast<long long>(fraction);
    if (!DecimalOps::exponent_in_range(exponent, digits.size())) return std::nullopt;
    return DecimalOps::finite(negative, std::move(digits), exponent);
}

Decimal Decimal::from_text(std::string_view text) {
    if (auto d = parse(text)) return *std::move(d);
    // Only the first 64 bytes are quoted, so a huge input does not end up in the error text as a
    // whole.
    std::string shown(text.substr(0, 64));
    throw DataError("not a decimal number: \"" + shown + (text.size() > 64 ? "...\"" : "\""));
}

// The temporary string lives until the full return expression is evaluated, so the view into it
// stays valid during the call.
Decimal Decimal::from_text(const QString& text) { return from_text(std::string_view(text.toStdString())); }

Decimal Decimal::from_parts(bool negative, std::string_view digits, long long exponent) {
    // Bad digits raise DataError, while an exponent outside the limits raises InvalidOperation;
    // callers that tell the two apart depend on this. A sign or a point is not accepted among the
    // digits.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit))
        throw DataError("decimal: coefficient is not a string of digits");
    std::string d(digits);
    strip_leading_zeros(d);
    if (!DecimalOps::exponent_in_range(exponent, d.size())) throw InvalidOperation("decimal: exponent out of range");
    return DecimalOps::finite(negative, std::move(d), exponent);
}

// ---------------------------------------------------------------- text

std::string Decimal::to_string() const {
    std::string out = negative_ ? "-" : "";
    switch (kind_) {
    case Kind::Inf:
        return out + "Infinity";
    case Kind::NaN:
    case Kind::SNaN:
        out += kind_ == Kind::NaN ? "NaN" : "sNaN";
        if (digits_ != "0") out += digits_;
        return out;
    case Kind::Finite:
        break;
    }
    const auto len = static_cast<long long>(digits_.size());
    const long long left = exponent_ + len;  // digits before the point in positional form
    // Positional form is used for exponents up to 0 with at most five zeros after the point;
    // otherwise one digit stands before the point and an exponent follows. 1E-6 has left = -5 and
    // prints as 0.000001, 1E-7 has left = -6 and prints as 1E-7, and 123E+2 prints as 1.23E+4. The
    // exponent and the trailing zeros can thus be read back from the text.
    const long long dot = (exponent_ <= 0 && left > -6) ? left : 1;
    if (dot <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-dot), '0');
        out += digits_;
    } else if (dot >= len) {
        out += digits_;
        out.append(static_cast<std::size_t>(dot - len), '0');
    } else {
        out.append(digits_, 0, static_cast<std::size_t>(dot));
        out += '.';
        out.append(digits_, static_cast<std::size_t>(dot));
    }
    // The two differ only in scientific form: for 123E+2, left is 5 and dot is 1, which gives E+4.
    if (left != dot) {
        const long long e = left - dot;
        out += e < 0 ? "E-" : "E+";
        out += std::to_string(e < 0 ? 0ULL - static_cast<unsigned long long>(e) : static_cast<unsigned long long>(e));
    }
    return out;
}

// ---------------------------------------------------------------- queries

bool Decimal::is_whole() const {
    if (kind_ != Kind::Finite) return false;
    if (exponent_ >= 0 || is_zero()) return true;
    const auto len = static_cast<long long>(digits_.size());
    if (-exponent_ >= len) return false;  // nonzero and entirely fractional
    // Checks the digits behind the point: 2.00 is whole, while 1.50 leaves "50" and is not.
    return all_zeros(digits_, static_cast<std::size_t>(len + exponent_));
}

// Numbers read from text may have exponents far beyond int, so the result stops at INT_MIN or
// INT_MAX.
int Decimal::adjusted() const { return static_cast<int>(saturate_to_int(DecimalOps::adjusted(*this))); }

// ---------------------------------------------------------------- arithmetic

// The context's minus: a zero becomes +0, and the result is rounded to 28 digits.
Decimal Decimal::operator-() const {
    if (is_nan()) return DecimalOps::nan_result(*this);
    Decimal r = *this;
    r.negative_ = is_zero() ? false : !negative_;
    return DecimalOps::fix(std::move(r));
}

Decimal Decimal::abs() const {
    // Like the unary minus, this rounds to the context: a number read with more than 28 digits
    // comes back shorter.
    if (is_nan()) return DecimalOps::nan_result(*this);
    Decimal r = *this;
    r.negative_ = false;
    return DecimalOps::fix(std::move(r));
}

Decimal operator+(const Decimal& a, const Decimal& b) { return DecimalOps::add(a, b, false); }
Decimal operator-(const Decimal& a, const Decimal& b) { return DecimalOps::add(a, b, true); }
Decimal operator*(const Decimal& a, const Decimal& b) { return DecimalOps::mul(a, b); }
Decimal operator/(const Decimal& a, const Decimal& b) { return DecimalOps::div(a, b); }

bool operator==(const Decimal& a, const Decimal& b) {
    // A NaN equals nothing, itself included, and a signalling one raises no error here, unlike in
    // arithmetic.
    if (a.is_nan() || b.is_nan()) return false;
    return DecimalOps::compare(a, b) == 0;
}

std::partial_ordering operator<=>(const Decimal& a, const Decimal& b) {
    // With an unordered result <, <=, > and >= are all false, so a NaN fails a range check written
    // with them in either direction.
    if (a.is_nan() || b.is_nan()) return std::partial_ordering::unordered;
    const int c = DecimalOps::compare(a, b);
    return c < 0 ? std::partial_ordering::less
                 : (c > 0 ? std::partial_ordering::greater : std::partial_ordering::equivalent);
}

// ---------------------------------------------------------------- rounding

Decimal Decimal::quantize(const Decimal& quantum, Rounding rounding) const {
    // Only the exponent of `quantum` counts, not its value: 0.01 and 5.00 both ask for two decimal
    // places.
    if (!is_finite() || !quantum.is_finite()) {
        if (is_nan() || quantum.is_nan()) return DecimalOps::nan_result(*this, &quantum);
        if (is_infinite() && quantum.is_infinite()) return *this;
        throw InvalidOperation("decimal: quantize with Infinity");
    }
    const long long exp = quantum.exponent_;
    if (exp < kEtiny || exp > kEmax) throw InvalidOperation("decimal: quantize exponent out of range");
    if (is_zero()) return DecimalOps::fix(DecimalOps::finite(negative_, "0", exp));
    const long long adj = DecimalOps::adjusted(*this);
    if (adj > kEmax) throw InvalidOperation("decimal: quantize result too large");
    // Counts the digits of the result before any are made: 12345.678 at exponent -2 needs 4 + 2 +
    // 1 = 7. Checking first also keeps rescale from padding with a huge number of zeros. Unlike
    // the arithmetic operators, quantize refuses a result that does not fit instead of rounding it
    // to 28 digits.
    if (adj - exp + 1 > kPrec) throw InvalidOperation("decimal: quantize result has too many digits");
    Decimal r = DecimalOps::rescale(*this, exp, rounding);
    // Repeated after rounding, because a carry can add a digit: 9.99 at one decimal place becomes
    // 10.0.
    if (DecimalOps::adjusted(r) > kEmax) throw InvalidOperation("decimal: quantize result too large");
    if (r.digits_.size() > static_cast<std::size_t>(kPrec))
        throw InvalidOperation("decimal: quantize result has too many digits");
    return DecimalOps::fix(std::move(r));
}

Decimal Decimal::normalize() const {
    if (is_nan()) return DecimalOps::nan_result(*this);
    if (is_infinite()) return *this;
    // Rounds before stripping, so zeros that rounding produces at the end are removed as well.
    Decimal r = DecimalOps::fix(*this);
    if (r.is_zero()) return DecimalOps::finite(r.negative_, "0", 0);
    std::size_t end = r.digits_.size();
    // Stops by itself, as a nonzero number has a nonzero digit in front. 12.00 becomes 12 and 1500
    // becomes 15 at exponent 2, which to_string shows as 1.5E+3.
    while (r.digits_[end - 1] == '0' && r.exponent_ < kEmax) {
        --end;
        ++r.exponent_;
    }
    r.digits_.resize(end);
    return r;
}

Decimal Decimal::to_integral(Rounding rounding) const {
    if (is_nan()) return DecimalOps::nan_result(*this);
    // A number with exponent 0 or above has no fraction and is returned as it is. Neither path
    // goes through fix, so a whole part longer than 28 digits keeps them all.
    if (is_infinite() || exponent_ >= 0) return *this;
    return DecimalOps::rescale(*this, 0, rounding);
}

long long Decimal::to_int64() const {
    if (!is_finite()) throw InvalidOperation("decimal: " + to_string() + " has no integer value");
    if (is_zero()) return 0;
    const auto len = static_cast<long long>(digits_.size());
    // The fraction is cut off, not rounded: 12.99 gives 12 and -12.99 gives -12. With no digit
    // before the point the result is 0.
    const long long whole_digits = len + exponent_;
    if (whole_digits <= 0) return 0;
    if (whole_digits > 19) throw InvalidOperation("decimal: " + to_string() + " is beyond the 64-bit range");
    unsigned long long magnitude = 0;
    for (long long i = 0; i < whole_digits; ++i) {
        // Places beyond the coefficient come from a positive exponent and are zeros: 12E+3 has
        // five whole digits, of which two are stored.
        const unsigned digit = i < len ? static_cast<unsigned>(digits_[static_cast<std::size_t>(i)] - '0') : 0U;
        magnitude = magnitude * 10 + digit;  // at most 19 digits: no wrap-around
    }
    // The negative side reaches one further, so -9223372036854775808 converts while its positive
    // counterpart raises InvalidOperation.
    const unsigned long long limit = negative_ ? 1ULL << 63 : (1ULL << 63) - 1;
    if (magnitude > limit) throw InvalidOperation("decimal: " + to_string() + " is beyond the 64-bit range");
    return negative_ ? static_cast<long long>(0ULL - magnitude) : static_cast<long long>(magnitude);
}

double Decimal::to_double() const {
    const double sign = negative_ ? -1.0 : 1.0;
    if (kind_ == Kind::SNaN) throw InvalidOperation("decimal: a signalling NaN has no binary value");
    // The sign of the NaN survives, its payload does not.
    if (kind_ == Kind::NaN) return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
    if (kind_ == Kind::Inf) return sign * std::numeric_limits<double>::infinity();
    if (is_zero()) return sign * 0.0;
    // Far outside the range of double; from_chars is not asked about exponents
    // this long.
    const long long adj = DecimalOps::adjusted(*this);
    // Doubles end near 1.8 * 10^308 and 4.9 * 10^-324, so beyond 400 either way the answer is
    // certain without converting. The sign is kept, also on a zero.
    if (adj > 400) return sign * std::numeric_limits<double>::infinity();
    if (adj < -400) return sign * 0.0;
    // from_chars is independent of the C locale, unlike strtod.
    const std::string text = digits_ + "e" + std::to_string(exponent_);
    double value = 0.0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports too large and too small with the same code and leaves `value` untouched,
    // so the leading position decides between infinity and zero.
    if (res.ec == std::errc::result_out_of_range)
        value = adj > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return sign * value;
}

}  // namespace app
