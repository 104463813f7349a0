#include "macro/htmlmark.h"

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

// Passes stop growing a text beyond this: values that hold their own mark
// twice would otherwise double the text at every pass.
constexpr size_t kMaxProcessedBytes = size_t(16) << 20;
// Sections nested deeper than this are copied without processing (each
// level is a recursive call).
constexpr int32_t kMaxSectionDepth = 200;
int32_t gSectionDepth = 0;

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

// Position after the ">" that closes "</TOV:MACRO" at end (right after its
// "<" when none follows).
size_t AfterMacroEnd(std::string_view text, size_t end)
{
  size_t gt = text.find('>', end);
  return gt == npos ? end + 1 : gt + 1;
}

// A macro tag cut out of a template at its "<TOV:MACRO".
struct MacroTag {
  enum Cut { kNoTag, kNoEnd, kWhole } cut;
  // The code between the tags; with kNoEnd, all the rest of the text.
  std::string_view code;
  // Where the scan goes on (kNoTag: right after the "<"; kWhole: after the end tag).
  size_t next;
};

MacroTag CutMacro(std::string_view text, size_t at)
{
  size_t gt = text.find('>', at);
  if (gt == npos)
    return {MacroTag::kNoTag, {}, at + 1};
  size_t end = FindNoCase(text, kMacroClose, gt + 1);
  if (end == npos)
    return {MacroTag::kNoEnd, text.substr(gt + 1), npos};
  return {MacroTag::kWhole, text.substr(gt + 1, end - gt - 1), AfterMacroEnd(text, end)};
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

// The section that the mark of that name opens right before cur: its content,
// with cur moved past its end mark. False, and the line that says so appended
// to out, when the end mark is missing.
bool CutSection(std::string_view text, std::string_view name, size_t& cur, std::string_view& content,
                std::string& out)
{
  std::string endMark = EndMarkOf(name);
  size_t endPos = text.find(endMark, cur);
  if (endPos == npos) {
    AppendEndMissing(out, name);
    return false;
  }
  content = text.substr(cur, endPos - cur);
  cur = endPos + endMark.size();
  return true;
}

// Where a template scan stops next: a macro tag or a comment opening,
// whichever comes first.
class TemplateStops {
 public:
  enum Kind { kEnd, kMacro, kComment };
  explicit TemplateStops(std::string_view text) : text_(text) {}
  // The kind of the first stop at or after cur, and its offset in at.
  Kind From(size_t cur, size_t& at)
  {
    // The next macro tag is searched again only once the scan has passed it:
    // a text full of marks would otherwise be read to its end at every mark.
    if (!known_ || (macro_ != npos && macro_ < cur)) {
      macro_ = FindNoCase(text_, kMacroOpen, cur);
      known_ = true;
    }
    size_t comment = text_.find(kCommentOpen, cur);
    if (macro_ != npos && (comment == npos || macro_ < comment)) {
      at = macro_;
      return kMacro;
    }
    at = comment;
    return comment == npos ? kEnd : kComment;
  }

 private:
  std::string_view text_;
  size_t macro_ = npos;
  bool known_ = false;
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

CTovVar HtmlMark::Process(const CTovVar& source, CTForm_Data* table)
{
  CTovVar text = PrepareText(source);
  if (!text.IsText() || text.Length() == 0)
    return CTovVar("");
  // Literal sections recorded by one pass are found at these offsets of
  // the next pass's text and are copied as they are.
  CTovPtrArray<int32_t> recorded;
  CTovVar out = text;
  for (int32_t pass = 0; pass < kHtmlMarkMaxPasses; ++pass) {
    CTovVar next;
    bool changed = ProcessPass(out, next, recorded, table);
    out = next;
    if (!changed || size_t(out.Length()) > kMaxProcessedBytes)
      break;
  }
  return out.IsText() ? out : CTovVar("");
}

bool HtmlMark::ProcessPass(const CTovVar& source, CTovVar& result, CTovPtrArray<int32_t>& recorded,
                           CTForm_Data* table)
{
  std::string_view text = View(source);
  std::string out;
  out.reserve(text.size());
  bool changed = false;
  int32_t k = 0;
  size_t cur = 0;
  const size_t n = text.size();
  TemplateStops stops(text);
  while (cur < n) {
    size_t c;
    TemplateStops::Kind stop = stops.From(cur, c);
    if (stop == TemplateStops::kEnd) {
      out.append(text.substr(cur));
      break;
    }
    out.append(text.substr(cur, c - cur));
    if (stop == TemplateStops::kMacro) {
      changed = true;
      MacroTag tag = CutMacro(text, c);
      if (tag.cut == MacroTag::kNoTag) {
        cur = tag.next;
        continue;
      }
      if (tag.cut == MacroTag::kNoEnd) {
        out.append(kMacroEndMissing);
        out.append(tag.code);
        break;
      }
      AppendOutput(out, RunMacroText(BytesToText(tag.code.data(), int32_t(tag.code.size())), table));
      cur = tag.next;
      continue;
    }

    size_t after = c + kCommentOpen.size();
    if (after >= n) {
      out.append(kCommentOpen);
      break;
    }
    if (!IsMarkStart(text[after])) {
      out.append(text.substr(c, kCommentOpen.size() + 1));
      cur = after + 1;
      continue;
    }
    size_t close = text.find(kCommentClose, after);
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
      if (AppendMarkValue(out, table, name))
        changed = true;
      continue;
    }

    std::string_view content;
    if (!CutSection(text, name, cur, content, out))
      continue;
    if (atRecorded) {
      recorded[k] = int32_t(out.size());
      AppendLiteralSection(out, name, content);
      ++k;
      continue;
    }
    changed = true;
    if (name.back() == '#') {
      // Insert keeps the recorded offsets in text order.
      recorded.Push(0);
      for (int32_t i = recorded.Count() - 1; i > k; --i)
        recorded[i] = recorded[i - 1];
      recorded[k] = int32_t(out.size());
      ++k;
      AppendLiteralSection(out, name.substr(0, name.size() - 1), content);
    } else if (gSectionDepth >= kMaxSectionDepth) {
      out.append(content);
    } else {
      DepthGuard depth;
      CTovVar filled = child->Process(BytesToText(content.data(), int32_t(content.size())), table);
      out.append(View(filled));
    }
  }
  result = ToVar(out);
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
  while (cur < n) {
    size_t c;
    TemplateStops::Kind stop = stops.From(cur, c);
    if (stop == TemplateStops::kEnd) {
      pending.append(text.substr(cur));
      break;
    }
    pending.append(text.substr(cur, c - cur));
    if (stop == TemplateStops::kMacro) {
      MacroTag tag = CutMacro(text, c);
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
    size_t close = text.find(kCommentClose, after);
    if (close == npos) {
      cur = after;
      continue;
    }
    std::string_view name = CutName(text.substr(after, close - after));
    cur = close + kCommentClose.size();
    HtmlMark* child = FindMark(BytesToText(name.data(), int32_t(name.size())));
    if (!child) {
      AppendMarkValue(pending, table, name);
      continue;
    }
    std::string_view content;
    if (!CutSection(text, name, cur, content, pending))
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
