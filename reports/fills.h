#pragma once
// The fill kinds that run no macro (a plain brush, a text repeated over the
// area) and the base of the kinds that paint what a macro produces.

#include <cstdint>
#include <climits>
#include <string>
#include <vector>

#include "reports/objecttypes.h"

enum FillKind : int32_t {
  kFillBrush = 1,
  kFillText = 2,
  kFillBarcode = 3,
  kFillImage = 4,
  kFillArea = 5,
  kFillChart = 6,
};

// A fill whose painting comes from a macro. The macro is compiled at the
// first drawing that runs it and again after its dialog was confirmed.
class CTF_MacroFill : public CTF_Fill {
 public:
  CTF_MacroFill(CTF_Graphic* owner, int32_t kind);
  ~CTF_MacroFill() override;

  void CompileMacro() override;
  // The run's output; an empty text while nothing is compiled.
  CTovVar RunMacro() override;
  // Whether this drawing runs the macro: once after creation or an edit,
  // and at every drawing while the form prints.
  bool MacroDue() const;
  // Runs the macro when it is due (compiling it first when needed) and
  // returns its output; null when it was not due.
  CTovVar RunIfDue();
  // After the dialog was confirmed: compile and run again.
  void Edited();

  CTovVar macro{""};
  CTovVar compiledMacro{""};
  bool runPending = true;
};

class CTFF_Brush : public CTF_Fill {
 public:
  static constexpr size_t kRecordSize = 8;

  explicit CTFF_Brush(CTF_Graphic* owner) : CTF_Fill(owner, kFillBrush) {}
  void OptionsDialog(wxWindow* window) override;
  void Draw(wxDC& dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2) override;
  bool Write(CTovOutStream& out) override;
  bool Read(CTovInStream& in) override;

  uint32_t colour = kNoColour;  // 0x00RRGGBB
  int32_t style = 100;          // toolkit brush style, solid
};

class CTFF_FilledArea : public CTF_Fill {
 public:
  static constexpr size_t kRecordSize = 154;

  explicit CTFF_FilledArea(CTF_Graphic* owner) : CTF_Fill(owner, kFillArea) {}
  void OptionsDialog(wxWindow* window) override;
  void Draw(wxDC& dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2) override;
  bool Write(CTovOutStream& out) override;
  bool Read(CTovInStream& in) override;

  // The part of the area that is built: rows [firstRow, endRow) and, of
  // each of them, the characters [firstColumn, endColumn).
  struct Window {
    int64_t firstRow = 0;
    int64_t endRow = INT64_MAX;
    int64_t firstColumn = 0;
    int64_t endColumn = INT64_MAX;
  };

  // The lines that cover an area of cols characters by rows lines, top to
  // bottom (a line may be shorter or longer than cols); sets gap.
  std::vector<std::string> Lines(int32_t cols, int32_t rows);
  // The same cut to the window: element k is row window.firstRow + k, only
  // its characters inside the window. Rows and characters outside it are
  // never built, so the work follows the window, not the area.
  std::vector<std::string> Lines(int32_t cols, int32_t rows, const Window& window);

  int32_t reserved = 0;
  int32_t gap = 0;
  int32_t columns = 0;
  double shift = 0;
  bool lineBefore = false;
  bool lineAfter = false;
  int32_t fillDistance = -1;
  int32_t fontSize = 10;
  CTovVar text{""};
};

// The fill a new rectangle or ellipse starts with: a transparent brush.
CTF_Fill* NewDefaultFill(CTF_Graphic* owner);
