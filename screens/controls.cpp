/*
 * Implements the own controls declared beside it. Each value control keeps in setValue_ what
 * SetValue last received, and IsModified compares the current value against it, so a screen can
 * tell edited fields from loaded ones. The check box and the colour field turn that value into
 * what they show (a tick, three colour bytes) and back again. The shortcut field keeps an int32
 * key code plus modifier bits and redraws its text after every change. Check-box clicks reach the
 * screen through the parent's event handler, the colour dialog shares gCustomColours, and the
 * timer calls a plain function.
 */
#include "screens/controls.h"

#include <dlfcn.h>

#include <wx/app.h>
#include <wx/colordlg.h>
#include <wx/dcclient.h>

#include "base/chartables.h"
#include "platform/textconv.h"
#include "screens/config.h"
#include "screens/events.h"
#include "screens/tovjan.h"

// ---------------------------------------------------------------------------
// CTCheck
// ---------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(CTCheck, wxCheckBox)
  EVT_CHECKBOX(wxID_ANY, CTCheck::OnClick)
wxEND_EVENT_TABLE()

CTCheck::CTCheck(wxWindow* parent, int32_t id, const char* caption, int32_t width)
    : wxCheckBox(parent, id, ToWx(caption ? caption : ""), wxPoint(0, 0), wxSize(width, GetMenuBarHeight()), 0,
                 wxDefaultValidator, wxString(L"check"))
{
}

void CTCheck::SetValue(const CTovVar& value)
{
  // Kept unchanged, so IsModified compares against exactly what the screen loaded and not against
  // the tick it was reduced to.
  setValue_ = value;
  // Bindings of check boxes hold texts; anything else counts as not ticked.
  bool ticked = value.IsText() && value == CTovVar("S");
  wxCheckBox::SetValue(ticked);
}

CTovVar CTCheck::GetValue()
{
  // The value is rebuilt from the box each time, so it is always "S" or "N", whatever text was
  // set.
  return CTovVar(wxCheckBox::GetValue() ? "S" : "N");
}

bool CTCheck::IsModified()
{
  CTovVar current = GetValue();
  // Example: set with "S" and still ticked gives "S" on both sides, so nothing changed; set with
  // "N" and left clear works the same way.
  if (current == setValue_.ConvertTo(VAR_TEXT))
    return false;
  // A null or empty set value counts as clear.
  if (current == CTovVar("N") && setValue_.Length() == 0)
    return false;
  return true;
}

void CTCheck::OnClick(wxCommandEvent& event)
{
  // A separate event of the framework type is built rather than the toolkit event being forwarded,
  // so the screen sees its own type with the box's id; it goes straight to the parent's handler,
  // and without a parent nothing is sent.
  wxCommandEvent toggled(gControlToggledType, GetId());
  toggled.SetEventObject(this);
  if (GetParent())
    GetParent()->GetEventHandler()->ProcessEvent(toggled);
  // Skip lets the toolkit's own handling of the checkbox event go on after the screen was told.
  event.Skip();
}

// ---------------------------------------------------------------------------
// CTButton, CTStatic
// ---------------------------------------------------------------------------

CTButton::CTButton(wxWindow* panel, int32_t id, const char* caption, int32_t width)
    : wxButton(panel, id, ToWx(caption ? caption : ""), wxPoint(0, 0), wxSize(width, GetMenuBarHeight()), 0,
               wxDefaultValidator, wxString(L"button"))
{
}

namespace {

// GTK puts a label's text at the top of a box as high as a text field, where
// it stands visibly above the text of the field beside it; centred, the two
// line up as they do with the native controls of lower height. The call is
// looked up at run time: the program is not linked to GTK itself.
void CentreLabelVertically(wxStaticText* label)
{
  using SetYAlign = void (*)(void*, float);
  // Looked up once, on the first label; if the symbol is absent the result is null, and every
  // label keeps the toolkit's alignment.
  static SetYAlign setYAlign = reinterpret_cast<SetYAlign>(dlsym(RTLD_DEFAULT, "gtk_label_set_yalign"));
  if (setYAlign && label->GetHandle())
    setYAlign(label->GetHandle(), 0.5f);
}

}  // namespace

CTStatic::CTStatic(wxWindow* panel, const char* text, int32_t width)
    : wxStaticText(panel, wxID_ANY, ToWx(text ? text : ""), wxPoint(0, 0), wxSize(width, GetMenuBarHeight()),
                   wxST_NO_AUTORESIZE, wxString(L"staticText"))
{
  CentreLabelVertically(this);
}

// ---------------------------------------------------------------------------
// CTCor
// ---------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(CTCor, wxWindow)
  EVT_PAINT(CTCor::OnPaint)
  EVT_LEFT_DOWN(CTCor::OnLeftDown)
wxEND_EVENT_TABLE()

CTCor::CTCor(wxWindow* panel, int32_t id, int32_t width)
    : wxWindow(panel, id, wxPoint(0, 0), wxSize(width, GetMenuBarHeight()), wxBORDER_SUNKEN, wxString(L"panel"))
{
  // A new colour field shows white until a value is set.
  SetColourBytes(0xFF, 0xFF, 0xFF);
}

void CTCor::SetColourBytes(uint8_t red, uint8_t green, uint8_t blue)
{
  // Built byte by byte: a colour may hold zero bytes.
  const char bytes[3] = {char(red), char(green), char(blue)};
  colour_ = CTovVar("");
  colour_.AppendText(bytes, 3);
}

void CTCor::SetValue(const CTovVar& value)
{
  setValue_ = value;
  colour_ = value;
  // A three-byte text is taken as the colour itself. A number is unpacked: 0x102030 gives red
  // 0x10, green 0x20 and blue 0x30. Anything else shows white, while setValue_ still keeps the
  // original value.
  if (!(colour_.IsText() && colour_.Length() == 3)) {
    if (value.IsNumeric()) {
      uint32_t n = uint32_t(value.ToInt64());
      SetColourBytes(uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n));
    } else {
      SetColourBytes(0xFF, 0xFF, 0xFF);
    }
  }
  Refresh(true);
}

wxColour CTCor::GetColourShown() const
{
  // After every setter here colour_ holds exactly three bytes, so indexes 0 to 2 are its red,
  // green and blue.
  return wxColour(uint8_t(colour_.GetChar(0)), uint8_t(colour_.GetChar(1)), uint8_t(colour_.GetChar(2)));
}

CTovVar CTCor::GetValue()
{
  // The value comes back in the form it was set in. A field set with a number returns the shown
  // colour packed as red << 16 | green << 8 | blue, so a colour picked in the dialog is reported
  // as a number too.
  if (setValue_.IsNumeric()) {
    wxColour c = GetColourShown();
    return CTovVar(int(uint32_t(c.Red()) << 16 | uint32_t(c.Green()) << 8 | uint32_t(c.Blue())));
  }
  return colour_;
}

bool CTCor::IsModified()
{
  return DiffersFromSetValue(GetValue(), setValue_);
}

void CTCor::OnPaint(wxPaintEvent& event)
{
  // Fills the whole window with the colour; the pen has the same colour, so no outline shows.
  wxPaintDC dc(this);
  wxColour c = GetColourShown();
  dc.SetBrush(wxBrush(c, wxBRUSHSTYLE_SOLID));
  dc.SetPen(wxPen(c));
  wxSize size = GetSize();
  dc.DrawRectangle(0, 0, size.x, size.y);
  event.Skip();
}

void CTCor::OnLeftDown(wxMouseEvent&)
{
  SetFocus();
  gCustomColours.SetColour(GetColourShown());
  // Opens the dialog with its custom-colour part expanded and the field's colour preselected.
  gCustomColours.SetChooseFull(true);
  wxColourDialog dialog(this, &gCustomColours);
  // On cancel, neither the field nor the shared custom colours change.
  if (dialog.ShowModal() != wxID_OK)
    return;
  // The custom colours the user defined stay offered to every colour field.
  gCustomColours = dialog.GetColourData();
  wxColour chosen = dialog.GetColourData().GetColour();
  // The choice becomes three bytes in colour_ while setValue_ stays as it was, so IsModified now
  // compares against the loaded value.
  SetColourBytes(chosen.Red(), chosen.Green(), chosen.Blue());
  Refresh(true);
}

// ---------------------------------------------------------------------------
// CTAtalho
// ---------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(CTAtalho, wxTextCtrl)
  EVT_CHAR(CTAtalho::OnChar)
wxEND_EVENT_TABLE()

namespace {

bool IsShortcutPunctuation(int32_t k)
{
  // Key codes other than letters and digits that ShowShortcut shows as the character itself.
  return k == 0x21 || (k >= 0x23 && k <= 0x26) || (k >= 0x28 && k <= 0x2F) || k == 0x3B || k == 0x3D ||
         k == 0x3F || k == 0x40;
}

// Stored shortcuts keep the raw key code in their low 16 bits, so these codes must stay the same
// for saved values to name the same keys.
static_assert(WXK_MENU == 309, "key codes of the stored shortcuts");
static_assert(WXK_NUMPAD0 == 324 && WXK_NUMPAD9 == 333, "key codes of the stored shortcuts");
static_assert(WXK_F1 == 340 && WXK_F12 == 351, "key codes of the stored shortcuts");

}  // namespace

CTAtalho::CTAtalho(wxWindow* parent, int32_t id, int32_t width)
    : wxTextCtrl(parent, id, wxString(), wxPoint(0, 0), wxSize(width, GetMenuBarHeight()), 0, wxDefaultValidator,
                 wxString(L"text"))
{
  SetFont(DefaultGuiFont());
  // Shows the empty text of shortcut 0.
  ShowShortcut();
}

void CTAtalho::SetValue(const CTovVar& value)
{
  setValue_ = value;
  // ShowShortcut may rewrite shortcut_, so GetValue can differ from the value set; for example, a
  // numpad digit comes back as the plain digit.
  shortcut_ = value.ConvertTo(VAR_INT32).ToInt();
  ShowShortcut();
}

bool CTAtalho::IsModified()
{
  return DiffersFromSetValue(GetValue(), setValue_);
}

void CTAtalho::ShowShortcut()
{
  std::string text;
  // Modifiers are written in the fixed order shift, control, alt; for example, SHORTCUT_CTRL | 'A'
  // shows "<CTL>+A".
  if (shortcut_ & SHORTCUT_SHIFT)
    text += "<SFT>+";
  if (shortcut_ & SHORTCUT_CTRL)
    text += "<CTL>+";
  if (shortcut_ & SHORTCUT_ALT)
    text += "<ALT>+";
  int32_t k = shortcut_ & 0xFFFF;
  if ((k >= 'A' && k <= 'Z') || (k >= '0' && k <= '9') || IsShortcutPunctuation(k)) {
    text += char(k);
  } else if (k >= WXK_NUMPAD0 && k <= WXK_NUMPAD9) {
    char digit = char('0' + (k - WXK_NUMPAD0));
    text += digit;
    // Numpad digits are stored as the plain digit, so both key rows give the same shortcut.
    shortcut_ = (shortcut_ & ~0xFFFF) | digit;
  } else if (k >= WXK_F1 && k <= WXK_F12) {
    // Example: WXK_F1 + 2 gives "<F3>".
    text += "<F" + std::to_string(k - WXK_F1 + 1) + ">";
  } else {
    text.clear();
    // Any other key, and any modifier pressed without a key, leaves shortcut 0 and an empty field.
    shortcut_ = 0;
  }
  // ChangeValue sets the text without raising a text-changed event.
  ChangeValue(ToWx(text));
}

void CTAtalho::OnChar(wxKeyEvent& event)
{
  int code = event.GetKeyCode();
  // The event is skipped on no path, so typed characters never reach the text control; its text
  // comes only from ShowShortcut.
  if (readOnly_ || code == WXK_MENU)
    return;
  // The toolkit delivers Ctrl+letter as the control codes 1 to 26.
  if (event.ControlDown() && code >= 1 && code <= 26)
    code = 'A' + code - 1;
  int32_t shortcut = 0;
  if (event.ShiftDown())
    shortcut |= SHORTCUT_SHIFT;
  if (event.ControlDown())
    shortcut |= SHORTCUT_CTRL;
  if (event.AltDown())
    shortcut |= SHORTCUT_ALT;
  // Codes below 256 are upper-cased, so a and A give the same shortcut; higher codes, such as
  // function keys, are kept as they are.
  if (code >= 0 && code < 256)
    shortcut |= int32_t(static_cast<unsigned char>(UpperChar(char(code))));
  else
    shortcut |= code;
  shortcut_ = shortcut;
  ShowShortcut();
}

// ---------------------------------------------------------------------------
// CTTimer
// ---------------------------------------------------------------------------

CTTimer::CTTimer(Callback callback, int32_t intervalMs, bool continuous, bool deleteWhenStopped)
    : callback_(callback), interval_(intervalMs), continuous_(continuous), deleteWhenStopped_(deleteWhenStopped)
{
  // An interval of 0 creates the timer stopped; it runs only if Start is called later.
  if (interval_ != 0)
    Start(interval_, continuous_ ? wxTIMER_CONTINUOUS : wxTIMER_ONE_SHOT);
}

void CTTimer::Notify()
{
  if (callback_)
    callback_(this);
  // Checked after the callback, which may have restarted or stopped the timer. A one-shot timer is
  // no longer running here; a continuous one only once it has been stopped.
  if (deleteWhenStopped_ && !IsRunning()) {
    // Cleared first so the timer is scheduled only once; the application deletes it after this
    // call returns, and without an application it is never deleted.
    deleteWhenStopped_ = false;
    if (wxTheApp)
      wxTheApp->ScheduleForDestruction(this);
  }
}
