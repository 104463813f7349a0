// The preview window under the test display: paging with the toolbar,
// scrolling, and printing all, the current or typed pages ("T", "A", "S")
// on the job's printer, checked in what the private CUPS queue received.
#include <gtest/gtest.h>

#include <wx/font.h>

#include "platform/textconv.h"
#include "printguitest.h"
#include "printtest.h"
#include "reports/preview.h"
#include "reports/printer.h"
#include "screens/gui_fixture.h"
#include "screens/tovctrl.h"

namespace {

class PreviewGuiTest : public printtest::SchedulerGuiTest {};

// A preview job of `sheets` sheets, "Pagina n" on each.
void RecordSheets(CTovPrinter& printer, int sheets)
{
  ASSERT_TRUE(printer.StartDocument("Previsto", nullptr));
  for (int sheet = 1; sheet <= sheets; ++sheet) {
    printer.StartPage();
    wxDC* dc = printer.GetPageDC(0, false);
    ASSERT_NE(dc, nullptr);
    dc->SetFont(wxFont(wxFontInfo(28).FaceName(wxString::FromAscii("Liberation Sans"))));
    dc->DrawText(ToWx(("Pagina " + std::to_string(sheet)).c_str()), 800, 800);
    dc->SetBrush(*wxTRANSPARENT_BRUSH);
    dc->DrawRectangle(600, 600, 3600, 600);
    printer.EndPage();
  }
  printer.EndDocument();
}

// Saves what the screen shows of the frame's client area as a PNG artefact
// (the whole maximised frame reaches past the screen's edge, which the X
// server does not read).
bool SaveClientShot(wxFrame* frame, const std::string& name)
{
  guitest::Pump(200);
  wxImage image = guitest::Capture(frame, wxRect(wxPoint(0, 0), frame->GetClientSize()));
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
    wxInitAllImageHandlers();
  return image.SaveFile(wxString::FromUTF8((guitest::ArtefactFolder() + "/" + name + ".png").c_str()),
                        wxBITMAP_TYPE_PNG);
}

void Tool(CTovPreview* preview, int id)
{
  wxCommandEvent event(wxEVT_MENU, id);
  event.SetEventObject(preview->GetFrame());
  preview->GetFrame()->GetEventHandler()->ProcessEvent(event);
  guitest::Pump(30);
}

void ScrollBy(CTovPreview* preview, wxEventType type, int orientation)
{
  wxScrollWinEvent event(type, 0, orientation);
  preview->Scroll(event);
}

// The page texts of the printer's last job.
std::string LastJobPages(CTovPrinter& printer)
{
  return printtest::PageTexts(printtest::WaitForCapture(printer.GetJobId()).data);
}

}  // namespace

TEST_F(PreviewGuiTest, PagesForwardAndBackScrollsAndPrintsTheChosenPages)
{
  CTovPrinter printer("VantiroPPD", nullptr, true);
  ASSERT_TRUE(printer.IsOpen());
  RecordSheets(printer, 4);
  ASSERT_EQ(printer.GetFinishedPages().size(), 4u);

  auto* preview = new CTovPreview(nullptr, printer.GetFinishedPages(), "Previsualizando - Previsto", &printer);
  preview->ShowPreview(false);
  guitest::Pump(300);
  EXPECT_EQ(preview->GetPageIndex(), 0);
  // The queue's A4 (595 x 842 points) at 96 dpi.
  EXPECT_EQ(preview->GetPageWidth(), 793);
  EXPECT_EQ(preview->GetPageHeight(), 1123);
  EXPECT_EQ(preview->GetScrollX(), 50);
  EXPECT_EQ(preview->GetScrollY(), 50);

  struct {
    int tool;
    int expected;
  } steps[] = {{PREVIEW_NEXT, 1},     {PREVIEW_NEXT, 2},  {PREVIEW_NEXT, 3}, {PREVIEW_NEXT, 3},
               {PREVIEW_PREVIOUS, 2}, {PREVIEW_FIRST, 0}, {PREVIEW_PREVIOUS, 0}, {PREVIEW_LAST, 3}};
  for (auto& step : steps) {
    Tool(preview, step.tool);
    EXPECT_EQ(preview->GetPageIndex(), step.expected) << "tool " << step.tool;
  }

  // Arrows move one pixel across and twenty down; a page change goes back
  // to the page's top-left corner.
  ScrollBy(preview, wxEVT_SCROLLWIN_LINEUP, wxHORIZONTAL);
  ScrollBy(preview, wxEVT_SCROLLWIN_LINEDOWN, wxVERTICAL);
  EXPECT_EQ(preview->GetScrollX(), 49);
  EXPECT_EQ(preview->GetScrollY(), 70);
  // The page is narrower than the maximised window: it rests at 50.
  ASSERT_LT(preview->GetPageWidth(), preview->GetCanvas()->GetClientSize().x);
  ScrollBy(preview, wxEVT_SCROLLWIN_BOTTOM, wxHORIZONTAL);
  EXPECT_EQ(preview->GetScrollX(), 50);
  ScrollBy(preview, wxEVT_SCROLLWIN_TOP, wxVERTICAL);
  EXPECT_EQ(preview->GetScrollY(), 0);
  ScrollBy(preview, wxEVT_SCROLLWIN_LINEUP, wxVERTICAL);
  EXPECT_EQ(preview->GetScrollY(), 0);
  // The page can be scrolled until 50 pixels show past its bottom.
  ScrollBy(preview, wxEVT_SCROLLWIN_BOTTOM, wxVERTICAL);
  EXPECT_EQ(preview->GetScrollY(), preview->GetRangeY());
  EXPECT_EQ(preview->GetRangeY(), 1123 + 100 - preview->GetCanvas()->GetClientSize().y);
  Tool(preview, PREVIEW_PREVIOUS);
  guitest::Pump(200);
  EXPECT_EQ(preview->GetScrollX(), 50);
  EXPECT_EQ(preview->GetScrollY(), 50);
  EXPECT_TRUE(SaveClientShot(preview->GetFrame(), "preview_page3"));
  // Scrolled to the very top left: light surroundings, then the page's
  // border line, then the white page.
  ScrollBy(preview, wxEVT_SCROLLWIN_TOP, wxHORIZONTAL);
  ScrollBy(preview, wxEVT_SCROLLWIN_TOP, wxVERTICAL);
  // The canvas repaints when the event loop gets to it, later on a busy
  // machine: the corner is read once it shows the page.
  wxImage shown;
  guitest::PumpUntil(
      [&] {
        shown = guitest::Capture(preview->GetCanvas(), wxRect(0, 0, 60, 60));
        return wxColour(shown.GetRed(10, 10), shown.GetGreen(10, 10), shown.GetBlue(10, 10)) ==
                   wxColour(255, 255, 248) &&
               wxColour(shown.GetRed(55, 55), shown.GetGreen(55, 55), shown.GetBlue(55, 55)) == *wxWHITE;
      },
      5000);
  EXPECT_EQ(wxColour(shown.GetRed(10, 10), shown.GetGreen(10, 10), shown.GetBlue(10, 10)), wxColour(255, 255, 248));
  EXPECT_EQ(wxColour(shown.GetRed(49, 55), shown.GetGreen(49, 55), shown.GetBlue(49, 55)), *wxBLACK);
  EXPECT_EQ(wxColour(shown.GetRed(55, 55), shown.GetGreen(55, 55), shown.GetBlue(55, 55)), *wxWHITE);
  EXPECT_TRUE(SaveClientShot(preview->GetFrame(), "preview_corner"));

  ASSERT_TRUE(preview->PrintPages(CTovVar("T"), CTovVar("")));
  EXPECT_EQ(LastJobPages(printer), "Pagina 1|Pagina 2|Pagina 3|Pagina 4|");
  ASSERT_TRUE(preview->PrintPages(CTovVar("A"), CTovVar("")));
  EXPECT_EQ(LastJobPages(printer), "Pagina 3|");

  // "Selecionadas" through the print dialog, as a user fills it in.
  bool filled = printtest::WhileShown("Imprimir", printtest::SelectedPagesAnswer(" 2-3,1 "),
                                      [&] { Tool(preview, PREVIEW_PRINT); });
  EXPECT_TRUE(filled);
  EXPECT_EQ(LastJobPages(printer), "Pagina 2|Pagina 3|Pagina 1|");

  preview->GetFrame()->Close(true);
  guitest::Pump(100);
}

TEST_F(PreviewGuiTest, OnePageJobStaysOnItsPage)
{
  CTovPrinter printer("VantiroPPD", nullptr, true);
  RecordSheets(printer, 1);
  auto* preview = new CTovPreview(nullptr, printer.GetFinishedPages(), "Previsualizando - Um", &printer);
  preview->ShowPreview(false);
  guitest::Pump(100);
  for (int tool : {PREVIEW_NEXT, PREVIEW_LAST, PREVIEW_PREVIOUS, PREVIEW_FIRST}) {
    Tool(preview, tool);
    EXPECT_EQ(preview->GetPageIndex(), 0);
  }
  preview->GetFrame()->Close(true);
  guitest::Pump(100);
}

// At the end of a preview job the printer shows the preview modally and
// returns when it is closed.
TEST_F(PreviewGuiTest, FinishJobOpensThePreviewModally)
{
  CTovPrinter printer("VantiroPPD", nullptr, true);
  printer.ShowProgress(nullptr, "Previsto");
  RecordSheets(printer, 2);
  bool seen = printtest::WhileShown(
      "Previsualizando - Previsto",
      [](CTovFrame* frame) {
        auto* preview = static_cast<CTovPreview*>(frame->GetOwner());
        EXPECT_EQ(preview->GetPageCount(), 2);
        frame->Close(true);
      },
      [&] { EXPECT_TRUE(printer.FinishJob()); });
  EXPECT_TRUE(seen);
  EXPECT_EQ(printer.GetProgressDialog(), nullptr);
}
