#include "screens/passwordscreen.h"

#include <wx/app.h>

#include "base/mainthread.h"
#include "screens/maskededit.h"
#include "screens/peg.h"
#include "screens/status.h"
#include "screens/tovjan.h"
#include "screens/valueedit.h"

namespace {

// Caption, system menu, close box, floating on its parent, no task-bar
// button, clipped children, full repaint on resize.
const long kQuestionStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxFRAME_FLOAT_ON_PARENT | wxFRAME_NO_TASKBAR |
                            wxCLIP_CHILDREN | wxFULL_REPAINT_ON_RESIZE;

// The status window whose frame is the top window, or null.
CTovSta* StatusWindowOf(wxWindow* top)
{
  auto* frame = dynamic_cast<CTovFrame*>(top);
  return frame ? dynamic_cast<CTovSta*>(frame->GetOwner()) : nullptr;
}

}  // namespace

bool AskPasswordScreen(const char* title, const char* page, CTovVar& password)
{
  wxWindow* parent = GuiApp() ? GuiApp()->GetTopWindow() : nullptr;
  // The status window stays above everything: it must not cover the question.
  CTovSta* status = StatusWindowOf(parent);
  const bool statusShown = status && status->GetFrame()->IsShown();
  if (status)
    parent = nullptr;
  if (statusShown)
    status->GetFrame()->Hide();
  CTovVar value("");
  auto* screen = new CTovPeg(parent, title ? title : "", false, nullptr, kQuestionStyle);
  screen->AddPage(page ? page : "");
  auto* edit = new CTEdi(screen->GetPanel(), wxID_ANY, 350, EDI_PASSWORD, 35, "&M");
  screen->AddVariableField("Senha", edit, &value, PEG_EDITABLE, 90, PLACE_RIGHT, STRETCH_HORIZONTAL);
  screen->EndSection();
  // The screen deletes itself when it closes.
  bool confirmed = screen->Run(true, 0, false) == 1;
  if (statusShown) {
    status->GetFrame()->Show();
    status->Update();
  }
  if (confirmed)
    password = value.IsText() ? value : CTovVar("");
  return confirmed;
}

bool AskAdminPasswordScreen(const char* title, CTovVar& password)
{
  return AskPasswordScreen(title, "Senha para atualizar base de dados", password);
}
