/*
 * Implements the text fill: an HTML text whose macros are compiled once into pieces, run into
 * output when a drawing starts at the text's top, and laid out by one shared HTML renderer inside
 * the fill's rectangle. A nonzero paginator links successive drawings through named form values.
 * Each drawing stores where it stopped, divided by the form's vertical scale, and the next drawing
 * reads that back to continue. Streams hold the paginator, text, hyphenation flag and line
 * spacing, and Read upgrades older versions. The file also registers the fill kind and a module
 * that drops the renderer before the toolkit shuts down.
 */
#include "htmledit/textfill.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <wx/dc.h>
#include <wx/gdicmn.h>
#include <wx/module.h>
#include <wx/window.h>

#include "base/chartables.h"
#include "base/dbhelpers.h"
#include "base/format.h"
#include "base/mask.h"
#include "base/serialize.h"
#include "base/text.h"
#include "htmledit/htmlcells.h"
#include "htmledit/htmledi.h"
#include "macro/htmlmark.h"
#include "macro/macrohost.h"
#include "platform/textconv.h"
#include "reports/fills.h"
#include "reports/form.h"
#include "reports/formvalues.h"
#include "reports/mediafills.h"
#include "reports/objectdialogs.h"
#include "reports/pagedc.h"
#include "reports/printjob.h"
#include "screens/controls.h"
#include "screens/formdata.h"
#include "screens/peg.h"
#include "screens/valueedit.h"

const char* const kTextFillLineSpacing = "Formulario_Espaçamento_Linha";
const char* const kTextFillSpaceUsed = "Formulario_Espaco_Usado";
const char* const kPaginatorContinue = "Formulario_Paginador_Continua";
const char* const kPaginatorSpaceUsed = "Formulario_Paginador_Espaco_Usado";
const char* const kPaginatorFinal = "Formulario_Paginador_Final";

namespace {

// Form header versions from which each stored field or syntax exists; Read compares the owner
// form's version against them.
constexpr int32_t kVersionPaginator = 0x2001;
constexpr int32_t kVersionMacroTag = 0x2006;
constexpr int32_t kVersionFillTag = 0x3001;
constexpr int32_t kVersionHyphenate = 0x3002;
constexpr int32_t kVersionLineSpacing = 0x3003;

// Form values that steer text-file output: write the HTML as it is or stripped of tags, and put a
// tab between consecutive texts.
const char kWriteHtml[] = "Formulario_Gravar_HTML";
const char kWriteTab[] = "Formulario_Gravar_Tabulação";

CTF_Fill* NewTextFill(CTF_Graphic* owner) { return new CTFF_Text(owner); }

// Registers the text fill kind, its menu label and its factory at static initialization.
FillTypeEntry gTextFillEntry(kFillText, "&Texto", &NewTextFill);

// A function-local static, made on first use, so the module's OnExit can reset it before toolkit
// teardown.
std::unique_ptr<CTHtmlRenderer>& RendererSlot()
{
  static std::unique_ptr<CTHtmlRenderer> renderer;
  return renderer;
}

// The renderer holds toolkit objects: it goes before the toolkit does.
class TextFillRendererModule : public wxModule {
 public:
  bool OnInit() override { return true; }
  void OnExit() override { RendererSlot().reset(); }

 private:
  wxDECLARE_DYNAMIC_CLASS(TextFillRendererModule);
};

wxIMPLEMENT_DYNAMIC_CLASS(TextFillRendererModule, wxModule);

// A container for the call when the form has none.
struct MarksForCall {
  // A container is owned only when there is no form or the form has no marks; otherwise the form's
  // container is borrowed. Either way, marks is never null.
  explicit MarksForCall(CTF_Form* form) : own(form && form->marks ? nullptr : new HtmlMark(CTovVar("macro")))
  {
    marks = own ? own.get() : form->marks;
  }
  std::unique_ptr<HtmlMark> own;
  HtmlMark* marks;
};

// Rounds toward zero before conversion: 2.9 gives 2 and -2.9 gives -2.
int32_t Trunc(double v) { return TruncToInt32(std::trunc(v)); }

// A picture of a text left out because the pictures of the form pass the
// store's limit: said once among the job's messages.
void TellPictureLeftOut()
{
  // Shifting by 20 turns the byte limit into whole megabytes.
  const CTovVar text = Format("As imagens do formulário passam de %d MB de memória: uma imagem de um texto não "
                              "foi impressa.",
                              int(kMaxHtmlPictureBytes >> 20));
  // If the same text is already among the messages it is not added again, so repeated refusals
  // give one message.
  if (gFormMessages.IsText() && gFormMessages.TextView().find(text.TextView()) != std::string_view::npos)
    return;
  AddFormMessage(text);
}

}  // namespace

CTHtmlRenderer& TextFillRenderer()
{
  // Created on first use and shared by every text fill, which is why Draw saves and restores the
  // base font size around its own use.
  std::unique_ptr<CTHtmlRenderer>& slot = RendererSlot();
  if (!slot)
    slot.reset(new CTHtmlRenderer());
  return *slot;
}

int TextFillHyphenation(const wxString&, wxUniChar, int) { return 0; }

CTovVar PaginatorValueName(const char* prefix, int32_t paginator)
{
  // For example, paginator 7 gives the prefix followed by "00007".
  return CTovVar(prefix) + PadZeros(CTovVar(int(paginator)), 5);
}

CTovVar FillMarksToHtml(const CTovVar& source)
{
  // A non-text value is returned unchanged.
  if (!source.IsText())
    return source;
  std::string_view text = source.TextView();
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\xA8') {
      out += text[i];
      continue;
    }
    // A mark at the very end has no character: the byte stays as it is.
    if (i + 1 >= text.size()) {
      out += text[i];
      break;
    }
    // For example, "A" followed by 0xA8 and a dot becomes A<TOV:FILL TEXT=".">.
    const char c[2] = {text[++i], '\0'};
    out += "<TOV:FILL TEXT=\"";
    // The character goes into an attribute value: a quote or a character
    // that opens mark-up is written as an entity.
    if (c[0] != '\0' && std::strchr("&<>\"'", c[0]))
      out += HtmlEncodeBasic(BytesToText(c, 1), CTovVar(""), true).TextView();
    else
      out += c[0];
    out += "\">";
  }
  return BytesToText(out.data(), int32_t(out.size()));
}

// ---- the fill ------------------------------------------------------------------------------

CTFF_Text::CTFF_Text(CTF_Graphic* owner) : CTF_Fill(owner, kFillText) {}

CTFF_Text::~CTFF_Text() { FreeCompiled(); }

void CTFF_Text::FreeCompiled()
{
  if (compiled.IsList()) {
    for (int32_t i = 1; i <= compiled.Count(); ++i) {
      CTovVar& element = compiled.Item(i);
      // Texts and field parts are plain data; any other non-null element is a compiled macro and
      // is released.
      if (!element.IsText() && !element.IsNull() && !IsFieldPart(element))
        FreeMacro(element);
    }
  }
  // The empty text is the "not compiled" state that Draw tests before compiling.
  compiled = CTovVar("");
}

void CTFF_Text::CompileMacro()
{
  DebugTrace("ctovffill", 0, text.IsText() ? text.GetText() : "");
  // Old macros are released before the new list replaces them, or they would be lost.
  FreeCompiled();
  CTF_Form* form = owner ? owner->form : nullptr;
  MarksForCall marks(form);
  // The field marks are filled at every run, from the values of the
  // occurrence being drawn; only the macros are compiled once.
  compiled = marks.marks->CompileForRuns(text, form ? form->values : nullptr);
}

CTovVar CTFF_Text::RunMacro()
{
  // A value that is not a list, such as the empty text before compiling, is returned as it is.
  if (!compiled.IsList())
    return compiled;
  CTF_Form* form = owner ? owner->form : nullptr;
  CTForm_Data* values = form ? form->values : nullptr;
  MarksForCall marks(form);
  CTovVar result("");
  for (int32_t i = 1; i <= compiled.Count(); ++i) {
    const CTovVar& element = compiled.Item(i);
    if (element.IsText()) {
      if (element.Length() > 0)
        result += element;
    } else if (IsFieldPart(element)) {
      result += FillFieldPart(element, values);
    } else if (!element.IsNull()) {
      // A macro's output is itself processed as a template with the same values, so marks it
      // produces are filled too.
      CTovVar filled = marks.marks->Process(::RunMacro(element, values), values);
      result += filled;
    }
  }
  return result;
}

void CTFF_Text::Edited()
{
  // Makes the next drawing from the top compile and run again.
  runPending = true;
  FreeCompiled();
  if (owner)
    owner->SetModified(true);
}

bool CTFF_Text::Write(CTovOutStream& out)
{
  // The field order here (base fill, paginator as int32, text, S or N, spacing) must match Read.
  if (!CTF_Fill::Write(out) || !out.Ok())
    return false;
  if (!out.WriteInt32(Trunc(paginator.ToDouble())))
    return false;
  if (!WriteVarToStream(out, text))
    return false;
  if (!WriteVarToStream(out, CTovVar(hyphenate ? "S" : "N")))
    return false;
  return WriteVarToStream(out, lineSpacing);
}

bool CTFF_Text::Read(CTovInStream& in)
{
  // Without an owner form the current version is assumed, so every field is read.
  const int32_t version = owner && owner->form ? owner->form->header.version : kFormVersionCurrent;
  if (version >= kVersionPaginator) {
    int32_t value = 0;
    if (!in.ReadInt32(value) || !in.Ok())
      return false;
    paginator = CTovVar(int(value));
  } else {
    paginator = CTovVar(0);
  }
  text = ReadVarFromStream(in);
  if (version < kVersionMacroTag) {
    // Old tags are renamed before leader marks are converted into TOV:FILL tags.
    text = ReplaceAll(text, CTovVar("<MACRO>"), CTovVar("<TOV:MACRO>"));
    text = ReplaceAll(text, CTovVar("</MACRO>"), CTovVar("</TOV:MACRO>"));
  }
  if (version < kVersionFillTag)
    text = FillMarksToHtml(text.IsText() ? text : text.ConvertTo(VAR_TEXT));
  if (version >= kVersionHyphenate)
    hyphenate = ReadVarFromStream(in).TextView() == "S";
  else
    hyphenate = true;
  if (version >= kVersionLineSpacing)
    lineSpacing = ReadVarFromStream(in);
  else
    lineSpacing = CTovVar(1);
  // Stale compiled pieces are freed; the next drawing from the top compiles again.
  FreeCompiled();
  runPending = true;
  return true;
}

void CTFF_Text::Draw(wxDC& dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
  // With empty text or no form nothing is drawn and no form values change.
  if (!text.IsText() || text.Length() == 0 || !owner || !owner->form)
    return;
  CTF_Form* form = owner->form;
  CTForm_Data scratch;
  // Without a value store the fill writes into a temporary that is discarded when Draw returns.
  CTForm_Data* values = form->values ? form->values : &scratch;
  // A scale of zero or less is taken as 1.
  const double scaleY = form->scaleY > 0 ? form->scaleY : 1.0;
  const int32_t pager = Trunc(paginator.ToDouble());

  // The renderer sets its own fonts, brush and clip on the DC: the objects
  // drawn after the text find the DC as it was.
  CTovDCState keep(dc);
  CTHtmlRenderer& renderer = TextFillRenderer();
  const int previousFontSize = renderer.GetBaseFontSize();
  // The fill draws with a base size of 12; the shared renderer gets its earlier size back at the
  // end.
  renderer.SetBaseFontSize(12);

  // Only a missing or zero value takes the fill's own spacing; once set, later text fills of the
  // form read this value instead of their own.
  if (values->GetValue(CTovVar(kTextFillLineSpacing), CTovVar(0)) == CTovVar(0))
    values->SetValue(CTovVar(kTextFillLineSpacing), lineSpacing);

  int32_t from = 0;
  if (pager != 0) {
    // The value was stored divided by the scale: allow for the rounding of
    // that quotient, or the continuation would start one unit early.
    const double stored = values->GetValue(PaginatorValueName(kPaginatorContinue, pager), CTovVar(0)).ToDouble();
    // For example, a stored 33.333333 at scale 3 gives 99.999999, plus 1e-6 gives 100.000000, and
    // truncation gives 100 rather than 99.
    from = Trunc(stored * scaleY + 1e-6);
  }

  // Compiling and running happen only for a drawing from the top, so every continuation lays out
  // the same output; earlier breaks no longer apply.
  if ((runPending || form->runFillMacros) && from == 0) {
    if (compiled.IsText() && compiled.Length() == 0)
      CompileMacro();
    output = RunMacro();
    runPending = false;
    pageBreaks.clear();
  }

  const int dcDpi = dc.GetPPI().y;
  int screenDpi = wxGetDisplayPPI().y;
  if (screenDpi <= 0)
    screenDpi = 96;
  // For example, a 600 dpi printer with a 96 dpi screen gives 6.25, while a device at the screen's
  // own 120 dpi gives 96/120 = 0.8.
  const double pixelScale = dcDpi == screenDpi ? 96.0 / screenDpi : double(dcDpi) / screenDpi;
  renderer.SetDC(&dc, pixelScale);

  // Uses the soft hyphen with a routine that never breaks a word.
  if (hyphenate)
    renderer.SetHyphenation(wxUniChar(0xAD), &TextFillHyphenation);
  else
    renderer.SetHyphenation(renderer.GetHyphenChar(), nullptr);

  const double spacing = values->GetValue(CTovVar(kTextFillLineSpacing), lineSpacing).ToDouble();
  // The spacing goes to the renderer in hundredths: 1.5 becomes 150.
  renderer.SetLineSpacing(Trunc(spacing * 100));

  // One unit less on each axis, so the layout stays inside the rectangle's border.
  renderer.SetSize(x2 - x1 - 1, y2 - y1 - 1);
  // If the refusal count changes during rendering, a picture of this text was left out.
  const int64_t refusedBefore = HtmlPicturesRefused();
  renderer.SetHtmlText(ToWx(std::string(output.TextView())), wxEmptyString,
                       true);

  int32_t stop = renderer.Render(x1, y1, from, true);
  if (HtmlPicturesRefused() != refusedBefore)
    TellPictureLeftOut();
  // A continuation past the end of a text that got shorter draws nothing.
  const double used = (stop > from ? stop - from : 0) / scaleY + 5;
  values->SetValue(CTovVar(kTextFillSpaceUsed), CTovVar(used));

  if (pager != 0) {
    values->SetValue(PaginatorValueName(kPaginatorSpaceUsed, pager), CTovVar(used));
  }
  // A measuring drawing leaves the continuation and the text file to the
  // drawing that follows it: that one starts where this one started.
  if (pager != 0 && !form->measuring) {
    int32_t cont = 0;
    // A stop equal to the total height means the text ended, so the continuation is 0 and the next
    // drawing starts at the top.
    if (stop != renderer.GetTotalHeight()) {
      cont = stop;
      pageBreaks.push_back(stop);
    }
    // Stored divided by the scale; the next drawing multiplies it back when it reads it.
    const CTovVar where(cont / scaleY);
    values->SetValue(PaginatorValueName(kPaginatorFinal, pager), where);
    values->SetValue(PaginatorValueName(kPaginatorContinue, pager), where);
  }

  // Written only by a real drawing from the top, so continuations and measuring passes never write
  // the text twice.
  if (form->textOutput && !form->measuring && output.IsText() && output.Length() > 0 && from == 0) {
    // Tags are stripped unless the form value says S; a tab separates this text from an earlier
    // one unless that value says N.
    CTovVar written = FormYes(values, kWriteHtml, "N") ? output : StripTags(output);
    if (written.IsText() && written.Length() > 0) {
      if (form->textWritten && FormYes(values, kWriteTab, "S"))
        std::fputc('\t', form->textOutput);
      std::string_view bytes = written.TextView();
      std::fwrite(bytes.data(), 1, bytes.size(), form->textOutput);
      form->textWritten = true;
    }
  }

  renderer.SetBaseFontSize(previousFontSize);
}

void CTFF_Text::OptionsDialog(wxWindow* window)
{
  // The dialog edits copies; the fill's fields change only when Run returns 1.
  CTovVar shownText = text;
  CTovVar shownPaginator = paginator;
  CTovVar shownHyphenate = formdialog::YesNo(hyphenate);
  CTovVar shownSpacing = lineSpacing;
  CTF_Form* form = owner ? owner->form : nullptr;
  // The editor offers the form's fields and macros; a form without a marks
  // container lends the dialog one that lives as long as the dialog.
  MarksForCall marks(form);

  wxWindow* page = nullptr;
  CTovPeg* screen = NewFillOptionsScreen(window, "Opções do preenchimento de texto", &page);
  AddFillField(screen, nullptr,
               new CTHtmlEdi(screen, wxID_ANY, 450, 200, form ? form->values : nullptr, marks.marks, CTovVar(""),
                             CTovVar(""), CTovVar(""), nullptr, -1, nullptr),
               &shownText);
  screen->NewRow();
  AddFillField(screen, "Paginador", new CTEdi(page, wxID_ANY, 120, EDI_NUMBER, 10, "99999"), &shownPaginator);
  AddFillField(screen, " ", new CTCheck(page, wxID_ANY, "Hifenizar", 120), &shownHyphenate);
  screen->NewRow();
  AddFillField(screen, "Entre-Linha", new CTEdi(page, wxID_ANY, 120, EDI_NUMBER, 10, "99,99"), &shownSpacing);
  screen->EndSection();
  if (screen->Run(true, 0, false) == 1) {
    text = shownText;
    paginator = shownPaginator;
    lineSpacing = shownSpacing;
    hyphenate = formdialog::IsYes(shownHyphenate);
    // Marks the owner modified and forces the next drawing to compile and run again.
    Edited();
  }
  if (window)
    window->Refresh(true);
}
