// The XML built-ins and the document behind them: the text written, checked
// by xmllint, its digest, read back, and hostile input refused.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "childbound.h"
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

// What a walk reported: how many elements, and the longest path.
struct Walked {
  int64_t elements = 0;
  size_t longestPath = 0;
};

Walked WalkElements(const XmlDocument& d, const char* name)
{
  Walked w;
  CTovVar wanted(name);
  d.ForEachElement(
      wanted,
      [](const CTovVar& path, const CTovVar&, void* user) {
        auto* walked = static_cast<Walked*>(user);
        ++walked->elements;
        walked->longestPath = std::max(walked->longestPath, size_t(path.Length()));
      },
      &w);
  return w;
}

// levels nested elements with names of nameBytes bytes around leaves "<x/>".
std::string NestedNames(int levels, size_t nameBytes, int leaves)
{
  std::string s;
  std::vector<std::string> names;
  for (int i = 0; i < levels; ++i) {
    names.push_back(std::string(nameBytes - 4, 'n') + std::to_string(1000 + i));
    s += "<" + names.back() + ">";
  }
  for (int i = 0; i < leaves; ++i)
    s += "<x/>";
  for (int i = levels - 1; i >= 0; --i)
    s += "</" + names[size_t(i)] + ">";
  return s;
}

TEST(XmlReader, PathsOfNestedNamesAreBoundedAndLargeDocumentsWalkedWhole)
{
  // Deep long names: 230 levels of 64,000-byte names around 2,000 leaves
  // (30 MB) would give every leaf a path of 15 MB. Refused by the reader.
  childbound::ExpectBounded(60, 200, [] {
    XmlDocument d;
    CTovVar error;
    if (!d.Parse(CTovVar(NestedNames(230, 64000, 2000).c_str()), error)) {
      return Text(error) == "Aninhamento excessivo" ? std::string() : "error " + Text(error);
    }
    Walked w = WalkElements(d, "x");
    return "accepted, " + std::to_string(w.elements) + " leaves with paths of " + std::to_string(w.longestPath);
  });

  // Up to the bound the document is read and walked whole: the leaves of an
  // element named with 65,529 bytes just fit ("XML." name ".x."), one byte
  // more does not; 60 levels of 1,000-byte names hold 2,000 leaves.
  childbound::ExpectBounded(60, 200, [] {
    std::string wrong;
    XmlDocument d;
    CTovVar error;
    const size_t fits = size_t(XmlDocument::kMaxPathBytes) - 7;
    if (!d.Parse(CTovVar(NestedNames(1, fits, 3).c_str()), error))
      wrong += "the longest path refused: " + Text(error) + "; ";
    else if (Walked w = WalkElements(d, "x"); w.elements != 3 || w.longestPath != size_t(XmlDocument::kMaxPathBytes))
      wrong += "the longest path walked wrong; ";
    if (d.Parse(CTovVar(NestedNames(1, fits + 1, 3).c_str()), error) || Text(error) != "Aninhamento excessivo")
      wrong += "a path one byte too long accepted; ";
    if (!d.Parse(CTovVar(NestedNames(60, 1000, 2000).c_str()), error))
      wrong += "60 levels refused: " + Text(error) + "; ";
    else if (Walked w = WalkElements(d, "x"); w.elements != 2000 || w.longestPath != 4 + 60 * 1001 + 2)
      wrong += "60 levels walked wrong; ";
    return wrong;
  });

  // An ordinary document of 30 MB: every record reported. Under
  // AddressSanitizer, where memory goes unmeasured and each of the tree's
  // allocations costs many times more, a tenth of it walks the same code in
  // the test's time.
  childbound::ExpectBounded(60, 800, [] {
    std::string s = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><lista>";
    int64_t records = 0;
    while (s.size() < (childbound::kAddressSanitizer ? size_t(3) << 20 : size_t(30) << 20)) {
      s += "<item><codigo>" + std::to_string(100000 + records) +
           "</codigo><descricao>Produto de teste numero " + std::to_string(records) +
           " com uma descricao</descricao><valor>12.50</valor></item>";
      ++records;
    }
    s += "</lista>";
    XmlDocument d;
    CTovVar error;
    if (!d.Parse(CTovVar(s.c_str()), error))
      return "refused: " + Text(error);
    Walked w = WalkElements(d, "item");
    if (w.elements != records || w.longestPath != std::string("XML.?xml.lista.item.").size())
      return "walked " + std::to_string(w.elements) + " of " + std::to_string(records);
    return std::string();
  });
}

}  // namespace
