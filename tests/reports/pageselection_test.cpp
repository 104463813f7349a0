// The preview's page selection: items in the order written, ranges, open
// ranges, pages outside the job left out, numbers clamped to the page count.
#include <gtest/gtest.h>

#include "reports/preview.h"

TEST(PageSelection, ItemsRangesAndLimits)
{
  using Pages = std::vector<int32_t>;
  struct {
    const char* text;
    int32_t count;
    Pages pages;
  } table[] = {
      {"2-3,1", 4, {2, 3, 1}},
      {"3-", 5, {3, 4, 5}},
      {"5", 4, {}},
      {",,2", 4, {2}},
      {"  1 , 2x ", 4, {1, 2}},     // blanks trimmed, other characters ignored
      {"2,2", 3, {2, 2}},           // pages may repeat
      {"0,3-9", 4, {3, 4}},         // page 0 and pages past the last left out
      {"1-2000000000", 3, {1, 2, 3}},
      {"99999999999999999999", 2, {}},  // no overflow
      {"4-2", 5, {}},
      {"", 3, {}},
  };
  for (auto& row : table)
    EXPECT_EQ(ParsePageSelection(CTovVar(row.text), row.count), row.pages) << row.text;
}
