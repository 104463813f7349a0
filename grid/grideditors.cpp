/*
 * Implements the grid's three built-in editors and the helpers they share. Each editor starts
 * hidden as a child of the grid. Its key-down handler hands navigation keys to the grid through
 * PassKeyToGrid, and its kill-focus handler goes through EndEditUnlessFocusStays, which sends
 * gGridEndEditType to the parent. GetValue and SetValue convert between the control and cell
 * bytes. DisplayText reads only the bytes and copies made at construction, so it can run off the
 * GUI thread.
 */
#include "grid/grideditors.h"

#include <cstdlib>
#include <cstring>

#include <wx/dc.h>
#include <wx/renderer.h>

#include "base/chartables.h"
#include "base/serialize.h"
#include "grid/tovgrid.h"
#include "platform/textconv.h"

// Up and Down move the edit to the neighbouring line, Tab to the next cell,
// Esc ends it: the grid decides.
bool PassKeyToGrid(wxWindow* editor, wxKeyEvent& event)
{
  int key = event.GetKeyCode();
  if (key != WXK_UP && key != WXK_DOWN && key != WXK_NUMPAD_UP && key != WXK_NUMPAD_DOWN && key != WXK_ESCAPE &&
      key != WXK_TAB)
    return false;
  // Ctrl and Alt chords stay with the control, as does every key when the parent is not a TovGrid.
  if (event.ControlDown() || event.AltDown())
    return false;
  if (TovGrid* grid = dynamic_cast<TovGrid*>(editor->GetParent())) {
    grid->HandleEditorKey(event);
    return true;
  }
  return false;
}

// The focus went to the editor itself or into it (GTK moves it between a
// control's parts): that is no leaving.
bool FocusStaysInside(wxWindow* editor, wxFocusEvent& event)
{
  // Walks from the window taking the focus up through its parents; a null new-focus window counts
  // as leaving.
  for (wxWindow* w = event.GetWindow(); w; w = w->GetParent())
    if (w == editor)
      return true;
  return false;
}

void RequestGridEndEdit(wxWindow* editor, wxWindow* newFocus)
{
  wxWindow* grid = editor->GetParent();
  if (!grid)
    return;
  wxCommandEvent request(gGridEndEditType, grid->GetId());
  request.SetEventObject(editor);
  request.SetClientData(newFocus);
  // ProcessEvent handles the request before this returns; the new focus rides in the client data
  // and may be null.
  grid->GetEventHandler()->ProcessEvent(request);
}

void EndEditUnlessFocusStays(wxWindow* editor, wxFocusEvent& event)
{
  // Skipped first so the toolkit's own focus handling still runs whether or not the edit ends.
  event.Skip();
  if (!FocusStaysInside(editor, event))
    RequestGridEndEdit(editor, event.GetWindow());
}

void SetFieldEditArea(Grid_Format& format)
{
  format.editLeft = 0;
  format.editTop = 0;
  format.editWidth = 3;
  format.editHeight = 3;
}

void SetPickerEditArea(Grid_Format& format)
{
  format.editLeft = 2;
  format.editTop = 2;
  format.editWidth = 3;
  format.editHeight = 160;
}

// --- TGridEdit ----------------------------------------------------------

TGridEdit::TGridEdit(wxWindow* grid, wxWindowID id, const char* text)
    : wxTextCtrl(grid, id, ToWx(text ? text : ""), wxPoint(0, 0), wxSize(20, 50), 0, wxDefaultValidator,
                 wxString::FromAscii("text"))
{
  Hide();
  Bind(wxEVT_KEY_DOWN, &TGridEdit::OnKeyDown, this);
  Bind(wxEVT_KILL_FOCUS, &TGridEdit::OnKillFocus, this);
}

void TGridEdit::GetValue(std::string& bytes)
{
  // A non-empty text gets its NUL appended, so "abc" becomes four bytes; an empty text stays zero
  // bytes, the no-value case.
  bytes = FromWx(wxTextCtrl::GetValue());
  if (!bytes.empty())
    bytes.push_back('\0');
}

void TGridEdit::SetValue(const char* bytes, int32_t length)
{
  // strnlen stops at the first NUL within length, so the terminator GetValue stored is dropped
  // again; ChangeValue sends no text-changed event.
  std::string text = bytes && length > 0 ? std::string(bytes, strnlen(bytes, size_t(length))) : std::string();
  ChangeValue(ToWx(text));
  SetInsertionPointEnd();
}

void TGridEdit::DisplayText(std::string& text, const char*, int32_t, bool& hasText)
{
  // Leaving hasText false makes the grid show the stored bytes themselves, in line with
  // MakesNoDisplayText.
  text.clear();
  hasText = false;
}

void TGridEdit::DrawCell(wxDC& dc, int32_t x, int32_t y, int32_t, int32_t, const char* text, int32_t length)
{
  // The length is clamped at zero and cut at the first NUL, so "abc" stored with its NUL as four
  // bytes draws three characters.
  DrawGridText(dc, x + 2, y + 3, text, int32_t(strnlen(text ? text : "", size_t(length > 0 ? length : 0))));
}

void TGridEdit::OnKeyDown(wxKeyEvent& event)
{
  if (!PassKeyToGrid(this, event))
    event.Skip();
}

void TGridEdit::OnKillFocus(wxFocusEvent& event)
{
  EndEditUnlessFocusStays(this, event);
}

// --- TGridCheckBox ------------------------------------------------------

TGridCheckBox::TGridCheckBox(wxWindow* grid, wxWindowID id, const char* label)
    : wxCheckBox(grid, id, ToWx(label ? label : ""), wxPoint(0, 0), wxSize(20, 50), 0, wxDefaultValidator,
                 wxString::FromAscii("check")),
      label_(label ? label : "")
{
  Hide();
  Bind(wxEVT_KEY_DOWN, &TGridCheckBox::OnKeyDown, this);
  Bind(wxEVT_KILL_FOCUS, &TGridCheckBox::OnKillFocus, this);
}

void TGridCheckBox::GetValue(std::string& bytes)
{
  // Always one byte, matching ValueSize, even when unticked.
  bytes.assign(1, wxCheckBox::GetValue() ? '\1' : '\0');
}

void TGridCheckBox::SetValue(const char* bytes, int32_t length)
{
  wxCheckBox::SetValue(bytes && length > 0 && bytes[0] != 0);
}

void TGridCheckBox::DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText)
{
  // Always makes a text, so DrawCell receives "a" or "c" rather than the raw byte.
  text = bytes && length > 0 && bytes[0] != 0 ? "a" : "c";
  hasText = true;
}

void TGridCheckBox::DrawCell(wxDC& dc, int32_t x, int32_t y, int32_t, int32_t height, const char* text,
                             int32_t length)
{
  DrawGridCheckBox(this, dc, x, y, height, length > 0 && text && text[0] == 'a', label_);
}

void DrawGridCheckBox(wxWindow* window, wxDC& dc, int32_t x, int32_t y, int32_t height, bool checked,
                      const std::string& label)
{
  DrawGridText(dc, x + 18, y + 1, label.data(), int32_t(label.size()));
  // The side is the row height less two, kept between 1 and 13: height 10 gives 8, height 30 gives
  // 13.
  int32_t side = std::min<int32_t>(13, std::max<int32_t>(height - 2, 1));
  wxRendererNative::Get().DrawCheckBox(window, dc, wxRect(x + 1, y + 2, side, side), checked ? int(wxCONTROL_CHECKED) : 0);
}

void TGridCheckBox::OnKeyDown(wxKeyEvent& event)
{
  if (!PassKeyToGrid(this, event))
    event.Skip();
}

void TGridCheckBox::OnKillFocus(wxFocusEvent& event)
{
  EndEditUnlessFocusStays(this, event);
}

// --- TGridSelection -----------------------------------------------------

TGridSelection::TGridSelection(wxWindow* grid, wxWindowID id, const char* const* items)
    : wxChoice(grid, id, wxPoint(0, 0), wxSize(20, 50), 0, nullptr, 0, wxDefaultValidator, wxString::FromAscii("choice"))
{
  // Stops at the first null entry; a null list leaves the choice empty.
  for (const char* const* p = items; p && *p; ++p) {
    items_.push_back(*p);
    Append(ToWx(*p));
  }
  Hide();
  Bind(wxEVT_CHAR, &TGridSelection::OnChar, this);
  Bind(wxEVT_KEY_DOWN, &TGridSelection::OnChar, this);
  Bind(wxEVT_KILL_FOCUS, &TGridSelection::OnKillFocus, this);
}

void TGridSelection::GetValue(std::string& bytes)
{
  // With no selection, GetSelection gives wxNOT_FOUND, stored as four 0xFF bytes that read back as
  // -1.
  bytes = IndexToBytes(GetSelection());
}

namespace {
int32_t StoredIndex(const char* bytes, int32_t length)
{
  // Only exactly four bytes hold an index; null bytes or any other length give -1, no item.
  return !bytes || length != 4 ? -1 : IndexFromBytes(bytes);
}
}  // namespace

void TGridSelection::SetValue(const char* bytes, int32_t length)
{
  // Every edit searches afresh (GTK sends a choice no leave event).
  search_.clear();
  // No bytes select item 0; a wrong length or an out-of-range index clears the selection.
  int32_t index = length > 0 ? StoredIndex(bytes, length) : 0;
  if (index >= 0 && index < int32_t(GetCount()))
    SetSelection(index);
  else
    SetSelection(wxNOT_FOUND);
}

void TGridSelection::DisplayText(std::string& text, const char* bytes, int32_t length, bool& hasText)
{
  int32_t index = StoredIndex(bytes, length);
  // Reads only items_, never the control; -1 or an out-of-range index shows a single space.
  text = index >= 0 && index < int32_t(items_.size()) ? items_[size_t(index)] : std::string(" ");
  hasText = true;
}

void TGridSelection::DrawCell(wxDC& dc, int32_t x, int32_t y, int32_t, int32_t, const char* text, int32_t length)
{
  DrawGridText(dc, x + 2, y + 3, text, length);
}

void TGridSelection::OnChar(wxKeyEvent& event)
{
  // Key-down carries Backspace; the character event carries the text.
  int key = event.GetKeyCode();
  if (event.GetEventType() == wxEVT_KEY_DOWN) {
    // Key-down hands only Tab and Esc to the grid, leaving Up and Down to the choice, and consumes
    // Backspace; other keys are skipped so the character event still follows.
    if ((key == WXK_TAB || key == WXK_ESCAPE) && PassKeyToGrid(this, event))
      return;
    if (key == WXK_BACK) {
      if (!search_.empty())
        search_.pop_back();
      Search();
      return;
    }
    event.Skip();
    return;
  }
  if (key == WXK_TAB || key == WXK_BACK || event.ControlDown() || event.AltDown() || key < 32 ||
      (key >= WXK_START && key <= WXK_SPECIAL20)) {
    event.Skip();
    return;
  }
  wxChar typed = event.GetUnicodeKey();
  int c = UnicodeToCp1252(wchar_t(typed));
  if (typed == WXK_NONE || c <= 0) {
    event.Skip();
    return;
  }
  // The typed character is upper-cased; item texts are compared as stored.
  search_.push_back(UpperChar(char(c)));
  Search();
}

void TGridSelection::Search()
{
  // Takes the first item beginning with the whole search, dropping the last character until one
  // matches or nothing is left: with APPLE and APRICOT, APX falls back to AP and selects APPLE.
  while (!search_.empty()) {
    for (size_t i = 0; i < items_.size(); ++i) {
      if (items_[i].compare(0, search_.size(), search_) != 0)
        continue;
      // SetSelection sends no event, so wxEVT_CHOICE is raised here, only when the selection
      // changes.
      if (GetSelection() != int(i)) {
        SetSelection(int(i));
        wxCommandEvent chosen(wxEVT_CHOICE, GetId());
        chosen.SetEventObject(this);
        chosen.SetInt(int(i));
        chosen.SetString(ToWx(items_[i]));
        ProcessWindowEvent(chosen);
      }
      return;
    }
    search_.pop_back();
  }
}

void TGridSelection::OnKillFocus(wxFocusEvent& event)
{
  search_.clear();
  EndEditUnlessFocusStays(this, event);
}

std::string IndexToBytes(int32_t index)
{
  // Little-endian through an unsigned copy: 258 gives bytes 02 01 00 00.
  auto u = uint32_t(index);
  return std::string{char(u & 0xFF), char(u >> 8 & 0xFF), char(u >> 16 & 0xFF), char(u >> 24 & 0xFF)};
}

int32_t IndexFromBytes(const char* bytes)
{
  // Read unsigned so high bytes are not sign-extended; the caller must supply four bytes.
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

std::string SerializedCell(const CTovVar& value)
{
  int32_t size = 0;
  // The returned block is copied by its size and freed here; a null block gives an empty string.
  void* block = SerializeVar(value, &size, nullptr);
  std::string bytes(block ? static_cast<const char*>(block) : "", block ? size_t(size) : 0);
  free(block);
  return bytes;
}
