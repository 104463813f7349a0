#include "htmledit/htmleditor.h"
#include "htmledit/htmleditwindow.h"

#include <dlfcn.h>

#include <chrono>
#include <cstring>

#include <wx/app.h>
#include <wx/sizer.h>
#include <wx/utils.h>
#include <wx/webview.h>
#include <wx/weakref.h>

#include "base/text.h"
#include "htmledit/editor_js.h"
#include "platform/textconv.h"
#include "screens/tovjan.h"

const wxEventType gHtmlMacroClickType = wxNewEventType();
const wxEventType gHtmlEditorKeyType = wxNewEventType();
const wxEventType gHtmlEditorMenuType = wxNewEventType();
const wxEventType gHtmlEditorUpdateType = wxNewEventType();

namespace {

// The engine needs a while to start its page; a view that never gets ready
// (no display, a broken engine) must not hang the program.
constexpr int kReadyTimeoutMs = 15000;

// Characters of a document handed to or fetched from the page in one script.
constexpr size_t kScriptPiece = size_t(256) << 10;

const wxString kMessageHandler(L"tovhost");

bool IsNameByte(char c)
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whitespace as the HTML tokenizer sees it between attributes.
bool IsTagSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// "<tov:fill text=x>" -> "<TOV:FILL text=x>": the tag name in upper case.
std::string UpperTagName(const std::string& tag)
{
  std::string out = tag;
  size_t i = 1;
  if (i < out.size() && out[i] == '/')
    ++i;
  for (; i < out.size() && (IsNameByte(out[i]) || out[i] == ':'); ++i)
    if (out[i] >= 'a' && out[i] <= 'z')
      out[i] = char(out[i] - 32);
  return out;
}

// The engine's HTML parser moves unknown elements out of tables, folds CR LF
// into LF and lower-cases tags, but keeps a comment where it stands, in any
// context, with its text unchanged. So the template's TOV elements travel
// through the page as comments "<!--vtov:KIND PARTS-->" whose parts are the
// original bytes with everything but plain ASCII written as %XX: no CR, no
// "-", no ">" and no quote can reach the parser. Kinds: m (a macro: its open
// tag and its code), t (any other TOV tag), c (bytes to give back as they
// were). A c carrier also stands inside attribute values, quoted or not: it
// holds no blank and no "=" ("c_" and the bytes, "=" written as %3D).
constexpr std::string_view kCarrierOpen = "<!--vtov:";

bool IsPlainCarriedByte(unsigned char c)
{
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
    return true;
  return std::strchr("!#$()*+,./:;=?@[]^_{|}~", c) != nullptr && c != 0;
}

std::string EncodeCarried(std::string_view bytes, bool equalsEncoded = false)
{
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2 + 1);
  for (unsigned char c : bytes) {
    if (IsPlainCarriedByte(c) && !(equalsEncoded && c == '=')) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool DecodeCarried(std::string_view text, std::string& out)
{
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      int hi = i + 2 < text.size() ? HexDigitValue(text[i + 1]) : -1;
      int lo = hi >= 0 ? HexDigitValue(text[i + 2]) : -1;
      if (lo < 0)
        return false;
      out += char(hi * 16 + lo);
      i += 2;
    } else if (IsPlainCarriedByte(c)) {
      out += char(c);
    } else {
      return false;
    }
  }
  return true;
}

std::string Carrier(char kind, std::string_view first, const std::string_view* second = nullptr)
{
  std::string out(kCarrierOpen);
  out += kind;
  out += kind == 'c' ? '_' : ' ';
  out += EncodeCarried(first, kind == 'c');
  if (second) {
    out += ' ';
    out += EncodeCarried(*second);
  }
  out += "-->";
  return out;
}

// The bytes a carrier's data (after "vtov:") stands for; false when the data
// is not one of ours.
bool CarrierBytes(std::string_view data, std::string& out)
{
  if (data.size() < 2 || data[1] != (data[0] == 'c' ? '_' : ' '))
    return false;
  char kind = data[0];
  std::string_view rest = data.substr(2);
  size_t space = rest.find(' ');
  std::string first;
  std::string second;
  if (kind == 'm') {
    if (space == std::string_view::npos || !DecodeCarried(rest.substr(0, space), first) ||
        !DecodeCarried(rest.substr(space + 1), second))
      return false;
    out = UpperTagName(first) + second + "</TOV:MACRO>";
    return true;
  }
  if (space != std::string_view::npos || !DecodeCarried(rest, first))
    return false;
  if (kind == 't')
    out = UpperTagName(first);
  else if (kind == 'c')
    out = first;
  else
    return false;
  return true;
}

// Every carrier inside a text written back as the bytes it stands for.
std::string RestoreCarriers(const std::string& text)
{
  if (text.find(kCarrierOpen) == std::string::npos)
    return text;
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t at = text.find(kCarrierOpen, i);
    size_t end = at == std::string::npos ? at : text.find("-->", at + kCarrierOpen.size());
    if (end == std::string::npos) {
      out.append(text, i, std::string::npos);
      break;
    }
    out.append(text, i, at - i);
    std::string bytes;
    size_t dataStart = at + kCarrierOpen.size();
    if (CarrierBytes(std::string_view(text).substr(dataStart, end - dataStart), bytes))
      out += bytes;
    else
      out.append(text, at, end + 3 - at);
    i = end + 3;
  }
  return out;
}

// In attribute values and in text-only elements such as <textarea> the
// page's serialiser writes "<" and ">" as references, which would turn the
// field marks there into plain text. They travel as two characters outside
// CP1252 (small less-than and greater-than) that the serialiser leaves
// alone, and come back from the page as these references.
constexpr std::string_view kLessThanRef = "&#xFE64;";
constexpr std::string_view kGreaterThanRef = "&#xFE65;";
constexpr std::string_view kLessThanBack = "&#65124;";
constexpr std::string_view kGreaterThanBack = "&#65125;";

void AppendAngleSafe(std::string& out, std::string_view text)
{
  for (char c : text) {
    if (c == '<')
      out += kLessThanRef;
    else if (c == '>')
      out += kGreaterThanRef;
    else
      out += c;
  }
}

std::string RestoreAngles(std::string_view text)
{
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, kLessThanBack.size(), kLessThanBack) == 0) {
      out += '<';
      i += kLessThanBack.size();
    } else if (text.compare(i, kGreaterThanBack.size(), kGreaterThanBack) == 0) {
      out += '>';
      i += kGreaterThanBack.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string LowerAscii(std::string_view text)
{
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z')
      c = char(c + 32);
  return out;
}

// "vtov-" and digits: the name of an attribute that carries bytes.
bool IsCarrierAttribute(std::string_view name)
{
  if (name.size() <= 5 || name.compare(0, 5, "vtov-") != 0)
    return false;
  for (size_t k = 5; k < name.size(); ++k)
    if (name[k] < '0' || name[k] > '9')
      return false;
  return true;
}

// Elements whose content the parser reads as text up to their end tag:
// raw text is serialised as it is, escapable text (RCDATA) with references.
bool IsRawTextElement(const std::string& name)
{
  return name == "script" || name == "style" || name == "xmp" || name == "iframe" || name == "noembed" ||
         name == "noframes" || name == "noscript";
}
bool IsEscapableTextElement(const std::string& name) { return name == "textarea" || name == "title"; }

// Where the content of a text element that starts at `from` ends (its end
// tag, or the end of the text).
size_t TextElementEnd(const std::string& html, const std::string& name, size_t from)
{
  size_t end = FindNoCase(html, "</" + name, from);
  return end == std::string::npos ? html.size() : end;
}

// A pass over a template that copies its text and rewrites its markup, as
// the HTML tokenizer reads it: Pass handles comments (Comment), markup of
// its own (OwnMarkup) and the attributes of start tags (Attribute).
template <class Pass>
class MarkupPass {
 public:
  std::string Run()
  {
    Pass& pass = static_cast<Pass&>(*this);
    size_t i = 0;
    while (i < n_) {
      size_t lt = s_.find('<', i);
      if (lt == std::string::npos) {
        out_.append(s_, i, std::string::npos);
        break;
      }
      out_.append(s_, i, lt - i);
      size_t next = 0;
      if (s_.compare(lt, 4, "<!--") == 0) {
        i = pass.Comment(lt);
      } else if (pass.OwnMarkup(lt, next)) {
        i = next;
      } else if (lt + 1 < n_ && IsLetter(s_[lt + 1])) {
        i = pass.StartTag(lt);
      } else {
        out_ += '<';
        i = lt + 1;
      }
    }
    return std::move(out_);
  }

 protected:
  MarkupPass(const std::string& html, size_t reserve) : s_(html), n_(html.size()) { out_.reserve(reserve); }

  // Markup of the pass's own at lt, appended, and the position after it;
  // false when there is none.
  bool OwnMarkup(size_t, size_t&) { return false; }

  // Copies the start tag at lt: its name, the blanks and "/" between its
  // attributes and its ">"; each attribute at j goes to the pass, which
  // appends what stands for it and returns where the tag goes on. The tag's
  // name in lower case; j ends after the tag (or at the end of the text).
  std::string CopyStartTag(size_t lt, size_t& j)
  {
    Pass& pass = static_cast<Pass&>(*this);
    j = lt + 1;
    while (j < n_ && !IsTagSpace(s_[j]) && s_[j] != '/' && s_[j] != '>')
      ++j;
    std::string name = LowerAscii(std::string_view(s_).substr(lt + 1, j - lt - 1));
    out_.append(s_, lt, j - lt);
    while (j < n_) {
      char c = s_[j];
      if (c == '>') {
        out_ += '>';
        ++j;
        break;
      }
      if (IsTagSpace(c) || c == '/') {
        out_ += c;
        ++j;
        continue;
      }
      j = pass.Attribute(j);
    }
    return name;
  }

  // The end of the attribute name at j. A name may begin with "=" (the
  // tokenizer takes it as its first byte).
  size_t AttributeNameEnd(size_t j) const
  {
    ++j;
    while (j < n_ && !IsTagSpace(s_[j]) && s_[j] != '/' && s_[j] != '>' && s_[j] != '=')
      ++j;
    return j;
  }

  const std::string& s_;
  const size_t n_;
  std::string out_;
};

class TemplateEscaper : public MarkupPass<TemplateEscaper> {
 public:
  explicit TemplateEscaper(const std::string& html) : MarkupPass(html, html.size() + html.size() / 4 + 64) {}

 private:
  friend class MarkupPass<TemplateEscaper>;

  bool OwnMarkup(size_t lt, size_t& next)
  {
    std::string carried;
    if (!TovElementAt(lt, carried, next))
      return false;
    out_ += carried;
    return true;
  }

  // A TOV element at `at` that ends by `limit`: its carrier and the
  // position after it.
  bool TovElementAt(size_t at, std::string& carrier, size_t& next, size_t limit = std::string::npos) const
  {
    if (s_[at] != '<')
      return false;
    bool closing = at + 1 < n_ && s_[at + 1] == '/';
    size_t nameStart = at + (closing ? 2 : 1);
    if (!StartsWithNoCase(s_, nameStart, "TOV:"))
      return false;
    std::string_view text(s_);
    size_t gt = s_.find('>', nameStart);
    if (gt == std::string::npos) {
      if (limit < n_)
        return false;
      // An unfinished tag at the end: kept as it is.
      carrier = Carrier('c', text.substr(at));
      next = n_;
      return true;
    }
    if (gt >= limit)
      return false;
    size_t nameEnd = nameStart + 4;
    while (nameEnd < gt && IsNameByte(s_[nameEnd]))
      ++nameEnd;
    bool macro = !closing && nameEnd - nameStart == 9 && StartsWithNoCase(s_, nameStart, "TOV:MACRO");
    if (macro && gt + 1 < noMacroEndFrom_) {
      // A search from anywhere before the end found last finds that end
      // again (macros inside a text element may not be consumed).
      size_t close = gt + 1 >= lastMacroSearch_ && gt + 1 <= lastMacroEnd_ ? lastMacroEnd_
                                                                             : FindNoCase(s_, "</TOV:MACRO", gt + 1);
      lastMacroSearch_ = gt + 1;
      lastMacroEnd_ = close;
      // Once no end follows, none follows any later macro either: a text of
      // unfinished macros is not searched again for each of them.
      if (close == std::string::npos)
        noMacroEndFrom_ = gt + 1;
      if (close != std::string::npos) {
        size_t closeEnd = s_.find('>', close);
        next = closeEnd == std::string::npos ? n_ : closeEnd + 1;
        if (next > limit)
          return false;
        std::string_view code = text.substr(gt + 1, close - gt - 1);
        carrier = Carrier('m', text.substr(at, gt + 1 - at), &code);
        return true;
      }
    }
    carrier = Carrier('t', text.substr(at, gt + 1 - at));
    next = gt + 1;
    return true;
  }

  // The same inside a tag or a text element, where it can only be bytes.
  bool CarriedBytesAt(size_t at, std::string& carrier, size_t& next, size_t limit = std::string::npos) const
  {
    std::string ignored;
    if (!TovElementAt(at, ignored, next, limit))
      return false;
    carrier = Carrier('c', std::string_view(s_).substr(at, next - at));
    return true;
  }

  // Where a mark that starts at lt ends for the templates: after its "-->".
  size_t CommentEnd(size_t lt) const
  {
    size_t end = FindFrom(closeFind_, "-->", lt + 4);
    return end == std::string::npos ? n_ : end + 3;
  }

  // Where the comment at lt ends for the page's parser: "<!-->" and
  // "<!--->" are whole comments, and "--!>" ends one as "-->" does. odd:
  // it ended otherwise than by "-->", which the page writes back as "-->".
  size_t ParsedCommentEnd(size_t lt, bool& odd) const
  {
    const size_t body = lt + 4;
    odd = true;
    if (body < n_ && s_[body] == '>')
      return body + 1;
    if (body + 1 < n_ && s_[body] == '-' && s_[body + 1] == '>')
      return body + 2;
    size_t close = FindFrom(closeFind_, "-->", body);
    size_t bang = FindFrom(bangFind_, "--!>", body);
    if (bang < close)
      return bang + 4;
    odd = false;
    return close == std::string::npos ? n_ : close + 3;
  }

  // The first pattern at or after from, remembered: the searches of a pass
  // only move forward, so a text of many comments is not read again for each.
  struct Found {
    size_t from = std::string::npos;
    size_t at = std::string::npos;
  };
  size_t FindFrom(Found& f, const char* pattern, size_t from) const
  {
    if (f.from != std::string::npos && from >= f.from && from <= f.at)
      return f.at;
    f.from = from;
    f.at = s_.find(pattern, from);
    return f.at;
  }

  // Comments go through the parser unchanged; one that looks like a carrier
  // or that the page would write back otherwise is carried itself.
  size_t Comment(size_t lt)
  {
    bool odd = false;
    size_t stop = ParsedCommentEnd(lt, odd);
    if (odd || s_.compare(lt, kCarrierOpen.size(), kCarrierOpen) == 0)
      out_ += Carrier('c', std::string_view(s_).substr(lt, stop - lt));
    else
      out_.append(s_, lt, stop - lt);
    return stop;
  }

  // A reference at j to one of the stand-ins of "<" and ">" ("&#65124;",
  // "&#xfe65", ...): where it ends, or 0. Such text travels carried, or it
  // would come back as the character it stands in for.
  size_t StandInReferenceEnd(size_t j) const
  {
    if (s_.compare(j, 2, "&#") != 0)
      return 0;
    size_t k = j + 2;
    bool hex = k < n_ && (s_[k] == 'x' || s_[k] == 'X');
    if (hex)
      ++k;
    uint32_t value = 0;
    size_t digits = k;
    for (; k < n_; ++k) {
      int d = hex ? HexDigitValue(s_[k]) : (s_[k] >= '0' && s_[k] <= '9' ? s_[k] - '0' : -1);
      if (d < 0)
        break;
      value = value > 0x10FFFF ? value : value * (hex ? 16 : 10) + uint32_t(d);
    }
    if (k == digits || (value != 0xFE64 && value != 0xFE65))
      return 0;
    return k < n_ && s_[k] == ';' ? k + 1 : k;
  }

  size_t StartTag(size_t lt)
  {
    carriedAttributes_ = 0;
    size_t j = 0;
    const std::string name = CopyStartTag(lt, j);
    if (j >= n_)
      return n_;
    if (IsRawTextElement(name) || IsEscapableTextElement(name)) {
      size_t end = TextElementEnd(s_, name, j);
      TextContent(j, end, IsEscapableTextElement(name));
      return end;
    }
    if (name == "plaintext") {
      TextContent(j, n_, false);
      return n_;
    }
    return j;
  }

  size_t Attribute(size_t j)
  {
    // A mark or a TOV element where an attribute would stand (the template
    // fills attributes in there): an attribute of our own carries it, as
    // attribute names are lower-cased.
    std::string carrier;
    size_t next = 0;
    size_t stop = 0;
    const size_t nameEnd = AttributeNameEnd(j);
    if (s_.compare(j, 4, "<!--") == 0)
      stop = CommentEnd(j);
    else if (TovElementAt(j, carrier, next))
      stop = next;
    else if (IsCarrierAttribute(LowerAscii(std::string_view(s_).substr(j, nameEnd - j))))
      stop = AttributeEnd(nameEnd);  // would be read back as one of ours
    if (stop) {
      out_ += "vtov-" + std::to_string(carriedAttributes_++) + "=\"" +
              EncodeCarried(std::string_view(s_).substr(j, stop - j)) + "\"";
      return stop;
    }
    out_.append(s_, j, nameEnd - j);
    const size_t k = ValueStart(nameEnd);
    if (k == std::string::npos)
      return nameEnd;
    out_.append(s_, nameEnd, k - nameEnd);
    return AttributeValue(k);
  }

  // Where the value of the attribute whose name ends at nameEnd starts (past
  // the "=" and the blanks around it); npos for an attribute without one.
  size_t ValueStart(size_t nameEnd) const
  {
    size_t k = nameEnd;
    while (k < n_ && IsTagSpace(s_[k]))
      ++k;
    if (k >= n_ || s_[k] != '=')
      return std::string::npos;
    ++k;
    while (k < n_ && IsTagSpace(s_[k]))
      ++k;
    return k;
  }

  // The end of the attribute whose name ends at nameEnd, as the tokenizer
  // reads its value.
  size_t AttributeEnd(size_t nameEnd) const
  {
    size_t k = ValueStart(nameEnd);
    if (k == std::string::npos)
      return nameEnd;
    if (k < n_ && (s_[k] == '"' || s_[k] == '\'')) {
      size_t close = s_.find(s_[k], k + 1);
      return close == std::string::npos ? n_ : close + 1;
    }
    while (k < n_ && !IsTagSpace(s_[k]) && s_[k] != '>')
      ++k;
    return k;
  }

  size_t AttributeValue(size_t j)
  {
    if (j >= n_)
      return j;
    char quote = s_[j] == '"' || s_[j] == '\'' ? s_[j] : 0;
    if (quote)
      out_ += s_[j++];
    std::string carrier;
    size_t next = 0;
    while (j < n_) {
      char c = s_[j];
      if (quote ? c == quote : (IsTagSpace(c) || c == '>'))
        break;
      // A macro's code may hold quotes: the whole element is carried.
      if (CarriedBytesAt(j, carrier, next)) {
        AppendAngleSafe(out_, carrier);
        j = next;
        continue;
      }
      // Without quotes a mark's ">" would end the tag, and a blank in it
      // the value: the mark is carried.
      if (!quote && s_.compare(j, 4, "<!--") == 0) {
        size_t stop = CommentEnd(j);
        AppendAngleSafe(out_, Carrier('c', std::string_view(s_).substr(j, stop - j)));
        j = stop;
        continue;
      }
      // Text that looks like the editor's own carriers travels as itself.
      size_t carried = s_.compare(j, kCarrierOpen.size(), kCarrierOpen) == 0 ? j + kCarrierOpen.size()
                                                                              : StandInReferenceEnd(j);
      if (carried) {
        AppendAngleSafe(out_, Carrier('c', std::string_view(s_).substr(j, carried - j)));
        j = carried;
        continue;
      }
      AppendAngleSafe(out_, std::string_view(&s_[j], 1));
      ++j;
    }
    if (quote && j < n_)
      out_ += s_[j++];
    return j;
  }

  void TextContent(size_t from, size_t to, bool escapable)
  {
    std::string carrier;
    size_t next = 0;
    size_t j = from;
    while (j < to) {
      size_t lt = s_.find('<', j);
      if (lt == std::string::npos || lt >= to)
        lt = to;
      if (escapable)
        EscapableText(j, lt);
      else
        out_.append(s_, j, lt - j);
      if (lt >= to)
        break;
      if (CarriedBytesAt(lt, carrier, next, to)) {
        j = next;
      } else if (s_.compare(lt, kCarrierOpen.size(), kCarrierOpen) == 0) {
        size_t stop = std::min(CommentEnd(lt), to);
        carrier = Carrier('c', std::string_view(s_).substr(lt, stop - lt));
        j = stop;
      } else {
        carrier = "<";
        j = lt + 1;
      }
      if (escapable)
        AppendAngleSafe(out_, carrier);
      else
        out_ += carrier;
    }
  }

  // Text of a <textarea> or <title>, where the page writes "<" and ">" as
  // references: they travel as the stand-ins, and references to the
  // stand-ins themselves travel carried.
  void EscapableText(size_t from, size_t to)
  {
    while (from < to) {
      size_t amp = s_.find('&', from);
      if (amp == std::string::npos || amp >= to)
        amp = to;
      AppendAngleSafe(out_, std::string_view(s_).substr(from, amp - from));
      if (amp >= to)
        break;
      size_t end = StandInReferenceEnd(amp);
      if (end && end <= to) {
        AppendAngleSafe(out_, Carrier('c', std::string_view(s_).substr(amp, end - amp)));
        from = end;
      } else {
        out_ += '&';
        from = amp + 1;
      }
    }
  }

  // The attributes of the start tag under way that carry marks or elements.
  int carriedAttributes_ = 0;
  mutable size_t noMacroEndFrom_ = std::string::npos;
  mutable size_t lastMacroSearch_ = std::string::npos;
  mutable size_t lastMacroEnd_ = 0;
  mutable Found closeFind_;
  mutable Found bangFind_;
};

class TemplateRestorer : public MarkupPass<TemplateRestorer> {
 public:
  explicit TemplateRestorer(const std::string& html) : MarkupPass(html, html.size()) {}

 private:
  friend class MarkupPass<TemplateRestorer>;

  // A comment is one of the carriers, or the document's own, kept as it is.
  size_t Comment(size_t lt)
  {
    size_t end = s_.find("-->", lt + 4);
    size_t stop = end == std::string::npos ? n_ : end + 3;
    std::string bytes;
    size_t dataStart = lt + kCarrierOpen.size();
    if (end != std::string::npos && s_.compare(lt, kCarrierOpen.size(), kCarrierOpen) == 0 &&
        CarrierBytes(std::string_view(s_).substr(dataStart, end - dataStart), bytes))
      out_ += bytes;
    else
      out_.append(s_, lt, stop - lt);
    return stop;
  }

  size_t StartTag(size_t lt)
  {
    size_t j = 0;
    const std::string name = CopyStartTag(lt, j);
    bool escapable = IsEscapableTextElement(name);
    if (j < n_ && (escapable || IsRawTextElement(name) || name == "plaintext")) {
      size_t end = name == "plaintext" ? n_ : TextElementEnd(s_, name, j);
      std::string content = s_.substr(j, end - j);
      out_ += RestoreCarriers(escapable ? RestoreAngles(content) : content);
      return end;
    }
    return j;
  }

  // The serialiser writes every attribute as ' name="value"' with the quote
  // escaped inside the value.
  size_t Attribute(size_t j)
  {
    const size_t nameEnd = AttributeNameEnd(j);
    std::string attribute = s_.substr(j, nameEnd - j);
    if (nameEnd + 1 >= n_ || s_[nameEnd] != '=' || s_[nameEnd + 1] != '"') {
      out_ += attribute;
      return nameEnd;
    }
    size_t valueEnd = s_.find('"', nameEnd + 2);
    if (valueEnd == std::string::npos)
      valueEnd = n_;
    std::string_view value = std::string_view(s_).substr(nameEnd + 2, valueEnd - nameEnd - 2);
    std::string bytes;
    if (IsCarrierAttribute(attribute) && DecodeCarried(value, bytes))
      out_ += bytes;
    else
      out_ += attribute + "=\"" + RestoreCarriers(RestoreAngles(value)) + "\"";
    return valueEnd < n_ ? valueEnd + 1 : n_;
  }

};

}  // namespace

std::string EscapeTovElements(const std::string& html) { return TemplateEscaper(html).Run(); }

std::string RestoreTovElements(const std::string& html) { return TemplateRestorer(html).Run(); }

// The code of a macro element from its carried form "m OPEN CODE".
static std::string MacroCodeFromCarrier(const std::string& data)
{
  std::string code;
  size_t first = data.find(' ');
  size_t second = first == std::string::npos ? first : data.find(' ', first + 1);
  if (data.compare(0, 2, "m ") != 0 || second == std::string::npos ||
      !DecodeCarried(std::string_view(data).substr(second + 1), code))
    return std::string();
  return code;
}


wxString ScriptString(const wxString& text)
{
  // Built in a plain buffer: a template of megabytes passes through here.
  static const wchar_t kHex[] = L"0123456789abcdef";
  std::wstring out;
  out.reserve(text.length() + text.length() / 8 + 16);
  out += L'"';
  const wchar_t* chars = text.wc_str();
  const size_t n = text.length();
  for (size_t i = 0; i < n; ++i) {
    uint32_t v = uint32_t(chars[i]);
    if (v == L'"' || v == L'\\') {
      out += L'\\';
      out += wchar_t(v);
    } else if (v < 0x20 || v > 0x7E || v == L'<' || v == L'>') {
      if (v > 0xFFFF)
        v = 0xFFFD;
      const wchar_t escape[6] = {L'\\', L'u', kHex[(v >> 12) & 15], kHex[(v >> 8) & 15], kHex[(v >> 4) & 15],
                                 kHex[v & 15]};
      out.append(escape, 6);
    } else {
      out += wchar_t(v);
    }
  }
  out += L'"';
  return wxString(out);
}

namespace {

// The toolkit's waits (the page loading, a script's answer) run idle time,
// and idle time deletes the windows closed meanwhile: an editor deleted
// under its own wait would be used on the way back, by the toolkit first.
// While an editor waits, the screen around it is held in use, so a close
// then ends it once the wait is over, as it does under a screen's own
// event; a window already on its way to deletion starts no wait at all.
class WaitHold {
 public:
  explicit WaitHold(wxWindow* window)
      : top_(window ? wxGetTopLevelParent(window) : nullptr), inUse_(dynamic_cast<CTovFrame*>(top_))
  {
  }
  bool WindowStays() const
  {
    return !top_ || (!top_->IsBeingDeleted() && !(wxTheApp && wxTheApp->IsScheduledForDestruction(top_)));
  }

 private:
  wxWindow* top_;
  CTovFrameInUse inUse_;
};

}  // namespace

CTHtmlEditor::CTHtmlEditor(wxWindow* parent, wxWindowID id, const char* html, const wxPoint& pos,
                           const wxSize& size, long style, const char* name)
    : wxPanel(parent, id, pos, size, style | wxTAB_TRAVERSAL, ToWx(name ? name : "text"))
{
  // Setting the view up waits for the engine too (the script message
  // handler is installed by a script).
  WaitHold hold(this);
  view_ = wxWebView::New(this, wxID_ANY, wxString(), wxDefaultPosition, size, wxString::FromAscii(wxWebViewBackendDefault),
                         wxWANTS_CHARS, wxString(L"webview"));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(view_, 1, wxEXPAND);
  SetSizer(sizer);
  view_->EnableContextMenu(false);
  view_->EnableHistory(false);
  view_->AddScriptMessageHandler(kMessageHandler);
  view_->AddUserScript(ToWx(kEditorBridgeScript), wxWEBVIEW_INJECT_AT_DOCUMENT_END);
  view_->Bind(wxEVT_WEBVIEW_NAVIGATING, &CTHtmlEditor::OnNavigating, this);
  view_->Bind(wxEVT_WEBVIEW_NEWWINDOW, &CTHtmlEditor::OnNewWindow, this);
  view_->Bind(wxEVT_WEBVIEW_LOADED, &CTHtmlEditor::OnLoaded, this);
  view_->Bind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, &CTHtmlEditor::OnScriptMessage, this);
  Bind(wxEVT_SET_FOCUS, &CTHtmlEditor::OnFocus, this);
  view_->SetPage(ToWx(kEditorShellPage), wxString(L"file:///"));
  view_->SetEditable(true);
  EnsureReady();
  if (html && *html)
    SetHtml(CTovVar(html));
}

CTHtmlEditor::~CTHtmlEditor()
{
  // An editor destroyed with its window while a list, form or question of
  // its own runs (the program ending): when that returns, neither the editor
  // nor its window is the current one.
  if (gHtmlEditorCurrent == this) {
    gHtmlEditorCurrent = nullptr;
    GetHtmlEditorState().screen = nullptr;
  }
  if (view_) {
    view_->Unbind(wxEVT_WEBVIEW_NAVIGATING, &CTHtmlEditor::OnNavigating, this);
    view_->Unbind(wxEVT_WEBVIEW_NEWWINDOW, &CTHtmlEditor::OnNewWindow, this);
    view_->Unbind(wxEVT_WEBVIEW_LOADED, &CTHtmlEditor::OnLoaded, this);
    view_->Unbind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, &CTHtmlEditor::OnScriptMessage, this);
  }
}

bool CTHtmlEditor::EnsureReady()
{
  if (ready_)
    return true;
  if (!view_ || !wxIsMainThread() || !wxTheApp)
    return false;
  WaitHold hold(this);
  if (!hold.WindowStays())
    return false;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    wxTheApp->Yield(true);
    if (pageLoaded_) {
      // The view may report the blank page it starts with: ready is the
      // shell with the bridge in it.
      wxString output;
      if (RunScriptOnce(wxString(L"typeof vt === 'object' && document.documentElement.hasAttribute('data-vt-shell')"),
                        output) &&
          output == L"true") {
        ready_ = true;
        wxString ignored;
        RunScriptOnce(wxString(L"vt.setRules(") + ToWx(swallowRules_) + L")", ignored);
        return true;
      }
    }
    wxMilliSleep(5);
  }
  return false;
}

void CTHtmlEditor::OnNavigating(wxWebViewEvent& event)
{
  // Only the shell itself is ever shown: links, forms and refreshes of a
  // document go nowhere.
  if (!ready_) {
    event.Skip();
    return;
  }
  event.Veto();
}

void CTHtmlEditor::OnNewWindow(wxWebViewEvent&)
{
}

void CTHtmlEditor::OnLoaded(wxWebViewEvent& event)
{
  pageLoaded_ = true;
  event.Skip();
}

void CTHtmlEditor::OnScriptMessage(wxWebViewEvent& event)
{
  wxString message = event.GetString();
  if (message.StartsWith(L"key ")) {
    auto* key = new CTHtmlEditorKeyEvent(gHtmlEditorKeyType, GetId());
    key->SetEventObject(this);
    wxString rest = message.Mid(4);
    key->keyUp = rest.StartsWith(L"u");
    long code = 0;
    long mods = 0;
    wxString numbers = rest.Mid(2);
    numbers.BeforeFirst(L' ').ToLong(&code);
    numbers.AfterFirst(L' ').ToLong(&mods);
    key->keyCode = int32_t(code);
    key->ctrl = (mods & 1) != 0;
    key->shift = (mods & 2) != 0;
    key->alt = (mods & 4) != 0;
    wxQueueEvent(this, key);
    return;
  }
  if (message == L"menu") {
    auto* menu = new wxCommandEvent(gHtmlEditorMenuType, GetId());
    menu->SetEventObject(this);
    wxQueueEvent(this, menu);
    return;
  }
  if (message.StartsWith(L"macro ")) {
    long element = -1;
    message.Mid(6).ToLong(&element);
    auto* click = new wxCommandEvent(gHtmlMacroClickType, GetId());
    click->SetEventObject(this);
    click->SetInt(int(element));
    click->SetString(wxString());
    wxQueueEvent(this, click);
    return;
  }
  if (message == L"sel") {
    auto* update = new wxCommandEvent(gHtmlEditorUpdateType, GetId());
    update->SetEventObject(this);
    wxQueueEvent(this, update);
  }
}

void CTHtmlEditor::SetFocus()
{
  if (!view_) {
    wxPanel::SetFocus();
    return;
  }
  // wx focuses the widget around the engine's view, which takes the focus
  // away from the document: the engine's own widget is given the focus.
  using GrabFocus = void (*)(void*);
  static GrabFocus grab = reinterpret_cast<GrabFocus>(dlsym(RTLD_DEFAULT, "gtk_widget_grab_focus"));
  if (grab && view_->GetNativeBackend())
    grab(view_->GetNativeBackend());
  else
    view_->SetFocus();
  // The engine only types into the document once the document itself has
  // the focus, not merely its widget.
  CallAfter([this] { RunBridgeScript(wxString(L"vt.focus()")); });
}

void CTHtmlEditor::OnFocus(wxFocusEvent& event)
{
  SetFocus();
  event.Skip();
}

namespace {

// The toolkit runs a script by spinning the main loop until the answer
// comes; events handled meanwhile must not run scripts of their own, or the
// answers get mixed up.
int gScriptDepth = 0;

struct Deferred {
  wxWeakRef<wxEvtHandler> target;
  wxEvent* event;
};
std::vector<Deferred> gDeferred;

struct ScriptScope {
  ScriptScope() { ++gScriptDepth; }
  ~ScriptScope()
  {
    if (--gScriptDepth > 0 || gDeferred.empty())
      return;
    std::vector<Deferred> waiting;
    waiting.swap(gDeferred);
    for (Deferred& d : waiting) {
      if (d.target)
        wxQueueEvent(d.target.get(), d.event);
      else
        delete d.event;
    }
  }
};

}  // namespace

void CTHtmlEditor::DeferUntilScriptsEnd(wxEvtHandler* target, const wxEvent& event)
{
  gDeferred.push_back(Deferred{wxWeakRef<wxEvtHandler>(target), event.Clone()});
}

bool CTHtmlEditor::IsScriptRunning()
{
  return gScriptDepth > 0;
}

bool CTHtmlEditor::RunScriptOnce(const wxString& script, wxString& output)
{
  if (gScriptDepth > 0 || !view_)
    return false;
  WaitHold hold(this);
  if (!hold.WindowStays())
    return false;
  ScriptScope scope;
  return view_->RunScript(script, &output);
}

bool CTHtmlEditor::RunBridgeScript(const wxString& script, std::string* result)
{
  if (result)
    result->clear();
  if (!view_ || !EnsureReady())
    return false;
  wxString output;
  if (!RunScriptOnce(script, output))
    return false;
  if (result)
    *result = FromWx(output);
  return true;
}

void CTHtmlEditor::SetHtml(const CTovVar& text)
{
  const std::string escaped = EscapeTovElements(std::string(text.TextView()));
  if (escaped.size() <= kScriptPiece) {
    RunBridgeScript(wxString(L"vt.load(") + ScriptString(ToWx(escaped)) + L")");
    return;
  }
  // A large document goes over in pieces: the window repaints while each
  // is converted and handed over, and the page puts them together.
  if (!RunBridgeScript(wxString(L"vt.parts = []; true")))
    return;
  for (size_t at = 0; at < escaped.size(); at += kScriptPiece) {
    const std::string piece = escaped.substr(at, kScriptPiece);
    if (!RunBridgeScript(wxString(L"vt.parts.push(") + ScriptString(ToWx(piece)) + L"), true"))
      return;
  }
  RunBridgeScript(wxString(L"var parts = vt.parts; vt.parts = null; vt.load(parts.join(''))"));
}

CTovVar CTHtmlEditor::GetHtml()
{
  CTovVar html;
  return ReadHtml(html) ? html : CTovVar("");
}

bool CTHtmlEditor::ReadHtml(CTovVar& html)
{
  html = CTovVar("");
  if (!view_ || !EnsureReady())
    return false;
  // The markup is kept in the page and fetched in pieces, so the window
  // repaints while a large document comes back.
  wxString length;
  long total = -1;
  if (!RunScriptOnce(wxString(L"vt.out = vt.getHtml(); vt.out.length"), length) || !length.ToLong(&total) ||
      total < 1) {
    RunScriptOnce(wxString(L"vt.out = null; true"), length);
    return false;
  }
  // Characters without a CP1252 form travel as references, so nothing the
  // user typed is lost on the way back. Each piece is converted as it comes.
  std::string bytes;
  bytes.reserve(size_t(total));
  bool whole = true;
  long received = 0;
  for (long at = 0; at < total && whole; at += long(kScriptPiece)) {
    wxString piece;
    whole = RunScriptOnce(wxString::Format(L"vt.out.substr(%ld, %ld)", at, long(kScriptPiece)), piece);
    const wchar_t* chars = piece.wc_str();
    const size_t n = piece.length();
    size_t i = 0;
    if (at == 0) {
      whole = whole && n > 0 && chars[0] == L'H';
      i = 1;
    }
    received += long(n);
    for (; i < n; ++i) {
      uint32_t v = uint32_t(chars[i]);
      int b = v < 0x10000 ? UnicodeToCp1252(wchar_t(v)) : 0;
      if (v == 0)
        continue;
      if (b > 0)
        bytes += char(b);
      else
        bytes += "&#" + std::to_string(v) + ";";
    }
  }
  RunScriptOnce(wxString(L"vt.out = null; true"), length);
  if (!whole || received != total)
    return false;
  // The text may hold any byte (a NUL in a macro's code comes back from its
  // carrier): it is taken whole, never up to its first NUL.
  std::string restored = RestoreTovElements(bytes);
  html = BytesToText(restored.data(), int32_t(restored.size()));
  return true;
}

void CTHtmlEditor::PasteHtml(const CTovVar& html)
{
  std::string text(html.TextView());
  RunBridgeScript(wxString(L"vt.paste(") + ScriptString(ToWx(EscapeTovElements(text))) + L")");
}

void CTHtmlEditor::SetEditMode(bool on)
{
  editMode_ = on;
  if (view_)
    view_->SetEditable(on);
}

namespace {

const char* CommandName(int32_t command)
{
  switch (command) {
    case HTML_CMD_FONT_NAME: return "fontName";
    case HTML_CMD_FONT_SIZE: return "fontSize";
    case HTML_CMD_JUSTIFY_FULL: return "justifyFull";
    case HTML_CMD_BOLD: return "bold";
    case HTML_CMD_JUSTIFY_CENTER: return "justifyCenter";
    case HTML_CMD_JUSTIFY_LEFT: return "justifyLeft";
    case HTML_CMD_JUSTIFY_RIGHT: return "justifyRight";
    case HTML_CMD_ITALIC: return "italic";
    case HTML_CMD_UNDERLINE: return "underline";
    default: return nullptr;
  }
}

}  // namespace

int32_t CTHtmlEditor::QueryCommand(int32_t command)
{
  const char* name = CommandName(command);
  std::string result;
  if (!name || !RunBridgeScript(wxString(L"vt.query('") + ToWx(name) + L"')", &result))
    return 0;
  return int32_t(std::strtol(result.c_str(), nullptr, 10));
}

bool CTHtmlEditor::Exec(const char* command, const wxString& valueScript)
{
  std::string result;
  wxString script = wxString(L"vt.exec('") + ToWx(command) + L"'";
  if (!valueScript.empty())
    script += L", " + valueScript;
  script += L")";
  return RunBridgeScript(script, &result) && result == "true";
}

int32_t CTHtmlEditor::GetAlignment()
{
  // One round trip for the four commands, in the order left, centre, right,
  // justified.
  std::string result;
  if (!RunBridgeScript(wxString(L"[vt.query('justifyLeft'), vt.query('justifyCenter'), "
                                L"vt.query('justifyRight'), vt.query('justifyFull')].join(',')"),
                       &result))
    return -1;
  int32_t flags[4] = {0, 0, 0, 0};
  const char* p = result.c_str();
  for (int k = 0; k < 4 && *p; ++k) {
    char* end = nullptr;
    flags[k] = int32_t(std::strtol(p, &end, 10));
    p = end && *end == ',' ? end + 1 : (end ? end : p);
  }
  if (!(flags[0] & HTML_CMD_ENABLED))
    return -1;
  for (int k = 0; k < 4; ++k)
    if (flags[k] & HTML_CMD_LATCHED)
      return k + 1;
  return 0;
}

void CTHtmlEditor::SetAlignment(int32_t alignment)
{
  switch (alignment) {
    case 1: Exec("justifyLeft"); break;
    case 2: Exec("justifyCenter"); break;
    case 3: Exec("justifyRight"); break;
    case 4: Exec("justifyFull"); break;
    default: break;
  }
}

void CTHtmlEditor::ToggleBold() { Exec("bold"); }
void CTHtmlEditor::ToggleItalic() { Exec("italic"); }
void CTHtmlEditor::ToggleUnderline() { Exec("underline"); }

CTovVar CTHtmlEditor::GetFontName()
{
  if (!view_)
    return CTovVar("");
  if (!(QueryCommand(HTML_CMD_FONT_NAME) & HTML_CMD_ENABLED))
    return CTovVar("DESABILITADO");
  std::string result;
  RunBridgeScript(wxString(L"vt.value('fontName')"), &result);
  // The engine reports a CSS family list: the first family, unquoted.
  std::string name = result.substr(0, result.find(','));
  while (!name.empty() && (name.front() == ' ' || name.front() == '"' || name.front() == '\''))
    name.erase(0, 1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '"' || name.back() == '\''))
    name.pop_back();
  return CTovVar(name.c_str());
}

void CTHtmlEditor::SetFontName(const CTovVar& name)
{
  if (name.IsText())
    Exec("fontName", ScriptString(ToWx(name.GetText(), size_t(name.Length()))));
}

int32_t CTHtmlEditor::GetFontSize()
{
  if (!view_)
    return 0;
  if (!(QueryCommand(HTML_CMD_FONT_SIZE) & HTML_CMD_ENABLED))
    return -1;
  std::string result;
  RunBridgeScript(wxString(L"vt.value('fontSize')"), &result);
  return int32_t(std::strtol(result.c_str(), nullptr, 10));
}

void CTHtmlEditor::SetFontSize(int32_t size)
{
  Exec("fontSize", wxString::Format(L"'%d'", int(size)));
}

CTovVar CTHtmlEditor::GetMacroCode(int32_t element)
{
  // The element keeps the code as it was carried in, so CR LF and every
  // byte come back unchanged.
  std::string result;
  if (!RunBridgeScript(wxString::Format(L"vt.macro(%d) === null ? '\\u0001' : vt.macro(%d)", int(element),
                                        int(element)),
                       &result) ||
      result == "\x01")
    return CTovVar();
  return CTovVar(MacroCodeFromCarrier(result).c_str());
}

bool CTHtmlEditor::SetMacroCode(int32_t element, const CTovVar& code)
{
  std::string result;
  std::string_view text = code.TextView();
  wxString script = wxString::Format(L"vt.setMacro(%d, ", int(element)) +
                    ScriptString(ToWx(EncodeCarried(text)));
  return RunBridgeScript(script + L")", &result) && result == "true";
}

void CTHtmlEditor::SetSwallowedKeys(const std::vector<std::pair<int32_t, bool>>& keys)
{
  std::string rules = "[";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i)
      rules += ",";
    rules += "[" + std::to_string(keys[i].first) + "," + (keys[i].second ? "1" : "0") + "]";
  }
  rules += "]";
  swallowRules_ = rules;
  if (ready_)
    RunBridgeScript(wxString(L"vt.setRules(") + ToWx(swallowRules_) + L")");
}

CTovVar CTHtmlEditor::TextBeforeCaret()
{
  std::string result;
  RunBridgeScript(wxString(L"vt.beforeCaret()"), &result);
  return CTovVar(result.c_str());
}

void CTHtmlEditor::CollapseSelectionToEnd()
{
  RunBridgeScript(wxString(L"vt.collapseEnd()"));
}

bool CTHtmlEditor::SelectNext(const char* open, const char* close)
{
  std::string result;
  return RunBridgeScript(wxString(L"vt.selectNext(") + ScriptString(ToWx(open)) + L", " +
                             ScriptString(ToWx(close)) + L")",
                         &result) &&
         result == "true";
}

CTovVar CTHtmlEditor::GetSelectedText()
{
  std::string result;
  RunBridgeScript(wxString(L"vt.selectedText()"), &result);
  return CTovVar(result.c_str());
}

void CTHtmlEditor::MoveCaretToEnd()
{
  RunBridgeScript(wxString(L"vt.caretToEnd()"));
}

void CTHtmlEditor::ConvertParagraphsToDivs()
{
  RunBridgeScript(wxString(L"vt.paragraphsToDivs()"));
}
