// The built-ins on lists, files, output and printer codes, called from
// macros.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/textlayout.h"
#include "macro/macrohost.h"
#include "macro/macrooutput.h"
#include "screens/formdata.h"

namespace {

// Exercises the built-ins that macros call on lists, files, printed output, printer codes, banners
// and images. Each test runs macro text with RunMacroText against a CTForm_Data table, checks the
// returned log first, and then reads results back by name through Get. The file tests use a
// fixture that creates a private folder under /tmp for each test and deletes it afterwards. The
// printer and form-message tests install process-wide callbacks and reset them to null after use;
// those callbacks capture nothing, so their results go into static vectors.
std::string Text(const CTovVar& v) { return std::string(v.TextView()); }

std::string RunBody(CTForm_Data& table, const std::string& body) { return Text(RunMacroText(CTovVar(body.c_str()), &table)); }

CTovVar Get(CTForm_Data& table, const char* name) { return table.GetValue(CTovVar(name)); }

// Reads the whole file as raw bytes. For a missing file the stream fails, the iterator range is
// empty, and the result is an empty string.
std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Adiciona returns the new element's 1-based position, or 0 when its first argument is not a list;
// with no value it appends a null. Matriz(3) makes three nulls with base 1, and Matriz(-2) makes
// an empty list. Only z = Adiciona(7) logs a message, and the run continues after it.
TEST(MacroListBuiltins, BuildAndChangeLists)
{
  CTForm_Data table;
  EXPECT_EQ(RunBody(table, "L = Matriz(); a = Adiciona(L, 5); b = Adiciona(L, \"x\"); c = Adiciona(L);"
                       "M = Matriz(3); N = Matriz(-2); z = Adiciona(7);"),
            "Parâmetro inválido para função 'item Adiciona(Matriz[,Conteudo])'");
  CTovVar l = Get(table, "L");
  ASSERT_TRUE(l.IsList());
  ASSERT_EQ(l.Count(), 3);
  EXPECT_EQ(l.Item(1).ToInt(), 5);
  EXPECT_EQ(Text(l.Item(2)), "x");
  EXPECT_TRUE(l.Item(3).IsNull());
  EXPECT_EQ(Get(table, "a").ToInt(), 1);
  EXPECT_EQ(Get(table, "b").ToInt(), 2);
  EXPECT_EQ(Get(table, "c").ToInt(), 3);
  EXPECT_EQ(Get(table, "z").ToInt(), 0);
  CTovVar m = Get(table, "M");
  ASSERT_EQ(m.Count(), 3);
  EXPECT_EQ(m.Base(), 1);
  EXPECT_TRUE(m.Item(3).IsNull());
  EXPECT_EQ(Get(table, "N").Count(), 0);

  // A count whose elements could not fit in memory is refused.
  EXPECT_EQ(RunBody(table, "H = Matriz(2000000000);"), "Memória insuficiente para processar sua função.\n");
  // After the refused size, H is left with no elements rather than stopping the run.
  EXPECT_EQ(Get(table, "H").Count(), 0);
}

TEST(MacroListBuiltins, InsertRemoveFindSort)
{
  CTForm_Data table;
  // Before sorting, L holds 3, 1, 2, so Procura(L, 2) gives 3 and L.Procura(1) gives 2. On texts,
  // Procura gives a 1-based offset: "ca" starts at the third character of "abcabc", so s is 3. A
  // value that is not found gives 0.
  EXPECT_EQ(RunBody(table, "L = Matriz(); Adiciona(L, 3); Adiciona(L, 1); Adiciona(L, 2);"
                       "i = Inserir(L, 4); j = Inserir(L, 6); k = Inserir(L, 0); Exclui(L, 4);"
                       "p = Procura(L, 2); q = Procura(L, 9); r = L.Procura(1);"
                       "s = Procura(\"abcabc\", \"ca\"); t = Procura(\"abc\", \"x\"); Organiza(L);"),
            "");
  CTovVar l = Get(table, "L");
  // Exclui(L, 4) removed the element that Inserir had appended, and Organiza then sorted the
  // remaining 3, 1, 2 in place to 1, 2, 3.
  ASSERT_EQ(l.Count(), 3);
  EXPECT_EQ(l.Item(1).ToInt(), 1);
  EXPECT_EQ(l.Item(2).ToInt(), 2);
  EXPECT_EQ(l.Item(3).ToInt(), 3);
  EXPECT_EQ(Get(table, "i").ToInt(), 4);  // count + 1 appends
  EXPECT_EQ(Get(table, "j").ToInt(), 0);  // beyond: refused
  EXPECT_EQ(Get(table, "k").ToInt(), 0);  // below the base: refused
  EXPECT_EQ(Get(table, "p").ToInt(), 3);
  EXPECT_EQ(Get(table, "q").ToInt(), 0);
  EXPECT_EQ(Get(table, "r").ToInt(), 2);
  EXPECT_EQ(Get(table, "s").ToInt(), 3);
  EXPECT_EQ(Get(table, "t").ToInt(), 0);

  // Rows sorted by a column; a column some row lacks is refused and leaves
  // the list as it was.
  EXPECT_EQ(RunBody(table, "R = Matriz(); A = Matriz(); Adiciona(A, \"b\"); Adiciona(A, 1);"
                       "B = Matriz(); Adiciona(B, \"a\"); Adiciona(B, 2); Adiciona(R, A); Adiciona(R, B);"
                       "Organiza(R, 1); f = Procura(R, 2, 2); Organiza(R, 3);"),
            "Posição inválida\n");
  // Organiza(R, 1) ordered the rows by their first column, putting "a" before "b". Procura(R, 2,
  // 2) then finds the value 2 in column 2 of row 1. Organiza(R, 3) names a column that no row has,
  // which produces the single log line.
  CTovVar r = Get(table, "R");
  EXPECT_EQ(Text(r.Item(1).Item(1)), "a");
  EXPECT_EQ(Text(r.Item(2).Item(1)), "b");
  EXPECT_EQ(Get(table, "f").ToInt(), 1);
  // B now has three columns, but the new row C has only one, so sorting by column 2 fails on C.
  EXPECT_EQ(RunBody(table, "Adiciona(B, 3); Adiciona(R, B); C = Matriz(); Adiciona(C, \"c\"); Adiciona(R, C);"
                       "Organiza(R, 2);"),
            "Posição inválida\n");
  // A non-list first argument and a text column number produce two different messages, one per
  // call.
  EXPECT_EQ(RunBody(table, "Organiza(5); Organiza(R, \"1\");"), "Tipo inválido\nTipos inválidos\n");
  // An index outside the list is reported and changes nothing.
  EXPECT_EQ(RunBody(table, "Exclui(L, 4); Exclui(L, 0); Exclui(L, 3);"), "Posição inválida\nPosição inválida\n");
  // L held three items, so indexes 4 and 0 are refused, and only Exclui(L, 3) removes one, leaving
  // two.
  EXPECT_EQ(Get(table, "L").Count(), 2);
}

TEST(MacroOutputBuiltins, OutputPrinterCodesAndBanners)
{
  CTForm_Data table;
  // Printed text and log messages come back in the same returned text. 1234.5 through the
  // ten-character mask "999.999,99" becomes "1.234,50" right-aligned with two leading spaces,
  // while a number printed without a mask logs the mask message instead.
  EXPECT_EQ(RunBody(table, "Imprimir(\"a\"); Imprimir(1234.5, \"999.999,99\"); Imprimir(5);"),
            "a  1.234,50Para valores deve ser especificado uma mascara ex: \"999.999,99\".\n");

  // The last byte differs from the rest so the split point is visible. The expected value puts the
  // first 120 characters after one two-byte prefix and the 121st after another. An empty text and
  // a number both give empty text.
  std::string text121(121, 'x');
  text121[120] = 'y';
  table.SetValue(CTovVar("t"), CTovVar(text121.c_str()));
  RunBody(table, "c = CodigoImpressora(t); e = CodigoImpressora(\"\"); f = CodigoImpressora(3);");
  std::string expected = std::string("\x1B\x79") + std::string(120, 'x') + "\x1B\x02" + "y";
  EXPECT_EQ(Text(Get(table, "c")), expected);
  EXPECT_EQ(Text(Get(table, "e")), "");
  EXPECT_EQ(Text(Get(table, "f")), "");

  // What reaches the print job's raw channel, wrapped and unwrapped.
  static std::vector<std::string> sent;
  sent.clear();
  SetMacroPrinter([](void*, CTovVar data) { sent.push_back(std::string(data.TextView())); }, nullptr);
  RunBody(table, "EnviaDados(c, 1); EnviaDados(c); EnviaDados(5);");
  SetMacroPrinter(nullptr, nullptr);
  // EnviaDados(c, 1) sends c unwrapped, matching text121, and EnviaDados(c) sends it unchanged.
  // EnviaDados(5) sends nothing, so only two entries arrive.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], text121);
  EXPECT_EQ(sent[1], expected);

  // Form messages go to the running print job, or are said to go nowhere.
  static std::vector<std::string> messages;
  messages.clear();
  // With no hook installed, Mensagem only logs that there is no print job.
  EXPECT_EQ(RunBody(table, "Mensagem(\"sem job\");"), "Mensagem: nenhum relatório em impressão para receber a mensagem.\n");
  SetMacroFormMessageHook([](const CTovVar& text) { messages.push_back(std::string(text.TextView())); });
  EXPECT_EQ(RunBody(table, "Mensagem(\"Faltou papel\"); Mensagem(3);"), "");
  SetMacroFormMessageHook(nullptr);
  // The text message arrives with a newline appended, and the numeric Mensagem(3) is dropped
  // without any log line.
  EXPECT_EQ(messages, std::vector<std::string>{"Faltou papel\n"});

  RunBody(table, "b0 = DesenhaCaracter(\"A\", 0, \"#\", \".\"); b9 = DesenhaCaracter(\"A\", 9, \"#\", \".\");"
             "bn = DesenhaCaracter(1, 0, \"#\", \".\");");
  // The macro result must equal BannerRow called directly with the same arguments. Row 0 of "A" is
  // 8 characters, while row 9 and a numeric character both give empty text.
  EXPECT_EQ(Text(Get(table, "b0")), Text(BannerRow(CTovVar("A"), 0, CTovVar("#"), CTovVar("."))));
  EXPECT_EQ(Text(Get(table, "b0")).size(), 8u);
  EXPECT_EQ(Text(Get(table, "b9")), "");
  EXPECT_EQ(Text(Get(table, "bn")), "");
}

TEST(MacroOutputBuiltins, ImagesReplaceTheOutput)
{
  CTForm_Data table;
  // A list as chart data becomes the macro's whole output.
  CTovVar out = RunMacroText(CTovVar("Imprimir(\"texto\"); L = Matriz(); Adiciona(L, 1); g = Grafico(L);"), &table);
  // A list passed to Grafico replaces everything printed before it, so the run returns a
  // one-element list instead of the text "texto".
  ASSERT_TRUE(out.IsList());
  EXPECT_EQ(out.Count(), 1);
  EXPECT_TRUE(Get(table, "g").IsList());
  out = RunMacroText(CTovVar("Imprimir(\"abc\"); i = ImagemArquivo(\"x.png\", 1); j = Imagem(\"abc\");"), &table);
  // i reads back as "abc", Imagem("abc") gives an empty binary value, and the output stays the
  // printed "abc".
  EXPECT_EQ(Text(Get(table, "i")), "abc");
  EXPECT_EQ(Get(table, "j").GetType(), VAR_BINARY);
  EXPECT_EQ(Get(table, "j").Length(), 0);
  EXPECT_EQ(Text(out), "abc");
}

class MacroFileBuiltins : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in place, so templ becomes the folder's path. TearDown deletes
  // that folder through the shell, with the path wrapped in single quotes.
  void SetUp() override
  {
    char templ[] = "/tmp/vt-macrofiles-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir = templ;
  }
  void TearDown() override
  {
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string dir;
};

TEST_F(MacroFileBuiltins, WriteReadAppendClose)
{
  CTForm_Data table;
  std::string a = dir + "/a.txt", b = dir + "/b.txt";
  table.SetValue(CTovVar("na"), CTovVar(a.c_str()));
  table.SetValue(CTovVar("nb"), CTovVar(b.c_str()));
  // Le on a new file gives empty text, and Le after Grava reads back from the start. Concatenar(A,
  // B) appends B's "123" to A. Concatenar(A, A) adds nothing, since x is "abc123", and the later
  // "4" reaches only B. Closing A twice and writing through the copy C log nothing, and Le(5)
  // gives 0.
  EXPECT_EQ(RunBody(table, "A = CriaArquivo(na); v = Le(A); Grava(A, \"abc\"); w = Le(A);"
                       "B = CriaArquivo(nb); Grava(B, \"123\"); Concatenar(A, B); Grava(B, \"4\"); Concatenar(A, A);"
                       "x = Le(A); y = Le(B); C = A; FechaArquivo(A); FechaArquivo(A); FechaArquivo(C);"
                       "g = Grava(C, \"z\"); FechaArquivo(B); h = Le(5);"),
            "");
  EXPECT_EQ(Text(Get(table, "v")), "");
  EXPECT_EQ(Text(Get(table, "w")), "abc");
  EXPECT_EQ(Text(Get(table, "x")), "abc123");
  EXPECT_EQ(Text(Get(table, "y")), "1234");
  // FechaArquivo resets the variable it was given to an empty text.
  EXPECT_EQ(Get(table, "A").GetType(), VAR_TEXT);
  EXPECT_EQ(Get(table, "A").Length(), 0);
  // The copy still holds the old pointer, and is refused.
  EXPECT_EQ(Get(table, "C").GetType(), VAR_POINTER);
  EXPECT_EQ(Get(table, "h").ToInt(), 0);
  EXPECT_EQ(ReadFile(a), "abc123");
  EXPECT_EQ(ReadFile(b), "1234");
}

TEST_F(MacroFileBuiltins, TemporaryFilesAreUnpredictableAndRemoved)
{
  // TMPDIR is pointed at the test folder so that temporary files land in it; unsetenv at the end
  // undoes this for later tests.
  setenv("TMPDIR", dir.c_str(), 1);
  CTForm_Data table;
  EXPECT_EQ(RunBody(table, "T = ArquivoTemporario(\"../x/\"); U = ArquivoTemporario(\"../x/\"); Grava(T, \"tmp\");"
                       "s = Le(T); n = ArquivoTemporario(3);"),
            "");
  EXPECT_EQ(Text(Get(table, "s")), "tmp");
  EXPECT_EQ(Text(Get(table, "n")), "");
  // The handle holds no name a macro can read; find the files on disk.
  std::string listing;
  // find runs through popen and prints one line per file. Both T and U are listed even though only
  // T was written.
  FILE* p = popen(("find '" + dir + "' -type f").c_str(), "r");
  char buf[4096];
  while (fgets(buf, sizeof buf, p))
    listing += buf;
  pclose(p);
  // Both live inside the private folder, with the prefix's safe bytes and
  // different random names; nothing escaped the folder.
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 2) << listing;
  EXPECT_EQ(listing.find("/x/"), std::string::npos) << listing;
  // Closing the two handles deletes their files, so the second listing must be empty.
  RunBody(table, "FechaArquivo(T); FechaArquivo(U);");
  listing.clear();
  p = popen(("find '" + dir + "' -type f").c_str(), "r");
  while (fgets(buf, sizeof buf, p))
    listing += buf;
  pclose(p);
  EXPECT_EQ(listing, "");
  unsetenv("TMPDIR");
}

}  // namespace
