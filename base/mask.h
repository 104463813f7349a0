#pragma once
// Numbers for people: fixed-width zero- or blank-filled numbers, rounding to
// n decimals, and the display masks with which screens, grids and reports lay
// out texts, numbers and dates.
//
// Mask language: "9" a digit place, "#" a digit-or-blank place, "X" any byte,
// "&R" any byte but a blank, "%" the place of a number's minus sign, "&Z" zero
// fill, "&M" upper case, "&" + another byte that byte as a literal; every
// other byte is a literal (in number masks "," is the decimal separator and
// "." the thousands separator). See base/maskplaces.h for the compiled bytes.

#include <cstdint>

#include "base/tovvar.h"

// The number of a value in width integer places and decimals decimals
// («003.14»), right-aligned, filled with "0" (PadZeros) or blanks (PadBlanks).
// A 64-bit integer that does not fit is reported and cut to its last digits;
// other numbers are cut silently.
CTovVar PadZeros(const CTovVar& value, int32_t width, int32_t decimals = 0);
CTovVar PadBlanks(const CTovVar& value, int32_t width, int32_t decimals = 0);

// Rounds to decimals places, half to even; decimals <= 0 rounds to an integer.
double RoundDecimal(double x, int32_t decimals);
CTovVar RoundValue(CTovVar value, int32_t decimals);

// The flag byte followed by the place bytes and literals of the mask.
CTovVar CompileMask(const CTovVar& mask);

// Writes c into buffer at the next place of compiled (a mask without its flag
// byte) from pos on, and moves pos past it. A blank does not fill a place that
// refuses blanks (the next byte tries the same place); past the last place the
// byte is dropped.
void FillMaskSlot(char c, char* buffer, const CTovVar& compiled, int32_t& pos);

// A text, number or date laid out through the mask (compiled by CompileMask
// unless maskIsCompiled). Places left empty print as blanks. Without a mask
// a whole number (int32, int64) shows its exact digits, a double six
// decimals.
CTovVar FormatValue(const CTovVar& value, const CTovVar& mask, bool maskIsCompiled = false);
