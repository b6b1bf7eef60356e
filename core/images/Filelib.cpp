#include "core/images/Filelib.h"

#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace
{
constexpr int TokenCapacity = 59;

bool IsDelimiter(char c)
{
    return c == ' ' || c == '\t';
}

// Copies the next token (at most TokenCapacity characters; a longer token is cut, but its whole
// length is still consumed) and returns the position after its delimiter.
const char *NextToken(const char *src, char (&token)[TokenCapacity + 1], bool commaIsPoint)
{
    token[0] = '\0';
    if (!src)
        return src;
    while (IsDelimiter(*src))
        ++src;
    int n = 0;
    while (*src && !IsDelimiter(*src)) {
        if (n < TokenCapacity)
            token[n++] = (commaIsPoint && *src == ',') ? '.' : *src;
        ++src;
    }
    token[n] = '\0';
    return *src ? src + 1 : src;
}

// The C locale, so the conversion never follows the user's decimal separator.
locale_t CLocale()
{
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}
} // namespace

const char *ReadIntToken(const char *Src, int *Value)
{
    char token[TokenCapacity + 1];
    const char *next = NextToken(Src, token, false);
    long long v = strtoll_l(token, nullptr, 10, CLocale());
    if (v > INT_MAX)
        v = INT_MAX;
    if (v < INT_MIN)
        v = INT_MIN;
    if (Value)
        *Value = static_cast<int>(v);
    return next;
}

char *ReadIntToken(char *Src, int *Value)
{
    return const_cast<char *>(ReadIntToken(static_cast<const char *>(Src), Value));
}

const char *ReadFloatToken(const char *Src, float *Value)
{
    char token[TokenCapacity + 1];
    const char *next = NextToken(Src, token, true);
    double v = strtod_l(token, nullptr, CLocale());
    // Narrowing a double beyond the float range is undefined; IEEE narrowing gives infinity.
    float f = v > FLT_MAX ? HUGE_VALF : v < -FLT_MAX ? -HUGE_VALF : static_cast<float>(v);
    if (Value)
        *Value = f;
    return next;
}

char *ReadFloatToken(char *Src, float *Value)
{
    return const_cast<char *>(ReadFloatToken(static_cast<const char *>(Src), Value));
}
