// The XML document of the macro built-ins: its writer, its reader and the
// walker over elements of one name.
#include "macro/xmldocument.h"

#include <strings.h>

#include <apr_md5.h>

#include <cstring>
#include <string>
#include <utility>

#include "base/chartables.h"
#include "base/text.h"
#include "macro/macrohost.h"
#include "platform/textconv.h"

namespace {

// Positions, counted from 1, of an element's four values in its list; NewElement, WriteElement,
// CollectTexts and Walk all index through them.
enum ElementField : int32_t { kName = 1, kAttributes = 2, kChildren = 3, kText = 4 };

// A value that is not text is stored as the empty text, so readers of name, attributes and text
// can always take TextView; children start as an empty list.
CTovVar NewElement(const CTovVar& name, const CTovVar& attributes, const CTovVar& text = CTovVar(""))
{
  CTovVar e(ListDim{4, 1});
  e.Item(kName) = name.IsText() ? name : CTovVar("");
  e.Item(kAttributes) = attributes.IsText() ? attributes : CTovVar("");
  e.Item(kChildren) = CTovVar(ListDim{0, 1});
  e.Item(kText) = text.IsText() ? text : CTovVar("");
  return e;
}

bool IsNameByte(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ':';
}

// Length of the entity reference at s ("&amp;", "&#38;", "&#x26;"), 0 when
// the '&' starts none.
size_t EntityLength(std::string_view s)
{
  if (s.size() < 3 || s[0] != '&')
    return 0;
  size_t i = 1;
  if (s[i] == '#') {
    ++i;
    bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
    if (hex)
      ++i;
    size_t digits = 0;
    while (i < s.size() && digits < 8 &&
           ((s[i] >= '0' && s[i] <= '9') ||
            (hex && ((s[i] >= 'a' && s[i] <= 'f') || (s[i] >= 'A' && s[i] <= 'F'))))) {
      ++i;
      ++digits;
    }
    // Example: "&#x26;" reads the 'x' and two hex digits, stops at index 5 on ';' and returns 6;
    // "&#;" has no digits and returns 0, as does a run of nine digits, since reading stops after
    // eight.
    return digits > 0 && i < s.size() && s[i] == ';' ? i + 1 : 0;
  }
  size_t start = i;
  while (i < s.size() && i - start < 32 && IsNameByte(s[i]))
    ++i;
  return i > start && i < s.size() && s[i] == ';' ? i + 1 : 0;
}

// '&' that starts an entity reference is kept, so a text a macro escaped
// itself is not escaped twice.
void AppendEscaped(std::string& out, std::string_view s, bool quotes)
{
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
      case '&': {
        size_t n = EntityLength(s.substr(i));
        if (n) {
          out.append(s.substr(i, n));
          // n - 1 because the loop's ++i steps past the last byte of the reference.
          i += n - 1;
        } else {
          out += "&amp;";
        }
        break;
      }
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Quotes are escaped only in element text; inside an attribute value the delimiting quote
      // already ends the value, so the other kind is kept.
      case '"': out += quotes ? "&quot;" : "\""; break;
      case '\'': out += quotes ? "&apos;" : "'"; break;
      default: out += c;
    }
  }
}

// The attribute text as the macro wrote it (name="value" ...), with the
// contents of each quoted value escaped.
void AppendAttributes(std::string& out, std::string_view s)
{
  // Example: a="x<y" b='1&2' becomes a="x&lt;y" b='1&amp;2'; outside quoted values only '<' and a
  // bare '&' are escaped.
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '=') {
      out += c;
      size_t q = i + 1;
      while (q < s.size() && (s[q] == ' ' || s[q] == '\t'))
        out += s[q++];
      if (q < s.size() && (s[q] == '"' || s[q] == '\'')) {
        char quote = s[q];
        size_t end = s.find(quote, q + 1);
        // A value with no closing quote runs to the end of the text, and the closing quote is
        // still written.
        if (end == std::string_view::npos)
          end = s.size();
        out += quote;
        AppendEscaped(out, s.substr(q + 1, end - q - 1), false);
        out += quote;
        i = end + 1;
        continue;
      }
      i = q;
      continue;
    }
    if (c == '<')
      out += "&lt;";
    else if (c == '&' && !EntityLength(s.substr(i)))
      out += "&amp;";
    else
      out += c;
    ++i;
  }
}

// Example: a childless element a with text x gives <a>x</a> and CRLF after its indent; with
// children the start tag ends its own line, each child gets three more spaces and the end tag gets
// the element's indent.
void WriteElement(std::string& out, const CTovVar& e, const std::string& indent, bool isRoot)
{
  std::string_view name = e.Item(kName).TextView();
  std::string_view attributes = e.Item(kAttributes).TextView();
  const CTovVar& children = e.Item(kChildren);
  bool hasChildren = children.Count() > 0;
  // An element with neither name nor attributes writes no tags, only its escaped text and its
  // children.
  if (!name.empty() || !attributes.empty()) {
    out += indent;
    out += '<';
    out.append(name);
    if (!name.empty() && !attributes.empty())
      out += ' ';
    // The root's attribute text is the declaration: written as given.
    if (isRoot)
      out.append(attributes);
    else
      AppendAttributes(out, attributes);
    out += '>';
    if (hasChildren)
      out += "\r\n";
  }
  AppendEscaped(out, e.Item(kText).TextView(), true);
  std::string inner = indent + "   ";
  for (int32_t i = 1; i <= children.Count(); ++i)
    WriteElement(out, children.Item(i), inner, false);
  // A nameless element gets no end tag, so the writer root's header line is never closed.
  if (!name.empty()) {
    if (hasChildren)
      out += indent;
    out += "</";
    out.append(name);
    out += ">\r\n";
  }
}

// Own text first, then each child's texts depth first: the order in which WriteElement writes
// them.
void CollectTexts(std::string& out, const CTovVar& e)
{
  out.append(e.Item(kText).TextView());
  const CTovVar& children = e.Item(kChildren);
  for (int32_t i = 1; i <= children.Count(); ++i)
    CollectTexts(out, children.Item(i));
}

std::string ToUtf8(const std::string& cp1252)
{
  wxString wide = ToWx(cp1252);
  wxScopedCharBuffer utf8 = wide.utf8_str();
  return std::string(utf8.data(), utf8.length());
}

// Example: 'Encoding = "UTF-8"' is lowered, the search after the eight letters of "encoding" skips
// blanks and '=', stops on the quote and compares "utf-8" one byte further on; "utf8" is accepted
// too.
bool DeclarationSaysUtf8(std::string_view declaration)
{
  std::string lower(declaration);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
  size_t at = lower.find("encoding");
  if (at == std::string::npos)
    return false;
  at = lower.find_first_not_of(" \t\r\n=", at + 8);
  return at != std::string::npos && (lower.compare(at + 1, 5, "utf-8") == 0 || lower.compare(at + 1, 4, "utf8") == 0);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void SkipBlanks(const char*& p)
{
  while (IsBlank(*p))
    ++p;
}

// Decodes the entity reference at p into out; false for one this reader
// does not know.
bool DecodeEntity(const char*& p, std::string& out)
{
  // strnlen keeps the scan inside the string; 48 bytes cover the longest reference EntityLength
  // accepts, a 32-byte name between '&' and ';'.
  size_t n = EntityLength(std::string_view(p, strnlen(p, 48)));
  if (!n) {
    out += *p++;  // a lone '&' is taken as it is
    return true;
  }
  std::string_view ref(p + 1, n - 2);
  static const struct {
    const char* name;
    char c;
  } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& e : kNamed)
    if (ref == e.name) {
      out += e.c;
      p += n;
      return true;
    }
  if (ref[0] != '#')
    return false;
  bool hex = ref[1] == 'x' || ref[1] == 'X';
  unsigned long code = std::strtoul(std::string(ref.substr(hex ? 2 : 1)).c_str(), nullptr, hex ? 16 : 10);
  // Zero and values past the Unicode range count as unknown and fail the parse; code points above
  // 0xFFFF, and those UnicodeToCp1252 gives 0 for, become '?'.
  if (code == 0 || code > 0x10FFFF)
    return false;
  int c = code <= 0xFFFF ? UnicodeToCp1252(wchar_t(code)) : 0;
  out += c ? char(c) : '?';
  p += n;
  return true;
}

}  // namespace

CTovVar Md5Hex(const void* bytes, size_t length)
{
  unsigned char digest[APR_MD5_DIGESTSIZE];
  apr_md5(digest, bytes, length);
  static const char kHex[] = "0123456789ABCDEF";
  char text[2 * APR_MD5_DIGESTSIZE + 1];
  for (int i = 0; i < APR_MD5_DIGESTSIZE; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 15];
  }
  text[2 * APR_MD5_DIGESTSIZE] = 0;
  return CTovVar(text);
}

XmlDocument::XmlDocument(const CTovVar& header)
    : root_(NewElement(CTovVar(""), header)), path_(ListDim{0, 1})
{
}

XmlDocument::XmlDocument() : root_(NewElement(CTovVar("XML"), CTovVar(""))), path_(ListDim{0, 1}) {}

// path_ holds, for each open level, the index of the child to go into, so the open element is
// found by walking down from the root; an empty path_ gives the root itself.
CTovVar& XmlDocument::Current()
{
  CTovVar* e = &root_;
  for (int32_t i = 1; i <= path_.Count(); ++i)
    e = &e->Item(kChildren).Item(path_.Item(i).ToInt());
  return *e;
}

void XmlDocument::OpenElement(const CTovVar& name, const CTovVar& attributes)
{
  // The index Append returns is what Current later hands to Item, so the new element becomes the
  // open one.
  int32_t index = Current().Item(kChildren).Append(NewElement(name, attributes));
  path_.Append(CTovVar(index));
}

void XmlDocument::AddText(const CTovVar& text, const CTovVar& name, const CTovVar& attributes)
{
  CTovVar& current = Current();
  // A missing or empty name appends the text to the open element's own text; a text that is not
  // text adds nothing.
  if (!name.IsText() || name.Length() == 0) {
    if (text.IsText())
      current.Item(kText) += text;
    return;
  }
  current.Item(kChildren).Append(NewElement(name, attributes, text));
}

void XmlDocument::CloseElement()
{
  if (path_.Count() > 0)
    path_.RemoveItem(path_.Count());
}

bool XmlDocument::DeclaresUtf8() const { return DeclarationSaysUtf8(root_.Item(kAttributes).TextView()); }

void XmlDocument::AddDigest(const CTovVar& outer, const CTovVar& inner)
{
  std::string texts;
  // Texts are gathered before the digest element is added, so the digest never covers itself.
  CollectTexts(texts, root_);
  if (DeclaresUtf8())
    texts = ToUtf8(texts);
  CTovVar digest = Md5Hex(texts.data(), texts.size());
  // The digest element goes into the open element and is closed again, leaving that element open.
  OpenElement(outer, CTovVar(""));
  AddText(digest, inner);
  CloseElement();
}

bool XmlDocument::Sign()
{
  AddMacroLog("XML_Assinar: assinatura digital não disponível; o documento não foi assinado.\n");
  return false;
}

CTovVar XmlDocument::GetXmlText() const
{
  std::string out;
  WriteElement(out, root_, "", true);
  if (DeclaresUtf8())
    out = ToUtf8(out);
  return BytesToText(out.data(), int32_t(out.size()));
}

bool XmlDocument::Parse(const CTovVar& text, CTovVar& error)
{
  // The tree is reset before anything is checked, so after a failure it holds only the nodes read
  // before it.
  root_ = NewElement(CTovVar("XML"), CTovVar(""));
  path_ = CTovVar(ListDim{0, 1});
  error = CTovVar("");
  if (!text.IsText())
    return true;
  std::string source(text.TextView());
  const char* start = source.c_str();
  SkipBlanks(start);
  // Conversion happens only when the first non-blank bytes are "<?xml", in any case, and the
  // declaration up to "?>" says UTF-8.
  if (strncasecmp(start, "<?xml", 5) == 0) {
    const char* end = std::strstr(start, "?>");
    if (end && DeclarationSaysUtf8(std::string_view(start, size_t(end - start)))) {
      wxString wide = wxString::FromUTF8(source.data(), source.size());
      // The source is not empty here, so an empty conversion means the bytes are not valid UTF-8.
      if (wide.empty()) {
        error = CTovVar("Texto UTF-8 inválido");
        return false;
      }
      source = FromWx(wide);
    }
  }
  const char* p = source.c_str();
  bool ok = true;
  // 4 for "XML.", the root's share of the dotted path that ForEachElement builds.
  const size_t rootPath = size_t(root_.Item(kName).Length()) + 1;
  while (*p && ok)
    ok = ParseNode(p, error, 0, rootPath);
  return ok;
}

bool XmlDocument::ParseNode(const char*& p, CTovVar& error, int32_t depth, size_t pathBytes)
{
  // Each nested element or CDATA level adds one to depth, so at most kMaxDepth + 1 levels of
  // recursion are entered.
  if (depth > kMaxDepth) {
    error = CTovVar("Aninhamento excessivo");
    return false;
  }
  SkipBlanks(p);
  // The content between the CDATA opener and "]]>" is read as nodes, each a nested level, not kept
  // as raw text.
  if (strncasecmp(p, "<![CDATA[", 9) == 0) {
    p += 9;
    SkipBlanks(p);
    for (;;) {
      SkipBlanks(p);
      if (!*p) {
        error = CTovVar("Fim inesperado");
        return false;
      }
      if (std::strncmp(p, "]]>", 3) == 0) {
        p += 3;
        return true;
      }
      if (!ParseNode(p, error, depth + 1, pathBytes)) {
        // An inner failure with no reason, or one from a self-closing tag not ending in '>', is
        // reported as an unexpected end.
        if (error.Length() == 0 || std::strcmp(error.GetText(), "Caracter não esperado") == 0)
          error = CTovVar("Fim inesperado");
        return false;
      }
    }
  }
  // Character data up to the next '<': leading blanks were skipped above, each run of spaces
  // becomes one space and entities are decoded.
  if (*p != '<') {
    std::string data;
    while (*p && *p != '<') {
      if (*p == ' ') {
        data += ' ';
        while (*p == ' ')
          ++p;
      } else if (*p == '&') {
        if (!DecodeEntity(p, data)) {
          error = CTovVar("Entidade não definida");
          return false;
        }
      } else {
        data += *p++;
      }
    }
    AddText(BytesToText(data.data(), int32_t(data.size())), CTovVar(""));
    return true;
  }
  ++p;
  const char* nameStart = p;
  while (*p && *p != ' ' && *p != '\t' && *p != '/' && *p != '>')
    ++p;
  std::string name(nameStart, size_t(p - nameStart));
  SkipBlanks(p);
  const char* attributesStart = p;
  while (*p && *p != '>' && *p != '/')
    ++p;
  size_t attributesLength = size_t(p - attributesStart);
  if (attributesLength > size_t(kMaxAttributeBytes) || name.size() > size_t(kMaxAttributeBytes)) {
    error = CTovVar("Atributos longos demais");
    return false;
  }
  // Example: under the root (pathBytes 4) an element "ab" gives 4 + 2 + 1 = 7, the length of
  // "XML.ab.".
  const size_t elementPath = pathBytes + name.size() + 1;
  if (elementPath > size_t(kMaxPathBytes)) {
    error = CTovVar("Aninhamento excessivo");
    return false;
  }
  OpenElement(BytesToText(name.data(), int32_t(name.size())),
              BytesToText(attributesStart, int32_t(attributesLength)));
  // Self-closing: the element is closed at once and a '>', after optional blanks, must follow.
  if (*p == '/') {
    CloseElement();
    ++p;
    SkipBlanks(p);
    if (*p == '>') {
      ++p;
      return true;
    }
    error = CTovVar("Caracter não esperado");
    return false;
  }
  if (*p == '>')
    ++p;
  std::string endTag = "</" + name + ">";
  while (*p) {
    SkipBlanks(p);
    // End tags compare without case; blanks before them are skipped, but none are allowed inside
    // them.
    if (strncasecmp(p, endTag.c_str(), endTag.size()) == 0) {
      p = std::strchr(p, '>') + 1;
      CloseElement();
      return true;
    }
    if (!*p)
      break;
    if (!ParseNode(p, error, depth + 1, elementPath))
      return false;
  }
  // An element whose end tag never comes takes every following node as a child and still succeeds
  // when the text ends.
  return true;
}

namespace {

// path holds the parent's dotted path: the element's name and a dot are
// added on the way down and cut on the way up, so the walk costs what the
// names do, however deep they nest.
void Walk(const CTovVar& e, CTovVar& path, const CTovVar& name, XmlDocument::ElementCallback callback, void* user)
{
  const int32_t parentLength = path.Length();
  std::string_view own = e.Item(kName).TextView();
  // An element whose name and dot would push the path past kMaxPathBytes is skipped with its whole
  // subtree.
  if (own.size() + 1 > size_t(XmlDocument::kMaxPathBytes - parentLength))
    return;
  if (!own.empty())
    path.AppendText(own.data(), int32_t(own.size()));
  path.AppendChar('.');
  CTovVar lowered = e.Item(kName);
  LowerInPlace(lowered.TextBuffer(), lowered.Length());
  const CTovVar& children = e.Item(kChildren);
  if (lowered.TextView() == name.TextView()) {
    // Each child gives one [name, own text] pair; its descendants' texts are not included.
    CTovVar pairs(ListDim{0, 1});
    for (int32_t i = 1; i <= children.Count(); ++i) {
      CTovVar pair(ListDim{2, 1});
      pair.Item(1) = children.Item(i).Item(kName);
      pair.Item(2) = children.Item(i).Item(kText);
      pairs.Append(pair);
    }
    // The callback runs before the element's children are walked, so matches arrive in document
    // order.
    callback(path, pairs, user);
  }
  for (int32_t i = 1; i <= children.Count(); ++i)
    Walk(children.Item(i), path, name, callback, user);
  path.SetTextLength(parentLength);
}

}  // namespace

void XmlDocument::ForEachElement(CTovVar& name, ElementCallback callback, void* user) const
{
  if (!name.IsText() || !callback)
    return;
  LowerInPlace(name.TextBuffer(), name.Length());
  CTovVar path("");
  path.SetBlockGrowth(true);
  Walk(root_, path, name, callback, user);
}
