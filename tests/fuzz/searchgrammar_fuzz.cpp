// Typed search texts through both search grammars and the range readers: no
// crash, no runaway recursion, and every "?" of a built statement has exactly
// one bound value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzzinput.h"
#include "macro/querybuilder.h"
#include "macro/searchgrammar.h"

namespace {

void CheckMarks(const BoundSql& q)
{
  std::string_view sql = q.sql.TextView();
  int32_t marks = 0;
  for (char c : sql)
    marks += c == '?';
  if (marks != q.params.Count())
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  CTovVar text = FuzzInputText(data, size);

  CheckMarks(ExpressionToSqlCondition(text, "TBL.NOME"));
  CheckMarks(BuildWordSearchQuery(text, "PESSOAS", "RECNO", "NOME", "PALAVRAS", "ID", "PALAVRA"));
  IndexWords(text, 20);

  BoundSql ranges;
  AddNumberRangeCondition(ranges, text, "N");
  AddTextRangeCondition(ranges, text, "C");
  CheckMarks(ranges);
  return 0;
}
