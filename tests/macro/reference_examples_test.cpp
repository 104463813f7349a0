// The macro reference (docs/macros.md) checked against the language: every
// example macro compiled and run (a ```macro block followed by a ```saida
// block must print exactly that), and every built-in function listed with
// examples that give what the reference shows, so the reference cannot drift
// from the language.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/tovvar.h"
#include "macro/functions.h"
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

// The function tables of the reference: every built-in is listed, every name
// listed is a built-in, and every row carries examples ("`call` → `value`")
// that give exactly the value shown.

// How an example's value is shown in the reference: a text between double
// quotes (\" \\ \n \r and \xHH for other control bytes), a number as written
// in a macro, a date as the call of Data that builds it, a list between
// brackets, Nulo, and "identificador" for a file or XML handle.
std::string Shown(const CTovVar& v)
{
  char buffer[64];
  switch (v.GetType()) {
    case VAR_TEXT: {
      std::string out = "\"";
      for (char c : v.TextView()) {
        if (c == '"' || c == '\\') {
          out += '\\';
          out += c;
        } else if (c == '\n') {
          out += "\\n";
        } else if (c == '\r') {
          out += "\\r";
        } else if (uint8_t(c) < 0x20) {
          snprintf(buffer, sizeof buffer, "\\x%02X", unsigned(uint8_t(c)));
          out += buffer;
        } else {
          out += c;
        }
      }
      return out + "\"";
    }
    case VAR_DOUBLE:
    case VAR_INT32:
    case VAR_INT64:
      if (v.GetType() == VAR_DOUBLE)
        snprintf(buffer, sizeof buffer, "%.15g", v.ToDouble());
      else
        snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(v.ToInt64()));
      return buffer;
    case VAR_DATE: {
      PackedDate d = v.GetDate();
      return "Data(" + std::to_string(int(d.day)) + ", " + std::to_string(int(d.month)) + ", " +
             std::to_string(int(d.year)) + ")";
    }
    case VAR_LIST: {
      std::string out = "[";
      for (int32_t i = 0; i < v.Count(); ++i)
        out += (i ? ", " : "") + Shown(v.Item(v.Base() + i));
      return out + "]";
    }
    case VAR_NULL:
      return "Nulo";
    case VAR_POINTER:
      return "identificador";
    case VAR_BINARY:
      return "binário de " + std::to_string(v.Length()) + " bytes";
    default:
      return "tipo " + std::to_string(v.GetType());
  }
}

struct Row {
  int line;
  std::vector<std::string> names;                             // the built-ins the row lists
  std::vector<std::pair<std::string, std::string>> examples;  // call, value shown
};

std::string Utf8ToProgram(const std::string& utf8) { return FromWx(wxString::FromUTF8(utf8.c_str())); }
std::string ProgramToUtf8(const std::string& cp1252) { return std::string(ToWx(cp1252).utf8_str()); }

// Cells of a table line, split at the bars that are not escaped.
std::vector<std::string> Cells(const std::string& line)
{
  std::vector<std::string> cells;
  std::string cell;
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (line[i] == '|') {
      cells.push_back(cell);
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  return cells;
}

// The spans between backticks of a cell, in order.
std::vector<std::string> CodeSpans(const std::string& cell)
{
  std::vector<std::string> spans;
  size_t at = 0;
  while ((at = cell.find('`', at)) != std::string::npos) {
    size_t end = cell.find('`', at + 1);
    if (end == std::string::npos)
      break;
    spans.push_back(cell.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return spans;
}

bool IsName(const std::string& s)
{
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0])))
    return false;
  for (unsigned char c : s)
    if (!std::isalnum(c) && c != '_' && c < 0x80)
      return false;
  return true;
}

// The rows of the function tables of section 7 (header and rule lines left out).
std::vector<Row> FunctionRows(const std::string& path)
{
  std::ifstream in(path);
  std::vector<Row> rows;
  std::string line;
  int number = 0;
  bool inside = false;
  while (std::getline(in, line)) {
    ++number;
    if (line.rfind("## ", 0) == 0)
      inside = line.rfind("## 7.", 0) == 0;
    if (!inside || line.rfind("| ", 0) != 0 || line.rfind("| função", 0) == 0)
      continue;
    std::vector<std::string> cells = Cells(line);
    if (cells.size() < 3)
      continue;
    Row row{number, {}, {}};
    for (const std::string& span : CodeSpans(cells[0]))
      if (IsName(span))
        row.names.push_back(Utf8ToProgram(span));
    std::vector<std::string> spans = cells.size() > 3 ? CodeSpans(cells[3]) : std::vector<std::string>();
    for (size_t i = 0; i + 1 < spans.size(); i += 2)
      row.examples.emplace_back(spans[i], spans[i + 1]);
    rows.push_back(row);
  }
  return rows;
}

// Runs the statements of an example; the last one's value is the example's
// value, shown with what the macro wrote to its output.
std::string RunExample(const std::string& example)
{
  std::string code = Utf8ToProgram(example);
  size_t split = std::string::npos;
  bool quoted = false;
  for (size_t i = 0; i < code.size(); ++i) {
    if (code[i] == '\\' && quoted)
      ++i;
    else if (code[i] == '"')
      quoted = !quoted;
    else if (code[i] == ';' && !quoted)
      split = i;
  }
  std::string before = split == std::string::npos ? "" : code.substr(0, split + 1);
  std::string last = split == std::string::npos ? code : code.substr(split + 1);
  CTForm_Data table;
  CTovVar output = CompileAndRunMacro(
      CTovVar(("Variavel Inicio(Nulo)\n{\n" + before + "\nValorDoExemplo = " + last + ";\n}\n").c_str()), &table);
  std::string shown = Shown(table.GetValue(CTovVar("ValorDoExemplo")));
  if (!(output.IsText() && output.Length() == 0) && !output.IsNull())
    shown += "; saída " + Shown(output);
  return ProgramToUtf8(shown);
}

TEST(MacroReference, EveryBuiltInIsListedWithExamplesThatGiveWhatTheReferenceShows)
{
  const std::vector<Row> rows = FunctionRows(std::string(VANTIRO_SOURCE_DIR) + "/docs/macros.md");
  ASSERT_GE(rows.size(), 40u) << "the reference's function tables were found";

  // Files the examples make land in a folder of their own.
  std::string folder = (std::filesystem::temp_directory_path() / "macro_reference_XXXXXX").string();
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);

  std::set<std::string> listed;
  for (const Row& row : rows) {
    SCOPED_TRACE("docs/macros.md line " + std::to_string(row.line));
    for (const std::string& name : row.names) {
      listed.insert(name);
      EXPECT_NE(FindMacroFunction(CTovVar(name.c_str())), nullptr)
          << ProgramToUtf8(name) << " is listed but is no built-in";
      bool shown = false;
      for (const auto& example : row.examples)
        shown = shown || Utf8ToProgram(example.first).find(name + "(") != std::string::npos;
      EXPECT_TRUE(shown) << ProgramToUtf8(name) << " is listed without an example";
    }
    for (const auto& example : row.examples)
      EXPECT_EQ(RunExample(example.first), example.second) << example.first;
  }
  for (int32_t i = 1; i <= gMacroFunctions.Count(); ++i) {
    std::string name(gMacroFunctions.Item(i).Item(1).TextView());
    EXPECT_TRUE(listed.count(name)) << ProgramToUtf8(name) << " is a built-in the reference does not list";
  }

  std::filesystem::current_path(previous);
  std::filesystem::remove_all(folder);
}

}  // namespace
