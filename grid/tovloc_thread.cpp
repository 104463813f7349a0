// The search window's thread: runs the search's statement and fills the
// window's grid, line by line, while the window stays usable.
#include "grid/tovloc.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <strings.h>

#include <wx/app.h>
#include <wx/module.h>

#include "base/dates.h"
#include "base/mainthread.h"
#include "base/mask.h"
#include "base/messages.h"
#include "database/tovtable.h"
#include "grid/tovgrid.h"
#include "grid/tovloc_internal.h"
#include "screens/events.h"

namespace {

// The owner of a frame found through a weak reference, on the GUI thread.
CTovLoc* OwnerOf(const std::shared_ptr<wxWeakRef<CTovFrame>>& frame)
{
  CTovFrame* f = frame ? frame->get() : nullptr;
  return f ? static_cast<CTovLoc*>(f->GetOwner()) : nullptr;
}

std::string IntText(const char* format, int32_t n)
{
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, n);
  return buffer;
}

}  // namespace

// ---------------------------------------------------------------------------
// Search thread
// ---------------------------------------------------------------------------

namespace {

// For each found column of the result, its own name when it is a column of
// the record the line stands for (the relation of the row's RECNO, under the
// same name in the query, and the table itself), else "".
std::vector<std::string> OwnRecordFields(CTovTable* table, const std::vector<int32_t>& found)
{
  std::vector<std::string> fields(found.size());
  std::string recnoQualifier, recnoField;
  const int32_t recno = table->FindColumn(CTovVar("RECNO"));
  if (recno < 0 || !table->GetColumnSource(recno, recnoQualifier, recnoField) || recnoQualifier.empty())
    return fields;
  // A saved edit reads the record again from the table by its name: only a
  // result whose RECNO comes from that table has columns to read again.
  CTovVar relation;
  table->GetColumnName(recno, nullptr, &relation);
  const char* name = table->GetName();
  if (!name || !relation.IsText() || strcasecmp(relation.GetText(), name) != 0)
    return fields;
  // A sub-select of the record's own table is described as that table's
  // column too, under the same name: a column of the record that the result
  // holds twice may be one, and is left as the search showed it rather than
  // given the edited record's value.
  std::string qualifier, field;
  std::map<std::string, int32_t> uses;
  const int32_t count = table->GetColumnCount();
  for (int32_t i = 0; i < count; ++i)
    if (table->GetColumnSource(i, qualifier, field) && qualifier == recnoQualifier)
      ++uses[field];
  for (size_t c = 0; c < found.size(); ++c)
    if (found[c] >= 0 && table->GetColumnSource(found[c], qualifier, field) && qualifier == recnoQualifier &&
        uses[field] == 1) {
      CTovVar of;
      table->GetColumnName(found[c], nullptr, &of);
      if (of.IsText() && strcasecmp(of.GetText(), name) == 0)
        fields[c] = field;
    }
  return fields;
}

}  // namespace

namespace locsearch {

CTovVar ShownValue(CTovVar value, const CTovLocColumn& column, bool fromTable)
{
  if (value.GetType() == VAR_BINARY)
    value = value.ConvertTo(VAR_TEXT);
  if (fromTable)
    return FormatValue(value, column.mask, true);
  if (!value.IsText())
    return value.IsNull() ? CTovVar("") : value.ConvertTo(VAR_TEXT);
  return value;
}

}  // namespace locsearch



namespace {

// Search threads not yet gone. A thread may outlive its window (see
// LocSearchState), but not the toolkit: one that ended after the toolkit had
// shut down would end inside its freed memory. The program's end waits for
// them before the toolkit's threads go; by then every window is gone, so
// each thread has seen its own go and asks nothing more.
std::atomic<int32_t> gSearchThreads{0};
// Set as the program's end begins to wait for them. A thread that ends
// after the application has gone drops its calls to the GUI thread, and with
// them its last references to the window's frame: it waits for this first,
// so that it does so after the frame's end has been seen.
std::mutex gSearchEndMutex;
std::condition_variable gSearchEndChanged;
bool gProgramEnding = false;

class LocSearchThreadsModule : public wxModule {
 public:
  LocSearchThreadsModule() { AddDependency("wxThreadModule"); }
  bool OnInit() override { return true; }
  void OnExit() override
  {
    {
      std::lock_guard<std::mutex> lock(gSearchEndMutex);
      gProgramEnding = true;
    }
    gSearchEndChanged.notify_all();
    while (gSearchThreads.load() > 0) {
      RunWaitingMainCalls();
      wxMilliSleep(1);
    }
  }

 private:
  wxDECLARE_DYNAMIC_CLASS(LocSearchThreadsModule);
};

wxIMPLEMENT_DYNAMIC_CLASS(LocSearchThreadsModule, wxModule);

}  // namespace

CTovThLoc::CTovThLoc(CTovLoc* window)
    : wxThread(wxTHREAD_DETACHED),
      window_(window),
      state_(window->state_),
      run_(window->run_),
      frame_(window->self_),
      lineHeight_(GetMenuBarHeight()),
      table_(window->searchTable_),
      grid_(window->grid_),
      columns_(window->columns_),
      query_(window->query_),
      params_(window->queryParams_),
      client_(window->client_),
      clientPointer_(window->clientPointer_),
      filterRows_(window->filterRows_),
      reportRows_(window->reportRows_)
{
  ++gSearchThreads;
}

CTovThLoc::~CTovThLoc() { --gSearchThreads; }

void CTovThLoc::RequestStop() { state_->stop.store(true); }

bool CTovThLoc::StopRequested() const { return state_->stop.load(); }

bool CTovThLoc::RowPassesFilter(int64_t recno)
{
  struct Answer {
    std::mutex mutex;
    std::condition_variable done;
    bool started = false;    // the GUI thread is asking the handlers
    bool abandoned = false;  // this thread stopped waiting: ask nobody
    bool answered = false;
    bool pass = true;
  };
  auto answer = std::make_shared<Answer>();
  std::shared_ptr<wxWeakRef<CTovFrame>> frame = frame_;
  const std::shared_ptr<LocSearchState>& state = state_;
  PostToMain([answer, frame, recno]() {
    {
      std::lock_guard<std::mutex> lock(answer->mutex);
      if (answer->abandoned)
        return;
      answer->started = true;
    }
    bool pass = true;
    if (CTovLoc* window = OwnerOf(frame)) {
      wxCommandEvent event(gSearchRowFilterType, 0);
      event.SetExtraLong(long(recno));
      event.Skip(false);
      window->Dispatch(&event);
      pass = event.GetSkipped();
    }
    std::lock_guard<std::mutex> lock(answer->mutex);
    answer->pass = pass;
    answer->answered = true;
    answer->done.notify_all();
  });
  // The GUI thread may be waiting for this thread to stop without running
  // posted calls: a stop request ends the wait, unless the handlers already
  // run (they may read the table, so this thread must not move it meanwhile).
  std::unique_lock<std::mutex> lock(answer->mutex);
  while (!answer->answered) {
    if (state->stop.load() && !answer->started) {
      answer->abandoned = true;
      return false;
    }
    answer->done.wait_for(lock, std::chrono::milliseconds(10));
  }
  return answer->pass;
}

wxThread::ExitCode CTovThLoc::Entry()
{
  CTovLoc* w = window_;
  LocSearchState& state = *state_;
  CTovTable* table = table_;
  TovGrid* grid = grid_;
  const bool filterRows = filterRows_;
  const bool reportRows = reportRows_;
  const std::vector<CTovLocColumn>& columns = columns_;
  // The weak reference to the frame is only read and released on the GUI
  // thread: the posted calls take copies, and the last one goes back with
  // the end.
  const std::shared_ptr<wxWeakRef<CTovFrame>>& frame = frame_;
  // Boxes asked on this thread (a computed column's question, a notice of
  // the database layer) belong to the window and end with it.
  BoxOwnerScope boxes([this]() -> wxWindow* {
    CTovLoc* window = OwnerOf(frame_);
    CTovFrame* f = window ? window->GetFrame() : nullptr;
    return f && !window->IsClosing() && !f->IsGoing() ? f : nullptr;
  });

  auto status = [&frame](const std::string& text) {
    PostToMain([frame, text]() {
      if (CTovLoc* window = OwnerOf(frame))
        window->SetStatusText(text.c_str());
    });
  };
  auto dispatch = [&frame](wxEventType type) {
    PostToMain([frame, type]() {
      if (CTovLoc* window = OwnerOf(frame)) {
        wxCommandEvent event(type, 0);
        window->Dispatch(&event);
      }
    });
  };

  status("0 itens (pesquisando)");
  dispatch(gSearchStartedType);

  int32_t count = 0;
  // Whether this thread may still use the window's table and grid: it
  // leaves off once a stop came while it was in the owner's code.
  bool touching = state.Resume();
  std::unique_lock<std::recursive_mutex> lock(state.searchLock);
  bool ran = false;
  if (touching) {
    table->Rollback();
    // No retry question from this thread: the GUI thread may be waiting for
    // it. The first row is fetched apart, so that an empty result is no error.
    ran = params_.IsList() && params_.Count() > 0 ? table->QueryWithParams(query_, params_, false, true, false)
                                                  : table->Query(query_, false, true, false);
    if (ran)
      table->Next();
    if (grid)
      grid->ClearLinesFromWorker();
    if (!ran) {
      std::string error = table->GetErrorText() ? table->GetErrorText() : "";
      PostToMain([error]() {
        ShowMessage(CTovVar(("Erro na pesquisa\n" + error).c_str()), wxOK | wxICON_WARNING);
      });
    }
  }
  uint32_t lastStatus = TickCount();

  std::vector<int32_t> found(columns.size(), -1);
  std::vector<std::string> ownFields(columns.size());
  if (ran) {
    for (size_t c = 0; c < columns.size(); ++c)
      found[c] = FindResultColumn(table, columns[c].expression);
    ownFields = OwnRecordFields(table, found);
  }
  // Read by the GUI thread's refresh after an edit, under the search lock.
  if (touching) {
    w->ownFields_ = ownFields;
    CTovLoc::SearchShape shape;
    if (ran) {
      shape.query = query_;
      shape.params = params_;
      shape.columnCount = table->GetColumnCount();
      shape.recnoColumn = table->FindColumn(CTovVar("RECNO"));
      shape.found = found;
    }
    w->searchShape_ = std::move(shape);
  }

  // A row's cells are gathered first and go into the grid as one line, in
  // one take of the grid lock; the grid is repainted with the status, not
  // once per row (a paint holds the lock the rows go in under).
  std::vector<CTovVar> values(columns.size());
  std::vector<TovGrid::CellBytes> cells(columns.size());
  while (ran && touching && !table->IsEof() && !state.stop.load()) {
    int64_t recno = table->GetRecno();
    lock.unlock();
    bool shown = true;
    if (filterRows) {
      state.Suspend();
      shown = RowPassesFilter(recno);
      touching = state.Resume();
    }
    if (touching && shown) {
      for (size_t c = 0; c < columns.size() && touching; ++c) {
        const CTovLocColumn& col = columns[c];
        CTovVar& value = values[c];
        bool fromTable = false;
        lock.lock();
        if (col.IsComputed()) {
          // The owner's code: it may ask the user, and so wait for the GUI
          // thread, which meanwhile may stop this search or let the window go.
          state.Suspend();
          value = col.Compute(client_, clientPointer_, w);
          touching = state.Resume();
        } else if (found[c] >= 0) {
          value = CTovVar(table->GetColumnValue(found[c]));
          fromTable = true;
        } else {
          value = CTovVar("err");
        }
        lock.unlock();
        value = locsearch::ShownValue(value, col, fromTable);
        cells[c] = value.Length() > 0 ? TovGrid::CellBytes{value.GetText(), value.Length() + 1}
                                      : TovGrid::CellBytes{nullptr, 0};
      }
      if (!touching)
        break;
      if (grid && !columns.empty())
        count = grid->AddLineFromWorker(lineHeight_, "", recno, false, cells.data(), int32_t(cells.size())) + 1;
      state.found.store(count);
      uint32_t now = TickCount();
      if (now - lastStatus >= 250) {
        status(IntText("%d itens (pesquisando)", count));
        if (grid)
          grid->RefreshFromWorker();
        lastStatus = now;
      }
      if (reportRows)
        dispatch(gSearchRowAddedType);
    }
    lock.lock();
    if (!touching)
      break;
    table->Next();
  }
  if (lock.owns_lock())
    lock.unlock();
  if (grid && touching)
    grid->RefreshFromWorker();

  if (!wxAppConsole::GetInstance()) {
    std::unique_lock<std::mutex> ending(gSearchEndMutex);
    gSearchEndChanged.wait(ending, [] { return gProgramEnding; });
  }
  state.found.store(count);
  status(IntText("%d itens encontrados.", count));
  dispatch(gSearchFinishedType);
  {
    std::lock_guard<std::mutex> guard(state.mutex);
    state.touching = false;
    state.running = false;
    state.changed.notify_all();
  }
  // The window, when still there, hears of the end on the GUI thread, which
  // also releases the last reference to the frame.
  PostToMain([frame = std::move(frame_), run = run_]() {
    if (CTovLoc* window = OwnerOf(frame))
      window->OnSearchEnded(run);
  });
  // Nothing of the window may be touched from here on.
  return nullptr;
}
