#include "grid/tovloc.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cctype>
#include <cstdio>
#include <unordered_set>

#include <wx/app.h>
#include <wx/choice.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/toolbar.h>

#include "base/bitmaps.h"
#include "base/dates.h"
#include "base/mainthread.h"
#include "base/mask.h"
#include "base/messages.h"
#include "base/text.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "grid/grideditors.h"
#include "grid/tovgrid.h"
#include "grid/tovloc_internal.h"
#include "macro/searchgrammar.h"
#include "platform/textconv.h"
#include "screens/events.h"
#include "screens/controls.h"
#include "screens/tovctrl.h"

namespace {

const long kLocFrameStyle = wxCAPTION | wxCLIP_CHILDREN | wxTAB_TRAVERSAL | wxWANTS_CHARS |
                            wxFULL_REPAINT_ON_RESIZE | wxCLOSE_BOX | wxSYSTEM_MENU | wxMAXIMIZE_BOX |
                            wxRESIZE_BORDER | wxFRAME_FLOAT_ON_PARENT | wxFRAME_NO_TASKBAR;

CTovLoc* Loc(CTovJan* screen) { return static_cast<CTovLoc*>(screen); }

void ConfirmTool(CTovJan* screen, wxEvent*) { Loc(screen)->ConfirmSelection(); }
void SearchTool(CTovJan* screen, wxEvent*) { Loc(screen)->Search(); }
void EditTool(CTovJan* screen, wxEvent*) { Loc(screen)->RaiseEdit(); }
void InsertTool(CTovJan* screen, wxEvent*) { Loc(screen)->RaiseInsert(); }
void DeleteTool(CTovJan* screen, wxEvent*) { Loc(screen)->RaiseDelete(); }
void PrintTool(CTovJan* screen, wxEvent*) { Loc(screen)->RaisePrint(); }
void CloseHandler(CTovJan* screen, wxEvent* event) { Loc(screen)->OnClose(static_cast<wxCloseEvent*>(event)); }
void KeyChosen(CTovJan* screen, wxEvent*) { Loc(screen)->ShowKeyFields(); }
void KeyHandler(CTovJan* screen, wxEvent* event) { Loc(screen)->OnKey(static_cast<wxKeyEvent*>(event)); }
void GridHandler(CTovJan* screen, wxEvent* event) { Loc(screen)->OnGridEvent(static_cast<TGridEvent*>(event)); }

}  // namespace

// Bound first, so it runs after every other close handler: a close that goes
// ahead during a modal run hides the frame instead of destroying it, whatever
// the handlers before it decided (see CTovLoc::ShowModalAndKeep).
void KeepFrameOfModalRun(CTovJan* screen, wxEvent* event)
{
  auto* close = static_cast<wxCloseEvent*>(event);
  CTovLoc* w = Loc(screen);
  if (!w->modalRun_) {
    // The only close handler leaves the close as none would: going ahead.
    int32_t handlers = 0;
    for (const CTovJanHandler& h : screen->GetHandlers())
      handlers += h.type == wxEVT_CLOSE_WINDOW ? 1 : 0;
    if (handlers == 1)
      close->Skip(true);
    return;
  }
  if (!close->GetSkipped() || (close->CanVeto() && close->GetVeto()))
    return;
  close->Skip(false);
  w->closedInRun_ = true;
  if (w->IsModalFrame())
    w->EndModal(0);
  w->GetFrame()->Hide();
}

namespace {

bool HasHandler(const CTovJan* screen, wxEventType type)
{
  for (const CTovJanHandler& h : screen->GetHandlers())
    if (h.type == type)
      return true;
  return false;
}

// One name of a column expression as the engine spells it: a quoted name as
// written between its quotes, any other upper case. Empty when the text is
// no single name.
std::string SqlName(const std::string& text)
{
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    std::string name;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
      if (text[i] == '"') {
        if (i + 2 >= text.size() || text[i + 1] != '"')
          return std::string();
        ++i;
      }
      name += text[i];
    }
    return name;
  }
  if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_'))
    return std::string();
  std::string name;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '_' || c == '$'))
      return std::string();
    name += char(std::toupper(u));
  }
  return name;
}

// The dot between the qualifier and the column of an expression, passing
// over dots inside a quoted qualifier; npos when there is none.
size_t QualifierDot(const std::string& name)
{
  size_t i = 0;
  if (!name.empty() && name[0] == '"') {
    for (i = 1; i < name.size(); ++i)
      if (name[i] == '"') {
        if (i + 1 < name.size() && name[i + 1] == '"')
          ++i;
        else
          break;
      }
    ++i;
    return i < name.size() && name[i] == '.' ? i : std::string::npos;
  }
  return name.find('.');
}

// The column of the result that is the column field of the relation the
// query calls qualifier. The engine describes a derived table's column, and
// a sub-select's that calls its relation by the same name, by the relation
// and column inside: several columns may then be described alike. Of those,
// the one the result also calls by the column's name; when none is, one
// result name shared by all of them (the same column selected twice), else
// none: the name does not tell them apart.
int32_t FindSourceColumn(CTovTable* table, const std::string& qualifier, const std::string& field)
{
  const int32_t first = table->FindColumnOf(qualifier, field);
  if (first < 0)
    return -1;
  std::string q, f;
  int32_t named = -1;
  bool oneName = true;
  auto resultName = [table](int32_t i) {
    const CTovVar name = table->GetColumnName(i);
    return std::string(name.IsText() ? name.GetText() : "");
  };
  const std::string firstName = resultName(first);
  const int32_t count = table->GetColumnCount();
  for (int32_t i = first; i < count; ++i) {
    if (!table->GetColumnSource(i, q, f) || q != qualifier || f != field)
      continue;
    const std::string name = resultName(i);
    if (name == field && named < 0)
      named = i;
    if (name != firstName)
      oneName = false;
  }
  return named >= 0 ? named : oneName ? first : -1;
}

// A relation qualified by its own name although the query gave it an alias:
// its column when the result shows that relation under one alias only and
// no relation of the result is called by that name.
int32_t FindByRelationName(CTovTable* table, const std::string& relationName, const std::string& column)
{
  std::string only, qualifier, field;
  const int32_t count = table->GetColumnCount();
  for (int32_t i = 0; i < count; ++i) {
    if (!table->GetColumnSource(i, qualifier, field) || qualifier == relationName)
      return -1;
    CTovVar relation;
    table->GetColumnName(i, nullptr, &relation);
    if (qualifier.empty() || !relation.IsText() || relationName != relation.GetText())
      continue;
    if (!only.empty() && only != qualifier)
      return -1;
    only = qualifier;
  }
  return only.empty() ? -1 : FindSourceColumn(table, only, column);
}

}  // namespace

int32_t FindResultColumn(CTovTable* table, const std::string& expression)
{
  if (!table || expression.empty())
    return -1;
  std::string name = expression[0] == ':' ? expression.substr(1) : expression;
  // Qualifier.column: the column of the relation that the query calls so,
  // as the engine describes the statement.
  const size_t dot = QualifierDot(name);
  if (dot != std::string::npos) {
    const std::string qualifier = SqlName(name.substr(0, dot));
    const std::string column = SqlName(name.substr(dot + 1));
    if (!qualifier.empty() && !column.empty()) {
      const int32_t found = FindSourceColumn(table, qualifier, column);
      return found >= 0 ? found : FindByRelationName(table, qualifier, column);
    }
  }
  // A name of the result.
  return table->FindColumn(CTovVar(name.c_str()));
}

// ---------------------------------------------------------------------------
// Window
// ---------------------------------------------------------------------------

CTovLoc::CTovLoc(wxWindow* parent, const char* title, CTovTable* table)
    : CTovPeg(parent, title, false, nullptr, kLocFrameStyle), searchTable_(table)
{
  AddPage("Pesquisa");
  keyChoice_ = new wxChoice(GetToolBar(), kLocKeyChoiceId, wxDefaultPosition, wxSize(150, 23));
  query_ = CTovVar("");
  queryParams_ = CTovVar(ListDim{0, 1});
  selection_ = CTovVar(ListDim{0, 1});
  fixedFilter_ = CTovVar("");
  fixedParams_ = CTovVar(ListDim{0, 1});
  joins_ = CTovVar(ListDim{0, 1});
  selectColumns_ = CTovVar(ListDim{0, 1});
  self_ = std::make_shared<wxWeakRef<CTovFrame>>(GetFrame());
  state_ = std::make_shared<LocSearchState>();
  Bind(wxEVT_CLOSE_WINDOW, KeepFrameOfModalRun);
}

CTovLoc::~CTovLoc()
{
  // A frame that goes the framework's way waits for its search thread to
  // leave (the thread holds it in use): a thread still runs here only when
  // the frame was deleted outright. It may be inside the owner's code, and
  // waiting for this thread there: it is not waited for then, and leaves
  // without touching anything of this window. While it uses the table or
  // the grid it waits for nothing but its own database calls, whose
  // questions are answered meanwhile (Cancel: the window has gone). This
  // thread may be asking a retry question of its own further down its stack,
  // holding the database lock the thread waits for: it lets go of it
  // meanwhile, as a worker's question does.
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->windowGone = true;
  state_->stop.store(true);
  std::optional<DbLockLetGo> letGo;
  if (state_->touching) {
    lock.unlock();
    letGo.emplace();
    lock.lock();
  }
  while (state_->touching) {
    lock.unlock();
    RunWaitingMainCalls();
    lock.lock();
    state_->changed.wait_for(lock, std::chrono::milliseconds(1));
  }
}

void CTovLoc::AddSearchKey(const char* name, LocQueryCallback1 query)
{
  CTovLocKey key;
  key.query1 = query;
  AppendKey(name, key);
}

void CTovLoc::AddSearchKey(const char* name, LocQueryCallback2 query)
{
  CTovLocKey key;
  key.query2 = query;
  AppendKey(name, key);
}

void CTovLoc::AddSearchKey(const char* name, LocQueryCallback3 query)
{
  CTovLocKey key;
  key.query3 = query;
  AppendKey(name, key);
}

void CTovLoc::AppendKey(const char* name, const CTovLocKey& key)
{
  NewRow();
  keys_.push_back(key);
  newKeyMarker_ = 0;
  keyChoice_->Append(ToWx(name ? name : ""));
}

int32_t CTovLoc::AddSearchField(const char* label, CTovCtrl* control, CTovVar* value, const char* expression,
                                uint8_t access, int32_t labelWidth, int32_t kind, const char* op, uint8_t stretch)
{
  int32_t placement = kind;
  if (newKeyMarker_ == 0) {
    placement = PLACE_NEW_SECTION;
    newKeyMarker_ = -1;
  }
  PegField placed = AddVariableField(label, control, value, access, labelWidth, placement, stretch);
  CTovLocField field;
  field.value = value;
  field.expression = expression ? expression : "";
  field.keyIndex = int32_t(keys_.size()) - 1;
  field.input = control ? control->GetWindow() : nullptr;
  field.label = placed.label;
  field.op = op ? op : "";
  fields_.push_back(field);
  return int32_t(fields_.size()) - 1;
}

int32_t CTovLoc::AddResultColumn(const char* title, int32_t width, uint8_t sortKind, const char* expression,
                                 const char* mask)
{
  CTovLocColumn column;
  column.title = title ? title : "";
  column.width = width;
  column.sortKind = sortKind;
  column.expression = expression ? expression : "";
  column.mask = CompileMask(CTovVar(mask ? mask : ""));
  columns_.push_back(column);
  return int32_t(columns_.size()) - 1;
}

namespace {
// A computed column holds no expression: its one callback gives the values.
template <typename Callback>
int32_t AppendComputedColumn(std::vector<CTovLocColumn>& columns, const char* title, int32_t width,
                             uint8_t sortKind, Callback CTovLocColumn::*slot, Callback callback)
{
  CTovLocColumn column;
  column.title = title ? title : "";
  column.width = width;
  column.sortKind = sortKind;
  column.mask = CTovVar("");
  column.*slot = callback;
  columns.push_back(column);
  return int32_t(columns.size()) - 1;
}
}  // namespace

int32_t CTovLoc::AddComputedColumn(const char* title, int32_t width, uint8_t sortKind, LocValueCallback1 callback)
{
  return AppendComputedColumn(columns_, title, width, sortKind, &CTovLocColumn::value1, callback);
}

int32_t CTovLoc::AddComputedColumn(const char* title, int32_t width, uint8_t sortKind, LocValueCallback2 callback)
{
  return AppendComputedColumn(columns_, title, width, sortKind, &CTovLocColumn::value2, callback);
}

int32_t CTovLoc::AddComputedColumn(const char* title, int32_t width, uint8_t sortKind, LocValueCallback3 callback)
{
  return AppendComputedColumn(columns_, title, width, sortKind, &CTovLocColumn::value3, callback);
}

int32_t CTovLoc::AddComputedColumn(const char* title, int32_t width, uint8_t sortKind, LocValueCallback4 callback)
{
  return AppendComputedColumn(columns_, title, width, sortKind, &CTovLocColumn::value4, callback);
}

void CTovLoc::AddJoin(const char* text) { joins_.Append(CTovVar(text ? text : "")); }

void CTovLoc::AddSelectColumn(const char* text) { selectColumns_.Append(CTovVar(text ? text : "")); }

void CTovLoc::SetFixedFilter(const CTovVar& text, const CTovVar& params)
{
  fixedFilter_ = text.IsText() ? text : CTovVar("");
  fixedParams_ = params.IsList() ? params : CTovVar(ListDim{0, 1});
}

const CTovLocKey& CTovLoc::GetKey(int32_t index) const
{
  if (index < 0 || index >= int32_t(keys_.size()))
    FatalError(16);
  return keys_[size_t(index)];
}

const CTovLocColumn& CTovLoc::GetResultColumn(int32_t index) const
{
  if (index < 0 || index >= int32_t(columns_.size()))
    FatalError(16);
  return columns_[size_t(index)];
}

const CTovLocField& CTovLoc::GetSearchField(int32_t index) const
{
  if (index < 0 || index >= int32_t(fields_.size()))
    FatalError(16);
  return fields_[size_t(index)];
}

int32_t CTovLoc::GetChosenKey() const
{
  int selection = keyChoice_ ? keyChoice_->GetSelection() : wxNOT_FOUND;
  if (selection == wxNOT_FOUND || selection >= int(keys_.size()))
    return -1;
  return int32_t(selection);
}

bool CTovLoc::IsModalFrame() const { return GetFrame() && GetFrame()->IsModal(); }

bool CTovLoc::StopRequested() const { return ThreadRuns() && state_->stop.load(); }

bool CTovLoc::ThreadRuns() const
{
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->running;
}

bool CTovLoc::IsSearching() const
{
  if (ThreadRuns())
    return true;
  for (const Pending& p : pending_)
    if (p.kind == PENDING_SEARCH)
      return true;
  return false;
}

std::recursive_mutex& CTovLoc::GetSearchLock() { return state_->searchLock; }

int32_t CTovLoc::GetFoundCount() const { return state_->found.load(); }

void CTovLoc::SetClosing(bool closing)
{
  CTovPeg::SetClosing(closing);
  if (IsClosing())
    StopSearch();
}

// ---- showing -------------------------------------------------------------------

void CTovLoc::CreateResultGrid()
{
  if (grid_)
    return;
  NewRow();
  wxWindow* panel = GetCurrentPage() ? static_cast<wxWindow*>(GetCurrentPage()) : GetPanel();
  int32_t width = int32_t(wxSystemSettings::GetMetric(wxSYS_SCREEN_X)) - 20;
  Grid_Format format = MakeGridFormat(255 | 255 << 8 | 240 << 16, 0x9f, 0, 92 << 16, SystemColourRGB(wxSYS_COLOUR_WINDOW));
  grid_ = new TovGrid(panel, kLocGridId, wxPoint(0, 0), wxSize(width, 150), kGridColumnHeaders | kGridMultiSelect,
                      format, GetMenuBarHeight(), GetDoubleMenuBarHeight());
  PlaceControl(grid_, PLACE_NEW_ROW, -1, STRETCH_BOTH);
  for (const CTovLocColumn& column : columns_)
    grid_->AddColumn(column.width, column.title.c_str(), new TGridEdit(grid_, wxID_ANY), nullptr, false);
}

void CTovLoc::AddToolbarControls(bool separatorFirst)
{
  wxToolBar* toolbar = GetToolBar();
  if (separatorFirst)
    toolbar->AddSeparator();
  toolbar->AddControl(keyChoice_);
  toolbar->AddSeparator();
  if (!statusLabel_)
    statusLabel_ = new wxStaticText(toolbar, wxID_ANY, wxString(), wxDefaultPosition, wxSize(120, 15),
                                    wxST_NO_AUTORESIZE);
  toolbar->AddControl(statusLabel_);
}

void CTovLoc::BindWindowHandlers(CTovJanCallback closeHandler, CTovJanCallback gridHandler)
{
  Bind(wxEVT_CLOSE_WINDOW, closeHandler);
  Bind(wxEVT_CHOICE, KeyChosen, kLocKeyChoiceId);
  Bind(wxEVT_CHAR_HOOK, KeyHandler);
  Bind(gGridEventType, gridHandler, kLocGridId);
}

void CTovLoc::ChooseInitialKey(int32_t initialKey)
{
  if (!keys_.empty()) {
    int32_t key = initialKey >= 0 && initialKey < int32_t(keys_.size()) ? initialKey : 0;
    keyChoice_->SetSelection(key);
  }
  ShowKeyFields();
}

int32_t CTovLoc::Show(int32_t initialKey, bool modal, int32_t toolFlags, LocToolCallback toolCallback)
{
  CreateResultGrid();
  EndSection();
  LoadFields();
  wxToolBar* toolbar = GetToolBar();
  if (toolFlags & LOC_TOOL_CONFIRM) {
    AddTool(gBmpOk, "Confirmar", TOOL_CONFIRM, ConfirmTool, false);
    toolbar->AddSeparator();
  }
  AddTool(gBmpSearch, "Pesquisar", TOOL_SEARCH, SearchTool, false);
  SetDefaultCommand(TOOL_SEARCH);
  if (toolFlags & LOC_TOOL_EDIT)
    AddTool(gBmpEdit, "Editar", TOOL_EDIT, EditTool, false);
  if (toolFlags & LOC_TOOL_INSERT)
    AddTool(gBmpInsert, "Inserir", TOOL_INSERT, InsertTool, false);
  if (toolFlags & LOC_TOOL_DELETE)
    AddTool(gBmpCancel, "Excluir", TOOL_DELETE, DeleteTool, false);
  if (toolCallback)
    toolCallback(this);
  if (toolFlags & LOC_TOOL_PRINT)
    AddTool(gBmpPrint, "Imprimir", TOOL_PRINT, PrintTool, false);
  BindWindowHandlers(CloseHandler, GridHandler);
  grid_->AddCommandProcessor(GetFrame(), kGridColumnHeaderClick);
  grid_->AddCommandProcessor(GetFrame(), kGridDoubleClick);
  AddToolbarControls(true);
  ChooseInitialKey(initialKey);
  if (modal)
    return ShowModalAndKeep(true);
  Fit(true);
  return 0;
}

int32_t CTovLoc::ShowModalAndKeep(bool fit)
{
  modalRun_ = true;
  closedInRun_ = false;
  wxWeakRef<CTovFrame> frame(GetFrame());
  int32_t code = ShowModal(fit, nullptr);
  // A frame destroyed some other way took this window with it.
  if (!frame)
    return code;
  modalRun_ = false;
  // A search the run left going was told to stop; its thread may still be
  // inside the owner's code. It started inside the run, so nothing it waits
  // for is below this call: waiting here, with the GUI running, ends. The
  // caller gets the table free and as the close left it.
  std::shared_ptr<const bool> alive = AliveFlag();
  while (closedInRun_ && frame && *alive && searchInUse_) {
    YieldIfMainThread();
    if (frame && *alive && searchInUse_)
      wxMilliSleep(1);
  }
  if (!frame || !*alive)
    return code;
  if (closedInRun_)
    frame->Destroy();
  return code;
}

void CTovLoc::SetStatusText(const char* text)
{
  if (statusLabel_)
    statusLabel_->SetLabel(ToWx(text ? text : ""));
}

void CTovLoc::ShowKeyFields()
{
  int32_t key = GetChosenKey();
  wxWindow* focus = nullptr;
  for (const CTovLocField& field : fields_) {
    bool shown = field.keyIndex == key;
    if (field.input)
      field.input->Show(shown);
    if (field.label)
      field.label->Show(shown);
    if (shown && !focus)
      focus = field.input;
  }
  if (focus)
    focus->SetFocus();
}

// ---- searching -------------------------------------------------------------------

bool CTovLoc::BuildQuery(int32_t key)
{
  const CTovLocKey& k = keys_[size_t(key)];
  if (k.HasQuery()) {
    CTovVar text = k.query1 ? k.query1() : k.query2 ? k.query2(client_) : k.query3(clientPointer_);
    if (!text.IsText() || text.Length() == 0)
      return false;
    query_ = text;
    return true;
  }

  const char* table = searchTable_ ? searchTable_->GetName() : "";
  bool all = allColumns_;
  for (const CTovLocColumn& column : columns_)
    if (column.expression.empty())
      all = true;
  BoundSql sql;
  std::string select = std::string("SELECT ") + table;
  if (all) {
    select += ".*";
  } else {
    select += ".RECNO";
    for (const CTovLocColumn& column : columns_)
      if (column.expression[0] != ':')
        select += "," + column.expression;
  }
  for (int32_t i = 1; i <= selectColumns_.Count(); ++i)
    select += std::string(",") + selectColumns_.Item(i).GetText();

  std::string from = " FROM ";
  int32_t joins = joins_.Count();
  for (int32_t j = 1; j < joins; ++j)
    from += "(";
  from += table;
  for (int32_t j = 1; j <= joins; ++j) {
    if (j == 1)
      from += " ";
    from += joins_.Item(j).GetText();
    if (j < joins)
      from += ")";
  }
  sql.Append((select + from).c_str());

  BoundSql condition(" WHERE ");
  bool any = false;
  if (fixedFilter_.Length() > 0) {
    condition.Append(fixedFilter_.GetText());
    for (int32_t i = 1; i <= fixedParams_.Count(); ++i)
      condition.params.Append(fixedParams_.Item(i));
    any = true;
  }
  for (const CTovLocField& field : fields_) {
    if (field.keyIndex != key || !field.value)
      continue;
    const CTovVar& value = *field.value;
    if (field.op == "==" && IsEmptyVar(value)) {
      std::string label = field.label ? FromWx(field.label->GetLabel()) : "";
      ShowMessage(CTovVar(("O preenchimento do campo <" + label + "> é obrigatório.").c_str()), wxOK);
      SetStatusText("0 itens encontrados");
      return false;
    }
    // A value of a kind no comparison fits adds no condition.
    if (IsEmptyVar(value) || !IsComparableValue(value))
      continue;
    std::string part = any ? " AND " : "";
    part += field.expression;
    if (!field.op.empty() && field.op != "==") {
      part += " " + field.op + " ";
      part += condition.BindCompared(value);
    } else if (value.IsText()) {
      part += " STARTING " + condition.BindText(TrimRight(value));
    } else {
      part += " = ";
      part += condition.Bind(value);
    }
    condition.Append(part.c_str());
    any = true;
  }
  if (any)
    sql.Append(condition);
  query_ = sql.sql;
  queryParams_ = sql.params;
  return true;
}

void CTovLoc::Search()
{
  if (busy_)
    return;
  busy_ = true;
  if (!StopSearch()) {
    // The running thread may be waiting for this thread (a box its column
    // asked): the new search starts once it has left.
    WhenSearchEnded(PENDING_SEARCH, [this] { Search(); });
    busy_ = false;
    return;
  }
  SaveFields(false, true);
  LoadFields();
  query_ = CTovVar("");
  queryParams_ = CTovVar(ListDim{0, 1});
  if (grid_) {
    grid_->ClearLines();
    grid_->Refresh();
  }
  int32_t key = GetChosenKey();
  if (key >= 0 && BuildQuery(key))
    StartThread();
  busy_ = false;
}

void CTovLoc::StartThread()
{
  filterRows_ = HasHandler(this, gSearchRowFilterType);
  reportRows_ = HasHandler(this, gSearchRowAddedType);
  state_->found.store(0);
  ++run_;
  CTovThLoc* thread = new CTovThLoc(this);
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->running = true;
    state_->stop.store(false);
  }
  if (thread->Create() != wxTHREAD_NO_ERROR || thread->Run() != wxTHREAD_NO_ERROR) {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->running = false;
    }
    // The end of the run before, if still on its way, ends the frame's hold.
    --run_;
    delete thread;
    ShowMessage("Erro inicializando nova tarefa", wxOK);
    SetStatusText("0 itens encontrados");
    return;
  }
  // The frame stays until the thread has left: a close or a destroy
  // meanwhile hides it, and it goes with the thread's end.
  if (!searchInUse_)
    searchInUse_.emplace(GetFrame());
}

bool CTovLoc::StopSearch()
{
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->running)
    return true;
  state_->stop.store(true);
  return false;
}

void CTovLoc::CancelSearch()
{
  if (busy_)
    return;
  busy_ = true;
  StopSearch();
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                [](const Pending& p) { return p.kind == PENDING_SEARCH; }),
                 pending_.end());
  busy_ = false;
}

void CTovLoc::WhenSearchEnded(PendingKind kind, std::function<void()> action, bool evenWhenClosing)
{
  for (Pending& p : pending_)
    if (p.kind == kind) {
      p.action = std::move(action);
      p.evenWhenClosing = p.evenWhenClosing || evenWhenClosing;
      return;
    }
  pending_.push_back(Pending{kind, std::move(action), evenWhenClosing});
}

void CTovLoc::OnSearchEnded(uint64_t run)
{
  // An earlier run's end, with a later search already under way.
  if (run != run_ || ThreadRuns())
    return;
  // The window stays while its work runs: the frame holds off its end until
  // the last of it has returned.
  std::shared_ptr<const bool> alive = AliveFlag();
  CTovFrameInUse inUse(GetFrame());
  std::vector<Pending> pending;
  pending.swap(pending_);
  for (Pending& p : pending) {
    if (!*alive)
      return;
    // One of them may have started a search again: the rest wait for it.
    if (ThreadRuns()) {
      WhenSearchEnded(p.kind, std::move(p.action), p.evenWhenClosing);
      continue;
    }
    // A modal run's frame that closed is only hidden, not closing: it goes
    // once the thread has left, and nothing asked before the close starts.
    if ((!IsClosing() && !closedInRun_) || p.evenWhenClosing)
      p.action();
  }
  if (*alive && !ThreadRuns())
    searchInUse_.reset();
}

CTovVar CTovLoc::GetSelectedRecnos()
{
  if (!grid_)
    return selection_;
  CTovVar recnos(ListDim{0, 1});
  std::unordered_set<int32_t> seen;
  int32_t line = -1;
  int32_t column = -1;
  for (bool more = grid_->GetFirstSelection(line, column); more; more = grid_->GetNextSelection(line, column)) {
    if (line < 0 || line >= grid_->GetLineCount() || !seen.insert(line).second)
      continue;
    recnos.Append(CTovVar(int64_t(grid_->GetLineKey(line))));
  }
  return recnos;
}

// ---- sorting ---------------------------------------------------------------------

double ParseSortNumber(const char* text)
{
  if (!text)
    return 0;
  std::string kept;
  bool decimal = false;
  bool negative = false;
  for (const char* p = text; *p; ++p) {
    if (*p >= '0' && *p <= '9')
      kept += *p;
    else if (*p == ',' && !decimal) {
      kept += '.';
      decimal = true;
    } else if (*p == '-')
      negative = true;
  }
  double value = kept.empty() || kept == "." ? 0.0 : std::strtod(kept.c_str(), nullptr);
  return negative ? -value : value;
}

int32_t ParseSortDate(const char* text)
{
  if (!text || std::strlen(text) != 10)
    return 0;
  auto digit = [text](int i) { return int32_t(text[i] - '0'); };
  int32_t day = digit(0) * 10 + digit(1);
  int32_t month = digit(3) * 10 + digit(4);
  int32_t year = digit(6) * 1000 + digit(7) * 100 + digit(8) * 10 + digit(9);
  return year * 10000 + month * 100 + day;
}

int CompareResultLines(int32_t a, int32_t b, void* data)
{
  CTovLoc* window = static_cast<CTovLoc*>(data);
  TovGrid* grid = window->GetGrid();
  int32_t column = window->GetSortColumn();
  if (!grid || column < 0 || column >= int32_t(window->GetResultColumns().size()))
    return 0;
  std::string ta = grid->GetCellText(a, column);
  std::string tb = grid->GetCellText(b, column);
  if (ta.empty())
    return tb.empty() ? 0 : -1;
  if (tb.empty())
    return 1;
  switch (window->GetResultColumns()[size_t(column)].sortKind) {
    case LOC_SORT_TEXT: {
      int c = ta.compare(tb);
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    case LOC_SORT_NUMBER: {
      double x = ParseSortNumber(ta.c_str());
      double y = ParseSortNumber(tb.c_str());
      return x < y ? -1 : x > y ? 1 : 0;
    }
    case LOC_SORT_DATE: {
      int32_t x = ParseSortDate(ta.c_str());
      int32_t y = ParseSortDate(tb.c_str());
      return x < y ? -1 : x > y ? 1 : 0;
    }
    default:
      return 0;
  }
}

void CTovLoc::SortByColumn(int32_t column)
{
  if (!StopSearch()) {
    WhenSearchEnded(PENDING_SORT, [this, column] { SortByColumn(column); });
    return;
  }
  if (!grid_ || column < 0 || column >= int32_t(columns_.size()))
    return;
  sortColumn_ = column;
  grid_->SortLines(CompareResultLines, this);
  grid_->Refresh();
}

// ---- handlers ----------------------------------------------------------------------

void CTovLoc::ConfirmSelection()
{
  if (busy_)
    return;
  busy_ = true;
  if (!StopSearch()) {
    WhenSearchEnded(PENDING_CONFIRM, [this] { ConfirmSelection(); });
    busy_ = false;
    return;
  }
  CTovVar recnos = GetSelectedRecnos();
  if (recnos.Count() == 0) {
    ShowMessage("Não há nenhum item selecionado", wxOK | wxICON_WARNING, GetFrame());
    busy_ = false;
    return;
  }
  selection_ = recnos;
  if (searchTable_)
    searchTable_->GoTo(recnos.Item(1).ToInt64(), true);
  grid_ = nullptr;
  if (IsModalFrame())
    EndModal(1);
  busy_ = false;
  GetFrame()->Close(true);
}

void CTovLoc::OnClose(wxCloseEvent* event)
{
  // A close that cannot be refused (the program ends) goes on even during an
  // action: the frame is destroyed later, at idle time.
  if (busy_ && event->CanVeto()) {
    event->Veto();
    event->Skip(false);
    return;
  }
  bool wasBusy = busy_;
  busy_ = true;
  const bool stopped = StopSearch();
  // A thread still running may be waiting for an answer about this window:
  // its boxes go with the window, answered Cancel, as those of any frame
  // that goes (a modal run's frame is only hidden now).
  if (!stopped)
    EndMessageBoxesOf(GetFrame());
  if (IsModalFrame()) {
    auto noRecord = [this] {
      if (searchTable_)
        searchTable_->GoTo(-1, true);
    };
    if (stopped)
      noRecord();
    else
      WhenSearchEnded(PENDING_NO_RECORD, noRecord, true);
    EndModal(0);
  }
  event->Skip(true);
  busy_ = wasBusy;
}

void CTovLoc::OnKey(wxKeyEvent* event)
{
  int code = event->GetKeyCode();
  int count = keyChoice_ ? int(keyChoice_->GetCount()) : 0;
  if (code == WXK_F11) {
    Search();
  } else if ((code == WXK_PAGEUP || code == WXK_PAGEDOWN) && count > 0) {
    int current = keyChoice_->GetSelection();
    int next;
    if (code == WXK_PAGEUP)
      next = current <= 0 ? count - 1 : current - 1;
    else
      next = current < 0 || current >= count - 1 ? 0 : current + 1;
    keyChoice_->SetSelection(next);
    ShowKeyFields();
  } else if (code != 0) {
    event->Skip();
  }
}

void CTovLoc::OnGridEvent(TGridEvent* event)
{
  if (event->GetCode() == kGridColumnHeaderClick)
    SortByColumn(event->GetColumn());
  else if (event->GetCode() == kGridDoubleClick)
    RaiseEdit();
}

void CTovLoc::RaiseEdit()
{
  wxCommandEvent event(gRecordEditType, 0);
  Dispatch(&event);
}

void CTovLoc::RaiseInsert()
{
  wxCommandEvent event(gRecordInsertType, 0);
  Dispatch(&event);
}

void CTovLoc::RaiseDelete()
{
  wxCommandEvent event(gRecordDeleteType, 0);
  Dispatch(&event);
}

void CTovLoc::RaisePrint()
{
  wxCommandEvent event(gScreenPrintType, 0);
  Dispatch(&event);
}

void CTovLoc::EditFinished(bool saved)
{
  lastEditOutcome_ = saved ? 1 : 0;
  const int64_t recno = searchTable_ ? searchTable_->GetRecno() : 0;
  if (searchTable_)
    searchTable_->Rollback();
  // A saved change shown with its old values would read as lost.
  if (saved)
    RefreshRecordLines(recno);
  wxCommandEvent event(saved ? gRecordEditSavedType : gRecordEditCancelledType, 0);
  Dispatch(&event);
}

CTovLoc::SearchReread CTovLoc::ReadThroughSearch(int64_t recno, size_t lineCount,
                                                  std::vector<std::optional<CTovVar>>& shown)
{
  shown.assign(columns_.size(), std::nullopt);
  const SearchShape& shape = searchShape_;
  const char* name = searchTable_->GetName();
  if (!name || shape.columnCount <= 0 || shape.recnoColumn < 0 || shape.recnoColumn >= shape.columnCount ||
      shape.found.size() != columns_.size() || !shape.query.IsText() || shape.query.Length() == 0)
    return SearchReread::kNotReadable;
  // The search's statement as a derived table whose columns are named by
  // their places, so that names the result repeats or lacks do not matter.
  // The line breaks keep a comment that ends the statement inside it.
  std::string sql = "SELECT * FROM (\n";
  sql.append(shape.query.GetText(), size_t(shape.query.Length()));
  sql += "\n) V (";
  for (int32_t i = 1; i <= shape.columnCount; ++i)
    sql += (i > 1 ? ", C" : "C") + std::to_string(i);
  sql += ") WHERE V.C" + std::to_string(shape.recnoColumn + 1) + " = ?";
  CTovVar params = shape.params.IsList() ? shape.params : CTovVar(ListDim{0, 1});
  params.Append(CTovVar(int64_t(recno)));

  // A statement the engine refuses to run so (FOR UPDATE, WITH LOCK, one
  // that is no query expression) or a read that fails asks nobody: the
  // caller reads the table instead, as it did before.
  RetryQuestionsOff noQuestions;
  CTovTable reader;
  SearchReread outcome = SearchReread::kNotReadable;
  if (reader.Open(name, false, true, nullptr, -2, searchTable_->GetConnection()) &&
      reader.QueryWithParams(CTovVar(sql.c_str()), params, false, true, false) &&
      reader.GetColumnCount() == shape.columnCount) {
    // The first row is fetched apart: no row is no failure.
    reader.Next();
    std::vector<bool> differs(columns_.size(), false);
    size_t rows = 0;
    for (; !reader.IsEof(); reader.Next(), ++rows) {
      for (size_t c = 0; c < columns_.size(); ++c) {
        if (columns_[c].IsComputed() || shape.found[c] < 0)
          continue;
        CTovVar value = locsearch::ShownValue(CTovVar(reader.GetColumnValue(shape.found[c])), columns_[c], true);
        if (rows == 0)
          shown[c] = value;
        else if (!differs[c] && shown[c]->TextView() != value.TextView())
          differs[c] = true;
      }
    }
    if (!reader.ReadFailed()) {
      // Where the search now gives the record on fewer rows than it has
      // lines, a value the rows share would show one row on several lines,
      // also on a line whose row the edit took out: the record's own columns
      // are read instead.
      outcome = rows == 0           ? SearchReread::kNotInResult
                : rows >= lineCount ? SearchReread::kRead
                                    : SearchReread::kFewerRows;
      for (size_t c = 0; c < columns_.size(); ++c)
        if (differs[c])
          shown[c].reset();
    }
  }
  reader.Close();
  if (outcome != SearchReread::kRead)
    shown.assign(columns_.size(), std::nullopt);
  return outcome;
}

void CTovLoc::RefreshRecordLines(int64_t recno)
{
  if (!grid_ || !searchTable_ || recno <= 0 || columns_.empty() || IsSearching())
    return;
  std::vector<int32_t> lines;
  for (int32_t line = 0; line < grid_->GetLineCount(); ++line)
    if (grid_->GetLineKey(line) == recno)
      lines.push_back(line);
  if (lines.empty())
    return;
  std::lock_guard<std::recursive_mutex> lock(state_->searchLock);
  // The engine's description of a result cannot tell a column of the record
  // from one of a derived table or a sub-select over the same table: what
  // the search shows is asked of the search's statement itself.
  // Where the statement cannot be read so, or gives the record on fewer rows
  // than it has lines (the edit took it out of the search, or out of some of
  // its rows), the columns of the record itself are read again from the
  // table: a saved change shown with its old values would read as lost.
  std::vector<std::optional<CTovVar>> shown;
  const SearchReread reread = ReadThroughSearch(recno, lines.size(), shown);
  // Read in a transaction of its own, dropped afterwards: the table stays on
  // the record as the edit left it.
  const bool positioned =
      searchTable_->GoTo(recno, true) && !searchTable_->IsEof() && searchTable_->GetRecno() == recno;
  for (size_t c = 0; c < columns_.size(); ++c) {
    const CTovLocColumn& col = columns_[c];
    CTovVar value;
    if (col.IsComputed()) {
      if (!positioned)
        continue;
      value = locsearch::ShownValue(col.Compute(client_, clientPointer_, this), col, false);
    } else if (reread == SearchReread::kRead) {
      if (!shown[c])
        continue;
      value = *shown[c];
    } else if (positioned) {
      // Only a column of the record itself is read again, by its own name:
      // the positioning reads that record's table alone.
      int32_t found = c < ownFields_.size() && !ownFields_[c].empty()
                          ? searchTable_->FindColumn(CTovVar(ownFields_[c].c_str()))
                          : -1;
      if (found < 0)
        continue;
      value = locsearch::ShownValue(CTovVar(searchTable_->GetColumnValue(found)), col, true);
    } else {
      continue;
    }
    for (int32_t line : lines) {
      grid_->SetCellValue(line, int32_t(c), value.Length() > 0 ? value.GetText() : nullptr,
                          value.Length() > 0 ? value.Length() + 1 : 0);
      grid_->UpdateCellText(line, int32_t(c));
    }
  }
  searchTable_->Rollback();
  grid_->Refresh();
}
