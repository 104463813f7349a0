#include "screens/maskededit.h"

#include <dlfcn.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/settings.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include "base/chartables.h"
#include "base/dates.h"
#include "base/mask.h"
#include "base/maskplaces.h"
#include "base/messages.h"
#include "platform/textconv.h"
#include "screens/events.h"

namespace {

bool IsDigit(unsigned char c)
{
  return c >= '0' && c <= '9';
}

// The four places the caret stops at and typing fills; the sign place is
// written only by the "-" key.
bool IsTypingPlace(unsigned char c)
{
  return c == MASK_ANY || c == MASK_NOT_BLANK || c == MASK_DIGIT || c == MASK_DIGIT_OR_BLANK;
}

// Whether a place accepts a character typed into it.
// x with only the decimals the number places after the template's first ","
// hold (cut, not rounded; the 9th decimal rounded as PadBlanks gives it).
double CutDecimals(double x, const std::string& tmpl)
{
  size_t comma = tmpl.find(',');
  long after = 0;
  for (size_t i = comma == std::string::npos ? tmpl.size() : comma; i < tmpl.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(tmpl[i]);
    if (b == MASK_DIGIT || b == MASK_DIGIT_OR_BLANK)
      ++after;
  }
  if (after >= 9 || !std::isfinite(x))
    return x;
  std::string laid = PadBlanks(CTovVar(x), 20, 9).GetText();
  size_t point = laid.find('.');
  if (point == std::string::npos)
    return x;
  laid.resize(point + 1 + size_t(after));
  return std::strtod(laid.c_str(), nullptr);
}

// The places of a number's digits: "9" and "#" alike ("#" also takes a blank).
bool IsNumberPlace(unsigned char place) { return place == MASK_DIGIT || place == MASK_DIGIT_OR_BLANK; }

bool PlaceAccepts(unsigned char place, unsigned char c)
{
  switch (place) {
    case MASK_DIGIT: return IsDigit(c);
    case MASK_DIGIT_OR_BLANK: return IsDigit(c) || c == ' ';
    case MASK_NOT_BLANK: return c != ' ';
    case MASK_ANY: return true;
    default: return false;
  }
}

// Leading-number reading of a part of the text, as the C library does it:
// blanks, an optional sign, digits; anything else ends it.
int ReadNumber(const std::string& text, size_t start, size_t count)
{
  if (start >= text.size())
    return 0;
  std::string part = text.substr(start, count);
  return std::atoi(part.c_str());
}

CTovVar TextVar(const std::string& bytes)
{
  CTovVar v("");
  if (!bytes.empty())
    v.AppendText(bytes.data(), int32_t(bytes.size()));
  return v;
}

std::string ReadClipboardText()
{
  std::string out;
  if (!wxTheClipboard->Open())
    return out;
  // Ctrl+V pastes the clipboard; the X primary selection is a different
  // thing and is never read here.
  wxTheClipboard->UsePrimarySelection(false);
  if (wxTheClipboard->IsSupported(wxDF_UNICODETEXT) || wxTheClipboard->IsSupported(wxDF_TEXT)) {
    wxTextDataObject data;
    if (wxTheClipboard->GetData(data))
      out = FromWx(data.GetText());
  }
  wxTheClipboard->Close();
  return out;
}

// Number text of a field without edit places: digits, "," before the
// decimals (none when they are all zero), "-" in front of a negative number;
// the field reads exactly this back.
std::string PlainNumberText(const CTovVar& value)
{
  char buffer[64];
  if (value.GetType() == VAR_INT32 || value.GetType() == VAR_INT64) {
    std::snprintf(buffer, sizeof buffer, "%" PRId64, value.ToInt64());
    return buffer;
  }
  double d = value.ToDouble();
  if (!std::isfinite(d))
    d = 0.0;
  std::snprintf(buffer, sizeof buffer, "%.9f", d);
  std::string s = buffer;
  size_t point = s.find('.');
  if (point != std::string::npos) {
    while (!s.empty() && s.back() == '0')
      s.pop_back();
    if (!s.empty() && s.back() == '.')
      s.pop_back();
    else
      s[point] = ',';
  }
  if (s == "-0")
    s = "0";
  return s;
}

// Every character must reach the field as a character event while its key
// is down, so that the mask sees it first. GTK's simple input method (dead
// keys and compose sequences) does that; others, IBus among them, may hand
// the text over later, straight into the native field. The field is given
// the simple one through its "im-module" property. GLib is already loaded by
// the toolkit; its functions are looked up rather than linked.
void UseSimpleInputMethod(wxTextCtrl* text)
{
#ifdef __WXGTK__
  using SetProperty = void (*)(void*, const char*, ...);
  using Child = void* (*)(void*);
  static SetProperty setProperty = reinterpret_cast<SetProperty>(dlsym(RTLD_DEFAULT, "g_object_set"));
  static Child binChild = reinterpret_cast<Child>(dlsym(RTLD_DEFAULT, "gtk_bin_get_child"));
  void* widget = text->GetHandle();
  if (widget && text->IsMultiLine())
    widget = binChild ? binChild(widget) : nullptr;  // the text view inside its scrolled window
  if (setProperty && widget)
    setProperty(widget, "im-module", "gtk-im-context-simple", nullptr);
#else
  (void)text;
#endif
}

}  // namespace

long EdiWindowStyle(int32_t flags)
{
  long style = wxCLIP_CHILDREN;
  if (flags & EDI_KEEP_SELECTION)
    style |= wxTE_NOHIDESEL;
  if (flags & EDI_PASSWORD)
    style |= wxTE_PASSWORD;
  if (flags & EDI_PROCESS_TAB)
    style |= wxTE_PROCESS_TAB;
  else if (flags & EDI_HSCROLL)
    style |= wxHSCROLL;
  if (flags & EDI_MULTILINE) {
    style |= wxTE_MULTILINE;
    if (!(flags & EDI_WRAP))
      style |= wxHSCROLL;
  }
  return style;
}

wxBEGIN_EVENT_TABLE(CTovEdi, wxTextCtrl)
  EVT_SIZE(CTovEdi::OnSize)
  EVT_KILL_FOCUS(CTovEdi::OnKillFocus)
  EVT_SET_FOCUS(CTovEdi::OnSetFocus)
  EVT_CHAR(CTovEdi::OnChar)
  EVT_TEXT_PASTE(wxID_ANY, CTovEdi::OnPasteEvent)
  EVT_TEXT_CUT(wxID_ANY, CTovEdi::OnCutEvent)
  EVT_KEY_DOWN(CTovEdi::OnKeyDown)
  EVT_KEY_UP(CTovEdi::OnKeyUp)
  EVT_MIDDLE_DOWN(CTovEdi::OnMiddleDown)
wxEND_EVENT_TABLE()

CTovEdi::CTovEdi(wxWindow* parent, wxWindowID id, int32_t x, int32_t y, int32_t width, int32_t height,
                 int32_t flags, int32_t maxLength, const char* mask, EdiValidateCallback validate,
                 EdiNotifyCallback focus, EdiNotifyCallback change, EdiNotifyCallback chooser,
                 EdiConvertCallback convert)
    : wxTextCtrl(parent, id, wxString(), wxPoint(x, y), wxSize(width, height), EdiWindowStyle(flags),
                 wxDefaultValidator, wxString(L"text")),
      focus_(focus),
      change_(change),
      chooser_(chooser),
      convert_(convert)
{
  template_ = CTovVar("");
  UseSimpleInputMethod(this);
  CTovEdi::Configure(mask, flags, maxLength, validate);
}

CTovEdi::~CTovEdi()
{
  if (sideButton_)
    sideButton_->Destroy();
}

// ---------------------------------------------------------------------------
// Configuration
// ---------------------------------------------------------------------------

void CTovEdi::Configure(const char* mask, int32_t flags, int32_t maxLength, EdiValidateCallback validate)
{
  maxLength_ = maxLength;
  validate_ = validate;
  flags_ = flags;
  valueType_ = flags & EDI_TYPE_MASK;
  UpdateSideButton(chooser_ != nullptr || flags == EDI_DATE);

  std::string source = mask ? mask : "";
  if (valueType_ == EDI_DATE && source.empty())
    source = "&N##/##/####";

  enterAsTab_ = false;
  readOnlyMask_ = false;
  upperCase_ = false;
  zeroFill_ = false;
  hasPlaces_ = false;
  firstPlace_ = 0;
  std::string compiled;
  auto notePlace = [&]() {
    if (!hasPlaces_) {
      hasPlaces_ = true;
      firstPlace_ = int32_t(compiled.size());
    }
  };
  for (size_t i = 0; i < source.size(); ++i) {
    char c = source[i];
    switch (c) {
      case '#': notePlace(); compiled += char(MASK_DIGIT_OR_BLANK); break;
      case '9': notePlace(); compiled += char(MASK_DIGIT); break;
      case 'X':
      case 'x': notePlace(); compiled += char(MASK_ANY); break;
      case '%': compiled += char(MASK_SIGN); break;
      case '&': {
        if (i + 1 >= source.size())
          break;  // a trailing "&" is dropped
        char next = source[++i];
        switch (next) {
          case 'E': case 'e': enterAsTab_ = true; break;
          case 'L': case 'l': readOnlyMask_ = true; break;
          case 'M': case 'm': upperCase_ = true; break;
          case 'Z': case 'z': zeroFill_ = true; break;
          case 'R': case 'r': compiled += char(MASK_NOT_BLANK); break;
          case 'C': case 'c': case 'N': case 'n': break;
          default: compiled += next; break;
        }
        break;
      }
      default: compiled += c; break;
    }
  }
  template_ = CTovVar("");
  if (!compiled.empty())
    template_.AppendText(compiled.data(), int32_t(compiled.size()));
  if (hasPlaces_)
    maxLength_ = template_.Length();

  if (!HasFlag(wxTE_MULTILINE)) {
    long style = GetWindowStyleFlag();
    long wanted = enterAsTab_ ? (style | wxTE_PROCESS_ENTER) : (style & ~long(wxTE_PROCESS_ENTER));
    if (wanted != style)
      SetWindowStyleFlag(wanted);
  }
  SetEditable(!readOnlyMask_);
}

void CTovEdi::UpdateSideButton(bool wanted)
{
  if (sideButton_ && wanted)
    return;
  if (sideButton_) {
    sideButton_->Destroy();
    sideButton_ = nullptr;
  }
  if (!wanted || !GetParent())
    return;
  auto* button = new wxButton(GetParent(), kEdiChooserButtonId, wxString(L"?"), wxDefaultPosition, wxSize(18, 18),
                              wxBU_EXACTFIT, wxDefaultValidator, wxString(L"button"));
  // Part of the field, not a field of its own: no tab stop, and a click
  // leaves the keyboard focus in the text.
  button->SetCanFocus(false);
  button->Bind(wxEVT_BUTTON, &CTovEdi::OnChooserButton, this, kEdiChooserButtonId);
  button->Show(IsShown());
  button->Enable(IsEnabled());
  sideButton_ = button;
  PlaceSideButton();
}

void CTovEdi::PlaceSideButton()
{
  if (!sideButton_)
    return;
  wxRect r = GetRect();
  // Over the right end of the field, inside its frame.
  sideButton_->SetSize(r.x + r.width - 21, r.y + 1, 20, std::max(r.height - 2, 1));
}

void CTovEdi::RepaintSideButton()
{
  if (sideButton_)
    sideButton_->Refresh();
}

void CTovEdi::DoSetSize(int x, int y, int width, int height, int sizeFlags)
{
  wxTextCtrl::DoSetSize(x, y, width, height, sizeFlags);
  PlaceSideButton();
}

bool CTovEdi::Show(bool show)
{
  bool changed = wxTextCtrl::Show(show);
  if (sideButton_)
    sideButton_->Show(show);
  return changed;
}

bool CTovEdi::Enable(bool enable)
{
  bool changed = wxTextCtrl::Enable(enable);
  if (sideButton_)
    sideButton_->Enable(enable);
  return changed;
}

void CTovEdi::SetEditable(bool editable)
{
  wxTextCtrl::SetEditable(editable);
  if (editable) {
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT));
  } else {
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
  }
}

// ---------------------------------------------------------------------------
// Text and selection
// ---------------------------------------------------------------------------

std::string CTovEdi::GetShownText() const
{
  return FromWx(wxTextCtrl::GetValue());
}

void CTovEdi::ReadState(EditState& state) const
{
  state.text = GetShownText();
  long from = 0, to = 0;
  GetSelection(&from, &to);
  if (from > to)
    std::swap(from, to);
  state.from = from;
  state.to = to;
}

void CTovEdi::WriteState(const EditState& state)
{
  std::string old = GetShownText();
  if (state.text != old) {
    // Only the changed middle is replaced, so the toolkit keeps its scroll
    // position and the caret does not jump about.
    size_t prefix = 0;
    while (prefix < old.size() && prefix < state.text.size() && old[prefix] == state.text[prefix])
      ++prefix;
    size_t suffix = 0;
    while (suffix < old.size() - prefix && suffix < state.text.size() - prefix &&
           old[old.size() - 1 - suffix] == state.text[state.text.size() - 1 - suffix])
      ++suffix;
    std::string middle = state.text.substr(prefix, state.text.size() - prefix - suffix);
    writing_ = true;
    Replace(long(prefix), long(old.size() - suffix), ToWx(middle));
    writing_ = false;
    MarkDirty();
  }
  long last = GetLastPosition();
  long from = std::min(state.from, last);
  long to = std::min(state.to, last);
  if (from == to)
    SetInsertionPoint(from);
  else
    SetSelection(from, to);
}

void CTovEdi::ShowText(const std::string& text)
{
  writing_ = true;
  wxTextCtrl::SetValue(ToWx(text));
  writing_ = false;
}

unsigned char CTovEdi::TemplateAt(long pos) const
{
  if (pos < 0 || pos >= TemplateLength())
    return 0;
  return static_cast<unsigned char>(template_.GetChar(int32_t(pos)));
}

bool CTovEdi::IsEditPlaceAt(long pos) const
{
  return IsTypingPlace(TemplateAt(pos));
}

bool CTovEdi::MoveRight(long& pos) const
{
  long p = pos + 1;
  while (p < TemplateLength() && !IsEditPlaceAt(p))
    ++p;
  if (p >= TemplateLength())
    return false;
  pos = p;
  return true;
}

bool CTovEdi::MoveLeft(long& pos) const
{
  long p = std::min(pos, TemplateLength()) - 1;
  while (p >= 0 && !IsEditPlaceAt(p))
    --p;
  if (p < 0)
    return false;
  pos = p;
  return true;
}

long CTovEdi::SelectCurrentPlace(EditState& state) const
{
  long pos = state.from;
  if (!IsEditPlaceAt(pos)) {
    long p = pos;
    if (MoveRight(p)) {
      pos = p;
    } else {
      p = pos;
      if (!MoveLeft(p))
        FatalError(200);
      pos = p;
    }
  }
  state.from = pos;
  state.to = pos + 1;
  return pos;
}

void CTovEdi::PadToTemplate(EditState& state) const
{
  // A masked text shorter than its template (nothing shown yet, or the
  // toolkit cut it) gets the mask's literals and blank places, so that every
  // place the caret can reach exists.
  if (!hasPlaces_)
    return;
  for (long i = long(state.text.size()); i < TemplateLength(); ++i) {
    unsigned char t = TemplateAt(i);
    state.text += IsMaskPlace(t) ? ' ' : char(t);
  }
}

void CTovEdi::InsertWithLimit(EditState& state, unsigned char c)
{
  long from = std::min(state.from, long(state.text.size()));
  state.text.insert(size_t(from), 1, char(c));
  long caret = from + 1;
  if (maxLength_ > 0 && long(state.text.size()) > maxLength_) {
    state.text.resize(size_t(maxLength_));
    caret = std::min(caret, long(maxLength_));
  }
  state.from = state.to = caret;
}

void CTovEdi::ToggleSign(EditState& state, long back)
{
  long sign = -1;
  for (long i = 0; i < TemplateLength(); ++i) {
    if (TemplateAt(i) == MASK_SIGN) {
      sign = i;
      break;
    }
  }
  if (sign < 0)
    return;
  if (sign < long(state.text.size()))
    state.text[size_t(sign)] = state.text[size_t(sign)] == '-' ? ' ' : '-';
  state.from = state.to = back;
}

void CTovEdi::TypeCharacter(EditState& state, unsigned char c)
{
  if (c == 8)
    return;
  auto refuse = [&](long pos) {
    wxBell();
    state.from = state.to = pos;
  };
  auto write = [&](long pos) {
    if (pos < long(state.text.size()))
      state.text[size_t(pos)] = char(c);
    state.from = state.to = pos + 1;
  };
  switch (valueType_) {
    case EDI_TEXT:
      if (hasPlaces_) {
        PadToTemplate(state);
        long pos = SelectCurrentPlace(state);
        if (PlaceAccepts(TemplateAt(pos), c))
          write(pos);
        else
          refuse(pos);
      } else {
        InsertWithLimit(state, c);
      }
      break;
    case EDI_NUMBER:
      if (hasPlaces_) {
        PadToTemplate(state);
        long pos = SelectCurrentPlace(state);
        if (c == ',' || c == '.') {
          size_t comma = state.text.find(',');
          if (comma == std::string::npos)
            refuse(pos);
          else
            state.from = state.to = long(comma) + 1;
        } else if (c == '-') {
          ToggleSign(state, pos);
        } else if (IsNumberPlace(TemplateAt(pos))) {
          if (PlaceAccepts(TemplateAt(pos), c))
            write(pos);
          else
            refuse(pos);
        }
      } else {
        if (c < ',' || c > '9')
          break;
        if (c == ',' || c == '.') {
          if (state.text.find(',') != std::string::npos)
            wxBell();
          else
            InsertWithLimit(state, ',');
        } else if (c == '-') {
          ToggleSign(state, state.from);
        } else if (c != '/') {
          InsertWithLimit(state, c);
        }
      }
      break;
    case EDI_DATE: {
      PadToTemplate(state);
      long pos = SelectCurrentPlace(state);
      if (PlaceAccepts(TemplateAt(pos), c))
        write(pos);
      else
        refuse(pos);
      break;
    }
    default:
      break;
  }
}

void CTovEdi::DeleteAt(std::string& text, long p) const
{
  long len = TemplateLength();
  long n = long(text.size());
  for (long i = std::max(p, 0L); i < len && i < n; ++i) {
    unsigned char t = TemplateAt(i);
    if (!IsMaskPlace(t))
      continue;  // literals are passed over
    if (i == len - 1) {
      text[size_t(i)] = ' ';
      break;
    }
    unsigned char next = TemplateAt(i + 1);
    if (IsMaskPlace(next) || next == '.') {
      // The rest of the group moves one place to the left; thousands
      // separators do not end a group.
      long j = i + 1;
      while (j < len && j < n && !IsMaskPlace(TemplateAt(j)))
        ++j;
      text[size_t(i)] = (j < len && j < n) ? text[size_t(j)] : ' ';
    } else {
      text[size_t(i)] = ' ';
      break;
    }
  }
}

void CTovEdi::ClearRange(EditState& state, long from, long to) const
{
  if (from == to)
    return;
  if (hasPlaces_) {
    for (long p = to - 1; p >= from; --p)
      DeleteAt(state.text, p);
  } else {
    long size = long(state.text.size());
    long a = std::min(from, size);
    long b = std::min(to, size);
    state.text.erase(size_t(a), size_t(b - a));
  }
  state.from = state.to = from;
}

// ---------------------------------------------------------------------------
// Events
// ---------------------------------------------------------------------------

bool CTovEdi::SendToParent(wxEventType type, int* idOut)
{
  wxWindow* parent = GetParent();
  if (!parent)
    return false;
  wxCommandEvent event(type, GetId());
  event.SetEventObject(this);
  parent->GetEventHandler()->ProcessEvent(event);
  if (idOut)
    *idOut = event.GetId();
  return event.GetSkipped();
}

void CTovEdi::OnChar(wxKeyEvent& event)
{
  // Text the field writes itself comes back as character events while an
  // input method composes; it is already where it belongs.
  if (writing_) {
    event.Skip();
    return;
  }
  RepaintSideButton();
  if (!IsEditable()) {
    event.Skip();
    return;
  }
  int code = event.GetKeyCode();
  // Tab, and Enter that clicks the screen's default button, move on without
  // touching the text; under GTK they reach this step (a dialog would have
  // taken them before), and leaving an untouched field checks nothing.
  bool movesOn = (code == WXK_TAB && !HasFlag(wxTE_PROCESS_TAB)) ||
                 (code == WXK_RETURN && !enterAsTab_ && !IsMultiLine());
  if (!movesOn)
    edited_ = true;
  if (code >= WXK_NUMPAD0 && code <= WXK_NUMPAD9)
    return;
  if (code == WXK_RETURN) {
    if (enterAsTab_) {
      // Enter behaves as Tab: on to the next field.
      Navigate(wxNavigationKeyEvent::IsForward);
      return;
    }
    event.Skip();
    return;
  }
  if (code == WXK_TAB || code >= WXK_START || event.ControlDown() || event.AltDown()) {
    event.Skip();
    return;
  }
  if (code == WXK_BACK || code == WXK_DELETE) {
    if (!hasPlaces_)
      event.Skip();
    return;
  }
  int byte = 0;
  wxChar uni = event.GetUnicodeKey();
  if (uni != WXK_NONE)
    byte = UnicodeToCp1252(uni);
  else if (code > 0 && code < 256)
    byte = code;
  if (byte == 0) {
    // A character the program's texts cannot hold.
    wxBell();
    return;
  }
  if (byte < 32) {
    // Escape and other control keys are left to the toolkit: they are not
    // text.
    event.Skip();
    return;
  }
  unsigned char c = static_cast<unsigned char>(byte);
  EditState state;
  if (haveKeyState_) {
    state = keyState_;
    haveKeyState_ = false;
  } else {
    ReadState(state);
  }
  long from = state.from;
  ClearRange(state, state.from, state.to);
  state.from = state.to = from;
  if (upperCase_)
    c = static_cast<unsigned char>(UpperChar(char(c)));
  TypeCharacter(state, c);
  WriteState(state);
  if (change_)
    change_(this);
  SendToParent(gEdiCharType);
}

void CTovEdi::OnKeyDown(wxKeyEvent& event)
{
  int code = event.GetKeyCode();
  bool back = code == WXK_BACK;
  bool del = code == WXK_DELETE || code == WXK_NUMPAD_DELETE;
  if (!hasPlaces_ || !IsEditable() || (!back && !del)) {
    ReadState(keyState_);
    haveKeyState_ = true;
    event.Skip();
    return;
  }
  haveKeyState_ = false;
  // Handled here, the key produces no character event, so it marks the
  // field edited itself: a deletion can leave an invalid date behind.
  edited_ = true;
  EditState state;
  ReadState(state);
  long from = state.from;
  long to = state.to;
  if (back) {
    if (from > 0)
      --from;
  } else if (from == to) {
    if (from >= long(state.text.size())) {
      wxBell();
      return;
    }
    to = from + 1;
  }
  ClearRange(state, from, to);
  WriteState(state);
}

void CTovEdi::OnKeyUp(wxKeyEvent& event)
{
  haveKeyState_ = false;
  event.Skip();
}

void CTovEdi::OnPasteEvent(wxClipboardTextEvent&)
{
  Paste();
}

void CTovEdi::OnCutEvent(wxClipboardTextEvent& event)
{
  // Cutting out of a masked field would pull the literals along; it copies
  // and then deletes through the mask like the Delete key.
  if (!(hasPlaces_ || valueType_ != EDI_TEXT) || !IsEditable()) {
    event.Skip();
    return;
  }
  EditState state;
  ReadState(state);
  if (state.from == state.to)
    return;
  Copy();
  edited_ = true;
  ClearRange(state, state.from, state.to);
  WriteState(state);
}

void CTovEdi::OnMiddleDown(wxMouseEvent& event)
{
  // The X server pastes the primary selection on a middle click, past every
  // check of the mask; masked fields take text only through Paste.
  if (hasPlaces_ || valueType_ != EDI_TEXT)
    return;
  event.Skip();
}

void CTovEdi::Paste()
{
  if (!CanPaste())
    return;
  std::string text = ReadClipboardText();
  if (hasPlaces_ || valueType_ != EDI_TEXT) {
    edited_ = true;
    EditState state;
    ReadState(state);
    long from = state.from;
    ClearRange(state, state.from, state.to);
    state.from = state.to = from;
    for (char ch : text) {
      if (ch == '\r')
        continue;
      unsigned char c = static_cast<unsigned char>(upperCase_ ? UpperChar(ch) : ch);
      TypeCharacter(state, c);
    }
    WriteState(state);
  } else {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    writing_ = true;
    WriteText(ToWx(text));
    writing_ = false;
  }
}

void CTovEdi::OnSetFocus(wxFocusEvent& event)
{
  if (focus_)
    focus_(this);
  SendToParent(gEdiEnterType);
  event.Skip();
  if (!HasFlag(wxTE_NOHIDESEL)) {
    // The whole text selected, the caret at its start (the toolkit leaves
    // the caret at the first position given). GTK selects the text of a field
    // that takes the focus itself, after this handler and with the caret at
    // the end, so the selection is made once it is done.
    CallAfter([this]() {
      if (wxWindow::FindFocus() == this)
        SetSelection(0, GetLastPosition());
    });
  }
  RepaintSideButton();
}

void CTovEdi::OnKillFocus(wxFocusEvent& event)
{
  if (edited_) {
    int32_t refused = ValidateField();
    edited_ = false;
    if (refused == 0) {
      SetValue(GetValue(), true);
      event.Skip();
    } else {
      // The toolkit is still moving the focus: the message and the way back
      // into the field wait until it has finished.
      // A window that is going away (hidden or being destroyed) takes the
      // field with it: there is nobody left to tell and nowhere to go back.
      CallAfter([this]() {
        if (IsBeingDeleted() || !IsShownOnScreen())
          return;
        ShowMessage(CTovVar(message_ ? message_ : ""), MSG_OK_CENTRE, wxGetTopLevelParent(this));
        SetFocus();
      });
    }
  } else {
    event.Skip();
  }
  RepaintSideButton();
}

void CTovEdi::OnSize(wxSizeEvent& event)
{
  event.Skip();
  PlaceSideButton();
}

// ---------------------------------------------------------------------------
// Leaving
// ---------------------------------------------------------------------------

int32_t CTovEdi::ValidateField()
{
  if (IsEditable()) {
    if (valueType_ == EDI_DATE) {
      CTovVar value = GetValue();
      int32_t result = ValidateDate(value, 0, 9999);
      if (result == 12 || result == 13) {
        message_ = result == 12 ? "Dia inválido." : "Mês inválido.";
        PackedDate d = value.GetDate();
        int day = d.day;
        int month = std::min(std::max(int(d.month), 1), 12);
        int days = DaysInMonth(d.year, month);
        day = std::min(std::max(day, 1), days > 0 ? days : 1);
        PackedDate fixed;
        fixed.day = int8_t(day);
        fixed.month = int8_t(month);
        fixed.year = d.year;
        SetValue(CTovVar(fixed), false);
        return 1;
      }
      if (result != 0)
        return 1;
    }
    if (validate_) {
      int32_t result = validate_(this);
      if (result != 0)
        return result;
    }
  }
  int id = 0;
  if (SendToParent(gEdiLeaveType, &id))
    return id;
  return 0;
}

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

CTovVar CTovEdi::TextToValue(const std::string& text) const
{
  long len = TemplateLength();
  switch (valueType_) {
    case EDI_TEXT: {
      if (!hasPlaces_)
        return TextVar(text);
      std::string out;
      for (long i = 0; i < len && i < long(text.size()); ++i)
        if (IsMaskPlace(TemplateAt(i)))
          out += text[size_t(i)];
      return TextVar(out);
    }
    case EDI_NUMBER: {
      std::string number;
      bool decimal = false;
      if (hasPlaces_) {
        // The sign place may stand anywhere in the mask; the number read
        // takes its character in front.
        std::string sign;
        std::string t = text;
        if (long(t.size()) > len)
          t.resize(size_t(len));
        else if (long(t.size()) < len)
          t.insert(0, size_t(len - long(t.size())), ' ');
        for (long i = 0; i < len; ++i) {
          unsigned char b = TemplateAt(i);
          char c = t[size_t(i)];
          if (b == ',') {
            number += '.';
            decimal = true;
          } else if (IsNumberPlace(b)) {
            if (IsDigit(static_cast<unsigned char>(c)))
              number += c;
          } else if (b == MASK_SIGN) {
            sign += c;
          }
        }
        number.insert(0, sign);
        if (number.empty())
          return CTovVar(0.0);
      } else {
        for (char c : text) {
          if (c == '.')
            continue;
          if (c == ',') {
            number += '.';
            decimal = true;
          } else {
            number += c;
          }
        }
      }
      if (decimal)
        return CTovVar(std::strtod(number.c_str(), nullptr));
      return CTovVar(static_cast<long long>(std::strtoll(number.c_str(), nullptr, 10)));
    }
    case EDI_DATE: {
      int day = ReadNumber(text, 0, 2);
      int month = ReadNumber(text, 3, 2);
      int year = ReadNumber(text, 6, 4);
      if (day != 0 && (month == 0 || year == 0)) {
        PackedDate today = Today().GetDate();
        if (month == 0)
          month = today.month;
        if (year == 0)
          year = today.year;
      }
      if (day != 0 && month != 0 && year < 100 && year >= 0)
        year += year < 80 ? 2000 : 1900;
      PackedDate d;
      d.day = int8_t(day);
      d.month = int8_t(month);
      d.year = int16_t(year);
      return CTovVar(d);
    }
    case EDI_BLANK:
      return CTovVar("");
    default:
      return CTovVar();
  }
}

bool CTovEdi::HasSignPlace() const
{
  for (long i = 0; i < TemplateLength(); ++i)
    if (TemplateAt(i) == MASK_SIGN)
      return true;
  return false;
}

CTovVar CTovEdi::GetValue()
{
  CTovVar value = TextToValue(GetShownText());
  if (hiddenNegative_ && valueType_ == EDI_NUMBER && hasPlaces_ && !HasSignPlace()) {
    // The mask shows the amount only: a stored debit read back as a credit
    // would be written over the record by the next save.
    if (value.GetType() == VAR_INT64 && value.ToInt64() != 0)
      value = CTovVar(static_cast<long long>(-value.ToInt64()));
    else if (value.GetType() == VAR_DOUBLE && value.ToDouble() != 0.0)
      value = CTovVar(-value.ToDouble());
  }
  if (value.IsText() && valueType_ == EDI_TEXT && !IsMultiLine()) {
    // An apostrophe would end a quoted SQL text: it reads as an acute accent.
    for (int32_t i = 0; i < value.Length(); ++i)
      if (value.GetChar(i) == '\'')
        value.SetChar(i, char(0xB4));
  }
  if (convert_) {
    CTovVar converted = convert_(this, 1, value);
    if (converted.IsNull())
      return rawValue_;
    return converted;
  }
  return value;
}

long CTovEdi::PutCharacter(std::string& text, char c)
{
  long len = TemplateLength();
  while (layoutCursor_ < len) {
    unsigned char b = TemplateAt(layoutCursor_);
    if (IsMaskPlace(b) && b != MASK_SIGN)
      break;
    ++layoutCursor_;
  }
  if (layoutCursor_ >= len || layoutCursor_ >= long(text.size()))
    return -1;
  if (TemplateAt(layoutCursor_) == MASK_NOT_BLANK && c == ' ')
    return -1;
  text[size_t(layoutCursor_)] = c;
  return layoutCursor_++;
}

std::string CTovEdi::ValueToText(const CTovVar& given)
{
  CTovVar value = given;
  if (convert_) {
    rawValue_ = given;
    value = convert_(this, 0, given);
  }
  std::string text = GetShownText();
  long len = TemplateLength();
  std::string tmpl(template_.GetText(), size_t(len));
  // Positions written by the layout; every other place shows as a blank
  // (a sign place as "-" for a negative number).
  std::vector<bool> written(size_t(len), false);
  auto put = [&](std::string& t, char c) {
    long at = PutCharacter(t, c);
    if (at >= 0)
      written[size_t(at)] = true;
  };
  auto blankPlaces = [&](std::string& t, bool negative) {
    for (size_t i = 0; i < t.size() && i < size_t(len); ++i) {
      unsigned char b = static_cast<unsigned char>(tmpl[i]);
      if (b == MASK_SIGN)
        t[i] = negative ? '-' : ' ';
      else if (IsMaskPlace(b) && !written[i])
        t[i] = ' ';
    }
  };

  switch (valueType_) {
    case EDI_NUMBER: {
      if (!hasPlaces_) {
        // The number as the field reads it back: a plain "1234,5". (The
        // fixed 30-character layout would read back as a different number,
        // its decimal point taken for a thousands separator.)
        text = PlainNumberText(value);
        break;
      }
      // Laid out as the display masks lay a number out, so that the field
      // shows, and reads back, what a grid or a report shows for the mask.
      char flag = char(MASK_FLAG_BASE | (zeroFill_ ? MASK_FLAG_ZERO_FILL : 0));
      CTovVar compiled(std::string(1, flag).c_str());
      compiled.AppendText(tmpl.data(), int32_t(tmpl.size()));
      // Decimals beyond the places are cut, not rounded: the number goes in
      // with only the decimals the mask shows.
      CTovVar number = value.GetType() == VAR_INT64 ? value : CTovVar(CutDecimals(value.ToDouble(), tmpl));
      hiddenNegative_ =
          !HasSignPlace() && (value.GetType() == VAR_INT64 ? value.ToInt64() < 0 : value.ToDouble() < 0);
      CTovVar laid = FormatValue(number, compiled, true);
      text.assign(laid.IsText() ? laid.GetText() : "", laid.IsText() ? size_t(laid.Length()) : 0);
      text.resize(size_t(len), ' ');
      break;
    }
    case EDI_DATE:
      text = DateToText(value).GetText();
      break;
    case EDI_TEXT: {
      if (hasPlaces_) {
        CTovVar source = value;
        if (zeroFill_) {
          long nines = std::count(tmpl.begin(), tmpl.end(), char(MASK_DIGIT));
          const char* t = value.IsText() ? value.GetText() : "";
          CTovVar number = value.IsText() ? CTovVar(std::atoi(t)) : CTovVar(value.ToInt());
          source = PadZeros(number, int32_t(nines), 0);
        }
        std::string bytes;
        if (source.IsText())
          bytes.assign(source.GetText(), size_t(source.Length()));
        else if (source.IsNumeric() || source.GetType() == VAR_DATE)
          bytes = source.ConvertTo(VAR_TEXT).GetText();
        text = tmpl;
        layoutCursor_ = firstPlace_;
        for (char c : bytes)
          put(text, c);
        blankPlaces(text, false);
      } else if (value.IsText()) {
        text.assign(value.GetText(), size_t(value.Length()));
      } else if (value.GetType() == VAR_BINARY) {
        Blob b = value.GetBlob();
        text = b.length > 0 && b.data ? std::string(static_cast<const char*>(b.data), size_t(b.length)) : "";
      }
      break;
    }
    default:
      break;
  }
  return text;
}

void CTovEdi::SetValue(const CTovVar& value, bool keepModified)
{
  bool wasModified = wxTextCtrl::IsModified();
  std::string text = ValueToText(value);
  ShowText(text);
  if (keepModified && wasModified)
    MarkDirty();
  else if (!keepModified)
    DiscardEdits();
}
