// Every example of the macro reference (docs/macros.md) compiled and run:
// a ```macro block followed by a ```saida block must print exactly that, so
// the reference cannot drift from the language.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/tovvar.h"
#include "macro/macrohost.h"
#include "platform/textconv.h"
#include "screens/formdata.h"

namespace {

struct Example {
  int line;
  std::string macro, output;
};

// The pairs of blocks of the reference, in order.
std::vector<Example> Examples(const std::string& path)
{
  std::ifstream in(path);
  std::vector<Example> examples;
  std::string line, block, kind;
  int number = 0, start = 0;
  bool inside = false;
  while (std::getline(in, line)) {
    ++number;
    if (!inside && (line == "```macro" || line == "```saida")) {
      inside = true;
      kind = line.substr(3);
      block.clear();
      start = number;
    } else if (inside && line == "```") {
      inside = false;
      if (kind == "macro")
        examples.push_back({start, block, ""});
      else if (!examples.empty())
        examples.back().output = block;
    } else if (inside) {
      block += line + "\n";
    }
  }
  return examples;
}

TEST(MacroReference, EveryExamplePrintsWhatTheReferenceShows)
{
  const std::vector<Example> examples = Examples(std::string(VANTIRO_SOURCE_DIR) + "/docs/macros.md");
  ASSERT_GE(examples.size(), 7u) << "the reference's examples were found";
  for (const Example& e : examples) {
    SCOPED_TRACE("docs/macros.md line " + std::to_string(e.line));
    CTForm_Data table;
    // The reference is UTF-8; the program's texts are Windows-1252.
    CTovVar log = CompileAndRunMacro(CTovVar(FromWx(wxString::FromUTF8(e.macro.c_str())).c_str()), &table);
    // The block's last line feed is the block's, not the macro's.
    std::string expected = e.output;
    if (!expected.empty() && expected.back() == '\n')
      expected.pop_back();
    EXPECT_EQ(std::string(ToWx(log.GetText()).utf8_str()), expected);
  }
}

}  // namespace
