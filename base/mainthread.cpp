#include "base/mainthread.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include <wx/app.h>
#include <wx/thread.h>

void RunOnMainAndWait(const std::function<void()>& fn)
{
  if (!wxTheApp || wxIsMainThread()) {
    fn();
    return;
  }
  struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
  };
  auto pending = std::make_shared<Pending>();
  wxTheApp->CallAfter([pending, fn]() {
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
  if (wxTheApp)
    wxTheApp->CallAfter(std::move(fn));
}

void QueueToMain(std::function<void()> fn)
{
  if (wxTheApp)
    wxTheApp->CallAfter(std::move(fn));
}
