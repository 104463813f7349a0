/*
 * Builds, links and tears down the form in memory. The form holds its pages in an array, each page
 * owns a singly linked list of classes, and each class owns a singly linked list of graphic
 * objects; destruction runs from the top down. Modified flags are pushed down on set and OR-ed
 * back up on query. Properties are kept as NUL-terminated texts keyed by id and converted from and
 * to typed values by SetProperty and GetProperty. Free helpers build the base-1 rows of the class
 * and property definition lists.
 */
#include "reports/form.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <wx/dcscreen.h>

#include "base/dates.h"
#include "base/format.h"
#include "base/messages.h"
#include "macro/macrohost.h"
#include "reports/objecttypes.h"

const char kFormBanner[] =
    "TOV Software Editora de Sistemas Ltda. \r\n            Vale Sul - XX \r\n        Telefone(011) 555-0147 \r\n"
    "      ***Arquivo de relatório***\r\n\x1a";
const char kFormBannerOld[] =
    "TOV Software Editora de Sistemas Ltda. \r\n            Vale Sul - XX \r\n        Telefone(011) 555-0183 \r\n"
    "      ***Arquivo de relatório***\r\n\x1a";
// The header copies the banner into a buffer of kFormBannerSize plus one byte, so both texts must
// be exactly that long.
static_assert(sizeof(kFormBanner) == kFormBannerSize + 1 && sizeof(kFormBannerOld) == kFormBannerSize + 1,
              "banners are 137 bytes and their terminator");

// ---- class ----------------------------------------------------------------------

CTF_Class::CTF_Class() : macro(""), compiledMacro("") {}

CTF_Class::CTF_Class(const char* name, int32_t id, int32_t rootId, bool repeating, bool pageBreakAllowed,
                     CTF_Form* owner, int32_t pageIndex)
    : CTF_Class()
{
  record.id = id;
  // strncpy copies at most size-1 bytes and the last byte keeps the record's zero, so a cut name
  // stays terminated; a null name is stored as empty text.
  std::strncpy(record.name, name ? name : "", sizeof(record.name) - 1);
  record.rootId = rootId;
  record.repeating = repeating ? 1 : 0;
  record.pageBreakAllowed = pageBreakAllowed ? 1 : 0;
  record.pageIndex = pageIndex;
  if (owner) {
    form = owner;
    // Page() is checked, so pageIndex must already exist in the owner before the class is made.
    owner->Page(pageIndex)->AppendClass(this);
  }
}

CTF_Class::~CTF_Class()
{
  // The compiled macro is released before the objects go.
  FreeMacro(compiledMacro);
  // Detached first: each object's destructor looks for its class.
  CTF_Graphic* object = objects;
  objects = nullptr;
  while (object) {
    CTF_Graphic* following = object->next;
    object->next = nullptr;
    delete object;
    object = following;
  }
}

void CTF_Class::SetModified(bool flag)
{
  modified = flag;
  for (CTF_Graphic* o = objects; o; o = o->next)
    o->SetModified(flag);
}

bool CTF_Class::IsModified() const
{
  if (modified)
    return true;
  for (CTF_Graphic* o = objects; o; o = o->next)
    if (o->IsModified())
      return true;
  return false;
}

void CTF_Class::AppendObject(CTF_Graphic* object)
{
  object->next = nullptr;
  // Walking a pointer to the link makes an empty list and a filled one take the same path; the
  // cost grows with the object count.
  CTF_Graphic** link = &objects;
  while (*link)
    link = &(*link)->next;
  *link = object;
}

void CTF_Class::RemoveObject(CTF_Graphic* object)
{
  // Only the first match is unlinked; an object that is not in the list leaves the list unchanged.
  for (CTF_Graphic** link = &objects; *link; link = &(*link)->next) {
    if (*link == object) {
      *link = object->next;
      object->next = nullptr;
      return;
    }
  }
}

int32_t CTF_Class::ObjectCount() const
{
  int32_t n = 0;
  for (CTF_Graphic* o = objects; o; o = o->next)
    ++n;
  return n;
}

void CTF_Class::DrawObjects(wxDC& dc)
{
  for (CTF_Graphic* o = objects; o; o = o->next)
    o->Draw(dc);
}

// ---- page -----------------------------------------------------------------------

CTF_Page::~CTF_Page()
{
  // The following class is saved before delete, because the deleted class's next can no longer be
  // read.
  while (classes) {
    CTF_Class* following = classes->next;
    delete classes;
    classes = following;
  }
}

void CTF_Page::AppendClass(CTF_Class* cls)
{
  cls->next = nullptr;
  CTF_Class** link = &classes;
  while (*link)
    link = &(*link)->next;
  *link = cls;
}

int32_t CTF_Page::ClassCount() const
{
  int32_t n = 0;
  for (CTF_Class* c = classes; c; c = c->next)
    ++n;
  return n;
}

// ---- form -----------------------------------------------------------------------

CTF_Form::CTF_Form(CTForm_Data* values, CTovPrinter* printer) : values(values), printer(printer), readError("")
{
  pages.step = 10;
  properties.step = 10;
  header.version = kFormVersionCurrent;
}

CTF_Form::~CTF_Form() { Clear(); }

void CTF_Form::DeleteContents()
{
  // The arrays are emptied before anything is deleted: an object's destructor
  // walks the form's pages to unlink itself.
  CTovPtrArray<CTF_Page*> oldPages = pages;
  pages.Clear();
  for (int32_t i = 0; i < oldPages.Count(); ++i)
    delete oldPages[i];
  for (int32_t i = 0; i < properties.Count(); ++i)
    delete properties[i];
  properties.Clear();
}

// Each pointer is nulled after release, so calling Clear again (the destructor does) releases
// nothing twice.
void CTF_Form::Clear()
{
  DeleteContents();
  delete measuringDC;
  measuringDC = nullptr;
  if (textOutput) {
    std::fclose(textOutput);
    textOutput = nullptr;
  }
}

wxDC* CTF_Form::MeasuringDC()
{
  // Made on first use only.
  if (!measuringDC)
    measuringDC = new wxScreenDC();
  return measuringDC;
}

void CTF_Form::SetModified(bool flag)
{
  modified = flag;
  for (int32_t p = 0; p < pages.Count(); ++p)
    for (CTF_Class* c = pages[p]->classes; c; c = c->next)
      c->SetModified(flag);
}

bool CTF_Form::IsModified() const
{
  if (modified)
    return true;
  for (int32_t p = 0; p < pages.Count(); ++p)
    for (CTF_Class* c = pages[p]->classes; c; c = c->next)
      if (c->IsModified())
        return true;
  return false;
}

void CTF_Form::ResetClassOffsets()
{
  // Sends every class back to its first occurrence: zero offsets and not finished.
  for (int32_t p = 0; p < pages.Count(); ++p)
    for (CTF_Class* c = pages[p]->classes; c; c = c->next) {
      c->offsetX = 0;
      c->offsetY = 0;
      c->finished = false;
    }
}

CTF_Page* CTF_Form::Page(int32_t index) const { return pages.At(index); }

CTF_Page* CTF_Form::AddPage(int32_t number)
{
  CTF_Page* page = new CTF_Page();
  page->number = number;
  pages.Push(page);
  return page;
}

CTF_Class* CTF_Form::FindClass(int32_t pageIndex, int32_t classId) const
{
  // Linear search that returns the first class with the id on that page.
  for (CTF_Class* c = Page(pageIndex)->classes; c; c = c->next)
    if (c->record.id == classId)
      return c;
  return nullptr;
}

CTF_Class* CTF_Form::FindRootClass(int32_t pageIndex, int32_t classId) const
{
  CTF_Class* cls = FindClass(pageIndex, classId);
  // A sound chain visits each class of the page at most once.
  int32_t steps = Page(pageIndex)->ClassCount();
  // steps caps the hops at the page's class count: with three classes where A's root is B and B's
  // root is A, the walk goes A→B→A→B, stops after three hops and returns B.
  while (cls && cls->record.rootId != -1 && steps-- > 0) {
    CTF_Class* root = FindClass(pageIndex, cls->record.rootId);
    if (!root)
      break;
    cls = root;
  }
  return cls;
}

bool CTF_Form::HasObjects(int32_t classId) const
{
  // The first page that has the class decides, even when that class has no objects and a later
  // page's class does.
  for (int32_t p = 0; p < pages.Count(); ++p)
    if (CTF_Class* c = FindClass(p, classId))
      return c->objects != nullptr;
  return false;
}

void CTF_Form::SetReadError(const char* format, ...)
{
  if (readError.Length() > 0)
    return;
  char text[512];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts a longer message to 511 characters plus its terminator.
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  readError = CTovVar(text);
}

// ---- properties -----------------------------------------------------------------

namespace {

int32_t FindProperty(const CTovSearchArray<CTF_PropertyRecord*>& properties, int32_t id)
{
  for (int32_t i = 0; i < properties.Count(); ++i)
    if (properties[i]->id == id)
      return i;
  return -1;
}

// A C integer of the text, held to the range of the type.
int64_t ParseInteger(const char* text, int64_t low, int64_t high)
{
  // strtoll gives 0 for text with no number and saturates on overflow; the clamp then fits the
  // type, e.g. "3000000000" read as int32 gives 2147483647.
  long long v = std::strtoll(text, nullptr, 10);
  return v < low ? low : v > high ? high : v;
}

}  // namespace

void CTF_Form::SetProperty(int32_t id, const CTovVar& value)
{
  int32_t at = FindProperty(properties, id);
  // An empty value removes the record instead of storing an empty text.
  if (IsEmptyVar(value)) {
    if (at >= 0) {
      delete properties[at];
      properties.RemoveAt(at);
    }
    return;
  }
  CTovVar text;
  // Every kind is stored as text; a kind not listed here stores an empty text.
  switch (value.GetType()) {
    case VAR_TEXT: text = value; break;
    case VAR_DOUBLE: text = Format("%f", value.u.d); break;
    case VAR_DATE: text = DateToText(value); break;
    case VAR_INT32: text = Format("%d", value.u.i32); break;
    case VAR_INT64: text = Format("%" PRId64, value.u.i64); break;
    default: text = CTovVar(""); break;
  }
  CTF_PropertyRecord* record;
  // An existing record is reused and keeps its place in the array.
  if (at >= 0) {
    record = properties[at];
  } else {
    record = new CTF_PropertyRecord();
    record->id = id;
    properties.Push(record);
  }
  std::string_view bytes = text.TextView();
  // At most kMaxText (510) bytes go into the 512-byte buffer, which is zeroed first, so nothing is
  // left over from a longer earlier value and the text stays terminated; a 600-byte text keeps its
  // first 510.
  size_t n = bytes.size() < CTF_PropertyRecord::kMaxText ? bytes.size() : CTF_PropertyRecord::kMaxText;
  std::memset(record->value, 0, sizeof(record->value));
  std::memcpy(record->value, bytes.data(), n);
}

CTovVar CTF_Form::GetProperty(int32_t id, int32_t kind) const
{
  int32_t at = FindProperty(properties, id);
  // A missing property reads as the empty value of the requested kind.
  if (at < 0) {
    switch (kind) {
      case VAR_TEXT: return CTovVar("");
      case VAR_DOUBLE:
      case VAR_INT32:
      case VAR_INT64: return CTovVar(0);
      case VAR_DATE: return CTovVar(PackedDate());
      default: return CTovVar();
    }
  }
  const char* text = properties[at]->value;
  switch (kind) {
    case VAR_TEXT: return CTovVar(text);
    case VAR_DOUBLE: return CTovVar(std::strtod(text, nullptr));
    case VAR_DATE: return ParseDate(CTovVar(text));
    // Stored text is clamped to the kind's range rather than wrapping.
    case VAR_INT32: return CTovVar(int(ParseInteger(text, INT32_MIN, INT32_MAX)));
    case VAR_INT64: return CTovVar(long(ParseInteger(text, INT64_MIN, INT64_MAX)));
    default: return CTovVar();
  }
}

// ---- definition lists -----------------------------------------------------------

namespace {

void AppendRow(CTovVar& list, CTovVar row)
{
  // Any value that is not a list is replaced by an empty base-1 list first.
  if (!list.IsList())
    list = CTovVar(ListDim{0, 1});
  list.Append(row);
}

}  // namespace

void AddClassDefinition(CTovVar& list, int32_t id, const char* name, int32_t repeating, int32_t rootId,
                        uint8_t pageBreakAllowed)
{
  CTovVar row(ListDim{0, 1});
  row.Append(CTovVar(int(id)));
  row.Append(CTovVar(name ? name : ""));
  row.Append(CTovVar(int(rootId)));
  // The row puts the root id before repeating, although the parameters come in the other order.
  row.Append(CTovVar(int(repeating)));
  row.Append(CTovVar(int(pageBreakAllowed)));
  AppendRow(list, row);
}

void AddPropertyDefinition(CTovVar& list, int32_t id, const char* label, int32_t kind, const CTovVar& offered)
{
  CTovVar row(ListDim{0, 1});
  row.Append(CTovVar(int(id)));
  row.Append(CTovVar(label ? label : ""));
  row.Append(CTovVar(int(kind)));
  // A value that is not a list becomes an empty list, so each property row has four items.
  row.Append(offered.IsList() ? offered : CTovVar(ListDim{0, 1}));
  AppendRow(list, row);
}
