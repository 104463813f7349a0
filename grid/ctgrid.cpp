/*
 * Sets up a grid that draws its lines either from a detail table or from an in-memory list of
 * rows. Each constructor passes the options to TovGrd without kCTGridSortList, which SendEvent
 * handles itself, and keeps the full set in options_. Line notifications from TovGrd reach OwnLine
 * through the static LineCallback. OwnLine does the grid's own work for each code, then hands the
 * code to the user callback through Answer. For table grids, BuildQuery turns the link fields, the
 * master value, the joins and the filter into one parameterised statement.
 */
#include "grid/ctgrid.h"

#include <cinttypes>
#include <cstring>
#include <string>

#include "base/dates.h"
#include "base/mask.h"
#include "database/sqltext.h"
#include "database/tovtable.h"

namespace {

const char kDefaultOperator[] = " = ";

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

// Installs LineCallback, so OwnLine serves the list's rows and then forwards each code to
// callback.
CTGrid::CTGrid(wxWindow* parent, wxWindowID id, int32_t width, int32_t height, CTovVar* list, int32_t extraRowWidth,
               int32_t options, CTGridLineCallback callback, bool autoPost)
    : TovGrd(parent, id, width, height, nullptr, &CTGrid::LineCallback, options & ~kCTGridSortList, autoPost),
      options_(options),
      list_(list),
      extraRowWidth_(extraRowWidth),
      user_(callback)
{
}

CTGrid::CTGrid(wxWindow* parent, wxWindowID id, int32_t width, int32_t height, CTovTable* table,
               GrdLineCallback callback, int32_t options, bool autoPost)
    : TovGrd(parent, id, width, height, table, callback, options & ~kCTGridSortList, autoPost),
      options_(options),
      table_(table)
{
}

CTGrid::CTGrid(const Params& p)
    : TovGrd(p.parent, p.id, p.width, p.height, p.table, &CTGrid::LineCallback, p.options & ~kCTGridSortList,
             p.autoPost),
      options_(p.options),
      table_(p.table),
      filter_(p.filter),
      orderBy_(Text(p.orderBy)),
      selectList_(Text(p.selectList)),
      joins_(p.joins),
      user_(p.callback)
{
  // A leading "*" sets keep and is stripped, so "*CODE" becomes field "CODE" with keep true. An
  // empty name stays as a link whose value is raw condition text. Any other name must pass
  // RequireSqlIdentifier.
  auto addLink = [this](const char* name, const char* mask, const char* op) {
    Link link;
    std::string field = Text(name);
    if (!field.empty() && field[0] == '*') {
      link.keep = true;
      field.erase(0, 1);
    }
    if (!field.empty())
      RequireSqlIdentifier(field.c_str());
    link.field = field;
    link.mask = Text(mask);
    link.op = op ? op : kDefaultOperator;
    links_.push_back(link);
  };
  // The array form takes precedence over the single form. Non-null masks and ops are read at the
  // same index as linkFields, so they must be at least as long.
  if (p.linkFields) {
    linkArray_ = true;
    for (size_t i = 0; p.linkFields[i]; ++i)
      addLink(p.linkFields[i], p.masks ? p.masks[i] : nullptr, p.ops ? p.ops[i] : nullptr);
  } else if (p.linkField) {
    addLink(p.linkField, p.mask, p.op);
  }
}

CTGrid::CTGrid(wxWindow* parent, wxWindowID id, int32_t width, int32_t height, GrdLineCallback callback,
               int32_t options, bool autoPost)
    : TovGrd(parent, id, width, height, nullptr, callback, options & ~kCTGridSortList, autoPost), options_(options)
{
}

CTGrid::CTGrid(wxWindow* parent, wxWindowID id, int32_t width, int32_t height, int32_t options, bool autoPost)
    : TovGrd(parent, id, width, height, nullptr, nullptr, options & ~kCTGridSortList, autoPost), options_(options)
{
}

int32_t CTGrid::SendEvent(int32_t code, int32_t line, int32_t column)
{
  // Sorts by column + 1, one-based, and reloads, without passing the event on to TovGrd; a list
  // value that is not a list is only reloaded.
  if (code == kGridOrderByColumn && (options_ & kCTGridSortList) && list_) {
    if (list_->IsList())
      list_->Sort(column + 1);
    ReloadLines();
    return 0;
  }
  return TovGrd::SendEvent(code, line, column);
}

int32_t CTGrid::AddFieldColumn(const char* name, CTovVar* value, int32_t width, CTGridCtrl* editor)
{
  int32_t column = AddColumn(name, &CTGrid::ListCell, width, editor);
  // The one-based position of this entry in bound_ is the element index inside each row, not the
  // grid column number.
  bound_.emplace_back(column, value);
  return column;
}

CTovVar& CTGrid::ListCell(CTovVar& out, TovGrd* grid, int32_t line, int32_t column, const CTovVar* newValue)
{
  auto* self = static_cast<CTGrid*>(grid);
  // Stays -1 for columns not added through AddFieldColumn; if a column appears twice, the last
  // entry wins.
  int32_t position = -1;
  for (size_t i = 0; i < self->bound_.size(); ++i)
    if (self->bound_[i].first == column)
      position = int32_t(i) + 1;
  CTovVar* list = self->list_;
  // Without a list, reads return the column's initial value and writes are dropped.
  if (!list) {
    if (!newValue && position > 0 && self->bound_[size_t(position - 1)].second)
      out = *self->bound_[size_t(position - 1)].second;
    return out;
  }
  CTovVar* row = nullptr;
  // line is zero-based and offset by the list's Base; a row that is not itself a list counts as
  // missing.
  if (list->IsList() && line >= 0 && line < list->Count()) {
    CTovVar& r = list->Item(list->Base() + line);
    if (r.IsList())
      row = &r;
  }
  bool inRow = row && position > 0 && position <= row->Count();
  if (newValue) {
    if (inRow)
      row->Item(row->Base() + position - 1) = *newValue;
  } else {
    // Reading a missing row or element yields CTovVar(0).
    out = inRow ? row->Item(row->Base() + position - 1) : CTovVar(0);
  }
  return out;
}

void CTGrid::SetValue(const CTovVar& value)
{
  // The reload reaches kGrdReloadBegins, which queries with this value.
  linkValue_ = value;
  ReloadLines();
}

CTovVar CTGrid::GetValue()
{
  // Ends any open cell edit first, so the value reflects a committed cell.
  EndEdit();
  return linkValue_;
}

bool CTGrid::IsModified()
{
  EndEdit();
  // An auto-posting grid never counts as modified.
  return IsGridModified() && !IsAutoPost();
}

CTovVar CTGrid::LinkValueAt(size_t i) const
{
  // In the single form every link uses the whole value. In the array form link i uses element i,
  // and an index past the end gives an empty value.
  if (!linkArray_)
    return linkValue_;
  if (linkValue_.IsList() && int32_t(i) < linkValue_.Count())
    return linkValue_.Item(linkValue_.Base() + int32_t(i));
  return CTovVar();
}

CTGridQuery CTGrid::BuildQuery(const CTovVar& filter, const CTovVar& filterParams) const
{
  CTGridQuery query;
  query.params = CTovVar(ListDim{0, 1});
  const char* tableName = table_ ? table_->GetName() : "";
  RequireSqlIdentifier(tableName);
  std::string sql = selectList_.empty() ? "SELECT DR000.* FROM " : "SELECT " + selectList_ + " FROM ";
  std::string expression = std::string(tableName) + " DR000 ";
  if (joins_.IsList())
    for (int32_t i = 0; i < joins_.Count(); ++i) {
      const CTovVar& join = joins_.Item(joins_.Base() + i);
      if (i > 0)
        expression = "(" + expression + ")";
      expression += std::string(join.TextView());
    }
  sql += expression;

  std::string conditions;
  for (size_t i = 0; i < links_.size(); ++i) {
    const Link& link = links_[i];
    CTovVar value = LinkValueAt(i);
    // Only the array form drops links with empty values, and a "*" link is never dropped.
    if (linkArray_ && !link.keep && IsEmptyVar(value))
      continue;
    if (!conditions.empty())
      conditions += " AND ";
    if (link.field.empty()) {
      // A condition of the caller's own, given as the value.
      conditions += std::string(value.IsText() ? value.TextView() : value.ConvertTo(VAR_TEXT).TextView());
      continue;
    }
    conditions += "DR000." + link.field + " " + link.op + " ?";
    // With a mask, dates are bound as text, int64 values unchanged, and other values formatted
    // through the mask.
    if (!link.mask.empty()) {
      if (value.GetType() == VAR_DATE)
        value = value.ConvertTo(VAR_TEXT);
      else if (value.GetType() != VAR_INT64)
        value = FormatValue(value, CTovVar(link.mask.c_str()));
    }
    query.params.Append(value);
  }
  bool where = !conditions.empty();
  if (where)
    sql += " WHERE (" + conditions + ")";
  // The filter comes after the link conditions, and its parameters after the link parameters, so
  // the "?" places match in order.
  std::string extra = filter.IsText() ? std::string(filter.TextView()) : std::string();
  if (!extra.empty()) {
    sql += where ? " AND " : " WHERE ";
    sql += extra;
    if (filterParams.IsList())
      for (int32_t i = 0; i < filterParams.Count(); ++i)
        query.params.Append(filterParams.Item(filterParams.Base() + i));
  }
  if (!orderBy_.empty())
    sql += " ORDER BY " + orderBy_;
  query.sql = CTovVar(sql.c_str());
  return query;
}

bool CTGrid::RunQuery(const CTGridQuery& query)
{
  // Dereferences table_; the callers check it first.
  return table_->QueryWithParams(query.sql, query.params);
}

int32_t CTGrid::Answer(int32_t code, int32_t a, int32_t b, int32_t defaultAnswer)
{
  return user_ ? user_(this, code, a, b, defaultAnswer) : defaultAnswer;
}

int32_t CTGrid::LineCallback(TovGrd* grid, int32_t code, int32_t a, int32_t b)
{
  return static_cast<CTGrid*>(grid)->OwnLine(code, a, b);
}

int32_t CTGrid::OwnLine(int32_t code, int32_t a, int32_t b)
{
  switch (code) {
    case kGrdLineInserted:
      if (list_) {
        // A list value that is not yet a list becomes an empty one before the first row is
        // appended.
        if (!list_->IsList())
          *list_ = CTovVar(ListDim{0, 1});
        // The row has extraRowWidth_ elements plus one per bound column. Bound elements start from
        // their initial values, and the extra ones stay default.
        CTovVar row(ListDim{uint32_t(extraRowWidth_ + int32_t(bound_.size())), 1});
        for (size_t i = 0; i < bound_.size(); ++i)
          if (bound_[i].second)
            row.Item(int32_t(i) + 1) = *bound_[i].second;
        list_->Append(row);
      } else if (table_) {
        for (size_t i = 0; i < links_.size(); ++i) {
          if (links_[i].field.empty())
            continue;
          // Raw-condition links are skipped, and so is a field repeated right after itself, such
          // as two links on one date for a range. Only the first of such a pair sets the field.
          if (i > 0 && links_[i].field == links_[i - 1].field)
            continue;
          table_->SetField(links_[i].field.c_str(), LinkValueAt(i));
        }
      }
      break;
    case kGrdNextLine:
      if (list_) {
        // Answering 2 ends reading once every row has been handed out.
        if (!list_->IsList() || readPosition_ >= list_->Count())
          return 2;
        ++readPosition_;
      }
      break;
    case kGrdRemoveLine:
      if (list_ && list_->IsList() && a >= 0 && a < list_->Count())
        list_->DeleteItem(list_->Base() + a);
      break;
    case kGrdReloadBegins:
      if (list_) {
        readPosition_ = 0;
      } else if (table_) {
        // An auto-posting grid rolls the table back before running the new query.
        if (IsAutoPost())
          table_->Rollback();
        RunQuery(BuildQuery(filter_));
      }
      break;
    case kGrdPositionTable:
      if (table_) {
        // Selects the single record whose RECNO is line a's key, bound after the link values, and
        // answers 2 unless the user callback says otherwise.
        CTovVar params(ListDim{1, 1});
        params.Item(1) = CTovVar(int64_t(GetLineKey(a)));
        RunQuery(BuildQuery(CTovVar("DR000.RECNO = ?"), params));
        return Answer(code, a, b, 2);
      }
      break;
    default:
      break;
  }
  // Every other code, and each handled code that ends with break, goes to the user callback with 0
  // as its default.
  return Answer(code, a, b, 0);
}
