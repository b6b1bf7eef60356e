#pragma once
// Token readers for the program's own text formats (SWC lines, stack blocks of project files):
// numbers separated by blanks or tabs, a comma accepted as the decimal point whatever the locale.

// Reads one integer token from Src into *Value (when Value is not null) and returns the position
// after the token's delimiter, or the end of the string. An empty or non-numeric token reads as 0;
// conversion stops at the first character that does not fit ("12abc" gives 12, "1,5" gives 1).
char *ReadIntToken(char *Src, int *Value);
const char *ReadIntToken(const char *Src, int *Value);

// As ReadIntToken for a decimal number; a "," in the token is read as ".".
char *ReadFloatToken(char *Src, float *Value);
const char *ReadFloatToken(const char *Src, float *Value);
