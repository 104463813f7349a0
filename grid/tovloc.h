#pragma once
// CTovLoc: the search window "Pesquisa", and CTovThLoc, its search thread.
//
// The owner declares search keys (a choice on the toolbar), the search fields
// of each key and the result columns. "Pesquisar" turns the filled fields of
// the chosen key into one SELECT whose typed values travel as bound
// parameters, and starts a CTovThLoc that runs it on the window's table and
// fills the result grid line by line while the toolbar label counts.
//
// Threads: the window lives on the GUI thread. The search thread uses the
// window's table only while it holds the window's search lock, and changes
// grid lines only through the grid's worker operations (under gGridLock).
// Everything it reports (search events, the count label) is handed to the GUI
// thread through a weak reference to the window, so a window closed meanwhile
// never receives a late call. Every operation of the window that touches the
// table (a new search, a sort, a tool, a close) first stops the thread, and
// the GUI thread never waits for it: the thread may itself be waiting for the
// GUI (a box its code asked, a row filter's answer). An operation that finds
// the thread still running is done once the thread has left. While a thread
// runs, the window's frame is held in use: a frame that goes meanwhile (closed,
// destroyed, or taken along by its parent) hides at once and goes once the
// thread has left, and boxes the thread asked end with it, answered Cancel.
// What the thread itself keeps (its lock, its stop request) it shares with
// the window, so even a frame deleted outright never leaves it on freed memory.
//
// Search events, dispatched through the window's own event table on the GUI
// thread: gSearchStartedType, gSearchRowAddedType (only when a handler was
// bound before the search began), gSearchFinishedType, and
// gSearchRowFilterType, whose extra long is the row's RECNO and during which
// the table stands on that row; a handler that consumes it drops the row. The
// thread waits for that answer: a new search or a close that a row-filter
// handler asks for is done once the thread has left.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <wx/thread.h>
#include <wx/weakref.h>

#include "base/tovvar.h"
#include "screens/peg.h"

class CTovCtrl;
class CTovLoc;
class CTovTable;
class TGridEvent;
class TovGrid;
class wxChoice;
class wxCloseEvent;
class wxKeyEvent;
class wxStaticText;
struct LocSearchState;

// Query callbacks of a search key: the whole SELECT text ("" searches
// nothing). Kind 1 takes no argument, kinds 2 and 3 the window's client
// object (kind 3 for clients that are not toolkit objects).
using LocQueryCallback1 = CTovVar (*)();
using LocQueryCallback2 = CTovVar (*)(wxObject* client);
using LocQueryCallback3 = CTovVar (*)(void* client);

// Value callbacks of a computed result column: the cell's display text. They
// run on the search thread and must not touch windows. A box they ask
// (ShowMessage) is shown over the search window and ends, answered Cancel,
// when the window goes; the thread then ends without asking for more.
using LocValueCallback1 = CTovVar (*)();
using LocValueCallback2 = CTovVar (*)(wxObject* client);
using LocValueCallback3 = CTovVar (*)(void* client);
using LocValueCallback4 = CTovVar (*)(CTovLoc* window);

// Called by Show with the window so that the owner adds tools of its own.
using LocToolCallback = void (*)(CTovLoc* window);

// Sort kinds of a result column.
enum LocSortKind : uint8_t {
  LOC_SORT_TEXT = 0,
  LOC_SORT_NUMBER = 1,
  LOC_SORT_DATE = 2,
};

// Tool flags of Show and CTovCad::CreateButtons (the rights word of a record
// screen); only the lower 16 bits mean tools.
enum LocToolFlags : int32_t {
  LOC_TOOL_EDIT = 1,     // "Editar"
  LOC_TOOL_INSERT = 2,   // "Inserir"
  LOC_TOOL_DELETE = 4,   // "Excluir"
  LOC_TOOL_CONFIRM = 8,  // "Confirmar"
  LOC_TOOL_PRINT = 16,   // "Imprimir"
};

constexpr int32_t kLocGridId = 32766;
constexpr int32_t kLocKeyChoiceId = 32765;

struct CTovLocKey {
  LocQueryCallback1 query1 = nullptr;
  LocQueryCallback2 query2 = nullptr;
  LocQueryCallback3 query3 = nullptr;
  bool HasQuery() const { return query1 || query2 || query3; }
};

struct CTovLocField {
  CTovVar* value = nullptr;     // the program value bound to the input control
  std::string expression;       // SQL column expression (program text)
  int32_t keyIndex = -1;        // key added last when the field was added
  wxWindow* input = nullptr;
  wxWindow* label = nullptr;    // null without a label text
  std::string op;               // "" or "==": by the value's kind; else written as is
};

struct CTovLocColumn {
  std::string expression;  // "" for a computed column; ":NAME" is read, not selected
  std::string title;
  int32_t width = 0;
  CTovVar mask;            // compiled display mask (of "" when none)
  uint8_t sortKind = LOC_SORT_TEXT;
  LocValueCallback1 value1 = nullptr;
  LocValueCallback2 value2 = nullptr;
  LocValueCallback3 value3 = nullptr;
  LocValueCallback4 value4 = nullptr;
  bool IsComputed() const { return value1 || value2 || value3 || value4; }
  // A computed column's value: the owner's callback, with what it takes.
  CTovVar Compute(wxObject* client, void* clientPointer, CTovLoc* window) const
  {
    if (value1)
      return value1();
    if (value2)
      return value2(client);
    if (value3)
      return value3(clientPointer);
    return value4(window);
  }
};

// The search thread: detached, deletes itself when its body ends. What it
// reads of the window is copied when it is made; the window learns of its end
// from the shared state and from a call posted to the GUI thread.
class CTovThLoc : public wxThread {
 public:
  explicit CTovThLoc(CTovLoc* window);
  ~CTovThLoc() override;
  void RequestStop();
  bool StopRequested() const;

 protected:
  ExitCode Entry() override;

 private:
  // Runs the row filter on the GUI thread; true when the row is to be shown.
  bool RowPassesFilter(int64_t recno);
  CTovLoc* window_;
  std::shared_ptr<LocSearchState> state_;
  uint64_t run_;
  // Copied on the GUI thread; the last copy goes back to it with the end.
  std::shared_ptr<wxWeakRef<CTovFrame>> frame_;
  int32_t lineHeight_;
  CTovTable* table_;
  TovGrid* grid_;
  std::vector<CTovLocColumn> columns_;
  CTovVar query_;
  CTovVar params_;
  wxObject* client_;
  void* clientPointer_;
  bool filterRows_;
  bool reportRows_;
};

class CTovLoc : public CTovPeg {
  friend class CTovThLoc;

 public:
  // The table (open) stays the caller's: the window and its search thread use
  // it until the window is destroyed, and never close it. Close it after.
  CTovLoc(wxWindow* parent, const char* title, CTovTable* table);
  ~CTovLoc() override;

  // ---- declaring the search --------------------------------------------------
  void AddSearchKey(const char* name, LocQueryCallback1 query = nullptr);
  void AddSearchKey(const char* name, LocQueryCallback2 query);
  void AddSearchKey(const char* name, LocQueryCallback3 query);
  // Places label and control (placement kind 0 for the first field of a new
  // key) and returns the field's index. op: null, "" or "==" (mandatory)
  // compare by the value's kind; any other text is the comparison operator.
  int32_t AddSearchField(const char* label, CTovCtrl* control, CTovVar* value, const char* expression,
                         uint8_t access, int32_t labelWidth, int32_t kind, const char* op = nullptr,
                         uint8_t stretch = STRETCH_NONE);
  // A result column shows the column of the search's result that its
  // expression names: a column name ("NOME"), a column of one table, view or
  // procedure of the query by the name the query calls it (its alias, or its
  // own name where it has none: "CLIENTES.NOME", "C.NOME" with "LEFT JOIN
  // CLIENTES C"), as the engine describes the query, or a name given in the
  // select list ("C.NOME AS CLI_NOME") written ":CLI_NOME". Without ":" the
  // expression also goes into the select list of a plain key; with ":" it is
  // only read (the key's query or AddSelectColumn selects it). Where the
  // engine describes several columns alike (a derived table's, a sub-select
  // calling its table by the same name), the name is the one of them the
  // result also calls by the column's name. An expression that names no
  // column of the result, one that names several columns of different names
  // and none by its own, and an other expression (a computation, a
  // sub-select) show "err" in every line.
  int32_t AddResultColumn(const char* title, int32_t width, uint8_t sortKind, const char* expression,
                          const char* mask = "");
  int32_t AddComputedColumn(const char* title, int32_t width, uint8_t sortKind, LocValueCallback1 callback);
  int32_t AddComputedColumn(const char* title, int32_t width, uint8_t sortKind, LocValueCallback2 callback);
  int32_t AddComputedColumn(const char* title, int32_t width, uint8_t sortKind, LocValueCallback3 callback);
  int32_t AddComputedColumn(const char* title, int32_t width, uint8_t sortKind, LocValueCallback4 callback);
  // Join clauses after the table name and extra select columns: SQL of the
  // program's own.
  void AddJoin(const char* text);
  void AddSelectColumn(const char* text);
  // A condition (without WHERE or AND) applied to every later search; its
  // values, when it has "?" marks, come in params (a list, base 1).
  void SetFixedFilter(const CTovVar& text, const CTovVar& params = CTovVar());

  // ---- showing and searching ---------------------------------------------------
  // Builds the toolbar and the grid and shows the window; modally it returns
  // the modal loop's code, else 0.
  virtual int32_t Show(int32_t initialKey, bool modal, int32_t toolFlags, LocToolCallback toolCallback = nullptr);
  void Search();
  // Asks the running thread to stop and returns at once: true when no thread
  // runs any more; false while it still runs (it may be waiting for this
  // thread), touching neither the table nor the grid again once it has
  // seen the request.
  bool StopSearch();
  void CancelSearch();
  // RECNOs (int64, base 1) of the selected lines in selection order; after
  // "Confirmar" the confirmed selection, also right after a modal Show
  // returned.
  CTovVar GetSelectedRecnos();
  void ShowKeyFields();
  void SortByColumn(int32_t column);

  // ---- handlers -------------------------------------------------------------------
  void ConfirmSelection();
  void OnClose(wxCloseEvent* event);
  void OnKey(wxKeyEvent* event);
  virtual void OnGridEvent(TGridEvent* event);
  void RaiseEdit();
  void RaiseInsert();
  void RaiseDelete();
  void RaisePrint();
  // Called by whoever edited the list's current record: rolls the table's
  // transaction back (dropping the edit lock), shows a saved record's lines
  // as the search now gives the record, and announces saved or cancelled.
  void EditFinished(bool saved);

  // ---- the owner's object -----------------------------------------------------------
  void SetClientObject(wxObject* client) { client_ = client; }
  wxObject* GetClientObject() const { return client_; }
  void SetClientPointer(void* client) { clientPointer_ = client; }
  void* GetClientPointer() const { return clientPointer_; }

  // ---- accessors -----------------------------------------------------------------------
  int32_t GetKeyCount() const { return int32_t(keys_.size()); }
  const CTovLocKey& GetKey(int32_t index) const;
  int32_t GetChosenKey() const;
  bool IsModalFrame() const;
  bool StopRequested() const;
  // A thread runs, or a search waits to start once the last one has left.
  bool IsSearching() const;
  std::recursive_mutex& GetSearchLock();
  wxStaticText* GetStatusLabel() const { return statusLabel_; }
  wxChoice* GetKeyChoice() const { return keyChoice_; }
  TovGrid* GetGrid() const { return grid_; }
  const std::vector<CTovLocColumn>& GetResultColumns() const { return columns_; }
  const CTovLocColumn& GetResultColumn(int32_t index) const;
  const std::vector<CTovLocField>& GetSearchFields() const { return fields_; }
  const CTovLocField& GetSearchField(int32_t index) const;
  // The search table (the screen's bound table stays null).
  CTovTable* GetTable() const { return searchTable_; }
  bool GetAllColumns() const { return allColumns_; }
  void SetAllColumns(bool all) { allColumns_ = all; }
  // The SELECT of the last search and its bound values (a list, base 1).
  const CTovVar& GetQueryText() const { return query_; }
  const CTovVar& GetQueryParams() const { return queryParams_; }
  const CTovVar& GetFixedFilter() const { return fixedFilter_; }
  int32_t GetSortColumn() const { return sortColumn_; }
  bool IsBusy() const { return busy_; }
  // Lines the last search showed (its final count).
  int32_t GetFoundCount() const;
  // The frame is going: the running search stops.
  void SetClosing(bool closing) override;

 protected:
  void SetBusy(bool busy) { busy_ = busy; }
  // Creates the result grid when there is none (a new layout row first).
  void CreateResultGrid();
  void SetStatusText(const char* text);
  // Adds the key choice, a separator and the status label to the toolbar.
  void AddToolbarControls(bool separatorFirst);
  // Close, key choice, char hook and result-grid events of the window.
  void BindWindowHandlers(CTovJanCallback closeHandler, CTovJanCallback gridHandler);
  // Selects the key (the first when out of range) and shows its fields.
  void ChooseInitialKey(int32_t initialKey);
  // Runs the frame modally. A close during the run hides the frame and keeps
  // it, and this window with it, until the next idle time after the run has
  // returned: the caller can still ask GetSelectedRecnos for what was
  // confirmed.
  int32_t ShowModalAndKeep(bool fit);
  // Forgotten by "Confirmar": GetSelectedRecnos then answers from the selection.
  TovGrid* grid_ = nullptr;
  // How the last EditFinished ended: 1 saved, 0 cancelled, -1 not since reset.
  int32_t lastEditOutcome_ = -1;
  // What an operation that found the thread running does once it has left;
  // a later request of the same kind replaces an earlier one. Dropped when the
  // window is closing, unless it must be done even then.
  enum PendingKind : int32_t {
    PENDING_SEARCH,
    PENDING_SORT,
    PENDING_CONFIRM,
    PENDING_NO_RECORD,
    PENDING_TOOL,
  };
  void WhenSearchEnded(PendingKind kind, std::function<void()> action, bool evenWhenClosing = false);

 private:
  // Fills query_ and queryParams_ for the chosen key; false when nothing is to
  // be searched (the reason already shown).
  bool BuildQuery(int32_t key);
  void AppendKey(const char* name, const CTovLocKey& key);
  void StartThread();
  // On the GUI thread, posted by the thread of that run as it ends.
  void OnSearchEnded(uint64_t run);
  bool ThreadRuns() const;
  // The lines of that record shown as the search now gives that record (GUI
  // thread, no search running): read again through the search's own
  // statement; where the engine cannot run it so, or the search no longer
  // gives the record, the columns of the record itself read again from the
  // table.
  void RefreshRecordLines(int64_t recno);
  // How reading a record's row through the search's statement went.
  // kFewerRows: the search gives the record on fewer rows than its lineCount
  // lines.
  enum class SearchReread { kRead, kNotInResult, kFewerRows, kNotReadable };
  // Runs the search's statement, with the values it ran with, restricted to
  // that record; shown gets, per result column read from the result, the
  // text its cells show (nothing for the other columns, and for a column
  // whose value differs between the rows the search gives for the record:
  // which row is which line is not known).
  SearchReread ReadThroughSearch(int64_t recno, size_t lineCount, std::vector<std::optional<CTovVar>>& shown);
  CTovVar query_;
  CTovVar queryParams_;
  std::vector<CTovLocKey> keys_;
  int32_t newKeyMarker_ = -1;
  // Shared with the search threads: the search lock, the running thread's
  // stop request and whether it uses the window's table and grid right now.
  std::shared_ptr<LocSearchState> state_;
  // The number of the last search started; its end releases the frame.
  uint64_t run_ = 0;
  std::optional<CTovFrameInUse> searchInUse_;
  struct Pending {
    PendingKind kind;
    std::function<void()> action;
    bool evenWhenClosing;
  };
  std::vector<Pending> pending_;
  CTovVar selection_;
  CTovVar fixedFilter_;
  CTovVar fixedParams_;
  CTovVar joins_;
  wxStaticText* statusLabel_ = nullptr;
  wxChoice* keyChoice_ = nullptr;
  std::vector<CTovLocField> fields_;
  bool busy_ = false;
  // A modal run is under way; a close came during it.
  bool modalRun_ = false;
  bool closedInRun_ = false;
  friend void KeepFrameOfModalRun(CTovJan* screen, wxEvent* event);
  bool allColumns_ = false;
  CTovVar selectColumns_;
  int32_t sortColumn_ = -1;
  std::vector<CTovLocColumn> columns_;
  // Per result column, written by the search thread: the column of the
  // line's own record it shows, by its own name, or "" (another table's
  // column, an expression): what a saved edit reads again from the table
  // where the search's statement cannot be read through.
  std::vector<std::string> ownFields_;
  // Written by the search thread that filled the lines, for a saved edit to
  // read a record's lines again through the same statement: its text and
  // values, the number of columns the engine described for its result, the
  // column of RECNO the lines are keyed by, and per result column the column
  // of the result it shows (-1: none). No columns when the search did not run.
  struct SearchShape {
    CTovVar query;
    CTovVar params;
    int32_t columnCount = 0;
    int32_t recnoColumn = -1;
    std::vector<int32_t> found;
  };
  SearchShape searchShape_;
  CTovTable* searchTable_;
  wxObject* client_ = nullptr;
  void* clientPointer_ = nullptr;
  // Whether a row-filter handler was bound when the search started: only then
  // does the thread ask the GUI thread about each row.
  bool filterRows_ = false;
  bool reportRows_ = false;
  // Made on the GUI thread: calls posted by the thread find the frame through
  // it, or nothing once it is gone.
  std::shared_ptr<wxWeakRef<CTovFrame>> self_;
};

// Sort helpers of the result grid (see CTovLoc::SortByColumn).
// The number of a shown text: digits kept, "," the decimal point, a "-"
// anywhere makes it negative, everything else dropped; "" gives 0.
double ParseSortNumber(const char* text);
// "dd/mm/yyyy" as yyyymmdd; any other length gives 0.
int32_t ParseSortDate(const char* text);
// Compares two lines of the window's grid in its sort column.
int CompareResultLines(int32_t a, int32_t b, void* window);

// How a result column finds its column (see CTovLoc::AddResultColumn): the
// 0-based column of the table's current result that the expression names (a
// leading ':' ignored), -1 when none. A qualified name is looked up in the
// engine's description of the statement, never in the query's text.
int32_t FindResultColumn(CTovTable* table, const std::string& expression);
