// The built-ins on dates, numbers and amounts: rounding, numbers read from
// texts, amounts and dates in words, masks, and dates built and taken apart.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/dates.h"
#include "base/mask.h"
#include "base/numwords.h"
#include "base/text.h"
#include "macro/builtinresult.h"
#include "macro/builtins.h"
#include "macro/functions.h"
#include "macro/macroformat.h"
#include "macro/macrohost.h"

namespace {

// The three parts are packed by PackDate and the int32 is read back as a PackedDate. No range
// check happens here, so a value such as day 31 of month 2 is passed on as given.
CTovVar DateValue(int day, int month, int year) { return CTovVar(PackedDate::FromInt32(PackDate(day, month, year))); }

// floor or ceil of value x 10^decimals, back in the value's scale. The product
// is first rounded to nine decimals so that a value such as 1.1 (stored as
// 1.1000000000000000888) is not pushed to the next step by its binary error.
double RoundedTowards(double value, double decimals, double (*direction)(double))
{
  // Example: decimals 2 gives a factor of 100, and -1 gives 0.1. An overflow to infinity, or an
  // underflow to 0 from a very large negative count, leaves the value unrounded.
  double factor = std::pow(10.0, decimals);
  if (!std::isfinite(factor) || factor == 0.0)
    return value;
  double scaled = value * factor;
  // Example: ArredondarCima(1.1, 1) gives a scaled value of 11.000000000000002. Cleaning turns
  // that into 11, ceil keeps 11, and the result is 1.1 rather than 1.2.
  double cleaned = std::round(scaled * 1e9) / 1e9;
  // When scaled * 1e9 overflows, the uncleaned product is kept.
  if (std::isfinite(cleaned))
    scaled = cleaned;
  double r = direction(scaled) / factor;
  // A non-finite result falls back to the original value, so the routine never returns infinity or
  // NaN.
  return std::isfinite(r) ? r : value;
}

// This is shared by ArredondarBaixo and ArredondarCima. Only the usage text and the direction
// function differ between them.
CTovVar Rounding(CTovVar& result, CTovMacroNode* first, const char* usage, double (*direction)(double))
{
  CTovMacroNode *v, *d;
  get_two(first, &v, &d);
  // The result is set to 0 first, so a rejected call still leaves a defined number in the result
  // along with the logged usage.
  result = CTovVar(0);
  // Both arguments must be a number literal or a value that holds a number. A text such as "2" is
  // rejected.
  if (!IsNumberArg(v) || !IsNumberArg(d)) {
    AddMacroLog(usage);
    return result;
  }
  return BuiltinResult(result, CTovVar(RoundedTowards(Value(v).ToDouble(), Value(d).ToDouble(), direction)));
}

// Decimal number at the start of the bytes: digits, an optional point and
// fraction.
double LeadingDecimal(const std::string& s)
{
  // No sign is read. For example, "-3" yields 0 and "12.5.3" yields 12.5.
  size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9')
    ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
      ++i;
  }
  std::string number = s.substr(0, i);
  // An empty prefix or a lone point gives 0. A prefix such as ".5" is accepted and gives 0.5.
  if (number.empty() || number == ".")
    return 0.0;
  return std::strtod(number.c_str(), nullptr);
}

// Leading decimal digits of at most count bytes from a 0-based position.
int LeadingDigits(const CTovVar& text, int32_t from, int32_t count)
{
  std::string_view t = text.TextView();
  int n = 0;
  // The loop stops at the first non-digit, after count bytes, or at the end of the text. A start
  // past the end gives 0.
  for (int32_t i = from; i < from + count && size_t(i) < t.size(); ++i) {
    if (t[size_t(i)] < '0' || t[size_t(i)] > '9')
      break;
    n = n * 10 + (t[size_t(i)] - '0');
  }
  return n;
}

// A mask made only of D, M and A runs that the date masks list.
bool IsDateMask(const CTovVar& mask)
{
  // Only an exact, case-sensitive match with one of these entries counts. Any other mask goes to
  // FormatValue.
  static const char* const kMasks[] = {"DDMMAA",   "AAMMDD", "DDMMAAAA", "MMAAAA", "AAAAMMDD",
                                       "MMDDAAAA", "MMDDAA", "MMDD",     "DDMM",   "AAAA"};
  for (const char* m : kMasks)
    if (mask.TextView() == m)
      return true;
  return false;
}

CTovVar DateInMask(const PackedDate& d, const CTovVar& mask)
{
  std::string_view m = mask.TextView();
  CTovVar out("");
  size_t i = 0;
  while (i < m.size()) {
    // "AAAA" is tested before "AA" so that a four-letter year run gives four digits instead of
    // two.
    if (m.compare(i, 4, "AAAA") == 0) {
      out += PadZeros(CTovVar(int(d.year)), 4);
      i += 4;
    } else if (m.compare(i, 2, "AA") == 0) {
      // Examples: 2024 gives 24 and 1999 gives 99.
      int year = d.year > 2000 ? d.year - 2000 : d.year - 1900;
      out += PadZeros(CTovVar(year), 2);
      i += 2;
    } else {
      // Any other letter takes two bytes and prints the day for 'D', or the month otherwise. For
      // example, "DDMMAA" on 5/3/2024 gives "050324".
      out += PadZeros(CTovVar(int(m[i] == 'D' ? d.day : d.month)), 2);
      i += 2;
    }
  }
  return out;
}

// Day, month or year of a date argument as an int32; 0 for anything else.
CTovVar DatePart(CTovVar& result, CTovMacroNode* first, int (*part)(const PackedDate&))
{
  CTovMacroNode* d;
  get_one(first, &d);
  // A node that is absent or does not hold a date gives 0 instead of an error.
  return BuiltinResult(result, CTovVar(IsDateArg(d) ? part(Value(d).GetDate()) : 0));
}

}  // namespace

CTovVar FormatMacroValue(const CTovVar* value, const CTovVar* mask)
{
  // A null value gives empty text.
  if (!value)
    return CTovVar("");
  // The date masks apply only to dates. Every other text mask, including a date mask given a
  // number, goes to FormatValue.
  if (mask && mask->IsText()) {
    if (value->GetType() == VAR_DATE && IsDateMask(*mask))
      return DateInMask(value->GetDate(), *mask);
    return FormatValue(*value, *mask);
  }
  // With no text mask, texts pass through unchanged, dates and binaries are converted, and numbers
  // are refused because they need a mask.
  switch (value->GetType()) {
    case VAR_TEXT:
      return *value;
    case VAR_DOUBLE:
    case VAR_INT32:
    case VAR_INT64:
      AddMacroLog("Para valores deve ser especificado uma mascara ex: \"999.999,99\".\n");
      return CTovVar("");
    case VAR_DATE:
      return DateToText(*value);
    case VAR_BINARY:
      return value->ConvertTo(VAR_TEXT);
    default:
      AddMacroLog("Tipo inválido.\n");
      return CTovVar("");
  }
}

CTovVar Macro_Arredondar(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode *v, *d;
  get_two(first, &v, &d);
  // The result is 0 before the argument check, so a call with bad arguments logs the hint and
  // returns 0.
  result = CTovVar(0);
  if (!IsNumberArg(v) || !IsNumberArg(d)) {
    AddMacroLog("Informe o valor a ser arredondado e a quantidade de casas decimais. Ex: Arredondar(12.99923,2).\n");
    return result;
  }
  // RoundDecimal receives the decimal count as an int. The floor and ceil routines pass the raw
  // double to RoundedTowards instead.
  return BuiltinResult(result, CTovVar(RoundDecimal(Value(v).ToDouble(), Value(d).ToInt())));
}

CTovVar Macro_ArredondarBaixo(CTovVar& result, CTovMacroNode* first)
{
  return Rounding(result, first,
                  "Informe o valor a ser arredondar para baixo e a quantidade de casas decimais. Ex: "
                  "ArredondarBaixo(12.99923,2).\n",
                  [](double x) { return std::floor(x); });
}

CTovVar Macro_ArredondarCima(CTovVar& result, CTovMacroNode* first)
{
  return Rounding(result, first,
                  "Informe o valor a ser arredondado para cima e a quantidade de casas decimais. Ex: "
                  "ArredondarCima(12.99923,2).\n",
                  [](double x) { return std::ceil(x); });
}

CTovVar Macro_Inteiro(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode* n;
  get_one(first, &n);
  if (!IsNumberArg(n))
    return BuiltinResult(result, CTovVar(ListDim{0, 1}));
  return BuiltinResult(result, CTovVar(Value(n).ToInt()));
}

CTovVar Macro_Numerico(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode *v, *keep;
  get_two(first, &v, &keep);
  result = CTovVar(0.0);
  // A numeric argument is returned as it stands, with no conversion to double.
  if (IsNumberArg(v))
    return BuiltinResult(result, Value(v));
  if (!IsTextArg(v) || Value(v).Length() == 0)
    return result;
  bool keepPoint = IsNumberArg(keep) && Value(keep).ToDouble() != 0.0;
  std::string digits;
  // A comma always becomes a point. A point is kept only when the second argument is a nonzero
  // number. Example: "1.234,56" gives 1234.56, but with a second argument of 1 it gives
  // "1.234.56", which reads as 1.234.
  for (char c : Value(v).TextView()) {
    if (c == ',')
      digits += '.';
    else if ((c >= '0' && c <= '9') || (c == '.' && keepPoint))
      digits += c;
  }
  return BuiltinResult(result, CTovVar(LeadingDecimal(digits)));
}

CTovVar Macro_RGB(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode *r, *g, *b;
  get_three(first, &r, &g, &b);
  result = CTovVar(0);
  if (!IsNumberArg(r) || !IsNumberArg(g) || !IsNumberArg(b))
    return result;
  // Unsigned, so that out-of-range components wrap instead of overflowing.
  uint32_t c = ((uint32_t(TruncatedArg(r)) * 256u) | uint32_t(TruncatedArg(g))) * 256u | uint32_t(TruncatedArg(b));
  // Example: RGB(255, 128, 0) gives ((255*256)|128)*256|0 = 16744448.
  return BuiltinResult(result, CTovVar(int(c)));
}

CTovVar Macro_DataAtual(CTovVar& result, CTovMacroNode*) { return BuiltinResult(result, Today()); }

CTovVar Macro_HoraAtual(CTovVar& result, CTovMacroNode*) { return BuiltinResult(result, Now(1)); }

CTovVar Macro_HoraParaCaracter(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode* n;
  get_one(first, &n);
  result = CTovVar("");
  if (!IsNumberArg(n))
    return result;
  // Seconds come from the integer value and minutes from truncated division. For example, 125
  // gives minutes 2 and seconds "05".
  int32_t seconds = Value(n).ToInt() % 60;
  int32_t minutes = TruncateToInt(Value(n).ToDouble() / 60.0);
  // The minutes are padded to eight places and the whole text then passes through Trim.
  CTovVar text = PadBlanks(CTovVar(minutes), 8) + CTovVar(":") + PadZeros(CTovVar(seconds), 2);
  return BuiltinResult(result, Trim(text));
}

CTovVar Macro_Data(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode *d, *m, *y;
  get_three(first, &d, &m, &y);
  // Today is the default whenever neither calling form matches.
  result = Today();
  if (IsNumberArg(d) && IsNumberArg(m) && IsNumberArg(y))
    return BuiltinResult(result, DateValue(TruncatedArg(d), TruncatedArg(m), TruncatedArg(y)));
  if (IsTextArg(d)) {
    const CTovVar& t = Value(d);
    // The text is read at fixed positions 0, 3 and 6, so "25/12/2023" gives 25, 12 and 2023.
    // "5/3/2024" gives month 0 because position 3 holds '/'.
    return BuiltinResult(result, DateValue(LeadingDigits(t, 0, 2), LeadingDigits(t, 3, 2), LeadingDigits(t, 6, 4)));
  }
  return result;
}

CTovVar Macro_Dia(CTovVar& result, CTovMacroNode* first)
{
  return DatePart(result, first, [](const PackedDate& d) { return int(d.day); });
}

CTovVar Macro_Mes(CTovVar& result, CTovMacroNode* first)
{
  return DatePart(result, first, [](const PackedDate& d) { return int(d.month); });
}

CTovVar Macro_Ano(CTovVar& result, CTovMacroNode* first)
{
  return DatePart(result, first, [](const PackedDate& d) { return int(d.year); });
}

CTovVar Macro_MesExtenso(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode* d;
  get_one(first, &d);
  if (!IsDateArg(d))
    return BuiltinResult(result, CTovVar(""));
  return BuiltinResult(result, MonthName(CTovVar(int(Value(d).GetDate().month))));
}

CTovVar Macro_DiaSemana(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode* d;
  get_one(first, &d);
  // An absent argument, or one that is not a date, means today.
  return BuiltinResult(result, CTovVar(int(DayOfWeek(IsDateArg(d) ? Value(d) : Today()))));
}

CTovVar Macro_DiaSemanaExtenso(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode* n;
  get_one(first, &n);
  // Negative numbers give empty text. Values of zero or more go to WeekdayName unchanged.
  if (!IsNumberArg(n) || TruncatedArg(n) < 0)
    return BuiltinResult(result, CTovVar(""));
  return BuiltinResult(result, WeekdayName(uint32_t(TruncatedArg(n))));
}

CTovVar Macro_DiaUtil(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode *d, *extra;
  get_two(first, &d, &extra);
  CTovVar date = IsDateArg(d) ? Value(d) : Today();
  // With no second argument the context is int 0. A second argument that is present but not a date
  // becomes an empty PackedDate.
  CTovVar context = CTovVar(0);
  if (extra)
    context = IsDateArg(extra) ? Value(extra) : CTovVar(PackedDate{});
  return BuiltinResult(result, IsBusinessDay(date, context));
}

CTovVar Macro_Dias(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode *from, *to;
  get_two(first, &from, &to);
  if (!IsDateArg(from) || !IsDateArg(to))
    return BuiltinResult(result, CTovVar("Parametros inválidos para função 'Dias'."));
  return BuiltinResult(result, DaysBetween(Value(from), Value(to)));
}

CTovVar Macro_Extenso(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode *v, *w1, *w2;
  get_three(first, &v, &w1, &w2);
  result = CTovVar("");
  // A text literal gives empty text. A text held in a variable reaches the tests below, matches
  // neither of them, and also gives empty.
  if (!v || !v->value || v->literal == LITERAL_TEXT)
    return result;
  const char* singular = IsTextArg(w1) ? Value(w1).GetText() : "";
  const char* plural = IsTextArg(w2) ? Value(w2).GetText() : "";
  if (v->literal == LITERAL_NUMBER || Value(v).IsNumeric())
    return BuiltinResult(result, AmountInWords(Value(v), singular, plural));
  if (Value(v).GetType() == VAR_DATE)
    return BuiltinResult(result, DateInWords(Value(v), w1 ? TruncatedArg(w1) : 0));
  return result;
}

CTovVar Macro_Formatar(CTovVar& result, CTovMacroNode* first)
{
  CTovMacroNode *v, *mask;
  get_two(first, &v, &mask);
  // A mask that is not text is dropped, so the value gets its type's default formatting.
  return BuiltinResult(result, FormatMacroValue(ArgValue(v), IsTextArg(mask) ? ArgValue(mask) : nullptr));
}
