#include "htmledit/htmledi.h"
#include "htmledit/htmlcells.h"

#include <mutex>

#include "htmledit/htmleditor.h"
#include "macro/htmlmark.h"
#include "platform/textconv.h"
#include "screens/peg.h"

namespace {

// Shared by every control: guards the test and setting of the busy flags.
std::mutex gHtmlEdiLock;

// After a confirmed edit the baseline can equal no template, so the control
// reports a change even when the user confirmed the text unchanged.
const char kConfirmedBaseline[] = "***********************************************";

}  // namespace

CTHtmlEdi::CTHtmlEdi(CTovPeg* screen, wxWindowID id, int32_t width, int32_t height, CTForm_Data* values,
                     HtmlMark* mark, const CTovVar& printValue, const CTovVar& documentClass,
                     const CTovVar& printName, HtmlEdiApprove approve, int32_t printer,
                     const HtmlEditorTool* extraTools)
    : CTHtmlEdi(screen->GetPanel(), id, width, height, values, mark, printValue, documentClass, printName, printer,
                extraTools)
{
  screen_ = screen;
  approve_ = approve;
}

CTHtmlEdi::CTHtmlEdi(wxWindow* parent, wxWindowID id, int32_t width, int32_t height, CTForm_Data* values,
                     HtmlMark* mark, const CTovVar& printValue, const CTovVar& documentClass,
                     const CTovVar& printName, int32_t printer, const HtmlEditorTool* extraTools)
    : wxHtmlWindow(parent, id, wxPoint(0, 0), wxSize(width, height), wxHW_DEFAULT_STYLE, wxString(L"text")),
      values_(values),
      mark_(mark),
      printValue_(printValue),
      documentClass_(documentClass),
      printer_(printer),
      printName_(printName),
      extraTools_(extraTools),
      current_("")
{
  // Pictures as printing has them: decoded by the program, never fetched.
  UseProgramPictures(*GetParser());
  Bind(wxEVT_RIGHT_UP, &CTHtmlEdi::OnRightClick, this);
  Bind(wxEVT_CONTEXT_MENU, &CTHtmlEdi::OnContextMenu, this);
  Bind(wxEVT_HTML_LINK_CLICKED, &CTHtmlEdi::OnLinkClicked, this);
  ShowDocument();
}

CTHtmlEdi::~CTHtmlEdi() = default;

void CTHtmlEdi::SetValue(const CTovVar& value)
{
  baseline_ = value.IsText() ? value : value.ConvertTo(VAR_TEXT);
  current_ = baseline_;
  ShowDocument();
}

bool CTHtmlEdi::IsModified()
{
  return DiffersFromSetValue(current_, baseline_);
}

void CTHtmlEdi::ShowDocument()
{
  CTovVar shown = current_;
  // Without a table every field mark would read as missing: the raw
  // template is shown instead.
  if (mark_ && values_)
    shown = mark_->Process(current_, values_);
  SetPage(ToWx(shown.IsText() ? shown.GetText() : ""));
}

bool CTHtmlEdi::IsBusy() const
{
  std::lock_guard<std::mutex> lock(gHtmlEdiLock);
  return busy_;
}

void CTHtmlEdi::OpenEditor()
{
  {
    std::lock_guard<std::mutex> lock(gHtmlEdiLock);
    if (busy_)
      return;
    busy_ = true;
  }
  wxWeakRef<wxWindow> self(this);
  if (approve_ && !approve_(screen_)) {
    std::lock_guard<std::mutex> lock(gHtmlEdiLock);
    busy_ = false;
    return;
  }
  CTovVar result = CTHtmlEditor::EditModal(this, current_, values_, mark_, printValue_, documentClass_, printName_,
                                           !editable_, printer_, extraTools_);
  if (!self)
    return;
  if (editable_ && result.IsText()) {
    current_ = result;
    ShowDocument();
    baseline_ = CTovVar(kConfirmedBaseline);
    // Only a confirmed edit commits the screen: a cancelled or read-only
    // window must not write what else was typed on it behind the user's back.
    if (screen_)
      screen_->SaveFields(true, false);
  }
  std::lock_guard<std::mutex> lock(gHtmlEdiLock);
  busy_ = false;
}

void CTHtmlEdi::OnRightClick(wxMouseEvent&)
{
  // Posted: the editor window runs its own loop, which must not start inside
  // the mouse handler of the view.
  CallAfter([this] { OpenEditor(); });
}

void CTHtmlEdi::OnContextMenu(wxContextMenuEvent&)
{
}

void CTHtmlEdi::OnLinkClicked(wxHtmlLinkEvent&)
{
  // The view shows a document; it never follows its links.
}
