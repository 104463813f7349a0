/*
 * Shows the dialogs that come before a record form is printed, then starts each print through
 * PrintForm. PrintRecordForms shows its dialog once per pass and keeps its state in gForms, so the
 * "Formulários" button handler can reopen the forms register and refill the form choice while the
 * dialog is shown. PrintTCadRecord keeps its choices in the controller's print settings and shows
 * its dialog again after each print, until the user cancels. Its page routine reaches the
 * controller only through gCurrentPrintTCad, which must be set before PrintForm runs.
 */
#include "reports/recordprint.h"

#include <string>

#include <wx/frame.h>

#include "base/text.h"
#include "database/tovtable.h"
#include "grid/recordprinthook.h"
#include "grid/tovtcad.h"
#include "reports/formchoice.h"
#include "reports/printerchoice.h"
#include "screens/choice.h"
#include "screens/controls.h"
#include "screens/formdata.h"
#include "screens/peg.h"
#include "screens/selcad.h"

// Read by ForwardToCurrentTCad on every sheet; PrintTCadRecord sets it just before each job.
CTTCad* gCurrentPrintTCad = nullptr;

namespace {

// Unlike the progress window, these dialogs keep a close box and system menu, so the user may
// leave them without choosing.
constexpr long kDialogStyle = wxCAPTION | wxCLIP_CHILDREN | wxFULL_REPAINT_ON_RESIZE | wxCLOSE_BOX | wxSYSTEM_MENU |
                              wxFRAME_FLOAT_ON_PARENT | wxFRAME_NO_TASKBAR;
constexpr int32_t kLabelWidth = 90;

// What the "Formulários" button of PrintRecordForms needs while its dialog
// is shown.
struct FormsDialogState {
  // The form class or stream PrintRecordForms was given, which the register is opened on.
  CTovVar form;
  CTovVar formKeys;
  // Null except while a dialog of PrintRecordForms with a form choice is running, so a click
  // outside such a dialog refills nothing.
  CTChoice* formChoice = nullptr;
  CTovVar* classDefinitions = nullptr;
  CTForm_Data* values = nullptr;
  CTovVar* propertyDefinitions = nullptr;
  HtmlMark* marks = nullptr;
  int32_t registerRights = 0;
};
FormsDialogState gForms;

// Only the text "S" counts as ticked; anything else, including an empty value, reads as unticked.
bool Ticked(const CTovVar& check) { return std::string(check.GetText()) == "S"; }

// Record printing keeps no class or property definitions and no marks: the
// designer opened from the register then starts from its own.
int32_t OpenRegister(wxWindow* parent, const CTovVar& formClass, CTForm_Data* values, int32_t rights)
{
  FormRegisterOpener opener = GetFormRegisterOpener();
  // Returns 0 when no register opener is installed.
  return opener ? opener(parent, formClass, values, nullptr, rights, nullptr, nullptr) : 0;
}

// The index of a value in a list (base 1) as a choice entry; -1 when absent.
int32_t EntryOf(const CTovVar& list, const CTovVar& value)
{
  if (!list.IsList() || list.Count() == 0)
    return -1;
  // Subtracting the list's base makes the entry count from 0: in a list whose base is 1, a value
  // found at item 3 gives entry 2.
  return ListFind(list, value, 0) - list.Base();
}

CTovVar EntryValue(const CTovVar& list, int32_t entry)
{
  // Non-list values, negative entries and entries past the end all give an empty CTovVar, which
  // PrintTCadRecord tests with IsNull.
  if (!list.IsList() || entry < 0 || entry >= list.Count())
    return CTovVar();
  return list.Item(list.Base() + entry);
}

void AddChoiceField(CTovPeg* dialog, const char* label, CTChoice* choice, CTovVar* value)
{
  dialog->AddVariableField(label, choice, value, PEG_EDITABLE, kLabelWidth, PLACE_RIGHT, STRETCH_HORIZONTAL);
}

void AddCheckField(CTovPeg* dialog, wxWindow* page, const char* caption, CTovVar* value)
{
  dialog->AddVariableField(nullptr, new CTCheck(page, wxID_ANY, caption, 140), value, PEG_EDITABLE, 0, PLACE_RIGHT,
                           STRETCH_NONE);
}

// A static object, so its constructor runs before main and routes the controller's print and
// forms-register hooks to the two functions below.
struct InstallRecordPrintHooks {
  InstallRecordPrintHooks()
  {
    RecordPrintHooks hooks;
    hooks.printRecord = &PrintTCadRecord;
    hooks.openFormsRegister = &OpenTCadFormsRegister;
    SetRecordPrintHooks(hooks);
  }
} gInstallRecordPrintHooks;

}  // namespace

bool PrintRecordForms(wxWindow* parent, CTovVar title, CTovVar form, PrintSetupCallback setup,
                      PageCallback pageCallback, CTovVar* classDefinitions, CTForm_Data* values,
                      int32_t registerRights, CTovVar* propertyDefinitions, int32_t passes, int32_t* pageNumber,
                      int32_t logicalPrinter, HtmlMark* marks)
{
  // Filled before any dialog is built, because the button handler reads only these globals.
  gForms.form = form;
  gForms.formKeys = CTovVar(ListDim{0, 1});
  gForms.formChoice = nullptr;
  gForms.classDefinitions = classDefinitions;
  gForms.values = values;
  gForms.propertyDefinitions = propertyDefinitions;
  gForms.marks = marks;
  gForms.registerRights = registerRights;
  CTForm_Data ownValues;
  // The setup callback and PrintForm always get a value store; without one from the caller, a
  // local one lasts for the whole call.
  if (!values)
    values = &ownValues;

  // A binary form is a stream that is printed as it is: no form choice and no "Formulários"
  // button.
  const bool stream = form.GetType() == VAR_BINARY;
  const std::string titleText = title.GetText();
  const std::string caption = "Impressão: " + titleText;
  CTovVar chosen(int32_t(0));
  CTovVar preview("N");
  CTovVar printer = logicalPrinter == -1 ? GetDefaultPrinterName() : GetLogicalPrinter(logicalPrinter);
  CTovVar printers(ListDim{0, 1});
  // chosen, preview and printer live outside the loop, so each pass shows the choices of the pass
  // before. With passes of 0 or less, no dialog is shown and the result is true.
  for (; passes > 0; --passes) {
    auto* dialog = new CTovPeg(parent, caption.c_str(), false, nullptr,
                               kDialogStyle | wxMAXIMIZE_BOX | wxRESIZE_BORDER);
    wxWindow* page = dialog->AddPage("Formulário");
    if (setup) {
      // Each pass hands the setup callback a fresh definitions list, so definitions from an
      // earlier pass do not pile up.
      if (classDefinitions)
        *classDefinitions = CTovVar(ListDim{0, 1});
      setup(classDefinitions, values, dialog);
    }
    if (!stream) {
      gForms.formChoice = new CTChoice(page, wxID_ANY, 200, 0);
      AddChoiceField(dialog, "Formulário", gForms.formChoice, &chosen);
      dialog->AddControl(nullptr, new CTButton(page, kFormsButtonId, "Formulários", 140), 0, PLACE_RIGHT,
                         STRETCH_NONE);
      dialog->NewRow();
    }
    auto* printerChoice = new CTChoice(page, wxID_ANY, 200, 0);
    AddChoiceField(dialog, "Impressora", printerChoice, &printer);
    AddCheckField(dialog, page, "Previsualizar", &preview);
    dialog->EndSection();
    dialog->Bind(wxEVT_BUTTON, &FormsButtonClicked, kFormsButtonId);
    if (!stream) {
      FillFormChoice(gForms.formChoice, gForms.formKeys, form);
      // The choice is given the form keys as its item values; chosen is then passed to PrintForm
      // as the form key.
      gForms.formChoice->SetItemValues(&gForms.formKeys);
    }
    FillPrinterChoice(printerChoice, printers);
    printerChoice->SetItemValues(&printers);
    // The dialog goes with its frame when the run ends.
    const int32_t answer = dialog->Run(true, 0, false);
    gForms.formChoice = nullptr;
    // A cancel on any pass returns false, even after earlier passes have printed.
    if (answer == 0)
      return false;
    CTovVar key = stream ? form : chosen;
    PrintForm(parent, printer, key, pageCallback, titleText.c_str(), values, Ticked(preview), 0, 1, CTovVar(""),
              false, pageNumber, marks, nullptr);
  }
  return true;
}

void FormsButtonClicked(CTovJan* dialog, wxEvent*)
{
  OpenRegister(dialog ? dialog->GetFrame() : nullptr, gForms.form, gForms.values, gForms.registerRights);
  if (!gForms.formChoice)
    return;
  FillFormChoice(gForms.formChoice, gForms.formKeys, gForms.form);
  if (gForms.formChoice->GetCount() > 0)
    gForms.formChoice->SetSelection(0);
}

bool ForwardToCurrentTCad(CTovPrinter* printer, CTF_Form* form, int32_t page, PrintJobState* state, wxDC* dc,
                          CTovVar formKey)
{
  // With no controller set, the job ends after its first sheet.
  return gCurrentPrintTCad ? gCurrentPrintTCad->PrintPage(printer, form, page, state, dc, formKey) : false;
}

void PrintTCadRecord(CTTCad* controller, CTovJan* screen)
{
  if (!controller)
    return;
  wxWindow* parent = screen ? screen->GetFrame() : nullptr;
  CTTCad::PrintSettings& settings = controller->GetPrintSettings();
  CTovTable* table = controller->GetTable();
  // Kept so the list can return to this record when the dialog is cancelled; -1 only when there is
  // no table, in which case nothing is restored.
  const int64_t recno = table ? table->GetRecno() : -1;
  const std::string titleText = controller->GetTitle().GetText();
  const std::string caption = "Impressão: " + titleText;
  CTovVar preview("N");
  CTovVar textFile("N");
  CTovVar printer = GetDefaultPrinterName();
  // Entry 0: the first form is offered on the first showing.
  settings.chosenForm = CTovVar(int32_t(0));
  bool first = true;
  for (;;) {
    settings.classDefinitions = CTovVar(ListDim{0, 1});
    auto* dialog = new CTovPeg(parent, caption.c_str(), false, nullptr, kDialogStyle);
    // The frame carries the controller, which the "Formulários" handler looks up through
    // CTTCad::Of.
    dialog->GetFrame()->SetClientData(controller);
    wxWindow* page = dialog->AddPage("Formulário");
    controller->SetupPrintDialog(&settings.classDefinitions, controller->GetNamedValues(), dialog);
    // Both choices are bound to entry indexes.
    CTovVar printerEntry(int32_t(-1));
    settings.formChoice = new CTChoice(page, wxID_ANY, 200, 0);
    AddChoiceField(dialog, "Formulário", settings.formChoice, &settings.chosenForm);
    dialog->AddControl(nullptr, new CTButton(page, kFormsButtonId, "Formulários", 140), 0, PLACE_RIGHT,
                       STRETCH_NONE);
    dialog->NewRow();
    settings.printerChoice = new CTChoice(page, wxID_ANY, 200, 0);
    AddChoiceField(dialog, "Impressora", settings.printerChoice, &printerEntry);
    AddCheckField(dialog, page, "Previsualizar", &preview);
    dialog->NewRow();
    AddCheckField(dialog, page, "Gerar arquivo", &textFile);
    dialog->EndSection();
    dialog->Bind(wxEVT_BUTTON, &TCadFormsButtonClicked, kFormsButtonId);
    FillFormChoice(settings.formChoice, settings.formKeys, controller->GetFormClass());
    FillPrinterChoice(settings.printerChoice, settings.printers);
    // The first showing offers the first form; later ones the form printed
    // last.
    if (!first)
      settings.chosenForm = CTovVar(EntryOf(settings.formKeys, settings.chosenForm));
    // When printer is "" (a form was chosen but no printer), the lookup finds no entry and the
    // printer choice is left blank.
    printerEntry = CTovVar(EntryOf(settings.printers, printer));
    first = false;
    const int32_t answer = dialog->Run(true, 0, false);
    settings.formChoice = nullptr;
    settings.printerChoice = nullptr;
    if (answer == 0) {
      // The jobs moved the table: the list stands on its record again.
      if (table) {
        table->Rollback();
        table->GoTo(recno, true);
      }
      return;
    }
    const CTovVar formKey = EntryValue(settings.formKeys, settings.chosenForm.ToInt());
    const CTovVar printerName = EntryValue(settings.printers, printerEntry.ToInt());
    // No form chosen: nothing prints and the dialog comes back, keeping the chosen printer or
    // falling back to the default.
    if (formKey.IsNull()) {
      settings.chosenForm = CTovVar(int32_t(0));
      printer = printerName.IsNull() ? GetDefaultPrinterName() : printerName;
      continue;
    }
    // Stored as a key, not an entry, so the next showing can find the same form again after the
    // register may have reordered the list.
    settings.chosenForm = formKey;
    if (printerName.IsNull()) {
      printer = CTovVar("");
      continue;
    }
    printer = printerName;
    // Must be set before PrintForm, because ForwardToCurrentTCad reads it on every sheet.
    gCurrentPrintTCad = controller;
    CTovVar key = settings.chosenForm;
    PrintForm(parent, printer, key, &ForwardToCurrentTCad, titleText.c_str(), controller->GetNamedValues(),
              Ticked(preview), 0, 1, CTovVar(""), Ticked(textFile), nullptr, nullptr, nullptr);
  }
}

void OpenTCadFormsRegister(CTTCad* controller, CTovPeg* dialog)
{
  if (!controller)
    return;
  CTTCad::PrintSettings& settings = controller->GetPrintSettings();
  OpenRegister(dialog ? dialog->GetFrame() : nullptr, controller->GetFormClass(), controller->GetNamedValues(),
               int32_t(uint32_t(controller->GetRights()) >> 16));
  if (!settings.formChoice)
    return;
  FillFormChoice(settings.formChoice, settings.formKeys, controller->GetFormClass());
  // Unlike FormsButtonClicked, no form is preselected after refilling: the user must pick again.
  settings.formChoice->SetSelection(wxNOT_FOUND);
}

void TCadFormsButtonClicked(CTovJan* dialog, wxEvent*)
{
  if (CTTCad* controller = CTTCad::Of(dialog))
    controller->OpenFormsRegister(static_cast<CTovPeg*>(dialog));
}
