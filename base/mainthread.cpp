#include "base/mainthread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

#include <wx/app.h>
#include <wx/thread.h>

wxApp* GuiApp()
{
  wxAppConsole* app = wxAppConsole::GetInstance();
  return app && app->IsGUI() ? static_cast<wxApp*>(app) : nullptr;
}

namespace {

// A call a worker waits on. The GUI thread takes it off the queue either from
// the event loop (CallAfter) or from a wait that must not run events
// (RunWaitingMainCalls): whichever comes first runs it, once.
struct MainCall {
  std::function<void()> fn;
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::exception_ptr error;
};

struct MainCalls {
  std::mutex lock;
  std::deque<std::shared_ptr<MainCall>> waiting;
};

MainCalls& Waiting()
{
  static MainCalls* calls = new MainCalls;  // never destroyed: workers may outlive static destruction
  return *calls;
}

}  // namespace

void RunWaitingMainCalls()
{
  MainCalls& calls = Waiting();
  for (;;) {
    std::shared_ptr<MainCall> call;
    {
      std::lock_guard<std::mutex> lock(calls.lock);
      if (calls.waiting.empty())
        return;
      call = std::move(calls.waiting.front());
      calls.waiting.pop_front();
    }
    try {
      call->fn();
    } catch (...) {
      call->error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(call->mutex);
    call->finished = true;
    call->done.notify_all();
  }
}

void RunOnMainAndWait(const std::function<void()>& fn)
{
  wxAppConsole* app = wxAppConsole::GetInstance();
  if (!app || wxIsMainThread()) {
    fn();
    return;
  }
  auto call = std::make_shared<MainCall>();
  call->fn = fn;
  {
    MainCalls& calls = Waiting();
    std::lock_guard<std::mutex> lock(calls.lock);
    calls.waiting.push_back(call);
  }
  app->CallAfter([] { RunWaitingMainCalls(); });
  std::unique_lock<std::mutex> lock(call->mutex);
  call->done.wait(lock, [&] { return call->finished; });
  if (call->error)
    std::rethrow_exception(call->error);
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
