#pragma once
// CTovEdi: the one-line (or multi-line) text field of every screen.
//
// The field carries an edit mask and a value kind (text, number or date). The
// mask turns it into a row of edit places and fixed characters: the user
// types over the places, the caret skips the fixed characters, and the field
// converts between the text it shows and a typed CTovVar in both directions.
// Dates are checked when the field is left; a "?" button at its right edge
// opens a chooser (the date chooser, or a routine of the caller); the parent
// window hears of focus, leaving, typing and choosing through gEdiEnterType,
// gEdiLeaveType, gEdiCharType and gEdiChosenType.
//
// Mask language: "9" a digit, "#" a digit or a blank, "X" any character,
// "&R" any character but a blank, "%" the sign of a number; "&E" Enter moves
// to the next field, "&L" read-only, "&M" upper case, "&Z" zero fill; "&C"
// and "&N" are accepted and mean nothing here; "&" + anything else is that
// character as a literal. Every other character is a literal.

#include <cstdint>
#include <string>

#include <wx/button.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "base/tovvar.h"

class CTovEdi;

// Flag word of the field: the low 9 bits are the value kind, the others
// choose the native style.
enum EdiFlags : int32_t {
  EDI_TEXT = 0,
  EDI_NUMBER = 1,
  EDI_DATE = 2,
  EDI_BLANK = 3,  // shows nothing and yields an empty text
  EDI_TYPE_MASK = 0x1FF,
  EDI_WRAP = 0x800,           // multi-line only
  EDI_PASSWORD = 0x1000,
  EDI_HSCROLL = 0x2000,
  EDI_PROCESS_TAB = 0x4000,
  EDI_MULTILINE = 0x8000,
  EDI_KEEP_SELECTION = 0x10000,  // the selection stays shown when the focus leaves
};

// Id of the "?" button.
constexpr int32_t kEdiChooserButtonId = 4096;

// Extra check when the field is left; non-zero refuses.
using EdiValidateCallback = int32_t (*)(CTovEdi* edit);
// Focus gained, character typed, "?" pressed.
using EdiNotifyCallback = void (*)(CTovEdi* edit);
// Between the stored and the shown value: direction 0 before showing,
// 1 after reading. A null result keeps the value last given.
using EdiConvertCallback = CTovVar (*)(CTovEdi* edit, int32_t direction, const CTovVar& value);

// The window style a flag word asks for (without the Enter bit, which the
// mask decides).
long EdiWindowStyle(int32_t flags);

class CTovEdi : public wxTextCtrl {
 public:
  CTovEdi(wxWindow* parent, wxWindowID id, int32_t x, int32_t y, int32_t width, int32_t height, int32_t flags,
          int32_t maxLength, const char* mask, EdiValidateCallback validate = nullptr,
          EdiNotifyCallback focus = nullptr, EdiNotifyCallback change = nullptr, EdiNotifyCallback chooser = nullptr,
          EdiConvertCallback convert = nullptr);
  ~CTovEdi() override;

  // Changes mask, flags, max length and validate callback at any time; the
  // text is not touched.
  virtual void Configure(const char* mask, int32_t flags, int32_t maxLength, EdiValidateCallback validate);

  // The typed value of the shown text.
  CTovVar GetValue();
  // Shows a typed value through the mask; unless keepModified, the control
  // counts as unmodified afterwards.
  void SetValue(const CTovVar& value, bool keepModified);

  // 0 when the field may be left, otherwise an error value. (The toolkit's
  // own Validate, a different operation, keeps its name.)
  int32_t ValidateField();

  void Paste() override;
  void SetEditable(bool editable) override;
  bool IsReadOnly() const { return !IsEditable(); }

  // The side button follows the field when it is shown, hidden, enabled.
  bool Show(bool show = true) override;
  bool Enable(bool enable = true) override;

  // ---- state --------------------------------------------------------------
  int32_t GetValueType() const { return valueType_; }
  int32_t GetMaxLength() const { return maxLength_; }
  bool HasPlaces() const { return hasPlaces_; }
  int32_t GetFirstPlace() const { return firstPlace_; }
  const CTovVar& GetTemplate() const { return template_; }
  bool IsZeroFill() const { return zeroFill_; }
  bool IsEnterAsTab() const { return enterAsTab_; }
  bool IsUpperCase() const { return upperCase_; }
  bool IsReadOnlyMask() const { return readOnlyMask_; }
  bool IsEditedSinceFocus() const { return edited_; }
  void SetEditedSinceFocus(bool edited) { edited_ = edited; }
  const CTovVar& GetRawValue() const { return rawValue_; }
  wxButton* GetSideButton() const { return sideButton_; }
  // Text shown when leaving is refused (not owned; null shows an empty text).
  void SetMessage(const char* message) { message_ = message; }
  const char* GetMessage() const { return message_; }

  EdiValidateCallback GetValidateCallback() const { return validate_; }
  EdiNotifyCallback GetChooserCallback() const { return chooser_; }
  void SetFocusCallback(EdiNotifyCallback cb) { focus_ = cb; }
  void SetChangeCallback(EdiNotifyCallback cb) { change_ = cb; }
  void SetChooserCallback(EdiNotifyCallback cb) { chooser_ = cb; }
  void SetConvertCallback(EdiConvertCallback cb) { convert_ = cb; }

  // The shown text as CP1252 bytes.
  std::string GetShownText() const;

  // ---- events -------------------------------------------------------------
  void OnSize(wxSizeEvent& event);
  void OnMove(wxMoveEvent& event);
  void OnKillFocus(wxFocusEvent& event);
  void OnSetFocus(wxFocusEvent& event);
  void OnChar(wxKeyEvent& event);
  void OnPasteEvent(wxClipboardTextEvent& event);
  void OnCutEvent(wxClipboardTextEvent& event);
  void OnKeyDown(wxKeyEvent& event);
  void OnKeyUp(wxKeyEvent& event);
  void OnMiddleDown(wxMouseEvent& event);
  // The "?" button (in datechooser.cpp, with the date chooser it opens).
  void OnChooserButton(wxCommandEvent& event);

 protected:
  void DoSetSize(int x, int y, int width, int height, int sizeFlags = wxSIZE_AUTO) override;
  // Sends one of the own events to the parent window; returns the event's
  // skipped flag and id afterwards.
  bool SendToParent(wxEventType type, int* idOut = nullptr);

 private:
  // The text being edited, with its selection, as CP1252 bytes.
  struct EditState {
    std::string text;
    long from = 0;
    long to = 0;
  };

  void ReadState(EditState& state) const;
  void WriteState(const EditState& state);
  void ShowText(const std::string& text);
  void PlaceSideButton();
  void RepaintSideButton();
  void UpdateSideButton(bool wanted);

  unsigned char TemplateAt(long pos) const;
  bool IsEditPlaceAt(long pos) const;
  long TemplateLength() const { return template_.Length(); }
  bool MoveRight(long& pos) const;
  bool MoveLeft(long& pos) const;
  long SelectCurrentPlace(EditState& state) const;
  void PadToTemplate(EditState& state) const;
  void TypeCharacter(EditState& state, unsigned char c);
  void InsertWithLimit(EditState& state, unsigned char c);
  void ToggleSign(EditState& state, long back);
  void ClearRange(EditState& state, long from, long to) const;
  void DeleteAt(std::string& text, long p) const;

  CTovVar TextToValue(const std::string& text) const;
  bool HasSignPlace() const;
  std::string ValueToText(const CTovVar& value);
  // Lays c into the next place from the layout cursor; the position written, or -1.
  long PutCharacter(std::string& text, char c);

  int32_t maxLength_ = 0;
  int32_t valueType_ = 0;
  int32_t firstPlace_ = 0;
  bool hasPlaces_ = false;
  int32_t layoutCursor_ = 0;
  bool zeroFill_ = false;
  bool edited_ = false;
  bool enterAsTab_ = false;
  bool upperCase_ = false;
  EdiValidateCallback validate_ = nullptr;
  EdiNotifyCallback focus_ = nullptr;
  EdiNotifyCallback change_ = nullptr;
  EdiNotifyCallback chooser_ = nullptr;
  const char* message_ = nullptr;
  CTovVar rawValue_;
  // The number last shown is negative and the mask has no place for its
  // sign: the field shows the amount, and reading it back gives the sign the
  // value had, whether or not the user changed the digits.
  bool hiddenNegative_ = false;
  bool readOnlyMask_ = false;
  // A GTK entry cannot hold a child: the button is a sibling laid over the
  // field's right end and kept there when the field moves or grows.
  wxWeakRef<wxButton> sideButton_;
  EdiConvertCallback convert_ = nullptr;
  CTovVar template_;
  int32_t flags_ = 0;
  // Set while the field writes its own text: the toolkit turns inserted text
  // into character events while an input method is composing, and those
  // must not be typed a second time.
  bool writing_ = false;
  // The text and selection as they stood when the key now being typed went
  // down: GTK removes a selection before it hands over the character typed
  // over it, and the mask must shift the places itself instead.
  EditState keyState_;
  bool haveKeyState_ = false;

  wxDECLARE_EVENT_TABLE();
};
