#pragma once
// TovGrd: a grid whose lines are records. Each record line carries the RECNO
// of a row of the bound table as its key and the row-header caption "Del."
// (a click deletes the record); a last line "Novo" inserts one. Cells are
// bound to table fields or to value callbacks and edited through CTGridCtrl
// editors. The owner hears of what happens through CTGridEvt notifications,
// answered by the parent window or, failing that, by the line callback.

#include <cstdint>

#include <wx/event.h>

#include "base/tovvar.h"
#include "grid/gridevents.h"
#include "grid/tovgrid.h"

class CTovTable;
class TovGrd;

// Row flags.
enum : int32_t {
  kGrdNoInsert = 0x01,
  kGrdNoDelete = 0x02,
  kGrdLocalSort = 0x04,
  kGrdMultiSelect = 0x08,
};

// Notification codes.
enum : int32_t {
  kGrdLineInserted = 0,
  kGrdNextLine = 1,
  kGrdCellChanged = 2,
  kGrdRemoveLine = 3,
  kGrdReloadBegins = 4,
  kGrdPrepareCell = 6,
  kGrdEditing = 7,
  kGrdInsertRequested = 8,
  kGrdDeleteRequested = 9,
  kGrdSelectionChanged = 10,
  kGrdBeforeEdit = 11,
  kGrdDoubleClick = 12,
  kGrdPositionTable = 13,
  kGrdCellTextUpdated = 15,
  kGrdNewLineReady = 16,
  kGrdReloadEnded = 17,
};

// With a null new value returns the cell's value in out; with one stores it.
using GrdValueCallback = CTovVar& (*)(CTovVar& out, TovGrd* grid, int32_t line, int32_t column,
                                      const CTovVar* newValue);
// Direction 0: field value -> cell value; 1: cell value -> field value.
using GrdConvertCallback = CTovVar (*)(const CTovVar& value, int32_t direction);
// Answers a notification no window answered.
using GrdLineCallback = int32_t (*)(TovGrd* grid, int32_t code, int32_t a, int32_t b);

// The owned data of each column.
struct TovGrd_Column {
  uint8_t kind;  // 0x80: value-callback column
  char field[64];
  GrdValueCallback value;
  GrdConvertCallback convert;
  CTGridCtrl* editor;
};

class CTGridEvt : public wxEvent {
 public:
  CTGridEvt(int id = 0, int32_t code = 0, int32_t a = -1, int32_t b = -1, TovGrd* grid = nullptr);
  wxEvent* Clone() const override { return new CTGridEvt(*this); }
  int32_t GetCode() const { return code_; }
  int32_t GetA() const { return a_; }
  int32_t GetB() const { return b_; }
  int32_t GetResult() const { return result_; }
  void SetResult(int32_t result) { result_ = result; }

 private:
  int32_t code_;
  int32_t a_;
  int32_t b_;
  int32_t result_ = 0;
  wxDECLARE_DYNAMIC_CLASS(CTGridEvt);
};

inline wxEventTypeTag<CTGridEvt> GridCtrlEventTag() { return wxEventTypeTag<CTGridEvt>(gGridCtrlEventType); }

// The table is the caller's: the grid reads and writes it while it lives and
// never closes it. Close (and delete) it after the grid is destroyed.
class TovGrd : public TovGrid {
 public:
  TovGrd(wxWindow* parent, wxWindowID id, int32_t width, int32_t height, CTovTable* table, GrdLineCallback callback,
         int32_t rowFlags, bool autoPost);
  TovGrd(wxWindow* parent, wxWindowID id, int32_t width, int32_t height, CTovTable* table, int32_t rowFlags,
         bool autoPost);

  // A cell shows what its column's editor made of the value: a column with a
  // null editor shows empty cells (plain values take a CTGEdi).
  virtual int32_t AddColumn(const char* name, GrdValueCallback value, int32_t width, CTGridCtrl* editor);
  virtual int32_t AddColumn(const char* name, const char* field, int32_t width, CTGridCtrl* editor,
                            GrdConvertCallback convert = nullptr);
  virtual int32_t GetDefaultLineHeight() { return lineHeight_; }

  // Reads the lines again in the table's own transaction, a snapshot: what
  // others committed since it began shows only after the table's Rollback
  // (or Commit). A CTGrid made with autoPost rolls it back before each reload.
  void ReloadLines();
  void LoadLine(int32_t line);
  void StoreCell(int32_t line, int32_t column);
  CTovVar GetCellValue(int32_t line, int32_t column);
  void SortByColumn(int32_t column);
  void SetEventTarget(wxWindow* target) { target_ = target; }
  int32_t SendNotify(int32_t code, int32_t a, int32_t b);
  int32_t HandleGridEvent(int32_t code, int32_t line, int32_t column);

  CTovTable* GetTable() const { return table_; }
  int32_t GetRowFlags() const { return rowFlags_; }
  bool IsAutoPost() const { return autoPost_; }
  bool IsGridModified() const { return modified_; }
  void SetGridModified(bool modified) { modified_ = modified; }
  void SetLineCallback(GrdLineCallback callback) { callback_ = callback; }
  const TovGrd_Column* GetDescriptor(int32_t column) const;
  // The line index of the "Novo" line, or -1 without one.
  int32_t NewLineIndex() const;

 protected:
  void SetTable(CTovTable* table) { table_ = table; }

 private:
  void OnGridEvent(TGridEvent& event);
  void ApplyLayoutDefaults(int32_t column, CTGridCtrl* editor);
  CTovVar CurrentValue(const TovGrd_Column& d, int32_t line, int32_t column);
  // Positions the table on the line's record unless the owner did (notification 13).
  void PositionOn(int32_t line, bool now);
  void AfterPost(int32_t line);
  int32_t EditEnded(int32_t line, int32_t column);
  void InsertRecord(int32_t column);
  void DeleteRecord(int32_t line);
  const char* RecordCaption() const;

  CTovTable* table_;
  int32_t rowFlags_;
  GrdLineCallback callback_ = nullptr;
  wxWindow* target_ = nullptr;
  int32_t lineHeight_;
  bool autoPost_;
  bool modified_ = false;
};
