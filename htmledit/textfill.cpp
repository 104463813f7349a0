#include "htmledit/textfill.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include <wx/dc.h>
#include <wx/gdicmn.h>
#include <wx/module.h>
#include <wx/window.h>

#include "base/dbhelpers.h"
#include "base/mask.h"
#include "base/serialize.h"
#include "base/text.h"
#include "htmledit/htmlcells.h"
#include "macro/htmlmark.h"
#include "macro/macrohost.h"
#include "platform/textconv.h"
#include "reports/fills.h"
#include "reports/form.h"
#include "reports/formvalues.h"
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

constexpr int32_t kVersionPaginator = 0x2001;
constexpr int32_t kVersionMacroTag = 0x2006;
constexpr int32_t kVersionFillTag = 0x3001;
constexpr int32_t kVersionHyphenate = 0x3002;
constexpr int32_t kVersionLineSpacing = 0x3003;

const char kWriteHtml[] = "Formulario_Gravar_HTML";
const char kWriteTab[] = "Formulario_Gravar_Tabulação";

CTF_Fill* NewTextFill(CTF_Graphic* owner) { return new CTFF_Text(owner); }

FillTypeEntry gTextFillEntry(kFillText, "&Texto", &NewTextFill);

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
  explicit MarksForCall(CTF_Form* form) : own(form && form->marks ? nullptr : new HtmlMark(CTovVar("macro")))
  {
    marks = own ? own.get() : form->marks;
  }
  std::unique_ptr<HtmlMark> own;
  HtmlMark* marks;
};

int32_t Trunc(double v) { return TruncToInt32(std::trunc(v)); }

}  // namespace

CTHtmlRenderer& TextFillRenderer()
{
  std::unique_ptr<CTHtmlRenderer>& slot = RendererSlot();
  if (!slot)
    slot.reset(new CTHtmlRenderer());
  return *slot;
}

int TextFillHyphenation(const wxString&, wxUniChar, int) { return 0; }

CTovVar PaginatorValueName(const char* prefix, int32_t paginator)
{
  return CTovVar(prefix) + PadZeros(CTovVar(int(paginator)), 5);
}

CTovVar FillMarksToHtml(const CTovVar& source)
{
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
    char c = text[++i];
    out += "<TOV:FILL TEXT=\"";
    // The character goes into an attribute value: the quote and the
    // characters that open mark-up are written as entities.
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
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
      if (!element.IsText() && !element.IsNull())
        FreeMacro(element);
    }
  }
  compiled = CTovVar("");
}

void CTFF_Text::CompileMacro()
{
  DebugTrace("ctovffill", 0, text.IsText() ? text.GetText() : "");
  FreeCompiled();
  CTF_Form* form = owner ? owner->form : nullptr;
  MarksForCall marks(form);
  compiled = marks.marks->Compile(text, form ? form->values : nullptr);
}

CTovVar CTFF_Text::RunMacro()
{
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
    } else if (!element.IsNull()) {
      CTovVar filled = marks.marks->Process(::RunMacro(element, values), values);
      result += filled;
    }
  }
  return result;
}

void CTFF_Text::Edited()
{
  runPending = true;
  FreeCompiled();
  if (owner)
    owner->SetModified(true);
}

bool CTFF_Text::Write(CTovOutStream& out)
{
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
  FreeCompiled();
  runPending = true;
  return true;
}

void CTFF_Text::Draw(wxDC& dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
  if (!text.IsText() || text.Length() == 0 || !owner || !owner->form)
    return;
  CTF_Form* form = owner->form;
  CTForm_Data scratch;
  CTForm_Data* values = form->values ? form->values : &scratch;
  const double scaleY = form->scaleY > 0 ? form->scaleY : 1.0;
  const int32_t pager = Trunc(paginator.ToDouble());

  CTHtmlRenderer& renderer = TextFillRenderer();
  const int previousFontSize = renderer.GetBaseFontSize();
  renderer.SetBaseFontSize(12);

  if (values->GetValue(CTovVar(kTextFillLineSpacing), CTovVar(0)) == CTovVar(0))
    values->SetValue(CTovVar(kTextFillLineSpacing), lineSpacing);

  int32_t from = 0;
  if (pager != 0)
    from = Trunc(values->GetValue(PaginatorValueName(kPaginatorContinue, pager), CTovVar(0)).ToDouble() * scaleY);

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
  const double pixelScale = dcDpi == screenDpi ? 96.0 / screenDpi : double(dcDpi) / screenDpi;
  renderer.SetDC(&dc, pixelScale);

  if (hyphenate)
    renderer.SetHyphenation(wxUniChar(0xAD), &TextFillHyphenation);
  else
    renderer.SetHyphenation(renderer.GetHyphenChar(), nullptr);

  const double spacing = values->GetValue(CTovVar(kTextFillLineSpacing), lineSpacing).ToDouble();
  renderer.SetLineSpacing(Trunc(spacing * 100));

  renderer.SetSize(x2 - x1 - 1, y2 - y1 - 1);
  renderer.SetHtmlText(ToWx(std::string(output.IsText() ? output.TextView() : std::string_view())), wxEmptyString,
                       true);

  int32_t stop = renderer.Render(x1, y1, from, true);
  const double used = (stop - from) / scaleY + 5;
  values->SetValue(CTovVar(kTextFillSpaceUsed), CTovVar(used));

  if (pager != 0) {
    values->SetValue(PaginatorValueName(kPaginatorSpaceUsed, pager), CTovVar(used));
    int32_t cont = 0;
    if (stop != renderer.GetTotalHeight()) {
      cont = stop;
      pageBreaks.push_back(stop);
    }
    const CTovVar where(cont / scaleY);
    values->SetValue(PaginatorValueName(kPaginatorFinal, pager), where);
    values->SetValue(PaginatorValueName(kPaginatorContinue, pager), where);
  }

  if (form->textOutput && output.IsText() && output.Length() > 0 && from == 0) {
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
  CTF_Form* form = owner ? owner->form : nullptr;
  CTovVar shownText = text;
  CTovVar shownPaginator = paginator;
  CTovVar shownHyphenate(hyphenate ? "S" : "N");
  CTovVar shownSpacing = lineSpacing;
  MarksForCall marks(form);
  (void)marks;

  auto* screen = new CTovPeg(window, "Opções do preenchimento de texto", false, nullptr,
                             wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxCLIP_CHILDREN | wxFRAME_FLOAT_ON_PARENT |
                                 wxFRAME_NO_TASKBAR);
  wxWindow* page = screen->AddPage("Propriedades");
  screen->AddVariableField(nullptr, new CTEdi(page, wxID_ANY, 450, EDI_TEXT | EDI_MULTILINE | EDI_WRAP, 0, "",
                                              nullptr, nullptr, nullptr, nullptr, nullptr, 200),
                           &shownText, PEG_EDITABLE, 0, PLACE_RIGHT, STRETCH_NONE);
  screen->NewRow();
  screen->AddVariableField("Paginador", new CTEdi(page, wxID_ANY, 120, EDI_NUMBER, 10, "99999"), &shownPaginator,
                           PEG_EDITABLE, 90, PLACE_RIGHT, STRETCH_NONE);
  screen->AddVariableField(" ", new CTCheck(page, wxID_ANY, "Hifenizar", 120), &shownHyphenate, PEG_EDITABLE, 0,
                           PLACE_RIGHT, STRETCH_NONE);
  screen->NewRow();
  screen->AddVariableField("Entre-Linha", new CTEdi(page, wxID_ANY, 120, EDI_NUMBER, 10, "99,99"), &shownSpacing,
                           PEG_EDITABLE, 90, PLACE_RIGHT, STRETCH_NONE);
  screen->EndSection();
  if (screen->Run(true, 0, false) == 1) {
    text = shownText;
    paginator = shownPaginator;
    lineSpacing = shownSpacing;
    hyphenate = shownHyphenate.TextView() == "S";
    Edited();
  }
  if (window)
    window->Refresh(true);
}
