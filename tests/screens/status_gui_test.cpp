// The status window on a real display: one line of text while every other
// window of the program is disabled.
#include <atomic>
#include <chrono>
#include <thread>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/weakref.h>

#include "gui_fixture.h"
#include "platform/textconv.h"
#include "screens/controls.h"
#include "screens/status.h"

namespace {

// Checks the status window on a real display using the GuiTest fixture's pump, click and
// screenshot helpers. The first test wires a click counter to a button in an ordinary frame and
// proves the button works. It then opens a read-only CTovSta with one label and expects the other
// frame to be disabled and clicks on it to be ignored. After Close it expects the status frame to
// be gone and clicks to count again. The second test calls Update and CloseFromAnyThread from a
// worker thread, and the frame disappears only once the main thread pumps events.
class StatusWindowTest : public GuiTest {};

TEST_F(StatusWindowTest, OtherWindowsIgnoreClicksWhileItIsOpen)
{
  wxFrame* other = new wxFrame(nullptr, wxID_ANY, wxString(L"Outra janela"), wxPoint(50, 50), wxSize(300, 150));
  wxPanel* panel = new wxPanel(other);
  wxButton* button = new wxButton(panel, wxID_ANY, wxString(L"Clique"), wxPoint(20, 20), wxSize(120, 40));
  int clicks = 0;
  button->Bind(wxEVT_BUTTON, [&](wxCommandEvent&) { ++clicks; });
  other->Show();
  guitest::Pump(300);
  guitest::ClickAt(button, wxPoint(60, 20));
  ASSERT_TRUE(guitest::PumpUntil([&] { return clicks == 1; })) << "the button works before";

  CTovSta* status = new CTovSta(nullptr, nullptr, wxCLIP_CHILDREN | wxSTAY_ON_TOP);
  EXPECT_TRUE(status->IsReadOnly());
  EXPECT_EQ(status->GetTable(), nullptr);
  CTStatic* label = new CTStatic(status->GetPanel(), "Inicializando...", 350);
  status->AddControl(nullptr, label, 90, PLACE_RIGHT, STRETCH_NONE);
  status->Open();
  // A weak reference becomes null when the frame is destroyed, which is how the later check tells
  // that Close destroyed the frame rather than hiding it.
  wxWeakRef<wxFrame> frame(status->GetFrame());
  EXPECT_TRUE(frame->IsShown());
  EXPECT_FALSE(other->IsEnabled());
  EXPECT_FALSE(frame->GetToolBar()) << "a read-only screen has no tools";
  label->SetLabel(ToWx("Abrindo banco de dados..."));
  status->Update();
  guitest::Pump(300);
  guitest::SaveScreenshot(status->GetFrame(), "screens_status_window");

  guitest::ClickAt(button, wxPoint(60, 20));
  guitest::Pump(300);
  // The count stays at 1 from the earlier click; a 2 would mean the disabled frame still took
  // input.
  EXPECT_EQ(clicks, 1) << "a click on another window is ignored";

  status->Close();
  guitest::Pump(200);
  EXPECT_FALSE(frame) << "closing destroys the window and the object";
  EXPECT_TRUE(other->IsEnabled());
  guitest::ClickAt(button, wxPoint(60, 20));
  EXPECT_TRUE(guitest::PumpUntil([&] { return clicks == 2; })) << "clicks work again";
  other->Destroy();
}

TEST_F(StatusWindowTest, WorkerThreadsNeitherRepaintNorTouchTheWindow)
{
  CTovSta* status = new CTovSta(nullptr, "Replicação", wxCLIP_CHILDREN | wxSTAY_ON_TOP);
  CTStatic* label = new CTStatic(status->GetPanel(), "Enviando pacotes", 350);
  status->AddControl(nullptr, label, 90, PLACE_RIGHT, STRETCH_NONE);
  status->Open();
  wxWeakRef<wxFrame> frame(status->GetFrame());

  std::atomic<bool> updated{false};
  std::atomic<long> took{0};
  std::thread worker([&] {
    auto start = std::chrono::steady_clock::now();
    status->Update();
    took = long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                    .count());
    updated = true;
    // The close is handed to the main thread.
    CTovSta::CloseFromAnyThread(status);
  });
  worker.join();
  EXPECT_TRUE(updated);
  // The test expects Update called from a worker to return within 100 ms instead of blocking.
  EXPECT_LT(took, 100);
  EXPECT_TRUE(frame) << "nothing was closed from the worker itself";
  // Only pumping the main thread's events lets the handed-over close run and clear the weak
  // reference.
  EXPECT_TRUE(guitest::PumpUntil([&] { return !frame; }));
}

}  // namespace
