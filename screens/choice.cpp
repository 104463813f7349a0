/*
 * Drop-down lists and a combo box on the CTovVar value interface, plus the typing search they
 * share. A CTChoice maps its selection to a value through a parallel list (values_), a string of
 * one-character codes (codes_, which wins when both are set), or the bare index. SetValue records
 * the value for IsModified and clears the typed prefix; OnChar grows that prefix through
 * AppendTypedKey and jumps to the first item StartsWithTyped accepts.
 */
#include "screens/choice.h"

#include <cstdarg>
#include <cstring>

#include "base/chartables.h"
#include "platform/textconv.h"
#include "screens/tovjan.h"

namespace {

// Cap on stored code characters; SetCodes cuts longer strings and the pairs constructor drops
// codes past it.
constexpr size_t kMaxCodes = 259;

}  // namespace

// Byte by byte, so an empty prefix matches every item and an item shorter than the prefix never
// does.
bool StartsWithTyped(const std::string& item, const CTovVar& prefix)
{
  int32_t n = prefix.Length();
  if (int32_t(item.size()) < n)
    return false;
  const char* p = prefix.GetText();
  for (int32_t i = 0; i < n; ++i)
    if (UpperChar(item[size_t(i)]) != UpperChar(p[i]))
      return false;
  return true;
}

bool AppendTypedKey(CTovVar& prefix, const wxKeyEvent& event)
{
  int code = event.GetKeyCode();
  if (code == WXK_TAB || (code >= WXK_LEFT && code <= WXK_DOWN) || event.ControlDown() || event.AltDown())
    return false;
  // Function and movement keys are no letters: taken as one byte they would
  // jump to an item as if a letter had been typed (F5 is 'T' that way).
  if (code >= WXK_START && event.GetUnicodeKey() == WXK_NONE)
    return false;
  if (!prefix.IsText())
    prefix = CTovVar("");
  // Backspace counts as taken even on an empty prefix, so it never reaches the native list.
  if (code == WXK_BACK) {
    if (prefix.Length() > 0)
      prefix.AppendText(nullptr, -1);
    return true;
  }
  // Letters beyond ASCII arrive as Unicode characters; the lists hold CP1252.
  wxChar unicode = event.GetUnicodeKey();
  // A character with no CP1252 byte keeps the raw key code, of which only the low byte is
  // appended.
  if (unicode != WXK_NONE && unicode >= 128) {
    int cp = UnicodeToCp1252(wchar_t(unicode));
    if (cp > 0)
      code = cp;
  }
  prefix.AppendChar(UpperChar(char(code)));
  return true;
}

// Queued rather than sent, so handlers run after the current key handler returns; text and client
// data are filled in only for an index inside the items.
void PostChoiceSelected(wxChoice* control, int index)
{
  wxCommandEvent event(wxEVT_CHOICE, control->GetId());
  event.SetEventObject(control);
  event.SetInt(index);
  if (index >= 0 && index < int(control->GetCount())) {
    event.SetString(control->GetString(unsigned(index)));
    if (control->HasClientObjectData())
      event.SetClientObject(control->GetClientObject(unsigned(index)));
    else if (control->HasClientUntypedData())
      event.SetClientData(control->GetClientData(unsigned(index)));
  }
  control->GetEventHandler()->AddPendingEvent(event);
}

// ---------------------------------------------------------------------------
// CTChoice
// ---------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(CTChoice, wxChoice)
  EVT_KILL_FOCUS(CTChoice::OnKillFocus)
  EVT_CHAR(CTChoice::OnChar)
wxEND_EVENT_TABLE()

CTChoice::CTChoice(wxWindow* parent, int32_t id, int32_t width, int32_t)
    : wxChoice(parent, id, wxPoint(0, 0), wxSize(width, GetMenuBarHeight()), 0, nullptr, 0, wxDefaultValidator,
               wxString(L"choice")),
      typed_("")
{
}

// Items stop at whichever ends first, the capped code string or a null argument, so codes may
// outnumber items.
CTChoice::CTChoice(wxWindow* panel, int32_t id, int32_t width, int32_t ignored, const char* codes, ...)
    : CTChoice(panel, id, width, ignored)
{
  SetCodes(codes);
  va_list args;
  va_start(args, codes);
  for (size_t i = 0; i < codes_.size(); ++i) {
    const char* item = va_arg(args, const char*);
    if (!item)
      break;
    AppendItem(item);
  }
  va_end(args);
}

CTChoice::CTChoice(wxWindow* panel, int32_t id, int32_t width, int32_t ignored, const CTChoiceItem* pairs,
                   CTovVar firstItem)
    : CTChoice(panel, id, width, ignored)
{
  if (firstItem.IsText() && firstItem.Length() > 0) {
    AppendItem(firstItem.GetText());
    codes_ = " ";
  }
  for (const CTChoiceItem* p = pairs; p && p->code; ++p) {
    if (codes_.size() + std::strlen(p->code) <= kMaxCodes)
      codes_ += p->code;
    AppendItem(p->text ? p->text : "");
  }
}

CTChoice::CTChoice(wxWindow* panel, int32_t id, int32_t width, int32_t ignored, int32_t count, ...)
    : CTChoice(panel, id, width, ignored)
{
  va_list args;
  va_start(args, count);
  for (int32_t n = 0; count <= 0 || n < count; ++n) {
    const char* item = va_arg(args, const char*);
    if (!item)
      break;
    AppendItem(item);
  }
  va_end(args);
}

void CTChoice::AppendItem(const char* text)
{
  Append(ToWx(text ? text : ""));
}

// Returning the byte after the terminator lets zero-separated strings be consumed one after
// another; a null source clears the codes and returns null.
const char* CTChoice::SetCodes(const char* codes)
{
  if (!codes) {
    codes_.clear();
    return nullptr;
  }
  size_t n = std::strlen(codes);
  codes_.assign(codes, n < kMaxCodes ? n : kMaxCodes);
  return codes + n + 1;
}

void CTChoice::SelectIfValid(int index)
{
  // Like the native list, an index outside the items leaves nothing selected.
  if (index >= 0 && index < int(GetCount()))
    SetSelection(index);
  else
    SetSelection(wxNOT_FOUND);
}

void CTChoice::SetValue(const CTovVar& value)
{
  typed_ = CTovVar("");
  setValue_ = value;
  // With a base-1 list, a value found at position 3 selects item 2; a position below the base
  // selects item 0.
  if (values_ && values_->IsList()) {
    int32_t pos = ListFind(*values_, value, 0);
    if (pos >= values_->Base())
      SelectIfValid(pos - values_->Base());
    else
      SelectIfValid(0);
  } else if (codes_.empty() || !value.IsText() || value.Length() == 0) {
    // No codes, or no text to look a code up with: the value is read as the index itself, and one
    // outside the items clears the selection.
    SelectIfValid(int(int32_t(value.ConvertTo(VAR_INT64).ToInt64())));
  } else {
    // Only the first character is looked up; an unknown code selects item 0.
    size_t at = codes_.find(value.GetText()[0]);
    SelectIfValid(at == std::string::npos ? 0 : int(at));
  }
}

CTovVar CTChoice::GetValue()
{
  int s = GetSelection();
  CTovVar result = CTovVar(int(s));
  if (values_ && values_->IsList()) {
    int32_t count = values_->Count();
    // Nothing selected gives the first element; otherwise an empty value of the set value's kind
    // stands in unless the selection names an element.
    if (s == wxNOT_FOUND && count > 0) {
      result = values_->Item(values_->Base());
    } else {
      if (setValue_.IsText())
        result = CTovVar("");
      else if (setValue_.GetType() == VAR_DATE)
        result = CTovVar(PackedDate());
      if (s >= 0 && s < count)
        result = values_->Item(values_->Base() + s);
    }
  }
  // Codes override the list: codes "ABC" with nothing selected yield "A".
  if (!codes_.empty()) {
    char code[2] = {codes_[0], 0};
    if (s >= 0 && size_t(s) < codes_.size())
      code[0] = codes_[size_t(s)];
    result = CTovVar("");
    result.AppendText(code, 1);
  }
  return result;
}

bool CTChoice::IsModified()
{
  return DiffersFromSetValue(GetValue(), setValue_);
}

void CTChoice::OnKillFocus(wxFocusEvent& event)
{
  typed_ = CTovVar("");
  event.Skip();
}

void CTChoice::OnChar(wxKeyEvent& event)
{
  if (!AppendTypedKey(typed_, event)) {
    event.Skip();
    return;
  }
  // When no item starts with the prefix, its last byte is dropped and the search retried: items
  // Casa and Dado with typed CX fall back to C and select Casa. An emptied prefix ends the loop
  // with the key consumed.
  while (typed_.Length() > 0) {
    for (unsigned i = 0; i < GetCount(); ++i) {
      if (!StartsWithTyped(FromWx(GetString(i)), typed_))
        continue;
      // Posting only on a change keeps further letters of the same item from firing repeat events.
      if (GetSelection() != int(i)) {
        SetSelection(int(i));
        PostChoiceSelected(this, int(i));
      }
      return;
    }
    typed_.AppendText(nullptr, -1);
  }
}

// ---------------------------------------------------------------------------
// CTCombo
// ---------------------------------------------------------------------------

CTCombo::CTCombo(wxWindow* parent, int32_t id, int32_t width, int32_t height)
    : wxComboBox(parent, id, wxString(), wxPoint(0, 0), wxSize(width, height), 0, nullptr, 0, wxDefaultValidator,
                 wxString(L"comboBox"))
{
}

void CTCombo::SetValue(const CTovVar& value)
{
  setValue_ = value;
  wxComboBox::SetValue(ToWx(value.GetText()));
}

CTovVar CTCombo::GetValue()
{
  return CTovVar(FromWx(wxComboBox::GetValue()).c_str());
}

bool CTCombo::IsModified()
{
  return DiffersFromSetValue(GetValue(), setValue_);
}
