// Entry of every test executable: death tests fork a fresh process, and the
// numeric locale stays "C" as in the program.
#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv)
{
  // Byte-wise texts: the death tests match CP1252 output with POSIX regexes.
  std::setlocale(LC_ALL, "C");
  testing::InitGoogleTest(&argc, argv);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return RUN_ALL_TESTS();
}
