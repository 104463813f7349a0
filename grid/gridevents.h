#pragma once
// The grid's event, its own event types and the cell-editor interface.
//
// Everything that happens in a grid is one TGridEvent with a numeric code.
// The grid handles it first, then every window registered for the code, in
// registration order; the last result written is the answer (a non-zero
// answer to code 10 vetoes an edit).

#include <cstdint>
#include <string>

#include <wx/event.h>

#include "base/tovvar.h"

class TovGrid;
class wxDC;
class wxWindow;
struct Grid_Format;

// Event codes.
enum : int32_t {
  kGridRowHeaderClick = 0,
  kGridColumnHeaderClick = 1,
  kGridEditing = 2,
  kGridEditEnded = 3,
  kGridSelectionChanged = 4,
  kGridPrepareCell = 5,
  kGridInsertLine = 6,
  kGridDeleteLine = 7,
  kGridOrderByColumn = 8,
  kGridBeforeStore = 9,
  kGridBeforeEdit = 10,
  kGridDoubleClick = 11,
  kGridInsertKey = 12,
  kGridDeleteKey = 13,
  kGridLineInUse = 14,
  kGridEnterKey = 15,
  kGridLinesCleared = 16,
  kGridReset = 17,
  kGridCellTextUpdated = 18,
};

// Own event types, taken from the toolkit's counter while the process starts.
extern const wxEventType gGridEventType;       // TGridEvent
extern const wxEventType gGridNotifyType;      // a record grid's copy for its event target
extern const wxEventType gGridCtrlEventType;   // a record grid's notification
extern const wxEventType gGridEndEditType;     // editor -> grid: the editor lost the focus
extern const wxEventType gGridBeginEditType;   // posted: extra long = line, int = column
extern const wxEventType gGridPopupOpenType;   // editor -> grid: a modal chooser opens
extern const wxEventType gGridPopupClosedType; // editor -> grid: the chooser closed

class TGridEvent : public wxEvent {
 public:
  TGridEvent(wxEventType type = gGridEventType, int id = 0, int32_t code = 0, int32_t line = -1, int16_t column = 0,
             TovGrid* grid = nullptr);
  wxEvent* Clone() const override { return new TGridEvent(*this); }

  int32_t GetCode() const { return code_; }
  int32_t GetLine() const { return line_; }
  int16_t GetColumn() const { return column_; }
  int32_t GetResult() const { return result_; }
  void SetResult(int32_t result) { result_ = result; }
  TovGrid* GetGrid() const { return grid_; }

 private:
  int32_t code_;
  int32_t line_;
  int16_t column_;
  int32_t result_ = 0;
  TovGrid* grid_;
  wxDECLARE_DYNAMIC_CLASS(TGridEvent);
};

// Typed tag for Bind: grid->Bind(GridEventTag(), handler).
inline wxEventTypeTag<TGridEvent> GridEventTag(wxEventType type = gGridEventType)
{
  return wxEventTypeTag<TGridEvent>(type);
}

// A cell editor: a real control that the grid opens over a cell. Values are
// opaque bytes whose meaning belongs to the editor.
class GridCnt {
 public:
  virtual ~GridCnt() = default;
  virtual wxWindow* GetWindow() = 0;
  // The editor's current value (empty: no value).
  virtual void GetValue(std::string& bytes) = 0;
  // Shows a value; length 0: no value.
  virtual void SetValue(const char* bytes, int32_t length) = 0;
  // The text to show for a stored value; when hasText stays false the raw
  // bytes themselves are shown.
  virtual void DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText) = 0;
  // Whether DisplayText may run on two threads at once (it reads nothing
  // that changes and calls no code of the application's). The grid runs it
  // on the GUI thread and on workers that fill it; unless this answers true
  // it runs on one thread at a time. Asked under the grid lock: answers only.
  virtual bool DisplayTextMayOverlap() { return false; }
  // Whether a worker's fill may run DisplayText under the grid lock: code
  // that may overlap, waits for nothing and runs none of the application's.
  // The framework's editors answer true for their own class only: a class
  // made from one of them may have display code of its own, which runs with
  // no lock held (it may ask the user, or wait for the GUI thread).
  virtual bool DisplayTextUnderGridLock() { return false; }
  // Whether DisplayText never makes a text, whatever the bytes: the grid
  // then shows the bytes of the column's cells without asking it. As above,
  // the framework's editors answer true for their own class only.
  virtual bool MakesNoDisplayText() { return false; }
  // The fixed byte size of the values, 0 for values of varying size.
  virtual int32_t ValueSize() { return 0; }
  // Draws the cell's shown text in the device context's current colours.
  virtual void DrawCell(wxDC& dc, int32_t x, int32_t y, int32_t width, int32_t height, const char* text,
                        int32_t length);
};

// The interface of the cell editors of record grids: typed values in and out.
class CTGridCtrl : public GridCnt {
 public:
  int32_t ValueSize() override { return 0; }
  // The text at (x + 2, y + 3) when it is not empty.
  void DrawCell(wxDC& dc, int32_t x, int32_t y, int32_t width, int32_t height, const char* text,
                int32_t length) override;
  // The typed value of a cell's bytes; the template is the current value of
  // the cell's source and guides conversions.
  virtual void ToValue(CTovVar& out, const char* bytes, int32_t length, const CTovVar& templ) = 0;
  // Turns a typed value into cell bytes and stores them (TovGrid::SetCellValue).
  virtual void StoreValue(TovGrid* grid, const CTovVar& value, int32_t line, int32_t column) = 0;
  // Fills the editor extensions of a format.
  virtual void LayoutDefaults(Grid_Format& format) = 0;
};

// Draws a CP1252 text at a point (shared by the editors).
void DrawGridText(wxDC& dc, int32_t x, int32_t y, const char* text, int32_t length);
