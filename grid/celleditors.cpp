/*
 * Grid cell editors that let a grid use edit, lookup edit, choice, picker, form, check box and
 * button controls in place. All share one protocol. SetValue and GetValue move cell bytes into and
 * out of the hidden control, DisplayText renders bytes for a cell not being edited, ToValue turns
 * bytes into a record value against a template, and StoreValue writes a record value back as
 * bytes. Most cells hold a serialised CTovVar, while the choice stores a 4-byte item index, the
 * check box one byte and the button NUL-ended text. Every editor starts hidden, and all but the
 * button ask the grid to end the edit when focus leaves them for an outside window.
 */
#include "grid/celleditors.h"

#include <cstdlib>
#include <cstring>

#include <wx/dc.h>
#include <wx/settings.h>

#include "base/dates.h"
#include "base/mask.h"
#include "base/serialize.h"
#include "base/text.h"
#include "grid/grideditors.h"
#include "grid/tovgrd.h"
#include "grid/tovgrid.h"
#include "platform/textconv.h"

namespace {

// A fixed text, so what a password cell shows never follows the value's length.
const char kPasswordShown[] = "******************";

CTovVar Deserialized(const char* bytes, int32_t length)
{
  CTovVar value;
  ReadVarFromBuffer(bytes, length, value, nullptr);
  return value;
}

// The empty value of an edit's value kind.
CTovVar EmptyOfEditKind(int32_t flags)
{
  // Number edits get 0, date edits an empty PackedDate, and all other edits an empty text.
  switch (flags & EDI_TYPE_MASK) {
    case EDI_NUMBER:
      return CTovVar(0);
    case EDI_DATE:
      return CTovVar(PackedDate{});
    default:
      return CTovVar("");
  }
}

// The empty value of a template's kind.
CTovVar EmptyOfKind(const CTovVar& templ)
{
  // Keeps the template's type, so the empty value matches the record field's kind; any other type
  // gives empty text.
  switch (templ.GetType()) {
    case VAR_DOUBLE:
      return CTovVar(0.0);
    case VAR_INT32:
      return CTovVar(0);
    case VAR_INT64:
      return CTovVar(int64_t(0));
    case VAR_DATE:
      return CTovVar(PackedDate{});
    case VAR_BINARY:
      return CTovVar(MakeBlob(0, nullptr));
    default:
      return CTovVar("");
  }
}

std::string AsText(const CTovVar& value)
{
  CTovVar text = value.IsText() ? value : value.ConvertTo(VAR_TEXT);
  return std::string(text.TextView());
}

std::string Shown(const CTovVar& value, const std::string& mask)
{
  // An empty mask shows the plain text; otherwise FormatValue applies the mask first.
  if (mask.empty())
    return AsText(value);
  return AsText(FormatValue(value, CTovVar(mask.c_str())));
}

void StoreSerialized(TovGrid* grid, CTovVar value, int32_t line, int32_t column)
{
  // Binary values are stored as text so the edit can show them. EditToValue turns them back into
  // binary when the template is binary.
  if (value.GetType() == VAR_BINARY)
    value = value.ConvertTo(VAR_TEXT);
  std::string bytes = SerializedCell(value);
  grid->SetCellValue(line, column, bytes.data(), int32_t(bytes.size()));
}

// Deserialises an edit's cell; binary sources get binary values back.
void EditToValue(CTovVar& out, const char* bytes, int32_t length, const CTovVar& templ)
{
  // An empty cell yields the template itself, so the record value comes back unchanged.
  if (length <= 0) {
    out = templ;
    return;
  }
  out = Deserialized(bytes, length);
  if (templ.GetType() == VAR_BINARY && out.GetType() != VAR_BINARY)
    out = out.ConvertTo(VAR_BINARY);
}

void SendPopup(wxWindow* editor, wxEventType type)
{
  // The grid is the editor's parent. The event carries the grid's id with the editor as its
  // object, and ProcessEvent handles it before returning.
  wxWindow* grid = editor->GetParent();
  if (!grid)
    return;
  wxCommandEvent event(type, grid->GetId());
  event.SetEventObject(editor);
  grid->GetEventHandler()->ProcessEvent(event);
}

// Common cell operations of the record pickers.
void PickerGet(CTSelCad& picker, std::string& bytes) { bytes = SerializedCell(picker.GetValue()); }

void PickerSet(CTSelCad& picker, const char* bytes, int32_t length)
{
  // An empty cell leaves the picker on whatever it held before.
  if (length > 0)
    picker.SetValue(Deserialized(bytes, length));
}

// Runs on whichever thread stores the value, so it reads the picker's
// published items and leaves the control alone. An empty cell shows what the
// cell's value is then taken to be (ToValue with no source value).
void PickerDisplay(const CTSelCad& picker, std::string& text, const char* bytes, int32_t length, bool& hasText)
{
  text = picker.ShownText(length > 0 ? Deserialized(bytes, length) : CTovVar());
  // An empty display becomes one blank, as the choice cell also does.
  if (text.empty())
    text = " ";
  hasText = true;
}

void PickerToValue(CTSelCad& picker, CTovVar& out, const char* bytes, int32_t length, const CTovVar& templ)
{
  // Starting from the template keeps an empty cell's type. An empty result is handed to the
  // picker, and whatever the picker then reports replaces it.
  out = templ;
  if (length > 0)
    ReadVarFromBuffer(bytes, length, out, nullptr);
  if (IsEmptyVar(out)) {
    picker.SetValue(out);
    out = picker.GetValue();
  }
}

}  // namespace

// --- CTGEdi ------------------------------------------------------------------

CTGEdi::CTGEdi(wxWindow* grid, wxWindowID id, int32_t flags, int32_t maxLength, const char* mask,
               EdiValidateCallback validate, EdiNotifyCallback focus, EdiNotifyCallback change,
               EdiNotifyCallback chooser, EdiConvertCallback convert, GEdiDisplayCallback display)
    : CTovEdi(grid, id, 0, 0, 20, 20, flags, maxLength, mask, validate, focus, change, chooser, convert),
      flags_(flags),
      mask_(mask ? mask : ""),
      display_(display)
{
  // Created hidden. Focus loss and keys go to the handlers below, which decide whether the grid
  // keeps the edit.
  Hide();
  Bind(wxEVT_KILL_FOCUS, &CTGEdi::OnFocusLost, this);
  Bind(wxEVT_KEY_DOWN, &CTGEdi::OnKey, this);
  HookChooserButton();
}

// The "?" button is the field's sibling: its click must tell the grid that a
// modal chooser runs, so the grid keeps the edit open meanwhile.
void CTGEdi::HookChooserButton()
{
  // Called again on focus loss and in SetValue, because the side button may be absent at
  // construction or replaced later. hooked_ keeps each button hooked once.
  wxButton* button = GetSideButton();
  if (!button || button == hooked_)
    return;
  // The base handler is unbound so a click runs only OnChooser, which still calls it.
  button->Unbind(wxEVT_BUTTON, &CTovEdi::OnChooserButton, static_cast<CTovEdi*>(this), kEdiChooserButtonId);
  button->Bind(wxEVT_BUTTON, &CTGEdi::OnChooser, this, kEdiChooserButtonId);
  hooked_ = button;
}

void CTGEdi::OnChooser(wxCommandEvent& event)
{
  // The flag covers the focus moves of the modal chooser, so OnFocusLost keeps the edit open.
  // Focus is back in the field before the grid hears the popup has closed.
  SendPopup(this, gGridPopupOpenType);
  chooserRunning_ = true;
  OnChooserButton(event);
  SetFocus();
  chooserRunning_ = false;
  SendPopup(this, gGridPopupClosedType);
}

void CTGEdi::OnFocusLost(wxFocusEvent& event)
{
  // Skip lets the base control still handle the focus loss.
  event.Skip();
  HookChooserButton();
  // Focus that stays inside the editor or moves to its side button keeps the edit open. Any other
  // target asks the grid to end the edit, passing the window that got focus.
  if (chooserRunning_ || FocusStaysInside(this, event))
    return;
  wxWindow* button = GetSideButton();
  if (button && event.GetWindow() == button)
    return;
  RequestGridEndEdit(this, event.GetWindow());
}

void CTGEdi::OnKey(wxKeyEvent& event)
{
  // A key the grid takes is not passed on to the control.
  if (!PassKeyToGrid(this, event))
    event.Skip();
}

void CTGEdi::GetValue(std::string& bytes) { bytes = SerializedCell(CTovEdi::GetValue()); }

void CTGEdi::SetValue(const char* bytes, int32_t length)
{
  // An empty cell resets the control to its edit kind's empty value.
  CTovEdi::SetValue(length > 0 ? Deserialized(bytes, length) : EmptyOfEditKind(flags_), false);
  HookChooserButton();
}

void CTGEdi::DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText)
{
  hasText = true;
  if (flags_ & EDI_PASSWORD) {
    text = kPasswordShown;
    return;
  }
  CTovVar value = length > 0 ? Deserialized(bytes, length) : EmptyOfEditKind(flags_);
  // The display callback may replace the value before the mask is applied.
  if (display_)
    value = display_(value);
  text = Shown(value, mask_);
}

void CTGEdi::ToValue(CTovVar& out, const char* bytes, int32_t length, const CTovVar& templ)
{
  EditToValue(out, bytes, length, templ);
}

void CTGEdi::StoreValue(TovGrid* grid, const CTovVar& value, int32_t line, int32_t column)
{
  StoreSerialized(grid, value, line, column);
}

void CTGEdi::LayoutDefaults(Grid_Format& format)
{
  SetFieldEditArea(format);
}

// --- CTGEdiCad ---------------------------------------------------------------

CTGEdiCad::CTGEdiCad(wxWindow* grid, wxWindowID id, int32_t flags, int32_t maxLength, const char* mask,
                     const char* table, const CTovVar& codeColumns, const CTovVar& valueColumns,
                     EdiSearchCallback search, const char* join, EdiCheckDigitCallback checkDigit)
    : CTEdiCad(grid, id, 20, flags, maxLength, mask, table, codeColumns, valueColumns, search, nullptr, nullptr,
               nullptr, 0, join, nullptr, checkDigit),
      flags_(flags),
      mask_(mask ? mask : "")
{
  Hide();
  Bind(wxEVT_KILL_FOCUS, &CTGEdiCad::OnFocusLost, this);
  Bind(wxEVT_KEY_DOWN, &CTGEdiCad::OnKey, this);
}

void CTGEdiCad::OnFocusLost(wxFocusEvent& event)
{
  event.Skip();
  // Unlike CTGEdi there is no chooser flag here, so only focus inside the editor or on its side
  // button keeps the edit.
  if (FocusStaysInside(this, event))
    return;
  wxWindow* button = GetSideButton();
  if (button && event.GetWindow() == button)
    return;
  RequestGridEndEdit(this, event.GetWindow());
}

void CTGEdiCad::OnKey(wxKeyEvent& event)
{
  if (!PassKeyToGrid(this, event))
    event.Skip();
}

void CTGEdiCad::GetValue(std::string& bytes) { bytes = SerializedCell(CTEdiCad::GetValue()); }

void CTGEdiCad::SetValue(const char* bytes, int32_t length)
{
  CTEdiCad::SetValue(length > 0 ? Deserialized(bytes, length) : EmptyOfEditKind(flags_));
}

void CTGEdiCad::DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText)
{
  hasText = true;
  if (flags_ & EDI_PASSWORD) {
    text = kPasswordShown;
    return;
  }
  CTovVar value = length > 0 ? Deserialized(bytes, length) : EmptyOfEditKind(flags_);
  // When LooksUp is true, the cell shows what CTEdiCad::LookUp returns for the stored value
  // instead of the value itself.
  text = Shown(LooksUp() ? CTEdiCad::LookUp(this, 0, value) : value, mask_);
}

void CTGEdiCad::ToValue(CTovVar& out, const char* bytes, int32_t length, const CTovVar& templ)
{
  EditToValue(out, bytes, length, templ);
}

void CTGEdiCad::StoreValue(TovGrid* grid, const CTovVar& value, int32_t line, int32_t column)
{
  StoreSerialized(grid, value, line, column);
}

void CTGEdiCad::LayoutDefaults(Grid_Format& format)
{
  SetFieldEditArea(format);
}

// --- CTGChoice ---------------------------------------------------------------

CTGChoice::CTGChoice(wxWindow* grid, wxWindowID id, CTovVar* values) : CTChoice(grid, id, 20, 0), values_(values)
{
  Hide();
  // values_ keeps the pointer; ToValue and StoreValue read it on later calls.
  SetItemValues(values);
  Bind(wxEVT_KILL_FOCUS, &CTGChoice::OnFocusLost, this);
}

CTGChoice::CTGChoice(wxWindow* grid, wxWindowID id, const char* codes, const char* const* items)
    : CTChoice(grid, id, 20, 0), codes_(codes ? codes : "")
{
  Hide();
  std::vector<std::string> texts;
  // Takes at most one item per code, and a null item ends the list sooner. For example, codes "AB"
  // with three items keep two.
  for (size_t i = 0; items && items[i] && i < codes_.size(); ++i)
    texts.emplace_back(items[i]);
  AddItems(std::move(texts));
  SetCodes(codes_.c_str());
  Bind(wxEVT_KILL_FOCUS, &CTGChoice::OnFocusLost, this);
}

CTGChoice::CTGChoice(wxWindow* grid, wxWindowID id, const CTChoiceItem* pairs, const char* firstItem)
    : CTChoice(grid, id, 20, 0)
{
  Hide();
  std::vector<std::string> texts;
  // A non-empty first item gets a blank code, so codes_ and the items stay aligned; an empty code
  // character also becomes a blank.
  if (firstItem && *firstItem) {
    codes_ += ' ';
    texts.emplace_back(firstItem);
  }
  for (size_t i = 0; pairs && pairs[i].code; ++i) {
    codes_ += pairs[i].code[0] ? pairs[i].code[0] : ' ';
    texts.emplace_back(pairs[i].text ? pairs[i].text : "");
  }
  AddItems(std::move(texts));
  SetCodes(codes_.c_str());
  Bind(wxEVT_KILL_FOCUS, &CTGChoice::OnFocusLost, this);
}

void CTGChoice::AddItems(std::vector<std::string> texts)
{
  // The control gets the strings, and items_ publishes the same list so DisplayText can read it
  // through a shared pointer without touching the control.
  for (const std::string& text : texts)
    Append(ToWx(text));
  items_.Set(std::move(texts));
}

void CTGChoice::ReadItems()
{
  std::vector<std::string> texts;
  texts.reserve(GetCount());
  // Republishes the control's current strings after they were changed on the control directly.
  for (unsigned i = 0; i < GetCount(); ++i)
    texts.push_back(FromWx(GetString(i)));
  items_.Set(std::move(texts));
}

void CTGChoice::OnFocusLost(wxFocusEvent& event)
{
  EndEditUnlessFocusStays(this, event);
}

namespace {

int32_t IndexOf(const char* bytes, int32_t length)
{
  // A null or shorter-than-4-byte cell gives index 0, the first item.
  return !bytes || length < 4 ? 0 : IndexFromBytes(bytes);
}

}  // namespace

void CTGChoice::GetValue(std::string& bytes) { bytes = IndexToBytes(GetSelection()); }

void CTGChoice::SetValue(const char* bytes, int32_t length)
{
  // An empty cell selects item 0, and an out-of-range index such as -1 clears the selection.
  int32_t index = length > 0 ? IndexOf(bytes, length) : 0;
  if (index >= 0 && index < int32_t(GetCount()))
    SetSelection(index);
  else
    SetSelection(wxNOT_FOUND);
}

void CTGChoice::DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText)
{
  hasText = true;
  int32_t index = length > 0 ? IndexOf(bytes, length) : 0;
  std::shared_ptr<const std::vector<std::string>> items = items_.Get();
  // An out-of-range index or an empty item text shows one blank.
  text = index >= 0 && index < int32_t(items->size()) && !(*items)[size_t(index)].empty() ? (*items)[size_t(index)]
                                                                                          : std::string(" ");
}

void CTGChoice::ToValue(CTovVar& out, const char* bytes, int32_t length, const CTovVar& templ)
{
  int32_t index = length > 0 ? IndexOf(bytes, length) : 0;
  if (index == -1) {
    // No item chosen: a value the items do not know was loaded and the user
    // left the cell without choosing one. The record keeps what it holds.
    out = templ;
    return;
  }
  // With a value list, index i maps to item base+i; for example, base 1 and index 2 give item 3.
  // An index past the list gives the first value, and an empty list gives the template's empty
  // value.
  if (values_) {
    int32_t count = values_->IsList() ? values_->Count() : 0;
    int32_t base = values_->IsList() ? values_->Base() : 1;
    if (index >= 0 && index < count)
      out = values_->Item(base + index);
    else if (count > 0)
      out = values_->Item(base);
    else
      out = EmptyOfKind(templ);
  } else if (!codes_.empty()) {
    // With codes, the index picks one code character as a one-letter text, and an out-of-range
    // index uses the first code.
    size_t at = index >= 0 && size_t(index) < codes_.size() ? size_t(index) : 0;
    char code[2] = {codes_[at], 0};
    out = CTovVar(code);
  } else {
    // Without values or codes, the index itself is the record value.
    out = CTovVar(index);
  }
}

void CTGChoice::StoreValue(TovGrid* grid, const CTovVar& value, int32_t line, int32_t column)
{
  // A value that is none of the items shows no item; the record keeps it
  // until the user chooses one. An empty value (a new record, a field never
  // filled) is no such value: it takes the first item, which the record then
  // receives when the cell is stored.
  int32_t index = -1;
  if (values_) {
    // Text is trimmed before it is matched. A found position at or past the list base becomes a
    // 0-based index.
    CTovVar key = value.IsText() ? Trim(value) : value;
    if (values_->IsList()) {
      int32_t at = ListFind(*values_, key, 0);
      if (at >= values_->Base())
        index = at - values_->Base();
    }
  } else if (!codes_.empty()) {
    std::string text = AsText(value);
    // Only a one-character text that matches a code gives its position; for example, codes "SN"
    // and value "N" give index 1.
    size_t at = text.empty() ? std::string::npos : codes_.find(text[0]);
    if (!text.empty() && text.size() == 1 && at != std::string::npos)
      index = int32_t(at);
  } else {
    // Without values or codes, the value is read as the index itself.
    index = value.ToInt();
  }
  if (index == -1 && IsEmptyVar(value))
    index = 0;
  std::string bytes = IndexToBytes(index);
  // Exactly 4 bytes are stored, the length IndexOf needs to read an index back.
  grid->SetCellValue(line, column, bytes.data(), 4);
}

void CTGChoice::LayoutDefaults(Grid_Format& format)
{
  SetPickerEditArea(format);
}

// --- CTGSelCad, CTGFormulario ------------------------------------------------

CTGSelCad::CTGSelCad(wxWindow* grid, wxWindowID id, const char* table, const char* displayColumn,
                     const char* keyColumn, SelCadMaintenance maintenance, CTovVar fixedTexts, CTovVar fixedKeys,
                     CTovVar condition, CTovVar join)
    : CTSelCad(grid, id, 20, table, displayColumn, keyColumn, maintenance, 0, fixedTexts, fixedKeys, condition, join)
{
  Hide();
  Bind(wxEVT_KILL_FOCUS, &CTGSelCad::OnFocusLost, this);
}

void CTGSelCad::OnFocusLost(wxFocusEvent& event)
{
  event.Skip();
  // While refilling is set, focus loss does not end the edit.
  if (!refilling && !FocusStaysInside(this, event))
    RequestGridEndEdit(this, event.GetWindow());
}

void CTGSelCad::GetValue(std::string& bytes) { PickerGet(*this, bytes); }
void CTGSelCad::SetValue(const char* bytes, int32_t length) { PickerSet(*this, bytes, length); }
void CTGSelCad::DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText)
{
  PickerDisplay(*this, text, bytes, length, hasText);
}
void CTGSelCad::ToValue(CTovVar& out, const char* bytes, int32_t length, const CTovVar& templ)
{
  PickerToValue(*this, out, bytes, length, templ);
}
void CTGSelCad::StoreValue(TovGrid* grid, const CTovVar& value, int32_t line, int32_t column)
{
  StoreSerialized(grid, value, line, column);
}
void CTGSelCad::LayoutDefaults(Grid_Format& format)
{
  SetPickerEditArea(format);
}

CTGFormulario::CTGFormulario(wxWindow* grid, wxWindowID id, CTovVar formClass, CTForm_Data* values,
                             CTovVar* classDefinitions, int32_t rights, CTovVar* propertyDefinitions,
                             HtmlMark* marks)
    : CTFormulario(grid, id, 20, formClass, values, classDefinitions, rights, propertyDefinitions, marks)
{
  Hide();
  Bind(wxEVT_KILL_FOCUS, &CTGFormulario::OnFocusLost, this);
}

void CTGFormulario::OnFocusLost(wxFocusEvent& event)
{
  EndEditUnlessFocusStays(this, event);
}

void CTGFormulario::GetValue(std::string& bytes) { PickerGet(*this, bytes); }
void CTGFormulario::SetValue(const char* bytes, int32_t length) { PickerSet(*this, bytes, length); }
void CTGFormulario::DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText)
{
  PickerDisplay(*this, text, bytes, length, hasText);
}
void CTGFormulario::ToValue(CTovVar& out, const char* bytes, int32_t length, const CTovVar& templ)
{
  PickerToValue(*this, out, bytes, length, templ);
}
void CTGFormulario::StoreValue(TovGrid* grid, const CTovVar& value, int32_t line, int32_t column)
{
  StoreSerialized(grid, value, line, column);
}
void CTGFormulario::LayoutDefaults(Grid_Format& format)
{
  SetPickerEditArea(format);
}

// --- CTGCheck ----------------------------------------------------------------

CTGCheck::CTGCheck(wxWindow* grid, wxWindowID id, const char* caption)
    : CTCheck(grid, id, caption ? caption : "", 20), caption_(caption ? caption : "")
{
  Hide();
  Bind(wxEVT_KILL_FOCUS, &CTGCheck::OnFocusLost, this);
}

void CTGCheck::OnFocusLost(wxFocusEvent& event)
{
  EndEditUnlessFocusStays(this, event);
}

// The cell is one byte: 1 when checked, 0 otherwise.
void CTGCheck::GetValue(std::string& bytes) { bytes.assign(1, IsChecked() ? char(1) : char(0)); }

void CTGCheck::SetValue(const char* bytes, int32_t length) { wxCheckBox::SetValue(length > 0 && bytes[0] != 0); }

void CTGCheck::DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText)
{
  hasText = true;
  // Shows "s" or "n", which DrawCell reads back to draw the box.
  text = length > 0 && bytes[0] != 0 ? "s" : "n";
}

void CTGCheck::DrawCell(wxDC& dc, int32_t x, int32_t y, int32_t, int32_t height, const char* text, int32_t length)
{
  DrawGridCheckBox(this, dc, x, y, height, length > 0 && text && text[0] == 's', caption_);
}

void CTGCheck::ToValue(CTovVar& out, const char* bytes, int32_t length, const CTovVar&)
{
  out = CTovVar(length > 0 && bytes[0] != 0 ? "S" : "N");
}

void CTGCheck::StoreValue(TovGrid* grid, const CTovVar& value, int32_t line, int32_t column)
{
  // Only the exact text S stores as checked; "s", "SIM" or a value that is not text store 0.
  char byte = value.IsText() && value == CTovVar("S") ? 1 : 0;
  grid->SetCellValue(line, column, &byte, 1);
}

// --- CTGButton ---------------------------------------------------------------

CTGButton::CTGButton(wxWindow* grid, wxWindowID id, const char* caption)
    : wxButton(grid, id, ToWx(caption ? caption : ""), wxPoint(0, 0), wxSize(20, 20)),
      caption_(caption ? caption : "")
{
  Hide();
}

void CTGButton::GetValue(std::string& bytes)
{
  // A non-empty text is kept with a closing NUL, and an empty one stays empty so the cell falls
  // back to the caption.
  bytes = text_;
  if (!bytes.empty())
    bytes.push_back('\0');
}

void CTGButton::SetValue(const char* bytes, int32_t length)
{
  // The text ends at the first NUL or at length, and an empty text shows the caption as the label.
  text_ = bytes && length > 0 ? std::string(bytes, strnlen(bytes, size_t(length))) : std::string();
  SetLabel(ToWx(text_.empty() ? caption_ : text_));
}

void CTGButton::DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText)
{
  hasText = true;
  text = bytes && length > 0 ? std::string(bytes, strnlen(bytes, size_t(length))) : std::string();
  if (text.empty())
    text = caption_;
}

void CTGButton::DrawCell(wxDC& dc, int32_t x, int32_t y, int32_t width, int32_t height, const char* text,
                         int32_t length)
{
  wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
  wxColour light = wxSystemSettings::GetColour(wxSYS_COLOUR_3DLIGHT);
  wxColour shadow = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW);
  // Draws a raised button: the face fill, light top and left edges, a shadow line inside the
  // bottom and right edges, and black outer bottom and right edges.
  int32_t right = x + width - 1, bottom = y + height - 1;
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(face));
  dc.DrawRectangle(x, y, width - 1, height - 1);
  dc.SetPen(wxPen(light));
  dc.DrawLine(x, y, right, y);
  dc.DrawLine(x, y, x, bottom);
  dc.SetPen(wxPen(shadow));
  dc.DrawLine(x + 1, bottom - 1, right - 1, bottom - 1);
  dc.DrawLine(right - 1, y + 1, right - 1, bottom - 1);
  dc.SetPen(*wxBLACK_PEN);
  dc.DrawLine(x, bottom, right, bottom);
  dc.DrawLine(right, y, right, bottom + 1);
  std::string shown = text && length > 0 ? std::string(text, strnlen(text, size_t(length))) : caption_;
  wxString label = ToWx(shown);
  wxCoord w = 0, h = 0;
  dc.GetTextExtent(label, &w, &h);
  wxRect area(x + 2, y + 2, width - 4, height - 4);
  dc.SetClippingRegion(area);
  // The label is centred by its measured size inside a 2-pixel inset. A label wider than that area
  // starts left of it and is cut by the clip.
  dc.DrawText(label, area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
  dc.DestroyClippingRegion();
}

void CTGButton::ToValue(CTovVar& out, const char* bytes, int32_t length, const CTovVar&)
{
  std::string text = bytes && length > 0 ? std::string(bytes, strnlen(bytes, size_t(length))) : std::string();
  // An empty cell yields the caption as its value.
  out = CTovVar((text.empty() ? caption_ : text).c_str());
}

void CTGButton::StoreValue(TovGrid* grid, const CTovVar& value, int32_t line, int32_t column)
{
  std::string bytes = AsText(value);
  // The closing NUL is stored too, the same layout GetValue produces.
  bytes.push_back('\0');
  grid->SetCellValue(line, column, bytes.data(), int32_t(bytes.size()));
}
