#pragma once
// A grid on the test display: a frame with the given title holding a grid
// and a button after it (so Tab has somewhere to go), plus an event log.

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "grid/grideditors.h"
#include "grid/tovgrid.h"
#include "platform/textconv.h"
#include "screens/gui_fixture.h"

namespace gridtest {

// The record grids' look: ivory cells, all borders, resizable, dark-blue selection.
inline Grid_Format DefaultFormat()
{
  return MakeGridFormat(0xF0FFFF, 0x8F, 0x000000, 0x5C0000, 0xFFFFFF);
}

using Logged = std::tuple<int32_t, int32_t, int32_t>;  // code, line, column

struct GridWindow {
  wxFrame* frame = nullptr;
  wxPanel* panel = nullptr;
  TovGrid* grid = nullptr;
  wxButton* after = nullptr;
  std::vector<Logged> log;

  GridWindow(const char* title, int32_t flags, wxSize size = wxSize(460, 260))
  {
    frame = new wxFrame(nullptr, wxID_ANY, ToWx(title), wxPoint(40, 40), wxSize(size.x + 40, size.y + 90));
    panel = new wxPanel(frame);
    grid = new TovGrid(panel, 4000, wxPoint(0, 0), size, flags, DefaultFormat(), 22, 44);
    after = new wxButton(panel, wxID_ANY, wxString::FromAscii("depois"), wxPoint(0, size.y + 10));
    grid->Bind(GridEventTag(), [this](TGridEvent& e) {
      log.emplace_back(e.GetCode(), e.GetLine(), e.GetColumn());
      e.Skip();
    });
  }
  ~GridWindow()
  {
    if (frame)
      frame->Destroy();
    guitest::Pump(30);
  }
  void Show()
  {
    frame->Show();
    frame->Raise();
    guitest::PumpUntil([this] {
      wxWindow* focus = wxWindow::FindFocus();
      return focus && wxGetTopLevelParent(focus) == frame;
    });
    guitest::Pump(100);
  }
  // Codes logged so far, then forgotten.
  std::vector<Logged> Take()
  {
    std::vector<Logged> taken;
    taken.swap(log);
    return taken;
  }
  std::vector<int32_t> Codes()
  {
    std::vector<int32_t> codes;
    for (const Logged& l : Take())
      codes.push_back(std::get<0>(l));
    return codes;
  }
  wxPoint CellCentre(int32_t line, int32_t column) const
  {
    wxRect r = grid->GetCellRect(line, column);
    return wxPoint(r.x + r.width / 2, r.y + r.height / 2);
  }
};

// Text cells hold the text with its NUL.
inline void SetText(TovGrid* grid, int32_t line, int32_t column, const std::string& text)
{
  grid->SetCellValue(line, column, text.c_str(), int32_t(text.size() + 1));
}

}  // namespace gridtest
