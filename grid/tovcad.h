#pragma once
// CTovCad: the record list window. A search window whose tools act on the
// records of its table themselves: insert (with a generated code), edit and
// delete (waiting for the record lock), print of the selected record, sorting
// by column and forwarding of grid selections. Every step is announced
// through the window's own event table, so that its owner (usually a
// record-form controller) can veto it, fill it in or react to it:
//
//   gRecordBeforeActionType   before a search, a close, an insert; after the
//                             lock of an edit and of each deleted record
//   gRecordInsertType         before an insert; consumed: no insert
//   gRecordCreatedType        the new row exists and is filled, not committed
//   gRecordBeforeEditType,
//   gRecordEditType           edit of the current (locked) record; id 1 right
//                             after an insert
//   gRecordInsertedType       after the edit of a new record; consumed: the
//                             new record is deleted again
//   gRecordBeforeDeleteType   before the delete question; consumed: no delete
//   gRecordDeleteType         per selected record, before its lock;
//                             consumed: this record stays
//   gRecordDeletedType        per record, locked, just before it is deleted
//   gScreenPrintType          print, the table positioned on the record
//   gRecordEditSavedType,
//   gRecordEditCancelledType  from CTovLoc::EditFinished
//   gRecordGridNotifyType     a selection on a line (CTovCadGridNotify)
//
// All on the GUI thread; every action stops the search thread first.
//
// Keys. In the list: Enter in a search field, F10 (the default command) and
// F11 search; Page Up / Page Down choose the previous / next search key; with
// the result grid focused, Insert inserts ("Inserir") and Delete deletes the
// selected lines after asking ("Excluir"); a double click edits ("Editar");
// a click on a column title sorts by it; Esc closes the list. In the record's
// edit form (CTTCad): F10 confirms and saves ("Confirmar"); Esc closes it,
// asking first when something was changed. Each key acts only where the
// list's flags give its tool.

#include <cstdint>
#include <string>

#include "grid/gridevents.h"
#include "grid/tovloc.h"

// The grid notification a record list forwards to its owner: the grid event's
// code, line and column, and the line's record key.
class CTovCadGridNotify : public TGridEvent {
 public:
  CTovCadGridNotify(int32_t code = 0, int32_t line = -1, int16_t column = 0, TovGrid* grid = nullptr,
                    int64_t recno = -1);
  wxEvent* Clone() const override { return new CTovCadGridNotify(*this); }
  int64_t GetRecno() const { return recno_; }

 private:
  int64_t recno_;
};

class CTovCad : public CTovLoc {
 public:
  CTovCad(wxWindow* parent, const char* title, CTovTable* table);
  ~CTovCad() override;

  // Builds and shows the window with the tools the flags allow; modally it
  // returns the modal loop's code, else 0. codeColumn: a column that receives
  // a generated code on insert, or null. The code is the next value of the
  // generator table + "_" + column (CLIENTES_CODIGO: declare it with a
  // CTovGeneratorDef, or every code is 0); a text column gets it zero-filled
  // to its width ("000042" in a CHAR(6)).
  virtual int32_t CreateButtons(int32_t initialKey, const char* codeColumn, int32_t flags, bool modal);

  void EditSelected();
  void InsertRecord();
  void DeleteSelected();
  void PrintSelected();
  // gRecordBeforeEditType then gRecordEditType, their id the new flag (1 for a
  // record just inserted, else 0).
  void RaiseEdit(int32_t newFlag);

  void OnClose(wxCloseEvent* event);
  void OnSearchTool();
  void OnGridEvent(TGridEvent* event) override;
  void NotifyGridEvent(TGridEvent* event);

  const char* GetCodeColumn() const { return codeColumn_.empty() ? nullptr : codeColumn_.c_str(); }
  int32_t GetFlags() const { return flags_; }

  // The pause between two lock tries (1000 ms; tests shorten it).
  static void SetLockRetryPause(int32_t ms);
  static int32_t GetLockRetryPause();

 protected:
  // Tries the current record's lock once a second; at every fifth failure in
  // a row asks whether to go on waiting. Between tries the transaction is
  // renewed, so that a holder who has committed meanwhile no longer stands in
  // the way, and the record is read again: rolled back (an edit), or, with
  // keepWrites, committed when it holds what the action already did (a delete
  // keeps the records it deleted). True when the record is locked, false when
  // the user gave up or the record is gone (the table then stands at its end).
  bool WaitForLock(bool keepWrites);
  // Positions the table on the record, telling the user when it is gone.
  bool GoToRecord(int64_t recno);
  bool TakeSelection(CTovVar& recnos);

 private:
  bool BeginToolAction(int32_t toolFlag, void (CTovCad::*action)());

  std::string codeColumn_;
  int32_t flags_ = 0;
};
