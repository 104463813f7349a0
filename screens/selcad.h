#pragma once
// Record pickers. CTSelCad fills itself from a SELECT over a table, keeps
// each row's key beside its text, can be refiltered (also by another picker
// it depends on), and can open the user's maintenance screen of its table.
// Typing the beginning of an item, in any letter case, jumps to it.
// CTFormulario picks one of the report forms of a form class that the
// signed-in user may print.
//
// Values that reach the SELECT (a form class, the key a dependent picker is
// filtered by) travel as bound parameters, never inside the statement text.

#include <cstdint>
#include <string>
#include <vector>

#include <wx/choice.h>

#include "base/published.h"
#include "screens/tovctrl.h"

class CTForm_Data;
class CTovTable;
class HtmlMark;

// The user's maintenance screen of a picker's table; a non-zero result means
// the table's current row was chosen.
using SelCadMaintenance = int32_t (*)(wxWindow* parent, CTovTable* table, CTovVar* out, CTovVar condition);

// Opens the register of report forms (it belongs to the report forms, which
// install it when they are linked in) and returns the result of its run.
// The class and property definitions and the marks are the caller's, handed
// on to the designer; any of them may be null.
using FormRegisterOpener = int32_t (*)(wxWindow* parent, CTovVar formClass, CTForm_Data* values,
                                       CTovVar* classDefinitions, int32_t rights, CTovVar* propertyDefinitions,
                                       HtmlMark* marks);
void SetFormRegisterOpener(FormRegisterOpener opener);
FormRegisterOpener GetFormRegisterOpener();

// One item of a picker: the text it shows and the key it stands for.
struct SelCadItem {
  std::string text;
  CTovVar key;
};
using SelCadItems = std::vector<SelCadItem>;

class CTSelCad : public wxChoice, public CTovCtrl {
 public:
  CTSelCad(wxWindow* parent, int32_t id, int32_t width, const char* table, const char* displayColumn,
           const char* keyColumn, SelCadMaintenance maintenance, int32_t ignored, CTovVar fixedTexts,
           CTovVar fixedKeys, CTovVar condition, CTovVar join);

  void Fill();
  virtual void Reload();
  void SetCondition(CTovVar condition);
  // The condition with "?" places and the values that fill them.
  void SetCondition(CTovVar condition, CTovVar parameters);
  void SetJoin(CTovVar join);
  void SetFixedItems(CTovVar condition, CTovVar fixedTexts, CTovVar fixedKeys);
  void SetDependent(CTSelCad* dependent, CTovVar linkColumn);

  void SetValue(const CTovVar& value) override;
  CTovVar GetValue() override;
  wxWindow* GetWindow() override { return this; }
  bool IsModified() override;
  void SetReadOnly(bool readOnly) override { Enable(!readOnly); }

  const CTovVar& GetCondition() const { return condition_; }
  const CTovVar& GetConditionParameters() const { return parameters_; }
  const CTovVar& GetKeys() const { return keys_; }
  const CTovVar& GetTypedPrefix() const { return typed_; }
  // The column list of the SELECT that fills the picker.
  CTovVar ColumnList() const;
  // The text the picker shows once set to the value (the item SetValue would
  // choose; for a value no item has, the invalid choice). Reads the items as
  // last published, never the control: any thread may call it, and the
  // picker's selection and items stay as they are.
  std::string ShownText(const CTovVar& value) const;

  // Set while the items are being read anew (the list may lose and regain
  // the focus meanwhile).
  bool refilling = false;

  void OnRightDown(wxMouseEvent& event);
  void OnKillFocus(wxFocusEvent& event);
  void OnChar(wxKeyEvent& event);
  void OnSelected(wxCommandEvent& event);

 protected:
  // Opens the table object on the picker's table (its first word when the
  // table is an expression with an alias).
  bool OpenTable(CTovTable& table) const;
  // Adds to the control and to items_; PublishItems makes additions seen.
  void AddItem(const CTovVar& text, const CTovVar& key);
  void PublishItems();
  void RefillKeeping();

  CTovVar display_;
  CTovVar key_;
  CTovVar table_;
  CTovVar setValue_;
  CTovVar keys_;
  CTovVar typed_;
  CTovVar join_;
  CTovVar fixedKeys_;
  CTovVar fixedTexts_;
  CTovVar condition_;
  CTovVar parameters_;
  CTovVar link_;
  CTSelCad* dependent_ = nullptr;
  SelCadMaintenance maintenance_;
  // The control's items in its order, kept on the GUI thread beside it.
  SelCadItems items_;
  // A copy of items_ replaced whole once they have changed (after a fill,
  // not item by item), for display texts worked out on other threads.
  Published<SelCadItems> published_;

  wxDECLARE_EVENT_TABLE();
};

class CTFormulario : public CTSelCad {
 public:
  // rights: the register's rights (0: the register is never opened).
  CTFormulario(wxWindow* panel, int32_t id, int32_t width, CTovVar formClass, CTForm_Data* values,
               CTovVar* classDefinitions, int32_t rights, CTovVar* propertyDefinitions, HtmlMark* marks);

  void Reload() override;

  const CTovVar& GetFormClass() const { return formClass_; }
  CTForm_Data* GetNamedValues() const { return values_; }

 private:
  CTovVar formClass_;
  CTForm_Data* values_;
  CTovVar* classDefinitions_;
  int32_t rights_;
  CTovVar* propertyDefinitions_;
  HtmlMark* marks_;
};
