#pragma once
// The report form in memory: header with paper and margins, named
// properties, pages, and on each page the classes (bands) whose graphic
// objects are drawn occurrence by occurrence. Lengths are tenths of a
// millimetre (doubles); print offsets are int32 tenths of a millimetre; a
// device coordinate is a length times the form's scale (dots per inch / 254).
// Positions are measured from the corner of the left and top margins, y
// growing down the sheet; an object is drawn at its position plus its class's
// offsets.
//
// The stored stream (Write, ReadHeader, Read) is little-endian and written
// field by field; the records below keep their fields, not their bytes, and
// know their stream sizes.

#include <cstdint>
#include <cstdio>

#include "base/bytestream.h"
#include "base/containers.h"
#include "base/tovvar.h"

class CTForm_Data;
class CTovPrinter;
class HtmlMark;
class CTF_Graphic;
class CTF_Form;
class wxDC;
class wxWindow;

// Stream versions: every write produces the current one; reads apply the
// older layouts below each threshold.
enum FormStreamVersion : int32_t {
  kFormVersionPaperCode = 0x2003,  // below: paper code 256
  kFormVersionRestart = 0x2004,    // below: no restart, skip both ways
  kFormVersionAfterMacro = 0x2005, // below: objects carry no after-macro
  kFormVersionPages = 0x3000,      // below: one page, no duplex, short object records
  kFormVersionProperties = 0x4000, // below: no property records
  kFormVersionCurrent = 0x4001,
};

// The banner that opens every stream written now, and the older one that a
// read still accepts (137 bytes each, compared as NUL-terminated texts).
extern const char kFormBanner[];
extern const char kFormBannerOld[];
constexpr size_t kFormBannerSize = 137;

// Property ids this system defines: the output file name and its extension
// used when the report is printed to a text file.
constexpr int32_t kFormPropertyOutputName = 61441;
constexpr int32_t kFormPropertyOutputExtension = 61442;

struct CTF_FormHeader {
  static constexpr size_t kStreamSize = 821;

  char banner[kFormBannerSize + 1] = {};  // the banner and its terminator
  int32_t version = kFormVersionCurrent;
  double paperWidth = 0;   // portrait, whatever the orientation
  double paperHeight = 0;
  double marginLeft = 0;
  double marginRight = 0;
  double marginTop = 0;
  double marginBottom = 0;
  uint8_t orientation = 0;  // 1 portrait, 2 landscape
  int32_t paperCode = 0;    // the printer's paper number; 256 user-defined (unaligned at byte 309)
  uint8_t duplex = 0;       // 0 one side, 1 short edge, 2 long edge (the printer's horizontal and vertical duplex)
};

struct CTF_PropertyRecord {
  static constexpr size_t kStreamSize = 516;
  static constexpr size_t kMaxText = 510;

  int32_t id = -1;
  char value[512] = {};  // NUL-terminated
};

struct CTF_ClassRecord {
  static constexpr size_t kStreamSize = 426;

  int32_t id = -1;
  char name[128] = {};
  int32_t rootId = -1;  // the class whose offsets this one shares; -1 its own
  // How far the occurrences may go: PrepareClass is false (the sheet is
  // full) once the first object of the next occurrence would lie past it.
  double maxX = 0;      // 0: no limit
  double maxY = 0;      // 0: no limit
  double nextX = 0;     // step of one occurrence
  double nextY = 0;
  uint8_t flow = 0;     // 0 in lines, 1 in columns
  uint8_t repeating = 0;
  uint8_t newPage = 0;
  uint8_t pageBreakAllowed = 0;
  uint8_t restartX = 0;
  uint8_t restartY = 0;
  uint8_t skipX = 1;
  uint8_t skipY = 1;
  int32_t pageIndex = 0;
};

class CTF_Class {
 public:
  CTF_Class();
  // Appends the class to page pageIndex of the form when one is given
  // (a page index outside the form is FatalError 16).
  CTF_Class(const char* name, int32_t id, int32_t rootId, bool repeating, bool pageBreakAllowed, CTF_Form* form,
            int32_t pageIndex);
  ~CTF_Class();
  CTF_Class(const CTF_Class&) = delete;
  CTF_Class& operator=(const CTF_Class&) = delete;

  void SetModified(bool flag);
  bool IsModified() const;
  // The layout dialog of the class (reports/formdialogs.cpp).
  void OptionsDialog(wxWindow* parent);

  // Appends the object at the end of the drawing order / unlinks it.
  void AppendObject(CTF_Graphic* object);
  void RemoveObject(CTF_Graphic* object);
  int32_t ObjectCount() const;
  // Every object in list order: later ones over earlier ones.
  void DrawObjects(wxDC& dc);

  // One class record (page index set to the form's current page) and its macro.
  bool Write(CTovOutStream& out);
  // One class record and its macro into this new class; a class other than
  // the end class is appended to its page. False with the form's read error.
  bool Read(CTovInStream& in, CTF_Form* form);

  CTF_Form* form = nullptr;
  CTF_Class* next = nullptr;
  CTF_ClassRecord record;
  int32_t offsetX = 0;
  int32_t offsetY = 0;
  bool runMacro = true;
  bool modified = false;
  bool finished = false;
  bool newPage = false;
  CTovVar macro;
  CTovVar compiledMacro;  // empty text until first compiled
  CTF_Graphic* objects = nullptr;
};

// Page index 0 is drawn on the device the page routine was given. A page at a
// higher index is drawn, when the form has a printer, on the printer's device
// for its number: a sub-page of number 0 lands on the same sheet, a page of
// number 1 on a second sheet made in the same round.
class CTF_Page {
 public:
  CTF_Page() = default;
  ~CTF_Page();
  CTF_Page(const CTF_Page&) = delete;
  CTF_Page& operator=(const CTF_Page&) = delete;

  void AppendClass(CTF_Class* cls);
  int32_t ClassCount() const;

  double lastSizeX = 0;
  double lastSizeY = 0;
  CTF_Class* classes = nullptr;
  int32_t number = 0;  // sub-pages repeat the number of their sheet
};

class CTF_Form {
 public:
  CTF_Form(CTForm_Data* values, CTovPrinter* printer);
  ~CTF_Form();
  CTF_Form(const CTF_Form&) = delete;
  CTF_Form& operator=(const CTF_Form&) = delete;

  // Deletes pages, classes, objects and property records, the measuring
  // device and the text output file.
  void Clear();

  void SetModified(bool flag);
  bool IsModified() const;
  void ResetClassOffsets();
  // The paper dialog of the form (reports/formdialogs.cpp).
  void OptionsDialog(wxWindow* parent);

  int32_t PageCount() const { return pages.Count(); }
  CTF_Page* Page(int32_t index) const;  // FatalError 16 outside the form
  CTF_Page* AddPage(int32_t number);
  // The class with that id on the page, or null.
  CTF_Class* FindClass(int32_t pageIndex, int32_t classId) const;
  // The end of the root chain that starts at classId; a chain that names a
  // missing class or comes back on itself ends at the last class reached, so
  // a damaged chain never loops (a stream is refused for it when read).
  CTF_Class* FindRootClass(int32_t pageIndex, int32_t classId) const;
  bool HasObjects(int32_t classId) const;

  // Both address the first record with the id when the id repeats; an empty
  // value removes that record.
  void SetProperty(int32_t id, const CTovVar& value);
  CTovVar GetProperty(int32_t id, int32_t kind) const;
  int32_t PropertyCount() const { return properties.Count(); }
  const CTF_PropertyRecord& PropertyAt(int32_t index) const { return *properties.At(index); }

  // The stream. A read either replaces the form whole or leaves it as it was,
  // and then ReadError() names what was wrong.
  bool Write(CTovOutStream& out);
  bool ReadHeader(CTovInStream& in);
  bool Read(CTovInStream& in);
  const CTovVar& ReadError() const { return readError; }
  // Keeps the first cause of a failed read (later ones follow from it).
  void SetReadError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void ClearReadError() { readError = CTovVar(""); }

  // One occurrence of a class: PrepareClass runs its macro in the end-of-
  // sheet role and is false when the occurrence does not fit on the sheet;
  // PrintClass draws it at the class's offsets and advances them. pageIndex
  // -1 handles every page of the form that has the class; pages above 0 draw
  // on the printer's device of their page number. spare is passed through.
  bool PrepareClass(wxDC* dc, int32_t classId, int32_t pageIndex);
  void PrintClass(wxDC* dc, const CTovVar& spare, int32_t classId, int32_t pageIndex);

  // A screen device for measuring, made on first use so that forms load,
  // save and convert without a display.
  wxDC* MeasuringDC();

  CTovPtrArray<CTF_Page*> pages;
  CTovSearchArray<CTF_PropertyRecord*> properties;
  bool modified = false;
  double scaleX = 0;
  double scaleY = 0;
  int32_t deviceOffsetX = 0;
  int32_t deviceOffsetY = 0;
  int32_t currentPage = 0;
  HtmlMark* marks = nullptr;
  FILE* textOutput = nullptr;  // owned
  CTForm_Data* values;
  bool textWritten = false;
  bool runFillMacros = true;
  // While a fill draws only to measure the height it needs (into a page that
  // is thrown away): what it hands on to later drawings (a continuation, the
  // text file) must not change.
  bool measuring = false;
  CTF_FormHeader header;
  CTovPrinter* printer;

 private:
  // Takes over the contents of a form read in full.
  void TakeOver(CTF_Form& other);
  void DeleteContents();
  // Into an empty form: the header and the property records.
  bool ReadHeaderPart(CTovInStream& in);
  bool CheckRootChains();

  wxDC* measuringDC = nullptr;
  CTovVar readError;
};

// Rows of the definition lists (base 1) handed to the designer.
// Class rows: id, name, root id, repeating, page break allowed (an int32 of
// the flag byte). Property rows: id, label, value kind, offered values.
void AddClassDefinition(CTovVar& list, int32_t id, const char* name, int32_t repeating, int32_t rootId,
                        uint8_t pageBreakAllowed);
void AddPropertyDefinition(CTovVar& list, int32_t id, const char* label, int32_t kind, const CTovVar& offered);
