// Class occurrences: where the next one goes, whether it still fits on the
// sheet, and what the class macro may change about both.
#include <string>

#include <wx/dc.h>

#include "base/messages.h"
#include "reports/form.h"
#include "reports/formvalues.h"
#include "reports/objecttypes.h"
#include "reports/printer.h"
#include "screens/formdata.h"

namespace {

// Names of the form values through which PrepareClass and PrintClass give the class macro the
// current occurrence's state and read back what it changed; yes and no are the texts "S" and "N".
const char kPage[] = "Formulario_Pagina";
const char kOffsetX[] = "Formulario_Classe_Deslocamento_X";
const char kOffsetY[] = "Formulario_Classe_Deslocamento_Y";
const char kSizeX[] = "Formulario_Classe_Tamanho_X";
const char kSizeY[] = "Formulario_Classe_Tamanho_Y";
const char kNewPage[] = "Formulario_Classe_Nova_Pagina";
const char kPerPage[] = "Formulario_Classe_Imprimir_Pagina_";
const char kSkip[] = "Formulario_Classe_Saltar";
const char kPaint[] = "Formulario_Classe_Pintar";
const char kRepaint[] = "Formulario_Classe_Repintar_NovaPagina";
const char kLineEnd[] = "Formulario_Gravar_Fim_Linha";
const char kTab[] = "Formulario_Gravar_Tabulação";
const char kHtml[] = "Formulario_Gravar_HTML";
const char kFinish[] = "Formulario_Classe_Finalizar_Pagina";
const char kClassMacroCaption[] = "Erro na macro da classe";

// A class that keeps asking to be drawn again on a new sheet would print
// sheets without end.
constexpr int32_t kMaxRepaints = 100;

const CTovVar kYes("S");
const CTovVar kNo("N");

// A missing DC, or one that is not ready, counts as unusable.
bool Usable(wxDC* dc) { return dc && dc->IsOk(); }

// Page indexes start at 0, so page 2 gives kPerPage followed by "2".
std::string PerPageName(int32_t page) { return kPerPage + std::to_string(page); }

// Where an occurrence restarting at the top or left of its area begins; true
// when a vertical restart moved it to the next column.
bool ApplyRestart(CTF_Class* cls, CTF_Class* root, CTF_Page* page)
{
  bool skipped = false;
  // Example: with offsetY 300, lastSizeX 500 and skipY set, offsetX goes from 0 to 500, offsetY to
  // 0, and the result is true; at offsetY 0 only the reset happens. The horizontal restart mirrors
  // this but never sets the result.
  if (cls->record.restartY) {
    if (cls->record.skipY && root->offsetY != 0) {
      root->offsetX += TruncToInt32(page->lastSizeX);
      skipped = true;
    }
    root->offsetY = 0;
  }
  if (cls->record.restartX) {
    if (cls->record.skipX && root->offsetX != 0)
      root->offsetY += TruncToInt32(page->lastSizeY);
    root->offsetX = 0;
  }
  return skipped;
}

bool HorizontalOverflow(const CTF_Class* cls, const CTF_Class* root)
{
  if (!cls->objects)
    return false;
  // With offsetX 400, nextX 300 and the first object at x 100 the next position is 800, past a
  // maxX of 700. A positive step overflows above the limit, a negative one below it, a zero step
  // never, and a class without objects never.
  const double step = cls->record.nextX;
  const double pos = (cls->record.restartX ? 0 : root->offsetX) + step + cls->objects->record.x;
  if (step > 0)
    return pos > root->record.maxX;
  if (step < 0)
    return pos < root->record.maxX;
  return false;
}

bool VerticalOverflow(const CTF_Class* cls, const CTF_Class* root, bool forced)
{
  if (!cls->objects)
    return false;
  const double step = cls->record.nextY;
  const double pos = (cls->record.restartY ? 0 : root->offsetY) + step + cls->objects->record.y;
  // forced compares as for a downward step whatever the sign of nextY, so an occurrence a macro
  // moved is held to maxY even when nextY is 0.
  if (step > 0 || forced)
    return pos > root->record.maxY;
  if (step < 0)
    return pos < root->record.maxY;
  return false;
}

void PublishCommon(CTF_Form* form, CTF_Class* cls, CTF_Class* root)
{
  CTForm_Data* v = form->values;
  PutFormValue(v, kOffsetX, CTovVar(int32_t(root->offsetX)));
  PutFormValue(v, kOffsetY, CTovVar(int32_t(root->offsetY)));
  PutFormValue(v, kSizeX, CTovVar(cls->record.nextX));
  PutFormValue(v, kSizeY, CTovVar(cls->record.nextY));
  // "S" only when the class allows page breaks and asks for a new page.
  PutFormValue(v, kNewPage, cls->record.pageBreakAllowed && cls->record.newPage ? kYes : kNo);
  // Skip and paint start as "S" for each occurrence, so a macro that leaves them alone gets the
  // occurrence drawn and advanced past.
  PutFormValue(v, kSkip, kYes);
  PutFormValue(v, kPaint, kYes);
}

// A macro that is not text, or is empty text, counts as none and is not run.
bool HasMacro(const CTF_Class* cls) { return cls->macro.IsText() && cls->macro.GetText()[0] != '\0'; }

}  // namespace

bool CTF_Form::PrepareClass(wxDC* dc, int32_t classId, int32_t pageIndex)
{
  if (printer && printer->IsCancelled())
    return false;
  // Each page considered is marked printable before any macro runs, so a macro can switch a page
  // off with "N". An out-of-range pageIndex marks nothing, the loop below does not run, and the
  // result is true.
  for (int32_t p = 0; p < PageCount(); ++p)
    if (pageIndex == -1 || p == pageIndex)
      PutFormValue(values, PerPageName(p).c_str(), kYes);
  for (int32_t p = pageIndex == -1 ? 0 : pageIndex; p >= 0 && p < PageCount(); ++p) {
    currentPage = p;
    CTF_Class* cls = FindClass(p, classId);
    if (cls) {
      CTF_Class* root = FindRootClass(p, classId);
      // A finished root class stays finished: false comes back at once and no macro runs.
      if (root->finished)
        return false;
      if (!Usable(dc)) {
        root->finished = true;
        return false;
      }
      const bool skipped = ApplyRestart(cls, root, Page(p));
      PutFormValue(values, kHtml, kNo);
      PublishCommon(this, cls, root);
      PutFormValue(values, kFinish, kNo);
      // Kept to tell whether the macro moved the occurrence.
      const int32_t oldX = root->offsetX, oldY = root->offsetY;
      // Tells PrintClass the macro already ran for this occurrence, so it is not run twice;
      // PrintClass sets the flag back after printing.
      cls->runMacro = false;
      bool moved = false;
      if (HasMacro(cls)) {
        RunFormMacro(this, cls->macro, cls->compiledMacro, kClassMacroCaption);
        cls->record.nextX = FormNumber(values, kSizeX);
        cls->record.nextY = FormNumber(values, kSizeY);
        root->offsetX = FormInt32(values, kOffsetX);
        root->offsetY = FormInt32(values, kOffsetY);
        moved = root->offsetX != oldX || root->offsetY != oldY;
      }
      if (FormYes(values, kFinish, "N")) {
        root->finished = true;
        return false;
      }
      // A new-page request ends the class only when page breaks are allowed and the occurrence is
      // not already at offset 0, 0.
      if (FormYes(values, kNewPage, "N") && cls->record.pageBreakAllowed && (root->offsetX != 0 || root->offsetY != 0)) {
        root->finished = true;
        return false;
      }
      // No objects, or zero steps on both axes with no macro move and no column skip, put every
      // occurrence on the same place, so no limit is checked.
      if (cls->objects && !(cls->record.nextX == 0 && cls->record.nextY == 0 && !moved && !skipped)) {
        // A maxX or maxY of 0 means no limit on that axis; a macro move forces the vertical check
        // even when nextY is 0 or negative.
        if (root->record.maxX != 0 && (cls->record.nextX != 0 || moved || skipped) && HorizontalOverflow(cls, root)) {
          root->finished = true;
          return false;
        }
        if (root->record.maxY != 0 && (cls->record.nextY != 0 || moved) && VerticalOverflow(cls, root, moved)) {
          root->finished = true;
          return false;
        }
      }
    }
    // A call for one page handles only that page.
    if (pageIndex != -1)
      break;
  }
  return true;
}

void CTF_Form::PrintClass(wxDC* dc, const CTovVar&, int32_t classId, int32_t pageIndex)
{
  if (printer && printer->IsCancelled())
    return;
  for (int32_t p = pageIndex == -1 ? 0 : pageIndex; p >= 0 && p < PageCount(); ++p) {
    const bool only = pageIndex != -1;
    currentPage = p;
    wxDC* pageDC = dc;
    // Page 0 draws on the given dc, later pages ask the printer for theirs; without a printer
    // every page uses dc. A page whose DC is unusable is skipped.
    if (p > 0 && printer)
      pageDC = printer->GetPageDC(Page(p)->number, false);
    CTF_Class* cls = Usable(pageDC) ? FindClass(p, classId) : nullptr;
    if (cls) {
      pageDC->SetMapMode(wxMM_TEXT);
      CTF_Class* root = FindRootClass(p, classId);
      // Cleared so the line end further down is written only when this occurrence produced text.
      textWritten = false;
      ApplyRestart(cls, root, Page(p));
      const std::string perPage = PerPageName(p);
      // False when PrepareClass already ran the macro, whose published values still stand. The
      // page number is published 1-based, so index 0 shows as 1.
      if (cls->runMacro) {
        PutFormValue(values, kPage, CTovVar(int32_t(p + 1)));
        PublishCommon(this, cls, root);
        PutFormValue(values, perPage.c_str(), kYes);
        PutFormValue(values, kRepaint, kNo);
        PutFormValue(values, kLineEnd, kYes);
        PutFormValue(values, kTab, kYes);
        if (HasMacro(cls)) {
          RunFormMacro(this, cls->macro, cls->compiledMacro, kClassMacroCaption);
          cls->record.nextX = FormInt32(values, kSizeX);
          cls->record.nextY = FormInt32(values, kSizeY);
          root->offsetX = FormInt32(values, kOffsetX);
          root->offsetY = FormInt32(values, kOffsetY);
        }
      }
      // Set again so a PrintClass with no PrepareClass before it runs the macro itself.
      cls->runMacro = true;
      if (cls->objects) {
        const bool pageOn = FormYes(values, perPage.c_str(), "S");
        if (FormYes(values, kPaint, "S") && pageOn) {
          cls->DrawObjects(*pageDC);
          int32_t repaints = 0;
          // Each time a drawing leaves the repaint value at "S", the page is ended, a new page DC
          // taken, the flag reset to "N" and the objects drawn again; without a printer this never
          // happens, and past kMaxRepaints rounds it stops with a message.
          while (printer && FormYes(values, kRepaint, "N")) {
            if (++repaints > kMaxRepaints) {
              PutFormValue(values, kRepaint, kNo);
              MessageBoxArgs args;
              args.message = CTovVar("A classe \"") + CTovVar(cls->record.name) +
                             CTovVar("\" pediu para ser repintada em nova página vezes demais; a repetição foi "
                                     "interrompida.");
              args.caption = CTovVar(kClassMacroCaption);
              ShowMessage(args);
              break;
            }
            printer->EndPage();
            pageDC = printer->GetPageDC(0, false);
            PutFormValue(values, kRepaint, kNo);
            if (!Usable(pageDC))
              break;
            cls->DrawObjects(*pageDC);
          }
        }
        if (textOutput && textWritten && FormYes(values, kLineEnd, "S"))
          std::fputs("\r\n", textOutput);
        if (FormYes(values, kSkip, "S") && pageOn) {
          // Read again because the drawing may have changed the sizes after the macro ran.
          const double sizeX = FormNumber(values, kSizeX), sizeY = FormNumber(values, kSizeY);
          // Flow 0 advances down: with sizeY 200, offsetY goes from 600 to 800; if the next
          // occurrence would then pass maxY but still fits across, and sizeX is not 0, it starts a
          // new column at offsetY 0 and offsetX + sizeX. Other flows advance across and wrap to a
          // new row the same way.
          if (cls->record.flow == 0) {
            root->offsetY = TruncToInt32(root->offsetY + sizeY);
            if (VerticalOverflow(cls, root, false) && !HorizontalOverflow(cls, root) && sizeX != 0) {
              root->offsetY = 0;
              root->offsetX = TruncToInt32(root->offsetX + sizeX);
            }
          } else {
            root->offsetX = TruncToInt32(root->offsetX + sizeX);
            if (HorizontalOverflow(cls, root) && !VerticalOverflow(cls, root, false) && sizeY != 0) {
              root->offsetX = 0;
              root->offsetY = TruncToInt32(root->offsetY + sizeY);
            }
          }
          // Kept for the skip in ApplyRestart.
          Page(p)->lastSizeX = sizeX;
          Page(p)->lastSizeY = sizeY;
        }
      }
    }
    if (only)
      break;
  }
}
