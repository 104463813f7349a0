/*
 * Keeps two registries as singly linked lists sorted by number, one of graphic object types and
 * one of fill kinds. Each static entry links itself in from its constructor and unlinks itself
 * from its destructor, and FindObjectType and FindFillType walk the lists one entry at a time. The
 * file also builds the base graphic object, which ties itself to its class, and tears it down by
 * freeing the compiled macros and the fill and removing the object from its class on each of the
 * form's pages. Fills get their do-nothing base behaviour here too.
 */
#include "reports/objecttypes.h"

#include "macro/macrohost.h"
#include "reports/form.h"

// Constant-initialised: entries of other units may register before this
// unit's dynamic initialisers have run.
ObjectTypeEntry* gObjectTypes = nullptr;
FillTypeEntry* gFillTypes = nullptr;

namespace {

// Links the entry in order of its number; a number taken already keeps the
// first entry.
template <typename Entry>
bool LinkInOrder(Entry*& head, Entry* entry, int32_t Entry::*number)
{
  // The walk goes by pointer to the link, so inserting at the head needs no special case. Example:
  // with numbers 1 and 3 linked, a new 2 stops at the link that holds 3 and is spliced in before
  // it.
  Entry** link = &head;
  while (*link && (*link)->*number < entry->*number)
    link = &(*link)->next;
  // On a duplicate number the entry is left out and its next stays null. The caller stores false,
  // so its destructor never touches the list.
  if (*link && (*link)->*number == entry->*number)
    return false;
  entry->next = *link;
  *link = entry;
  return true;
}

template <typename Entry>
void Unlink(Entry*& head, Entry* entry)
{
  // The walk stops at the first match; an entry that is not in the list leaves the list unchanged.
  for (Entry** link = &head; *link; link = &(*link)->next)
    if (*link == entry) {
      *link = entry->next;
      return;
    }
}

}  // namespace

// ---- registries ------------------------------------------------------------------

ObjectTypeEntry::ObjectTypeEntry(int32_t type, const char* label, ObjectFactory factory, bool hasFill,
                                 const char* help)
    : type(type), label(label), factory(factory), help(help), hasFill(hasFill)
{
  registered = LinkInOrder(gObjectTypes, this, &ObjectTypeEntry::type);
}

ObjectTypeEntry::~ObjectTypeEntry()
{
  if (registered)
    Unlink(gObjectTypes, this);
}

FillTypeEntry::FillTypeEntry(int32_t kind, const char* label, FillFactory factory)
    : kind(kind), label(label), factory(factory)
{
  registered = LinkInOrder(gFillTypes, this, &FillTypeEntry::kind);
}

FillTypeEntry::~FillTypeEntry()
{
  if (registered)
    Unlink(gFillTypes, this);
}

// Duplicates never link, so the first match is the only one. The result is null for an unknown
// type and while nothing is registered.
const ObjectTypeEntry* FindObjectType(int32_t type)
{
  for (const ObjectTypeEntry* e = gObjectTypes; e; e = e->next)
    if (e->type == type)
      return e;
  return nullptr;
}

const FillTypeEntry* FindFillType(int32_t kind)
{
  for (const FillTypeEntry* e = gFillTypes; e; e = e->next)
    if (e->kind == kind)
      return e;
  return nullptr;
}

// ---- graphic object --------------------------------------------------------------

CTF_Graphic::CTF_Graphic(CTF_Form* form, CTF_Class* cls, int32_t type)
    : form(form), macro(""), compiledMacro(""), afterMacro(""), compiledAfterMacro("")
{
  // Only the type is set; the rest of the record keeps its defaults: 10 x 10 at (0, 0), solid pen,
  // colour 0, class id -1.
  record.type = type;
  // Without a class the object keeps class id -1 and sits in no class's list.
  if (cls) {
    record.classId = cls->record.id;
    cls->AppendObject(this);
  }
}

CTF_Graphic::~CTF_Graphic()
{
  FreeMacro(compiledMacro);
  FreeMacro(compiledAfterMacro);
  delete fill;
  fill = nullptr;
  // The class is looked up by id on every page, so the object leaves whichever page's class holds
  // it. A form with no pages, or no class of that id, changes nothing.
  if (form)
    for (int32_t p = 0; p < form->PageCount(); ++p)
      if (CTF_Class* cls = form->FindClass(p, record.classId))
        cls->RemoveObject(this);
}

void CTF_Graphic::SetFill(CTF_Fill* newFill)
{
  // Passing the fill already held keeps it alive, instead of deleting what is then stored.
  if (fill != newFill)
    delete fill;
  fill = newFill;
}

// The drawing kinds give the dialog its meaning; drawing, macros and hit
// tests of the base are in graphics.cpp.
void CTF_Graphic::OptionsDialog(wxWindow*) {}
// The base object has no type part, so the result only reports the stream's state.
bool CTF_Graphic::ReadExtra(CTovInStream& in) { return in.Ok(); }
bool CTF_Graphic::WriteExtra(CTovOutStream& out) { return out.Ok(); }

// ---- fill ------------------------------------------------------------------------

void CTF_Fill::OptionsDialog(wxWindow*) {}
void CTF_Fill::Draw(wxDC&, int32_t, int32_t, int32_t, int32_t) {}
// Only the kind is written. The base Read takes nothing more, which leaves the stream just past
// the kind.
bool CTF_Fill::Write(CTovOutStream& out) { return out.WriteInt32(kind); }
bool CTF_Fill::Read(CTovInStream&) { return true; }
void CTF_Fill::CompileMacro() {}
CTovVar CTF_Fill::RunMacro() { return CTovVar(""); }
