#pragma once
// CTovDecimal: a decimal floating-point number of 60 significant digits kept
// as packed BCD, for money and quantity arithmetic that must not suffer binary
// rounding. Digits that do not fit are truncated, never rounded.

#include <cstdint>
#include <string>

class CTovDecimal {
 public:
  static constexpr int kDigits = 60;

  CTovDecimal();
  CTovDecimal(const CTovDecimal& other) = default;
  // Copies the sign bit, the exponent bits and the digits; the unused bits of
  // the target's flag and exponent words stay as they are.
  CTovDecimal& operator=(const CTovDecimal& other);

  // Reads a number such as «-1,234.50» (bytes other than digits, "-" and the
  // first "." are ignored). Returns the text's length, or -1 when the text is
  // refused: an integer part that would lose a non-zero digit, or a magnitude
  // beyond the exponent range. A refused text leaves the number zero.
  int32_t SetText(const char* text);
  CTovDecimal& AssignText(const char* text);

  // The double rounded half away from zero to that many decimals (a negative
  // count means six), taken from its shortest exact decimal form so that
  // 0.45 stays 0.45. Returns what SetText returned; -1 for NaN and infinities.
  int32_t SetDouble(double value, int32_t decimals);
  CTovDecimal& AssignDouble(double value, int32_t decimals);

  // Digit moves of one place; each returns the exponent word as it was.
  int32_t ShiftLeft();
  int32_t ShiftRight();

  CTovDecimal& Add(const CTovDecimal& other);
  CTovDecimal& Subtract(const CTovDecimal& other);
  CTovDecimal& Multiply(const CTovDecimal& other);
  // A division by zero leaves the marker value, written «?.000…».
  CTovDecimal& Divide(const CTovDecimal& other);
  CTovDecimal& operator+=(const CTovDecimal& other) { return Add(other); }
  CTovDecimal& operator-=(const CTovDecimal& other) { return Subtract(other); }
  CTovDecimal& operator*=(const CTovDecimal& other) { return Multiply(other); }
  CTovDecimal& operator/=(const CTovDecimal& other) { return Divide(other); }

  static CTovDecimal Difference(const CTovDecimal& a, const CTovDecimal& b);

  // Replaces the text with the number: sign, integer digits, point and every
  // one of the 60 digits (trailing zeros included). Returns the last digit
  // character written.
  char ToText(std::string& out) const;

  int32_t GetDigit(int32_t index) const;
  void SetDigit(int32_t index, int32_t value);
  void IncrementDigit(int32_t index);

  bool IsNegative() const { return (flags & 1) != 0; }
  int32_t Exponent() const;
  bool IsZero() const;

 private:
  using Unpacked = int8_t[kDigits];

  void SetNegative(bool on) { flags = uint8_t(on ? (flags | 1) : (flags & ~1)); }
  void SetExponent(int32_t e);
  void ClearValue();
  void Unpack(Unpacked out) const;
  void Pack(const Unpacked in);
  void AddMagnitude(const CTovDecimal& other);
  void SubtractMagnitude(const CTovDecimal& other);
  void Normalise();

  uint8_t flags;         // bit 0: negative
  uint32_t exponentWord; // bits 0-14: signed exponent; other bits untouched
  uint8_t digits[kDigits / 2];
};
