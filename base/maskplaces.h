#pragma once
// Place bytes of a compiled mask. Display masks (CompileMask) and the masked
// edit control compile their masks into the same bytes; every other byte of
// a compiled mask is a literal shown as it stands.

#include <cstdint>

enum MaskPlace : unsigned char {
  MASK_DIGIT = 0xAD,           // "9": a digit
  MASK_DIGIT_OR_BLANK = 0xB7,  // "#": a digit or a blank
  MASK_ANY = 0xA0,             // "X": any byte
  MASK_NOT_BLANK = 0xB8,       // "&R": any byte but a blank
  MASK_SIGN = 0xAE,            // "%": the minus sign of a number, or a blank
};

// Flag byte in front of a display mask compiled by CompileMask.
enum MaskFlag : unsigned char {
  MASK_FLAG_BASE = 0x30,
  MASK_FLAG_ZERO_FILL = 0x01,  // "&Z"
  MASK_FLAG_UPPER = 0x02,      // "&M"
};

inline bool IsMaskPlace(unsigned char c)
{
  return c == MASK_DIGIT || c == MASK_DIGIT_OR_BLANK || c == MASK_ANY || c == MASK_NOT_BLANK ||
         c == MASK_SIGN;
}
