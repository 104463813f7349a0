#pragma once
// Helpers of the tests that drive the HTML editor window.

#include <gtest/gtest.h>

#include <wx/event.h>
#include <wx/frame.h>

#include "htmledit/htmleditwindow.h"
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

}  // namespace editortest
