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
    panel->SetSizerAndFit(column);
    Fit();
    Bind(wxEVT_BUTTON, &MainWindow::OnButton, this);
  }

 private:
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
};

}  // namespace

wxFrame* OpenMainWindow(const std::string& folder)
{
  auto* frame = new MainWindow(folder);
  frame->Show();
  return frame;
}
