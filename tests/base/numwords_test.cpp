/*
 * Checks the routines that spell numbers in Portuguese words: NumberWords999 for 1 to 999, and
 * AmountInWords for amounts with a singular and plural currency word or without any. Inputs out of
 * range, such as zero, negatives, texts or 1e15, give the empty text rather than an error.
 */
#include "base/numwords.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds the string from the text pointer and its reported length, so the comparison covers
// exactly those bytes.
std::string Str(const CTovVar& v) { return std::string(v.GetText(), size_t(v.Length())); }

TEST(NumWordsTest, NumbersUpTo999)
{
  struct Case {
    int32_t n;
    const char* words;
  } cases[] = {
      {0, ""},       {-5, ""},           {1, "um"},          {3, "três"},
      {10, "dez"},   {11, "onze"},       {14, "quatorze"},   {19, "dezenove"},
      {20, "vinte"}, {21, "vinte e um"}, {100, "cem"},       {101, "cento e um"},
      {110, "cento e dez"},              {115, "cento e quinze"},
      {120, "cento e vinte"},            {200, "duzentos"},  {310, "trezentos e dez"},
      {519, "quinhentos e dezenove"},    {999, "novecentos e noventa e nove"},
  };
  for (const Case& c : cases) EXPECT_EQ(Str(NumberWords999(c.n)), c.words) << c.n;
  // The words are the program's CP1252 bytes.
  EXPECT_EQ(Str(NumberWords999(3)), "tr\xEAs");
}

TEST(NumWordsTest, AmountsWithCurrency)
{
  struct Case {
    double amount;
    const char* words;
  } cases[] = {
      {0, ""},
      {-12, ""},
      {0.001, ""},
      {1, "um real"},
      {1.5, "um real e cinquenta centavos"},
      {0.01, "um centavo"},
      {0.5, "cinquenta centavos"},
      {21, "vinte e um reais"},
      {100, "cem reais"},
      {101, "cento e um reais"},
      {1000, "um mil reais"},
      {1001, "um mil e um reais"},
      {1500, "um mil, quinhentos reais"},
      {2100, "dois mil e cem reais"},
      {1000000, "um milhão de reais"},
      {1000000.01, "um milhão de reais e um centavo"},
      {1500000, "um milhão, quinhentos mil reais"},
      {1000001, "um milhão e um reais"},
      {2000000000, "dois bilhões de reais"},
      {1e12, "um trilhão de reais"},
      {123456789.12,
       "cento e vinte e três milhões, quatrocentos e cinquenta e seis mil, setecentos e oitenta e nove reais e "
       "doze centavos"},
      {1e15, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Str(AmountInWords(CTovVar(c.amount), "real", "reais")), c.words) << c.amount;
  EXPECT_EQ(Str(AmountInWords(CTovVar(1001), "real", "reais")), "um mil e um reais");
  // A long value gives the same words as a double.
  EXPECT_EQ(Str(AmountInWords(CTovVar(long(2000000)), "real", "reais")), "dois milhões de reais");
}

TEST(NumWordsTest, AmountsWithoutCurrency)
{
  struct Case {
    double amount;
    const char* words;
  } cases[] = {
      {2012, "dois mil e doze"},
      {0.5, " virgula cinquenta"},
      {12.5, "doze virgula cinquenta"},
      {1000000, "um milhão"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Str(AmountInWords(CTovVar(c.amount), nullptr, nullptr)), c.words) << c.amount;
    // One currency word alone is no currency.
    EXPECT_EQ(Str(AmountInWords(CTovVar(c.amount), "real", "")), c.words) << c.amount;
  }
  // A text value gives the empty text, even with both currency words.
  EXPECT_EQ(Str(AmountInWords(CTovVar("12"), "real", "reais")), "");
}

}  // namespace
