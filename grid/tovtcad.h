#pragma once
// CTTCad: the controller behind a screen that maintains the records of one
// table. It opens the table, shows the record list (non-modally, or modally
// as a chooser), answers the list's record events, locks a record before
// its edit form opens (read-only when the lock is refused or the rights say
// so), and offers the record's change history and last action. A screen for
// one table derives from it and fills in the hooks: the list's keys and
// columns, the edit form's controls, what may be inserted, edited, deleted
// and printed.

#include <cstdint>

#include <wx/object.h>

#include "base/tovvar.h"
#include "screens/formdata.h"

class CTChoice;
class CTF_Form;
class CTovCad;
class CTovJan;
class CTovPeg;
class CTovPrinter;
class CTovTable;
class wxDC;
class wxWindow;
struct PrintJobState;

// Rights word of a record screen (the lower 16 bits; the upper ones go to the
// forms register).
enum TCadRights : int32_t {
  TCAD_EDIT = 1,
  TCAD_INSERT = 2,
  TCAD_DELETE = 4,
  TCAD_PRINT = 16,
};

constexpr int32_t kLastActionHistoryButtonId = 31125;

class CTTCad : public wxObject {
 public:
  // The choices of the print dialog, kept between its showings.
  struct PrintSettings {
    CTChoice* formChoice = nullptr;     // valid while a dialog is shown
    CTChoice* printerChoice = nullptr;  // likewise
    // While a dialog is shown: the chosen entry's index (-1 none); after a
    // print: the RECNO of the printed form.
    CTovVar chosenForm{int32_t(0)};
    CTovVar formKeys;             // RECNOs offered by the form choice
    CTovVar printers;             // names offered by the printer choice
    CTovVar classDefinitions;     // filled by SetupPrintDialog
    CTovVar propertyDefinitions;  // handed to the forms register
  };

  CTTCad();
  ~CTTCad() override;
  CTTCad(const CTTCad&) = delete;
  CTTCad& operator=(const CTTCad&) = delete;

  // ---- hooks of a derived screen ----------------------------------------------------
  virtual void OnOpen() {}
  virtual void OnClose() {}
  virtual void SetupList(CTovCad* /*list*/) {}
  virtual void BuildEditForm(CTovPeg* /*form*/) {}
  virtual void SetupPrintDialog(CTovVar* /*classDefinitions*/, CTForm_Data* /*values*/, CTovPeg* /*dialog*/) {}
  // The page routine of a record print; true when another sheet follows.
  virtual bool PrintPage(CTovPrinter* /*printer*/, CTF_Form* /*form*/, int32_t /*page*/, PrintJobState* /*state*/,
                         wxDC* /*dc*/, CTovVar /*formKey*/)
  {
    return false;
  }
  virtual void OnClosed() {}
  virtual bool LockOnEdit() { return true; }
  virtual bool CanEdit() { return true; }
  virtual bool CanDeleteRecord() { return true; }
  virtual bool CanDelete() { return true; }
  virtual bool CanInsert() { return true; }
  virtual bool ValidateForm() { return true; }
  // After the form of a new record closed: true deletes the new record. A
  // form that was not confirmed deletes it anyway (see EditRecord).
  virtual bool DiscardNewRecord(bool /*lastEditSaved*/) { return false; }
  virtual void OnRecordCreated() {}
  virtual void AfterEdit(bool /*saved*/) {}

  // ---- operations ----------------------------------------------------------------------
  // Opens the table (its own, closed with the list) and shows the record
  // list; codeColumn receives a generated code on insert (null: none), as
  // CTovCad::CreateButtons tells.
  void Open(wxWindow* parent, const char* title, const char* tableName, const char* codeColumn, int32_t rights,
            int32_t initialKey, const char* formClass, bool resizable);
  // The record chooser: 1 when a record was chosen (or edited and saved), its
  // RECNO then in GetSelection(). A given table stays open; a table standing
  // on a record opens that record's form first.
  int32_t Select(wxWindow* parent, CTovTable* table, const char* title, const char* tableName, const char* codeColumn,
                 int32_t rights, int32_t initialKey, const char* formClass, bool resizable, CTovVar fixedFilter);
  // Locks the list's current record (waiting for it) and runs its edit form.
  void EditRecord(CTovCad* list, bool newRecord);
  // "Alterações no registro": the replication log of the current record.
  void ShowHistory();
  // The rows of that window: action, time (day first, digits only), user,
  // database; a list of four-element lists.
  CTovVar HistoryRows();
  // Adds the last-action section to an edit form being built.
  void ShowLastAction(CTovPeg* form, int32_t formWidth);
  // "Imprimir" of the edit form: validates and saves, prints, locks again.
  void SaveAndPrint(CTovPeg* form);
  void PrintRecord(CTovJan* screen);
  void OpenFormsRegister(CTovPeg* dialog);
  void StoreSelection();
  void FocusList();
  void SetListFilter(const CTovVar& value);
  bool LastEditSaved() const { return lastEditSaved_; }
  void OnListClosed();

  // ---- state ------------------------------------------------------------------------------
  CTovCad* GetList() const { return list_; }
  CTovPeg* GetEditForm() const { return editForm_; }
  CTovTable* GetTable() const { return table_; }
  const CTovVar& GetSelection() const { return selection_; }
  const CTovVar& GetTitle() const { return title_; }
  const CTovVar& GetTableName() const { return tableName_; }
  const CTovVar& GetFormClass() const { return formClass_; }
  int32_t GetRights() const { return rights_; }
  bool IsResizable() const { return resizable_; }
  const CTovVar& GetLastActionTime() const { return lastActionTime_; }
  CTForm_Data* GetNamedValues() { return &values_; }
  PrintSettings& GetPrintSettings() { return print_; }

  // The controller of a screen it made (list, edit form, print dialog);
  // null for any other screen.
  static CTTCad* Of(CTovJan* screen);

 private:
  void Store(const char* title, const char* tableName, int32_t rights, const char* formClass, bool resizable);
  bool OpenOwnTable(const char* tableName);
  CTovCad* CreateList(wxWindow* parent);
  // Tries the lock once a second; every fifth failure asks whether to open
  // the record read-only. False when read-only was chosen or the record is
  // gone.
  bool WaitForLock();
  void DropOwnTable();

  CTovCad* list_ = nullptr;
  CTovPeg* editForm_ = nullptr;
  bool lastEditSaved_ = false;
  bool goesAfterEdit_ = false;  // the list closed while a record's form ran
  PrintSettings print_;
  CTovVar lastActionTime_{""};
  CTForm_Data values_;
  CTovVar tableName_{""};
  bool resizable_ = false;
  int32_t rights_ = 0;
  CTovVar formClass_{""};
  CTovVar title_{""};
  CTovVar selection_;
  CTovTable* table_ = nullptr;
  bool ownTable_ = false;
};

// Text of the time of a log row or of ULT_HORA: the digits of year, month,
// day, hours, minutes and seconds put day first (shown through the mask
// "99/99/9999 99:99:99").
CTovVar DayFirstTime(const CTovVar& time);
// The action word of a log row's FUNCAO.
const char* HistoryActionName(const CTovVar& function);
