#pragma once
// Helpers of the tests that drive the HTML editor window.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <wx/event.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include "htmledit/htmleditor.h"
#include "htmledit/htmleditwindow.h"
#include "platform/textconv.h"
#include "screens/peg.h"

namespace editortest {

// Presses a tool of the open editor window as its toolbar would.
inline void SendTool(int id)
{
  HtmlEditorState& state = GetHtmlEditorState();
  ASSERT_TRUE(state.screen);
  wxCommandEvent event(wxEVT_MENU, id);
  event.SetEventObject(state.screen->GetFrame());
  state.screen->GetFrame()->GetEventHandler()->ProcessEvent(event);
}

// Runs a script in the open window's document; its result, "" without one.
inline std::string InEditor(const char* script)
{
  std::string out;
  if (gHtmlEditorCurrent)
    gHtmlEditorCurrent->RunBridgeScript(ToWx(script), &out);
  return out;
}

// Steps run one after another from a timer while a modal window runs; a step
// that returns false is tried again at the next tick.
class Steps : public wxTimer {
 public:
  explicit Steps(std::vector<std::function<bool()>> steps) : steps_(std::move(steps)) { Start(150); }
  void Notify() override
  {
    // Like the user, a step waits while the editor waits for a script.
    if (CTHtmlEditor::IsScriptRunning())
      return;
    if (next_ >= steps_.size()) {
      Stop();
      return;
    }
    size_t current = next_;
    // A step may open a modal window whose loop keeps the timer firing: the
    // following steps then run inside it.
    next_ = current + 1;
    if (!steps_[current]())
      next_ = current;
  }
  bool Done() const { return next_ >= steps_.size(); }

 private:
  std::vector<std::function<bool()>> steps_;
  size_t next_ = 0;
};

}  // namespace editortest
