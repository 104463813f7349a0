/*
 * Spells out whole numbers and money amounts in Portuguese. AmountInWords prints the amount as
 * fixed-point text, then reads it back in groups of three digits. Words999 spells each group, and
 * the groups are joined from the lowest up with their scale words, the currency word and the
 * cents.
 */
#include "base/numwords.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* const kUnits[10] = {"", "um", "dois", "três", "quatro", "cinco", "seis", "sete", "oito", "nove"};
const char* const kTeens[10] = {"", "onze", "doze", "treze", "quatorze", "quinze", "dezesseis", "dezessete",
                                "dezoito", "dezenove"};
const char* const kTens[10] = {"", "dez", "vinte", "trinta", "quarenta", "cinquenta", "sessenta", "setenta",
                               "oitenta", "noventa"};
const char* const kHundreds[10] = {"", "cem", "duzentos", "trezentos", "quatrocentos", "quinhentos",
                                   "seiscentos", "setecentos", "oitocentos", "novecentos"};

// Builds from the units leftward, putting " e " before a part only when something stands above it:
// 115 gives "quinze", then " e quinze" because of the hundred, then "cento e quinze".
std::string Words999(int32_t n)
{
  if (n <= 0) return std::string();
  n %= 1000;
  int u = n % 10, t = (n / 10) % 10, h = (n / 100) % 10;
  std::string out;
  bool teen = t == 1 && u != 0;
  if (u != 0) {
    out = teen ? kTeens[u] : kUnits[u];
    if (teen ? h != 0 : n >= 10) out = " e " + out;
  }
  if (t != 0 && !teen) {
    std::string tens = kTens[t];
    if (h != 0) tens = " e " + tens;
    out = tens + out;
  }
  // A lone hundred is "cem"; with anything after it, it becomes "cento", as in "cento e um".
  if (h != 0) out = (h == 1 && !out.empty() ? std::string("cento") : std::string(kHundreds[h])) + out;
  return out;
}

// Scale words of the groups of three digits, from the thousands up.
struct Scale {
  const char* singular;
  const char* plural;
};
const Scale kScales[4] = {{" mil", " mil"}, {" milhão", " milhões"}, {" bilhão", " bilhões"},
                          {" trilhão", " trilhões"}};

// Reads the three digit characters from start on as one number, so "510" gives 510.
int GroupAt(const char* digits, int start)
{
  return (digits[start] - '0') * 100 + (digits[start + 1] - '0') * 10 + (digits[start + 2] - '0');
}

}  // namespace

CTovVar NumberWords999(int32_t n)
{
  return CTovVar(Words999(n).c_str());
}

CTovVar AmountInWords(const CTovVar& value, const char* singular, const char* plural)
{
  double amount = value.ToDouble();
  // Texts, NaN and amounts of 10^15 or more have no place in the 15 integer
  // digits below: nothing is written rather than a wrong amount.
  if (!(amount > 0) || !(amount < 1e15)) return CTovVar("");

  char fixed[64];
  // Width 18 leaves 15 integer digits, the point at index 15 and the cents at 16 and 17; an amount
  // that rounds up to 10^15 prints 19 characters and is refused below.
  std::snprintf(fixed, sizeof fixed, "%18.2f", amount);
  if (std::strlen(fixed) != 18) return CTovVar("");
  for (char* p = fixed; *p; ++p)
    if (*p == ' ') *p = '0';

  bool currency = singular && *singular && plural && *plural;
  int cents = (fixed[16] - '0') * 10 + (fixed[17] - '0');
  std::string out;
  if (cents != 0) {
    out = Words999(cents);
    if (currency)
      out += cents == 1 ? " centavo" : " centavos";
    else
      out = " virgula " + out;
  }

  bool anyInteger = false;
  for (int i = 0; i < 15; ++i)
    if (fixed[i] != '0') anyInteger = true;
  if (!anyInteger) return CTovVar(out.c_str());

  int units = GroupAt(fixed, 12);
  int thousands = GroupAt(fixed, 9);
  if (currency) {
    if (!out.empty()) out = " e " + out;
    // Uses the singular currency word only for exactly one unit with no higher digits.
    bool one = units == 1 && std::strncmp(fixed, "000000000000", 12) == 0;
    std::string word = std::string(" ") + (one ? singular : plural);
    // A whole million, billion or trillion takes "de" before the currency:
    // «um milhão de reais».
    if (units == 0 && thousands == 0) word = " de" + word;
    out = word + out;
  }

  int last = -1;  // the nearest lower non-zero group already written
  // Groups go from the units (g 0, index 12) up to trillions (g 4, index 0), each put in front:
  // 1510.10 in reais gives "quinhentos e dez reais e dez centavos", then "um mil, " before it.
  for (int g = 0; g < 5; ++g) {
    int group = GroupAt(fixed, 12 - 3 * g);
    if (group == 0) continue;
    std::string words = Words999(group);
    if (g > 0) words += group == 1 ? kScales[g - 1].singular : kScales[g - 1].plural;
    // A comma follows when the lower group already written is above 100, otherwise " e ".
    if (last >= 0) words += last > 100 ? ", " : " e ";
    out = words + out;
    last = group;
  }
  return CTovVar(out.c_str());
}
