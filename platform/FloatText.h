#pragma once
// The general number format of FloatToStrF (platform/Strings.h) written into a caller's buffer,
// without allocating, for writers of large files.

// Room for the longest text (sign, 15 digits, point, exponent).
inline constexpr int FloatTextMax = 32;
// FloatToStrF(value, Precision) written to Out; answers the end of the text.
char *FloatToChars(char *Out, double value, int Precision);
