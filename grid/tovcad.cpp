/*
 * Serves as a record-list screen built on the search screen CTovLoc. A toolbar of tools picked by
 * flags (confirm, search, edit, insert, delete, print) and the grid's events (header click,
 * selection, double click, Insert and Delete keys) lead into the same actions. Every record action
 * passes BeginToolAction, which refuses while busy and defers itself until a running search has
 * stopped, then sets busy; each exit path of the action clears it again. Actions place the table
 * on a RECNO, wait for the row lock, and announce events for the attached forms. The frame's size
 * is restored from and saved to the configuration under its title.
 */
#include "grid/tovcad.h"

#include <algorithm>
#include <vector>

#include <wx/toolbar.h>

#include "base/bitmaps.h"
#include "base/dates.h"
#include "base/mask.h"
#include "base/messages.h"
#include "base/text.h"
#include "database/dataset.h"
#include "database/sqltext.h"
#include "database/tovtable.h"
#include "grid/tovgrid.h"
#include "platform/textconv.h"
#include "screens/config.h"
#include "screens/events.h"
#include "screens/waits.h"

namespace {

// Milliseconds WaitForLock pauses between lock tries, while pumping events.
int32_t gLockRetryPause = 1000;

// Valid because these handlers are bound only by CTovCad::CreateButtons.
CTovCad* Cad(CTovJan* screen) { return static_cast<CTovCad*>(screen); }

// Toolbar callbacks: each forwards to the member that does the work; the event is unused.
void ConfirmTool(CTovJan* screen, wxEvent*) { Cad(screen)->ConfirmSelection(); }
void SearchTool(CTovJan* screen, wxEvent*) { Cad(screen)->OnSearchTool(); }
void EditTool(CTovJan* screen, wxEvent*) { Cad(screen)->EditSelected(); }
void InsertTool(CTovJan* screen, wxEvent*) { Cad(screen)->InsertRecord(); }
void DeleteTool(CTovJan* screen, wxEvent*) { Cad(screen)->DeleteSelected(); }
void PrintTool(CTovJan* screen, wxEvent*) { Cad(screen)->PrintSelected(); }
void CloseHandler(CTovJan* screen, wxEvent* event) { Cad(screen)->OnClose(static_cast<wxCloseEvent*>(event)); }
void GridHandler(CTovJan* screen, wxEvent* event) { Cad(screen)->OnGridEvent(static_cast<TGridEvent*>(event)); }

// The id carries a value for handlers, such as RaiseEdit's new-record flag.
void Announce(CTovJan* screen, wxEventType type, int id = 0)
{
  wxCommandEvent event(type, id);
  screen->Dispatch(&event);
}

// Returns the button chosen; callers compare it with ANSWER_YES.
int32_t Ask(const char* text, wxWindow* parent)
{
  return ShowMessage(CTovVar(text), wxYES_NO | wxICON_QUESTION, parent);
}

void Warn(const char* text, wxWindow* parent)
{
  ShowMessage(CTovVar(text), wxOK | wxICON_WARNING, parent);
}

// The column a search field's expression names in the table, or "" when the
// expression is no plain column of it (a computed expression, another
// table's column): only real columns receive typed search values.
std::string RealColumn(CTovTable* table, const std::string& expression)
{
  // For a table named cliente: "cliente.nome" gives "nome" (the table name is compared
  // case-insensitively), "outra.nome" gives "", and "nome" stays "nome" only if the table has that
  // column.
  std::string column = expression;
  size_t point = column.find('.');
  if (point != std::string::npos) {
    std::string relation = column.substr(0, point);
    if (!IsSqlIdentifier(relation.c_str()) || wxString(ToWx(relation)).CmpNoCase(ToWx(table->GetName())) != 0)
      return "";
    column = column.substr(point + 1);
  }
  if (!IsSqlIdentifier(column.c_str()) || table->FindColumn(CTovVar(column.c_str())) < 0)
    return "";
  return column;
}

// Asked on every fifth failed lock try in a row.
const char* const kLockQuestion = "Informações estão sendo \neditadas por outro usuário,\ndeseja aguardar?";

}  // namespace

// The RECNO travels with the event, so handlers need not read the grid.
CTovCadGridNotify::CTovCadGridNotify(int32_t code, int32_t line, int16_t column, TovGrid* grid, int64_t recno)
    : TGridEvent(gRecordGridNotifyType, 0, code, line, column, grid), recno_(recno)
{
}

CTovCad::CTovCad(wxWindow* parent, const char* title, CTovTable* table) : CTovLoc(parent, title, table) {}

CTovCad::~CTovCad() = default;

// A negative pause becomes 0: SetLockRetryPause(-5) stores 0.
void CTovCad::SetLockRetryPause(int32_t ms) { gLockRetryPause = ms < 0 ? 0 : ms; }

int32_t CTovCad::GetLockRetryPause() { return gLockRetryPause; }

// codeColumn_ and flags_ are stored first because the tools and InsertRecord read them; the grid
// exists before command processors are added to it. Returns the modal result, or 0 when shown
// modeless.
int32_t CTovCad::CreateButtons(int32_t initialKey, const char* codeColumn, int32_t flags, bool modal)
{
  codeColumn_ = codeColumn ? codeColumn : "";
  flags_ = flags;
  CreateResultGrid();
  EndSection();
  LoadFields();
  wxToolBar* toolbar = GetToolBar();
  if (flags & LOC_TOOL_CONFIRM) {
    AddTool(gBmpOk, "Confirmar", TOOL_CONFIRM, ConfirmTool, false);
    toolbar->AddSeparator();
  }
  AddTool(gBmpSearch, "Pesquisar", TOOL_SEARCH, SearchTool, false);
  SetDefaultCommand(TOOL_SEARCH);
  if (flags & LOC_TOOL_EDIT)
    AddTool(gBmpEdit, "Editar", TOOL_EDIT, EditTool, false);
  if (flags & LOC_TOOL_INSERT)
    AddTool(gBmpInsert, "Inserir", TOOL_INSERT, InsertTool, false);
  if (flags & LOC_TOOL_DELETE)
    AddTool(gBmpCancel, "Excluir", TOOL_DELETE, DeleteTool, false);
  if (flags & LOC_TOOL_PRINT)
    AddTool(gBmpPrint, "Imprimir", TOOL_PRINT, PrintTool, false);
  toolbar->AddSeparator();

  BindWindowHandlers(CloseHandler, GridHandler);
  // The frame receives these five grid event codes after the grid, reaching OnGridEvent through
  // GridHandler.
  for (int32_t code : {kGridSelectionChanged, kGridColumnHeaderClick, kGridDoubleClick, kGridDeleteKey,
                       kGridInsertKey})
    grid_->AddCommandProcessor(GetFrame(), code);

  AddToolbarControls(false);
  ChooseInitialKey(initialKey);
  Fit(false);

  // The fitted size is the default when no width or height was saved under title+"_W" or
  // title+"_H"; OnClose writes both.
  CTovFrame* frame = GetFrame();
  wxSize fitted = frame->GetSize();
  int32_t width = ReadConfigInt(ConfigKey(CTovVar((FromWx(frame->GetTitle()) + "_W").c_str())), fitted.x);
  int32_t height = ReadConfigInt(ConfigKey(CTovVar((FromWx(frame->GetTitle()) + "_H").c_str())), fitted.y);
  frame->SetSize(width, height);
  if (modal)
    return ShowModalAndKeep(false);
  frame->Show();
  return 0;
}

// newFlag is 1 for a record just inserted and 0 for an existing one; the before-edit event always
// comes first.
void CTovCad::RaiseEdit(int32_t newFlag)
{
  Announce(this, gRecordBeforeEditType, newFlag);
  Announce(this, gRecordEditType, newFlag);
}

void CTovCad::OnClose(wxCloseEvent* event)
{
  CTovFrame* frame = GetFrame();
  // While busy, neither the size is saved nor before-action announced; the base close handling
  // runs either way.
  if (!IsBusy()) {
    wxSize size = frame->GetSize();
    std::string title = FromWx(frame->GetTitle());
    WriteConfigInt(ConfigKey(CTovVar((title + "_W").c_str())), size.x);
    WriteConfigInt(ConfigKey(CTovVar((title + "_H").c_str())), size.y);
    Announce(this, gRecordBeforeActionType);
  }
  CTovLoc::OnClose(event);
}

void CTovCad::OnSearchTool()
{
  Announce(this, gRecordBeforeActionType);
  Search();
}

void CTovCad::OnGridEvent(TGridEvent* event)
{
  switch (event->GetCode()) {
    case kGridColumnHeaderClick:
      SortByColumn(event->GetColumn());
      break;
    case kGridSelectionChanged:
      NotifyGridEvent(event);
      break;
    case kGridDoubleClick:
      EditSelected();
      break;
    case kGridInsertKey:
      InsertRecord();
      if (grid_)
        grid_->SetFocus();
      break;
    case kGridDeleteKey:
      DeleteSelected();
      break;
    default:
      break;
  }
}

void CTovCad::NotifyGridEvent(TGridEvent* event)
{
  if (event->GetLine() < 0 || !grid_)
    return;
  int64_t recno;
  {
    // A search may be adding lines meanwhile.
    std::lock_guard<GridMutex> lock(gGridLock);
    // A line at or past the grid's current count is ignored rather than read.
    if (event->GetLine() >= grid_->GetLineCount())
      return;
    recno = grid_->GetLineKey(event->GetLine());
  }
  CTovCadGridNotify notify(event->GetCode(), event->GetLine(), event->GetColumn(), grid_, recno);
  Dispatch(&notify);
  if (grid_)
    grid_->SetFocus();
}

bool CTovCad::GoToRecord(int64_t recno)
{
  CTovTable* table = GetTable();
  if (table && table->GoTo(recno, true) && !table->IsEof() && table->GetRecno() == recno)
    return true;
  Warn("Item não encontrado", GetFrame());
  return false;
}

// Returns true once LockRecord succeeds. Four failures pass silently; the fifth in a row asks the
// user, and a yes starts the count again at 0. With keepWrites and writes pending, the renewal
// commits instead of rolling back, so deletes already made in the same pass are kept. False when
// the user declines, the renewal fails, or the row can no longer be reached.
bool CTovCad::WaitForLock(bool keepWrites)
{
  CTovTable* table = GetTable();
  int64_t recno = table->GetRecno();
  int32_t failures = 0;
  for (;;) {
    if (table->LockRecord())
      return true;
    if (failures < 4) {
      ++failures;
    } else {
      failures = 0;
      if (Ask(kLockQuestion, nullptr) != ANSWER_YES)
        return false;
    }
    WaitPumpingEvents(gLockRetryPause);
    // A transaction that began before the holder committed keeps failing on
    // the row the holder changed: each try gets a new one.
    bool renewed = keepWrites && table->TransactionHoldsWrites() ? table->Commit(true, true) : table->Rollback();
    if (!renewed)
      return false;
    // The renewed transaction sees the newest row, or that it is gone.
    if (!table->GoTo(recno, true) || table->IsEof() || table->GetRecno() != recno)
      return false;
  }
}

// A tool acts only when the screen offers it and nothing else is running; a
// running search stops first. A thread that has not left yet may be waiting
// for this thread: the tool acts once it has.
bool CTovCad::BeginToolAction(int32_t toolFlag, void (CTovCad::*action)())
{
  // The deferred action is the same member, so it passes this check again once the search has
  // ended.
  if (IsBusy() || !(flags_ & toolFlag))
    return false;
  if (!StopSearch()) {
    WhenSearchEnded(PENDING_TOOL, [this, action] { (this->*action)(); });
    return false;
  }
  SetBusy(true);
  return true;
}

// The selected RECNOs; with none selected, says so and ends the busy state.
bool CTovCad::TakeSelection(CTovVar& recnos)
{
  recnos = GetSelectedRecnos();
  if (recnos.Count() > 0)
    return true;
  Warn("Não há nenhum item selecionado", GetFrame());
  SetBusy(false);
  return false;
}

void CTovCad::EditSelected()
{
  if (!BeginToolAction(LOC_TOOL_EDIT, &CTovCad::EditSelected))
    return;
  CTovVar recnos;
  if (!TakeSelection(recnos))
    return;
  // Only the first selected record is edited; items are numbered from 1.
  int64_t recno = recnos.Item(1).ToInt64();
  CTovTable* table = GetTable();
  // A fresh transaction, so the row is read as others last committed it.
  table->Rollback();
  if (!GoToRecord(recno)) {
    SetBusy(false);
    return;
  }
  bool locked = WaitForLock(false);
  // The lock of a row deleted meanwhile touches nothing: the row is read
  // again under the lock before anyone edits it.
  if (locked && !GoToRecord(recno)) {
    table->Rollback();
    SetBusy(false);
    return;
  }
  if (!locked) {
    if (table->IsEof())
      Warn("Item não encontrado", GetFrame());
    table->Rollback();
    SetBusy(false);
    return;
  }
  Announce(this, gRecordBeforeActionType);
  RaiseEdit(0);
  SetBusy(false);
}

void CTovCad::InsertRecord()
{
  if (!BeginToolAction(LOC_TOOL_INSERT, &CTovCad::InsertRecord))
    return;
  CTovTable* table = GetTable();
  Announce(this, gRecordBeforeActionType);
  // A handler of the insert event can veto the insertion.
  if (!RaiseVetoable(this, gRecordInsertType)) {
    SetBusy(false);
    return;
  }
  if (!table->Append()) {
    table->Rollback();
    SetBusy(false);
    return;
  }
  // Search values of the chosen key go into the new record only when that key has neither query1
  // nor query2, and only into real columns of the table.
  int32_t key = GetChosenKey();
  if (key >= 0 && !GetKey(key).query1 && !GetKey(key).query2) {
    for (const CTovLocField& field : GetSearchFields()) {
      if (field.keyIndex != key || !field.value || IsEmptyVar(*field.value))
        continue;
      std::string column = RealColumn(table, field.expression);
      if (!column.empty())
        table->SetField(CTovVar(column.c_str()), *field.value);
    }
  }
  // The code comes from the generator named table_column, e.g. "cliente_codigo" for table cliente
  // and column codigo. For a text column, thirty spaces are written and read back to learn the
  // field's width, and the code is zero-padded to it.
  if (!codeColumn_.empty()) {
    std::string generator = std::string(table->GetName()) + "_" + codeColumn_;
    RequireSqlIdentifier(codeColumn_.c_str());
    RequireSqlIdentifier(generator.c_str());
    CTovVar code(int64_t(table->GenId(generator.c_str(), 1)));
    CTovVar column(codeColumn_.c_str());
    CTovVar current(table->GetField(column));
    if (current.IsText()) {
      table->SetField(column, CTovVar("                              "));
      CTovVar readBack(table->GetField(column));
      int32_t width = readBack.IsText() ? readBack.Length() : 0;
      code = PadZeros(code, width, 0);
    }
    table->SetField(column, code);
  }
  Announce(this, gRecordCreatedType);
  if (!table->Commit(true, true)) {
    table->Rollback();
    SetBusy(false);
    return;
  }
  // Kept because the edit form may move the table to another row.
  int64_t recno = table->GetRecno();
  LockCurrentRow(table, "Aguarde... Bloqueando o novo registro", false, CTovVar(""));
  // Set to -1 before the edit; an outcome of 0 afterwards counts as a cancelled edit.
  lastEditOutcome_ = -1;
  RaiseEdit(1);
  bool keep = RaiseVetoable(this, gRecordInsertedType);
  // The row was committed so that others see it while its form is open: an
  // edit the user cancelled must not leave it behind empty.
  if (!keep || lastEditOutcome_ == 0) {
    if (table->GetRecno() != recno)
      table->GoTo(recno, true);
    table->Delete(false, recno);
    table->Commit(true, true);
  }
  SetBusy(false);
}

void CTovCad::DeleteSelected()
{
  if (!BeginToolAction(LOC_TOOL_DELETE, &CTovCad::DeleteSelected))
    return;
  if (!RaiseVetoable(this, gRecordBeforeDeleteType)) {
    SetBusy(false);
    return;
  }
  CTovVar recnos;
  if (!TakeSelection(recnos))
    return;
  // The confirmation comes after the veto and the selection check, so nothing is asked when either
  // stops the deletion.
  if (Ask("Confirma a exclusão?", nullptr) != ANSWER_YES) {
    SetBusy(false);
    return;
  }
  CTovTable* table = GetTable();
  // A fresh transaction sees the records other users deleted meanwhile; the
  // lock of a row deleted after this transaction began would fail forever.
  if (!table->TransactionHoldsWrites())
    table->Rollback();
  // Only records actually deleted lose their grid lines.
  std::vector<int64_t> deleted;
  // The row is sought again after the veto event and after the lock wait, since handlers and the
  // wait may move the table or the row may vanish.
  for (int32_t i = 1; i <= recnos.Count(); ++i) {
    int64_t recno = recnos.Item(i).ToInt64();
    if (!GoToRecord(recno))
      continue;
    if (!RaiseVetoable(this, gRecordDeleteType))
      continue;
    if (!GoToRecord(recno))
      continue;
    if (!WaitForLock(true)) {
      // Gone while the list waited for its lock.
      if (table->IsEof())
        Warn("Item não encontrado", GetFrame());
      continue;
    }
    if (!GoToRecord(recno))
      continue;
    Announce(this, gRecordBeforeActionType);
    Announce(this, gRecordDeletedType);
    if (table->Delete(false, recno))
      deleted.push_back(recno);
  }
  // The lines of deleted records go with them: left on the list they would
  // offer records that no longer exist.
  if (table->Commit(true, true) && !deleted.empty()) {
    if (TovGrid* grid = GetGrid()) {
      // Walks backwards so a removal never shifts a line still to be visited.
      for (int32_t line = grid->GetLineCount() - 1; line >= 0; --line)
        if (std::find(deleted.begin(), deleted.end(), grid->GetLineKey(line)) != deleted.end())
          grid->RemoveLine(line);
      grid->Refresh();
    }
  }
  SetBusy(false);
}

void CTovCad::PrintSelected()
{
  if (!BeginToolAction(LOC_TOOL_PRINT, &CTovCad::PrintSelected))
    return;
  CTovVar recnos;
  if (!TakeSelection(recnos))
    return;
  CTovTable* table = GetTable();
  table->Rollback();
  // Only the first selected record is printed, and only when it is still found.
  if (GoToRecord(recnos.Item(1).ToInt64()))
    Announce(this, gScreenPrintType);
  SetBusy(false);
}
