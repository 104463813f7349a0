#pragma once
// Numbers and amounts in Portuguese words, as cheques, receipts and
// contracts write them.

#include <cstdint>

#include "base/tovvar.h"

// 1 ... 999 in words («cento e um»); 0 and negative numbers give the empty text.
CTovVar NumberWords999(int32_t n);

// An amount below 10^15 in words with its currency words («um mil, quinhentos
// reais e dez centavos»); without currency words the cents follow " virgula ".
// Zero, negative, non-numeric and too large amounts give the empty text.
CTovVar AmountInWords(const CTovVar& value, const char* singular, const char* plural);
