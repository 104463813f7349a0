/*
 * Implements the record-screen controller. Open shows a table's record list without blocking, and
 * Select runs it as a modal chooser; both store the settings, open or borrow the table, and call
 * OnOpen and SetupList before the list's buttons are made. The free handlers below are bound to
 * the list and to each edit form, and reach the controller through the list's client object or the
 * form frame's client data. EditRecord starts a fresh transaction, waits for the row lock and runs
 * a CTovPeg form, read-only without the lock. editForm_ and goesAfterEdit_ let a list closed under
 * a running form put off the controller's destruction until the edit returns.
 */
#include "grid/tovtcad.h"

#include <cstring>
#include <string>

#include <wx/app.h>
#include <wx/frame.h>

#include "base/messages.h"
#include "base/text.h"
#include "database/dataset.h"
#include "database/rights.h"
#include "database/tovtable.h"
#include "grid/celleditors.h"
#include "grid/ctgrid.h"
#include "grid/recordprinthook.h"
#include "grid/tovcad.h"
#include "screens/choice.h"
#include "screens/controls.h"
#include "screens/events.h"
#include "screens/peg.h"
#include "screens/selcad.h"
#include "screens/valueedit.h"
#include "screens/waits.h"

namespace {

// Process-wide print callbacks; PrintRecord and OpenFormsRegister do nothing while their callback
// is empty.
RecordPrintHooks gRecordPrintHooks;

// Window style of each edit form and of the history window; EditRecord adds the maximize box and
// resize border for a resizable screen.
constexpr long kFormStyle = wxCAPTION | wxCLIP_CHILDREN | wxFULL_REPAINT_ON_RESIZE | wxCLOSE_BOX | wxSYSTEM_MENU |
                            wxFRAME_FLOAT_ON_PARENT | wxFRAME_NO_TASKBAR;
constexpr int32_t kHistoryGridId = 31126;
const char kLockQuestion[] = "Informações estão sendo \neditadas por outro usuário,\ndeseja abrir somente leitura?";
const char kRelockMessage[] = "Aguardando liberação das informações";
// Edit mask for the day-first digits that DayFirstTime produces.
const char kTimeMask[] = "99/99/9999 99:99:99";

void Tell(const char* text, wxWindow* parent)
{
  ShowMessage(CTovVar(text), MSG_OK_CENTRE, parent);
}

bool AskYes(const char* text)
{
  return ShowMessage(CTovVar(text), wxYES_NO | wxICON_QUESTION) == ANSWER_YES;
}

// The record list's handlers: each asks the controller the list belongs to.
CTTCad* ListOwner(CTovJan* screen)
{
  // Null when the screen is not a CTovLoc or its client object is not a controller; CreateList
  // sets the list's client object to its controller.
  auto* list = dynamic_cast<CTovLoc*>(screen);
  return list ? dynamic_cast<CTTCad*>(list->GetClientObject()) : nullptr;
}

void ListClosed(CTovJan* screen, wxEvent* event)
{
  // Skipped first so the close goes on to its default processing whatever the controller does.
  event->Skip();
  auto* close = static_cast<wxCloseEvent*>(event);
  // The list's own handler ran first and may have refused the close.
  if (close->GetVeto())
    return;
  if (CTTCad* controller = ListOwner(screen))
    controller->OnListClosed();
}

void ModalEnded(CTovJan* screen, wxEvent* event)
{
  // Fires when a modal chooser list ends; the selection is kept so that Select's caller can read
  // it after the list is gone.
  event->Skip();
  if (CTTCad* controller = ListOwner(screen))
    controller->StoreSelection();
}

void EditAsked(CTovJan* screen, wxEvent* event)
{
  if (CTTCad* controller = ListOwner(screen))
    controller->EditRecord(static_cast<CTovCad*>(screen), event->GetId() == 1);
}

void PrintAsked(CTovJan* screen, wxEvent*)
{
  if (CTTCad* controller = ListOwner(screen))
    controller->PrintRecord(screen);
}

// Veto events: skipped (passed on) when the controller agrees.
void BeforeDelete(CTovJan* screen, wxEvent* event)
{
  CTTCad* controller = ListOwner(screen);
  // With no controller the event always passes on, so a list without one is never blocked.
  event->Skip(!controller || controller->CanDelete());
}

void DeleteOne(CTovJan* screen, wxEvent* event)
{
  CTTCad* controller = ListOwner(screen);
  event->Skip(!controller || controller->CanDeleteRecord());
}

void InsertAsked(CTovJan* screen, wxEvent* event)
{
  CTTCad* controller = ListOwner(screen);
  event->Skip(!controller || controller->CanInsert());
}

void RecordCreated(CTovJan* screen, wxEvent* event)
{
  if (CTTCad* controller = ListOwner(screen))
    controller->OnRecordCreated();
  event->Skip();
}

// The list has already committed the new row: an insert whose form was not
// confirmed must not leave it behind empty.
void RecordInserted(CTovJan* screen, wxEvent* event)
{
  CTTCad* controller = ListOwner(screen);
  if (!controller) {
    event->Skip();
    return;
  }
  const bool saved = controller->LastEditSaved();
  // DiscardNewRecord is always called, even for an unconfirmed form, and the event is passed on
  // only when the edit was saved and the hook returned false.
  const bool discard = controller->DiscardNewRecord(saved) || !saved;
  event->Skip(!discard);
}

// The edit form's handlers.
void FormPrint(CTovJan* screen, wxEvent*)
{
  // CTTCad::Of finds the controller through the form frame's client data, which EditRecord sets
  // before the form is built.
  if (CTTCad* controller = CTTCad::Of(screen))
    controller->SaveAndPrint(static_cast<CTovPeg*>(screen));
}

void FormValidate(CTovJan* screen, wxEvent* event)
{
  CTTCad* controller = CTTCad::Of(screen);
  event->Skip(!controller || controller->ValidateForm());
}

void HistoryButton(CTovJan* screen, wxEvent*)
{
  if (CTTCad* controller = CTTCad::Of(screen))
    controller->ShowHistory();
}

void Focus(wxWindow* window)
{
  if (window)
    window->SetFocus();
}

// The list's record events the controller answers.
void BindRecordEvents(CTovCad* list)
{
  list->Bind(gRecordEditType, &EditAsked);
  list->Bind(gScreenPrintType, &PrintAsked);
  list->Bind(gRecordBeforeDeleteType, &BeforeDelete);
  list->Bind(gRecordDeleteType, &DeleteOne);
  list->Bind(gRecordInsertType, &InsertAsked);
  list->Bind(gRecordCreatedType, &RecordCreated);
  list->Bind(gRecordInsertedType, &RecordInserted);
}

}  // namespace

// Replaces every hook at once; a hook left empty turns its operation into a no-op.
void SetRecordPrintHooks(const RecordPrintHooks& hooks) { gRecordPrintHooks = hooks; }
const RecordPrintHooks& GetRecordPrintHooks() { return gRecordPrintHooks; }

CTovVar DayFirstTime(const CTovVar& time)
{
  const std::string t = time.GetText();
  // Text shorter than 14 characters, or with a non-digit among its first 14, comes back unchanged;
  // anything past the 14th character is left out of a reordered result.
  if (t.size() < 14 || t.find_first_not_of("0123456789") < 14)
    return CTovVar(t.c_str());
  // YYYYMMDDhhmmss becomes DDMMYYYYhhmmss: the day from positions 6-7, the month from 4-5 and the
  // year from 0-3, then the six time digits as they are.
  const std::string shown = t.substr(6, 2) + t.substr(4, 2) + t.substr(0, 4) + t.substr(8, 6);
  return CTovVar(shown.c_str());
}

const char* HistoryActionName(const CTovVar& function)
{
  const std::string f = function.GetText();
  const char c = f.empty() ? '\0' : f[0];
  // Only a single letter, or one followed by nothing but spaces, is named, in either case; an
  // empty text, any other letter or a longer word gives the error word.
  if (f.size() == 1 || (f.size() > 1 && f.find_first_not_of(' ', 1) == std::string::npos)) {
    if (c == 'I' || c == 'i')
      return "Inclusão";
    if (c == 'A' || c == 'a')
      return "Alteração";
    if (c == 'E' || c == 'e')
      return "Exclusão";
  }
  return "ERRO!!!";
}

CTTCad::CTTCad() : values_() {}

CTTCad::~CTTCad() { DropOwnTable(); }

CTTCad* CTTCad::Of(CTovJan* screen)
{
  // Reads the client data of the screen's frame as a controller; EditRecord puts the controller
  // there on each edit form's frame, and a null screen or frame gives null.
  if (!screen || !screen->GetFrame())
    return nullptr;
  return static_cast<CTTCad*>(screen->GetFrame()->GetClientData());
}

void CTTCad::Store(const char* title, const char* tableName, int32_t rights, const char* formClass, bool resizable)
{
  // Null texts are stored as empty ones.
  tableName_ = CTovVar(tableName ? tableName : "");
  resizable_ = resizable;
  title_ = CTovVar(title ? title : "");
  rights_ = rights;
  formClass_ = CTovVar(formClass ? formClass : "");
}

bool CTTCad::OpenOwnTable(const char* tableName)
{
  table_ = new CTovTable();
  // Marked as owned before opening, so that DropOwnTable also deletes it when the open fails,
  // leaving table_ null.
  ownTable_ = true;
  // IsOpen(true) makes a deferred positioning happen now.
  if (table_->Open(tableName, false, false, nullptr, -1) && table_->IsOpen(true))
    return true;
  Tell("Erro na abertura da tabela", nullptr);
  DropOwnTable();
  return false;
}

void CTTCad::DropOwnTable()
{
  // A borrowed table (a caller's table in Select) is only forgotten, never closed or deleted; a
  // second call finds table_ null and does nothing, as in the destructor after Select or
  // OnListClosed.
  if (table_ && ownTable_) {
    table_->Close();
    delete table_;
  }
  table_ = nullptr;
  ownTable_ = false;
}

CTovCad* CTTCad::CreateList(wxWindow* parent)
{
  // The list works on table_ itself; its client object is what ListOwner later reads back.
  list_ = new CTovCad(parent, title_.GetText(), table_);
  list_->SetClientObject(this);
  return list_;
}

void CTTCad::Open(wxWindow* parent, const char* title, const char* tableName, const char* codeColumn, int32_t rights,
                  int32_t initialKey, const char* formClass, bool resizable)
{
  Store(title, tableName, rights, formClass, resizable);
  // On failure the message has been shown and no list is made, so list_ stays null, which callers
  // can test with GetList.
  if (!OpenOwnTable(tableName))
    return;
  CTovCad* list = CreateList(parent);
  // OnOpen runs after the table is open and before SetupList, so a derived screen can open tables
  // nested in GetTable and prepare what its list setup uses.
  OnOpen();
  SetupList(list);
  // Bound before the list's own handlers, so they run after them.
  list->Bind(wxEVT_CLOSE_WINDOW, &ListClosed);
  BindRecordEvents(list);
  // "Editar" is always there: without the edit right it shows read-only.
  list->CreateButtons(initialKey, codeColumn, rights | TCAD_EDIT, false);
}

int32_t CTTCad::Select(wxWindow* parent, CTovTable* table, const char* title, const char* tableName,
                       const char* codeColumn, int32_t rights, int32_t initialKey, const char* formClass,
                       bool resizable, CTovVar fixedFilter)
{
  Store(title, tableName, rights, formClass, resizable);
  if (table) {
    table_ = table;
    ownTable_ = false;
    // A caller's table is used as it stands and is never closed here; IsOpen(true) only completes
    // its pending positioning.
    table_->IsOpen(true);
  } else if (!OpenOwnTable(tableName)) {
    return 0;
  }
  if (!table_->IsOpen()) {
    Tell("Erro na abertura da tabela", nullptr);
    DropOwnTable();
    return 0;
  }
  CTovCad* list = CreateList(parent);
  list->SetFixedFilter(fixedFilter);
  OnOpen();
  SetupList(list);
  list->Bind(gScreenModalEndType, &ModalEnded);
  BindRecordEvents(list);
  list->CreateButtons(initialKey, codeColumn, rights | TCAD_EDIT | LOC_TOOL_CONFIRM, false);

  int32_t result = 0;
  bool chosen = false;
  // A table already standing on a record edits that record first; a saved edit closes the list and
  // answers with that record's RECNO as a one-element selection, without showing the chooser.
  if (table_->IsOpen() && !table_->IsEof()) {
    const int64_t recno = table_->GetRecno();
    EditRecord(list, false);
    if (lastEditSaved_) {
      list->GetFrame()->Close(false);
      Focus(parent);
      selection_ = CTovVar(ListDim{1, 1});
      selection_.Item(1) = CTovVar(recno);
      result = 1;
      chosen = true;
    }
  }
  if (!chosen)
    result = list->ShowModal(false, nullptr);
  // The list is gone after ShowModal or Close, so it is forgotten before OnClose; the controller
  // is deleted at idle time, after the caller has read GetSelection.
  list_ = nullptr;
  OnClose();
  wxTheApp->ScheduleForDestruction(this);
  DropOwnTable();
  return result;
}

bool CTTCad::WaitForLock()
{
  // Kept so that each retry returns to the same row in a new transaction.
  const int64_t recno = table_->GetRecno();
  int32_t failures = 0;
  for (;;) {
    if (table_->LockRecord())
      return true;
    // The first question comes on the fifth failed attempt; failures is then set back to 1, so
    // later questions come on every fourth failure. A yes gives up the lock and leaves the form
    // read-only.
    if (failures < 4) {
      ++failures;
    } else {
      failures = 0;
      if (AskYes(kLockQuestion))
        return false;
      ++failures;
    }
    WaitPumpingEvents(CTovCad::GetLockRetryPause());
    table_->Rollback();
    // The renewed transaction sees the newest row, or that it is gone.
    if (!table_->GoTo(recno, true) || table_->IsEof())
      return false;
  }
}

void CTTCad::EditRecord(CTovCad* list, bool newRecord)
{
  if (!table_)
    return;
  const int64_t recno = table_->GetRecno();
  // Rolling back first starts a fresh transaction, so the lock and the row GoTo reads are current.
  table_->Rollback();
  // LockOnEdit is asked before CanEdit. A screen that wants no lock still gets a form, but a
  // read-only one, since editable needs the lock.
  const bool lockWanted = LockOnEdit();
  if (!CanEdit())
    return;
  const bool locked = lockWanted && WaitForLock();
  // The row the table was left on may be older than what another user saved
  // meanwhile: the form shows the row as it is under the lock just taken (or,
  // read-only, as it is now), and a row that is gone is not edited at all.
  if (!table_->GoTo(recno, true) || table_->IsEof() || table_->GetRecno() != recno) {
    Tell("Item não encontrado", list ? list->GetFrame() : nullptr);
    table_->Rollback();
    return;
  }
  wxWindow* listFrame = list ? list->GetFrame() : nullptr;
  // The list waits for the form: closed meanwhile (the program ends), it
  // goes once the edit is over instead of under it.
  CTovFrameInUse listInUse(list ? list->GetFrame() : nullptr);
  Focus(listFrame);
  // A new record is editable under the lock even without the edit right; an unlocked row is always
  // read-only.
  const bool editable = locked && (newRecord || (rights_ & TCAD_EDIT));
  long style = kFormStyle;
  if (resizable_)
    style |= wxMAXIMIZE_BOX | wxRESIZE_BORDER;
  const std::string title = std::string(title_.GetText()) + " - Edição";
  auto* form = new CTovPeg(listFrame, title.c_str(), !editable, table_, style);
  // The frame's client data lets Of, and so FormPrint, FormValidate and HistoryButton, find this
  // controller.
  form->GetFrame()->SetClientData(this);
  // While editForm_ is set, OnListClosed leaves the controller alive for this call to finish.
  editForm_ = form;
  form->SetNoLoseChangesQuestion(false);
  form->Bind(gScreenPrintType, &FormPrint);
  form->Bind(gScreenValidateType, &FormValidate);
  BuildEditForm(form);
  form->EndSection();
  // The form goes with its frame when the run ends.
  lastEditSaved_ = form->Run(true, (rights_ & 0xFFFF) | TCAD_EDIT, resizable_) != 0;
  editForm_ = nullptr;
  // A list whose frame was destroyed during the run is not touched again.
  if (list && !listInUse.Alive()) {
    list = nullptr;
    listFrame = nullptr;
  }
  // With the list, EditFinished learns whether the form was saved; without it, the lock is given
  // back here by rolling back.
  if (list)
    list->EditFinished(lastEditSaved_);
  else
    table_->Rollback();
  Focus(listFrame);
  AfterEdit(lastEditSaved_);
  // The list closed while the form ran, so the destruction OnListClosed put off happens now.
  if (goesAfterEdit_) {
    goesAfterEdit_ = false;
    wxTheApp->ScheduleForDestruction(this);
    DropOwnTable();
    OnClosed();
  }
}

void CTTCad::SaveAndPrint(CTovPeg* form)
{
  if (!form)
    return;
  if (form->IsReadOnly()) {
    // Nothing to save and no lock to give back.
    PrintRecord(form);
    return;
  }
  // What is printed is what the form shows: refused data is not saved and
  // not printed.
  form->SaveFields(false, true);
  if (!form->Validate()) {
    form->LoadFields();
    return;
  }
  if (!form->SaveFields(true, true))
    return;
  PrintRecord(form);
  // The row is locked again, with kRelockMessage shown while waiting, so that the form can go on
  // editing after the print.
  if (!LockCurrentRow(table_, kRelockMessage, true, CTovVar(""))) {
    // The user gave up waiting: the form stays, read-only.
    for (int32_t i = 1; i <= form->GetFieldCount(); ++i)
      if (CTovCtrl* control = form->GetFieldControl(i))
        control->SetReadOnly(true);
    if (wxToolBar* tools = form->GetToolBar())
      tools->EnableTool(TOOL_CONFIRM, false);
    form->SetDefaultCommand(0);
    Tell("O registro foi liberado e está sendo editado por outro usuário;\n"
         "ele continua aberto somente para leitura.",
         form->GetFrame());
  }
  // The form then shows the row as the table holds it, whether or not the lock came back.
  form->LoadFields();
}

void CTTCad::PrintRecord(CTovJan* screen)
{
  if (gRecordPrintHooks.printRecord)
    gRecordPrintHooks.printRecord(this, screen);
}

void CTTCad::OpenFormsRegister(CTovPeg* dialog)
{
  if (gRecordPrintHooks.openFormsRegister)
    gRecordPrintHooks.openFormsRegister(this, dialog);
}

void CTTCad::StoreSelection()
{
  // Kept as the list's selected RECNOs; without a list the last selection stays.
  if (list_)
    selection_ = list_->GetSelectedRecnos();
}

void CTTCad::FocusList()
{
  if (list_)
    Focus(list_->GetFrame());
}

void CTTCad::SetListFilter(const CTovVar& value)
{
  if (list_)
    list_->SetFixedFilter(value);
}

void CTTCad::OnListClosed()
{
  StoreSelection();
  OnClose();
  // Forgotten before destruction is scheduled, so nothing later reaches the closing list through
  // list_.
  list_ = nullptr;
  // Closed under a record's form (the program ends): the form still works on
  // the table and its edit returns into this object, which goes after it.
  if (editForm_) {
    goesAfterEdit_ = true;
    return;
  }
  wxTheApp->ScheduleForDestruction(this);
  DropOwnTable();
  OnClosed();
}

CTovVar CTTCad::HistoryRows()
{
  // An empty list of rows is the answer when there is no table or the log does not open.
  CTovVar rows(ListDim{0, 1});
  if (!table_)
    return rows;
  CTovTable history;
  // Opened nested in table_; the table's name and current RECNO are the query's two parameters.
  if (!history.Open("REPLICATION_LOG", false, true, table_)) {
    history.Close();
    return rows;
  }
  CTovVar params(ListDim{2, 1});
  params.Item(1) = CTovVar(table_->GetName());
  params.Item(2) = CTovVar(int64_t(table_->GetRecno()));
  // Stations without a row in RPL_DATABASES still show their changes.
  const char* sql =
      "SELECT rl.FUNCAO,rl.HORA_FUNCAO,us.CAD_NOM AS USUARIO,es.NOME AS ESTACAO FROM Replication_Log rl "
      "LEFT OUTER JOIN CadUsu us ON rl.USUARIO = us.RECNO LEFT OUTER JOIN Rpl_Databases es ON es.NUMERO = "
      "rl.ESTACAO WHERE rl.TABELA = ? AND rl.REGISTRO = ? ORDER BY rl.HORA_FUNCAO";
  if (history.QueryWithParams(CTovVar(sql), params)) {
    // Each log row becomes a four-item row: action word, day-first time, trimmed user name and
    // trimmed station name. A user with no CadUsu row gives an empty name.
    for (; !history.IsEof(); history.Next()) {
      CTovVar row(ListDim{4, 1});
      row.Item(1) = CTovVar(HistoryActionName(CTovVar(history.GetField(CTovVar("FUNCAO")))));
      row.Item(2) = DayFirstTime(CTovVar(history.GetField(CTovVar("HORA_FUNCAO"))));
      row.Item(3) = Trim(CTovVar(CTovVar(history.GetField(CTovVar("USUARIO"))).GetText()));
      row.Item(4) = Trim(CTovVar(CTovVar(history.GetField(CTovVar("ESTACAO"))).GetText()));
      rows.Append(row);
    }
  }
  history.Close();
  return rows;
}

void CTTCad::ShowHistory()
{
  CTovVar rows = HistoryRows();
  auto* screen = new CTovPeg(nullptr, "Alterações no registro", true, nullptr, kFormStyle);
  wxWindow* panel = screen->GetPanel();
  // The grid shows the local rows list, read-only, in the four columns added below in that order.
  auto* grid = new CTGrid(panel, kHistoryGridId, 600, 400, &rows, 0, 0x01 | 0x02, nullptr, false);
  grid->AddFieldColumn("Ação", nullptr, 80, new CTGEdi(grid, wxID_ANY, EDI_TEXT, 0, ""));
  grid->AddFieldColumn("Hora", nullptr, 80, new CTGEdi(grid, wxID_ANY, EDI_TEXT, 0, kTimeMask));
  grid->AddFieldColumn("Usuário", nullptr, 80, new CTGEdi(grid, wxID_ANY, EDI_TEXT, 0, ""));
  grid->AddFieldColumn("Base de dados", nullptr, 80, new CTGEdi(grid, wxID_ANY, EDI_TEXT, 0, ""));
  grid->SetEditable(false);
  screen->AddControl(nullptr, grid, 0, PLACE_RIGHT, STRETCH_BOTH);
  screen->EndSection();
  // The lines are loaded only after the grid is placed and the section ended.
  grid->ReloadLines();
  screen->Run(true, 0, false);
}

void CTTCad::ShowLastAction(CTovPeg* form, int32_t formWidth)
{
  // Adds nothing when the form or the table is missing, or when GetRights gives zero for the
  // current user.
  if (!form || !table_ || ::GetRights(65535, gCurrentUser) == 0)
    return;
  // Controls go on the form's current page, or on its panel when it has no pages.
  wxWindow* page = form->GetCurrentPage() ? static_cast<wxWindow*>(form->GetCurrentPage()) : form->GetPanel();
  // The action choice and the time edit each get half of the width left after 210; a formWidth of
  // 610 gives 200.
  const int32_t half = (formWidth - 210) / 2;
  form->NewRow();
  auto* action = new CTChoice(page, wxID_ANY, half, 0, "iIaA", "Inclusão", "Inclusão", "Alteração", "Alteração",
                              nullptr);
  form->AddTableField("Ultima ação", action, "ACAO", PEG_READ_ONLY, 90, PLACE_RIGHT, STRETCH_NONE);
  // A member because the form keeps its address; it holds ULT_HORA as read while the form is
  // built, and nothing here refreshes it.
  lastActionTime_ = DayFirstTime(CTovVar(table_->GetField(CTovVar("ULT_HORA"))));
  auto* time = new CTEdi(page, wxID_ANY, half, EDI_TEXT, 0, kTimeMask);
  form->AddVariableField("Hora", time, &lastActionTime_, PEG_READ_ONLY, 60, PLACE_RIGHT, STRETCH_NONE);
  form->NewRow();
  auto* user = new CTSelCad(page, wxID_ANY, formWidth - 100, "CadUsu", "CAD_NOM", "RECNO", nullptr, 0, CTovVar(),
                            CTovVar(), CTovVar(), CTovVar());
  form->AddTableField("Usuário", user, "ULT_USUARIO", PEG_READ_ONLY, 90, PLACE_RIGHT, STRETCH_NONE);
  form->NewRow();
  form->AddControl(nullptr, new CTButton(page, kLastActionHistoryButtonId, "Visualizar todas as alterações",
                                         formWidth - 100),
                   0, PLACE_RIGHT, STRETCH_NONE);
  // The button reaches the controller through HistoryButton and Of, so it relies on the form
  // frame's client data that EditRecord sets before BuildEditForm.
  form->Bind(wxEVT_BUTTON, &HistoryButton, kLastActionHistoryButtonId);
}
