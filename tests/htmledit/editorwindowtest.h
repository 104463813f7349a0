#pragma once
// Helpers of the tests that drive the HTML editor window.

#include <string>

#include <gtest/gtest.h>

#include <wx/event.h>
#include <wx/frame.h>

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

}  // namespace editortest
