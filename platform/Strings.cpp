/*
 * Cuts file names apart, folds case, trims blanks, and turns numbers into text and back. The
 * functions that replace or add an extension rely on ExtractFileExt, so they agree on what an
 * extension is. The two parsers trim first, then require the conversion to use up the whole text.
 * Floating-point output goes through FloatToChars, which the string-returning functions wrap with
 * a fixed or chosen precision. No state is kept between calls.
 */
#include "platform/Strings.h"
#include "platform/Exceptions.h"
#include "platform/FloatText.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace
{
size_t LastSeparator(const AnsiString &path)
{
    return path.find_last_of("/\\");
}
} // namespace

AnsiString ExtractFileName(const AnsiString &path)
{
    size_t sep = LastSeparator(path);
    return sep == AnsiString::npos ? path : path.substr(sep + 1);
}

AnsiString ExtractFilePath(const AnsiString &path)
{
    size_t sep = LastSeparator(path);
    return sep == AnsiString::npos ? AnsiString() : path.substr(0, sep + 1);
}

AnsiString ExtractFileExt(const AnsiString &path)
{
    size_t dot = path.find_last_of('.');
    size_t sep = LastSeparator(path);
    // A dot before the last separator belongs to a folder: in "/a.b/c" the dot is at 2 and the
    // separator at 4, so there is no extension.
    if (dot == AnsiString::npos || (sep != AnsiString::npos && dot < sep))
        return AnsiString();
    return path.substr(dot);
}

AnsiString WithDefaultExtension(const AnsiString &path, const AnsiString &ext)
{
    // A name ending in a bare dot has the extension ".", so it gets no default one.
    return ExtractFileExt(path).empty() ? path + ext : path;
}

AnsiString ChangeFileExt(const AnsiString &path, const AnsiString &ext)
{
    AnsiString current = ExtractFileExt(path);
    // Only the tail is cut: "/a/b.txt" with ".bak" keeps 8 - 4 = 4 characters and gives
    // "/a/b.bak". Without an extension, ext is simply appended.
    return path.substr(0, path.size() - current.size()) + ext;
}

bool FileExists(const AnsiString &path)
{
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts; a folder does not.
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

AnsiString UpperCase(const AnsiString &s)
{
    AnsiString r = s;
    // Taking the byte as unsigned char matters: std::toupper is undefined for negative values
    // other than EOF.
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return r;
}

AnsiString LowerCase(const AnsiString &s)
{
    AnsiString r = s;
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return r;
}

AnsiString Trim(const AnsiString &s)
{
    size_t b = 0, e = s.size();
    // Control characters go as well as spaces. The cast keeps bytes from 0x80 up, which a signed
    // char would make negative and so trim away.
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

bool SameText(const AnsiString &a, const AnsiString &b)
{
    return UpperCase(a) == UpperCase(b);
}

AnsiString IntToStr(long long value)
{
    return std::to_string(value);
}

int StrToInt(const AnsiString &s)
{
    AnsiString t = Trim(s);
    const char *first = t.data();
    const char *last = t.data() + t.size();
    // std::from_chars does not accept a leading '+', so it is skipped here.
    if (first != last && *first == '+')
        ++first;
    int value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value);
    // The ptr test rejects trailing text such as "12a"; ec reports a missing number or one outside
    // int's range.
    if (t.empty() || ec != std::errc() || ptr != last)
        throw EConvertError("'" + s + "' is not a valid integer value");
    return value;
}

double StrToFloat(const AnsiString &s)
{
    AnsiString t = Trim(s);
    const char *first = t.data();
    const char *last = t.data() + t.size();
    if (first != last && *first == '+')
        ++first;
    double value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    // A number outside double's range, such as "1E400", fails through ec; "inf" and "nan" are
    // accepted by from_chars.
    if (t.empty() || ec != std::errc() || ptr != last)
        throw EConvertError("'" + s + "' is not a valid floating point value");
    return value;
}

bool RoundsToFiniteFloat(double value)
{
    // IEEE narrowing rounds to nearest: everything below the midpoint between the largest single
    // and 2^128 becomes that single, the rest infinity.
    return std::isfinite(value) && std::isfinite(static_cast<float>(value));
}

AnsiString FloatToStrD(double value)
{
    return FloatToStrF(value, 15);
}

// Writes at Out and returns the end of the text without a terminating null; the caller provides
// the room, as FloatToStrF does with FloatTextMax.
char *FloatToChars(char *Out, double value, int Precision)
{
    auto put = [&Out](std::string_view text) { Out = std::copy(text.begin(), text.end(), Out); };
    // At most 15 digits also keeps the digits within digitBuffer.
    Precision = std::clamp(Precision, 1, 15);
    if (std::isnan(value)) {
        put("NAN");
        return Out;
    }
    if (std::isinf(value)) {
        put(value < 0 ? "-INF" : "INF");
        return Out;
    }
    // Negative zero also comes out as "0", without its sign.
    if (value == 0) {
        put("0");
        return Out;
    }

    // Precision significant digits, rounded once; std::to_chars ignores the locale.
    char sci[64];
    const char *sciEnd =
        std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific, Precision - 1).ptr;
    const char *ePos = std::find(static_cast<const char *>(sci), sciEnd, 'e');
    int exponent = 0;
    // The exponent is read from the rounded text, so a carry is included: 999.9 at Precision 3
    // becomes "1.00e+03", exponent 3, and ends as "1E3".
    std::from_chars(ePos + 1 + (ePos[1] == '+' ? 1 : 0), sciEnd, exponent);
    const bool negative = sci[0] == '-';
    char digitBuffer[32];
    size_t count = 0;
    for (const char *c = sci + (negative ? 1 : 0); c < ePos; ++c)
        if (*c != '.')
            digitBuffer[count++] = *c;
    // Drops trailing zeros but keeps at least one digit.
    while (count > 1 && digitBuffer[count - 1] == '0')
        --count;
    const std::string_view digits(digitBuffer, count);

    if (negative)
        put("-");
    if (exponent >= Precision || std::fabs(value) < 0.00001) {
        put(digits.substr(0, 1));
        if (digits.size() > 1) {
            put(".");
            put(digits.substr(1));
        }
        put("E");
        Out = std::to_chars(Out, Out + 8, exponent).ptr;
    } else if (exponent < 0) {
        put("0.");
        // For 0.00015 the exponent is -4, so three zeros precede the digits "15".
        Out = std::fill_n(Out, -exponent - 1, '0');
        put(digits);
    } else {
        const size_t intDigits = size_t(exponent) + 1;
        // Zeros dropped above are put back where they hold integer places: 1200 has digits "12"
        // and intDigits 4, so two zeros follow.
        if (digits.size() <= intDigits) {
            put(digits);
            Out = std::fill_n(Out, intDigits - digits.size(), '0');
        } else {
            put(digits.substr(0, intDigits));
            put(".");
            put(digits.substr(intDigits));
        }
    }
    return Out;
}

AnsiString FloatToStrF(double value, int Precision)
{
    char text[FloatTextMax];
    return AnsiString(text, FloatToChars(text, value, Precision));
}

AnsiString FloatToStr(float value)
{
    // Widening is exact, so the single nearest 0.1 shows its own digits: 0.100000001490116.
    return FloatToStrD(static_cast<double>(value));
}

std::pair<AnsiString, AnsiString> SizeTexts(long long First, long long Second)
{
    AnsiString first = SizeText(First), second = SizeText(Second);
    if (first == second && First != Second)
        return {std::to_string(First) + " bytes", std::to_string(Second) + " bytes"};
    return {first, second};
}

AnsiString SizeText(long long bytes)
{
    const char *units[] = {"bytes", "KB", "MB", "GB", "TB"};
    double v = double(bytes);
    int u = 0;
    // Stops at TB, so larger sizes stay in that unit. The unit is chosen before rounding: 1048575
    // bytes reads "1024.0 KB".
    while (v >= 1024 && u < 4) {
        v /= 1024;
        ++u;
    }
    if (u == 0)
        return std::to_string(bytes) + " bytes";
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr) + " " + units[u];
}
