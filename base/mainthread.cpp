#include "base/mainthread.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include <wx/app.h>
#include <wx/thread.h>

wxApp* GuiApp()
{
  wxAppConsole* app = wxAppConsole::GetInstance();
  return app && app->IsGUI() ? static_cast<wxApp*>(app) : nullptr;
}

void RunOnMainAndWait(const std::function<void()>& fn)
{
  wxAppConsole* app = wxAppConsole::GetInstance();
  if (!app || wxIsMainThread()) {
    fn();
    return;
  }
  struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
  };
  auto pending = std::make_shared<Pending>();
  app->CallAfter([pending, fn]() {
    fn();
    std::lock_guard<std::mutex> lock(pending->mutex);
    pending->finished = true;
    pending->done.notify_all();
  });
  std::unique_lock<std::mutex> lock(pending->mutex);
  pending->done.wait(lock, [&] { return pending->finished; });
}

void PostToMain(std::function<void()> fn)
{
  if (wxIsMainThread()) {
    fn();
    return;
  }
  if (wxAppConsole* app = wxAppConsole::GetInstance())
    app->CallAfter(std::move(fn));
}

void QueueToMain(std::function<void()> fn)
{
  if (wxAppConsole* app = wxAppConsole::GetInstance())
    app->CallAfter(std::move(fn));
}
