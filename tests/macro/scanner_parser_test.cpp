// Token streams of tricky macro texts, the shape of parsed trees and the
// diagnostics of the scanner and the parser.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "childbound.h"
#include "macro/interpreter.h"
#include "macro/macrohost.h"
#include "macro/macrolexer.h"
#include "macro/macronode.h"
#include "macro/macrostate.h"
#include "screens/formdata.h"

namespace {

std::string Text(const CTovVar& v) { return std::string(v.TextView()); }

struct Token {
  int code;
  std::string text;
  bool operator==(const Token& o) const { return code == o.code && text == o.text; }
};

std::ostream& operator<<(std::ostream& os, const Token& t) { return os << t.code << ":" << t.text; }

// Scans a text the way a compilation does; the log keeps the diagnostics.
std::vector<Token> Scan(const std::string& source, std::string* echoed = nullptr)
{
  gMacroState.log = CTovVar("");
  gMacroState.line = 0;
  gMacroState.column = 0;
  gMacroState.lineText.clear();
  gMacroState.compileAborted = false;
  std::ostringstream out;
  MacroLexer lexer(source, &out);
  MACROSTYPE value{};
  lexer.value = &value;
  std::vector<Token> tokens;
  for (int code; (code = lexer.yylex()) != 0;) {
    std::string text;
    if (code == NAME || code == NUMBER || code == STRING || code == ONE_CHAR)
      text = MacroText(value.text);
    else if (code == ASSIGN_OP)
      text = std::string(1, char(value.op));
    tokens.push_back({code, text});
  }
  ClearMacroTexts();
  if (echoed)
    *echoed = out.str();
  return tokens;
}

TEST(MacroScanner, TokenStreams)
{
  struct Case {
    std::string source;
    std::vector<Token> tokens;
  };
  const std::vector<Case> cases = {
      {"x+=1", {{NAME, "x"}, {ASSIGN_OP, "+"}, {NUMBER, "1"}}},
      {"x+++y", {{NAME, "x"}, {INC_OP, ""}, {PLUS_OP, ""}, {NAME, "y"}}},
      {"a=<b", {{NAME, "a"}, {ASSIGN_OP, "="}, {LT_OP, ""}, {NAME, "b"}}},
      {"'7' 'ab'", {{ONE_CHAR, "7"}, {NAME, "ab"}}},
      {"\"a\\\"b\"", {{STRING, "\"a\\\"b\""}}},
      {"12.5 .5 7 5. 1e5 1,5",
       {{NUMBER, "12.5"}, {NUMBER, ".5"}, {NUMBER, "7"}, {NUMBER, "5"}, {NUMBER, "1"}, {NAME, "e5"},
        {NUMBER, "1"}, {',', ""}, {NUMBER, "5"}}},
      {"Se Se1 SeE E Ex OU OUx && ||",
       {{IF, ""}, {NAME, "Se1"}, {NAME, "SeE"}, {AND_OP, ""}, {NAME, "Ex"}, {OR_OP, ""}, {NAME, "OUx"},
        {AND_OP, ""}, {OR_OP, ""}}},
      {"Vari\xE1vel Variavel variavel Sen\xE3o Senao",
       {{VARIAVEL, ""}, {VARIAVEL, ""}, {NAME, "variavel"}, {ELSE, ""}, {ELSE, ""}}},
      {"\xC7\xE3o \xD1x", {{NAME, "\xC7\xE3o"}, {NAME, "x"}}},
      {"#Matriz #Adiciona L.Procura", {{MATRIZ, ""}, {ADICIONA, ""}, {NAME, "L"}, {PROCURA, ""}}},
      {"a /* b\n c */ d // e", {{NAME, "a"}, {NAME, "d"}}},
      {"x // fim", {{NAME, "x"}}},
      {"a\r\nb", {{NAME, "a"}, {NAME, "b"}}},
      {"\"abc", {{NAME, "abc"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(Scan(c.source), c.tokens);
    EXPECT_EQ(Text(gMacroState.log), "");
  }
}

TEST(MacroScanner, DiagnosticsOfStringsAndComments)
{
  // An unterminated string before a line feed: the message, and the compilation ends.
  std::vector<Token> tokens = Scan("x = 1;\n  y = \"abc\nz = 2;");
  EXPECT_EQ(tokens.size(), 6u);
  EXPECT_EQ(Text(gMacroState.log),
            "Erro    :   y = \"abc\n"
            "                   ^\n"
            "Linha   : 0001:\n"
            "Mensagem: 'String n\xE3o terminada!'\n");
  EXPECT_TRUE(gMacroState.compileAborted);

  Scan("a\n/* x\n y");
  EXPECT_EQ(Text(gMacroState.log),
            "Erro    : /* x\n"
            "           ^\n"
            "Linha   : 0002:\n"
            "Mensagem: 'Fim de arquivo encontrado em coment\xE1rio'\n");

  // Line feeds inside a string count as lines: the error after it is on its own line.
  Scan("x = \"a\nb\nc\";\n  y = \"abc\nz = 2;");
  EXPECT_EQ(Text(gMacroState.log),
            "Erro    :   y = \"abc\n"
            "                   ^\n"
            "Linha   : 0003:\n"
            "Mensagem: 'String n\xE3o terminada!'\n");
  Scan("s = \"a\nbc\" /* x\n y");
  EXPECT_EQ(Text(gMacroState.log),
            "Erro    : bc\" /* x\n"
            "           ^\n"
            "Linha   : 0002:\n"
            "Mensagem: 'Fim de arquivo encontrado em coment\xE1rio'\n");

  std::string echoed;
  Scan("a $ | \\ b", &echoed);
  EXPECT_EQ(echoed, "$|\\");
}

TEST(MacroScanner, StringsQuotesAndLongLines)
{
  std::string echoed;
  // A string may span lines; a failed one leaves its quotes echoed.
  EXPECT_EQ(Scan("\"a\nb\" c", &echoed), (std::vector<Token>{{STRING, "\"a\nb\""}, {NAME, "c"}}));
  EXPECT_EQ(Scan("\"\\\"a", &echoed), (std::vector<Token>{{NAME, "a"}}));
  EXPECT_EQ(echoed, "\"\\\"");
  EXPECT_EQ(Text(gMacroState.log), "");
  // A backslash before a line feed ends no string: the quote starts an
  // unterminated one.
  Scan("x \"a\\\nb\"");
  EXPECT_NE(Text(gMacroState.log).find("String n\xE3o terminada!"), std::string::npos);
  EXPECT_TRUE(gMacroState.compileAborted);

  // Diagnostics quote at most 1023 bytes of the current line.
  std::string longLine(5000, 'a');
  Scan("x\n" + longLine + " \"b\n");
  std::string log = Text(gMacroState.log);
  EXPECT_EQ(log.substr(0, 10 + 1023 + 1), "Erro    : " + longLine.substr(0, 1023) + "\n");
  EXPECT_NE(log.find("Linha   : 0001:"), std::string::npos);
}

// A long string, a long line and many short lines compile in time linear in
// the text, and a text with few tokens in memory a small multiple of its size.
TEST(MacroScanner, LongTokensAndLinesCompileInBoundedTimeAndMemory)
{
  const size_t big = size_t(2) << 20;
  auto repeated = [big](const std::string& piece) {
    std::string out;
    while (out.size() < big)
      out += piece;
    return out;
  };
  // Compiles and runs the text; what went wrong, or "".
  auto run = [](const std::string& text, const char* name, double expected, size_t expectedLength) {
    CTForm_Data table;
    CTovVar compiled = CompileMacro(CTovVar(text.c_str()), &table);
    std::string log = Text(GetMacroLog());
    log += Text(RunMacro(compiled, &table));
    FreeMacro(compiled);
    CTovVar v = table.GetValue(CTovVar(name));
    bool right = v.IsText() ? size_t(v.Length()) == expectedLength : v.ToDouble() == expected;
    return right && log.empty() ? std::string() : std::string(name) + " wrong, log: " + log.substr(0, 200);
  };
  const std::string head = "Variavel Inicio(){\n";
  const std::string statements = repeated("n = n + 1;\n");
  const double count = double(statements.size() / 11);
  std::string longLine = statements;
  for (char& c : longLine)
    if (c == '\n')
      c = ' ';
  const std::string text = repeated("abcdefghij");
  const std::string quotes = repeated("\"\\");

  childbound::ExpectBounded(60, 400, [&] {
    return run(head + "n = 0;\n" + statements + "}\n", "n", count, 0) +
           run(head + "n = 0;\n" + longLine + "\n}\n", "n", count, 0);
  });
  childbound::ExpectBounded(60, 40, [&] { return run(head + "s = \"" + text + "\";\n}\n", "s", 0, text.size()); });
  // Quotes that never close, on the last line: each is echoed.
  childbound::ExpectBounded(60, 40, [&] { return run(head + "x = 2;\n}\n" + quotes, "x", 2, 0); });
}

TEST(MacroParser, MillionsOfNodesTakeTheirOwnSizeOnly)
{
  // 4 MB of short statements make about 1.9 million nodes: the tree and its
  // values take some 60 bytes for each byte of the program, not 100.
  const size_t big = size_t(4) << 20;
  std::string text = "Variavel Inicio(){\n";
  while (text.size() < big)
    text += "  x = 1;\n";
  text += "  y = x + 1;\n}\n";
  childbound::ExpectBounded(120, 320, [&] {
    CTForm_Data table;
    CTovVar compiled = CompileMacro(CTovVar(text.c_str()), &table);
    std::string log = Text(GetMacroLog());
    log += Text(RunMacro(compiled, &table));
    FreeMacro(compiled);
    return table.GetValue(CTovVar("y")).ToDouble() == 2 && log.empty() ? std::string() : "log: " + log.substr(0, 200);
  });
}

TEST(MacroParser, SyntaxErrorGivesFourLines)
{
  CTForm_Data table;
  CTovVar compiled = CompileMacro(CTovVar("Variavel Inicio(){\n  Parar\n  b = 2;\n}"), &table);
  EXPECT_EQ(Text(GetMacroLog()),
            "Erro    :   b = 2;<br>\n"
            "Coluna  : 3<br>\n"
            "Linha   : 2<br>\n"
            "Mensagem: 'syntax error, unexpected NAME, expecting ';''<br>\n");
  // The run of what was built before the error logs only its own output.
  EXPECT_EQ(Text(RunMacro(compiled, &table)), "");
  FreeMacro(compiled);

  // A string spanning lines before the error leaves the line right.
  CTovVar spanning = CompileMacro(CTovVar("Variavel Inicio(){\n  s = \"a\nb\";\n  Parar\n  b = 2;\n}"), &table);
  EXPECT_NE(Text(GetMacroLog()).find("Linha   : 4<br>\n"), std::string::npos) << Text(GetMacroLog());
  FreeMacro(spanning);

  // With more than four acceptable tokens the message names none.
  CTovVar broken = CompileMacro(CTovVar("Variavel Inicio(){ a = 1 b; }"), &table);
  EXPECT_NE(Text(GetMacroLog()).find("Mensagem: 'syntax error, unexpected NAME'<br>\n"), std::string::npos);
  FreeMacro(broken);

  // Unterminated string: one message, no syntax-error lines after it.
  CTovVar unterminated = CompileMacro(CTovVar("Variavel Inicio(){ a = \"x\n; }"), &table);
  EXPECT_NE(Text(GetMacroLog()).find("String n\xE3o terminada!"), std::string::npos);
  EXPECT_EQ(Text(GetMacroLog()).find("<br>"), std::string::npos);
  FreeMacro(unterminated);
}

// The tree of the only function, as an outline of node kinds.
std::string Shape(const CTovMacroNode* n)
{
  if (!n)
    return "_";
  switch (n->kind) {
    case NODE_NUMBER: return std::to_string(int(n->value->ToDouble()));
    case NODE_TEXT: return std::string("'") + n->value->GetText() + "'";
    case NODE_VARIABLE:
      if (n->name)
        return n->name->GetText();
      break;
    default: break;
  }
  std::string s = std::to_string(n->kind) + "(" + Shape(n->left);
  if (n->right)
    s += " " + Shape(n->right);
  return s + ")";
}

std::string ParseBody(const char* body)
{
  CTForm_Data table;
  std::string text = std::string("Variavel Inicio(){") + body + "}";
  CTovVar compiled = CompileMacro(CTovVar(text.c_str()), &table);
  EXPECT_EQ(Text(GetMacroLog()), "");
  PtrArrayHeader h = compiled.GetPtrArray();
  auto nodes = static_cast<CTovMacroNode**>(h.items);
  std::string shape = Shape(nodes[h.step]->right->left);
  FreeMacro(compiled);
  EXPECT_EQ(compiled.GetType(), VAR_TEXT);
  FreeMacro(compiled);  // a second free does nothing
  return shape;
}

TEST(MacroParser, PrecedenceAndShapes)
{
  EXPECT_EQ(ParseBody("x = 2 + 3 * 4 ^ 2;"), "36(x 23(2 20(3 19(4 2))))");
  EXPECT_EQ(ParseBody("x = -2 * 3;"), "36(x 20(24(0 2) 3))");
  EXPECT_EQ(ParseBody("x = -a ^ b;"), "36(x 24(0 19(a b)))");
  EXPECT_EQ(ParseBody("x = a ^ b ^ c;"), "36(x 19(a 19(b c)))");
  EXPECT_EQ(ParseBody("a = b = 1;"), "36(a 36(b 1))");
  EXPECT_EQ(ParseBody("Se(a) Se(b) x = 1; Senao x = 2;"), "14(35(a 0) 12(14(35(b 0) 12(36(x 1) 36(x 2)))))");
  EXPECT_EQ(ParseBody("Se(!a && b || c) ;"), "14(29(28(27(35(a 0)) 35(b 0)) 35(c 0)) 12(_))");
  EXPECT_EQ(ParseBody("x = '7' + 'a';"), "36(x 23(7 0))");
  EXPECT_EQ(ParseBody("x = \"a\\\"b\\n\";"), "36(x 'a\"b\\n')");
  EXPECT_EQ(ParseBody("p = L.Procura(1, 2);"), "36(p 3('Procura' 3(11(L 4(1 4(2))))))");
  EXPECT_EQ(ParseBody("x = L[i][2]++;"), "36(x 7(38(38(L i) 2)))");
  EXPECT_EQ(ParseBody("f(a, 1);"), "3('f' 3(4(a 4(1))))");
}

TEST(MacroParser, NuloAndEmptyParenthesesBuildTheSameTree)
{
  CTForm_Data table;
  auto dump = [&table](const char* text) {
    CTovVar compiled = CompileMacro(CTovVar(text), &table);
    PtrArrayHeader h = compiled.GetPtrArray();
    gMacroState.nodes = static_cast<CTovMacroNode**>(h.items);
    gMacroState.count = h.count;
    gMacroState.log = CTovVar("");
    DumpMacroTree();
    gMacroState.nodes = nullptr;
    gMacroState.count = 0;
    FreeMacro(compiled);
    return Text(gMacroState.log);
  };
  std::string a = dump("Variavel Inicio(Nulo){ x = 1 + y; }");
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, dump("Variavel Inicio(){ x = 1 + y; }"));
}

TEST(MacroParser, VariablesBindOnceToTheTable)
{
  CTForm_Data table;
  CTovVar compiled = CompileMacro(CTovVar("Variavel A(){ Total = Total + 1; }\nVariavel Inicio(){ A(); A(); }"), &table);
  EXPECT_TRUE(table.IsUsed(CTovVar("Total")));
  EXPECT_EQ(table.GetCount(), 1);
  table.SetValue(CTovVar("Total"), CTovVar(10));
  EXPECT_EQ(Text(RunMacro(compiled, &table)), "");
  EXPECT_EQ(table.GetValue(CTovVar("Total")).ToDouble(), 12.0);
  FreeMacro(compiled);
}

}  // namespace
