// The XML built-ins and the document behind them: the text written, checked
// by xmllint, its digest, read back, and hostile input refused.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "macro/macrohost.h"
#include "macro/xmldocument.h"
#include "screens/formdata.h"

namespace {

std::string Text(const CTovVar& v) { return std::string(v.TextView()); }

std::string RunBody(CTForm_Data& table, const std::string& body)
{
  return Text(RunMacroText(CTovVar(body.c_str()), &table));
}

CTovVar Get(CTForm_Data& table, const char* name) { return table.GetValue(CTovVar(name)); }

// Runs a command and returns its standard output and exit status.
std::string Command(const std::string& cmd, int& status)
{
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    out.append(buf, n);
  status = pclose(p);
  return out;
}

// xmllint's verdict on the bytes: empty when well-formed.
std::string XmlLint(const std::string& bytes)
{
  char path[] = "/tmp/vt-xmllint-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  close(fd);
  int status = 0;
  std::string out = Command(std::string("xmllint --noout ") + path + " 2>&1", status);
  unlink(path);
  return status == 0 ? out : "status " + std::to_string(status) + ": " + out;
}

TEST(MacroXmlBuiltins, WritesTheDocumentItWasGiven)
{
  CTForm_Data table;
  EXPECT_EQ(RunBody(table, "h = XML_Iniciar(\"?xml version=\\\"1.0\\\"?\"); XML_Abrir(h, \"a\"); "
                           "XML_Texto(h, \"x\", \"b\"); XML_Fechar(h); XML_Fechar(h); XML_Fechar(h);"
                           "p = XML_Parcial(h); c = h; r = XML_Finalizar(h); s = XML_Finalizar(h);"
                           "t = XML_Finalizar(c); XML_Abrir(c, \"z\");"),
            "");
  const std::string expected = "<?xml version=\"1.0\"?>\r\n   <a>\r\n      <b>x</b>\r\n   </a>\r\n";
  EXPECT_EQ(Text(Get(table, "r")), expected);
  EXPECT_EQ(Text(Get(table, "p")), expected);
  EXPECT_EQ(XmlLint(expected), "");
  // Finalised: the variable holds 0, and neither it nor a copy of the old
  // handle reaches the deleted document.
  EXPECT_EQ(Get(table, "h").GetType(), VAR_INT32);
  EXPECT_EQ(Text(Get(table, "s")), "");
  EXPECT_EQ(Text(Get(table, "t")), "");
}

TEST(MacroXmlBuiltins, EscapesTextsAndWritesUtf8WhenDeclared)
{
  CTForm_Data table;
  RunBody(table, "h = XML_Iniciar(\"?xml version=\\\"1.0\\\" encoding=\\\"UTF-8\\\"?\");"
                 "XML_Abrir(h, \"nota\", \"id=\\\"a&b<1>\\\" tipo='x&amp;y'\");"
                 "XML_Texto(h, \"ação < 5 & R&amp;D &#233; \\\"ok\\\"\", \"obs\");"
                 "XML_Texto(h, \"solto's\"); XML_Texto(h, \"v\", \"item\", \"\", \"n=\\\"1\\\"\");"
                 "r = XML_Finalizar(h);");
  std::string xml = Text(Get(table, "r"));
  EXPECT_EQ(XmlLint(xml), "");
  EXPECT_NE(xml.find("<nota id=\"a&amp;b&lt;1&gt;\" tipo='x&amp;y'>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<obs>a\xC3\xA7\xC3\xA3o &lt; 5 &amp; R&amp;D &#233; &quot;ok&quot;</obs>"), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("solto&apos;s"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<item n=\"1\">v</item>"), std::string::npos) << xml;

  // Read back: entities decoded, UTF-8 back in the program's code page.
  XmlDocument read;
  CTovVar error;
  ASSERT_TRUE(read.Parse(CTovVar(xml.c_str()), error)) << Text(error);
  struct Seen {
    std::vector<std::string> paths;
    std::vector<std::string> texts;
  } seen;
  CTovVar name("NOTA");
  read.ForEachElement(
      name,
      [](const CTovVar& path, const CTovVar& children, void* user) {
        auto* s = static_cast<Seen*>(user);
        s->paths.push_back(std::string(path.TextView()));
        for (int32_t i = 1; i <= children.Count(); ++i)
          s->texts.push_back(std::string(children.Item(i).Item(1).TextView()) + "=" +
                             std::string(children.Item(i).Item(2).TextView()));
      },
      &seen);
  EXPECT_EQ(Text(name), "nota");
  EXPECT_EQ(seen.paths, std::vector<std::string>{"XML.?xml.nota."});
  EXPECT_EQ(seen.texts, (std::vector<std::string>{"obs=ação < 5 & R&D é \"ok\"", "item=v"}));
}

TEST(MacroXmlBuiltins, DigestOfTheTexts)
{
  EXPECT_EQ(Text(Md5Hex("", 0)), "D41D8CD98F00B204E9800998ECF8427E");
  struct Vector {
    const char* input;
    const char* digest;
  } vectors[] = {
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const Vector& v : vectors)
    EXPECT_EQ(Text(Md5Hex(v.input, strlen(v.input))), v.digest) << v.input;

  // A larger block with every byte value, against md5sum.
  std::string block;
  for (int i = 0; i < 100000; ++i)
    block += char((i * 7919) & 0xFF);
  char path[] = "/tmp/vt-md5-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_EQ(write(fd, block.data(), block.size()), ssize_t(block.size()));
  close(fd);
  int status = 0;
  std::string sum = Command(std::string("md5sum ") + path, status);
  unlink(path);
  ASSERT_EQ(status, 0);
  std::string upper = sum.substr(0, 32);
  for (char& c : upper)
    c = char(toupper(uint8_t(c)));
  EXPECT_EQ(Text(Md5Hex(block.data(), block.size())), upper);

  CTForm_Data table;
  RunBody(table, "h = XML_Iniciar(); XML_Hash(h, \"Assinatura\"); r = XML_Finalizar(h);"
                 "g = XML_Iniciar(); XML_Abrir(g, \"a\"); XML_Texto(g, \"ab\"); XML_Texto(g, \"c\", \"b\");"
                 "XML_Fechar(g); XML_Hash(g, \"S\", \"D\"); s = XML_Finalizar(g);");
  EXPECT_EQ(Text(Get(table, "r")), "   <Assinatura>\r\n      <HASH>D41D8CD98F00B204E9800998ECF8427E</HASH>\r\n   </Assinatura>\r\n");
  // The texts in document order, "abc".
  EXPECT_NE(Text(Get(table, "s")).find("<D>900150983CD24FB0D6963F7D28E17F72</D>"), std::string::npos);
}

TEST(MacroXmlBuiltins, SigningSignsNothingAndSaysSo)
{
  CTForm_Data table;
  EXPECT_EQ(RunBody(table, "h = XML_Iniciar(); a = XML_Assinar(h); b = XML_Assinar(5); XML_Finalizar(h);"),
            "XML_Assinar: assinatura digital não disponível; o documento não foi assinado.\n");
  EXPECT_EQ(Get(table, "a").GetType(), VAR_INT32);
  EXPECT_EQ(Get(table, "a").ToInt(), 0);
  EXPECT_EQ(Text(Get(table, "b")), "");
}

TEST(XmlReader, ElementsAndFailures)
{
  XmlDocument d;
  CTovVar error;
  ASSERT_TRUE(d.Parse(CTovVar("<a/>"), error));
  const CTovVar& root = d.Root();
  ASSERT_EQ(root.Item(3).Count(), 1);
  EXPECT_EQ(Text(root.Item(3).Item(1).Item(1)), "a");
  EXPECT_EQ(root.Item(3).Item(1).Item(3).Count(), 0);

  ASSERT_TRUE(d.Parse(CTovVar("<a x=\"1\">um   dois<b>t</B><![CDATA[ <c>q</c> ]]></a>"), error));
  const CTovVar& a = d.Root().Item(3).Item(1);
  EXPECT_EQ(Text(a.Item(2)), "x=\"1\"");
  EXPECT_EQ(Text(a.Item(4)), "um dois");
  ASSERT_EQ(a.Item(3).Count(), 2);
  EXPECT_EQ(Text(a.Item(3).Item(2).Item(1)), "c");

  struct Bad {
    std::string text;
    const char* error;
  } bad[] = {
      {"<a b=x/y>", "Caracter não esperado"},
      {"<a><![CDATA[ texto", "Fim inesperado"},
      {"<a>&foo;</a>", "Entidade não definida"},
      {"<a>&#0;</a>", "Entidade não definida"},
      {[] {
         std::string s;
         for (int i = 0; i < 100000; ++i)
           s += "<a>";
         return s;
       }(),
       "Aninhamento excessivo"},
      {"<a x=\"" + std::string(XmlDocument::kMaxAttributeBytes + 1, 'v') + "\">", "Atributos longos demais"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xE7</a>", "Texto UTF-8 inválido"},
  };
  for (const Bad& b : bad) {
    EXPECT_FALSE(d.Parse(CTovVar(b.text.c_str()), error)) << b.text.substr(0, 40);
    EXPECT_EQ(Text(error), b.error) << b.text.substr(0, 40);
  }
  // A lone ampersand is taken as it is; an element without its end tag ends
  // with the text.
  ASSERT_TRUE(d.Parse(CTovVar("<a>A & B<b>"), error));
  EXPECT_EQ(Text(d.Root().Item(3).Item(1).Item(4)), "A & B");
}

}  // namespace
