/*
 * Lets any thread change the start-up status window by posting each change to the main thread,
 * where it works on the LoaderContext fields that BindLoaderContext filled. Each posted change
 * carries its own copy of the text and checks the context's references before touching a window,
 * so changes that arrive after CloseStatus cleared them do nothing. The download look keeps the
 * normal style and size in the context so that turning it off can restore them.
 */
#include "shell/loadercontext.h"

#include <chrono>
#include <thread>

#include <wx/app.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include "base/mainthread.h"
#include "platform/textconv.h"
#include "screens/controls.h"
#include "screens/status.h"
#include "screens/tovjan.h"

namespace {

// Runs the change now on the main thread, or hands it to the main thread.
// The context is one of the program's globals and outlives every request.
template <class Change>
void OnMainThread(LoaderContext* context, Change change)
{
  // With no context the request is dropped.
  if (!context)
    return;
  // The lambda holds copies of the change and its captured text, so the caller's values may be
  // gone when it runs.
  PostToMain([context, change] { change(context); });
}

CTovFrame* FrameOf(LoaderContext* context)
{
  if (!context->frameRef || !context->status)
    return nullptr;
  return context->status->GetFrame();
}

}  // namespace

void BindLoaderContext(LoaderContext* context, CTovSta* status, CTStatic* label)
{
  if (!context)
    return;
  context->status = status;
  context->label = label;
  context->labelRef = label;
  context->frameRef = status ? status->GetFrame() : nullptr;
  context->downloadLook = false;
}

void SetStatusText(LoaderContext* context, const CTovVar& text)
{
  // A value that is not text shows as an empty label.
  CTovVar copy = text.IsText() ? text : CTovVar("");
  OnMainThread(context, [copy](LoaderContext* c) {
    if (!c->labelRef || !c->label)
      return;
    // A label text is shown as it is: no character is a mnemonic.
    c->label->SetLabelText(ToWx(copy.GetText(), size_t(copy.Length())));
    c->label->Refresh();
    if (c->frameRef && c->status)
      c->status->Update();
  });
}

void SetStatusTitle(LoaderContext* context, const CTovVar& title)
{
  CTovVar copy = title.IsText() ? title : CTovVar("");
  OnMainThread(context, [copy](LoaderContext* c) {
    if (CTovFrame* frame = FrameOf(c))
      frame->SetTitle(ToWx(copy.GetText(), size_t(copy.Length())));
  });
}

void HideStatus(LoaderContext* context)
{
  OnMainThread(context, [](LoaderContext* c) {
    if (CTovFrame* frame = FrameOf(c))
      frame->Hide();
  });
}

void ShowStatus(LoaderContext* context)
{
  OnMainThread(context, [](LoaderContext* c) {
    if (CTovFrame* frame = FrameOf(c)) {
      frame->Show();
      c->status->Update();
    }
  });
}

void SetStatusDownloadLook(LoaderContext* context, bool on)
{
  OnMainThread(context, [on](LoaderContext* c) {
    CTovFrame* frame = FrameOf(c);
    // A repeated request for the current look does nothing, so the saved style and size are never
    // overwritten by the download look's own.
    if (!frame || on == c->downloadLook)
      return;
    if (on) {
      c->normalStyle = frame->GetWindowStyleFlag();
      wxSize size = frame->GetSize();
      c->normalWidth = size.x;
      c->normalHeight = size.y;
      frame->SetWindowStyleFlag((c->normalStyle & ~long(wxSTAY_ON_TOP)) | wxCAPTION | wxFRAME_TOOL_WINDOW);
      // The height grows by 22 over the saved one: 100 becomes 122.
      frame->SetSize(c->normalWidth, c->normalHeight + 22);
      frame->Raise();
    } else {
      frame->SetWindowStyleFlag(c->normalStyle);
      frame->SetSize(c->normalWidth, c->normalHeight);
    }
    c->downloadLook = on;
  });
}

void CloseStatus(LoaderContext* context)
{
  OnMainThread(context, [](LoaderContext* c) {
    // The pointers are cleared before Close, so any change still queued finds nothing and skips.
    CTovSta* status = c->frameRef ? c->status : nullptr;
    c->status = nullptr;
    c->label = nullptr;
    c->labelRef = nullptr;
    c->frameRef = nullptr;
    if (status)
      status->Close();
    if (wxTheApp)
      wxTheApp->WakeUpIdle();
  });
}

