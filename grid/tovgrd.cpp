/*
 * Binds a table's records to grid lines, one record per line, keyed by its RECNO. Base grid events
 * reach OnGridEvent, and HandleGridEvent turns them into table actions: end of a cell edit,
 * insert, delete, positioning and sorting. Each step is announced with SendNotify, which asks the
 * parent window first and the line callback second; a nonzero answer lets the owner veto or take
 * over the step. Cell values pass through each column's editor, and field columns read and write
 * the table's current row, so the table must stand on a line's record before that line is loaded
 * or stored.
 */
#include "grid/tovgrd.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "base/messages.h"
#include "base/tovvar.h"
#include "database/dataset.h"
#include "database/tovtable.h"
#include "screens/tovjan.h"

wxIMPLEMENT_DYNAMIC_CLASS(CTGridEvt, wxEvent);

CTGridEvt::CTGridEvt(int id, int32_t code, int32_t a, int32_t b, TovGrd* grid)
    : wxEvent(id, gGridCtrlEventType), code_(code), a_(a), b_(b)
{
  SetEventObject(grid);
  // Marked as a command event with unlimited propagation so that a notification the parent leaves
  // unhandled keeps climbing the window chain, and any handler on the way can set the result
  // SendNotify reads.
  m_isCommandEvent = true;
  m_propagationLevel = wxEVENT_PROPAGATE_MAX;
}

namespace {

const char kRecordCaption[] = "Del.";
const char kNewCaption[] = "Novo";
const char kLockWait[] = "Aguardando liberação da tabela";
const char kLockGivenUp[] = "O registro está em uso por outro usuário. A alteração não foi gravada.";

Grid_Format RecordGridFormat()
{
  // Colours are red | green << 8 | blue << 16.
  return MakeGridFormat(255 | 255 << 8 | 240 << 16, 0x8F, 0, 92 << 16, SystemColourRGB(5));
}

}  // namespace

TovGrd::TovGrd(wxWindow* parent, wxWindowID id, int32_t width, int32_t height, CTovTable* table,
               GrdLineCallback callback, int32_t rowFlags, bool autoPost)
    : TovGrid(parent, id, wxPoint(0, 0), wxSize(width, height),
              (rowFlags & kGrdMultiSelect) ? kGridRowHeaders | kGridColumnHeaders | kGridMultiSelect
                                           : kGridRowHeaders | kGridColumnHeaders,
              RecordGridFormat(), GetMenuBarHeight(), GetDoubleMenuBarHeight()),
      table_(table),
      rowFlags_(rowFlags),
      callback_(callback),
      lineHeight_(GetMenuBarHeight()),
      autoPost_(autoPost)
{
  // Bound for this grid's own id only, so grid events of other grids passing through are not
  // handled here.
  Bind(GridEventTag(), &TovGrd::OnGridEvent, this, id);
}

TovGrd::TovGrd(wxWindow* parent, wxWindowID id, int32_t width, int32_t height, CTovTable* table, int32_t rowFlags,
               bool autoPost)
    : TovGrd(parent, id, width, height, table, nullptr, rowFlags, autoPost)
{
}

// The editor adjusts a copy of the column's format, which is then written back; a column without
// an editor keeps its format.
void TovGrd::ApplyLayoutDefaults(int32_t column, CTGridCtrl* editor)
{
  if (!editor)
    return;
  Grid_Format format = GetColumnFormat(column);
  editor->LayoutDefaults(format);
  SetColumnFormat(column, &format);
}

int32_t TovGrd::AddColumn(const char* name, GrdValueCallback value, int32_t width, CTGridCtrl* editor)
{
  // calloc zeroes the descriptor, so a callback column has an empty field name and a null
  // converter; kind 0x80 is what CurrentValue and StoreCell test.
  auto* d = static_cast<TovGrd_Column*>(calloc(1, sizeof(TovGrd_Column)));
  d->kind = 0x80;
  d->value = value;
  d->editor = editor;
  int32_t column = TovGrid::AddColumn(width, name, editor, d, true);
  ApplyLayoutDefaults(column, editor);
  return column;
}

int32_t TovGrd::AddColumn(const char* name, const char* field, int32_t width, CTGridCtrl* editor,
                          GrdConvertCallback convert)
{
  auto* d = static_cast<TovGrd_Column*>(calloc(1, sizeof(TovGrd_Column)));
  // The memory is zeroed and at most size - 1 bytes are copied, so the name stays terminated; a
  // longer field name is cut to 63 characters, and a null field leaves it empty.
  if (field)
    strncpy(d->field, field, sizeof d->field - 1);
  d->convert = convert;
  d->editor = editor;
  int32_t column = TovGrid::AddColumn(width, name, editor, d, true);
  ApplyLayoutDefaults(column, editor);
  return column;
}

const TovGrd_Column* TovGrd::GetDescriptor(int32_t column) const
{
  return static_cast<const TovGrd_Column*>(GetColumnData(column));
}

// The "Novo" line, when there is one, is the last: ReloadLines adds it last and InsertRecord
// inserts before it. With 5 lines its index is 4.
int32_t TovGrd::NewLineIndex() const { return (rowFlags_ & kGrdNoInsert) ? -1 : GetLineCount() - 1; }

const char* TovGrd::RecordCaption() const { return (rowFlags_ & kGrdNoDelete) ? "" : kRecordCaption; }

// The parent answers first and the line callback is asked only when the result is still 0. For
// example, a parent that sets 1 on kGrdInsertRequested stops InsertRecord before the table is
// touched.
int32_t TovGrd::SendNotify(int32_t code, int32_t a, int32_t b)
{
  CTGridEvt event(GetId(), code, a, b, this);
  if (wxWindow* parent = GetParent())
    parent->GetEventHandler()->ProcessEvent(event);
  if (event.GetResult() == 0 && callback_)
    return callback_(this, code, a, b);
  return event.GetResult();
}

void TovGrd::OnGridEvent(TGridEvent& event)
{
  // Skip lets the base grid's own handling of the event run as well.
  event.Skip();
  int32_t answer = HandleGridEvent(event.GetCode(), event.GetLine(), event.GetColumn());
  if (answer != 0)
    event.SetResult(answer);
  // An answer of 2 keeps the event from the target; otherwise the target's result replaces this
  // grid's answer, even a nonzero one.
  if (target_ && answer != 2) {
    TGridEvent copy(gGridNotifyType, GetId(), event.GetCode(), event.GetLine(), event.GetColumn(), this);
    target_->GetEventHandler()->ProcessEvent(copy);
    event.SetResult(copy.GetResult());
  }
}

// Reads the table's current row, not the line's record, so callers position the table first. A
// callback column is read by passing a null new value; without a table a field column yields an
// empty value.
CTovVar TovGrd::CurrentValue(const TovGrd_Column& d, int32_t line, int32_t column)
{
  CTovVar value;
  if (d.kind & 0x80) {
    if (d.value)
      d.value(value, this, line, column, nullptr);
  } else if (table_) {
    value = CTovVar(table_->GetField(d.field));
    if (d.convert)
      value = d.convert(value, 0);
  }
  return value;
}

void TovGrd::LoadLine(int32_t line)
{
  for (int32_t column = 0; column < GetColumnCount(); ++column) {
    // Sent before each cell is filled, so the owner can format or prepare it.
    SendEvent(kGridPrepareCell, line, column);
    const TovGrd_Column* d = GetDescriptor(column);
    if (!d)
      continue;
    CTovVar value = CurrentValue(*d, line, column);
    if (d->editor)
      d->editor->StoreValue(this, value, line, column);
    UpdateCellText(line, column);
  }
}

CTovVar TovGrd::GetCellValue(int32_t line, int32_t column)
{
  CTovVar out;
  const TovGrd_Column* d = GetDescriptor(column);
  if (!d || !d->editor)
    return out;
  std::string bytes;
  // Without an editor the cell has no value, and nothing is read; an empty value is passed as the
  // editor's base.
  CopyCellValue(line, column, bytes);
  d->editor->ToValue(out, bytes.data(), int32_t(bytes.size()), CTovVar());
  return out;
}

void TovGrd::StoreCell(int32_t line, int32_t column)
{
  if (!IsEnabled() || !IsEditable())
    return;
  const TovGrd_Column* d = GetDescriptor(column);
  if (!d || !d->editor)
    return;
  if (!(d->kind & 0x80) && !table_)
    return;
  // The current value goes to the editor as the base for converting the cell text.
  CTovVar current = CurrentValue(*d, line, column);
  std::string bytes;
  CopyCellValue(line, column, bytes);
  CTovVar value;
  d->editor->ToValue(value, bytes.data(), int32_t(bytes.size()), current);
  if (d->kind & 0x80) {
    CTovVar ignored;
    if (d->value)
      d->value(ignored, this, line, column, &value);
    return;
  }
  if (d->convert)
    value = d->convert(value, 1);
  CTovVar field(table_->GetField(d->field));
  // Text typed into a binary field is converted first, or the compatibility test below would
  // reject it.
  if (field.GetType() == VAR_BINARY && value.GetType() == VAR_TEXT)
    value = value.ConvertTo(VAR_BINARY);
  // Written only when compatible and changed, so an untouched cell leaves the row clean.
  if (value.IsCompatible(field) && value != field)
    table_->SetField(d->field, value);
}

void TovGrd::PositionOn(int32_t line, bool now)
{
  if (!table_)
    return;
  // A nonzero answer means the owner has positioned the table itself.
  if (SendNotify(kGrdPositionTable, line, 0) == 0)
    table_->GoTo(GetLineKey(line), now);
}

// After a commit the owner may have moved the table; it is brought back to the
// record just written unless the owner positions it itself.
void TovGrd::AfterPost(int32_t line)
{
  // table_ is not checked here; both callers call this only when there is a table.
  if (autoPost_)
    table_->Commit(true, true);
  if (SendNotify(kGrdPositionTable, line, 0) == 0)
    table_->GoTo(table_->GetRecno(), true);
}

int32_t TovGrd::EditEnded(int32_t line, int32_t column)
{
  if (table_) {
    // Positioned lazily (false) just to take the lock; only on failure is the record read again at
    // once.
    table_->GoTo(GetLineKey(line), false);
    if (!LockCurrentRow(table_, kLockWait, false, CTovVar())) {
      // The cell keeps the user's text nowhere: the record as it stands is
      // shown again, and nothing posted before is thrown away.
      table_->GoTo(GetLineKey(line), true);
      LoadLine(line);
      Refresh();
      ShowMessage({kLockGivenUp, kMessageCaption, MSG_OK_CENTRE, this});
      return 0;
    }
  }
  StoreCell(line, column);
  // Set before the commit, so the grid counts as modified even when the owner later refuses the
  // change.
  modified_ = true;
  if (table_) {
    if (autoPost_)
      table_->Commit(true, true);
    else
      table_->Post();
  }
  SendNotify(kGrdCellChanged, line, column);
  if (table_)
    AfterPost(line);
  // Loaded again so the cell shows the value as stored, after any conversion or owner change.
  LoadLine(line);
  return 0;
}

void TovGrd::InsertRecord(int32_t column)
{
  if (!IsEnabled() || !IsEditable() || (rowFlags_ & kGrdNoInsert))
    return;
  if (SendNotify(kGrdInsertRequested, -1, column) != 0)
    return;
  if (table_ && !table_->Append())
    return;
  // kGrdNoInsert has already returned above, so this is the index of the "Novo" line, and the new
  // line takes its place, pushing it down.
  int32_t position = NewLineIndex();
  int64_t key = table_ ? table_->GetRecno() : 0;
  int32_t line = InsertLine(position, GetDefaultLineHeight(), RecordCaption(), key, false);
  SendNotify(kGrdLineInserted, line, -1);
  if (table_)
    SendNotify(kGrdPositionTable, line, 0);
  SendNotify(kGrdNewLineReady, line, -1);
  LoadLine(line);
  // Every cell that is neither read-only nor passive is written back, so the values the editors
  // and the owner filled in reach the new row.
  for (int32_t c = 0; c < GetColumnCount(); ++c)
    if (!(GetCellFormat(line, c).flags & (kGridReadOnly | kGridPassive)))
      StoreCell(line, c);
  if (table_) {
    modified_ = true;
    if (!autoPost_)
      table_->Post();
    AfterPost(line);
  }
  ClearSelection();
  Select(line, 0);
  Refresh();
  // Posted, not processed, so editing starts only after this insert has finished and the line is
  // selected; a negative column starts it in column 0.
  wxCommandEvent begin(gGridBeginEditType, GetId());
  begin.SetExtraLong(line);
  begin.SetInt(column > 0 ? column : 0);
  wxPostEvent(this, begin);
}

void TovGrd::DeleteRecord(int32_t line)
{
  if (!IsEnabled() || !IsEditable() || (rowFlags_ & kGrdNoDelete))
    return;
  // The "Novo" line and out-of-range lines have no record to delete.
  if (line < 0 || line == NewLineIndex() || line >= GetLineCount())
    return;
  if (SendNotify(kGrdDeleteRequested, line, -1) != 0)
    return;
  if (table_) {
    table_->GoTo(GetLineKey(line), true);
    table_->LockRecord();
    // The line stays while its record does: a refused DELETE (held by
    // another user, a failed statement) leaves both as they were.
    if (!table_->Delete(false))
      return;
  }
  // A nonzero answer means the owner removes the line itself.
  if (SendNotify(kGrdRemoveLine, line, -1) == 0)
    RemoveLine(line);
  modified_ = true;
  if (table_ && autoPost_)
    table_->Commit(true, true);
  ClearSelection();
  int32_t records = (rowFlags_ & kGrdNoInsert) ? GetLineCount() : GetLineCount() - 1;
  int32_t select = line < records ? line : records - 1;
  if (select >= 0)
    Select(select, 0);
  Refresh();
}

int32_t TovGrd::HandleGridEvent(int32_t code, int32_t line, int32_t column)
{
  bool canEdit = IsEnabled() && IsEditable();
  switch (code) {
    case kGridRowHeaderClick:
      // A click on the row header of the "Novo" line, or on no line (-1), inserts; on any other
      // line it deletes that line's record.
      if (line == -1 || line == NewLineIndex())
        SendEvent(kGridInsertLine, -1, -1);
      else
        SendEvent(kGridDeleteLine, line, -1);
      return 0;
    case kGridColumnHeaderClick:
      // Sorted locally with a table or kGrdLocalSort; otherwise the owner is asked to order the
      // lines.
      if (table_ || (rowFlags_ & kGrdLocalSort))
        SortByColumn(column);
      else
        SendEvent(kGridOrderByColumn, -1, column);
      return 0;
    case kGridEditing:
      return canEdit ? SendNotify(kGrdEditing, line, column) : 0;
    case kGridEditEnded:
      return canEdit ? EditEnded(line, column) : 0;
    case kGridSelectionChanged:
      return SendNotify(kGrdSelectionChanged, line, column);
    case kGridPrepareCell:
      return SendNotify(kGrdPrepareCell, line, column);
    case kGridInsertLine:
      InsertRecord(column);
      return 0;
    case kGridDeleteLine:
      DeleteRecord(line);
      return 0;
    case kGridBeforeEdit:
      if (table_)
        PositionOn(line, true);
      return SendNotify(kGrdBeforeEdit, line, column);
    case kGridDoubleClick:
      return SendNotify(kGrdDoubleClick, line, column);
    case kGridLineInUse:
      if (table_)
        PositionOn(line, false);
      return 0;
    case kGridCellTextUpdated:
      return SendNotify(kGrdCellTextUpdated, line, column);
    default:
      return 0;
  }
}

void TovGrd::ReloadLines()
{
  // A pending edit is ended first, so its text is stored before the lines are cleared.
  EndEdit();
  int32_t selLine = -1, selColumn = -1;
  bool hadSelection = GetFirstSelection(selLine, selColumn);
  ClearLines();
  SendNotify(kGrdReloadBegins, -1, -1);
  // Reads from wherever the table stands up to its end; the table is not rewound here. Without a
  // table the loop runs until the owner answers 2.
  for (;;) {
    if (table_ && table_->IsEof())
      break;
    // Asked for each row with the index the line would take: 0 adds the row, 2 ends the reload,
    // any other answer skips it.
    int32_t answer = SendNotify(kGrdNextLine, GetLineCount(), -1);
    // Example: answers 1, 1, 0 skip two rows and add the third.
    while (table_ && answer != 0 && answer != 2 && !table_->IsEof()) {
      table_->Next();
      if (table_->IsEof())
        break;
      answer = SendNotify(kGrdNextLine, GetLineCount(), -1);
    }
    if (answer == 2)
      break;
    if (answer != 0) {
      if (table_)
        break;  // the rows ran out while skipping
      continue;
    }
    // The line's key is the row's RECNO, or 0 without a table.
    int32_t line = AddLine(GetDefaultLineHeight(), RecordCaption(), table_ ? table_->GetRecno() : 0, false);
    LoadLine(line);
    if (table_)
      table_->Next();
  }
  SetTrailingFixedLines(0);
  SetCornerOffset(0);
  if (!(rowFlags_ & kGrdNoInsert)) {
    int32_t line = AddLine(GetDefaultLineHeight(), kNewCaption, 0, false);
    SetTrailingFixedLines(1);
    SetCornerOffset(1);
    // Background and selection share the same colour, and the cells are hidden and read-only, so
    // the "Novo" line shows nothing and cannot be edited even when selected.
    int32_t window = SystemColourRGB(5);
    Grid_Format format = GetDefaultFormat();
    format.background = window;
    format.selection = window;
    format.flags = kGridHidden | kGridReadOnly;
    for (int32_t c = 0; c < GetColumnCount(); ++c)
      SetCellFormat(line, c, &format);
  }
  SendNotify(kGrdReloadEnded, -1, -1);
  // The old selection is restored only when its line still exists.
  if (hadSelection && selLine < GetLineCount())
    Select(selLine, selColumn);
  Refresh();
}

namespace {

// Carries the grid and column into the C-style comparator.
struct SortData {
  TovGrd* grid;
  int32_t column;
};

// Compares the text the cells show, not the stored record values.
int CompareShown(int32_t a, int32_t b, void* data)
{
  auto* s = static_cast<SortData*>(data);
  CTovVar left(s->grid->GetCellText(a, s->column).c_str());
  CTovVar right(s->grid->GetCellText(b, s->column).c_str());
  return CompareVars(left, right, true);
}

}  // namespace

void TovGrd::SortByColumn(int32_t column)
{
  if (GetLineCount() <= 2)
    return;
  SortData data{this, column};
  SortLines(CompareShown, &data);
  Refresh();
}
