#pragma once
// Graphic objects and fills as the form and its stream see them, and the two
// registries through which each kind plugs in. An object type (line,
// rectangle, ellipse, ...) registers its stream type code, menu label,
// factory and whether it owns a fill; a fill kind registers its kind number,
// menu label and factory. The stream code frames every object (record,
// macro, after-macro, an empty text, the type part, then the fill record)
// and asks the registries for the kinds; each kind reads and writes only its
// own part.
//
// Registration is by static entries constructed before the program runs;
// the lists are kept in type/kind order whatever order the units start in,
// so the menus list them in that order and a fill kind is its position.

#include <cstdint>

#include "base/bytestream.h"
#include "base/tovvar.h"

class CTF_Form;
class CTF_Class;
class CTF_Fill;
class wxDC;
class wxWindow;

struct CTF_ObjectRecord {
  static constexpr size_t kStreamSize = 184;
  static constexpr size_t kOldStreamSize = 52;  // streams below the pages version

  double x = 0;  // relative to the class; a line's start
  double y = 0;
  double w = 10;  // a line's extent, may be negative
  double h = 10;
  int32_t classId = -1;
  int32_t type = 0;
  int32_t penStyle = 100;  // toolkit pen style, 100 solid
  uint32_t colour = 0;     // 0x00BBGGRR; kNoColour: no outline
  int32_t pageIndex = 0;
};

constexpr uint32_t kNoColour = 0xFF000000u;

// The farthest an object's position or size may reach, in 0.1 mm: 10 m, far
// beyond any paper. A stream holding more is refused as damaged; a macro
// that places an object farther has it held at this reach.
constexpr double kMaxObjectReach = 100000.0;

// Whether a length of an object (position, size, minimum) is a finite
// number within kMaxObjectReach.
inline bool WithinObjectReach(double v) { return v >= -kMaxObjectReach && v <= kMaxObjectReach; }

class CTF_Graphic {
 public:
  // A new object of that stream type with the default geometry, appended to
  // the class (which gives its id).
  CTF_Graphic(CTF_Form* form, CTF_Class* cls, int32_t type);
  // Frees the compiled macros and the fill and unlinks the object from the
  // class with its class id on every page of its form.
  virtual ~CTF_Graphic();
  CTF_Graphic(const CTF_Graphic&) = delete;
  CTF_Graphic& operator=(const CTF_Graphic&) = delete;

  virtual void OptionsDialog(wxWindow* parent);
  virtual bool IsModified() const { return modified; }
  virtual bool SetModified(bool flag) { return modified = flag; }
  virtual void Draw(wxDC& dc);
  virtual void RunMacro();
  // The whole object: record (page index := the form's current page),
  // macro, after-macro, an empty text, WriteExtra, then the fill record.
  virtual bool Write(CTovOutStream& out);
  // The type part alone; the stream code reads the fill after it. The form's
  // header version tells which layout the stream has. Base: nothing.
  virtual bool ReadExtra(CTovInStream& in);
  virtual bool WriteExtra(CTovOutStream& out);
  virtual bool HitTest(double x, double y) const;

  // Replaces the fill (deleting the old one); null leaves none.
  void SetFill(CTF_Fill* newFill);

  // Where the object lies on the device: its root class's offsets on the
  // form's current page, the scales and the device offsets applied.
  struct DeviceRect {
    int32_t left, top, width, height;
  };
  DeviceRect DeviceRectangle() const;

  CTF_ObjectRecord record;
  CTF_Form* form;
  bool drawLine = false;
  bool drawFill = false;
  bool ready = false;
  CTF_Graphic* next = nullptr;
  CTovVar macro;
  CTovVar compiledMacro;
  CTovVar afterMacro;
  CTovVar compiledAfterMacro;
  CTF_Fill* fill = nullptr;
  bool modified = false;
};

class CTF_Fill {
 public:
  CTF_Fill(CTF_Graphic* owner, int32_t kind) : owner(owner), kind(kind) {}
  virtual ~CTF_Fill() = default;
  CTF_Fill(const CTF_Fill&) = delete;
  CTF_Fill& operator=(const CTF_Fill&) = delete;

  virtual void OptionsDialog(wxWindow* window);
  virtual void Draw(wxDC& dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  // The kind as int32; each kind then writes its own record.
  virtual bool Write(CTovOutStream& out);
  // What follows the kind. A kind that fails may name the fault with
  // CTF_Form::SetReadError on its owner's form.
  virtual bool Read(CTovInStream& in);
  virtual void CompileMacro();
  virtual CTovVar RunMacro();

  CTF_Graphic* owner;
  int32_t kind;
};

// ---- registries ------------------------------------------------------------------

using ObjectFactory = CTF_Graphic* (*)(CTF_Form* form, CTF_Class* cls);
using FillFactory = CTF_Fill* (*)(CTF_Graphic* owner);

// A static entry registers itself; one whose type is taken already stays out
// of the list (registered is false).
struct ObjectTypeEntry {
  ObjectTypeEntry(int32_t type, const char* label, ObjectFactory factory, bool hasFill, const char* help = "");
  ~ObjectTypeEntry();
  ObjectTypeEntry(const ObjectTypeEntry&) = delete;
  ObjectTypeEntry& operator=(const ObjectTypeEntry&) = delete;

  int32_t type;
  const char* label;
  ObjectFactory factory;
  const char* help;
  bool hasFill;
  bool registered = false;
  ObjectTypeEntry* next = nullptr;
};

struct FillTypeEntry {
  FillTypeEntry(int32_t kind, const char* label, FillFactory factory);
  ~FillTypeEntry();
  FillTypeEntry(const FillTypeEntry&) = delete;
  FillTypeEntry& operator=(const FillTypeEntry&) = delete;

  int32_t kind;
  const char* label;
  FillFactory factory;
  bool registered = false;
  FillTypeEntry* next = nullptr;
};

// Heads of the lists, in type / kind order; null while nothing registered.
extern ObjectTypeEntry* gObjectTypes;
extern FillTypeEntry* gFillTypes;

const ObjectTypeEntry* FindObjectType(int32_t type);
const FillTypeEntry* FindFillType(int32_t kind);

// Reads one fill record (kind, then the kind's record) and gives it to the
// object; the object keeps no fill when this fails (the form's read error
// says why).
bool ReadFill(CTF_Graphic* object, CTovInStream& in);

// Reads one object of the stream into its class. classId and pageIndex, when
// not -1, replace the record's. Null at the clean end of the stream (nothing
// left) and on a fault; the form's read error tells the two apart.
CTF_Graphic* ReadGraphicObject(CTF_Form* form, CTovInStream& in, int32_t classId, int32_t pageIndex);
