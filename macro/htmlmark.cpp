#include "macro/htmlmark.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/messages.h"
#include "base/text.h"
#include "macro/macrohost.h"
#include "screens/formdata.h"

const char* const kHtmlMarkNotSet = "<<<NOTSETED>>>";

namespace {

constexpr std::string_view kMacroOpen = "<TOV:MACRO";
constexpr std::string_view kMacroClose = "</TOV:MACRO";
constexpr std::string_view kCommentOpen = "<!--";
constexpr std::string_view kCommentClose = "-->";
constexpr size_t npos = std::string_view::npos;

// Sections nested deeper than this end a fill and are copied uncompiled by
// Compile (each level is a recursive call).
constexpr int32_t kMaxSectionDepth = 200;
int32_t gSectionDepth = 0;
// Set while CompileForRuns compiles: field marks become parts of their own.
bool gFieldsAtRun = false;

// A fill (one Process call with the calls of its sections) ends unfilled
// when its text would grow beyond this: a value that holds its own mark
// twice doubles the text at every pass, one with a hundred copies of it
// multiplies it by a hundred.
constexpr size_t kMaxFilledBytes = size_t(16) << 20;
// ... or when its work passes this many units: a byte scanned or written is
// one unit, a mark costs more. Values that keep reproducing their marks
// inside nested sections would otherwise repeat the passes of every level at
// every pass of the level above: a pass that only exists because the pass
// before it brought new marks (the third of a call and those after it) costs
// more, and so does each macro it runs. The first two passes of a call (the
// fill and the one that finds nothing left) cost only their bytes and marks,
// so a report that fills its record section once per record does work in
// proportion to its text and always completes within the size bound.
constexpr uint64_t kMaxFillWork = uint64_t(256) << 20;
constexpr uint64_t kPassWork = 1024;
constexpr uint64_t kMarkWork = 64;
constexpr uint64_t kMacroWork = 4096;
constexpr int32_t kPlainPasses = 2;

enum class FillLimit { kNone, kSize, kWork, kDepth };

// The fill under way; its sections' calls share it. GUI thread only.
struct FillRun {
  bool active = false;
  FillLimit reached = FillLimit::kNone;
  uint64_t work = 0;
  // Bytes the enclosing passes have written so far: a section's text joins theirs.
  size_t enclosingBytes = 0;
};
FillRun gFill;

bool FillStopped() { return gFill.reached != FillLimit::kNone; }

void Stop(FillLimit limit)
{
  if (!FillStopped())
    gFill.reached = limit;
}

// False once the fill has done too much.
bool Work(uint64_t units)
{
  if (!gFill.active)
    return true;
  gFill.work += units;
  if (gFill.work > kMaxFillWork)
    Stop(FillLimit::kWork);
  return !FillStopped();
}

const char* LimitMessage(FillLimit limit)
{
  switch (limit) {
    case FillLimit::kSize:
      return "O modelo HTML não foi preenchido: o texto preenchido passaria de 16 MB.\n"
             "Verifique se algum valor ou macro repete o próprio marcador.";
    case FillLimit::kDepth:
      return "O modelo HTML não foi preenchido: há seções aninhadas em mais de 200 níveis.\n"
             "Verifique se algum valor repete a própria seção.";
    default:
      return "O modelo HTML não foi preenchido: o preenchimento passou do limite de processamento.\n"
             "Verifique se algum valor, macro ou seção repete o próprio marcador.";
  }
}

// The first occurrence of a pattern at or after a position, remembered: the
// scans of a pass only move forward, so a search that found nothing (or found
// a place still ahead) answers the next ones without reading the text again.
// The bytes read count as the fill's work.
class ForwardFind {
 public:
  ForwardFind(std::string_view text, std::string_view pattern, bool anyCase = false)
      : text_(text), pattern_(pattern), anyCase_(anyCase)
  {
  }
  size_t From(size_t pos)
  {
    if (known_ && pos >= from_ && (at_ == npos || pos <= at_))
      return at_;
    at_ = anyCase_ ? FindNoCase(text_, pattern_, pos) : text_.find(pattern_, pos);
    from_ = pos;
    known_ = true;
    Work((at_ == npos ? text_.size() : at_) - std::min(pos, text_.size()));
    return at_;
  }

 private:
  std::string_view text_;
  std::string pattern_;
  bool anyCase_;
  bool known_ = false;
  size_t from_ = 0;
  size_t at_ = npos;
};

const char* const kMacroEndMissing = "(Fim da macro não encontrado)";
const char* const kNotFoundPrefix = "***Variavel ou marcador não encontrado: ";
const char* const kEndMissingPrefix = "***Final do marcador não encontrado: ";

// Macro tags are matched in any letter case (FindNoCase): HTML saved by
// other editors comes back lower-cased.

CTovVar ToVar(const std::string& s) { return BytesToText(s.data(), int32_t(s.size())); }

std::string_view View(const CTovVar& v) { return v.TextView(); }

bool IsMarkStart(char c) { return c >= 'A' && c <= 'Z'; }

std::string MarkOf(std::string_view name) { return std::string(kCommentOpen) + std::string(name) + "-->"; }
std::string EndMarkOf(std::string_view name) { return "<!--/" + std::string(name) + "-->"; }

// A macro's output joins the text: texts as they are, numbers and dates as
// their text; binary output (pictures sent to the printer) has no place in
// HTML and is dropped.
void AppendOutput(std::string& out, const CTovVar& value)
{
  switch (value.GetType()) {
    case VAR_TEXT:
      out.append(View(value));
      break;
    case VAR_DOUBLE:
    case VAR_INT32:
    case VAR_INT64:
    case VAR_DATE: {
      CTovVar t = value.ConvertTo(VAR_TEXT);
      out.append(View(t));
      break;
    }
    default:
      break;
  }
}

// The table's text of that name; false when it has none (or no table).
bool LookUp(CTForm_Data* table, std::string_view name, CTovVar& value)
{
  if (!table)
    return false;
  CTovVar key = BytesToText(name.data(), int32_t(name.size()));
  value = table->GetValue(key, CTovVar(kHtmlMarkNotSet));
  return value.IsText() && View(value) != kHtmlMarkNotSet;
}

void AppendNotFound(std::string& out, std::string_view name)
{
  out.append(kNotFoundPrefix);
  out.append(name);
  out.append("***");
}

void AppendEndMissing(std::string& out, std::string_view name)
{
  out.append(kEndMissingPrefix);
  out.append(name);
  out.append("***");
}

void AppendLiteralSection(std::string& out, std::string_view name, std::string_view content)
{
  out.append(MarkOf(name));
  out.append(content);
  out.append(EndMarkOf(name));
}

std::string_view CutName(std::string_view name)
{
  return name.size() > size_t(kHtmlMarkNameMax) ? name.substr(0, kHtmlMarkNameMax) : name;
}

// A macro tag cut out of a template at its "<TOV:MACRO".
struct MacroTag {
  enum Cut { kNoTag, kNoEnd, kWhole } cut;
  // The code between the tags; with kNoEnd, all the rest of the text.
  std::string_view code;
  // Where the scan goes on (kNoTag: right after the "<"; kWhole: after the
  // ">" that follows "</TOV:MACRO", or right after its "<" when none does).
  size_t next;
};

// The finders of a scan: the ">" of tags, "</TOV:MACRO" in any letter case,
// and the "-->" that ends a mark's name.
struct TagFinders {
  explicit TagFinders(std::string_view text)
      : gt(text, ">"), macroEnd(text, kMacroClose, true), commentClose(text, kCommentClose)
  {
  }
  ForwardFind gt;
  ForwardFind macroEnd;
  ForwardFind commentClose;
};

MacroTag CutMacro(std::string_view text, size_t at, TagFinders& find)
{
  size_t gt = find.gt.From(at);
  if (gt == npos)
    return {MacroTag::kNoTag, {}, at + 1};
  size_t end = find.macroEnd.From(gt + 1);
  if (end == npos)
    return {MacroTag::kNoEnd, text.substr(gt + 1), npos};
  size_t close = find.gt.From(end);
  return {MacroTag::kWhole, text.substr(gt + 1, end - gt - 1), close == npos ? end + 1 : close + 1};
}

// Appends the table's text of the mark, or the line that says it has none;
// tells whether the table had one.
bool AppendMarkValue(std::string& out, CTForm_Data* table, std::string_view name)
{
  CTovVar value;
  if (LookUp(table, name, value)) {
    out.append(View(value));
    return true;
  }
  AppendNotFound(out, name);
  return false;
}

// The section that the mark of that name opens right before cur, whose end
// mark was found at endPos: its content, with cur moved past the end mark.
// False, and the line that says so appended to out, when the end mark is
// missing.
bool CutSection(std::string_view text, std::string_view name, size_t endPos, size_t& cur, std::string_view& content,
                std::string& out)
{
  if (endPos == npos) {
    AppendEndMissing(out, name);
    return false;
  }
  content = text.substr(cur, endPos - cur);
  cur = endPos + EndMarkOf(name).size();
  return true;
}

// The end marks of the sections of one scan, by name.
class EndMarkFinders {
 public:
  explicit EndMarkFinders(std::string_view text) : text_(text) {}
  size_t From(std::string_view name, size_t cur)
  {
    auto it = finders_.find(name);
    if (it == finders_.end())
      it = finders_.emplace(std::string(name), ForwardFind(text_, EndMarkOf(name))).first;
    return it->second.From(cur);
  }

 private:
  std::string_view text_;
  std::map<std::string, ForwardFind, std::less<>> finders_;
};

// Where a template scan stops next: a macro tag or a comment opening,
// whichever comes first.
class TemplateStops {
 public:
  enum Kind { kEnd, kMacro, kComment };
  explicit TemplateStops(std::string_view text) : macro_(text, kMacroOpen, true), comment_(text, kCommentOpen) {}
  // The kind of the first stop at or after cur, and its offset in at.
  Kind From(size_t cur, size_t& at)
  {
    size_t macro = macro_.From(cur);
    size_t comment = comment_.From(cur);
    if (macro != npos && (comment == npos || macro < comment)) {
      at = macro;
      return kMacro;
    }
    at = comment;
    return comment == npos ? kEnd : kComment;
  }

 private:
  ForwardFind macro_;
  ForwardFind comment_;
};

struct DepthGuard {
  DepthGuard() { ++gSectionDepth; }
  ~DepthGuard() { --gSectionDepth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

}  // namespace

HtmlMark::HtmlMark(const CTovVar& name) : name_(name) {}

HtmlMark::~HtmlMark()
{
  for (int32_t i = 0; i < children_.Count(); ++i)
    if (owned_[i])
      delete children_[i];
}

void HtmlMark::AddMark(HtmlMark* child, bool owned)
{
  if (!child)
    return;
  children_.Push(child);
  owned_.Push(uint8_t(owned ? 1 : 0));
  child->parent_ = this;
}

CTovVar HtmlMark::PrepareText(const CTovVar& text) { return text; }

CTovVar HtmlMark::GetTypeName() { return CTovVar("HtmlMarkContainter"); }

int32_t HtmlMark::GetCount() { return children_.Count(); }

HtmlMark* HtmlMark::GetMark(int32_t index)
{
  if (index < 0 || index >= children_.Count())
    FatalError(16);
  return children_[index];
}

int32_t HtmlMark::FindIndex(const CTovVar& name)
{
  std::string_view wanted = View(name);
  for (int32_t i = 0; i < children_.Count(); ++i)
    if (View(children_[i]->name_) == wanted)
      return i;
  return -1;
}

HtmlMark* HtmlMark::FindMark(const CTovVar& name)
{
  int32_t i = FindIndex(name);
  if (i >= 0)
    return children_[i];
  return parent_ ? parent_->FindMark(name) : nullptr;
}

// ---- Process -------------------------------------------------------------------------

namespace {

// A pass's output. A piece joins it only while the fill's text stays within
// its bound, counting what the passes around this section hold already.
class FillOutput {
 public:
  explicit FillOutput(size_t expected) { text_.reserve(std::min(expected, Room())); }
  bool Add(std::string_view piece)
  {
    if (FillStopped())
      return false;
    if (piece.size() > Room() - text_.size()) {
      Stop(FillLimit::kSize);
      return false;
    }
    if (!Work(piece.size()))
      return false;
    text_.append(piece);
    return true;
  }
  size_t Size() const { return text_.size(); }
  const std::string& Text() const { return text_; }

 private:
  static size_t Room() { return gFill.enclosingBytes < kMaxFilledBytes ? kMaxFilledBytes - gFill.enclosingBytes : 0; }
  std::string text_;
};

// A section's own fill, nested in the pass that found it.
class SectionScope {
 public:
  explicit SectionScope(size_t passBytes) : saved_(gFill.enclosingBytes) { gFill.enclosingBytes += passBytes; }
  ~SectionScope() { gFill.enclosingBytes = saved_; }
  SectionScope(const SectionScope&) = delete;
  SectionScope& operator=(const SectionScope&) = delete;

 private:
  DepthGuard depth_;
  size_t saved_;
};

// The fill that a Process call starts; the calls of its sections join it.
class FillScope {
 public:
  FillScope() { gFill = FillRun{true}; }
  ~FillScope() { gFill = FillRun{}; }
  FillScope(const FillScope&) = delete;
  FillScope& operator=(const FillScope&) = delete;
};

}  // namespace

CTovVar HtmlMark::Process(const CTovVar& source, CTForm_Data* table)
{
  CTovVar text = PrepareText(source);
  if (!text.IsText() || text.Length() == 0)
    return CTovVar("");
  if (gFill.active)
    return FillStopped() ? CTovVar("") : FillPasses(text, table);
  CTovVar out;
  FillLimit reached;
  {
    FillScope fill;
    out = FillPasses(text, table);
    reached = gFill.reached;
  }
  if (reached == FillLimit::kNone)
    return out;
  // Half a fill would show wrong data as if it were right: the template
  // stays as it was, and the user is told why.
  out.Clear();
  ShowMessage(CTovVar(LimitMessage(reached)));
  return text;
}

CTovVar HtmlMark::FillPasses(const CTovVar& text, CTForm_Data* table)
{
  // Literal sections recorded by one pass are found at these offsets of
  // the next pass's text and are copied as they are.
  CTovPtrArray<int32_t> recorded;
  CTovVar out = text;
  for (int32_t pass = 0; pass < kHtmlMarkMaxPasses; ++pass) {
    CTovVar next;
    bool changed = ProcessPass(out, next, recorded, table, pass >= kPlainPasses);
    if (FillStopped())
      return CTovVar("");
    out = next;
    if (!changed)
      break;
  }
  return out.IsText() ? out : CTovVar("");
}

bool HtmlMark::ProcessPass(const CTovVar& source, CTovVar& result, CTovPtrArray<int32_t>& recorded,
                           CTForm_Data* table, bool repeated)
{
  std::string_view text = View(source);
  const size_t n = text.size();
  // The bytes the scan reads and writes count in its finders and its output.
  if (repeated && !Work(kPassWork))
    return false;
  FillOutput out(n);
  bool changed = false;
  int32_t k = 0;
  size_t cur = 0;
  TemplateStops stops(text);
  TagFinders find(text);
  EndMarkFinders ends(text);
  std::string piece;
  while (cur < n && !FillStopped()) {
    size_t c;
    TemplateStops::Kind stop = stops.From(cur, c);
    if (stop == TemplateStops::kEnd) {
      out.Add(text.substr(cur));
      break;
    }
    if (!out.Add(text.substr(cur, c - cur)))
      break;
    if (stop == TemplateStops::kMacro) {
      changed = true;
      MacroTag tag = CutMacro(text, c, find);
      if (tag.cut == MacroTag::kNoTag) {
        cur = tag.next;
        continue;
      }
      if (tag.cut == MacroTag::kNoEnd) {
        if (out.Add(kMacroEndMissing))
          out.Add(tag.code);
        break;
      }
      if (repeated && !Work(kMacroWork))
        break;
      piece.clear();
      AppendOutput(piece, RunMacroText(BytesToText(tag.code.data(), int32_t(tag.code.size())), table));
      if (!out.Add(piece))
        break;
      cur = tag.next;
      continue;
    }

    if (!Work(kMarkWork))
      break;
    size_t after = c + kCommentOpen.size();
    if (after >= n) {
      out.Add(kCommentOpen);
      break;
    }
    if (!IsMarkStart(text[after])) {
      out.Add(text.substr(c, kCommentOpen.size() + 1));
      cur = after + 1;
      continue;
    }
    size_t close = find.commentClose.From(after);
    if (close == npos) {
      cur = after;
      continue;
    }
    std::string_view name = CutName(text.substr(after, close - after));
    cur = close + kCommentClose.size();
    CTovVar nameVar = BytesToText(name.data(), int32_t(name.size()));
    HtmlMark* child = FindMark(nameVar);
    bool atRecorded = k < recorded.Count() && size_t(recorded[k]) == c;

    if (!child && !atRecorded) {
      CTovVar value;
      if (LookUp(table, name, value)) {
        changed = true;
        out.Add(View(value));
      } else {
        piece.clear();
        AppendNotFound(piece, name);
        out.Add(piece);
      }
      continue;
    }

    std::string_view content;
    piece.clear();
    if (!CutSection(text, name, ends.From(name, cur), cur, content, piece)) {
      out.Add(piece);
      continue;
    }
    if (atRecorded) {
      recorded[k] = int32_t(out.Size());
      AppendLiteralSection(piece, name, content);
      out.Add(piece);
      ++k;
      continue;
    }
    changed = true;
    if (name.back() == '#') {
      // Insert keeps the recorded offsets in text order.
      recorded.Push(0);
      for (int32_t i = recorded.Count() - 1; i > k; --i)
        recorded[i] = recorded[i - 1];
      recorded[k] = int32_t(out.Size());
      ++k;
      AppendLiteralSection(piece, name.substr(0, name.size() - 1), content);
      out.Add(piece);
    } else if (gSectionDepth >= kMaxSectionDepth) {
      Stop(FillLimit::kDepth);
    } else {
      CTovVar filled;
      {
        SectionScope section(out.Size());
        filled = child->Process(BytesToText(content.data(), int32_t(content.size())), table);
      }
      if (!FillStopped())
        out.Add(View(filled));
    }
  }
  result = ToVar(out.Text());
  return changed;
}

// ---- Compile -------------------------------------------------------------------------

namespace {

void AppendToCurrent(CTovVar& parts, std::string_view bytes)
{
  if (bytes.empty())
    return;
  CTovVar& current = parts.Item(parts.Count());
  current += BytesToText(bytes.data(), int32_t(bytes.size()));
}

}  // namespace

CTovVar HtmlMark::CompileForRuns(const CTovVar& text, CTForm_Data* table)
{
  struct FieldsAtRun {
    explicit FieldsAtRun() : was(gFieldsAtRun) { gFieldsAtRun = true; }
    ~FieldsAtRun() { gFieldsAtRun = was; }
    bool was;
  } scope;
  return Compile(text, table);
}

bool IsFieldPart(const CTovVar& part)
{
  return part.IsList() && part.Count() == 1 && part.Item(1).IsText();
}

CTovVar FillFieldPart(const CTovVar& part, CTForm_Data* table)
{
  if (!IsFieldPart(part))
    return CTovVar("");
  std::string out;
  AppendMarkValue(out, table, View(part.Item(1)));
  return ToVar(out);
}

CTovVar HtmlMark::Compile(const CTovVar& source, CTForm_Data* table)
{
  CTovVar text = PrepareText(source);
  if (!text.IsText() || text.Length() == 0)
    return CTovVar("");
  CTovVar parts(ListDim{0, 1});
  parts.Append(CTovVar(""));
  CompileInto(text, table, parts);
  return parts;
}

void HtmlMark::CompileInto(const CTovVar& source, CTForm_Data* table, CTovVar& parts)
{
  std::string_view text = View(source);
  // Text gathers here and joins the list's current text part when a
  // compiled macro follows it or the scan ends.
  std::string pending;
  auto appendMacro = [&](const CTovVar& compiled) {
    AppendToCurrent(parts, pending);
    pending.clear();
    parts.Append(compiled);
    parts.Append(CTovVar(""));
  };
  size_t cur = 0;
  const size_t n = text.size();
  TemplateStops stops(text);
  TagFinders find(text);
  EndMarkFinders ends(text);
  while (cur < n) {
    size_t c;
    TemplateStops::Kind stop = stops.From(cur, c);
    if (stop == TemplateStops::kEnd) {
      pending.append(text.substr(cur));
      break;
    }
    pending.append(text.substr(cur, c - cur));
    if (stop == TemplateStops::kMacro) {
      MacroTag tag = CutMacro(text, c, find);
      if (tag.cut == MacroTag::kNoTag) {
        cur = tag.next;
        continue;
      }
      if (tag.cut == MacroTag::kNoEnd) {
        pending.append(kMacroEndMissing);
        pending.append(tag.code);
        break;
      }
      CTovVar code = BytesToText(tag.code.data(), int32_t(tag.code.size()));
      CTovVar macroText("Variavel Inicio(){");
      macroText += code;
      macroText += CTovVar("}");
      CTovVar compiled = CompileMacro(macroText, table);
      CTovVar log = GetMacroLog();
      if (!log.IsText() || Trim(log).Length() == 0) {
        appendMacro(compiled);
      } else {
        FreeMacro(compiled);
        pending.append(View(log));
        pending += '\n';
        pending.append(tag.code);
      }
      cur = tag.next;
      continue;
    }

    size_t after = c + kCommentOpen.size();
    if (after < n && text[after] == '#') {
      pending.append(text.substr(c, kCommentOpen.size() + 1));
      cur = after + 1;
      continue;
    }
    size_t close = find.commentClose.From(after);
    if (close == npos) {
      cur = after;
      continue;
    }
    std::string_view name = CutName(text.substr(after, close - after));
    cur = close + kCommentClose.size();
    HtmlMark* child = FindMark(BytesToText(name.data(), int32_t(name.size())));
    if (!child) {
      if (gFieldsAtRun) {
        // Asked all the same: the table counts the name as used, which keeps
        // its field in the query a form's records are read with.
        CTovVar now;
        LookUp(table, name, now);
        CTovVar field(ListDim{0, 1});
        field.Append(BytesToText(name.data(), int32_t(name.size())));
        appendMacro(field);
      } else {
        AppendMarkValue(pending, table, name);
      }
      continue;
    }
    std::string_view content;
    if (!CutSection(text, name, ends.From(name, cur), cur, content, pending))
      continue;
    if (!name.empty() && name.back() == '#') {
      AppendLiteralSection(pending, name.substr(0, name.size() - 1), content);
      continue;
    }
    if (gSectionDepth >= kMaxSectionDepth) {
      pending.append(content);
      continue;
    }
    DepthGuard depth;
    CTovVar sub = child->Compile(BytesToText(content.data(), int32_t(content.size())), table);
    if (!sub.IsList())
      continue;
    for (int32_t i = 1; i <= sub.Count(); ++i) {
      const CTovVar& element = sub.Item(i);
      if (element.IsText())
        pending.append(View(element));
      else
        appendMacro(element);
    }
  }
  AppendToCurrent(parts, pending);
}

// ---- plain templates -------------------------------------------------------------------

CTovVar FillMarks(const CTovVar& source, CTForm_Data* table)
{
  if (!source.IsText())
    return source;
  std::string_view text = View(source);
  std::string out;
  out.reserve(text.size());
  size_t cur = 0;
  while (cur < text.size()) {
    size_t c = text.find(kCommentOpen, cur);
    if (c == npos)
      break;
    size_t after = c + kCommentOpen.size();
    size_t close = text.find(kCommentClose, after);
    if (close == npos)
      break;
    out.append(text.substr(cur, c - cur));
    std::string_view name = CutName(text.substr(after, close - after));
    cur = close + kCommentClose.size();
    CTovVar value;
    if (LookUp(table, name, value))
      out.append(View(value));
    else
      out.append(text.substr(c, cur - c));
  }
  out.append(text.substr(cur));
  return ToVar(out);
}

CTovVar GetMarkParameter(const CTovVar& source, const CTovVar& name)
{
  if (!source.IsText() || source.Length() == 0)
    return CTovVar("");
  std::string_view text = View(source);
  std::string open = std::string(kCommentOpen) + std::string(View(name));
  size_t at = text.find(open);
  if (at == npos)
    return CTovVar("");
  size_t from = at + open.size();
  size_t close = text.find(kCommentClose, from);
  std::string_view rest = text.substr(from, close == npos ? npos : close - from);
  CTovVar inner = Trim(BytesToText(rest.data(), int32_t(rest.size())));
  std::string_view trimmed = View(inner);
  if (trimmed.empty() || trimmed[0] != '=')
    return CTovVar("");
  return Trim(BytesToText(trimmed.data() + 1, int32_t(trimmed.size() - 1)));
}

CTovVar ReplaceMark(const CTovVar& source, const CTovVar& name, const CTovVar& value)
{
  if (!source.IsText())
    return source;
  std::string_view text = View(source);
  std::string mark = MarkOf(View(name));
  size_t at = text.find(mark);
  if (at == npos)
    return source;
  std::string out(text.substr(0, at));
  AppendOutput(out, value);
  out.append(text.substr(at + mark.size()));
  return ToVar(out);
}

bool HasMark(const CTovVar& text, const CTovVar& name)
{
  return text.IsText() && View(text).find(MarkOf(View(name))) != npos;
}

bool HasSection(const CTovVar& text, const CTovVar& name)
{
  return HasMark(text, name) && View(text).find(EndMarkOf(View(name))) != npos;
}

namespace {

// Offsets of the section's start mark and of its end mark, when both occur
// with the start first.
bool FindSection(const CTovVar& source, const CTovVar& name, size_t& start, size_t& end, size_t& endLength)
{
  if (!source.IsText())
    return false;
  std::string_view text = View(source);
  std::string mark = MarkOf(View(name));
  std::string endMark = EndMarkOf(View(name));
  start = text.find(mark);
  end = text.find(endMark);
  endLength = endMark.size();
  return start != npos && end != npos && start < end && start + mark.size() <= end;
}

}  // namespace

CTovVar GetSectionContent(const CTovVar& source, const CTovVar& name)
{
  size_t start, end, endLength;
  if (!FindSection(source, name, start, end, endLength))
    return CTovVar("");
  size_t from = start + MarkOf(View(name)).size();
  return BytesToText(View(source).data() + from, int32_t(end - from));
}

CTovVar ReplaceSection(const CTovVar& source, const CTovVar& name, const CTovVar& value)
{
  size_t start, end, endLength;
  if (!FindSection(source, name, start, end, endLength))
    return source;
  std::string_view text = View(source);
  std::string out(text.substr(0, start));
  AppendOutput(out, value);
  out.append(text.substr(end + endLength));
  return ToVar(out);
}
