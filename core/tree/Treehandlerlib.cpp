#include "core/tree/Treehandlerlib.h"

#include "core/images/Drawlib.h"
#include "core/images/Memorybudget.h"
#include "core/images/Multistacklib.h"
#include "core/images/Serialstacklib.h"
#include "core/tree/Nodepool.h"
#include "core/tree/Scrollingwinlib.h"
#include "core/tree/Splinelib.h"
#include "platform/Messages.h"
#include "platform/RegularFile.h"
#include "platform/SafeSave.h"

#include <QIODevice>
#include <QLocale>
#include <QPainter>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>
#include <vector>

namespace
{
constexpr double Pi = 3.141592653589793;

std::function<QDateTime()> &StampClock()
{
    static std::function<QDateTime()> clock;
    return clock;
}

// ---------------------------------------------------------------------------------------------
// Numbers in the general format with 5 significant digits.

// The exponent of a to_chars scientific text ("e-05") as an int.
int ExponentOf(const char *e, const char *end)
{
    int exponent = 0;
    std::from_chars(e[1] == '+' ? e + 2 : e + 1, end, exponent);
    return exponent;
}

// Powers of ten that a double holds exactly.
constexpr double ExactPowers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// v x 10^k in double precision, with at most two roundings.
double ScaleByPowerOfTen(double v, int k)
{
    if (k >= 0) {
        if (k > 22) {
            v *= ExactPowers[22];
            k -= 22;
        }
        return v * ExactPowers[k];
    }
    k = -k;
    if (k > 22) {
        v /= ExactPowers[22];
        k -= 22;
    }
    return v / ExactPowers[k];
}

// The decimal exponent of the first digit of a positive normal single, and the single scaled to
// five integer digits, [10000, 100000), in a double. The double carries the value to within 4e-16
// of itself (three roundings at most).
int FirstDigitExponent(float value, double &scaled)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int binary = int(bits >> 23) - 127; // value in [2^binary, 2^(binary + 1))
    int e = (binary * 78913) >> 18;           // floor(binary * log10(2)), one below at most
    scaled = ScaleByPowerOfTen(value, 4 - e);
    if (scaled >= 100000) {
        scaled /= 10;
        ++e;
    } else if (scaled < 10000) {
        scaled *= 10;
        --e;
    }
    return e;
}

// Whether the positive normal single V times 10^J lies right half-way between the integers Whole
// and Whole + 1, told exactly in integers: V = M x 2^E, so the question is whether
// M x 2^(E + 1) x 10^J equals the odd 2 x Whole + 1. False also where the numbers do not fit 64
// bits (far outside the magnitudes files hold).
bool IsExactHalf(float v, int j, int whole)
{
    constexpr std::uint64_t Fives[17] = {
        1,       5,       25,       125,       625,        3125,       15625,       78125,       390625,
        1953125, 9765625, 48828125, 244140625, 1220703125, 6103515625, 30517578125, 152587890625};
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // With 10^J = 5^J x 2^J, both sides reduce to LEFT x 2^SHIFT == RIGHT (RIGHT odd).
    std::uint64_t left = (bits & 0x7FFFFF) | 0x800000, right = 2 * std::uint64_t(whole) + 1;
    const int shift = int(bits >> 23) - 150 + 1 + j;
    if (j > 16 || j < -12 || shift > 0 || shift <= -64)
        return false;
    if (j >= 0)
        left *= Fives[j]; // below 2^62
    else
        right *= Fives[-j]; // below 2^60
    return (left & ((std::uint64_t(1) << -shift) - 1)) == 0 && (left >> -shift) == right;
}

// Five significant digits of a positive finite single, rounded half away from zero: the
// mantissa (10000 .. 99999) and the decimal exponent of its first digit.
void RoundToFiveDigits(float value, int &mantissa, int &exponent)
{
    if (value >= FLT_MIN) {
        double scaled;
        const int e = FirstDigitExponent(value, scaled);
        const int whole = int(scaled);
        const double rest = scaled - whole;
        // The double is off by far less than 1e-6; within that of a half it cannot tell the side,
        // but a single right on the half is found exactly.
        if (rest < 0.499999 || rest > 0.500001 || IsExactHalf(value, 4 - e, whole)) {
            mantissa = whole + (rest > 0.499999);
            exponent = e;
            if (mantissa == 100000) {
                mantissa = 10000;
                ++exponent;
            }
            return;
        }
    }
    // The exact decimal expansion (a single's has fewer than 120 significant digits).
    char buf[200];
    auto r = std::to_chars(buf, buf + sizeof buf, double(value), std::chars_format::scientific, 120);
    exponent = ExponentOf(std::find(buf, r.ptr, 'e'), r.ptr);
    mantissa = buf[0] - '0';
    for (int i = 2; i < 6; ++i)
        mantissa = mantissa * 10 + (buf[i] - '0');
    if (buf[6] >= '5' && ++mantissa == 100000) {
        mantissa = 10000;
        ++exponent;
    }
}

// The decimal digits of V < 10^8 as eight bytes 0 to 9, the first digit in the lowest byte. Each
// step splits every lane of the word at once, by a multiply that divides exactly in this range:
// two lanes of four digits, four of two, eight of one.
std::uint64_t EightDigits(std::uint32_t v)
{
    const std::uint64_t fours = (v / 10000) | (std::uint64_t(v % 10000) << 32);
    const std::uint64_t high = ((fours * 10486) >> 20) & 0x0000007F0000007F; // lane / 100
    const std::uint64_t twos = ((fours - 100 * high) << 16) + high;
    const std::uint64_t tens = ((twos * 103) >> 10) & 0x000F000F000F000F; // lane / 10
    return tens + ((twos - 10 * tens) << 8);
}

// Up to 9 significant digits (a single never needs more) as text in two words: the first eight in
// High, the first digit in its lowest byte, the ninth in the lowest byte of Low; Count of them up
// to the last that is not '0', and '0's after them.
struct SignificantDigits {
    std::uint64_t High, Low;
    int Count;

    // The digits of M, which has exactly N of them.
    SignificantDigits(std::uint32_t m, int n)
    {
        static_assert(std::endian::native == std::endian::little, "digits are stored as bytes of a word");
        std::uint64_t high, low = 0;
        if (n <= 8) {
            high = EightDigits(m) >> (8 * (8 - n)); // the 8 - N leading zeros dropped
        } else {
            const std::uint64_t rest = EightDigits(m % 100000000);
            high = (m / 100000000) | (rest << 8);
            low = rest >> 56;
        }
        Count = low != 0 ? 9 : 8 - std::countl_zero(high) / 8;
        High = high + 0x3030303030303030;
        Low = low + 0x3030303030303030;
    }
};

constexpr char DigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Room the writers below need beyond the end of the text they write: they store whole words, and
// what lands past the end is overwritten by whatever follows.
constexpr int WriteSlack = 32;

void StoreWord(char *p, std::uint64_t word)
{
    std::memcpy(p, &word, sizeof word);
}

// Writes the significant digits D, whose first stands for 10^Exponent, in the general format:
// fixed notation for exponents -4 to 4, scientific ("1.2346E5") otherwise. Answers the end.
char *WriteGeneralDigits(char *p, const SignificantDigits &d, int exponent)
{
    const int len = d.Count;
    if (exponent >= 0 && exponent <= 4) {
        // Exponent + 1 digits before the point, '0's where the digits end sooner; then the
        // digits from there on (eight at most).
        const int whole = exponent + 1, shift = 8 * whole;
        StoreWord(p, d.High);
        p[whole] = '.';
        StoreWord(p + whole + 1, (d.High >> shift) | (d.Low << (64 - shift)));
        return p + (len > whole ? len + 1 : whole);
    }
    if (exponent < 0 && exponent >= -4) {
        std::memcpy(p, "0.000000", 8);
        StoreWord(p + 1 - exponent, d.High);
        StoreWord(p + 9 - exponent, d.Low);
        return p + 1 - exponent + len;
    }
    p[0] = char(d.High);
    p[1] = '.';
    StoreWord(p + 2, (d.High >> 8) | (d.Low << 56));
    p += len > 1 ? len + 1 : 1;
    p[0] = 'E';
    p[1] = '-';
    p += exponent < 0 ? 2 : 1;
    // A single's exponent has one or two digits.
    const int e = std::abs(exponent);
    std::memcpy(p, DigitPairs + 2 * e + (e < 10), 2);
    return p + (e < 10 ? 1 : 2);
}

// Writes the number in the general format with 5 significant digits; answers the end.
char *WriteSWCNumber(char *p, float value)
{
    if (std::isnan(value))
        return std::copy_n("NAN", 3, p);
    if (std::isinf(value))
        return value < 0 ? std::copy_n("-INF", 4, p) : std::copy_n("INF", 3, p);
    if (value == 0) {
        *p++ = '0';
        return p;
    }
    if (value < 0) {
        *p++ = '-';
        value = -value;
    }
    int mantissa, exponent;
    RoundToFiveDigits(value, mantissa, exponent);
    return WriteGeneralDigits(p, SignificantDigits(std::uint32_t(mantissa), 5), exponent);
}

// A data line's number as the SWC reader takes it: read as a double, then narrowed.
bool ReadsBackAs(const char *b, const char *e, float value)
{
    double read = 0;
    auto r = std::from_chars(b, e, read);
    return r.ec == std::errc() && r.ptr == e && float(read) == value;
}

// The decimal M x 10^K as the reader's from_chars gives it, a correctly rounded double: M and the
// power are exact doubles, so one multiply or divide rounds once, to that very double. False where
// the exact powers do not reach.
bool DecimalToDouble(std::uint64_t m, int k, double &read)
{
    if (k < -22 || k > 22 || m > (std::uint64_t(1) << 53))
        return false;
    read = k >= 0 ? double(m) * ExactPowers[k] : double(m) / ExactPowers[-k];
    return true;
}

// Whether the digits M (first standing for 10^Exponent, Len of them) read back as the positive
// single Magnitude: 1 or 0, or -1 where only reading the text can tell.
int DigitsReadBackAs(std::uint64_t m, int len, int exponent, float magnitude)
{
    double read;
    if (len > 15 || !DecimalToDouble(m, exponent - (len - 1), read))
        return -1;
    return float(read) == magnitude ? 1 : 0;
}

// WriteSWCValue for every finite value, straight from its definition: the 5-digit form where
// that reads back, else the shortest digits that give the single back directly, else (the
// reader's double step may round a decimal right on a half-way point between two singles
// differently) the fewest correctly rounded digits from 6 on that read back.
char *WriteSWCValueByDefinition(char *p, float value)
{
    char *end;
    if (value != 0 && std::isfinite(value)) {
        char *q = p;
        float magnitude = value;
        if (magnitude < 0) {
            *q++ = '-';
            magnitude = -magnitude;
        }
        int mantissa, exponent;
        RoundToFiveDigits(magnitude, mantissa, exponent);
        end = WriteGeneralDigits(q, SignificantDigits(std::uint32_t(mantissa), 5), exponent);
        const int known = DigitsReadBackAs(std::uint64_t(mantissa), 5, exponent, magnitude);
        if (known > 0 || (known < 0 && ReadsBackAs(p, end, value)))
            return end;
    } else {
        end = WriteSWCNumber(p, value);
        if (ReadsBackAs(p, end, value))
            return end;
    }
    char *q = p;
    if (value < 0) {
        *q++ = '-';
        value = -value;
    }
    // 9 correctly rounded digits lie within 5e-9 of the value, far inside the half gap to its
    // neighbours (3e-8 of it at least), so the loop ends there at the latest.
    char buf[64];
    for (int digits = 0; digits <= 9; digits = digits == 0 ? 6 : digits + 1) {
        auto r = digits == 0 ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific)
                             : std::to_chars(buf, buf + sizeof buf, double(value),
                                             std::chars_format::scientific, digits - 1);
        const char *e = std::find(buf, r.ptr, 'e');
        std::uint64_t m = 0;
        int len = 0;
        for (const char *c = buf; c < e; ++c)
            if (*c != '.') {
                m = m * 10 + std::uint64_t(*c - '0');
                ++len;
            }
        const int exponent = ExponentOf(e, r.ptr);
        end = WriteGeneralDigits(q, SignificantDigits(std::uint32_t(m), len), exponent);
        const int known = DigitsReadBackAs(m, len, exponent, value);
        if (known > 0 || (known < 0 && ReadsBackAs(p, end, p[0] == '-' ? -value : value)))
            break;
    }
    return end;
}

// The number as an SWC data line holds it: the 5-digit general format where that reads back as
// the same single, otherwise the shortest form in the same style that does (large atlas
// coordinates would otherwise move by up to half a unit). Finite values only. Needs WriteSlack
// beyond the text.
//
// The fast path below gives the definition's text for the values files hold with no text parsed:
// the correctly rounded 5, 6, .. 9 digits, the first that lie within half the gap to the
// single's neighbours. Digits that lie clearly inside or outside that reach read back, as a
// double narrowed to a single, as the single or not. From 6 digits on this is the definition's
// answer wherever the neighbours lie equally far on both sides (the mantissa bits are not all
// zero): there the closest n digits lie within the gap if any n digits do, so the first n that do
// give the shortest. Everything else (zero, subnormals, the smallest normals, powers of two
// beyond 5 digits, halves of a digit, digits right at the reach's edge) takes the definition.
char *WriteSWCValue(char *p, float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint32_t field = (bits >> 23) & 0xFF, fraction = bits & 0x7FFFFF;
    if ((bits & 0x7FFFFFFF) == 0) {
        *p = '0'; // -0 as well: it reads back as 0, which equals it
        return p + 1;
    }
    if (field <= 1 || field == 0xFF)
        return WriteSWCValueByDefinition(p, value);
    // The sign written always, kept only for a negative value.
    *p = '-';
    char *const q = p + (bits >> 31);
    const float magnitude = std::fabs(value);
    double scaled5;
    const int first = FirstDigitExponent(magnitude, scaled5);
    // Half the gap to the upper neighbour, 2^(binary - 24) (a double built from its bits), as a
    // share of the value; a power of two has its lower neighbour twice as close.
    const std::uint64_t halfBits = std::uint64_t(int(field) - 127 - 24 + 1023) << 52;
    double half;
    std::memcpy(&half, &halfBits, sizeof half);
    const double above = half / magnitude, below = fraction != 0 ? above : above / 2;
    for (int n = 5; n <= 9; ++n) {
        // The value with n integer digits, to within 4 roundings (5e-16 of it), rounded to the
        // nearest integer, which lies Distance from it.
        const double scaled = scaled5 * ExactPowers[n - 5];
        const int whole = int(scaled);
        const double rest = scaled - whole;
        bool up = rest > 0.5, half = false;
        if (rest > 0.499999 && rest < 0.500001) {
            // Within a hair of a half the double cannot tell the side; right on it, both
            // neighbours are equally close, and 5 digits round away from zero.
            if (!IsExactHalf(magnitude, n - 1 - first, whole))
                break;
            up = half = true;
        }
        const double distance = half ? 0.5 : up ? 1 - rest : rest;
        // The reach and the distance are each off by far less than this margin, and so is the
        // double the reader makes of the digits.
        const double reach = scaled * (up ? above : below), margin = scaled * 0x1p-48;
        if (distance < reach - margin) {
            // Two equally close digits of 6 and more that both read back: the definition's
            // shortest digits take one of them by a rule of their own.
            if (half && n > 5)
                break;
            int m = whole + up, exponent = first;
            if (m == int(ExactPowers[n])) {
                m /= 10;
                ++exponent;
            }
            return WriteGeneralDigits(q, SignificantDigits(std::uint32_t(m), n), exponent);
        }
        if (distance <= reach + margin || fraction == 0)
            break;
    }
    return WriteSWCValueByDefinition(p, value);
}

// Writes a whole number of a data line; answers the end. Needs WriteSlack beyond it.
char *WriteSWCInteger(char *p, std::int32_t value)
{
    *p = '-';
    p += value < 0;
    const std::uint32_t magnitude = value < 0 ? 0u - std::uint32_t(value) : std::uint32_t(value);
    if (magnitude >= 100000000)
        return std::to_chars(p, p + 12, magnitude).ptr;
    // The leading zeros are the low bytes that are 0; one digit stays for 0.
    const std::uint64_t digits = EightDigits(magnitude);
    const int zeros = digits == 0 ? 7 : std::countr_zero(digits) / 8;
    StoreWord(p, (digits >> (8 * zeros)) + 0x3030303030303030);
    return p + 8 - zeros;
}

void AppendSWCNumber(std::string &out, float value)
{
    char buf[64];
    out.append(buf, WriteSWCNumber(buf, value));
}

// ---------------------------------------------------------------------------------------------
// Strict reading of SWC values.

inline bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// A token as it may appear inside a message: control characters shown as '?', a long one cut.
AnsiString Printable(const char *b, const char *e)
{
    AnsiString s(b, e - b > 40 ? b + 37 : e);
    if (e - b > 40)
        s += "...";
    for (char &c : s)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return s;
}

enum class NumberFault { None, NotANumber, TooLarge };

// The decimal exponent of the first significant digit of a well-formed decimal number (digits,
// an optional point and an optional exponent), to tell which way a value left the range.
long long DecimalMagnitude(const char *b, const char *e)
{
    const char *p = b;
    if (p < e && (*p == '-' || *p == '+'))
        ++p;
    long long magnitude = 0, digitsBeforePoint = 0, position = 0;
    bool seenPoint = false, found = false;
    for (; p < e && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') {
            seenPoint = true;
            continue;
        }
        if (!seenPoint)
            ++digitsBeforePoint;
        if (!found && *p != '0') {
            found = true;
            magnitude = position;
        }
        ++position;
    }
    if (!found)
        return LLONG_MIN / 2;
    magnitude = digitsBeforePoint - 1 - magnitude;
    if (p < e) {
        ++p;
        const bool negative = p < e && *p == '-';
        if (p < e && (*p == '-' || *p == '+'))
            ++p;
        long long exponent = 0;
        if (std::from_chars(p, e, exponent).ec != std::errc())
            exponent = LLONG_MAX / 4; // longer than any range: only its sign matters
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude;
}

// A decimal number with "," read as the decimal point; the whole token must be the number. Any
// length is taken (other tools pad values with zeros); the line's limit bounds it.
NumberFault ParseDecimal(const char *b, const char *e, double &value)
{
    const char *p = b;
    if (p < e && *p == '+') {
        ++p;
        if (p == e || *p == '+' || *p == '-')
            return NumberFault::NotANumber;
    }
    if (p == e)
        return NumberFault::NotANumber;
    std::string copy;
    if (std::find(p, e, ',') != e) {
        copy.assign(p, e);
        std::replace(copy.begin(), copy.end(), ',', '.');
        p = copy.data();
        e = p + copy.size();
    }
    const char *buf = p;
    const size_t n = size_t(e - p);
    auto r = std::from_chars(buf, buf + n, value);
    if (r.ptr != buf + n)
        return NumberFault::NotANumber;
    if (r.ec == std::errc::result_out_of_range) {
        // Vanishingly small reads as zero; too large is refused.
        if (DecimalMagnitude(buf, buf + n) < 0) {
            value = buf[0] == '-' ? -0.0 : 0.0;
            return NumberFault::None;
        }
        return NumberFault::TooLarge;
    }
    if (r.ec != std::errc())
        return NumberFault::NotANumber;
    if (!std::isfinite(value))
        return NumberFault::NotANumber;
    if (!RoundsToFiniteFloat(value))
        return NumberFault::TooLarge;
    return NumberFault::None;
}

const char *const SWCFieldNames[7] = {"sample number", "type", "x", "y", "z", "radius", "parent"};

std::uint32_t ScaleColour(std::uint32_t c, double k)
{
    auto scale = [k](std::uint32_t byte) -> std::uint32_t {
        double v = double(byte) * k;
        if (!(v > 0))
            return 0;
        if (v >= 255)
            return 255;
        return std::uint32_t(v);
    };
    return (scale((c >> 16) & 0xFF) << 16) | (scale((c >> 8) & 0xFF) << 8) | scale(c & 0xFF);
}

// trunc(255 * max(0, v)) kept inside a byte.
std::uint32_t ByteOf(double v)
{
    if (!(v > 0))
        return 0;
    double b = 255 * v;
    return b >= 255 ? 255 : std::uint32_t(b);
}

// The locale's long time format without a time zone, as a clock on the wall shows it.
QString LongTimeFormat(const QLocale &locale)
{
    QString format = locale.timeFormat(QLocale::LongFormat), out;
    bool quoted = false;
    for (QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (quoted || c != QLatin1Char('t'))
            out += c;
    }
    return out.trimmed();
}

QColor CanvasColour(std::uint32_t colour)
{
    // The canvas here is a QPainter, which takes the pixel word's own order.
    return QColor::fromRgb(QRgb(0xFF000000u | colour));
}
} // namespace

// =============================================================================================
// Comparators and small helpers

int CompareNodeDepth(OverlayBase *A, OverlayBase *B)
{
    float d = static_cast<TreeOverlay *>(B)->Z() - static_cast<TreeOverlay *>(A)->Z();
    if (std::isnan(d))
        return 0;
    if (d >= 2147483647.0f)
        return INT_MAX;
    if (d <= -2147483648.0f)
        return INT_MIN;
    return int(d);
}

int CompareNodeOrder(OverlayBase *A, OverlayBase *B)
{
    std::int32_t a = static_cast<TreeOverlay *>(A)->OrderKey;
    std::int32_t b = static_cast<TreeOverlay *>(B)->OrderKey;
    return (a > b) - (a < b);
}

std::uint32_t SwapRedBlue(std::uint32_t Colour)
{
    return (Colour & 0xFF00FF00u) | ((Colour & 0xFF) << 16) | ((Colour >> 16) & 0xFF);
}

AnsiString FormatSWCNumber(float Value)
{
    std::string s;
    AppendSWCNumber(s, Value);
    return s;
}

AnsiString FormatSWCValue(float Value)
{
    if (!std::isfinite(Value))
        return FormatSWCNumber(Value);
    char buf[64];
    return AnsiString(buf, WriteSWCValue(buf, Value));
}

std::int64_t SWCLoadBytes(std::int64_t Nodes, std::int64_t CommentLines, std::int64_t CommentBytes,
                          std::int64_t HeldNodes)
{
    // A node: its pool slot, and per node the reader's list, numbers, line (64 bits), parent
    // index, walk mark and sample table (4 entries), and the tree's list (grown beside the one it
    // replaces).
    constexpr std::int64_t NodeBytes =
        std::int64_t((sizeof(TreeOverlay) + 7) / 8 * 8) + 8 + 8 + 8 + 4 + 4 + 16 + 8;
    // A comment: its string, and a heap block for its text (with the allocator's header).
    constexpr std::int64_t CommentLineBytes = std::int64_t(sizeof(AnsiString)) + 32;
    // The read buffer, the pool's chunk in the making and the sample table's margin.
    constexpr std::int64_t FixedBytes = SWCReadBlockBytes + std::int64_t(NodePool::ChunkBytes) + 4096;
    return FixedBytes + Nodes * NodeBytes + CommentLines * CommentLineBytes + CommentBytes + HeldNodes * 8;
}

namespace
{
std::atomic<std::int64_t> swcFirstLineNumber{0};
} // namespace

void SetSWCFirstLineNumber(std::int64_t First)
{
    swcFirstLineNumber.store(First);
}

AnsiString SWCError::Text() const
{
    if (Reason.empty())
        return AnsiString();
    if (Line > 0)
        return FileName + ", line " + IntToStr(Line) + ": " + Reason;
    return FileName + ": " + Reason;
}

// =============================================================================================
// TreeOverlay

TreeOverlay::TreeOverlay()
    : Type(0), SegmentLength(0), Drawn(false), ReferenceIndex(-1), Parent(nullptr), ChildCount(0), Scratch(0),
      OrderKey(0)
{
    DepthScale() = 1.0f;
    MinRadius3D() = 0;
}

TreeOverlay::~TreeOverlay() = default;

NodePool &TreeOverlay::Pool()
{
    // Never destroyed: a tree that outlives the other statics still frees its nodes into it.
    static NodePool *const pool = new NodePool(sizeof(TreeOverlay), alignof(TreeOverlay));
    return *pool;
}

void *TreeOverlay::operator new(std::size_t Size)
{
    return Size == sizeof(TreeOverlay) ? Pool().Allocate() : ::operator new(Size);
}

void TreeOverlay::operator delete(void *Node, std::size_t Size) noexcept
{
    if (Size == sizeof(TreeOverlay))
        Pool().Free(Node);
    else
        ::operator delete(Node);
}

TubeGeometry &TreeOverlay::Tube3D()
{
    if (!Tube)
        Tube = std::make_unique<TubeGeometry>();
    return *Tube;
}

const TubeGeometry &TreeOverlay::Tube3D() const
{
    static const TubeGeometry none;
    return Tube ? *Tube : none;
}

TreeHandler *TreeOverlay::Tree() const
{
    return static_cast<TreeHandler *>(Owner);
}

void TreeOverlay::AddChild(TreeOverlay *)
{
    ++ChildCount;
}

void TreeOverlay::SavePosition()
{
    SavedX() = X();
    SavedY() = Y();
    SavedZ() = Z();
    SavedRadius() = Radius();
}

bool TreeOverlay::SamePosition(TreeOverlay *Other)
{
    return std::fabs(X() - Other->X()) < 1e-5 && std::fabs(Y() - Other->Y()) < 1e-5 &&
           std::fabs(Z() - Other->Z()) < 1e-5;
}

void TreeOverlay::UpdateLength()
{
    if (!Parent) {
        SegmentLength = 0;
        return;
    }
    float dx = X() - Parent->X(), dy = Y() - Parent->Y(), dz = Z() - Parent->Z();
    SegmentLength = std::sqrt(dx * dx + dy * dy + dz * dz);
}

void TreeOverlay::CopyFrom(TreeOverlay *Source)
{
    Owner = Source->Owner;
    Params = Source->Params;
    Screen = Source->Screen;
    State = Source->State;
    Visible = Source->Visible;
    Colour = Source->Colour;
    Group = Source->Group;
    Parent = Source->Parent;
    ChildCount = Source->ChildCount;
    Type = Source->Type;
    SegmentLength = Source->SegmentLength;
    Drawn = Source->Drawn;
    Scratch = Source->Scratch;
    if (Source->Tube)
        Tube3D() = *Source->Tube;
    else
        Tube.reset();
    OrderKey = Source->OrderKey;
    ReferenceIndex = Source->ReferenceIndex;
}

float TreeOverlay::PlanarDistance(TreeOverlay *Other)
{
    if (!Other)
        return 0;
    float dx = X() - Other->X(), dy = Y() - Other->Y();
    return std::sqrt(dx * dx + dy * dy);
}

namespace
{
// The number of distinct nodes met walking from Start through the parent links (the path to the
// root, or up to and round a cycle), found in constant memory.
long long DistinctOnParentWalk(TreeOverlay *Start)
{
    // Brent's cycle search: the hare walks, the tortoise jumps to it at powers of two.
    TreeOverlay *tortoise = Start, *hare = Start->Parent;
    long long power = 1, lambda = 1, steps = 1;
    while (hare && hare != tortoise) {
        if (power == lambda) {
            tortoise = hare;
            power *= 2;
            lambda = 0;
        }
        hare = hare->Parent;
        ++lambda;
        ++steps;
    }
    if (!hare)
        return steps; // reached past the root: every node met once
    // A cycle of length lambda: find where it starts (mu) and count mu + lambda.
    TreeOverlay *a = Start, *b = Start;
    for (long long i = 0; i < lambda; ++i)
        b = b->Parent;
    long long mu = 0;
    while (a != b) {
        a = a->Parent;
        b = b->Parent;
        ++mu;
    }
    return mu + lambda;
}
} // namespace

float TreeOverlay::PathLengthToRoot()
{
    long long count = DistinctOnParentWalk(this);
    float length = 0;
    TreeOverlay *node = this;
    for (long long i = 0; i < count && node && node->Parent; ++i, node = node->Parent)
        length += node->SegmentLength;
    return length;
}

TreeOverlay *TreeOverlay::WalkToBranchPoint(float *PathLength, int *Count)
{
    // The walk costs its section, not the path to the root: depth smoothing walks every section
    // of the tree, and a deep tree has as many sections as nodes. Brent's cycle search rides
    // along (the tortoise jumps to the walk at powers of two); only links that close a loop
    // before the walk stops are walked again within the distinct nodes met, as round a cycle the
    // walk ends on the first node met twice.
    float length = 0;
    int count = 1;
    TreeOverlay *node = this, *tortoise = this;
    long long power = 1, lambda = 0;
    bool cycle = false;
    while (node->Parent) {
        length += node->SegmentLength;
        ++count;
        node = node->Parent;
        if (node->ChildCount > 1) {
            ++count;
            break;
        }
        if (node == tortoise) {
            cycle = true;
            break;
        }
        if (++lambda == power) {
            tortoise = node;
            power *= 2;
            lambda = 0;
        }
    }
    if (cycle) {
        const long long limit = DistinctOnParentWalk(this);
        length = 0;
        count = 1;
        node = this;
        for (long long i = 0; i < limit && node->Parent; ++i) {
            length += node->SegmentLength;
            ++count;
            node = node->Parent;
            if (node->ChildCount > 1) {
                ++count;
                break;
            }
        }
    }
    if (PathLength)
        *PathLength = length;
    if (Count)
        *Count = count;
    return node;
}

void TreeOverlay::RotateX90()
{
    float y = Y(), z = Z();
    Y() = -z;
    Z() = y;
}

void TreeOverlay::RotateY90()
{
    float x = X(), z = Z();
    X() = z;
    Z() = -x;
}

void TreeOverlay::RotateZ90()
{
    float x = X(), y = Y();
    X() = -y;
    Y() = x;
}

AnsiString TreeOverlay::PositionText()
{
    std::string s = "{";
    AppendSWCNumber(s, X());
    s += ',';
    AppendSWCNumber(s, Y());
    s += ',';
    AppendSWCNumber(s, Z());
    s += ';';
    AppendSWCNumber(s, Radius());
    s += '}';
    return s;
}

AnsiString TreeOverlay::DescriptionText()
{
    if (!Parent)
        return PositionText() + " (no parent)";
    return PositionText() + " (parent " + Parent->PositionText() + ")";
}

// ---------------------------------------------------------------------------------------------
// 2D drawing and picking

void TreeOverlay::Transform(ScrollingWin *View)
{
    Screen.Value[0] = View->ImageToScreenX(X());
    Screen.Value[1] = View->ImageToScreenY(Y());
    Screen.Value[2] = Z();
    Screen.Value[3] = View->ScaleToScreen(Radius());
}

std::uint32_t TreeOverlay::SegmentColour()
{
    if (State == 2)
        return 0xFFFFFF;
    TreeHandler *tree = Tree();
    if (!tree)
        return TreeHandler::TypeColour(Type);
    double zmin = tree->DepthMinimum, zmax = tree->DepthMaximum, range = zmax - zmin;
    double z = Z();
    if (tree->ColourMode == 0) {
        std::uint32_t c = TreeHandler::TypeColour(Type);
        if (range > 1e-6)
            c = ScaleColour(c, 0.7 * (zmax - z) / range + 0.3);
        return c;
    }
    if (tree->ColourMode == 1) {
        double f = tree->FocusDepth;
        if (std::fabs(f - z) < 0.5 || (Parent && std::fabs(f - Parent->Z()) < 0.5))
            return 0xFF00FF;
        double d = f - z;
        if (range > 1e-6) {
            double e = 2 * d / range;
            if (d >= 0)
                return ByteOf(1 - e);
            return ByteOf(1 + e) << 16;
        }
        return d >= 0 ? 0x0000FF : 0xFF0000;
    }
    return 0x000000;
}

void TreeOverlay::Draw(TBitmap *Bitmap)
{
    if (!Parent)
        return;
    TreeHandler *tree = Tree();
    std::uint32_t c = SegmentColour();
    if (tree && tree->FocusMode == 1 && State == 0 && !(std::fabs(tree->FocusDepth - Z() + 1) <= 4)) {
        Drawn = false;
        return;
    }
    Drawn = true;
    int style = tree ? tree->Style2D : 0;
    float x = ScreenX(), y = ScreenY(), px = Parent->ScreenX(), py = Parent->ScreenY();
    if (style != 2) {
        if (State != 0)
            DrawLineXor(Bitmap, TruncCoordinate(px), TruncCoordinate(py), TruncCoordinate(x),
                        TruncCoordinate(y), c);
        else
            DrawLine(Bitmap, TruncCoordinate(px), TruncCoordinate(py), TruncCoordinate(x), TruncCoordinate(y),
                     c);
    }
    if (style < 1 || style > 3)
        return;
    float dx = x - px, dy = y - py;
    float ix = X() - Parent->X(), iy = Y() - Parent->Y();
    float length = std::sqrt(ix * ix + iy * iy);
    float ox = 0, oy = 0, pox = 0, poy = 0;
    if (length != 0) {
        ox = Radius() * dy / length;
        oy = Radius() * -dx / length;
        pox = Parent->Radius() * dy / length;
        poy = Parent->Radius() * -dx / length;
    }
    auto T = TruncCoordinate;
    if (style == 1) {
        DrawLine(Bitmap, T(px + pox), T(py + poy), T(x + ox), T(y + oy), c);
        DrawLine(Bitmap, T(px - pox), T(py - poy), T(x - ox), T(y - oy), c);
        DrawLine(Bitmap, T(px - pox), T(py - poy), T(px + pox), T(py + poy), c);
        DrawLine(Bitmap, T(x - ox), T(y - oy), T(x + ox), T(y + oy), c);
    } else if (style == 3) {
        float ax = x - 0.37f * dx, ay = y - 0.37f * dy;
        DrawLine(Bitmap, T(ax), T(ay), T(ax - 0.25f * dx - 0.25f * dy), T(ay - 0.25f * dy + 0.25f * dx), c);
        DrawLine(Bitmap, T(ax), T(ay), T(ax - 0.25f * dx + 0.25f * dy), T(ay - 0.25f * dy - 0.25f * dx), c);
    } else {
        QPoint corners[4] = {QPoint(T(px + pox), T(py + poy)), QPoint(T(x + ox), T(y + oy)),
                             QPoint(T(x - ox), T(y - oy)), QPoint(T(px - pox), T(py - poy))};
        int w = Bitmap->width(), h = Bitmap->height();
        auto all = [&corners](auto test) {
            return std::all_of(std::begin(corners), std::end(corners), test);
        };
        if (all([](QPoint p) { return p.x() < 0; }) || all([w](QPoint p) { return p.x() >= w; }) ||
            all([](QPoint p) { return p.y() < 0; }) || all([h](QPoint p) { return p.y() >= h; }))
            return;
        if (corners[0] == corners[3] && corners[1] == corners[2]) {
            DrawLine(Bitmap, T(px), T(py), T(x), T(y), c);
            return;
        }
        QPainter painter(Bitmap);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(CanvasColour(c), 1, Qt::SolidLine));
        painter.setBrush(QBrush(CanvasColour(c), Qt::SolidPattern));
        painter.drawPolygon(corners, 4);
    }
}

void TreeOverlay::DrawAfter(TBitmap *Bitmap)
{
    int x = TruncCoordinate(ScreenX()), y = TruncCoordinate(ScreenY());
    auto square = [Bitmap, x, y](int h, std::uint32_t c) {
        DrawLine(Bitmap, x - h, y - h, x + h, y - h, c);
        DrawLine(Bitmap, x + h, y - h, x + h, y + h, c);
        DrawLine(Bitmap, x + h, y + h, x - h, y + h, c);
        DrawLine(Bitmap, x - h, y + h, x - h, y - h, c);
    };
    if (Parent) {
        if (State != 2)
            return;
        DrawLineXor(Bitmap, x - 2, y - 2, x + 2, y - 2, 0xFFFFFF);
        DrawLineXor(Bitmap, x + 2, y - 1, x + 2, y + 1, 0xFFFFFF);
        DrawLineXor(Bitmap, x + 2, y + 2, x - 2, y + 2, 0xFFFFFF);
        DrawLineXor(Bitmap, x - 2, y + 1, x - 2, y - 1, 0xFFFFFF);
        return;
    }
    Drawn = true;
    if (ChildCount > 0) {
        std::uint32_t c = State == 2 ? 0xFFFFFF : 0x888888;
        square(2, c);
        square(3, c);
        return;
    }
    std::uint32_t c = State == 2 ? 0xFFFFFF : 0xFF0000;
    square(2, c);
    float sx = ScreenX(), sy = ScreenY(), r = ScreenRadius();
    int left = TruncCoordinate(sx - r + 0.5f), top = TruncCoordinate(sy - r + 0.5f);
    int right = TruncCoordinate(sx + r + 1.5f), bottom = TruncCoordinate(sy + r + 1.5f);
    // The box excludes its right and bottom edges.
    if (right - left < 2 || bottom - top < 2)
        return;
    QPainter painter(Bitmap);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(CanvasColour(c), 1, Qt::SolidLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRect(left, top, right - left - 1, bottom - top - 1));
}

float TreeOverlay::HitDistance(float PX, float PY)
{
    if (!Drawn)
        return -1000;
    float x = ScreenX(), y = ScreenY();
    float h = std::max(10.0f, ScreenRadius());
    if (!Parent) {
        if (std::fabs(PX - x) < 8 && std::fabs(PY - y) < 8)
            return -1;
        float d = std::hypot(PX - x, PY - y);
        return d <= h ? 0.3f * d : -1000;
    }
    float ex = Parent->ScreenX() - x, ey = Parent->ScreenY() - y;
    float n = ex * ex + ey * ey;
    if (n <= 1e-14f) {
        float s = std::fabs(PX - x) + std::fabs(PY - y);
        return s <= h ? s : -1000;
    }
    float vx = PX - x, vy = PY - y;
    float u = (vx * ex + vy * ey) / n;
    if (!(u >= 0 && u <= 1))
        return -1000;
    float p = std::fabs(vx * ey - vy * ex) / std::sqrt(n);
    float allowed = std::max(10.0f, (1 - u) * ScreenRadius() + u * Parent->ScreenRadius());
    return p <= allowed ? p : -1000;
}

float TreeOverlay::ScreenDistance(float PX, float PY)
{
    float x = ScreenX(), y = ScreenY();
    if (Parent) {
        float ex = Parent->ScreenX() - x, ey = Parent->ScreenY() - y;
        float n = ex * ex + ey * ey;
        if (n > 1e-14f) {
            float vx = PX - x, vy = PY - y;
            float u = (vx * ex + vy * ey) / n;
            if (!(u >= 0 && u <= 1))
                return -1000;
            return std::fabs(vx * ey - vy * ex) / std::sqrt(n);
        }
    }
    return std::hypot(PX - x, PY - y);
}

// =============================================================================================
// TreeHandler: life cycle and list access

TreeHandler::TreeHandler()
    : LoadOffset(0), HeaderLines(std::make_unique<TStringList>()), FocusDepth(0), Style2D(0), ColourMode(0),
      FocusMode(0), DepthMinimum(0), DepthMaximum(0)
{
    Comparator = CompareNodeDepth;
    TreeHandler::Clear();
}

TreeHandler::~TreeHandler() = default;

void TreeHandler::SetDefaultHeader()
{
    HeaderLines->Clear();
    HeaderLines->Add("# Original neuron tracing performed in Arbolyx");
    HeaderLines->Add("# Arbolyx is written by the Arbolyx developers <arbolyx-dev@example.org>");
    HeaderLines->Add("# Home page: https://arbolyx.example.org/");
    HeaderLines->Add("#");
}

void TreeHandler::Clear()
{
    Picking.reset(); // links or list order change
    OverlayHandler::Clear();
    SetDefaultHeader();
}

int TreeHandler::NodeCount() const
{
    return Count();
}

TreeOverlay *TreeHandler::Node(int Index) const
{
    return static_cast<TreeOverlay *>(Overlays[size_t(Index)].get());
}

TreeOverlay *TreeHandler::AppendNode(std::unique_ptr<TreeOverlay> Node)
{
    Picking.reset(); // links or list order change
    return Add(std::move(Node));
}

template <class Pred> void TreeHandler::RemoveNodesIf(Pred Remove)
{
    Picking.reset(); // links or list order change
    DrawOrder.clear();
    // Survivors are moved down in order; the others are destroyed once the list is whole again.
    std::vector<std::unique_ptr<OverlayBase>> doomed;
    size_t kept = 0;
    for (size_t i = 0; i < Overlays.size(); ++i) {
        if (Remove(static_cast<TreeOverlay *>(Overlays[i].get())))
            doomed.push_back(std::move(Overlays[i]));
        else
            Overlays[kept++] = std::move(Overlays[i]);
    }
    Overlays.resize(kept);
}

void TreeHandler::SortList(OverlayCompare Compare)
{
    Picking.reset(); // links or list order change
    // The overlay list's own quicksort (not stable: the order of equal keys is its own).
    std::vector<OverlayBase *> order(Overlays.size());
    for (size_t i = 0; i < Overlays.size(); ++i)
        order[i] = Overlays[i].get();
    SortOverlayList(order, Compare);
    for (size_t i = 0; i < Overlays.size(); ++i)
        Overlays[i].release();
    for (size_t i = 0; i < Overlays.size(); ++i)
        Overlays[i].reset(order[i]);
}

// =============================================================================================
// Editing

TreeOverlay *TreeHandler::AddNode(float X, float Y, float Z, float Radius, TreeOverlay *Parent)
{
    auto node = std::make_unique<TreeOverlay>();
    OverlayParams p{};
    p.Value[0] = X;
    p.Value[1] = Y;
    p.Value[2] = Z;
    p.Value[3] = Radius;
    p.Value[4] = 1.0f;
    node->SetParams(p);
    if (NodeCount() > 0) {
        TreeOverlay *last = Node(NodeCount() - 1);
        node->DepthScale() = last->DepthScale();
        node->MinRadius3D() = last->MinRadius3D();
    } else {
        node->DepthScale() = 1.0f;
        node->MinRadius3D() = 0;
    }
    node->Type = 3;
    if (Parent) {
        node->Parent = Parent;
        Parent->AddChild(node.get());
    }
    node->UpdateLength();
    return AppendNode(std::move(node));
}

void TreeHandler::DeleteNode(TreeOverlay *Node, bool JoinChildren)
{
    Picking.reset(); // links or list order change
    int index = IndexOf(Node);
    if (index < 0)
        return;
    TreeOverlay *newParent = JoinChildren ? Node->Parent : nullptr;
    if (newParent == Node)
        newParent = nullptr;
    for (int i = 0; i < NodeCount(); ++i) {
        TreeOverlay *child = this->Node(i);
        if (child->Parent != Node || child == Node)
            continue;
        child->Parent = newParent;
        child->UpdateLength();
        if (child->Parent)
            child->Parent->AddChild(child);
    }
    if (Node->Parent && Node->Parent != Node)
        --Node->Parent->ChildCount;
    Delete(index);
}

void TreeHandler::DeleteSelected(bool JoinChildren)
{
    const int n = NodeCount();
    for (int i = 0; i < n; ++i) {
        TreeOverlay *node = Node(i);
        // Every node that stays loses a parent that goes; nodes of states other than 0 and 2 stay
        // too, so they are re-linked like unselected ones rather than left pointing at nothing.
        if (node->State == 2 || !node->Parent || node->Parent->State != 2)
            continue;
        TreeOverlay *old = node->Parent;
        node->Parent = nullptr;
        if (JoinChildren) {
            // The first unselected ancestor; a walk longer than the tree went round a cycle.
            TreeOverlay *a = old;
            int steps = 0;
            for (; a && a->State != 0 && steps <= n; ++steps)
                a = a->Parent;
            TreeOverlay *kept = (a && a->State == 0) ? a : nullptr;
            node->Parent = kept;
            // The selected nodes passed are about to go: each now links straight to that answer,
            // which is the answer of any later walk through it too. So a long selected chain with
            // a kept child on every node is climbed once in all, not once per child.
            for (TreeOverlay *b = old; b && steps > 0; --steps) {
                TreeOverlay *next = b->Parent;
                if (b->State == 2)
                    b->Parent = kept;
                b = next;
            }
        }
    }
    RemoveNodesIf([](TreeOverlay *node) { return node->State == 2; });
    RecountChildren();
}

void TreeHandler::DisconnectSelected()
{
    Picking.reset(); // links or list order change
    for (int i = 0; i < NodeCount(); ++i) {
        TreeOverlay *node = Node(i);
        if (node->State == 2 && node->Parent && node->Parent->State == 2) {
            --node->Parent->ChildCount;
            node->Parent = nullptr;
        }
    }
}

bool TreeHandler::ReverseSection()
{
    Picking.reset(); // links or list order change
    if (!SelectionIsChain())
        return false;
    const int n = NodeCount();
    for (int i = 0; i < n; ++i)
        Node(i)->Scratch = 0;
    TreeOverlay *top = nullptr, *bottom = nullptr;
    for (int i = 0; i < n; ++i) {
        TreeOverlay *node = Node(i);
        if (node->State != 2)
            continue;
        if (node->Parent && node->Parent->State == 2)
            node->Parent->Scratch = 1;
        else
            top = node;
    }
    for (int i = 0; i < n && !bottom; ++i)
        if (Node(i)->State == 2 && Node(i)->Scratch == 0)
            bottom = Node(i);
    if (!top || !bottom)
        return false;
    TreeOverlay *previous = nullptr, *current = bottom;
    for (int steps = 0; current && steps <= n; ++steps) {
        TreeOverlay *next = current->Parent;
        current->Parent = previous;
        if (current == top) {
            if (next && next != top)
                next->Parent = top;
            break;
        }
        previous = current;
        current = next;
    }
    return SortParentFirst();
}

void TreeHandler::SubdivideSegment(TreeOverlay *Node, int Parts)
{
    if (!Node || !Node->Parent || Parts <= 1)
        return;
    TreeOverlay *p = Node->Parent;
    TreeOverlay *previous = p;
    for (int i = 1; i < Parts; ++i) {
        // In double: the difference of two large singles of opposite sign need not be finite.
        const double f = double(i) / Parts;
        auto lerp = [f](float a, float b) { return float(double(a) + f * (double(b) - double(a))); };
        TreeOverlay *added = AddNode(lerp(p->X(), Node->X()), lerp(p->Y(), Node->Y()),
                                     lerp(p->Z(), Node->Z()), lerp(p->Radius(), Node->Radius()), previous);
        added->DepthScale() = Node->DepthScale();
        added->MinRadius3D() = Node->MinRadius3D();
        added->Type = p->Type;
        previous = added;
    }
    Node->Parent = previous;
}

void TreeHandler::RecountChildren()
{
    const int n = NodeCount();
    for (int i = 0; i < n; ++i)
        Node(i)->ChildCount = 0;
    for (int i = 0; i < n; ++i)
        if (Node(i)->Parent)
            ++Node(i)->Parent->ChildCount;
}

void TreeHandler::RecordOriginalIndices()
{
    for (int i = 0; i < NodeCount(); ++i)
        Node(i)->ReferenceIndex = i;
}

bool TreeHandler::SortParentFirst()
{
    SortByParentKeys();
    return true;
}

bool TreeHandler::SortByParentKeys()
{
    Picking.reset(); // links or list order change
    const int n = NodeCount();
    // The order: tips in list order, each walking towards its root until a node an earlier walk
    // numbered; the topmost node of a walk gets the next key, the tip the last. So a node belongs
    // to the walk of the first tip (in list order) below it, and lies as many places before that
    // tip as it is steps above it. Those two numbers are found children before parents, over a
    // compact copy of the links (list positions, not pointers): the nodes of a big tree lie all
    // over the heap and the list may be in any order, and a walk chasing parents would wait on
    // memory at every step, while a pass handing each finished node to its parent does not.
    struct Link {
        std::int32_t Parent;   // list position; -1 for none (or a node not in this list)
        std::int32_t Children; // as ChildCount
        std::int32_t Pending;  // children not yet finished
        std::int32_t Tip;      // the first tip below (Scratch); -1 while unknown in a walk
        std::int32_t Key;      // steps above the tip, then OrderKey; -1 while unnumbered
        std::int32_t Last;     // at a tip: its walk's size, then the key of the tip itself
    };
    constexpr int Ahead = 16;
    // The link fields of a node lie together, but may still straddle two cache lines.
    auto prefetchLinks = [](TreeOverlay *node) {
        __builtin_prefetch(&node->Parent, 1);
        __builtin_prefetch(&node->OrderKey, 1);
    };
    auto prefetch = [this, n, prefetchLinks](int i) {
        if (i < n)
            prefetchLinks(Node(i));
    };
    // Each node is read once for its parent and numbered; then each parent's number is read.
    std::vector<Link> links(static_cast<size_t>(n));
    auto writeBack = [&] {
        for (int i = 0; i < n; ++i) {
            prefetch(i + Ahead);
            TreeOverlay *node = Node(i);
            const Link &link = links[size_t(i)];
            node->OrderKey = link.Key;
            node->Scratch = link.Tip;
            node->ChildCount = link.Children;
        }
    };
    {
        std::vector<TreeOverlay *> parents(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            prefetch(i + Ahead);
            TreeOverlay *node = Node(i);
            node->Scratch = i;
            parents[size_t(i)] = node->Parent;
        }
        for (int i = 0; i < n; ++i) {
            if (i + Ahead < n && parents[size_t(i + Ahead)])
                __builtin_prefetch(&parents[size_t(i + Ahead)]->Scratch);
            Link &link = links[size_t(i)];
            link.Parent = -1;
            link.Tip = INT32_MAX;
            if (TreeOverlay *p = parents[size_t(i)]) {
                const std::int32_t k = p->Scratch;
                if (k >= 0 && k < n && Node(k) == p) {
                    link.Parent = k;
                    ++links[size_t(k)].Children;
                }
            }
        }
    }

    // A list the walks would leave as it stands (as after an earlier sort, or after loading a
    // file this program wrote): each node stands after its parent, and a node with children is
    // followed by one of them. Each node is then its own key, and its walk ends at the next tip.
    bool inPlace = true;
    for (std::int32_t i = 0; i < n && inPlace; ++i) {
        const std::int32_t p = links[size_t(i)].Parent;
        inPlace = p < i && (i == 0 || p == i - 1 || links[size_t(i - 1)].Children == 0);
    }
    if (inPlace) {
        for (std::int32_t i = n - 1, tip = n - 1; i >= 0; --i) {
            Link &link = links[size_t(i)];
            if (link.Children == 0)
                tip = i;
            link.Key = i;
            link.Tip = tip;
        }
        writeBack();
        DrawOrder.clear();
        return true;
    }

    // Children before parents: each finished node hands its tip and rise to its parent, which
    // keeps the smallest tip; a parent is finished when its last child is.
    std::vector<std::int32_t> ready;
    ready.reserve(size_t(n));
    for (std::int32_t i = 0; i < n; ++i) {
        Link &link = links[size_t(i)];
        link.Pending = link.Children;
        if (link.Children == 0) {
            link.Tip = i;
            ready.push_back(i);
        }
    }
    for (size_t h = 0; h < ready.size(); ++h) {
        if (h + Ahead < ready.size())
            __builtin_prefetch(&links[size_t(ready[h + Ahead])]);
        if (h + Ahead / 2 < ready.size())
            if (std::int32_t p = links[size_t(ready[h + Ahead / 2])].Parent; p >= 0)
                __builtin_prefetch(&links[size_t(p)], 1);
        const Link &link = links[size_t(ready[h])];
        // Nodes of one walk finish bottom up, so the topmost writes its size last.
        links[size_t(link.Tip)].Last = link.Key + 1;
        if (link.Parent < 0)
            continue;
        Link &parent = links[size_t(link.Parent)];
        if (link.Tip < parent.Tip) {
            parent.Tip = link.Tip;
            parent.Key = link.Key + 1;
        }
        if (--parent.Pending == 0)
            ready.push_back(link.Parent);
    }

    std::int32_t next = 0;
    if (ready.size() == size_t(n)) {
        // Walks take their places in the order of their tips.
        for (Link &link : links)
            if (link.Children == 0) {
                next += link.Last;
                link.Last = next - 1;
            }
        for (Link &link : links)
            link.Key = links[size_t(link.Tip)].Last - link.Key;
    } else {
        // A cycle: nodes in it never finish. The walks themselves are taken, as they go round a
        // cycle they enter once and number it; a cycle that no walk enters stays unnumbered.
        for (Link &link : links)
            link.Tip = link.Key = -1;
        std::vector<std::int32_t> path;
        for (std::int32_t t = 0; t < n; ++t) {
            if (links[size_t(t)].Children != 0)
                continue;
            path.clear();
            for (std::int32_t c = t; c >= 0 && links[size_t(c)].Key < 0 && links[size_t(c)].Tip != t;
                 c = links[size_t(c)].Parent) {
                links[size_t(c)].Tip = t;
                path.push_back(c);
            }
            const std::int32_t visited = std::int32_t(path.size());
            for (std::int32_t k = 0; k < visited; ++k)
                links[size_t(path[size_t(k)])].Key = next + visited - 1 - k;
            next += visited;
        }
    }
    writeBack();
    if (next == n) {
        // Every node numbered: the keys are 0 .. n - 1, each once, so the sorted order is the
        // only one and each node goes straight to its place.
        std::vector<std::unique_ptr<OverlayBase>> sorted(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            sorted[size_t(links[size_t(i)].Key)] = std::move(Overlays[size_t(i)]);
        Overlays.swap(sorted);
        DrawOrder.clear();
        return true;
    }
    // Members of cycles share the key -1, and their order is the quicksort's own.
    SortList(CompareNodeOrder);
    return false;
}

void TreeHandler::CopyFrom(TreeHandler *Source)
{
    if (!Source || Source == this)
        return;
    Clear();
    const int n = Source->NodeCount();
    for (int i = 0; i < n; ++i)
        Source->Node(i)->OrderKey = i;
    Overlays.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        auto node = std::make_unique<TreeOverlay>();
        node->CopyFrom(Source->Node(i));
        AppendNode(std::move(node));
    }
    for (int i = 0; i < n; ++i) {
        TreeOverlay *node = Node(i);
        if (!node->Parent)
            continue;
        std::int32_t k = node->Parent->OrderKey;
        // A parent outside the source list cannot be mapped; the copy keeps no foreign link.
        node->Parent = (k >= 0 && k < n && Source->Node(k) == node->Parent) ? Node(k) : nullptr;
    }
    *HeaderLines = *Source->HeaderLines;
    DepthMinimum = Source->DepthMinimum;
    DepthMaximum = Source->DepthMaximum;
}

void TreeHandler::FlipVertically()
{
    for (int i = 0; i < NodeCount(); ++i)
        Node(i)->Y() = -Node(i)->Y();
}

void TreeHandler::FlipHorizontally()
{
    for (int i = 0; i < NodeCount(); ++i)
        Node(i)->X() = -Node(i)->X();
}

void TreeHandler::RotateX90()
{
    for (int i = 0; i < NodeCount(); ++i)
        Node(i)->RotateX90();
}

void TreeHandler::RotateY90()
{
    for (int i = 0; i < NodeCount(); ++i)
        Node(i)->RotateY90();
}

void TreeHandler::RotateZ90()
{
    for (int i = 0; i < NodeCount(); ++i)
        Node(i)->RotateZ90();
}

bool TreeHandler::ScaleKeepsFinite(int Index, float Scale, float Offset) const
{
    if (Index < 0 || Index > 3 || !std::isfinite(Scale) || !std::isfinite(Offset))
        return false;
    for (int i = 0; i < NodeCount(); ++i)
        if (!std::isfinite(Node(i)->Params.Value[Index] * Scale + Offset))
            return false;
    return true;
}

bool TreeHandler::ScaleParameter(int Index, float Scale, float Offset)
{
    if (!ScaleKeepsFinite(Index, Scale, Offset))
        return false;
    for (int i = 0; i < NodeCount(); ++i) {
        float &v = Node(i)->Params.Value[Index];
        v = v * Scale + Offset;
    }
    return true;
}

bool TreeHandler::ScaleX(float Scale, float Offset)
{
    return ScaleParameter(0, Scale, Offset);
}

bool TreeHandler::ScaleY(float Scale, float Offset)
{
    return ScaleParameter(1, Scale, Offset);
}

bool TreeHandler::ScaleZ(float Scale, float Offset)
{
    return ScaleParameter(2, Scale, Offset);
}

bool TreeHandler::ScaleRadius(float Scale, float Offset)
{
    return ScaleParameter(3, Scale, Offset);
}

void TreeHandler::SetSelectedZ(float Z)
{
    if (!std::isfinite(Z))
        return; // no file could store it
    for (int i = 0; i < NodeCount(); ++i)
        if (Node(i)->State != 0)
            Node(i)->Z() = Z;
}

void TreeHandler::SavePositions()
{
    for (int i = 0; i < NodeCount(); ++i)
        Node(i)->SavePosition();
}

void TreeHandler::MoveSelected(float DX, float DY, float DZ)
{
    for (int i = 0; i < NodeCount(); ++i) {
        TreeOverlay *node = Node(i);
        if (node->State == 0)
            continue;
        node->X() = node->SavedX() + DX;
        node->Y() = node->SavedY() + DY;
        node->Z() = node->SavedZ() + DZ;
    }
}

// =============================================================================================
// Measures

namespace
{
template <class Term> float SumOverNodes(TreeHandler &tree, Term term)
{
    double sum = 0;
    for (int i = 0; i < tree.NodeCount(); ++i)
        sum += term(tree.Node(i));
    return float(sum);
}
} // namespace

float TreeHandler::TotalPathLength()
{
    return SumOverNodes(*this, [](TreeOverlay *n) {
        n->UpdateLength();
        return double(n->SegmentLength);
    });
}

float TreeHandler::SelectedPathLength()
{
    return SumOverNodes(*this, [](TreeOverlay *n) {
        if (n->State == 0)
            return 0.0;
        n->UpdateLength();
        return double(n->SegmentLength);
    });
}

namespace
{
double Volume(TreeOverlay *n)
{
    n->UpdateLength();
    return Pi * double(n->Radius()) * double(n->Radius()) * double(n->SegmentLength);
}

double Area(TreeOverlay *n)
{
    n->UpdateLength();
    return 2 * Pi * double(n->Radius()) * double(n->SegmentLength);
}
} // namespace

float TreeHandler::SomaVolume()
{
    return SumOverNodes(*this, [](TreeOverlay *n) { return n->Parent && n->Type == 1 ? Volume(n) : 0.0; });
}

float TreeHandler::TotalVolume()
{
    return SumOverNodes(*this, [](TreeOverlay *n) { return n->Parent ? Volume(n) : 0.0; });
}

float TreeHandler::SomaSurfaceArea()
{
    return SumOverNodes(*this, [](TreeOverlay *n) { return n->Parent && n->Type == 1 ? Area(n) : 0.0; });
}

float TreeHandler::TotalSurfaceArea()
{
    return SumOverNodes(*this, [](TreeOverlay *n) { return n->Parent ? Area(n) : 0.0; });
}

// =============================================================================================
// Selections

void TreeHandler::SelectLineage(TreeOverlay *Node, int Mode)
{
    if (!Node)
        return;
    Node->State = 2;
    if (Mode == 0)
        SelectAncestors(Node, false);
    else if (Mode == 1)
        SelectAncestors(Node, true);
    SelectDescendants(Node, IndexOf(Node));
}

void TreeHandler::SelectAncestors(TreeOverlay *Node, bool ToBranchPoint)
{
    if (!Node)
        return;
    // Every step selects a node, so the walk ends even round a cycle.
    for (TreeOverlay *a = Node->Parent; a && a->State == 0; a = a->Parent) {
        if (ToBranchPoint && a->ChildCount != 1)
            break;
        a->State = 2;
    }
}

void TreeHandler::SelectDescendants(TreeOverlay *Node, int Start)
{
    if (!Node || Start < 0)
        return;
    const int n = NodeCount();
    if (Start >= n)
        return;
    // Each node's children in list order, from the parent links: a frame then steps from child
    // to child instead of examining every node after it, which for a node whose children lie far
    // apart (a chain listed before the leaves on it, a tree listed level by level) would cost the
    // rest of the list per node. The list positions are kept in the scratch words for the while,
    // and the words restored after.
    std::vector<std::int32_t> saved(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        TreeOverlay *node = this->Node(i);
        saved[size_t(i)] = node->Scratch;
        node->Scratch = i;
    }
    auto positionOf = [this, n](TreeOverlay *node) {
        const std::int32_t k = node ? node->Scratch : -1;
        return k >= 0 && k < n && this->Node(k) == node ? k : -1;
    };
    // A Node from outside the list still finds the nodes that name it as parent: it takes the
    // place after the last.
    std::int32_t root = positionOf(Node);
    if (root < 0)
        root = n;
    std::vector<std::int32_t> first(static_cast<size_t>(n) + 2, 0), children;
    std::vector<std::int32_t> parentOf(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        TreeOverlay *parent = this->Node(i)->Parent;
        std::int32_t &k = parentOf[size_t(i)];
        k = parent == Node ? root : positionOf(parent);
        if (k >= 0)
            ++first[size_t(k) + 1];
    }
    for (int i = 0; i <= n; ++i)
        first[size_t(i) + 1] += first[size_t(i)];
    children.resize(size_t(first[size_t(n) + 1]));
    {
        std::vector<std::int32_t> next(first.begin(), first.end() - 1);
        for (int i = 0; i < n; ++i)
            if (parentOf[size_t(i)] >= 0)
                children[size_t(next[size_t(parentOf[size_t(i)])]++)] = i;
    }
    for (int i = 0; i < n; ++i)
        this->Node(i)->Scratch = saved[size_t(i)];

    // The scan of a frame examines the nodes from its index on and stops, after any examined
    // node, once it has found as many unselected children as its node counts. Only examined
    // children change anything, so the frame goes from child to child; the one stop that can come
    // after a node that is no child is that of a node counting none, whose scan ends at the first
    // node it examines unless that node is a child. Frames are kept on an explicit stack so that
    // long chains cannot exhaust the call stack.
    struct Frame {
        TreeOverlay *Node;
        std::int32_t Index;  // the next list index to examine
        std::int32_t Cursor; // the next of its children (an index into children)
        std::int32_t End;    // the end of its children
        int Count;
    };
    auto frameOf = [&](TreeOverlay *node, std::int32_t position, std::int32_t index) {
        const auto begin = children.begin() + first[size_t(position)];
        const auto end = children.begin() + first[size_t(position) + 1];
        return Frame{node, index, std::int32_t(std::lower_bound(begin, end, index) - children.begin()),
                     first[size_t(position) + 1], 0};
    };
    std::vector<Frame> stack{frameOf(Node, root, Start)};
    while (!stack.empty()) {
        Frame &f = stack.back();
        const bool none = f.Cursor >= f.End;
        // Counting none and found none yet, the scan ends after the node it examines first
        // unless that is an unselected child.
        const bool last = f.Count == f.Node->ChildCount;
        if (f.Index >= n || none || (last && children[size_t(f.Cursor)] != f.Index)) {
            stack.pop_back();
            continue;
        }
        const std::int32_t index = children[size_t(f.Cursor++)];
        f.Index = index + 1;
        TreeOverlay *p = this->Node(index);
        if (p->State != 0) {
            if (last)
                stack.pop_back();
            continue;
        }
        p->State = 2;
        ++f.Count;
        if (f.Count == f.Node->ChildCount)
            stack.pop_back();
        stack.push_back(frameOf(p, index, index + 1));
    }
}

void TreeHandler::SelectSameType(TreeOverlay *Node)
{
    if (!Node)
        return;
    const int type = Node->Type;
    for (int i = 0; i < NodeCount(); ++i)
        if (this->Node(i)->Type == type)
            this->Node(i)->State = 2;
}

void TreeHandler::InvertSelection()
{
    for (int i = 0; i < NodeCount(); ++i)
        Node(i)->State = 2 - Node(i)->State;
}

void TreeHandler::SelectParentless()
{
    DeselectAll();
    for (int i = 0; i < NodeCount(); ++i)
        if (!Node(i)->Parent)
            Node(i)->State = 2;
}

int TreeHandler::SelectLoneNodes()
{
    DeselectAll();
    int count = 0;
    for (int i = NodeCount() - 1; i >= 0; --i) {
        TreeOverlay *node = Node(i);
        if (!node->Parent && node->ChildCount == 0) {
            node->State = 2;
            ++count;
        }
    }
    return count;
}

void TreeHandler::SelectByChildCount(int Count, bool OrMore)
{
    for (int i = 0; i < NodeCount(); ++i) {
        int c = Node(i)->ChildCount;
        if (c == Count || (OrMore && c >= Count))
            Node(i)->State = 2;
    }
}

void TreeHandler::SelectIncompleteBranchPoints(int Type)
{
    for (int i = 0; i < NodeCount(); ++i)
        if (Node(i)->Type == Type && Node(i)->ChildCount < 2)
            Node(i)->State = 2;
}

void TreeHandler::SelectShorterThan(float Length)
{
    for (int i = 0; i < NodeCount(); ++i)
        Node(i)->UpdateLength();
    for (int i = 0; i < NodeCount(); ++i)
        if (Node(i)->Parent && Node(i)->SegmentLength <= Length)
            Node(i)->State = 2;
}

void TreeHandler::SelectShortCompartments(float Factor)
{
    if (NodeCount() == 0)
        return;
    float sum = 0, sumSquares = 0;
    int n = 0;
    for (int i = 0; i < NodeCount(); ++i) {
        TreeOverlay *node = Node(i);
        node->UpdateLength();
        if (!node->Parent)
            continue;
        sum += node->SegmentLength;
        sumSquares += node->SegmentLength * node->SegmentLength;
        ++n;
    }
    if (n == 0)
        return;
    float m = sum / float(n), q = sumSquares / float(n);
    if (q - m * m >= 0)
        SelectShorterThan(m * Factor);
}

void TreeHandler::SelectZeroLength()
{
    for (int i = 0; i < NodeCount(); ++i) {
        TreeOverlay *node = Node(i);
        if (!node->Parent)
            continue;
        node->UpdateLength();
        if (node->SegmentLength < 1e-10)
            node->State = 2;
    }
}

TreeOverlay *TreeHandler::FindOverlapping(TreeOverlay *Node, int Start)
{
    if (!Node)
        return nullptr;
    for (int i = std::max(Start, 0); i < NodeCount(); ++i) {
        TreeOverlay *other = this->Node(i);
        if (other != Node && other->State == 0 && other->SamePosition(Node))
            return other;
    }
    return nullptr;
}

void TreeHandler::SelectOverlapping()
{
    // Node i is selected when a later node, unselected before the command (later nodes are not
    // yet touched when i is examined), lies at its position. Nodes are put in cells four
    // tolerances wide: a node's partners lie in its own cell or, when it sits near a cell's edge,
    // in the neighbouring cell on that side. The nodes are sorted by cell and then taken in that
    // order, so that the cells each one asks for only move forward: every pass runs through
    // memory in order, which matters once a tree no longer fits in the cache.
    const int n = NodeCount();
    constexpr double cell = 4e-5;
    struct Key {
        long long C[3];
        bool operator==(const Key &o) const { return C[0] == o.C[0] && C[1] == o.C[1] && C[2] == o.C[2]; }
        bool operator<(const Key &o) const
        {
            return C[0] != o.C[0] ? C[0] < o.C[0] : C[1] != o.C[1] ? C[1] < o.C[1] : C[2] < o.C[2];
        }
    };
    struct Entry {
        Key K;
        std::int32_t Index;
        std::uint8_t Near; // bit 2a: near the lower edge on axis a, bit 2a + 1: near the upper one
    };
    std::vector<Entry> unselected, selected;
    unselected.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        if (i + 16 < n)
            __builtin_prefetch(&Node(i + 16)->Params);
        TreeOverlay *node = Node(i);
        const float v[3] = {node->X(), node->Y(), node->Z()};
        if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
            continue;
        Entry e{{}, i, 0};
        for (int a = 0; a < 3; ++a) {
            const double q = v[a] / cell, f = std::floor(q);
            // Far beyond any image the cells saturate; the exact test below still decides.
            e.K.C[a] = f > 4e18 ? LLONG_MAX / 4 : f < -4e18 ? LLONG_MIN / 4 : (long long)f;
            const double within = q - f; // where in its cell the value lies, 0 .. 1
            e.Near |= std::uint8_t((within < 0.3 ? 1 : 0) << (2 * a));
            e.Near |= std::uint8_t((within > 0.7 ? 1 : 0) << (2 * a + 1));
        }
        (node->State == 0 ? unselected : selected).push_back(e);
    }
    // Each cell's unselected nodes by descending index, so that a search stops at the first one
    // not later than the node asking.
    std::sort(unselected.begin(), unselected.end(),
              [](const Entry &a, const Entry &b) { return a.K == b.K ? a.Index > b.Index : a.K < b.K; });
    std::sort(selected.begin(), selected.end(), [](const Entry &a, const Entry &b) { return a.K < b.K; });
    const size_t m = unselected.size();
    std::vector<int> overlapped;
    auto search = [&](const std::vector<Entry> &asking) {
        // One cursor per neighbouring cell offset: as the askers' cells grow, so do the cells
        // each offset leads to.
        size_t cursor[27] = {};
        auto seek = [&](size_t &c, const Key &target) {
            if (c >= m || !(unselected[c].K < target))
                return;
            size_t low = c, step = 1; // unselected[low] lies below the target
            while (low + step < m && unselected[low + step].K < target) {
                low += step;
                step *= 2;
            }
            const auto end = unselected.begin() + std::ptrdiff_t(std::min(low + step, m));
            c = size_t(std::lower_bound(unselected.begin() + std::ptrdiff_t(low + 1), end, target,
                                        [](const Entry &e, const Key &k) { return e.K < k; }) -
                       unselected.begin());
        };
        for (const Entry &q : asking) {
            TreeOverlay *node = nullptr; // fetched only when a later node shares a cell
            bool found = false;
            int from[3], to[3];
            for (int a = 0; a < 3; ++a) {
                from[a] = q.Near & (1 << (2 * a)) ? -1 : 0;
                to[a] = q.Near & (2 << (2 * a)) ? 1 : 0;
            }
            for (int dx = from[0]; dx <= to[0] && !found; ++dx)
                for (int dy = from[1]; dy <= to[1] && !found; ++dy)
                    for (int dz = from[2]; dz <= to[2] && !found; ++dz) {
                        const Key target{{q.K.C[0] + dx, q.K.C[1] + dy, q.K.C[2] + dz}};
                        size_t &c = cursor[(dx + 1) * 9 + (dy + 1) * 3 + dz + 1];
                        seek(c, target);
                        for (size_t s = c; s < m && unselected[s].K == target; ++s) {
                            const int j = unselected[s].Index;
                            if (j <= q.Index)
                                break;
                            if (!node)
                                node = Node(q.Index);
                            if (Node(j)->SamePosition(node)) {
                                found = true;
                                break;
                            }
                        }
                    }
            if (found)
                overlapped.push_back(q.Index);
        }
    };
    search(unselected);
    search(selected);
    for (int i : overlapped)
        Node(i)->State = 2;
}

TreeOverlay *TreeHandler::FirstSelected()
{
    for (int i = 0; i < NodeCount(); ++i)
        if (Node(i)->State == 2)
            return Node(i);
    return nullptr;
}

int TreeHandler::CountSelected()
{
    int count = 0;
    for (int i = 0; i < NodeCount(); ++i)
        count += Node(i)->State == 2;
    return count;
}

int TreeHandler::NextSelectedIndex(int Start)
{
    const int n = NodeCount();
    if (Start >= n || Start < 0)
        Start = 0;
    for (int i = Start; i < n; ++i)
        if (Node(i)->State == 2)
            return i;
    for (int i = 0; i < Start; ++i)
        if (Node(i)->State == 2)
            return i;
    return -1;
}

bool TreeHandler::SelectionIsChain()
{
    const int n = CountSelected();
    if (n == 0)
        return false;
    if (n == 1)
        return true;
    for (int i = 0; i < NodeCount(); ++i)
        Node(i)->Scratch = Node(i)->State != 0 ? 2 : 0;
    for (int i = 0; i < NodeCount(); ++i) {
        TreeOverlay *node = Node(i);
        if (node->State != 0 && node->Parent && node->Parent->State != 0)
            node->Parent->Scratch = node->Parent->Scratch == 2 ? 1 : 10;
    }
    long long sum = 0;
    for (int i = 0; i < NodeCount(); ++i)
        sum += Node(i)->Scratch;
    return sum == (long long)n + 1;
}

float TreeHandler::Extremum(bool ReturnMax, int Axis, bool ZScaled)
{
    if (Axis < 0 || Axis > 2) {
        ShowMessage(
            "Error: float __fastcall TreeHandler::Extremum(bool ReturnMax, int Axis).  Axis passed was " +
            IntToStr(Axis));
        return 0;
    }
    float best = ReturnMax ? -1e20f : 1e20f;
    for (int i = 0; i < NodeCount(); ++i) {
        TreeOverlay *node = Node(i);
        if (node->Type >= 10)
            continue;
        float v = Axis == 0 ? node->X() : Axis == 1 ? node->Y() : node->Z();
        if (Axis == 2 && ZScaled)
            v *= node->DepthScale();
        if (ReturnMax ? v > best : v < best)
            best = v;
    }
    return best;
}

// =============================================================================================
// Drawing and picking

void TreeHandler::Draw(ScrollingWin *View)
{
    if (ColourMode == 0) {
        DepthMinimum = Extremum(false, 2, false);
        DepthMaximum = Extremum(true, 2, false);
    }
    OverlayHandler::Draw(View);
    BuildPickIndex();
}

namespace
{
// The screen box outside which HitDistance answers "no hit" for a node (see there): within the
// larger of 8 and the hit half-width of a root, within the allowed distance of a segment.
bool HitBox(const TreeOverlay *Node, float &X0, float &Y0, float &X1, float &Y1)
{
    const float x = Node->ScreenX(), y = Node->ScreenY();
    float margin = std::max(10.0f, Node->ScreenRadius());
    X0 = X1 = x;
    Y0 = Y1 = y;
    if (const TreeOverlay *parent = Node->Parent) {
        margin = std::max(margin, parent->ScreenRadius());
        X0 = std::min(x, parent->ScreenX());
        X1 = std::max(x, parent->ScreenX());
        Y0 = std::min(y, parent->ScreenY());
        Y1 = std::max(y, parent->ScreenY());
    }
    X0 -= margin;
    Y0 -= margin;
    X1 += margin;
    Y1 += margin;
    return std::isfinite(X0) && std::isfinite(Y0) && std::isfinite(X1) && std::isfinite(Y1);
}
} // namespace

void TreeHandler::InvalidatePickIndex()
{
    Picking.reset();
}

bool TreeHandler::PickIndexFits() const
{
    const size_t n = Overlays.size();
    return Picking && Picking->Count == n && n > 0 && Picking->First == Overlays.front().get() &&
           Picking->Middle == Overlays[n / 2].get() && Picking->Last == Overlays.back().get();
}

void TreeHandler::BuildPickIndex()
{
    Picking.reset();
    const int n = NodeCount();
    // A small tree is scanned faster than a grid is built.
    if (n < 256)
        return;
    auto grid = std::make_unique<PickGrid>();
    std::vector<float> boxes(static_cast<size_t>(n) * 4);
    std::vector<std::uint8_t> kind(static_cast<size_t>(n)); // 0 never hit, 1 in the grid, 2 always checked
    float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (int i = 0; i < n; ++i) {
        const TreeOverlay *node = Node(i);
        float *b = &boxes[size_t(i) * 4];
        if (!node->Drawn)
            continue;
        if (!HitBox(node, b[0], b[1], b[2], b[3])) {
            kind[size_t(i)] = 2;
            continue;
        }
        kind[size_t(i)] = 1;
        minX = std::min(minX, b[0]);
        minY = std::min(minY, b[1]);
        maxX = std::max(maxX, b[2]);
        maxY = std::max(maxY, b[3]);
    }
    // Cells about as wide as a typical hit box (the median of a sample), at most 1024 a side: a
    // pick then looks at the nodes of one cell, however densely they lie.
    std::vector<float> extents;
    const int stride = std::max(1, n / 4096);
    for (int i = 0; i < n; i += stride)
        if (kind[size_t(i)] == 1) {
            const float *b = &boxes[size_t(i) * 4];
            extents.push_back(std::max(b[2] - b[0], b[3] - b[1]));
        }
    float cellSize = 1;
    if (!extents.empty()) {
        std::nth_element(extents.begin(), extents.begin() + extents.size() / 2, extents.end());
        cellSize = extents[extents.size() / 2];
    }
    const float width = maxX - minX, height = maxY - minY;
    if (!(width >= 0 && height >= 0 && std::isfinite(width) && std::isfinite(height))) {
        minX = minY = 0;
        cellSize = 1;
        grid->Columns = grid->Rows = 1;
    } else {
        cellSize = std::max({cellSize, width / 1024, height / 1024, 1e-3f});
        grid->Columns = std::clamp(int(std::ceil(width / cellSize)), 1, 1024);
        grid->Rows = std::clamp(int(std::ceil(height / cellSize)), 1, 1024);
    }
    grid->MinX = minX;
    grid->MinY = minY;
    grid->CellWidth = grid->CellHeight = cellSize;
    const int columns = grid->Columns, rows = grid->Rows;
    auto cellRange = [&](const float *b, int &c0, int &r0, int &c1, int &r1) {
        auto clampCell = [](float v, int count) { return int(std::clamp(v, 0.0f, float(count - 1))); };
        c0 = clampCell((b[0] - grid->MinX) / grid->CellWidth, columns);
        c1 = clampCell((b[2] - grid->MinX) / grid->CellWidth, columns);
        r0 = clampCell((b[1] - grid->MinY) / grid->CellHeight, rows);
        r1 = clampCell((b[3] - grid->MinY) / grid->CellHeight, rows);
    };
    // A node covering many cells (a long segment) is checked at every pick instead.
    constexpr long long MaxCells = 64;
    std::vector<std::uint32_t> count(size_t(columns) * rows + 1, 0);
    for (int i = 0; i < n; ++i) {
        if (kind[size_t(i)] != 1)
            continue;
        int c0, r0, c1, r1;
        cellRange(&boxes[size_t(i) * 4], c0, r0, c1, r1);
        if ((long long)(c1 - c0 + 1) * (r1 - r0 + 1) > MaxCells) {
            kind[size_t(i)] = 2;
            continue;
        }
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c)
                ++count[size_t(r) * columns + c + 1];
    }
    for (size_t k = 1; k < count.size(); ++k)
        count[k] += count[k - 1];
    grid->CellStart = count;
    grid->Entries.resize(count.back());
    for (int i = 0; i < n; ++i) {
        if (kind[size_t(i)] == 2)
            grid->Always.push_back(std::uint32_t(i));
        if (kind[size_t(i)] != 1)
            continue;
        int c0, r0, c1, r1;
        cellRange(&boxes[size_t(i) * 4], c0, r0, c1, r1);
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c)
                grid->Entries[count[size_t(r) * columns + c]++] = std::uint32_t(i);
    }
    grid->Count = size_t(n);
    grid->First = Overlays.front().get();
    grid->Middle = Overlays[size_t(n) / 2].get();
    grid->Last = Overlays.back().get();
    Picking = std::move(grid);
}

TreeOverlay *TreeHandler::NearestNode(float X, float Y)
{
    TreeOverlay *best = nullptr;
    float bestScore = 1000000;
    // The first node in list order with the lowest score wins, as in a scan of every node.
    auto consider = [&](TreeOverlay *node) {
        float s = node->HitDistance(X, Y);
        if (s < -999)
            return;
        if (node->State != 0)
            s -= 10;
        if (s < bestScore) {
            bestScore = s;
            best = node;
        }
    };
    if (!PickIndexFits()) {
        for (int i = 0; i < NodeCount(); ++i)
            consider(Node(i));
        return best;
    }
    const PickGrid &grid = *Picking;
    const float cx = (X - grid.MinX) / grid.CellWidth, cy = (Y - grid.MinY) / grid.CellHeight;
    const std::uint32_t *cell = nullptr, *cellEnd = nullptr;
    if (cx >= 0 && cy >= 0 && cx < float(grid.Columns) && cy < float(grid.Rows)) {
        const size_t k = size_t(int(cy)) * size_t(grid.Columns) + size_t(int(cx));
        cell = grid.Entries.data() + grid.CellStart[k];
        cellEnd = grid.Entries.data() + grid.CellStart[k + 1];
    }
    // Both lists ascend: merge them so that nodes are considered in list order.
    auto always = grid.Always.begin();
    while (cell != cellEnd || always != grid.Always.end()) {
        std::uint32_t i;
        if (always == grid.Always.end() || (cell != cellEnd && *cell < *always))
            i = *cell++;
        else
            i = *always++;
        consider(Node(int(i)));
    }
    return best;
}

std::uint32_t TreeHandler::TypeColour(int Type)
{
    switch (Type) {
    case 1:
        return 0x886666;
    case 2:
        return 0x00FFFF;
    case 3:
        return 0x4444FF;
    case 4:
        return 0xFF0000;
    case 5:
        return 0xCCCCCC;
    default:
        return 0xFFFF00;
    }
}

// =============================================================================================
// SWC files

void TreeHandler::SetStampClock(std::function<QDateTime()> Clock)
{
    StampClock() = std::move(Clock);
}

bool TreeHandler::IsSWCDataLine(TStringList *Lines, int Index)
{
    if (!Lines || Index < 0 || Index >= Lines->Count())
        return false;
    const AnsiString &line = (*Lines)[Index];
    for (char c : line) {
        if (static_cast<unsigned char>(c) <= ' ')
            continue;
        return c != '#';
    }
    return false;
}

void TreeHandler::ReadSWCHeader(TStringList *Lines)
{
    HeaderLines->Clear();
    if (!Lines)
        return;
    for (const AnsiString &line : Lines->Lines) {
        size_t first = 0;
        while (first < line.size() && static_cast<unsigned char>(line[first]) <= ' ')
            ++first;
        if (first < line.size() && line[first] == '#')
            HeaderLines->Add(line.substr(first));
    }
}

bool TreeHandler::ParseSWCLine(const char *Line, TreeOverlay *Node, SWCLineNumbers *Numbers,
                               AnsiString *Reason)
{
    if (!Line || !Node) {
        if (Reason)
            *Reason = "no line to read";
        return false;
    }
    size_t length = std::strlen(Line);
    if (length > size_t(SWCMaxLineLength)) {
        if (Reason)
            *Reason = "the line is longer than " + IntToStr(SWCMaxLineLength) + " characters";
        return false;
    }
    return ParseSWCRange(Line, Line + length, Node, Numbers, Reason);
}

bool TreeHandler::ParseSWCRange(const char *Begin, const char *End, TreeOverlay *Node,
                                SWCLineNumbers *Numbers, AnsiString *Reason)
{
    auto fail = [Reason](const AnsiString &why) {
        if (Reason)
            *Reason = why;
        return false;
    };
    while (Begin < End && static_cast<unsigned char>(*Begin) <= ' ')
        ++Begin;
    while (End > Begin && static_cast<unsigned char>(End[-1]) <= ' ')
        --End;
    Node->Parent = nullptr;
    double values[7];
    std::int32_t ints[3];
    const char *p = Begin;
    for (int field = 0; field < 7; ++field) {
        while (p < End && IsBlank(*p))
            ++p;
        if (p == End)
            return fail("the line holds " + IntToStr(field) + (field == 1 ? " value" : " values") +
                        " where an SWC data line needs 7 (sample number, type, x, y, z, radius, parent)");
        const char *q = p;
        while (q < End && !IsBlank(*q))
            ++q;
        const char *const name = SWCFieldNames[field]; // a string only for a message
        const bool integer = field == 0 || field == 1 || field == 6;
        double v = 0;
        bool done = false;
        if (integer) {
            // The common case: plain decimal digits.
            const char *s = *p == '+' ? p + 1 : p;
            long long whole = 0;
            auto r = std::from_chars(s, q, whole);
            if (r.ec == std::errc() && r.ptr == q && (s == p || (*s >= '0' && *s <= '9'))) {
                v = double(whole);
                done = whole >= INT32_MIN && whole <= INT32_MAX;
                if (!done)
                    return fail(AnsiString("the ") + name + " " + Printable(p, q) + " is out of range");
            }
        }
        if (!done) {
            NumberFault fault = ParseDecimal(p, q, v);
            if (fault == NumberFault::NotANumber)
                return fail(AnsiString("the ") + name + " \"" + Printable(p, q) +
                            "\" is not a finite number");
            if (fault == NumberFault::TooLarge)
                return fail(AnsiString("the ") + name + " " + Printable(p, q) + " is too large");
            if (integer) {
                if (v != std::floor(v))
                    return fail(AnsiString("the ") + name + " " + Printable(p, q) + " is not a whole number");
                if (v < double(INT32_MIN) || v > double(INT32_MAX))
                    return fail(AnsiString("the ") + name + " " + Printable(p, q) + " is out of range");
            }
        }
        values[field] = v;
        p = q;
    }
    ints[0] = std::int32_t(values[0]);
    ints[1] = std::int32_t(values[1]);
    ints[2] = std::int32_t(values[6]);
    if (ints[0] < 0)
        return fail("the sample number " + IntToStr(ints[0]) + " is negative");
    Node->Type = ints[1];
    Node->X() = float(values[2]);
    Node->Y() = float(values[3]);
    Node->Z() = float(values[4]);
    Node->Radius() = float(values[5]);
    Node->SegmentLength = 0;
    if (Numbers) {
        Numbers->Sample = ints[0];
        Numbers->Parent = ints[2];
    }
    return true;
}

int TreeHandler::LoadSWC(AnsiString FileName, bool Clear, const std::function<void(float)> &Report)
{
    LastError = SWCError{FileName, 0, AnsiString()};
    auto failAt = [this](std::int64_t line, const AnsiString &why) {
        LastError.Line = line;
        LastError.Reason = why;
        return 0;
    };
    // Opened once and checked on the descriptor: a FIFO, device or folder is refused, and no file
    // can be swapped in between a check and the open.
    std::int64_t fileSize = 0;
    AnsiString openFailure;
    OpenFailure kind = OpenFailure::None;
    const int fd = OpenRegularFile(FileName, fileSize, openFailure, &kind);
    if (fd < 0)
        return failAt(0, kind == OpenFailure::Missing ? AnsiString("the file does not exist") : openFailure);
    struct Closer {
        int Fd;
        ~Closer() { ::close(Fd); }
    } closer{fd};
    try {
        // The file is read in blocks through one buffer: a big file is never held whole, and no
        // fresh pages are faulted in for a copy of it on every load. It is read twice: once to
        // measure what it builds against the memory budget, then to build it. Never more than the
        // file held when it was opened: a file another program is still writing is read as it
        // was then. A file smaller than a block gets a buffer of its own size (a query reads
        // thousands of small files).
        std::vector<char> buffer(size_t(std::clamp<std::int64_t>(fileSize, 1, SWCReadBlockBytes)));
        // Calls Line(number, start, first non-blank, end) for every line; stops where Line answers
        // false (having set the failure) or at a fault of the file itself.
        auto stopAt = [&](std::int64_t line, const AnsiString &why) {
            failAt(line, why);
            return false;
        };
        int pass = 0;
        auto eachLine = [&](const auto &Line) {
            size_t have = 0; // bytes in the buffer not yet taken
            std::int64_t offset = 0;
            bool atEnd = fileSize <= 0, atStart = true;
            std::int64_t lineNumber = swcFirstLineNumber.load();
            while (!atEnd || have > 0) {
                if (!atEnd) {
                    // Every line fits the buffer many times over: one that fills it is too long,
                    // however much of it follows.
                    if (have == buffer.size())
                        return stopAt(lineNumber + 1, "the line is longer than " +
                                                          IntToStr(SWCMaxLineLength) + " characters");
                    const size_t room =
                        size_t(std::min<std::int64_t>(std::int64_t(buffer.size() - have), fileSize - offset));
                    ssize_t got;
                    do
                        got = ::pread(fd, buffer.data() + have, room, off_t(offset));
                    while (got < 0 && errno == EINTR);
                    if (got < 0)
                        return stopAt(0,
                                      AnsiString("the file cannot be read (") + std::strerror(errno) + ")");
                    have += size_t(got);
                    offset += got;
                    atEnd = got == 0 || offset >= fileSize;
                    // The file is read twice: measured, then built.
                    if (Report)
                        Report(0.5f * (float(pass) + float(double(offset) / double(fileSize))));
                }
                const char *p = buffer.data();
                const char *const end = p + have;
                if (atStart && have >= 3) {
                    if (std::memcmp(p, "\xEF\xBB\xBF", 3) == 0)
                        p += 3;
                    atStart = false;
                } else if (atStart && atEnd) {
                    atStart = false;
                } else if (atStart) {
                    continue; // too little to tell whether a byte order mark opens the file
                }
                while (p < end) {
                    // A line ends at LF, CR or CR LF; one cut at the end of the buffer waits for more.
                    const char *e = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
                    if (const char *r =
                            static_cast<const char *>(std::memchr(p, '\r', size_t((e ? e : end) - p))))
                        e = r;
                    if (!atEnd && (!e || (*e == '\r' && e + 1 == end)))
                        break;
                    if (!e)
                        e = end;
                    ++lineNumber;
                    // Comments too: what a saved file writes back of them stays within the limit.
                    if (e - p > SWCMaxLineLength)
                        return stopAt(lineNumber, "the line is longer than " + IntToStr(SWCMaxLineLength) +
                                                      " characters");
                    const char *first = p;
                    while (first < e && static_cast<unsigned char>(*first) <= ' ')
                        ++first;
                    if (first < e && !Line(lineNumber, p, first, e))
                        return false;
                    if (e < end && *e == '\r' && e + 1 < end && e[1] == '\n')
                        ++e;
                    p = e < end ? e + 1 : end;
                }
                // The unfinished line moves to the front.
                have = size_t(end - p);
                std::memmove(buffer.data(), p, have);
            }
            return true;
        };

        // What the file builds, measured before anything is built; the count stops as soon as it
        // passes the budget, so that a huge file is not read to its end for nothing.
        const std::int64_t budget = StackMemoryBudget();
        const std::int64_t held = std::int64_t(Overlays.size());
        std::int64_t nodeCount = 0, commentLines = 0, commentBytes = 0;
        const bool measured = eachLine([&](std::int64_t, const char *, const char *first, const char *e) {
            if (*first == '#') {
                ++commentLines;
                commentBytes += e - first;
            } else {
                ++nodeCount;
            }
            if (SWCLoadBytes(nodeCount, commentLines, commentBytes, held) <= budget)
                return true;
            return stopAt(0, "the file is " + SizeText(fileSize) +
                                 ", and its nodes and comments would take more "
                                 "than the " +
                                 SizeText(budget) + " this machine can safely hold at once");
        });
        if (!measured)
            return 0;
        // Comments and blank lines only: loading it would give nothing (or, replacing, an empty
        // reconstruction), so the tree stays as it was and the user is told why.
        if (nodeCount == 0)
            return failAt(0, "the file holds no node");
        auto header = std::make_unique<TStringList>();
        header->Lines.reserve(size_t(commentLines));
        std::vector<std::unique_ptr<TreeOverlay>> nodes;
        std::vector<SWCLineNumbers> numbers;
        std::vector<std::int64_t> lineOf;
        std::vector<int> parentIndex, walk;
        nodes.reserve(size_t(nodeCount));
        numbers.reserve(size_t(nodeCount));
        lineOf.reserve(size_t(nodeCount));
        AnsiString reason;
        // A file rewritten between the two readings could hold more than was measured.
        const AnsiString changed = "the file changed while it was read";
        std::int64_t keptBytes = 0;
        pass = 1;
        const bool built = eachLine([&](auto lineNumber, const char *, const char *first, const char *e) {
            if (*first == '#') {
                keptBytes += e - first;
                if (std::int64_t(header->Lines.size()) == commentLines || keptBytes > commentBytes)
                    return stopAt(0, changed);
                header->Add(AnsiString(first, e));
                return true;
            }
            if (std::int64_t(nodes.size()) == nodeCount)
                return stopAt(0, changed);
            auto node = std::make_unique<TreeOverlay>();
            SWCLineNumbers ids;
            if (!ParseSWCRange(first, e, node.get(), &ids, &reason))
                return stopAt(lineNumber, reason);
            nodes.push_back(std::move(node));
            numbers.push_back(ids);
            lineOf.push_back(lineNumber);
            return true;
        });
        if (!built)
            return 0;

        // Parents are sample numbers. Ids that fill a compact range are looked up in a table,
        // others in a sorted list.
        const size_t n = nodes.size();
        parentIndex.assign(n, -1);
        if (n > 0) {
            std::int32_t lo = numbers[0].Sample, hi = lo;
            for (const auto &ids : numbers) {
                lo = std::min(lo, ids.Sample);
                hi = std::max(hi, ids.Sample);
            }
            std::vector<int> table;
            std::vector<std::pair<std::int32_t, int>> sorted;
            const bool compact = (long long)hi - lo < 4LL * (long long)n + 1024;
            if (compact) {
                table.assign(size_t((long long)hi - lo + 1), -1);
                for (size_t i = 0; i < n; ++i) {
                    int &slot = table[size_t(numbers[i].Sample - lo)];
                    if (slot >= 0)
                        return failAt(lineOf[i], "the sample number " + IntToStr(numbers[i].Sample) +
                                                     " is used twice (first on line " +
                                                     IntToStr(lineOf[size_t(slot)]) + ")");
                    slot = int(i);
                }
            } else {
                sorted.reserve(n);
                for (size_t i = 0; i < n; ++i)
                    sorted.emplace_back(numbers[i].Sample, int(i));
                std::sort(sorted.begin(), sorted.end());
                for (size_t i = 1; i < n; ++i)
                    if (sorted[i].first == sorted[i - 1].first) {
                        size_t later = size_t(sorted[i].second);
                        return failAt(lineOf[later], "the sample number " + IntToStr(sorted[i].first) +
                                                         " is used twice (first on line " +
                                                         IntToStr(lineOf[size_t(sorted[i - 1].second)]) +
                                                         ")");
                    }
            }
            auto find = [&](std::int32_t id) -> int {
                if (compact)
                    return id < lo || id > hi ? -1 : table[size_t(id - lo)];
                auto it = std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(id, INT_MIN));
                return it != sorted.end() && it->first == id ? it->second : -1;
            };
            for (size_t i = 0; i < n; ++i) {
                std::int32_t parent = numbers[i].Parent;
                if (parent < 0)
                    continue;
                int k = find(parent);
                if (k < 0) {
                    // Files that number their samples from 1 may mark roots with parent 0.
                    if (parent == 0)
                        continue;
                    return failAt(lineOf[i], "the parent " + IntToStr(parent) + " of sample " +
                                                 IntToStr(numbers[i].Sample) +
                                                 " is not a sample of the file");
                }
                if (size_t(k) == i)
                    return failAt(lineOf[i],
                                  "the sample " + IntToStr(numbers[i].Sample) + " is its own parent");
                parentIndex[i] = k;
            }
            // A walk up from each node over nodes not yet known to reach a root; meeting a node
            // of the same walk is a cycle.
            walk.assign(n, -1);
            for (size_t i = 0; i < n; ++i) {
                int c = int(i);
                while (c >= 0 && walk[size_t(c)] < 0) {
                    walk[size_t(c)] = int(i);
                    c = parentIndex[size_t(c)];
                }
                if (c >= 0 && walk[size_t(c)] == int(i))
                    return failAt(lineOf[size_t(c)], "the sample " + IntToStr(numbers[size_t(c)].Sample) +
                                                         " is its own ancestor (the parents form a cycle)");
            }
        }
        for (size_t i = 0; i < n; ++i)
            if (parentIndex[i] >= 0) {
                TreeOverlay *parent = nodes[size_t(parentIndex[i])].get();
                nodes[i]->Parent = parent;
                parent->AddChild(nodes[i].get());
            }
        // Lengths once every link is known: a parent may stand later in the file.
        for (auto &node : nodes)
            node->UpdateLength();

        // Everything read: from here on nothing can fail but memory for the list itself.
        Overlays.reserve(Overlays.size() + n);
        if (Clear)
            this->Clear();
        LoadOffset = NodeCount();
        HeaderLines = std::move(header);
        for (auto &node : nodes)
            AppendNode(std::move(node));
        return 1;
    } catch (const std::bad_alloc &) {
        return failAt(0, "there is not enough memory to read the file");
    } catch (const std::exception &e) {
        return failAt(0, AnsiString("the file cannot be read (") + e.what() + ")");
    }
}

void TreeHandler::AddHistoryLine(AnsiString Text)
{
    // A line break inside the text would start a line that a reader takes for data.
    for (char &c : Text)
        if (c == '\r' || c == '\n')
            c = ' ';
    QDateTime now = StampClock() ? StampClock()() : QDateTime::currentDateTime();
    QLocale locale;
    AnsiString date = locale.toString(now.date(), QLocale::ShortFormat).toStdString();
    AnsiString time = locale.toString(now.time(), LongTimeFormat(locale)).toStdString();
    AnsiString line =
        AnsiString("# ARBOLYX V") + TreeProgramVersion + " (" + date + " " + time + "): " + Text;
    // A saved file must load back, and its reader takes no longer line.
    if (line.size() > size_t(SWCMaxLineLength))
        line.resize(size_t(SWCMaxLineLength));
    HeaderLines->Add(line);
}

int TreeHandler::SaveSWC(AnsiString FileName, bool Stamp)
{
    LastError = SWCError{FileName, 0, AnsiString()};
    const int n = NodeCount();
    // Every parent now stands before its children, unless the tree holds a cycle: then the
    // numbers are given first, so that a parent standing later has its number too.
    const bool parentsFirst = SortByParentKeys();
    if (!parentsFirst)
        for (int i = 0; i < n; ++i)
            Node(i)->OrderKey = i + 1;
    if (Stamp)
        AddHistoryLine("Saved to " + ExtractFileName(FileName));
    try {
        // No SWC reader takes a value that is not finite back, so such a file would be lost: the
        // writing stops at the first one, and the old file stays.
        AnsiString nonFinite;
        // The text goes out in blocks of one small buffer that stays in the cache. The system is
        // asked to start each few megabytes on their way to the disk, so that the final flush
        // finds little left.
        auto write = [this, n, &nonFinite](QIODevice &out, AnsiString &) {
            constexpr size_t BlockSize = size_t(64) << 10;
            // The longest data line has 105 characters; the number writers store past it.
            constexpr size_t LineRoom = 128 + WriteSlack;
            constexpr qint64 WritebackStep = qint64(4) << 20;
            std::unique_ptr<char[]> block(new char[BlockSize + LineRoom]);
            char *const begin = block.get();
            char *p = begin;
            qint64 written = 0, sent = 0;
            auto flush = [&] {
                const qint64 size = qint64(p - begin);
                p = begin;
                if (out.write(begin, size) != size)
                    return false;
                written += size;
                if (written - sent >= WritebackStep) {
                    StartWriteback(out);
                    sent = written;
                }
                return true;
            };
            for (const AnsiString &line : HeaderLines->Lines) {
                if (line.size() + 2 > BlockSize + LineRoom - size_t(p - begin)) {
                    if (!flush())
                        return false;
                    if (line.size() + 2 > BlockSize + LineRoom) {
                        if (out.write(line.data(), qint64(line.size())) != qint64(line.size()))
                            return false;
                        *p++ = '\r';
                        *p++ = '\n';
                        continue;
                    }
                }
                p = std::copy(line.begin(), line.end(), p);
                *p++ = '\r';
                *p++ = '\n';
            }
            for (int i = 0; i < n; ++i) {
                if (size_t(p - begin) > BlockSize && !flush())
                    return false;
                // Nodes lie scattered in memory: the three cache lines read of a node some lines
                // on, and the one of its parent's number, are fetched meanwhile.
                constexpr int Ahead = 32;
                if (i + Ahead < n) {
                    TreeOverlay *later = Node(i + Ahead);
                    __builtin_prefetch(&later->Params);
                    __builtin_prefetch(&later->Parent);
                    __builtin_prefetch(&later->OrderKey);
                    if (TreeOverlay *parent = Node(i + Ahead / 2)->Parent)
                        __builtin_prefetch(&parent->OrderKey);
                }
                TreeOverlay *node = Node(i);
                node->OrderKey = i + 1;
                p = WriteSWCInteger(p, node->OrderKey);
                *p++ = ' ';
                p = WriteSWCInteger(p, node->Type);
                for (float v : {node->X(), node->Y(), node->Z(), node->Radius()}) {
                    if (!std::isfinite(v)) {
                        nonFinite = "node " + IntToStr(i + 1) + " holds the value " + FormatSWCNumber(v) +
                                    ", which an SWC file cannot hold";
                        return false;
                    }
                    *p++ = ' ';
                    p = WriteSWCValue(p, v);
                }
                *p++ = ' ';
                // A parent numbered after its child closes a cycle (the only way a parent can
                // stand later): that link is written as a root, since a file with a cycle
                // cannot be read back, and every node must survive the save.
                const int parentKey =
                    node->Parent && node->Parent->OrderKey < node->OrderKey ? node->Parent->OrderKey : -1;
                p = WriteSWCInteger(p, parentKey);
                *p++ = '\r';
                *p++ = '\n';
            }
            return flush();
        };
        AnsiString why;
        if (WriteFileAtomically(FileName, write, &why))
            return 1;
        LastError.Reason = nonFinite.empty() ? "the file cannot be written (" + why + ")" : nonFinite;
    } catch (const std::bad_alloc &) {
        LastError.Reason = "there is not enough memory to write the file";
    }
    // The file was not saved, so the stamp saying so must not stay in the header.
    if (Stamp && HeaderLines->Count() > 0)
        HeaderLines->Lines.pop_back();
    return 0;
}

void TreeHandler::AddEditHistory(TreeHandler *Reference)
{
    if (!Reference)
        return;
    TStringList &h = *HeaderLines;
    const int refCount = Reference->NodeCount();
    // A reference index that the reference tree does not hold counts as a new node.
    auto refOf = [&](TreeOverlay *node) -> TreeOverlay * {
        int i = node ? node->ReferenceIndex : -1;
        return i >= 0 && i < refCount ? Reference->Node(i) : nullptr;
    };
    auto line = [&h](const AnsiString &text) { h.Add(text); };
    line("#======== Edit History ========");
    line("# Coordinate format {X,Y,Z;R} ");
    line("#");
    line("#-------- Deleted Nodes -------");
    for (int i = 0; i < refCount; ++i)
        Reference->Node(i)->Scratch = 0;
    for (int i = 0; i < NodeCount(); ++i)
        if (TreeOverlay *r = refOf(Node(i)))
            r->Scratch = 1;
    for (int i = 0; i < refCount; ++i)
        if (Reference->Node(i)->Scratch == 0)
            line("# " + Reference->Node(i)->DescriptionText());
    line("#");
    line("#--------- New Nodes --------");
    for (int i = 0; i < NodeCount(); ++i)
        if (!refOf(Node(i)))
            line("# " + Node(i)->DescriptionText());
    line("#");
    line("#---- Connectivity Changes ----");
    for (int i = 0; i < NodeCount(); ++i) {
        TreeOverlay *c = Node(i);
        TreeOverlay *r = refOf(c);
        if (!r)
            continue;
        TreeOverlay *p = c->Parent, *q = r->Parent;
        if (!p && !q)
            continue;
        if (!p) {
            line("# " + r->DescriptionText());
            line("#      Node has become orphaned");
            line("#      Original parent was " + q->DescriptionText());
            continue;
        }
        TreeOverlay *pRef = refOf(p);
        if (!q) {
            line("# " + r->DescriptionText());
            line("#      Was orphan in original file");
            if (!pRef)
                line("#      Now child of new node " + p->DescriptionText());
            else
                line("#      Now child of pre-existing node " + pRef->DescriptionText());
            continue;
        }
        if (p->ReferenceIndex == q->ReferenceIndex)
            continue;
        line("# " + r->DescriptionText());
        line("#      Parent was " + q->DescriptionText());
        if (!pRef)
            line("#      Parent is now new node " + p->DescriptionText());
        else
            line("#      Parent is now pre-existing node " + pRef->DescriptionText());
    }
    line("#");
    line("#---- Position/Radius Edits ----");
    for (int i = 0; i < NodeCount(); ++i) {
        TreeOverlay *c = Node(i);
        TreeOverlay *r = refOf(c);
        if (!r)
            continue;
        auto edited = [](float a, float b) { return std::fabs(a - b) > 1e-5; };
        bool ex = edited(c->X(), r->X()), ey = edited(c->Y(), r->Y()), ez = edited(c->Z(), r->Z());
        bool er = edited(c->Radius(), r->Radius());
        const char *text = nullptr;
        if (er)
            text = (ex || ey || ez) ? "#      Position and radius edited to " : "#      Radius edited to ";
        else if (ez)
            text = (ex || ey) ? "#      3D position edited to " : "#      Z edited to ";
        else if (ex || ey)
            text = "#      XY edited to ";
        if (!text)
            continue;
        line("# " + r->DescriptionText());
        line(text + c->PositionText());
    }
}

// =============================================================================================
// Depth smoothing and re-estimation

namespace
{
// Calls Visit(node) for every node from Bottom up the parent links to Top inclusive; a walk
// longer than the tree (a broken link or a cycle) ends after Limit nodes.
template <class Visit> void WalkSection(TreeOverlay *Bottom, TreeOverlay *Top, int Limit, Visit visit)
{
    TreeOverlay *node = Bottom;
    for (int steps = 0; node && steps < Limit; ++steps) {
        const bool top = node == Top;
        visit(node, top);
        if (top)
            break;
        node = node->Parent;
    }
}

// Sets the depth of every node from Bottom up to Top from the spline at its path position (1 at
// the bottom, 0 at the top); calls Done after each.
template <class Each>
void ApplySpline(const BSpline &Spline, TreeOverlay *Top, float PathLength, TreeOverlay *Bottom, int Limit,
                 Each Done)
{
    float d = PathLength;
    WalkSection(Bottom, Top, Limit, [&](TreeOverlay *node, bool top) {
        node->Z() = Spline.YForX(d / PathLength);
        if (!top)
            d -= node->SegmentLength;
        Done();
    });
}

// Whole pixel of an image coordinate; false when it is no finite number within the int range.
bool WholePixel(float v, int &out)
{
    if (!(v > -2147483648.0f && v < 2147483520.0f))
        return false;
    out = static_cast<int>(v);
    return true;
}
} // namespace

bool KeptNodeValues::Reserve(const TreeHandler &Tree, int Index, const AnsiString &What,
                             const AnsiString &Consequence)
{
    this->Tree = nullptr;
    Noted = 0;
    Values.reset();
    const int n = Tree.NodeCount();
    if (!CopyFitsBudget(What, std::int64_t(n) * std::int64_t(sizeof(float)), Consequence))
        return false;
    Values.reset(new float[size_t(n)]);
    this->Tree = &Tree;
    this->Index = Index;
    return true;
}

bool KeptNodeValues::Keep(const TreeHandler &Tree, int Index, const AnsiString &What,
                          const AnsiString &Consequence)
{
    if (!Reserve(Tree, Index, What, Consequence))
        return false;
    for (int i = 0; i < Tree.NodeCount(); ++i)
        Note(i, Tree.Node(i)->Params.Value[Index]);
    return true;
}

void KeptNodeValues::PutBack() noexcept
{
    if (!Tree)
        return;
    const int n = std::min(Tree->NodeCount(), Noted);
    for (int i = 0; i < n; ++i)
        Tree->Node(i)->Params.Value[Index] = Values[size_t(i)];
}

bool TreeHandler::SplineSmoothZ(const std::function<void(float)> &Report)
{
    KeptNodeValues kept;
    if (!kept.Reserve(*this, 2, "Keeping the depths of " + IntToStr(NodeCount()) + " nodes",
                      "they were not smoothed"))
        return false;
    kept.RunOrPutBack([&] { SmoothSections(Report, kept); });
    return true;
}

void TreeHandler::SmoothSections(const std::function<void(float)> &Report, KeptNodeValues &Kept)
{
    BSpline spline;
    const int n = NodeCount();
    // Path positions come from the segment lengths: stale ones would put nodes in the wrong place
    // or give a section no length at all. The nodes a section sets are its inner nodes and its
    // bottom, each in one section, and its top: at most two per node with a parent.
    std::int64_t total = 0;
    for (int i = 0; i < n; ++i) {
        TreeOverlay *node = Node(i);
        Kept.Note(i, node->Z());
        node->Scratch = 0;
        node->UpdateLength();
        if (node->Parent)
            total += node->ChildCount == 1 ? 1 : 2;
    }
    std::int64_t done = 0, nextReport = SmoothingReportStep;
    auto progress = [&] {
        if (++done < nextReport || !Report)
            return;
        nextReport = done + SmoothingReportStep;
        Report(float(std::min(1.0, double(done) / double(total))));
    };
    for (int i = 0; i < n; ++i) {
        TreeOverlay *bottom = Node(i);
        if (bottom->ChildCount == 1 || bottom->Scratch != 0)
            continue;
        float length = 0;
        int count = 0;
        TreeOverlay *top = bottom->WalkToBranchPoint(&length, &count);
        // A section whose nodes all lie on one point has no path positions to fit against.
        if (!top || count <= 1 || !(length > 0) || !std::isfinite(length))
            continue;
        FitSectionSpline(&spline, top, count, length, bottom);
        spline.BuildKnots();
        ApplySpline(spline, top, length, bottom, NodeCount(), progress);
        bottom->Scratch = 1;
    }
}

void TreeHandler::FitSectionSpline(BSpline *Spline, TreeOverlay *Top, int Count, float PathLength,
                                   TreeOverlay *Bottom)
{
    (void)Count;
    if (!Spline || !Top || !Bottom || !(PathLength > 0))
        return;
    const int limit = NodeCount();
    const float tolerance = 0.001f;
    // Runs of equal depth, counted from the bottom up.
    int runs = 0;
    float runZ = 0;
    WalkSection(Bottom, Top, limit, [&](TreeOverlay *node, bool) {
        if (runs == 0 || std::fabs(node->Z() - runZ) > tolerance) {
            ++runs;
            runZ = node->Z();
        }
    });
    if (runs == 1)
        runs = 2;
    const bool doubled = runs <= 3;
    const int n = doubled ? runs + 2 : runs;
    Spline->SetControlPointCount(n);

    int index = n - 1;
    bool failed = false;
    auto put = [&](float x, float z) {
        if (index < 0 || index >= n) {
            failed = true;
            return;
        }
        Spline->ControlPoints[index].X = x;
        Spline->ControlPoints[index].Y = z;
        --index;
    };
    put(1.0f, Bottom->Z());
    if (doubled)
        put(1.0f, Bottom->Z());
    // Every run but the bottom and the top one gives a point at the mean position of its nodes.
    float d = PathLength;
    int run = -1;
    double positionSum = 0;
    int nodes = 0;
    WalkSection(Bottom, Top, limit, [&](TreeOverlay *node, bool top) {
        if (run < 0 || std::fabs(node->Z() - runZ) > tolerance) {
            if (run > 0)
                put(static_cast<float>(positionSum / nodes), runZ);
            ++run;
            runZ = node->Z();
            positionSum = 0;
            nodes = 0;
        }
        positionSum += d / PathLength;
        ++nodes;
        if (!top)
            d -= node->SegmentLength;
    });
    if (failed) {
        ShowMessage("CCPoint error in spline fitting (main part)");
        return;
    }
    // The top end: its last point must land on index 0.
    if (doubled)
        put(0.0f, runZ);
    if (index == 0 && !failed) {
        Spline->ControlPoints[0].X = 0.0f;
        Spline->ControlPoints[0].Y = runZ;
    } else {
        ShowMessage("CCPoint error in spline fitting - CCPoint is " + IntToStr(index));
    }
}

void TreeHandler::ApplySectionSpline(BSpline *Spline, TreeOverlay *Top, float PathLength, TreeOverlay *Bottom)
{
    if (!Spline || !Top || !Bottom || !(PathLength > 0))
        return;
    ApplySpline(*Spline, Top, PathLength, Bottom, NodeCount(), [] {});
}

bool TreeHandler::InterpolateZ()
{
    if (!SelectionIsChain())
        return false;
    // A single node is both ends of its chain: nothing lies between them.
    if (CountSelected() == 1)
        return true;
    TreeOverlay *bottom = nullptr;
    for (int i = 0; i < NodeCount(); ++i)
        if (Node(i)->Scratch == 2)
            bottom = Node(i);
    if (!bottom)
        return false;
    const int limit = NodeCount();
    auto parentSelected = [](TreeOverlay *node) { return node->Parent && node->Parent->State != 0; };
    double total = 0;
    TreeOverlay *top = bottom;
    for (int steps = 0; parentSelected(top) && steps < limit; ++steps) {
        top->UpdateLength();
        total += top->SegmentLength;
        top = top->Parent;
    }
    const float a = bottom->Z(), b = top->Z();
    // A chain of no length lies on one point, so its ends share one depth already.
    if (!(total > 0) || !std::isfinite(total))
        return true;
    double below = 0;
    TreeOverlay *node = bottom;
    for (int steps = 0; parentSelected(node) && steps < limit; ++steps) {
        node->Z() = static_cast<float>(a + below / total * (b - a));
        below += node->SegmentLength;
        node = node->Parent;
    }
    return true;
}

void TreeHandler::ReestimateZ(MultiStack *Stacks, const std::function<void(float)> &Report)
{
    if (!Stacks)
        return;
    KeptNodeValues kept;
    if (!kept.Keep(*this, 2, "Keeping the depths of " + IntToStr(NodeCount()) + " nodes",
                   "they were not re-estimated"))
        return;
    kept.RunOrPutBack([&] { ReestimateSelectedZ(Stacks, Report); });
}

void TreeHandler::ReestimateSelectedZ(MultiStack *Stacks, const std::function<void(float)> &Report)
{
    const int selected = CountSelected();
    int handled = 0;
    for (int i = 0; i < NodeCount(); ++i) {
        TreeOverlay *node = Node(i);
        if (node->State != 2)
            continue;
        if (++handled % ReestimateReportStep == 0 && Report)
            Report(float(handled) / float(selected));
        int x0, y0;
        if (!WholePixel(node->X(), x0) || !WholePixel(node->Y(), y0))
            continue;
        SerialStack *stack = Stacks->GetStackAt(x0, y0, node->Z());
        if (!stack)
            continue;
        const int index = stack->FindNearestSlice(node->Z());
        StackSlice *slice = index >= 0 ? stack->GetSlice(index) : nullptr;
        if (!slice)
            continue;
        const float z = slice->GetGlobalZ();
        StackSlice *best = nullptr;
        if (TreeOverlay *parent = node->Parent)
            best = stack->FindBestFocusAlong(x0, y0, static_cast<float>(x0) - parent->X(),
                                             static_cast<float>(y0) - parent->Y(), z, 3, 32);
        else
            best = stack->FindBestFocus(x0, y0, z, 3, 32);
        if (best)
            node->Z() = best->GetGlobalZ();
    }
}
