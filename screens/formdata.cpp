/*
 * Keeps a form's named values as a list of four-item rows (name, value, kind, used flag) and links
 * them to field lists that bind dataset columns or routines to those rows. A row is reached by a
 * row pointer, a numeric position or a text name; text names get prefix_ put in front, are looked
 * up by FD_NAME, and that lookup marks the row used. Loading fills linked rows first from dataset
 * columns and then from field routines. ClearUsedFlags, MarkField and PruneFieldList then use the
 * used flags to decide which field-list rows stay.
 */
#include "screens/formdata.h"

#include <cstring>

#include "base/messages.h"
#include "database/tovtable.h"

namespace {

CTovVar EmptyList()
{
  return CTovVar(ListDim{0, 1});
}

CTovVar NewEntry(const CTovVar& key)
{
  // New entries start with an empty text value, kind -1, and not used.
  CTovVar row(ListDim{4, 1});
  row.Item(FD_NAME) = key;
  row.Item(FD_VALUE) = CTovVar("");
  row.Item(FD_KIND) = CTovVar(-1);
  row.Item(FD_USED) = CTovVar(0);
  return row;
}

bool IsRowPointer(const CTovVar& v)
{
  return v.GetType() == VAR_POINTER;
}

CTovVar* RowOf(const CTovVar& v)
{
  return static_cast<CTovVar*>(v.GetPointer());
}

bool BeginsWith(const CTovVar& text, const CTovVar& prefix)
{
  if (!text.IsText() || text.Length() < prefix.Length())
    return false;
  // Compares the first prefix-length bytes raw; an empty prefix matches every text.
  return prefix.Length() == 0 || std::memcmp(text.GetText(), prefix.GetText(), size_t(prefix.Length())) == 0;
}

}  // namespace

CTForm_Data::CTForm_Data() : rows_(EmptyList()), prefix_("") {}

CTForm_Data::~CTForm_Data() = default;

CTovVar* CTForm_Data::FindEntry(const CTovVar& name, bool create, bool* usedOut, CTovVar* list)
{
  CTovVar& target = list ? *list : rows_;
  // Example: with prefix_ "cli.", the name "nome" is stored and found as "cli.nome".
  CTovVar key = prefix_.Length() > 0 ? prefix_ + name : name;
  int32_t pos = target.Lookup(key, FD_NAME);
  // Lookup returns 0 when no row has that name.
  if (pos != 0) {
    CTovVar& row = target.Item(pos);
    if (usedOut)
      *usedOut = row.Item(FD_USED).ToInt64() != 0;
    row.Item(FD_USED) = CTovVar(1);
    return &row;
  }
  if (!create)
    return nullptr;
  // Returns the address, inside the list, of the row just appended.
  return &target.Item(target.Append(NewEntry(key)));
}

bool CTForm_Data::Exists(const CTovVar& name)
{
  return FindEntry(name, false) != nullptr;
}

int32_t CTForm_Data::GetCount() const
{
  return rows_.Count();
}

CTovVar* CTForm_Data::GetRow(int32_t position)
{
  return &rows_.Item(position);
}

CTovVar CTForm_Data::GetName(int32_t position)
{
  return rows_.Item(position).Item(FD_NAME);
}

CTovVar* CTForm_Data::Resolve(const CTovVar& key, bool create, CTovVar* list)
{
  // A row pointer is used as given, whatever list it belongs to. A number indexes the list
  // directly. A text goes through FindEntry with the prefix added.
  if (IsRowPointer(key))
    return RowOf(key);
  if (key.IsNumeric()) {
    CTovVar& target = list ? *list : rows_;
    return &target.Item(int32_t(key.ToInt64()));
  }
  if (key.IsText())
    return FindEntry(key, create, nullptr, list);
  FatalError(11);
}

CTovVar CTForm_Data::GetValue(const CTovVar& key, const CTovVar& defaultValue)
{
  CTovVar* row = Resolve(key, false);
  if (!row)
    return defaultValue;
  const CTovVar& stored = row->Item(FD_VALUE);
  // A null default accepts any stored value; otherwise a stored value that IsCompatible rejects
  // gives the default instead.
  if (!defaultValue.IsNull() && !IsCompatible(stored, defaultValue))
    return defaultValue;
  return stored;
}

CTovVar* CTForm_Data::SetValue(const CTovVar& key, const CTovVar& value, CTovVar* list)
{
  CTovVar* row = Resolve(key, true, list);
  if (row)
    row->Item(FD_VALUE) = value;
  return row;
}

void CTForm_Data::SetValueAndKind(const CTovVar& key, const CTovVar& value, int32_t kind)
{
  CTovVar* row = Resolve(key, true);
  if (!row)
    return;
  row->Item(FD_VALUE) = value;
  row->Item(FD_KIND) = CTovVar(int(kind));
}

void CTForm_Data::SetField(const CTovVar& key, CTovTable* dataset, const CTovVar& column, const CTovVar& value,
                           int32_t kind)
{
  CTovVar* row = Resolve(key, true);
  if (!row)
    return;
  row->Item(FD_KIND) = CTovVar(int(kind));
  if (dataset)
    row->Item(FD_VALUE) = CTovVar(dataset->GetField(column));
  else
    row->Item(FD_VALUE) = value;
}

void CTForm_Data::SetKind(const CTovVar& name, int32_t kind)
{
  CTovVar* row = FindEntry(name, true);
  row->Item(FD_KIND) = CTovVar(int(kind));
}

int32_t CTForm_Data::GetKind(const CTovVar& name)
{
  CTovVar* row = FindEntry(name, false);
  // A missing name gives 0, unlike the -1 a new entry starts with.
  if (!row)
    return 0;
  return row->Item(FD_KIND).ConvertTo(VAR_DOUBLE).ToInt();
}

void CTForm_Data::SetUsed(const CTovVar& key, int32_t flag)
{
  CTovVar* row = Resolve(key, true);
  if (row)
    row->Item(FD_USED) = CTovVar(int(flag));
}

bool CTForm_Data::IsUsed(const CTovVar& key)
{
  // Text keys read the flag as it was before this call, but the lookup itself marks the row used,
  // so a second IsUsed on the same name returns true.
  if (key.IsText()) {
    bool used = false;
    if (!FindEntry(key, false, &used))
      return false;
    return used;
  }
  CTovVar* row = Resolve(key, false);
  // A key that resolves to no row counts as used.
  if (!row)
    return true;
  return row->Item(FD_USED).ToInt64() != 0;
}

CTovVar CTForm_Data::GetRowName(const CTovVar* row)
{
  return row ? row->Item(FD_NAME) : CTovVar("");
}

CTovVar CTForm_Data::GetRowValue(const CTovVar* row)
{
  return row ? row->Item(FD_VALUE) : CTovVar();
}

CTovVar CTForm_Data::GetRowKind(const CTovVar* row)
{
  return row ? row->Item(FD_KIND) : CTovVar();
}

CTovVar CTForm_Data::GetRowUsed(const CTovVar* row)
{
  return row ? row->Item(FD_USED) : CTovVar();
}

void CTForm_Data::Delete(const CTovVar& key)
{
  if (key.IsNumeric()) {
    // A numeric key deletes that position. A row pointer deletes only a row of rows_ found by
    // address, and a row of another list is ignored.
    rows_.DeleteItem(int32_t(key.ToInt64()));
    return;
  }
  if (IsRowPointer(key)) {
    CTovVar* row = RowOf(key);
    for (int32_t i = 1; row && i <= rows_.Count(); ++i)
      if (&rows_.Item(i) == row) {
        rows_.DeleteItem(i);
        return;
      }
    return;
  }
  if (!key.IsText())
    FatalError(11);
  CTovVar name = prefix_.Length() > 0 ? prefix_ + key : key;
  int32_t pos = rows_.Lookup(name, FD_NAME);
  // A name that is not present is ignored.
  if (pos != 0)
    rows_.DeleteItem(pos);
}

void CTForm_Data::Clear()
{
  rows_ = EmptyList();
}

void CTForm_Data::SortByName()
{
  rows_.Sort(FD_NAME);
}

CTovVar CTForm_Data::SelectByPrefix(const CTovVar& prefix, const CTovVar* list)
{
  const CTovVar& source = list ? *list : rows_;
  // An empty prefix returns the whole list unfiltered.
  if (prefix.Length() == 0)
    return source;
  CTovVar result = EmptyList();
  for (int32_t i = source.Base(); i < source.Base() + source.Count(); ++i) {
    const CTovVar& row = source.Item(i);
    // Names are compared as stored, with any prefix_ already in them.
    if (BeginsWith(row.Item(FD_NAME), prefix))
      result.Append(row);
  }
  return result;
}

void CTForm_Data::ImportEntries(const CTovVar& source, bool replaceWhole, const CTovVar& oldPrefix,
                                const CTovVar& newPrefix, CTovVar* target)
{
  CTovVar& into = target ? *target : rows_;
  if (replaceWhole) {
    // The whole list is replaced, kinds and used flags included.
    into = source;
    return;
  }
  for (int32_t i = source.Base(); i < source.Base() + source.Count(); ++i) {
    const CTovVar& row = source.Item(i);
    CTovVar name = row.Item(FD_NAME);
    if (oldPrefix.Length() > 0 && BeginsWith(name, oldPrefix)) {
      CTovVar rest("");
      rest.AppendText(name.GetText() + oldPrefix.Length(), name.Length() - oldPrefix.Length());
      // Example: "cli.nome" with old prefix "cli." and new prefix "for." becomes "for.nome"; a
      // non-text new prefix leaves "nome".
      name = newPrefix.IsText() ? newPrefix + rest : rest;
    }
    // Only the value is copied. SetValue looks the name up with prefix_ in front and creates
    // missing rows with kind -1.
    SetValue(name, row.Item(FD_VALUE), &into);
  }
}

void CTForm_Data::PruneFieldList(CTForm_Data*, CTovVar& fieldList)
{
  // Walks backwards so that deleting a row does not shift the rows still to visit.
  for (int32_t i = fieldList.Base() + fieldList.Count() - 1; i >= fieldList.Base(); --i) {
    const CTovVar& link = fieldList.Item(i).Item(FL_LINK);
    bool drop = false;
    // An int32 link of 0 (as MarkField stores) or a link to an unused data row drops the
    // field-list row.
    if (link.GetType() == VAR_INT32 && link.ToInt() == 0)
      drop = true;
    else if (IsRowPointer(link) && RowOf(link) && RowOf(link)->Item(FD_USED).ToInt64() == 0)
      drop = true;
    if (drop)
      fieldList.DeleteItem(i);
  }
}

void CTForm_Data::LoadLinked(CTForm_Data* table, CTovVar& fieldList, CTovTable* dataset, int32_t linkColumn)
{
  int32_t first = fieldList.Base();
  int32_t end = fieldList.Base() + fieldList.Count();
  for (int32_t i = first; i < end; ++i) {
    CTovVar& row = fieldList.Item(i);
    const CTovVar& link = row.Item(linkColumn);
    // First pass: rows whose FL_FIELD is a text copy their dataset column into the linked data
    // row, with kind -1.
    if (row.Item(FL_FIELD).IsText() && IsRowPointer(link))
      table->SetField(link, dataset, row.Item(FL_COLUMN), CTovVar(0), -1);
  }
  // Second pass, after every column is loaded, so routines can read those values; the end is
  // recomputed on each turn.
  for (int32_t i = first; i < fieldList.Base() + fieldList.Count(); ++i) {
    CTovVar& row = fieldList.Item(i);
    CTovVar link = row.Item(linkColumn);
    if (!IsRowPointer(row.Item(FL_FIELD)) || !IsRowPointer(link))
      continue;
    // Here FL_FIELD holds a routine's address. The routine gets the table, the dataset, the whole
    // field list, a scratch value, its argument and its column, and its result becomes the linked
    // row's value.
    auto routine = reinterpret_cast<FieldRoutine>(row.Item(FL_FIELD).GetPointer());
    if (!routine)
      continue;
    CTovVar scratch(0);
    CTovVar result = routine(table, dataset, fieldList, scratch, row.Item(FL_ARGUMENT), row.Item(FL_COLUMN));
    if (RowOf(link))
      table->SetValueAndKind(link, result, -1);
  }
}

void CTForm_Data::LoadFields(CTForm_Data* table, CTovVar& fieldList, CTovTable* dataset)
{
  LoadLinked(table, fieldList, dataset, FL_LINK);
}

void CTForm_Data::LoadGridFields(CTForm_Data* table, CTovVar& fieldList, CTovTable* dataset)
{
  LoadLinked(table, fieldList, dataset, FL_GRID_LINK);
}

void CTForm_Data::ClearUsedFlags(CTovVar& fieldList)
{
  // Resets the used flag of every linked data row.
  for (int32_t i = fieldList.Base() + fieldList.Count() - 1; i >= fieldList.Base(); --i) {
    const CTovVar& link = fieldList.Item(i).Item(FL_LINK);
    if (IsRowPointer(link) && RowOf(link))
      RowOf(link)->Item(FD_USED) = CTovVar(0);
  }
}

void CTForm_Data::CopyUsedFlags(CTForm_Data* other)
{
  if (!other)
    return;
  // Each used row is named in other by its stored name; SetUsed puts other's prefix_ in front of
  // it and creates the row when missing.
  for (int32_t i = GetCount(); i >= 1; --i)
    if (IsUsed(CTovVar(int(i))))
      other->SetUsed(GetName(i), 1);
}

void CTForm_Data::MarkField(CTovVar& fieldList, const CTovVar& column, int32_t flag)
{
  int32_t pos = fieldList.Lookup(column, FL_COLUMN);
  if (pos == 0)
    return;
  CTovVar& row = fieldList.Item(pos);
  CTovVar link = row.Item(FL_LINK);
  // A linked row gets the flag in FD_USED. An unlinked row stores the flag in FL_LINK itself,
  // where a 0 later makes PruneFieldList drop it.
  if (IsRowPointer(link))
    SetUsed(link, flag);
  else
    row.Item(FL_LINK) = CTovVar(int(flag));
}

CTovVar GetLinkedName(const CTovVar& fieldListRow)
{
  const CTovVar& link = fieldListRow.Item(FL_LINK);
  // Rows without a link give an empty name.
  if (!IsRowPointer(link))
    return CTovVar("");
  return CTForm_Data::GetRowName(RowOf(link));
}

CTovVar GetLinkedValue(CTForm_Data* table, CTovVar& fieldList, int32_t position)
{
  const CTovVar& link = fieldList.Item(position).Item(FL_LINK);
  if (!IsRowPointer(link))
    return CTovVar(0);
  // A null default skips the compatibility check, so any stored value is returned; unlinked rows
  // give 0.
  return table->GetValue(link, CTovVar());
}
