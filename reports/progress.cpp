#include "reports/progress.h"

#include <cstdio>

#include <wx/utils.h>

#include "platform/textconv.h"
#include "reports/preview.h"
#include "reports/printer.h"
#include "screens/controls.h"

namespace {

// No system menu and no close box: the user leaves only through "Cancelar".
const long kProgressStyle =
    wxCAPTION | wxCLIP_CHILDREN | wxFULL_REPAINT_ON_RESIZE | wxFRAME_FLOAT_ON_PARENT | wxFRAME_NO_TASKBAR;

// The first two lines are formatted into a fixed buffer; longer titles are cut.
std::string LineOf(const char* format, const char* value)
{
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, value ? value : "");
  return buffer;
}

}  // namespace

CTovPrinterDialog::CTovPrinterDialog(wxWindow* parent, CTovPrinter* printer)
    : CTovPeg(parent, "Imprimindo", false, nullptr, kProgressStyle), printer_(printer)
{
}

CTovPrinterDialog::~CTovPrinterDialog()
{
  if (printer_)
    printer_->DialogClosed();
}

void CTovPrinterDialog::OnCancel(CTovJan* screen, wxEvent*)
{
  auto* dialog = static_cast<CTovPrinterDialog*>(screen);
  if (dialog->cancel_)
    dialog->cancel_->Disable();
  if (dialog->printer_)
    dialog->printer_->AbortDocument();
}

bool CTovPrinter::ShowProgress(wxWindow* parent, const char* title)
{
  if (progressDialog_)
    return true;
  auto* dialog = new CTovPrinterDialog(parent, this);
  progressDialog_ = dialog;
  wxWindow* page = dialog->AddPage("Dados");
  dialog->AddControl(nullptr, new CTStatic(page, LineOf("Imprimindo %s", title).c_str(), 350), 90, PLACE_RIGHT,
                     STRETCH_NONE);
  dialog->NewRow();
  dialog->AddControl(nullptr, new CTStatic(page, LineOf("Em %s", GetDeviceName()).c_str(), 350), 90, PLACE_RIGHT,
                     STRETCH_NONE);
  dialog->NewRow();
  statusLine_ = new CTStatic(page, "Inicializando impressora", 350);
  dialog->AddControl(nullptr, statusLine_, 90, PLACE_RIGHT, STRETCH_NONE);
  dialog->NewRow();
  auto* cancel = new CTButton(page, kProgressCancelId, "Cancelar", 150);
  dialog->SetCancelButton(cancel);
  dialog->AddControl(" ", cancel, 90, PLACE_RIGHT, STRETCH_NONE);
  dialog->EndSection();
  dialog->Fit(false);
  dialog->GetFrame()->Centre(wxBOTH);
  dialog->GetFrame()->Show();
  dialog->Bind(wxEVT_BUTTON, CTovPrinterDialog::OnCancel, kProgressCancelId);
  disabler_ = new wxWindowDisabler(dialog->GetFrame());
  YieldIfMainThread();
  return true;
}

bool CTovPrinter::SetProgressText(const char* text)
{
  // Without its window (before ShowProgress, after FinishJob) the text has
  // nowhere to show, and no event of the application runs in the call.
  if (!progressDialog_ && !disabler_)
    return true;
  YieldIfMainThread();
  if (cancelled_ || !statusLine_)
    return true;
  statusLine_->SetLabel(ToWx(text ? text : ""));
  YieldIfMainThread();
  return true;
}

void CTovPrinter::CloseProgress()
{
  // Only a job that showed its window lets the events run on closing it: a
  // printer that showed none (one being deleted, say) runs no event of the
  // application inside its caller's call.
  const bool shown = progressDialog_ || disabler_;
  delete disabler_;
  disabler_ = nullptr;
  if (progressDialog_) {
    CTovPrinterDialog* dialog = progressDialog_;
    dialog->ForgetPrinter();
    progressDialog_ = nullptr;
    statusLine_ = nullptr;
    if (dialog->GetFrame())
      dialog->GetFrame()->Close(true);
  }
  if (shown)
    YieldIfMainThread();
}

bool CTovPrinter::FinishJob()
{
  CloseProgress();
  if (preview_ && !finishedPages_.empty())
    ShowPreviewWindow(this);
  return true;
}
