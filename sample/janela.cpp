// The main window: one button per task of the application.
#include <string>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "base/messages.h"
#include "platform/textconv.h"
#include "sample/clientes.h"

namespace {

class MainWindow : public wxFrame {
 public:
  explicit MainWindow(const std::string& folder)
      : wxFrame(nullptr, wxID_ANY, ToWx("Clientes - exemplo Vantiro")), folder_(folder)
  {
    auto* panel = new wxPanel(this);
    auto* column = new wxBoxSizer(wxVERTICAL);
    const struct {
      int id;
      const char* label;
    } buttons[] = {
        {CMD_CUSTOMERS, "Clientes"},
        {CMD_TOTALS, "Totais"},
        {CMD_REPORT_PDF, "Relatório em PDF"},
        {CMD_REPORT_PREVIEW, "Visualizar relatório"},
        {CMD_LETTER, "Modelo de carta"},
    };
    for (const auto& b : buttons)
      column->Add(new wxButton(panel, b.id, ToWx(b.label)), 0, wxEXPAND | wxALL, 6);
    panel->SetSizer(column);
    // The room the buttons need is the window's client area, never its
    // whole size: GTK learns the size of the window manager's title bar and
    // borders only once the window is on the screen, and a whole size fixed
    // before would then leave the last button without their height.
    need_ = column->GetMinSize();
    SetClientSize(need_);
    Bind(wxEVT_SIZE, &MainWindow::OnSize, this);
    Bind(wxEVT_BUTTON, &MainWindow::OnButton, this);
  }

 private:
  void OnSize(wxSizeEvent& event)
  {
    // Never smaller than the buttons: the decorations learned late, or the
    // user, would squeeze them. A size with no client area at all is one GTK
    // passes through on the way, not one to answer.
    const wxSize client = GetClientSize();
    if (client.x > 1 && client.y > 1 && (client.x < need_.x || client.y < need_.y))
      SetClientSize(client.x < need_.x ? need_.x : client.x, client.y < need_.y ? need_.y : client.y);
    // The frame lays its one panel over the client area.
    event.Skip();
  }

  void OnButton(wxCommandEvent& event)
  {
    switch (event.GetId()) {
      case CMD_CUSTOMERS:
        OpenCustomersList(this);
        break;
      case CMD_TOTALS:
        ShowMessage(CustomerTotals(), MSG_OK_INFO);
        break;
      case CMD_REPORT_PDF: {
        const std::string pdf = folder_ + "/clientes.pdf";
        if (PrintCustomersToPdf(this, pdf))
          ShowMessage(CTovVar(("Relatório gravado em " + pdf).c_str()), MSG_OK_INFO);
        break;
      }
      case CMD_REPORT_PREVIEW:
        PreviewCustomers(this, gCustomersPrinter);
        break;
      case CMD_LETTER:
        EditLetterTemplate(this, folder_ + "/carta.html");
        break;
    }
  }

  std::string folder_;
  wxSize need_;
};

}  // namespace

wxFrame* OpenMainWindow(const std::string& folder)
{
  auto* frame = new MainWindow(folder);
  frame->Show();
  return frame;
}
