#include "screens/status.h"

#include <wx/app.h>
#include <wx/thread.h>
#include <wx/weakref.h>

#include "base/mainthread.h"

CTovSta::CTovSta(wxWindow* parent, const char* title, long frameStyle)
    : CTovPeg(parent, title ? title : "", true, nullptr, frameStyle)
{
}

CTovSta::~CTovSta()
{
  delete disabler_;
  disabler_ = nullptr;
}

void CTovSta::Open()
{
  EndSection();
  Fit(false);
  CTovFrame* frame = GetFrame();
  if (frame->GetParent())
    frame->CentreOnParent(wxBOTH);
  else
    frame->CentreOnScreen(wxBOTH);
  frame->Show();
  if (!disabler_)
    disabler_ = new wxWindowDisabler(frame);
  YieldIfMainThread();
}

void CTovSta::Update()
{
  YieldIfMainThread();
}

void CTovSta::Close()
{
  delete disabler_;
  disabler_ = nullptr;
  // The frame owns this object: nothing of it may be touched after Destroy.
  GetFrame()->Destroy();
}

void CTovSta::CloseFromAnyThread(CTovSta* status)
{
  if (!status)
    return;
  if (wxIsMainThread()) {
    status->Close();
    return;
  }
  // The frame may be gone by the time the main thread gets to it.
  wxWeakRef<CTovFrame> frame(status->GetFrame());
  PostToMain([frame] {
    if (frame)
      if (auto* sta = dynamic_cast<CTovSta*>(frame->GetOwner()))
        sta->Close();
  });
}
