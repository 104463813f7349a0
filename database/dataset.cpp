/*
 * Wraps table operations for callers that hold CTovVar values: locking the current row with a
 * retry loop that backs off and prompts the user, building row lists from a SELECT, filling a
 * choice control from rows, and reading a blob column as text. LockCurrentRow and
 * TryLockCurrentRow share LockLoop and differ only in the prompt. QueryRows and
 * QueryRowsWithParams gather their null-terminated column names with ColumnList and share
 * QueryRowsImpl.
 */
#include "database/dataset.h"

#include <wx/ctrlsub.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <string>
#include <thread>
#include <vector>

#include "base/dates.h"
#include "base/messages.h"
#include "base/text.h"
#include "database/sqltext.h"
#include "database/tovtable.h"
#include "platform/textconv.h"

namespace {

// Pauses between lock attempts grow from 1 ms to this.
const int kLongestPauseMs = 200;

enum class LockAsk { MESSAGE, QUESTION };

// Retries until LockRecord succeeds or the user gives up; the failure counter resets after each
// prompt, so the next prompt comes three failures later.
bool LockLoop(CTovTable* table, const char* text, LockAsk mode, bool reread, const CTovVar& select)
{
  int failures = 0;
  int pause = 1;
  while (!table->LockRecord()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    // The pause doubles after each failure: 1, 2, 4, 8, 16, 32, 64, 128, then 200 ms for every
    // later try.
    pause = std::min(pause * 2, kLongestPauseMs);
    if (++failures >= 3) {
      failures = 0;
      MessageBoxArgs args;
      args.caption = kMessageCaption;
      if (mode == LockAsk::QUESTION) {
        // In question mode a null or empty question returns false at the first prompt, after three
        // failed tries.
        if (!text || !*text)
          return false;
        args.message = text;
        args.style = MSG_YES_NO;
        if (ShowMessage(args) != ANSWER_YES)
          return false;
      } else {
        args.message = text ? text : "";
        args.style = MSG_OK_CENTRE | 0x0010;  // wxOK | wxCANCEL | wxCENTRE
        if (ShowMessage(args) == ANSWER_CANCEL)
          return false;
      }
    }
    // A new snapshot sees the newest committed row; the caller's posted
    // changes and locks are never thrown away for it.
    if (!table->TransactionHoldsWrites())
      table->Rollback();
  }
  // A non-empty select is run in preference to reread, which is then ignored.
  if (select.IsText() && select.Length() > 0)
    table->Query(select);
  else if (reread)
    table->GoTo(table->GetRecno(), true);
  return true;
}

void QueryRowsImpl(CTovVar& out, const CTovVar& table, const CTovVar& condition, const CTovVar* params,
                   const std::vector<const char*>& columns)
{
  // out is emptied before the open, so a table that fails to open yields an empty list.
  out = CTovVar(ListDim{0, 1});
  const char* name = table.IsText() ? table.GetText() : "";
  RequireSqlIdentifier(name);
  CTovTable t;
  if (!t.Open(name, false, false, nullptr, -2, gDatabase))
    return;
  // The table name is checked as an identifier, but the condition is appended exactly as given.
  std::string sql = std::string("SELECT * FROM ") + name;
  if (condition.IsText() && condition.Length() > 0) {
    sql += " WHERE ";
    sql += condition.GetText();
  }
  // row tracks whether there is a current row; Next advances the loop until it returns false.
  bool row = params ? t.QueryWithParams(sql.c_str(), *params) : t.Query(sql.c_str());
  for (; row; row = t.Next()) {
    CTovVar line(ListDim{0, 1});
    for (const char* column : columns) {
      CTovVar v(t.GetField(column));
      line.Append(v.IsText() ? Trim(v) : v);
    }
    out.Append(line);
  }
  t.Close();
}

// Reads pointers until a null one; a null first argument gives an empty list. The caller owns
// va_start and va_end.
std::vector<const char*> ColumnList(const char* first, va_list ap)
{
  std::vector<const char*> columns;
  for (const char* c = first; c; c = va_arg(ap, const char*))
    columns.push_back(c);
  return columns;
}

}  // namespace

void FillChoiceFromQuery(wxItemContainer* choice, CTovVar& keys, CTovTable* table, const char* displayColumn,
                         const char* keyColumn, bool clear)
{
  if (clear) {
    keys = CTovVar(ListDim{0, 1});
    choice->Clear();
  }
  // Without clear, keys that are not yet a list are still replaced, so choice items and keys stay
  // paired by position.
  if (!keys.IsList())
    keys = CTovVar(ListDim{0, 1});
  while (!table->IsEof()) {
    CTovVar shown(table->GetField(displayColumn));
    choice->Append(ToWx(shown.IsText() ? shown.GetText() : ""));
    keys.Append(CTovVar(table->GetField(keyColumn)));
    if (!table->Next())
      break;
  }
}

bool LockCurrentRow(CTovTable* table, const char* message, bool reread, CTovVar select)
{
  return LockLoop(table, message, LockAsk::MESSAGE, reread, select);
}

bool TryLockCurrentRow(CTovTable* table, const char* question, bool reread, CTovVar select)
{
  return LockLoop(table, question, LockAsk::QUESTION, reread, select);
}

void SetFieldIfChanged(CTovTable* table, const char* column, CTovVar value)
{
  table->SetFieldIfChanged(column, value);
}

void SetFieldIfSet(CTovTable* table, const char* column, CTovVar value)
{
  // Empty values are skipped, so an existing column value is never overwritten with an empty one.
  if (!IsEmptyVar(value))
    table->SetFieldIfChanged(column, value);
}

void QueryRows(CTovVar& out, CTovVar table, CTovVar condition, const char* column, ...)
{
  va_list ap;
  va_start(ap, column);
  std::vector<const char*> columns = ColumnList(column, ap);
  va_end(ap);
  QueryRowsImpl(out, table, condition, nullptr, columns);
}

void QueryRowsWithParams(CTovVar& out, CTovVar table, CTovVar condition, CTovVar params, const char* column, ...)
{
  va_list ap;
  va_start(ap, column);
  std::vector<const char*> columns = ColumnList(column, ap);
  va_end(ap);
  QueryRowsImpl(out, table, condition, &params, columns);
}

CTovVar BlobColumnText(CTovTable* table, const CTovVar& column)
{
  CTovVar v(table->GetField(column));
  Blob b = v.GetBlob();
  // Only a binary value with bytes yields text; a text-typed column also returns an empty text.
  if (v.GetType() == VAR_BINARY && b.data && b.length > 0)
    return BytesToText(static_cast<const char*>(b.data), b.length);
  return CTovVar("");
}
