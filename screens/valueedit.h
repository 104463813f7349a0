#pragma once
// CTEdi, the masked edit with the value interface through which record
// screens bind it, and CTEdiCad, the record-code field: the user types the
// code of a record of another table (a customer number, a product code), the
// field stores another column of that record (usually its RECNO), shows the
// code and optionally a description, and its "?" button can open a record
// search. Each translation between stored value and shown code is one SELECT
// on the lookup table; nothing is cached.

#include <cstdint>
#include <string>

#include <wx/choice.h>

#include "base/tovvar.h"
#include "screens/maskededit.h"
#include "screens/tovctrl.h"

class CTovTable;
class CTEdiCad;

class CTEdi : public CTovEdi, public CTovCtrl {
 public:
  // height -1: the height of a one-line control.
  CTEdi(wxWindow* parent, wxWindowID id, int32_t width, int32_t flags, int32_t maxLength, const char* mask,
        EdiValidateCallback validate = nullptr, EdiNotifyCallback focus = nullptr, EdiNotifyCallback change = nullptr,
        EdiNotifyCallback chooser = nullptr, EdiConvertCallback convert = nullptr, int32_t height = -1);

  using CTovEdi::SetValue;
  void SetValue(const CTovVar& value) override;
  CTovVar GetValue() override { return CTovEdi::GetValue(); }
  wxWindow* GetWindow() override { return this; }
  bool IsModified() override;
  void SetReadOnly(bool readOnly) override { SetEditable(!readOnly); }

  const CTovVar& GetBaseline() const { return baseline_; }

 private:
  CTovVar baseline_;
};

// Runs a record search on the open lookup table; non-zero when the user chose
// a record and the table stands on it. The result value is the search's own.
using EdiSearchCallback = int32_t (*)(CTEdiCad* edit, CTovTable* table, CTovVar* result, const CTovVar& filter);
// Told the RECNO of the record whose code is being shown.
using EdiFoundCallback = void (*)(const CTovVar& recno, int32_t data);
// index 0: checks a typed code (an empty result refuses it); index >= 1:
// the shown form of the value of code column number index.
using EdiCheckDigitCallback = CTovVar (*)(const CTovVar& value, int32_t index);

class CTEdiCad : public CTovEdi, public CTovCtrl {
 public:
  // codeColumns and valueColumns: one column name, or a list of names and
  // [name, width] pairs. In a list, "-" in front of a name shows the column
  // without searching it and ":" marks a numeric column; a name may carry
  // its table ("T.NAME"). description: address of the control that shows
  // the description column, or null.
  CTEdiCad(wxWindow* parent, wxWindowID id, int32_t width, int32_t flags, int32_t maxLength, const char* mask,
           const char* table, const CTovVar& codeColumns, const CTovVar& valueColumns, EdiSearchCallback search,
           const char* descriptionColumn, CTovCtrl** description, EdiFoundCallback found, int32_t foundData,
           const char* join, const char* extraColumns, EdiCheckDigitCallback checkDigit);

  void Configure(const char* mask, int32_t flags, int32_t maxLength, EdiValidateCallback validate) override;

  using CTovEdi::SetValue;
  void SetValue(const CTovVar& value) override;
  CTovVar GetValue() override { return CTovEdi::GetValue(); }
  wxWindow* GetWindow() override { return this; }
  bool IsModified() override;
  void SetReadOnly(bool readOnly) override;
  bool IsReadOnly() const { return readOnly_; }

  int32_t GetKeyWidth() const { return keyWidth_; }
  const CTovVar& GetBaseline() const { return baseline_; }
  // Whether the field translates through the lookup table at all.
  bool LooksUp() const;

  // The convert callback of the field and its chooser callback.
  static CTovVar LookUp(CTovEdi* edit, int32_t direction, const CTovVar& value);
  static void SearchRecord(CTovEdi* edit);

 private:
  // The value that the key of a lookup is compared with, or false for a tag
  // that cannot be a key ("Tipo do campo inválido" has been shown).
  bool KeyParameter(const CTovVar& value, const CTovVar& columns, CTovVar& parameter);
  std::string ColumnExpression(const CTovVar& columns, bool skipHidden) const;
  CTovVar ReadColumns(CTovTable& table, const CTovVar& columns) const;
  CTovVar ShownCode(CTovTable& table);
  CTovVar ReadStored(const CTovVar& typed);
  CTovVar ShowStored(const CTovVar& stored);
  bool RunLookup(CTovTable& table, const std::string& select, const std::string& expression,
                 const CTovVar& parameter);

  CTovVar baseline_;
  int32_t keyWidth_ = 10000;
  CTovVar table_;
  CTovVar codeColumns_;
  CTovVar valueColumns_;
  CTovVar descriptionColumn_;
  CTovVar extraColumns_;
  CTovVar join_;
  bool readOnly_ = false;
  int32_t foundData_ = 0;
  EdiCheckDigitCallback checkDigit_ = nullptr;
  EdiFoundCallback found_ = nullptr;
  EdiSearchCallback search_ = nullptr;
  CTovCtrl** description_ = nullptr;
};

// Empties the destination and gives it every item text of the source, in order.
void CopyChoiceItems(wxChoice* destination, wxChoice* source);
