// The options dialogs of a form (paper and margins) and of a class (layout
// of its occurrences). Lengths are kept in 0.1 mm and shown in centimetres.
#include "macro/macrohost.h"  // before any wx header

#include "reports/formdialogs.h"

#include <wx/event.h>
#include <wx/frame.h>

#include "reports/form.h"
#include "reports/objectdialogs.h"
#include "reports/printer.h"
#include "screens/choice.h"
#include "screens/controls.h"
#include "screens/peg.h"
#include "screens/valueedit.h"

using namespace formdialog;

namespace {

// What the paper handler works on while the form dialog is open.
struct PaperDialogState {
  CTovPeg* screen = nullptr;
  CTEdi* widthEdit = nullptr;
  CTEdi* heightEdit = nullptr;
  // sizes holds one width-and-height list per paper, in the same order as codes, which holds the
  // printer's paper numbers. width, height and paperCode are the values bound to the dialog's
  // fields.
  CTovVar sizes;
  CTovVar width;
  CTovVar height;
  CTovVar paperCode;
  CTovVar codes;
};

// The form dialog and the paper handler meet only through this one object. It is reset when the
// dialog opens and when it closes, so the handler never keeps pointers to a closed screen.
PaperDialogState gPaper;

CTEdi* LengthEdit(wxWindow* page, const char* mask)
{
  return new CTEdi(page, wxID_ANY, 120, EDI_NUMBER, 10, mask);
}

// The edits may be null when the state is reset, so each one is checked before use.
void EnableSizeEdits(bool enabled)
{
  if (gPaper.widthEdit)
    gPaper.widthEdit->Enable(enabled);
  if (gPaper.heightEdit)
    gPaper.heightEdit->Enable(enabled);
}

}  // namespace

// The screen's fields are saved first, so paperCode holds the choice just made. The code's
// position in codes picks the same position in sizes. Example: codes [9, 256, 11] with base 1 and
// code 11 give position 3 and offset 2, so sizes at base + 2 supplies width and height and both
// edits are locked.
void PaperChoiceChanged(CTovJan* screen, wxEvent*)
{
  auto* peg = dynamic_cast<CTovPeg*>(screen);
  if (!peg)
    return;
  peg->SaveFields(false, false);
  bool enabled = true;
  const int32_t code = int32_t(gPaper.paperCode.ToInt64());
  // The user-defined code, or a missing code list, leaves the width and height as typed and the
  // edits enabled.
  if (code != kUserPaperCode && gPaper.codes.IsList()) {
    int32_t position = ListFind(gPaper.codes, CTovVar(int(code)), 0);
    // A position below the list's base means the code is not listed.
    if (position >= gPaper.codes.Base()) {
      int32_t i = position - gPaper.codes.Base();
      if (gPaper.sizes.IsList() && i < gPaper.sizes.Count()) {
        const CTovVar& size = gPaper.sizes.Item(gPaper.sizes.Base() + i);
        if (size.IsList() && size.Count() >= 2) {
          gPaper.width = size.Item(size.Base());
          gPaper.height = size.Item(size.Base() + 1);
          enabled = false;
        }
      }
    }
  }
  EnableSizeEdits(enabled);
  // Shows the new width and height in the edits.
  peg->LoadFields();
}

void CTF_Form::OptionsDialog(wxWindow* parent)
{
  // Orientation 2 is "Paisagem", the second choice, because the stored value is the index plus
  // one. The header keeps the paper unturned, so in landscape the shown width is the stored
  // height; the save below swaps them back.
  const bool landscape = header.orientation == 2;
  gPaper = PaperDialogState();
  gPaper.width = Shown(landscape ? header.paperHeight : header.paperWidth);
  gPaper.height = Shown(landscape ? header.paperWidth : header.paperHeight);
  gPaper.paperCode = CTovVar(int(header.paperCode));
  CTovVar left = Shown(header.marginLeft), right = Shown(header.marginRight);
  CTovVar top = Shown(header.marginTop), bottom = Shown(header.marginBottom);
  // Stored orientation starts at 1, while the choice index starts at 0.
  CTovVar orientationIndex(int(header.orientation) - 1);
  CTovVar duplexIndex(int(header.duplex));

  wxWindow* page = nullptr;
  auto* screen = NewOptionsScreen(parent, "Opções do formulário", &page);
  gPaper.screen = screen;
  auto* paper = new CTChoice(page, kPaperChoiceId, 350, 0);
  Field(screen, "Papel", paper, &gPaper.paperCode);
  screen->NewRow();
  gPaper.widthEdit = LengthEdit(page, "999,999");
  gPaper.heightEdit = LengthEdit(page, "999,999");
  Field(screen, "Largura papel", gPaper.widthEdit, &gPaper.width);
  Field(screen, "Altura papel", gPaper.heightEdit, &gPaper.height);
  screen->NewRow();
  Field(screen, "Margem esquerda", LengthEdit(page, "999,999"), &left);
  Field(screen, "Margem direita", LengthEdit(page, "999,999"), &right);
  screen->NewRow();
  Field(screen, "Margem superior", LengthEdit(page, "999,999"), &top);
  Field(screen, "Margem inferior", LengthEdit(page, "999,999"), &bottom);
  screen->NewRow();
  Field(screen, " ", new CTChoice(page, wxID_ANY, 120, 0, 2, "Retrato", "Paisagem", nullptr), &orientationIndex);
  Field(screen, " ",
        new CTChoice(page, wxID_ANY, 120, 0, 3, "Frente", "Frente e verso horizontal", "Frente e verso vertical",
                     nullptr),
        &duplexIndex);
  screen->EndSection();
  screen->Bind(wxEVT_CHOICE, PaperChoiceChanged, kPaperChoiceId);

  auto* defaultPrinter = new CTovPrinter();
  // The system's default printer fills the choice, the codes and the sizes. The choice's items
  // then carry the codes, so the bound paperCode is a printer paper number.
  defaultPrinter->GetPaperList(paper, gPaper.codes, gPaper.sizes);
  paper->SetItemValues(&gPaper.codes);
  // On opening, the size comes from the header, not from the paper list; only a user-defined paper
  // leaves it editable.
  EnableSizeEdits(header.paperCode == kUserPaperCode);

  // The screen deletes itself with its frame when the run ends.
  if (screen->Run(true, 0, false) == 1) {
    header.marginLeft = Stored(left);
    header.marginRight = Stored(right);
    header.marginTop = Stored(top);
    header.marginBottom = Stored(bottom);
    const int32_t index = orientationIndex.ToInt();
    header.orientation = uint8_t(index + 1);
    // Index 1 is landscape: the shown width goes back into the stored height.
    if (index == 1) {
      header.paperWidth = Stored(gPaper.height);
      header.paperHeight = Stored(gPaper.width);
    } else {
      header.paperWidth = Stored(gPaper.width);
      header.paperHeight = Stored(gPaper.height);
    }
    header.paperCode = int32_t(gPaper.paperCode.ToInt64());
    header.duplex = uint8_t(duplexIndex.ToInt());
    SetModified(true);
  }
  // The printer is kept until the dialog ends and is freed whether the dialog was accepted or
  // cancelled.
  delete defaultPrinter;
  gPaper = PaperDialogState();
}

void CTF_Class::OptionsDialog(wxWindow* parent)
{
  CTovVar maxX = Shown(record.maxX), maxY = Shown(record.maxY);
  CTovVar nextX = Shown(record.nextX), nextY = Shown(record.nextY);
  CTovVar flow(int(record.flow));
  CTovVar onNewPage = YesNo(record.newPage), restartX = YesNo(record.restartX), restartY = YesNo(record.restartY);
  CTovVar skipX = YesNo(record.skipX), skipY = YesNo(record.skipY);
  // The macro is edited through the shared slot the macro button works on; it is read back only
  // when the dialog is accepted. The form's values let the editor know the names.
  MacroUnderEdit() = macro;
  if (form)
    SetMacroTable(form->values);

  wxWindow* page = nullptr;
  auto* screen = NewOptionsScreen(parent, "Opções da classe", &page);
  // Steps may be negative: an occurrence may follow above or left of the last.
  Field(screen, "Prox. pos. X", LengthEdit(page, "%999,999"), &nextX);
  Field(screen, "Prox. pos. Y", LengthEdit(page, "%999,999"), &nextY);
  screen->NewRow();
  Field(screen, "Max. pos. X", LengthEdit(page, "999,999"), &maxX);
  Field(screen, "Max. pos. Y", LengthEdit(page, "999,999"), &maxY);
  // Without page breaks, the check is neither shown nor saved, and newPage keeps its value.
  if (record.pageBreakAllowed) {
    screen->NewRow();
    Field(screen, " ", new CTCheck(page, wxID_ANY, "Em uma nova página", 120), &onNewPage);
  }
  screen->NewRow();
  Field(screen, " ", new CTCheck(page, wxID_ANY, "Reiniciar horizontal", 120), &restartX);
  Field(screen, " ", new CTCheck(page, wxID_ANY, "Reiniciar vertical", 120), &restartY);
  screen->NewRow();
  Field(screen, " ", new CTCheck(page, wxID_ANY, "Pular horizontal", 120), &skipX);
  Field(screen, " ", new CTCheck(page, wxID_ANY, "Pular vertical", 120), &skipY);
  screen->NewRow();
  Field(screen, "Fluxo", new CTChoice(page, wxID_ANY, 120, 0, 2, "em linhas", "em colunas", nullptr), &flow);
  screen->NewRow();
  MacroButton(screen, page, kEditMacroButtonId, "Editar macro", EditMacroButton);
  screen->EndSection();

  if (screen->Run(true, 0, false) == 1) {
    record.maxX = Stored(maxX);
    record.maxY = Stored(maxY);
    record.nextX = Stored(nextX);
    record.nextY = Stored(nextY);
    record.flow = uint8_t(flow.ToInt());
    if (record.pageBreakAllowed) {
      record.newPage = IsYes(onNewPage) ? 1 : 0;
      // The class's own flag follows the record, so a print needs no reload to see it.
      newPage = record.newPage != 0;
    }
    macro = MacroUnderEdit();
    // Compiled again at the next print, whether the text changed or not.
    FreeMacro(compiledMacro);
    // An empty text marks that there is no compiled macro.
    compiledMacro = CTovVar("");
    record.restartX = IsYes(restartX) ? 1 : 0;
    record.restartY = IsYes(restartY) ? 1 : 0;
    record.skipX = IsYes(skipX) ? 1 : 0;
    record.skipY = IsYes(skipY) ? 1 : 0;
    SetModified(true);
  }
}
