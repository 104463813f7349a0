// Option dialogs of the drawn objects and of the fills without macros.
#include "macro/macroeditor.h"  // before any wx header

#include "reports/objectdialogs.h"

#include <algorithm>
#include <utility>

#include <wx/frame.h>

#include "reports/fills.h"
#include "reports/form.h"
#include "reports/graphics.h"
#include "screens/controls.h"
#include "screens/peg.h"
#include "screens/valueedit.h"

namespace {

// The frame of every option dialog of objects and fills.
constexpr long kOptionsDialogStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxCLIP_CHILDREN |
                                     wxFULL_REPAINT_ON_RESIZE | wxFRAME_FLOAT_ON_PARENT | wxFRAME_NO_TASKBAR;

}  // namespace

namespace formdialog {

// Label width, in the screen's units, of every field added through Field, so the labels of one
// dialog line up.
const int32_t kLabelWidth = 90;

// Builds the dialog frame with kOptionsDialogStyle and adds its first page under pageName. page
// may be null when the caller adds no controls of its own.
CTovPeg* NewOptionsScreen(wxWindow* parent, const char* title, wxWindow** page, const char* pageName)
{
  auto* screen = new CTovPeg(parent, title, false, nullptr, kOptionsDialogStyle);
  wxWindow* first = screen->AddPage(pageName);
  if (page)
    *page = first;
  return screen;
}

// A length in 0.1 mm shown in centimetres.
CTovVar Shown(double length)
{
  // Converts a stored length in 0.1 mm into the centimetres the fields show, e.g. 255 becomes
  // 2.55.
  return CTovVar(length / 100);
}

double Stored(const CTovVar& value)
{
  // Inverse of Shown: a field holding 2.55 is stored as 255 tenths of a millimetre.
  return value.ToDouble() * 100;
}

void Field(CTovPeg* screen, const char* label, CTovCtrl* control, CTovVar* value)
{
  // Every field is editable, uses the shared label width, is placed to the right and does not
  // stretch with the frame.
  screen->AddVariableField(label, control, value, PEG_EDITABLE, kLabelWidth, PLACE_RIGHT, STRETCH_NONE);
}

void MacroButton(CTovPeg* screen, wxWindow* page, int32_t id, const char* caption, CTovJanCallback handler,
                 int32_t width)
{
  // The button is added without a label and its clicks are routed through the screen by id. Each
  // dialog therefore uses a distinct id for each macro button it adds.
  screen->AddControl(nullptr, new CTButton(page, id, caption, width), 0, PLACE_RIGHT, STRETCH_NONE);
  screen->Bind(wxEVT_BUTTON, handler, id);
}

CTovVar YesNo(bool yes)
{
  return CTovVar(yes ? "S" : "N");
}

bool IsYes(const CTovVar& value)
{
  // Only a text value of exactly "S" counts as yes; a number, an empty text or any other text is
  // no.
  return value.IsText() && value.TextView() == "S";
}

}  // namespace formdialog

using namespace formdialog;

namespace {

// Dialog state shared by the macro buttons: the macro and after-macro texts under edit, and the
// values table the editor lists. Only one dialog uses it at a time.
CTovVar gMacroUnderEdit{""};
CTovVar gAfterMacroUnderEdit;
CTForm_Data* gMacroTable = nullptr;

// Outline colours keep red in the low byte; the colour field shows
// 0x00RRGGBB.
int32_t OutlineToField(uint32_t colour)
{
  // kNoColour shows as 0 (black), so a dialog has to keep transparency in its own check box.
  // Otherwise the low and high bytes are swapped, e.g. 0x0000FF (red in the low byte) shows as
  // 0xFF0000.
  if (colour == kNoColour)
    return 0;
  return int32_t((colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF));
}

uint32_t FieldToOutline(const CTovVar& value)
{
  // The field value is cut to 24 bits before the same byte swap, so the result is never kNoColour:
  // 0xFF0000 is stored as 0x0000FF.
  uint32_t rgb = uint32_t(value.ToInt64()) & 0xFFFFFF;
  return (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF);
}

CTEdi* LengthEdit(wxWindow* page)
{
  return new CTEdi(page, wxID_ANY, 120, EDI_NUMBER, 10, "%999,999");
}

void Repaint(wxWindow* parent)
{
  // A null parent is skipped; otherwise the whole parent is redrawn, background included.
  if (parent)
    parent->Refresh(true);
}

// The macros of an object go to the dialog state before the dialog runs.
void OfferMacros(CTF_Graphic* object)
{
  gMacroUnderEdit = object->macro;
  gAfterMacroUnderEdit = object->afterMacro;
  // An object that has no form leaves the macro table null.
  gMacroTable = object->form ? object->form->values : nullptr;
}

// After a confirmed dialog: the edited macros, compiled again at the next
// drawing, and the object marked modified.
void TakeMacros(CTF_Graphic* object, bool withAfterMacro)
{
  object->macro = gMacroUnderEdit;
  // Clearing the compiled text to empty makes the next drawing compile the edited macro again. The
  // compiled after-macro is cleared even when withAfterMacro is false.
  object->compiledMacro = CTovVar("");
  if (withAfterMacro)
    object->afterMacro = gAfterMacroUnderEdit;
  object->compiledAfterMacro = CTovVar("");
  object->SetModified(true);
}

// The dialog of a rectangle or an ellipse; a rectangle adds its minimum
// sizes and rounded corners.
void ShapeDialog(CTF_Graphic* object, CTFG_Rectangle* rect, wxWindow* parent, const char* title)
{
  // Edits reach the record through this reference, and only after the user confirms.
  CTF_ObjectRecord& r = object->record;
  CTovVar x = Shown(r.x), y = Shown(r.y), w = Shown(r.w), h = Shown(r.h);
  CTovVar minW, minH, roundX, roundY;
  // rect is null for a circle. Its minimum-size and rounding values then stay unset and are
  // neither shown nor stored.
  if (rect) {
    minW = Shown(rect->minimumWidth);
    minH = Shown(rect->minimumHeight);
    roundX = CTovVar(int(rect->roundX));
    roundY = CTovVar(int(rect->roundY));
  }
  CTovVar transparent = YesNo(r.colour == kNoColour);
  CTovVar colour(int(OutlineToField(r.colour)));
  OfferMacros(object);

  wxWindow* page = nullptr;
  auto* screen = NewOptionsScreen(parent, title, &page);
  Field(screen, "X", LengthEdit(page), &x);
  Field(screen, "Y", LengthEdit(page), &y);
  screen->NewRow();
  Field(screen, "Largura", LengthEdit(page), &w);
  Field(screen, "Altura", LengthEdit(page), &h);
  if (rect) {
    screen->NewRow();
    Field(screen, "Largura min.", LengthEdit(page), &minW);
    Field(screen, "Altura min.", LengthEdit(page), &minH);
    screen->NewRow();
    Field(screen, "Arredond. X", new CTEdi(page, wxID_ANY, 120, EDI_NUMBER, 3, "999"), &roundX);
    Field(screen, "Arredond. Y", new CTEdi(page, wxID_ANY, 120, EDI_NUMBER, 3, "999"), &roundY);
  }
  screen->NewRow();
  Field(screen, " ", new CTCheck(page, wxID_ANY, "Transparente", 120), &transparent);
  Field(screen, "Cor", new CTCor(page, wxID_ANY, 120), &colour);
  screen->NewRow();
  MacroButton(screen, page, kEditMacroButtonId, "Macro anterior", EditMacroButton);
  MacroButton(screen, page, kEditAfterMacroButtonId, "Macro posterior", EditAfterMacroButton);
  screen->EndSection();
  // The screen deletes itself with its frame when the run ends.
  if (screen->Run(true, 0, false) == 1) {
    r.x = Stored(x);
    r.y = Stored(y);
    r.w = Stored(w);
    r.h = Stored(h);
    if (rect) {
      rect->minimumWidth = Stored(minW);
      rect->minimumHeight = Stored(minH);
      // Rounding is kept to 0..100: an entry of 150 is stored as 100 and -5 as 0.
      rect->roundX = std::clamp(roundX.ToInt(), 0, 100);
      rect->roundY = std::clamp(roundY.ToInt(), 0, 100);
    }
    // A ticked "Transparente" box wins over whatever colour was picked.
    r.colour = IsYes(transparent) ? kNoColour : FieldToOutline(colour);
    TakeMacros(object, true);
  }
  Repaint(parent);
}

}  // namespace

CTovVar& MacroUnderEdit()
{
  return gMacroUnderEdit;
}

CTovVar& AfterMacroUnderEdit()
{
  return gAfterMacroUnderEdit;
}

void SetMacroTable(CTForm_Data* table)
{
  gMacroTable = table;
}

CTForm_Data* GetMacroTable()
{
  return gMacroTable;
}

void EditMacroButton(CTovJan* screen, wxEvent*)
{
  // The editor opens over the dialog's frame, or with no parent when there is no screen. Its
  // result replaces the macro under edit.
  gMacroUnderEdit = EditMacro(screen ? screen->GetFrame() : nullptr, gMacroUnderEdit, gMacroTable);
}

void EditAfterMacroButton(CTovJan* screen, wxEvent* event)
{
  // The editor works only on the macro under edit. The after-macro is swapped in for the edit and
  // swapped back afterwards, so both globals end where they belong.
  std::swap(gMacroUnderEdit, gAfterMacroUnderEdit);
  EditMacroButton(screen, event);
  std::swap(gMacroUnderEdit, gAfterMacroUnderEdit);
}

void CTFG_Line::OptionsDialog(wxWindow* parent)
{
  CTovVar x1 = Shown(record.x), y1 = Shown(record.y);
  // A line is stored as an origin plus width and height but shown as two end points. For x=100 and
  // w=50, "X final" shows 1.5.
  CTovVar x2 = Shown(record.x + record.w), y2 = Shown(record.y + record.h);
  CTovVar colour(int(OutlineToField(record.colour)));
  OfferMacros(this);

  wxWindow* page = nullptr;
  auto* screen = NewOptionsScreen(parent, "Opções do objeto linha", &page);
  Field(screen, "X inicial", LengthEdit(page), &x1);
  Field(screen, "Y inicial", LengthEdit(page), &y1);
  screen->NewRow();
  Field(screen, "X final", LengthEdit(page), &x2);
  Field(screen, "Y final", LengthEdit(page), &y2);
  screen->NewRow();
  Field(screen, "Cor", new CTCor(page, wxID_ANY, 120), &colour);
  MacroButton(screen, page, kEditMacroButtonId, "Editar macro", EditMacroButton);
  screen->EndSection();
  if (screen->Run(true, 0, false) == 1) {
    record.x = Stored(x1);
    record.y = Stored(y1);
    // The size is the end minus the start, so an end point left of or above the start gives a
    // negative width or height.
    record.w = Stored(x2) - record.x;
    record.h = Stored(y2) - record.y;
    // A line without an outline colour would never show; a colour chosen
    // here replaces it.
    if (record.colour != kNoColour || colour.ToInt() != OutlineToField(record.colour))
      record.colour = FieldToOutline(colour);
    TakeMacros(this, false);
    // Unlike the shape dialogs, a line is repainted only when the dialog is confirmed.
    Repaint(parent);
  }
}

void CTFG_Rectangle::OptionsDialog(wxWindow* parent)
{
  ShapeDialog(this, this, parent, "Opções do objeto retangulo");
}

void CTFG_Circle::OptionsDialog(wxWindow* parent)
{
  ShapeDialog(this, nullptr, parent, "Opções do objeto circulo");
}

void CTFF_Brush::OptionsDialog(wxWindow* window)
{
  // The brush keeps its colour as 0x00RRGGBB, so no byte swap is needed; kNoColour shows as 0 with
  // the transparent box ticked.
  CTovVar transparent = YesNo(colour == kNoColour);
  CTovVar shown(int(colour == kNoColour ? 0 : int32_t(colour & 0xFFFFFF)));

  wxWindow* page = nullptr;
  auto* screen = NewOptionsScreen(window, "Opções do preenchimento padrão", &page);
  Field(screen, " ", new CTCheck(page, wxID_ANY, "Transparente", 100), &transparent);
  screen->NewRow();
  Field(screen, "Cor", new CTCor(page, wxID_ANY, 120), &shown);
  screen->EndSection();
  if (screen->Run(true, 0, false) == 1) {
    // The picked colour is cut to 24 bits, so only a ticked box yields kNoColour.
    colour = IsYes(transparent) ? kNoColour : uint32_t(shown.ToInt64()) & 0xFFFFFF;
    owner->SetModified(true);
  }
  Repaint(window);
}

void CTFF_FilledArea::OptionsDialog(wxWindow* window)
{
  CTovVar before = YesNo(lineBefore), after = YesNo(lineAfter);
  // Integer members are shown as numbers; shift is carried as a fraction.
  CTovVar distance{int(fillDistance)}, shifted{shift}, size{int(fontSize)}, copies{int(columns)};
  CTovVar shownText = text;

  wxWindow* page = nullptr;
  auto* screen = NewOptionsScreen(window, "Opções do preenchimento de área", &page);
  Field(screen, " ", new CTCheck(page, wxID_ANY, "Linha preenchida antes", 350), &before);
  screen->NewRow();
  Field(screen, " ", new CTCheck(page, wxID_ANY, "Linha preenchida depois", 350), &after);
  screen->NewRow();
  Field(screen, "Dist. preenc.", new CTEdi(page, wxID_ANY, 120, EDI_NUMBER, 10, "999.999"), &distance);
  Field(screen, "Deslocamento", new CTEdi(page, wxID_ANY, 120, EDI_NUMBER, 10, "999.999"), &shifted);
  screen->NewRow();
  Field(screen, "Tamanho fonte", new CTEdi(page, wxID_ANY, 120, EDI_NUMBER, 10, "999"), &size);
  Field(screen, "Colunas", new CTEdi(page, wxID_ANY, 120, EDI_NUMBER, 10, "999.999"), &copies);
  screen->NewRow();
  Field(screen, "Texto", new CTEdi(page, wxID_ANY, 350, EDI_TEXT, 0, ""), &shownText);
  screen->EndSection();
  if (screen->Run(true, 0, false) == 1) {
    text = shownText;
    lineBefore = IsYes(before);
    lineAfter = IsYes(after);
    // Numeric entries are read as doubles and truncated toward zero, e.g. 2.7 columns become 2.
    // Only shift keeps its fractional part.
    fillDistance = int32_t(distance.ToDouble());
    fontSize = int32_t(size.ToDouble());
    columns = int32_t(copies.ToDouble());
    shift = shifted.ToDouble();
    owner->SetModified(true);
  }
  Repaint(window);
}
