#pragma once
// CTovPeg: the record-editing screen that every window of the system is
// built from. Beside the layout of its screen object it keeps a table of
// bound fields: each couples a control (through CTovCtrl) with the place its
// value comes from and goes back to (a program value, a column of the
// screen's table, several columns, or a binding function), an access code
// and optional enabling rules. The screen loads the fields, writes back what
// the user changed, asks its validators before it accepts, confirms with the
// "Confirmar" tool, asks before changes are lost, and may remember its size.

#include <cstdint>
#include <vector>

#include "base/tovvar.h"
#include "screens/tovjan.h"

class CTovCtrl;
class CTovTable;
class CTStatic;
class CTovPeg;

// Kinds of binding.
enum PegFieldKind : int32_t {
  PEG_VARIABLE = 1,  // a program CTovVar
  PEG_COLUMN = 2,    // a column of the screen's table
  PEG_COLUMNS = 3,   // several columns (null-terminated array of names), value a list
  PEG_CALLBACK = 4,  // a binding function
};

// Access codes.
enum PegAccess : uint8_t {
  PEG_EDITABLE = 0,
  PEG_READ_ONLY = 1,     // shown, never written back
  PEG_SHOWN_ONLY = 2,    // shown read-only, written back when the control was changed
};

// Elements of a field (a list, base 1).
enum PegFieldElement : int32_t {
  PF_BINDING = 1,
  PF_CONTROL = 2,
  PF_ACCESS = 3,
  PF_KIND = 4,
  PF_ENABLER = 5,
  PF_CONTROL_ID = 6,
  PF_ENABLING_VALUE = 7,
};

// Called with null it returns the value to show; called with a value it stores it.
using PegBinding = CTovVar (*)(const CTovVar* value);
// Whether the field's control is to be read-only now.
using PegReadOnlyCheck = bool (*)(CTovPeg* screen, CTovCtrl* control);
using PegValidator = bool (*)();
using PegBuilder = void (*)(CTovPeg* screen);

struct PegField {
  int32_t index;    // 1-based
  CTStatic* label;  // null without a label text
};

// Modes of CTovPeg::Run.
enum PegRunMode : int32_t {
  PEG_RUN_NO_CONFIRM = -2,    // fields loaded, no "Confirmar"
  PEG_RUN_NO_LOAD = -3,       // "Confirmar", fields not loaded
  PEG_RUN_NO_CONFIRM_NO_LOAD = -4,
  PEG_RUN_PRINT = 0x10,       // flag: also the "Imprimir" tool
};

class CTovPeg : public CTovJan {
 public:
  CTovPeg(wxWindow* parent, const char* title, bool readOnly, CTovTable* table, long frameStyle);
  ~CTovPeg() override;

  // Shows the screen; modally it returns 1 after "Confirmar" and 0 after a
  // close, otherwise 0 at once.
  virtual int32_t Run(bool modal, int32_t mode, bool keepSize, wxWindow* focus = nullptr,
                      PegBuilder builder = nullptr);
  // A modal run with the remembered size and without tools.
  int32_t ShowSized();

  CTStatic* AddControl(const char* label, CTovCtrl* control, int32_t labelWidth, int32_t kind, uint8_t stretch);

  PegField AddVariableField(const char* label, CTovCtrl* control, CTovVar* value, uint8_t access,
                            int32_t labelWidth, int32_t kind, uint8_t stretch);
  PegField AddTableField(const char* label, CTovCtrl* control, const char* column, uint8_t access,
                         int32_t labelWidth, int32_t kind, uint8_t stretch);
  PegField AddListField(const char* label, CTovCtrl* control, const char** columns, uint8_t access,
                        int32_t labelWidth, int32_t kind, uint8_t stretch);
  PegField AddCallbackField(const char* label, CTovCtrl* control, PegBinding binding, uint8_t access,
                            int32_t labelWidth, int32_t kind, uint8_t stretch);

  PegField AddVariableFieldWithReadOnlyCheck(const char* label, CTovCtrl* control, CTovVar* value,
                                             PegReadOnlyCheck check, uint8_t access, int32_t labelWidth,
                                             int32_t kind, uint8_t stretch);
  PegField AddTableFieldWithReadOnlyCheck(const char* label, CTovCtrl* control, const char* column,
                                          PegReadOnlyCheck check, uint8_t access, int32_t labelWidth, int32_t kind,
                                          uint8_t stretch);
  PegField AddListFieldWithReadOnlyCheck(const char* label, CTovCtrl* control, const char** columns,
                                         PegReadOnlyCheck check, uint8_t access, int32_t labelWidth, int32_t kind,
                                         uint8_t stretch);
  PegField AddCallbackFieldWithReadOnlyCheck(const char* label, CTovCtrl* control, PegBinding binding,
                                             PegReadOnlyCheck check, uint8_t access, int32_t labelWidth,
                                             int32_t kind, uint8_t stretch);

  PegField AddVariableFieldWithEnabler(const char* label, CTovCtrl* control, CTovVar* value, CTovCtrl* enabler,
                                       uint8_t access, CTovVar enablingValue, int32_t labelWidth, int32_t kind,
                                       uint8_t stretch);
  PegField AddTableFieldWithEnabler(const char* label, CTovCtrl* control, const char* column, CTovCtrl* enabler,
                                    uint8_t access, CTovVar enablingValue, int32_t labelWidth, int32_t kind,
                                    uint8_t stretch);
  PegField AddListFieldWithEnabler(const char* label, CTovCtrl* control, const char** columns, CTovCtrl* enabler,
                                   uint8_t access, CTovVar enablingValue, int32_t labelWidth, int32_t kind,
                                   uint8_t stretch);
  PegField AddCallbackFieldWithEnabler(const char* label, CTovCtrl* control, PegBinding binding,
                                       CTovCtrl* enabler, uint8_t access, CTovVar enablingValue,
                                       int32_t labelWidth, int32_t kind, uint8_t stretch);

  CTovCtrl* GetFieldControl(int32_t index);
  int32_t GetFieldCount() const { return fields_.Count(); }
  const CTovVar& GetFields() const { return fields_; }
  void AddValidator(PegValidator validator) { validators_.push_back(validator); }

  void LoadFields();
  // False when the commit failed.
  bool SaveFields(bool post, bool release);
  void RefreshEnabling();
  bool Validate();
  void Confirm();
  bool AskLoseChanges(wxCloseEvent* event);

  bool IsReadOnly() const { return readOnly_; }
  CTovTable* GetTable() const { return table_; }
  void SetTable(CTovTable* table) { table_ = table; }
  // Screens that want the lose-changes question clear this.
  void SetNoLoseChangesQuestion(bool noQuestion) { noLoseChangesQuestion_ = noQuestion; }
  bool GetNoLoseChangesQuestion() const { return noLoseChangesQuestion_; }
  bool GetKeepSize() const { return keepSize_; }

  static void OnConfirmTool(CTovJan* screen, wxEvent* event);
  static void OnPrintTool(CTovJan* screen, wxEvent* event);
  static void OnCloseCheck(CTovJan* screen, wxEvent* event);
  static void OnControlToggled(CTovJan* screen, wxEvent* event);

 private:
  PegField AddField(const char* label, CTovCtrl* control, const CTovVar& binding, int32_t kind, uint8_t access,
                    void* readOnlyCheck, CTovCtrl* enabler, const CTovVar& enablingValue, int32_t labelWidth,
                    int32_t placement, uint8_t stretch);
  void RestoreSize();
  wxString SizeKey(const char* suffix) const;

  CTovVar fields_;
  bool readOnly_;
  bool noLoseChangesQuestion_ = true;
  bool keepSize_ = false;
  std::vector<PegValidator> validators_;
  CTovTable* table_;
};
