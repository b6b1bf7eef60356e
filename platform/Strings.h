#pragma once
// String and number helpers with the behaviour the program's file formats and messages rely on.
// Every number conversion here is independent of the process locale.
#include <string>
#include <utility>

using AnsiString = std::string;

// File-name pieces: "/a/b/c.txt" -> "c.txt", "/a/b/", ".txt"; both '/' and '\\' separate folders.
AnsiString ExtractFileName(const AnsiString &path);
AnsiString ExtractFilePath(const AnsiString &path);
AnsiString ExtractFileExt(const AnsiString &path);
AnsiString ChangeFileExt(const AnsiString &path, const AnsiString &ext);
// A name chosen in a save dialog without an extension gets the dialog's default one.
AnsiString WithDefaultExtension(const AnsiString &path, const AnsiString &ext);
bool FileExists(const AnsiString &path);

AnsiString UpperCase(const AnsiString &s);
AnsiString LowerCase(const AnsiString &s);
AnsiString Trim(const AnsiString &s);
bool SameText(const AnsiString &a, const AnsiString &b);

AnsiString IntToStr(long long value);
// Throw EConvertError ("'x' is not a valid integer value") on anything but an optionally signed
// decimal integer surrounded by optional blanks.
int StrToInt(const AnsiString &s);
// Throws EConvertError ("'x' is not a valid floating point value"); "." is the decimal point.
double StrToFloat(const AnsiString &s);

// Whether a number read from a file stands for a finite single: it rounds to one, as the largest
// single written in its shortest form (3.4028235E38, a little above the largest single) does.
bool RoundsToFiniteFloat(double value);

// General format of a single widened to extended precision: up to 15 significant digits,
// trailing zeros dropped, "." always, scientific ("1.5E-7", "1E20") below 0.00001 or beyond
// 15 integer digits.
AnsiString FloatToStr(float value);
// The same general format for a double (values that are already double precision).
AnsiString FloatToStrD(double value);
// The general format with Precision (1 .. 15) significant digits: scientific beyond Precision
// integer digits.
AnsiString FloatToStrF(double value, int Precision);

// A size for a message: "512 bytes", "12.0 KB", "3.1 GB" (units of 1024).
AnsiString SizeText(long long bytes);
// Two sizes a message sets against each other ("X, more than the Y"): as SizeText gives them, or
// both in bytes where their rounded texts would read the same ("268435457 bytes, more than the
// 268435456 bytes").
std::pair<AnsiString, AnsiString> SizeTexts(long long First, long long Second);
