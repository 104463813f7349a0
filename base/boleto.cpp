/*
 * Builds payment-slip numbers from CTovVar values. Each bank's free-field function zero-fills its
 * groups through Group and AsNumber and appends its own check digits. BoletoBarcode and
 * BoletoTypeableLine both go through BuildBarcode, which joins bank, currency, due-date factor,
 * cents and free field and then sets the general digit. The CPF and CNPJ checks share WeightedSum
 * and TaxDigit.
 */
#include "base/boleto.h"

#include <string>

#include "base/dates.h"
#include "base/mask.h"
#include "base/messages.h"
#include "base/text.h"
#include "base/textlayout.h"

namespace {

std::string Str(const CTovVar& v)
{
  const char* p = v.TextBuffer();
  return p ? std::string(p, size_t(v.Length())) : std::string();
}

CTovVar Text(const std::string& s)
{
  CTovVar t("");
  if (!s.empty()) t.AppendText(s.data(), int32_t(s.size()));
  return t;
}

// A part given as a text of digits stands for its number, which PadZeros
// would otherwise read as 0 and print a slip with zeros in its place.
CTovVar AsNumber(const CTovVar& v)
{
  // Only a non-empty run of at most 18 digits, after trimming, becomes a number; any other value
  // is returned unchanged.
  if (!v.IsText()) return v;
  std::string s = Str(Trim(v));
  if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos) return v;
  return CTovVar(std::stol(s));
}

std::string Group(const CTovVar& v, int32_t width)
{
  return Str(PadZeros(AsNumber(v), width));
}

// Weights alternate 2, 1 from the last digit, and a two-digit product adds its digits. For "17",
// 7×2 = 14 counts as 5 and 1×1 as 1, so the sum is 6 and the digit is 4.
char Mod10(const std::string& digits)
{
  int sum = 0, weight = 2;
  for (size_t i = digits.size(); i-- > 0;) {
    int p = (digits[i] - '0') * weight;
    sum += p > 9 ? p / 10 + p % 10 : p;
    weight = 3 - weight;
  }
  int r = ((sum % 10) + 10) % 10;  // bytes other than digits may make the sum negative
  return char('0' + (r == 0 ? 0 : 10 - r));
}

// Weights run 2 to 9 from the last digit, then start at 2 again. For "123" with start 0: 6 + 6 + 4
// = 16, remainder 5, digit 6.
int Mod11(const std::string& digits, int32_t start)
{
  int64_t sum = start;
  int weight = 2;
  for (size_t i = digits.size(); i-- > 0;) {
    sum += int64_t(digits[i] - '0') * weight;
    weight = weight == 9 ? 2 : weight + 1;
  }
  int64_t r = sum % 11;
  return r < 2 ? 0 : int(11 - r);
}

// Index 4 is skipped, so whatever stands there does not matter. Remainders 0 and 1 give "1" and
// the others give 11 − r, so the digit is always 1 to 9.
char BarcodeDigit(const std::string& code)
{
  int64_t sum = 0;
  int weight = 2;
  for (size_t i = code.size(); i-- > 0;) {
    if (i == 4) continue;  // the place of the digit itself
    sum += int64_t(code[i] - '0') * weight;
    weight = weight == 9 ? 2 : weight + 1;
  }
  int64_t r = sum % 11;
  return r < 2 ? '1' : char('0' + (11 - r));
}

// The free field as the barcode carries it: trimmed, filled with "0" or cut to 25.
std::string FreeField(const CTovVar& free)
{
  return Str(TextLeft(free, 25, '0', CTovVar("")));
}

// Cents of the amount in 10 digits; false (after telling the user) when the
// amount does not fit.
bool AmountDigits(const CTovVar& amount, std::string& out)
{
  double cents = amount.ToDouble() * 100.0;
  // The negated test also refuses NaN; amounts between −0.5 and 0 are clamped to 0 cents.
  if (!(cents > -0.5 && cents < 9999999999.5)) {
    ShowMessage("Valor do boleto fora do limite do código de barras (0,00 a 99.999.999,99)");
    return false;
  }
  if (cents < 0) cents = 0;
  out = Str(PadZeros(CTovVar(cents), 10));
  return true;
}

bool BuildBarcode(const CTovVar& bank, const CTovVar& currency, const CTovVar& due, const CTovVar& amount,
                  const std::string& free, std::string& code)
{
  std::string value;
  if (!AmountDigits(amount, value)) return false;
  // With each group at its width, the code is 3 + 1 + 1 + 4 + 10 + 25 = 44 digits. The "0" at
  // index 4 holds the place of the general digit.
  code = Group(bank, 3) + Group(currency, 1) + "0" + Str(DueDateFactor(due)) + value + free;
  code[4] = BarcodeDigit(code);
  return true;
}

// 5 digits, ".", the rest and its modulo-10 digit.
std::string LineField(std::string digits)
{
  // Nine digits become "DDDDD.DDDDD" and ten become "DDDDD.DDDDDD", the check digit being the
  // last.
  digits += Mod10(digits);
  return digits.substr(0, 5) + "." + digits.substr(5);
}

bool AllSame(const std::string& s)
{
  return s.find_first_not_of(s[0]) == std::string::npos;
}

int WeightedSum(const std::string& s, const int* weights, int n)
{
  int sum = 0;
  for (int i = 0; i < n; ++i) sum += (s[size_t(i)] - '0') * weights[i];
  return sum;
}

int TaxDigit(int sum)
{
  int r = sum % 11;
  return r < 2 ? 0 : 11 - r;
}

}  // namespace

CTovVar CheckDigitMod10(const CTovVar& value)
{
  std::string digits = value.IsText() ? Str(value) : std::to_string(value.ToInt());
  return Text(std::string(1, Mod10(digits)));
}

CTovVar CheckDigitMod11(CTovVar value, int32_t start)
{
  std::string digits;
  // A non-text that is not a positive number leaves no digits, so the result depends on start
  // alone: 0 for start 0.
  if (value.IsText())
    digits = Str(value);
  else if (value.IsNumeric() && value.ToInt() > 0)
    digits = std::to_string(value.ToInt());
  return CTovVar(int32_t(Mod11(digits, start)));
}

CTovVar BarcodeCheckDigit(const CTovVar& barcode)
{
  return Text(std::string(1, BarcodeDigit(Str(barcode))));
}

CTovVar DueDateFactor(const CTovVar& due)
{
  if (due.IsText()) return due;
  if (due.GetType() != VAR_DATE || due.GetDate().IsEmpty()) return CTovVar("0000");
  PackedDate base;
  base.day = 3;
  base.month = 7;
  base.year = 2000;
  int32_t days = DaysBetween(CTovVar(base), due).ToInt();
  // Days before the base date count as 0, giving 1000. 8999 days give 9999, and 9000 give 1000
  // again.
  if (days < 0) days = 0;
  // Factor 9999 was 2025-02-21; from the next day the banks count from 1000 again.
  return PadZeros(CTovVar(1000 + days % 9000), 4);
}

CTovVar BoletoBarcode(const CTovVar& bank, const CTovVar& currency, const CTovVar& due, const CTovVar& amount,
                      const CTovVar& freeField)
{
  std::string code;
  if (!BuildBarcode(bank, currency, due, amount, FreeField(freeField), code)) return CTovVar("");
  return Text(code);
}

CTovVar BoletoTypeableLine(const CTovVar& bank, const CTovVar& currency, const CTovVar& due,
                           const CTovVar& amount, const CTovVar& freeField)
{
  std::string free = FreeField(freeField);
  std::string code;
  // The barcode comes first, so a refused amount ends the call before any line is built.
  if (!BuildBarcode(bank, currency, due, amount, free, code)) return CTovVar("");
  // The fields carry 9, 10 and 10 digits: bank, currency and free-field digits 1 to 5, then 6 to
  // 15, then 16 to 25. Each gets a modulo-10 digit.
  std::string line = LineField(Group(bank, 3) + Group(currency, 1) + free.substr(0, 5)) + " ";
  line += LineField(free.substr(5, 10)) + " ";
  line += LineField(free.substr(15, 10)) + " ";
  line += code.substr(4, 1) + " ";
  line += code.substr(5, 14);  // factor and amount, as in the barcode
  return Text(line);
}

CTovVar BoletoFieldBancoob(const CTovVar& carteira, const CTovVar& cooperativa, const CTovVar& cliente,
                           const CTovVar& modalidade, const CTovVar& nossoNumero, const CTovVar& parcela)
{
  return Text(Group(carteira, 1) + Group(cooperativa, 4) + Group(modalidade, 2) + Group(cliente, 7) +
              Group(nossoNumero, 8) + Group(parcela, 3));
}

CTovVar BoletoFieldBancoBrasil(const CTovVar& nossoNumero, const CTovVar& agencia, const CTovVar& conta,
                               const CTovVar& carteira)
{
  return Text(Group(nossoNumero, 11) + Group(agencia, 4) + Group(conta, 8) + Group(carteira, 2));
}

CTovVar BoletoFieldConvenioBB(const CTovVar& p1, const CTovVar& p2, const CTovVar& p3, const CTovVar& p4)
{
  return Text(Group(p1, 6) + Group(p2, 6) + Group(p3, 11) + Group(p4, 2));
}

CTovVar BoletoFieldSicredi(const CTovVar& nossoNumero, const CTovVar& cooperativa, const CTovVar& posto,
                           const CTovVar& beneficiario)
{
  std::string coop = Group(cooperativa, 4), post = Group(posto, 2), benef = Group(beneficiario, 5);
  std::string t = coop + post + benef + Group(nossoNumero, 8);
  // t has 4 + 2 + 5 + 8 = 19 digits plus a modulo-11 digit. Its last 9 are nossoNumero's last 8
  // and that digit.
  t += char('0' + Mod11(t, 0));
  // 2 + 9 + 4 + 2 + 5 + 2 = 24 digits, and the modulo-11 digit makes 25.
  std::string field = "31" + t.substr(t.size() - 9) + coop + post + benef + "10";
  field += char('0' + Mod11(field, 0));
  return Text(field);
}

CTovVar BoletoFieldItau(const CTovVar& nossoNumero, const CTovVar& agencia, const CTovVar& conta,
                        const CTovVar& carteira)
{
  std::string nosso = Group(nossoNumero, 8), ag = Group(agencia, 4), cc = Group(conta, 5),
              cart = Group(carteira, 3);
  // 3 + 8 + 1 + 4 + 5 + 1 + 3 = 25 digits. The first check digit covers four groups, the second
  // agency and account only.
  return Text(cart + nosso + Mod10(ag + cc + cart + nosso) + ag + cc + Mod10(ag + cc) + "000");
}

CTovVar BoletoFieldItauConvenio(const CTovVar& nossoNumero, const CTovVar& seuNumero, const CTovVar& cliente,
                                const CTovVar& carteira)
{
  std::string field = Group(carteira, 3) + Group(nossoNumero, 8) + Group(seuNumero, 7) + Group(cliente, 5);
  field += Mod10(field);
  return Text(field + "0");
}

bool CheckCpf(const CTovVar& value)
{
  if (!value.IsText()) return false;
  std::string s = Str(Trim(value));
  // Same-digit numbers are refused outright because some pass the digit test: for "11111111111"
  // the sums 54 and 65 both give digit 1.
  if (s.size() != 11 || AllSame(s)) return false;
  static const int w1[9] = {10, 9, 8, 7, 6, 5, 4, 3, 2};
  static const int w2[10] = {11, 10, 9, 8, 7, 6, 5, 4, 3, 2};
  return TaxDigit(WeightedSum(s, w1, 9)) == s[9] - '0' && TaxDigit(WeightedSum(s, w2, 10)) == s[10] - '0';
}

bool CheckCnpj(const CTovVar& value)
{
  if (!value.IsText()) return false;
  std::string s = Str(Trim(value));
  if (s.size() != 14 || AllSame(s)) return false;
  static const int w1[12] = {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
  static const int w2[13] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
  return TaxDigit(WeightedSum(s, w1, 12)) == s[12] - '0' && TaxDigit(WeightedSum(s, w2, 13)) == s[13] - '0';
}
