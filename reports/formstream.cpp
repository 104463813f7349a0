// The report-form stream: header, property records, page records, class
// records with their macros, then the objects with their texts, type parts and
// fill records, little-endian and field by field. A read checks every record
// and value as it comes and names the first fault; the form it replaces is
// touched only once the whole stream was read.

#include <cstring>

#include "base/serialize.h"
#include "reports/form.h"
#include "reports/objecttypes.h"

namespace {

// One page record: the page number as a 4-byte int, then zeros up to this size. The same size
// holds the -1 that ends the list.
constexpr size_t kPageRecordSize = 516;
// Written as zeros after each class's fields; reading never decodes them.
constexpr size_t kClassReserved = 246;
constexpr size_t kObjectReserved = 128;

// Writes from a static zero block in chunks of at most 512 bytes and stops early once the stream
// fails. Example: n = 1200 writes 512, 512, 176.
bool WriteZeros(CTovOutStream& out, size_t n)
{
  static const char zeros[512] = {};
  while (n > 0 && out.Ok()) {
    size_t k = n < sizeof(zeros) ? n : sizeof(zeros);
    out.Write(zeros, k);
    n -= k;
  }
  return out.Ok();
}

// One fixed-size record, read whole before its fields are taken apart, so a
// record cut short is never half applied.
class Record {
 public:
  // fields_ reads over only the first size bytes of bytes_, so fields are taken in order from the
  // record just read.
  explicit Record(size_t size) : size_(size), fields_(bytes_, size) {}

  // 0: nothing came (the stream ended cleanly); otherwise the count read.
  size_t ReadFrom(CTovInStream& in) { return in.Read(bytes_, size_); }

  // v starts at 0, and that is what the caller gets if the field read leaves it unset.
  int32_t Int32()
  {
    int32_t v = 0;
    fields_.ReadInt32(v);
    return v;
  }
  uint8_t UInt8()
  {
    uint8_t v = 0;
    fields_.ReadUInt8(v);
    return v;
  }
  double Double()
  {
    double v = 0;
    fields_.ReadDouble(v);
    return v;
  }
  void Bytes(char* to, size_t n) { fields_.Read(to, n); }
  // Consumes n bytes of the record without keeping them; n must not exceed the scratch buffer.
  void Skip(size_t n) { fields_.Read(scratch_, n); }

 private:
  char bytes_[CTF_FormHeader::kStreamSize] = {};
  char scratch_[CTF_FormHeader::kStreamSize] = {};
  size_t size_;
  CTovMemInStream fields_;
};

// A text value of the stream (macros); the form's read error when it is cut
// short or of another kind.
bool ReadText(CTovInStream& in, CTovVar& text, CTF_Form* form, const char* what, int32_t id)
{
  // The stream state is checked first, since a cut-short value may still come back as some value.
  text = ReadVarFromStream(in);
  if (!in.Ok()) {
    form->SetReadError("%s %d passa do fim do formulário", what, id);
    return false;
  }
  if (!text.IsText()) {
    form->SetReadError("%s %d não é um texto", what, id);
    return false;
  }
  return true;
}

void WriteProperty(CTovOutStream& out, const CTF_PropertyRecord& p)
{
  out.WriteInt32(p.id);
  // The value is written as its whole fixed-size array, terminator and padding included, so every
  // property record has the same length.
  out.Write(p.value, sizeof(p.value));
}

void WriteHeader(CTovOutStream& out, const CTF_FormHeader& h)
{
  out.Write(h.banner, sizeof(h.banner));
  // These zero bytes and the trailing ones are only padding; DecodeHeader skips the first and
  // never reads the last, since the Record consumed the whole header.
  WriteZeros(out, 118);
  out.WriteInt32(h.version);
  out.WriteDouble(h.paperWidth);
  out.WriteDouble(h.paperHeight);
  out.WriteDouble(h.marginLeft);
  out.WriteDouble(h.marginRight);
  out.WriteDouble(h.marginTop);
  out.WriteDouble(h.marginBottom);
  out.WriteUInt8(h.orientation);
  out.WriteInt32(h.paperCode);
  out.WriteUInt8(h.duplex);
  WriteZeros(out, 507);
}

void DecodeHeader(Record& r, CTF_FormHeader& h)
{
  r.Bytes(h.banner, sizeof(h.banner));
  r.Skip(118);
  h.version = r.Int32();
  h.paperWidth = r.Double();
  h.paperHeight = r.Double();
  h.marginLeft = r.Double();
  h.marginRight = r.Double();
  h.marginTop = r.Double();
  h.marginBottom = r.Double();
  h.orientation = r.UInt8();
  h.paperCode = r.Int32();
  h.duplex = r.UInt8();
}

}  // namespace

// ---- writing ---------------------------------------------------------------------

bool CTF_Class::Write(CTovOutStream& out)
{
  // The page comes from the form's currentPage, which CTF_Form::Write sets before writing each
  // page's classes.
  if (form)
    record.pageIndex = form->currentPage;
  const CTF_ClassRecord& r = record;
  out.WriteInt32(r.id);
  out.Write(r.name, sizeof(r.name));
  out.WriteInt32(r.rootId);
  out.WriteDouble(r.maxX);
  out.WriteDouble(r.maxY);
  out.WriteDouble(r.nextX);
  out.WriteDouble(r.nextY);
  for (uint8_t flag : {r.flow, r.repeating, r.newPage, r.pageBreakAllowed, r.restartX, r.restartY, r.skipX, r.skipY})
    out.WriteUInt8(flag);
  out.WriteInt32(r.pageIndex);
  // Fixed padding, then the macro as a variable-length value: the class record itself has a fixed
  // size and only the macro varies.
  WriteZeros(out, kClassReserved);
  return WriteVarToStream(out, macro);
}

bool CTF_Graphic::Write(CTovOutStream& out)
{
  // As for classes, the page written is the form's currentPage at the time of the call, not the
  // stored one.
  if (form)
    record.pageIndex = form->currentPage;
  const CTF_ObjectRecord& r = record;
  out.WriteDouble(r.x);
  out.WriteDouble(r.y);
  out.WriteDouble(r.w);
  out.WriteDouble(r.h);
  // Matches the 4 bytes that ReadGraphicObject skips after the size fields.
  WriteZeros(out, 4);
  out.WriteInt32(r.classId);
  out.WriteInt32(r.type);
  out.WriteInt32(r.penStyle);
  out.WriteUInt32(r.colour);
  out.WriteInt32(r.pageIndex);
  WriteZeros(out, kObjectReserved);
  WriteVarToStream(out, macro);
  WriteVarToStream(out, afterMacro);
  // A third value, always empty; the reader reads it and drops it.
  WriteVarToStream(out, CTovVar(""));
  // Type-specific data follows the three values, then the fill if the object has one; the reader
  // takes them in the same order.
  if (!out.Ok() || !WriteExtra(out))
    return false;
  if (fill && !fill->Write(out))
    return false;
  return out.Ok();
}

bool CTF_Form::Write(CTovOutStream& out)
{
  if (!out.Ok())
    return false;
  // Every write stamps the current banner and version, whatever the form was read as.
  std::memcpy(header.banner, kFormBanner, sizeof(header.banner));
  header.version = kFormVersionCurrent;
  WriteHeader(out, header);

  for (int32_t i = 0; i < properties.Count(); ++i)
    WriteProperty(out, *properties[i]);
  // A default record closes the property list.
  WriteProperty(out, CTF_PropertyRecord());

  for (int32_t p = 0; p < pages.Count(); ++p) {
    out.WriteInt32(pages[p]->number);
    WriteZeros(out, kPageRecordSize - 4);
  }
  // A page number of -1 ends the page records; it is padded to the full record size like the
  // others.
  out.WriteInt32(-1);
  WriteZeros(out, kPageRecordSize - 4);
  if (!out.Ok())
    return false;

  // All classes of all pages come before any object, since the reader needs a class to exist on
  // its page before an object names it.
  for (int32_t p = 0; p < pages.Count(); ++p) {
    currentPage = p;
    for (CTF_Class* c = pages[p]->classes; c; c = c->next)
      if (!c->Write(out))
        return false;
  }
  // The end class carries id -1, which CTF_Class::Read and CTF_Form::Read treat as the end of the
  // classes.
  CTF_Class end("End", -1, -1, false, false, nullptr, 0);
  end.record.skipX = end.record.skipY = 0;
  if (!end.Write(out))
    return false;

  // Objects have no end marker: the reader stops where the stream ends.
  for (int32_t p = 0; p < pages.Count(); ++p) {
    currentPage = p;
    for (CTF_Class* c = pages[p]->classes; c; c = c->next)
      for (CTF_Graphic* o = c->objects; o; o = o->next)
        if (!o->Write(out))
          return false;
  }
  if (!out.Ok())
    return false;
  // The form is marked unmodified only when every part was written and the stream is still good.
  SetModified(false);
  return true;
}

// ---- reading ---------------------------------------------------------------------

bool CTF_Form::ReadHeaderPart(CTovInStream& in)
{
  CTF_FormHeader& h = header;
  // A stream that cannot rewind is still accepted if it already stands at offset 0.
  if (!in.Rewind() && in.Tell() != 0) {
    SetReadError("O formulário não pode ser lido desde o início");
    return false;
  }
  if (!in.Ok()) {
    SetReadError("O formulário não pode ser lido");
    return false;
  }
  // The header is read whole into a Record before any field is set, so a short header changes
  // nothing.
  Record r(CTF_FormHeader::kStreamSize);
  if (r.ReadFrom(in) != CTF_FormHeader::kStreamSize) {
    SetReadError("Cabeçalho do formulário incompleto");
    return false;
  }
  DecodeHeader(r, h);
  // Equal as texts means equal up to and with the terminator.
  if (std::memcmp(h.banner, kFormBanner, sizeof(h.banner)) != 0 &&
      std::memcmp(h.banner, kFormBannerOld, sizeof(h.banner)) != 0) {
    SetReadError("O arquivo não é um formulário de relatório");
    return false;
  }
  // Versions older than these fields get fixed defaults instead of whatever the bytes held.
  if (h.version < kFormVersionPaperCode)
    h.paperCode = 256;
  if (h.version < kFormVersionPages)
    h.duplex = 0;
  // Forms older than the properties version have no property records after the header.
  if (h.version < kFormVersionProperties)
    return true;
  for (;;) {
    Record p(CTF_PropertyRecord::kStreamSize);
    if (p.ReadFrom(in) != CTF_PropertyRecord::kStreamSize) {
      SetReadError("Propriedade %d do formulário incompleta", properties.Count() + 1);
      return false;
    }
    int32_t id = p.Int32();
    // A record whose id is -1 ends the list; it is not kept.
    if (id == -1)
      return true;
    CTF_PropertyRecord* record = new CTF_PropertyRecord();
    record->id = id;
    p.Bytes(record->value, sizeof(record->value));
    // The last byte is forced to 0, so a value read from the stream is always terminated.
    record->value[sizeof(record->value) - 1] = 0;
    properties.Push(record);
  }
}

bool CTF_Form::ReadHeader(CTovInStream& in)
{
  ClearReadError();
  // Read into a scratch form, so on failure this form keeps its contents and only takes the error.
  CTF_Form scratch(values, printer);
  if (!scratch.ReadHeaderPart(in)) {
    readError = scratch.readError;
    return false;
  }
  TakeOver(scratch);
  return true;
}

bool CTF_Class::Read(CTovInStream& in, CTF_Form* owner)
{
  form = owner;
  Record r(CTF_ClassRecord::kStreamSize);
  if (r.ReadFrom(in) != CTF_ClassRecord::kStreamSize) {
    owner->SetReadError("Registro de classe incompleto");
    return false;
  }
  CTF_ClassRecord& c = record;
  c.id = r.Int32();
  r.Bytes(c.name, sizeof(c.name));
  c.name[sizeof(c.name) - 1] = 0;
  c.rootId = r.Int32();
  c.maxX = r.Double();
  c.maxY = r.Double();
  c.nextX = r.Double();
  c.nextY = r.Double();
  for (uint8_t* flag : {&c.flow, &c.repeating, &c.newPage, &c.pageBreakAllowed, &c.restartX, &c.restartY, &c.skipX,
                        &c.skipY})
    *flag = r.UInt8();
  c.pageIndex = r.Int32();

  // For versions older than these fields the stored bytes are overridden with defaults: restart
  // off, skip on, page 0.
  const int32_t version = owner->header.version;
  if (version < kFormVersionRestart) {
    c.restartX = c.restartY = 0;
    c.skipX = c.skipY = 1;
  }
  if (version < kFormVersionPages)
    c.pageIndex = 0;
  // The end class: its macro is still read to keep the stream aligned, then dropped. The class is
  // not put on any page.
  if (c.id == -1) {
    CTovVar ignored;
    return ReadText(in, ignored, owner, "Macro da classe", c.id);
  }
  newPage = c.newPage != 0;
  // Pages are all known by now, since the page records come before the classes.
  if (c.pageIndex < 0 || c.pageIndex >= owner->PageCount()) {
    owner->SetReadError("A classe %d (%s) está na página %d, que o formulário não tem", c.id, c.name, c.pageIndex);
    return false;
  }
  // Linked only when whole, so a class that failed is the caller's to delete.
  if (!ReadText(in, macro, owner, "Macro da classe", c.id))
    return false;
  owner->Page(c.pageIndex)->AppendClass(this);
  return true;
}

// Follows each class's rootId chain until it reaches -1. Since a chain without a loop visits each
// class at most once, more steps than the page has classes means a loop. Example: 3 classes with A
// rooted at B and B at A reach steps 3 at A and fail.
bool CTF_Form::CheckRootChains()
{
  for (int32_t p = 0; p < pages.Count(); ++p) {
    const int32_t count = pages[p]->ClassCount();
    for (CTF_Class* start = pages[p]->classes; start; start = start->next) {
      CTF_Class* cls = start;
      for (int32_t steps = 0; cls->record.rootId != -1; ++steps) {
        if (steps >= count) {
          SetReadError("As classes raiz da classe %d voltam a ela mesma (página %d)", start->record.id, p);
          return false;
        }
        CTF_Class* root = FindClass(p, cls->record.rootId);
        if (!root) {
          SetReadError("A classe raiz %d da classe %d não está na página %d", cls->record.rootId, cls->record.id, p);
          return false;
        }
        cls = root;
      }
    }
  }
  return true;
}

CTF_Graphic* ReadGraphicObject(CTF_Form* form, CTovInStream& in, int32_t classId, int32_t pageIndex)
{
  // Returns null both at the end of the objects and on a fault. The error is cleared first, so
  // callers tell them apart by whether readError is set.
  form->ClearReadError();
  const int32_t version = form->header.version;
  // Records from before the pages version are shorter and carry no page index.
  const size_t size = version < kFormVersionPages ? CTF_ObjectRecord::kOldStreamSize : CTF_ObjectRecord::kStreamSize;
  if (!in.Ok()) {
    form->SetReadError("O formulário não pode ser lido");
    return nullptr;
  }
  // Where the length is known the end is seen without reading past it, so
  // the caller's stream stays good for another read.
  if (in.BytesLeft() == 0)
    return nullptr;
  Record r(size);
  size_t got = r.ReadFrom(in);
  if (got == 0)
    return nullptr;  // the objects end where the stream ends
  if (got != size) {
    form->SetReadError("Registro de objeto incompleto");
    return nullptr;
  }
  CTF_ObjectRecord rec;
  rec.x = r.Double();
  rec.y = r.Double();
  rec.w = r.Double();
  rec.h = r.Double();
  r.Skip(4);
  rec.classId = r.Int32();
  rec.type = r.Int32();
  rec.penStyle = r.Int32();
  rec.colour = uint32_t(r.Int32());
  // The short record has no page field, so the page defaults to 0. Arguments other than -1 then
  // override the stored page and class.
  rec.pageIndex = size == CTF_ObjectRecord::kStreamSize ? r.Int32() : 0;
  if (pageIndex != -1)
    rec.pageIndex = pageIndex;
  if (classId != -1)
    rec.classId = classId;

  // Every coordinate is checked before anything is created from the record.
  for (double v : {rec.x, rec.y, rec.w, rec.h})
    if (!WithinObjectReach(v)) {
      form->SetReadError("Objeto da classe %d com posição ou tamanho fora de qualquer papel: formulário danificado",
                         rec.classId);
      return nullptr;
    }
  if (rec.pageIndex < 0 || rec.pageIndex >= form->PageCount()) {
    form->SetReadError("Objeto na página %d, que o formulário não tem", rec.pageIndex);
    return nullptr;
  }
  CTF_Class* cls = form->FindClass(rec.pageIndex, rec.classId);
  if (!cls) {
    form->SetReadError("Objeto da classe %d, que não está na página %d", rec.classId, rec.pageIndex);
    return nullptr;
  }
  const ObjectTypeEntry* type = FindObjectType(rec.type);
  if (!type) {
    form->SetReadError("Tipo de objeto %d desconhecido", rec.type);
    return nullptr;
  }
  // The factory is given the form and class. If any later part fails, the object is deleted here.
  CTF_Graphic* object = type->factory(form, cls);
  if (!object) {
    form->SetReadError("Tipo de objeto %d desconhecido", rec.type);
    return nullptr;
  }
  object->record = rec;
  bool ok = ReadText(in, object->macro, form, "Macro do objeto da classe", rec.classId);
  if (ok && version >= kFormVersionAfterMacro)
    ok = ReadText(in, object->afterMacro, form, "Macro posterior do objeto da classe", rec.classId);
  if (ok) {
    // Reading this value keeps the stream aligned with the empty value that CTF_Graphic::Write
    // always writes.
    ReadVarFromStream(in);  // written empty, never used
    if (!in.Ok()) {
      form->SetReadError("Objeto da classe %d incompleto", rec.classId);
      ok = false;
    }
  }
  if (ok && (!object->ReadExtra(in) || !in.Ok())) {
    form->SetReadError("Dados do objeto do tipo %d incompletos", rec.type);
    ok = false;
  }
  // Whether a fill follows depends on the object type's table entry.
  if (ok && type->hasFill)
    ok = ReadFill(object, in);
  if (!ok) {
    delete object;
    return nullptr;
  }
  // A fully read object starts unmodified and is marked ready only here.
  object->modified = false;
  object->ready = true;
  return object;
}

bool ReadFill(CTF_Graphic* object, CTovInStream& in)
{
  CTF_Form* form = object->form;
  // Any existing fill is cleared first, so an object whose fill read fails ends up with none.
  object->SetFill(nullptr);
  int32_t kind = 0;
  if (!in.ReadInt32(kind)) {
    form->SetReadError("Preenchimento do objeto da classe %d incompleto", object->record.classId);
    return false;
  }
  // The fill starts with its kind, which picks the factory; an unknown kind or a null factory is
  // an error.
  const FillTypeEntry* type = FindFillType(kind);
  CTF_Fill* fill = type ? type->factory(object) : nullptr;
  if (!fill) {
    form->SetReadError("Tipo de preenchimento %d desconhecido", kind);
    return false;
  }
  if (!fill->Read(in) || !in.Ok()) {
    form->SetReadError("Preenchimento do tipo %d incompleto", kind);
    delete fill;
    return false;
  }
  object->SetFill(fill);
  return true;
}

bool CTF_Form::Read(CTovInStream& in)
{
  ClearReadError();
  CTF_Form scratch(values, printer);
  bool ok = scratch.ReadHeaderPart(in);
  // Forms without page records get the single page 0.
  if (ok && scratch.header.version < kFormVersionPages) {
    scratch.AddPage(0);
  } else if (ok) {
    for (;;) {
      Record r(kPageRecordSize);
      if (r.ReadFrom(in) != kPageRecordSize) {
        scratch.SetReadError("Página %d do formulário incompleta", scratch.PageCount() + 1);
        ok = false;
        break;
      }
      int32_t number = r.Int32();
      if (number == -1)
        break;
      scratch.AddPage(number);
    }
  }
  // Reads classes until the end class with id -1. Each class read whole links itself to its page,
  // so only the end class and a failed one are deleted here.
  while (ok) {
    CTF_Class* cls = new CTF_Class();
    // A class read whole is on its page; the end class and a failed one are not.
    bool read = cls->Read(in, &scratch);
    if (!read || cls->record.id == -1) {
      ok = read;
      delete cls;
      break;
    }
  }
  // A page prints on the page of its number (numbered from 0 or from 1): a
  // number beyond the form's pages would only make blank pages.
  for (int32_t p = 0; ok && p < scratch.PageCount(); ++p)
    if (scratch.Page(p)->number > scratch.PageCount()) {
      scratch.SetReadError("A página %d do formulário tem o número %d, além das %d páginas dele: formulário danificado",
                           p + 1, scratch.Page(p)->number, scratch.PageCount());
      ok = false;
    }
  // Root chains are checked only once all classes are in, since a root may come later in the
  // stream than the class that names it.
  ok = ok && scratch.CheckRootChains();
  // Reads objects until ReadGraphicObject returns null; the readError check below tells a clean
  // end from a fault.
  while (ok && ReadGraphicObject(&scratch, in, -1, -1)) {
  }
  if (!ok || scratch.readError.Length() > 0) {
    // A failure that left no message still gets a generic one.
    readError = scratch.readError.Length() > 0 ? scratch.readError : CTovVar("O formulário não pode ser lido");
    return false;
  }
  scratch.SetModified(false);
  // Once read, the form counts as the current version, and it is written as that.
  scratch.header.version = kFormVersionCurrent;
  TakeOver(scratch);
  return true;
}

void CTF_Form::TakeOver(CTF_Form& other)
{
  // This form's old contents go first; the lists are then copied and cleared in other, so pages
  // and properties have a single owner.
  DeleteContents();
  header = other.header;
  pages = other.pages;
  other.pages.Clear();
  properties = other.properties;
  other.properties.Clear();
  // Each class and object still points at the scratch form and must be pointed back at this one.
  for (int32_t p = 0; p < pages.Count(); ++p)
    for (CTF_Class* c = pages[p]->classes; c; c = c->next) {
      c->form = this;
      for (CTF_Graphic* o = c->objects; o; o = o->next)
        o->form = this;
    }
  modified = false;
}
