// HTML templates: field marks, sections of child containers (records filled
// by a derived container), literal sections, macros, the compiled form the
// text fill runs, and the plain-template functions.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/messages.h"
#include "childbound.h"
#include "macro/htmlmark.h"
#include "macro/macrohost.h"
#include "screens/formdata.h"

namespace {

std::string Text(const CTovVar& v) { return std::string(v.TextView()); }

CTovVar T(const std::string& s) { return CTovVar(s.c_str()); }

std::string Process(HtmlMark& marks, const std::string& text, CTForm_Data* table)
{
  return Text(marks.Process(T(text), table));
}

// A record section as an application builds it: the content is repeated
// for each record of a list held in the table under the section's name,
// with the record's fields set as table values before each repetition.
class RecordSection : public HtmlMark {
 public:
  explicit RecordSection(const char* name) : HtmlMark(CTovVar(name)) {}

  CTovVar Process(const CTovVar& text, CTForm_Data* table) override
  {
    CTovVar records = table->GetValue(GetName());
    CTovVar out("");
    if (!records.IsList())
      return out;
    for (int32_t r = 1; r <= records.Count(); ++r) {
      const CTovVar& record = records.Item(r);
      for (int32_t f = 1; f + 1 <= record.Count(); f += 2)
        table->SetValue(record.Item(f), record.Item(f + 1));
      out += HtmlMark::Process(text, table);
    }
    return out;
  }
};

CTovVar List(const std::vector<CTovVar>& items)
{
  CTovVar list(ListDim{0, 1});
  for (const CTovVar& item : items)
    list.Append(item);
  return list;
}

TEST(HtmlMark, FieldMarksAndOtherComments)
{
  HtmlMark marks(CTovVar("raiz"));
  CTForm_Data table;
  EXPECT_EQ(Process(marks, "<p><!--NOME--></p>", &table), "<p>***Variavel ou marcador não encontrado: NOME***</p>");
  table.SetValue(CTovVar("NOME"), CTovVar("Ana"));
  EXPECT_EQ(Process(marks, "<p><!--NOME--></p>", &table), "<p>Ana</p>");
  table.SetValue(CTovVar("NOME"), CTovVar(12));
  EXPECT_EQ(Process(marks, "<p><!--NOME--></p>", &table), "<p>***Variavel ou marcador não encontrado: NOME***</p>");
  table.SetValue(CTovVar("NOME"), CTovVar(kHtmlMarkNotSet));
  EXPECT_EQ(Process(marks, "<!--NOME-->", &table), "***Variavel ou marcador não encontrado: NOME***");

  // Only a capital A-Z starts a name; the rest is copied as it is.
  for (const char* kept : {"<!--nome-->", "<!-- NOME -->", "<!--/NOME-->", "<!--#x-->", "<!--Ção-->", "a<!--",
                           "<TOV:FILL TEXT=\".\">"})
    EXPECT_EQ(Process(marks, kept, &table), kept);
  // A mark without its "-->" loses the "<!--".
  EXPECT_EQ(Process(marks, "a<!--NOME b", &table), "aNOME b");

  // Values are templates too: filled by the next pass.
  table.SetValue(CTovVar("NOME"), CTovVar("<!--OUTRO-->"));
  table.SetValue(CTovVar("OUTRO"), CTovVar("x"));
  EXPECT_EQ(Process(marks, "[<!--NOME-->]", &table), "[x]");

  // Long names are cut to 255 bytes.
  std::string longName(300, 'N');
  table.SetValue(T(std::string(255, 'N')), CTovVar("curto"));
  EXPECT_EQ(Process(marks, "<!--" + longName + "-->", &table), "curto");

  EXPECT_EQ(Process(marks, "", &table), "");
  EXPECT_EQ(Text(marks.Process(CTovVar(5), &table)), "");
  EXPECT_EQ(marks.Process(CTovVar(5), &table).GetType(), VAR_TEXT);
}

TEST(HtmlMark, ValuesThatKeepProducingMarksStop)
{
  HtmlMark marks(CTovVar("raiz"));
  CTForm_Data table;
  table.SetValue(CTovVar("A"), CTovVar("<!--A-->"));
  EXPECT_EQ(Process(marks, "x<!--A-->y", &table), "x<!--A-->y");
}

std::string Repeated(const std::string& piece, size_t times)
{
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i)
    out += piece;
  return out;
}

// Values that reproduce their own marks, by copies or through sections: the
// fill stops at its bound within the pass where it is reached, says why once,
// and gives the template back unfilled; the next fill is whole.
TEST(HtmlMark, RunawayFillsEndUnfilledWithAMessage)
{
  struct Shape {
    const char* what;
    int copies;       // copies of the value's own mark in it
    int nestedDepth;  // 0: no sections; 1: a section holding the value itself; more: a chain of sections
    const char* said;
  };
  const Shape shapes[] = {
      {"twice", 2, 0, "16 MB"},
      {"100 copies", 100, 0, "16 MB"},
      {"1400 copies", 1400, 0, "16 MB"},
      {"section within itself", 0, 1, "200 n\xEDveis"},
      {"chain of sections", 0, 5, "limite de processamento"},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    childbound::ExpectBounded(60, 160, [&shape] {
      std::vector<std::string> said;
      SetMessageAnswerHook([&said](const char* message, const char*, int32_t) {
        said.push_back(message);
        return int32_t(ANSWER_OK);
      });
      HtmlMark root(CTovVar("raiz"));
      CTForm_Data table;
      if (shape.copies > 0) {
        table.SetValue(CTovVar("V"), T(Repeated("x<!--V-->", size_t(shape.copies))));
      } else if (shape.nestedDepth == 1) {
        root.AddMark(new HtmlMark(CTovVar("S")), true);
        table.SetValue(CTovVar("V"), CTovVar("<!--S--><!--V--><!--/S-->"));
      } else {
        // V1 opens section S1 around V2 and then itself again, V2 does the same
        // with S2 (a child of S1) around V3, and so on; the innermost value
        // alternates between two marks. No level ever settles.
        HtmlMark* parent = &root;
        for (int i = 1; i < shape.nestedDepth; ++i) {
          std::string s = "S" + std::to_string(i);
          auto* child = new HtmlMark(T(s));
          parent->AddMark(child, true);
          parent = child;
          table.SetValue(T("V" + std::to_string(i)),
                         T("<!--" + s + "--><!--V" + std::to_string(i + 1) + "--><!--/" + s + "--><!--V" +
                           std::to_string(i) + "-->"));
        }
        table.SetValue(T("V" + std::to_string(shape.nestedDepth)), CTovVar("<!--A-->"));
        table.SetValue(CTovVar("A"), CTovVar("<!--B-->"));
        table.SetValue(CTovVar("B"), CTovVar("<!--A-->"));
        table.SetValue(CTovVar("V"), CTovVar("<!--V1-->"));
      }
      const std::string tpl = "<p><!--V--></p>";
      std::string wrong;
      std::string out = Process(root, tpl, &table);
      if (out != tpl)
        wrong += " filled " + std::to_string(out.size()) + " bytes;";
      if (said.size() != 1 || said[0].find("O modelo HTML n\xE3o foi preenchido") != 0 ||
          said[0].find(shape.said) == std::string::npos)
        wrong += " said " + std::to_string(said.size()) + ": " + (said.empty() ? "" : said[0]) + ";";
      table.SetValue(CTovVar("V"), CTovVar("ok"));
      if (Process(root, tpl, &table) != "<p>ok</p>" || said.size() != 1)
        wrong += " the next fill went wrong;";
      SetMessageAnswerHook(nullptr);
      return wrong;
    });
  }
}

// Large fills within the bounds are whole, and marks without their ends are
// no reason to read the rest of the text again at each of them.
TEST(HtmlMark, LargeFillsWithinTheBoundsAreWhole)
{
  childbound::ExpectBounded(60, 200, [] {
    std::string wrong;
    SetMessageAnswerHook([&wrong](const char* message, const char*, int32_t) {
      wrong += std::string(" said: ") + message;
      return int32_t(ANSWER_OK);
    });
    HtmlMark root(CTovVar("raiz"));
    root.AddMark(new HtmlMark(CTovVar("S")), true);
    CTForm_Data table;
    const std::string big(10 << 20, 'b');
    table.SetValue(CTovVar("GRANDE"), T(big));
    table.SetValue(CTovVar("N"), CTovVar("<!--M-->"));
    table.SetValue(CTovVar("M"), CTovVar("12"));
    // 200,000 marks filled over two passes, and a 10 MB value.
    std::string out = Process(root, Repeated("<!--N-->", 200000) + "<!--GRANDE-->", &table);
    if (out != Repeated("12", 200000) + big)
      wrong += " large fill wrong;";
    // Marks whose "-->" or end mark never comes.
    const size_t count = 200000;
    if (Process(root, Repeated("<!--A", count), &table) != Repeated("A", count))
      wrong += " open marks wrong;";
    if (Process(root, Repeated("<!--S-->", count), &table) !=
        Repeated("***Final do marcador n\xE3o encontrado: S***", count))
      wrong += " open sections wrong;";
    if (Process(root, Repeated("<TOV:MACRO", count), &table) != Repeated("TOV:MACRO", count))
      wrong += " open macros wrong;";
    SetMessageAnswerHook(nullptr);
    return wrong;
  });
}

// A record section filled once per record, its values set before each
// record (as a report over a query cursor does), without keeping the records.
class CountedRecords : public HtmlMark {
 public:
  CountedRecords(const char* name, int32_t count) : HtmlMark(CTovVar(name)), count_(count) {}

  CTovVar Process(const CTovVar& text, CTForm_Data* table) override
  {
    std::string out;
    for (int32_t r = 1; r <= count_; ++r) {
      table->SetValue(CTovVar("CODIGO"), T(std::to_string(r)));
      table->SetValue(CTovVar("NOME"), CTovVar("Cliente"));
      table->SetValue(CTovVar("SALDO"), CTovVar("1.234,56"));
      out += Text(HtmlMark::Process(text, table));
    }
    return T(out);
  }

 private:
  int32_t count_;
};

// A report whose work grows with its records and text fills whole as long as
// its text fits the 16 MB bound, however many records it has: here the most
// table rows of three columns that fit.
TEST(HtmlMark, AReportOfManyRecordsFillsWhole)
{
  const std::string row = "<tr><td><!--CODIGO--></td><td><!--NOME--></td><td><!--SALDO--></td></tr>\n";
  const int32_t records = 290000;  // 16,708,910 bytes: 67 kB under the bound
  childbound::ExpectBounded(60, 200, [&] {
    std::string wrong;
    SetMessageAnswerHook([&wrong](const char* message, const char*, int32_t) {
      wrong += std::string(" said: ") + message;
      return int32_t(ANSWER_OK);
    });
    HtmlMark root(CTovVar("raiz"));
    root.AddMark(new CountedRecords("LINHAS", records), true);
    CTForm_Data table;
    std::string expected = "<table>";
    for (int32_t r = 1; r <= records; ++r)
      expected += "<tr><td>" + std::to_string(r) + "</td><td>Cliente</td><td>1.234,56</td></tr>\n";
    expected += "</table>";
    auto started = std::chrono::steady_clock::now();
    std::string out = Process(root, "<table><!--LINHAS-->" + row + "<!--/LINHAS--></table>", &table);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::fprintf(stderr, "%d records, %zu bytes filled in %.2f s\n", records, out.size(), took.count());
    if (out != expected)
      wrong += " filled " + std::to_string(out.size()) + " bytes, expected " + std::to_string(expected.size()) + ";";
    SetMessageAnswerHook(nullptr);
    return wrong;
  });
}

TEST(HtmlMark, MacrosInAnyLetterCase)
{
  HtmlMark marks(CTovVar("raiz"));
  CTForm_Data table;
  table.SetValue(CTovVar("NOME"), CTovVar("Ana"));
  EXPECT_EQ(Process(marks, "a<TOV:MACRO>Imprimir(\"1\");</TOV:MACRO>b", &table), "a1b");
  // The output is a template: its marks are filled by the next pass.
  EXPECT_EQ(Process(marks, "<tov:macro lang=\"x\">Imprimir(\"<!--NOME-->\");</Tov:Macro>!", &table), "Ana!");
  // A macro whose code holds "<" and ">".
  EXPECT_EQ(Process(marks, "<TOV:MACRO>Se (1 < 2) Imprimir(\"<b>\");</TOV:MACRO>", &table), "<b>");
  // Code that fails shows its diagnostic in the output and stops nothing.
  EXPECT_NE(Process(marks, "<TOV:MACRO>x = ;</TOV:MACRO>fim", &table).find("fim"), std::string::npos);

  EXPECT_EQ(Process(marks, "a<TOV:MACRO>Imprimir(1); resto", &table),
            "a(Fim da macro não encontrado)Imprimir(1); resto");
  // Without ">" the "<" goes and the rest is read as text.
  EXPECT_EQ(Process(marks, "a<TOV:MACRO", &table), "aTOV:MACRO");
}

TEST(HtmlMark, NestedRecordSections)
{
  HtmlMark root(CTovVar("raiz"));
  auto* orders = new RecordSection("PEDIDOS");
  auto* items = new RecordSection("ITENS");
  root.AddMark(orders, true);
  orders->AddMark(items, true);
  EXPECT_EQ(items->GetParent(), orders);
  EXPECT_EQ(root.GetCount(), 1);
  EXPECT_EQ(root.FindIndex(CTovVar("PEDIDOS")), 0);
  EXPECT_EQ(root.FindIndex(CTovVar("ITENS")), -1);
  // A child finds its ancestors' children, the root finds nothing above.
  EXPECT_EQ(items->FindMark(CTovVar("PEDIDOS")), orders);
  EXPECT_EQ(root.FindMark(CTovVar("ITENS")), nullptr);
  EXPECT_EQ(Text(root.GetTypeName()), "HtmlMarkContainter");

  CTForm_Data table;
  table.SetValue(CTovVar("CLIENTE"), CTovVar("Ana"));
  CTovVar itemsOf1 = List({List({CTovVar("ITEM"), CTovVar("Caneta")}), List({CTovVar("ITEM"), CTovVar("Lápis")})});
  CTovVar itemsOf2 = List({List({CTovVar("ITEM"), CTovVar("Papel")})});
  table.SetValue(CTovVar("PEDIDOS"), List({List({CTovVar("NUMERO"), CTovVar("1"), CTovVar("ITENS"), itemsOf1}),
                                           List({CTovVar("NUMERO"), CTovVar("2"), CTovVar("ITENS"), itemsOf2})}));
  const std::string tpl =
      "<h1><!--CLIENTE--></h1><!--PEDIDOS--><p>Pedido <!--NUMERO-->:<!--ITENS--> [<!--ITEM-->]<!--/ITENS--></p>"
      "<!--/PEDIDOS--><!--/ITENS-->";
  EXPECT_EQ(Process(root, tpl, &table),
            "<h1>Ana</h1><p>Pedido 1: [Caneta] [Lápis]</p><p>Pedido 2: [Papel]</p><!--/ITENS-->");

  // A section without its end says so and the content is read as text.
  EXPECT_EQ(Process(root, "<!--PEDIDOS-->x", &table), "***Final do marcador não encontrado: PEDIDOS***x");
}

TEST(HtmlMark, LiteralSectionsStayLiteral)
{
  HtmlMark root(CTovVar("raiz"));
  root.AddMark(new HtmlMark(CTovVar("SEC#")), true);
  CTForm_Data table;
  table.SetValue(CTovVar("V"), CTovVar("valor"));
  EXPECT_EQ(Process(root, "a<!--SEC#-->b<!--/SEC#-->c", &table), "a<!--SEC-->b<!--/SEC-->c");
  // Its marks are not filled, in this pass or later ones, while marks
  // around it and values that make later passes are.
  table.SetValue(CTovVar("W"), CTovVar("<!--V-->"));
  EXPECT_EQ(Process(root, "<!--W--><!--SEC#--><!--V--><!--/SEC#--><!--W-->", &table),
            "valor<!--SEC--><!--V--><!--/SEC-->valor");
}

TEST(HtmlMark, CompileCutsTextAndMacros)
{
  HtmlMark marks(CTovVar("raiz"));
  CTForm_Data table;
  table.SetValue(CTovVar("NOME"), CTovVar("Ana"));
  EXPECT_EQ(Text(marks.Compile(CTovVar(""), &table)), "");
  EXPECT_EQ(marks.Compile(CTovVar(3), &table).GetType(), VAR_TEXT);

  CTovVar parts = marks.Compile(T("a<TOV:MACRO>Imprimir(\"1\");</TOV:MACRO>b<!--NOME-->"), &table);
  ASSERT_TRUE(parts.IsList());
  ASSERT_EQ(parts.Count(), 3);
  EXPECT_EQ(Text(parts.Item(1)), "a");
  EXPECT_EQ(parts.Item(2).GetType(), VAR_PTRARRAY);
  EXPECT_EQ(Text(parts.Item(3)), "bAna");
  EXPECT_EQ(Text(RunMacro(parts.Item(2), &table)), "1");
  FreeMacro(parts.Item(2));

  parts = marks.Compile(T("a<TOV:MACRO>x = ;</TOV:MACRO>b"), &table);
  ASSERT_TRUE(parts.IsList());
  ASSERT_EQ(parts.Count(), 1);
  std::string only = Text(parts.Item(1));
  EXPECT_EQ(only.substr(0, 1), "a");
  EXPECT_NE(only.find("\nx = ;b"), std::string::npos) << only;
  EXPECT_GT(only.size(), std::string("a\nx = ;b").size());

  // Compile looks every comment up ("#" comments excepted), as one pass.
  parts = marks.Compile(T("<!--#c--><!-- c -->"), &table);
  EXPECT_EQ(Text(parts.Item(1)), "<!--#c-->***Variavel ou marcador não encontrado:  c ***");

  // Sections of children are compiled into the parts, literal ones copied.
  HtmlMark root(CTovVar("raiz"));
  root.AddMark(new HtmlMark(CTovVar("S")), true);
  root.AddMark(new HtmlMark(CTovVar("L#")), true);
  parts = root.Compile(T("1<!--S-->2<TOV:MACRO>Imprimir(3);</TOV:MACRO>4<!--/S-->5<!--L#-->6<!--/L#-->"), &table);
  ASSERT_EQ(parts.Count(), 3);
  EXPECT_EQ(Text(parts.Item(1)), "12");
  EXPECT_EQ(Text(parts.Item(3)), "45<!--L-->6<!--/L-->");
  FreeMacro(parts.Item(2));

  parts = marks.Compile(T("a<TOV:MACRO>Imprimir(1);"), &table);
  EXPECT_EQ(Text(parts.Item(1)), "a(Fim da macro não encontrado)Imprimir(1);");
}

// For repeated runs the field marks stay parts of their own, filled from
// the values of each run; the table still counts them as used (the query of
// a form's records keeps their fields), and a section's marks are kept too.
TEST(HtmlMark, CompileForRunsKeepsFieldMarksForEachRun)
{
  HtmlMark root(CTovVar("raiz"));
  root.AddMark(new HtmlMark(CTovVar("S")), true);
  CTForm_Data table;
  table.SetValue(CTovVar("NOME"), CTovVar("Ana"));
  table.SetUsed(CTovVar("NOME"), 0);
  CTovVar parts = root.CompileForRuns(
      T("a<!--NOME-->b<TOV:MACRO>Imprimir(1);</TOV:MACRO><!--S-->c<!--CIDADE--><!--/S--><!--NOME-->"), &table);
  ASSERT_TRUE(parts.IsList());
  ASSERT_EQ(parts.Count(), 9);
  EXPECT_EQ(Text(parts.Item(1)), "a");
  ASSERT_TRUE(IsFieldPart(parts.Item(2)));
  EXPECT_EQ(Text(parts.Item(3)), "b");
  EXPECT_EQ(parts.Item(4).GetType(), VAR_PTRARRAY);
  EXPECT_EQ(Text(parts.Item(5)), "c");
  EXPECT_TRUE(IsFieldPart(parts.Item(6)));
  EXPECT_EQ(Text(parts.Item(7)), "");
  EXPECT_TRUE(IsFieldPart(parts.Item(8)));
  EXPECT_FALSE(IsFieldPart(parts.Item(1)));
  EXPECT_FALSE(IsFieldPart(parts.Item(4)));
  EXPECT_TRUE(table.IsUsed(CTovVar("NOME")));

  EXPECT_EQ(Text(FillFieldPart(parts.Item(2), &table)), "Ana");
  table.SetValue(CTovVar("NOME"), CTovVar("Bia"));
  EXPECT_EQ(Text(FillFieldPart(parts.Item(8), &table)), "Bia");
  EXPECT_EQ(Text(FillFieldPart(parts.Item(6), &table)), "***Variavel ou marcador não encontrado: CIDADE***");
  table.SetValue(CTovVar("CIDADE"), CTovVar("Natal"));
  EXPECT_EQ(Text(FillFieldPart(parts.Item(6), &table)), "Natal");
  FreeMacro(parts.Item(4));

  // Plain Compile still fills them once.
  parts = root.Compile(T("a<!--NOME-->"), &table);
  ASSERT_EQ(parts.Count(), 1);
  EXPECT_EQ(Text(parts.Item(1)), "aBia");
}

TEST(HtmlMark, GetMarkOutsideTheChildrenIsFatal)
{
  HtmlMark root(CTovVar("raiz"));
  HtmlMark child(CTovVar("A"));
  root.AddMark(&child, false);  // not owned: the root leaves it alone
  EXPECT_EQ(root.GetMark(0), &child);
  SetMessageAnswerHook([](const char*, const char*, int32_t) { return int32_t(ANSWER_NO); });
  EXPECT_EXIT(root.GetMark(1), ::testing::ExitedWithCode(1), "Erro 16:");
  EXPECT_EXIT(root.GetMark(-1), ::testing::ExitedWithCode(1), "Erro 16:");
}

TEST(HtmlMark, PlainTemplateFunctions)
{
  CTForm_Data table;
  table.SetValue(CTovVar("A"), CTovVar("1"));
  table.SetValue(CTovVar("N"), CTovVar(2));
  EXPECT_EQ(Text(FillMarks(T("<!--A-->,<!--B-->,<!--N-->,<!--A-->"), &table)), "1,<!--B-->,<!--N-->,1");
  EXPECT_EQ(Text(FillMarks(T("<!--A"), &table)), "<!--A");

  EXPECT_EQ(Text(GetMarkParameter(T("x<!--LARGURA = 12 -->"), CTovVar("LARGURA"))), "12");
  EXPECT_EQ(Text(GetMarkParameter(T("x<!--LARGURA-->"), CTovVar("LARGURA"))), "");
  EXPECT_EQ(Text(GetMarkParameter(CTovVar(1), CTovVar("LARGURA"))), "");

  EXPECT_EQ(Text(ReplaceMark(T("a<!--X-->b<!--X-->"), CTovVar("X"), CTovVar("1"))), "a1b<!--X-->");
  EXPECT_EQ(Text(ReplaceMark(T("ab"), CTovVar("X"), CTovVar("1"))), "ab");

  const CTovVar tpl = T("a<!--S-->b<!--/S-->c<!--/T-->d<!--T-->");
  EXPECT_TRUE(HasMark(tpl, CTovVar("S")));
  EXPECT_FALSE(HasMark(tpl, CTovVar("B")));
  EXPECT_TRUE(HasSection(tpl, CTovVar("S")));
  EXPECT_TRUE(HasSection(tpl, CTovVar("T")));
  EXPECT_FALSE(HasSection(T("<!--S-->"), CTovVar("S")));
  EXPECT_EQ(Text(GetSectionContent(tpl, CTovVar("S"))), "b");
  EXPECT_EQ(Text(GetSectionContent(tpl, CTovVar("T"))), "");  // end before start
  EXPECT_EQ(Text(ReplaceSection(tpl, CTovVar("S"), CTovVar("X"))), "aXc<!--/T-->d<!--T-->");
  EXPECT_EQ(Text(ReplaceSection(tpl, CTovVar("T"), CTovVar("X"))), Text(tpl));
}

}  // namespace
