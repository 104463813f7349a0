/*
 * Builds parameterised SELECT statements for the datasets of named-value tables, and keeps a cache
 * from texts to record numbers. Field rows made by AddQueryField are found by the reference
 * helpers, which also count a use on each linked entry. Comparisons and range texts append to a
 * BoundSql condition whose values travel as parameters. BuildDatasetQuery joins the select list,
 * joins, condition, grouping and ordering into one statement. RunDatasetQuery calls the host twice
 * around that statement: first to fill fields and joins, then with the open cursor.
 */
#include "macro/querybuilder.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/dates.h"
#include "base/messages.h"
#include "base/text.h"
#include "database/sqltext.h"
#include "database/tovtable.h"
#include "screens/formdata.h"

namespace {

CTovVar ToVar(const std::string& s)
{
  return BytesToText(s.data(), int32_t(s.size()));
}

bool StartsWith(const std::string& s, const char* prefix)
{
  return s.compare(0, strlen(prefix), prefix) == 0;
}

// A result name is an alias and a column glued together: made of identifier
// characters, though it may be longer than one identifier.
void RequireResultName(const std::string& name)
{
  // A name that starts with a letter or underscore and holds only letters, digits, underscores and
  // dollars is accepted here, e.g. "DR001NOME". Any other name, the empty one included, goes on to
  // RequireSqlIdentifier.
  bool plain = !name.empty() && (isalpha((unsigned char)name[0]) || name[0] == '_');
  for (char c : name)
    plain = plain && (isalnum((unsigned char)c) || c == '_' || c == '$');
  if (!plain)
    RequireSqlIdentifier(name.c_str());  // ends the process with the name
}

// Comparison operators a host may ask for; anything else would be SQL text
// pasted into the statement.
void RequireOperator(const std::string& op)
{
  static const char* const kOperators[] = {"=", "<>", "!=", "<", ">", "<=", ">=", "LIKE", "NOT LIKE",
                                           "STARTING WITH", "STARTING", "CONTAINING", "NOT CONTAINING"};
  // Operators are compared after upper-casing, so "like" passes as "LIKE", but the spacing must
  // match exactly: "NOT  LIKE" with two spaces is refused.
  std::string upper;
  for (char c : op)
    upper += char(toupper((unsigned char)c));
  for (const char* known : kOperators)
    if (upper == known)
      return;
  FatalSqlError("Invalid operator", op.c_str(), "");
}

// The field row (1-based) that a test picks, or 0.
template <typename Test>
int32_t FindFieldRow(const CTovVar& fields, Test test, int32_t skip)
{
  if (!fields.IsList())
    return 0;
  // Rows that are no list or are shorter than QF_FIELD are passed over. The test runs before skip
  // is decremented, so only matching rows count: with skip 1 the second match is returned, and 0
  // when there are fewer matches.
  for (int32_t i = 1; i <= fields.Count(); ++i) {
    const CTovVar& row = fields.Item(i);
    if (row.IsList() && row.Count() >= QF_FIELD && test(row) && skip-- == 0)
      return i;
  }
  return 0;
}

CTovVar Reference(CTovVar& fields, int32_t position, bool qualified)
{
  if (position == 0)
    return CTovVar("");
  CTovVar& row = fields.Item(position);
  // When the link column yields an entry pointer, each call adds one to that entry's FD_USED
  // count, so two references to one field raise it by 2.
  if (auto* entry = static_cast<CTovVar*>(row.Item(QF_LINK).GetPointer())) {
    CTovVar& used = entry->Item(FD_USED);
    used = CTovVar(used.ToInt() + 1);
  }
  // For select alias "DR001" and column "NOME", qualified gives "DR001.NOME" and unqualified gives
  // the result name "DR001NOME".
  if (qualified)
    return row.Item(QF_SELECT_ALIAS) + CTovVar(".") + row.Item(QF_COLUMN);
  return row.Item(QF_RESULT);
}

// 1..999 for an alias DRnnn of a joined table, else 0.
int32_t JoinNumber(const std::string& alias)
{
  // "DR012" gives 12, while "DR000" gives 0 like any non-alias, so the main table never counts as
  // a join; "DR12" and "DR1A2" also give 0.
  if (alias.size() != 5 || alias[0] != 'D' || alias[1] != 'R')
    return 0;
  int32_t n = 0;
  for (size_t i = 2; i < 5; ++i) {
    if (!isdigit((unsigned char)alias[i]))
      return 0;
    n = n * 10 + (alias[i] - '0');
  }
  return n;
}

}  // namespace

void AddQueryField(CTovVar& fields, const CTovVar& tableAlias, const CTovVar& column, const CTovVar& selectAlias)
{
  RequireSqlIdentifier(VarBytes(tableAlias).c_str());
  RequireSqlIdentifier(VarBytes(column).c_str());
  // The select alias falls back to the table alias unless it is non-empty text, and it is checked
  // like the other two names.
  CTovVar select = selectAlias.IsText() && selectAlias.Length() > 0 ? selectAlias : tableAlias;
  RequireSqlIdentifier(VarBytes(select).c_str());
  if (!fields.IsList())
    fields = CTovVar(ListDim{0, 1});
  // The row items follow QueryFieldColumn. The link starts as the int32 0 and the field name as
  // empty text. The result name is the select alias and the column glued together with nothing
  // between them.
  CTovVar row(ListDim{0, 1});
  row.Append(select);
  row.Append(column);
  row.Append(select + column);
  row.Append(tableAlias);
  row.Append(CTovVar(0));
  row.Append(CTovVar(""));
  fields.Append(row);
}

CTovVar ResultColumn(const CTovVar& fields, const CTovVar& tableAlias, const CTovVar& column)
{
  int32_t i = FindFieldRow(
      fields,
      [&](const CTovVar& row) { return row.Item(QF_TABLE_ALIAS) == tableAlias && row.Item(QF_COLUMN) == column; },
      0);
  return i ? fields.Item(i).Item(QF_RESULT) : CTovVar("");
}

CTovVar FieldReference(const CTovVar& name, CTovVar& fields, bool qualified)
{
  int32_t i = FindFieldRow(fields, [&](const CTovVar& row) { return row.Item(QF_FIELD) == name; }, 0);
  return Reference(fields, i, qualified);
}

CTovVar FieldReferenceByColumn(const CTovVar& tableAlias, const CTovVar& column, CTovVar& fields, bool qualified,
                               int32_t skip)
{
  int32_t i = FindFieldRow(
      fields,
      [&](const CTovVar& row) { return row.Item(QF_TABLE_ALIAS) == tableAlias && row.Item(QF_COLUMN) == column; },
      skip);
  return Reference(fields, i, qualified);
}

void AddComparison(BoundSql& condition, const CTovVar& value, const CTovVar& column, const CTovVar& op)
{
  // Nothing to compare with: no half-written condition.
  if (IsEmptyVar(value) || !IsComparableValue(value))
    return;
  RequireQualifiedIdentifier(column);
  RequireOperator(VarBytes(op));
  if (!condition.IsEmpty())
    condition.Append(" AND");
  // For value 5, column "DR000.COD" and op "=" on an empty condition, this gives " DR000.COD = ?"
  // with 5 as its parameter. A text value gets a CAST(? AS VARCHAR(n)) placeholder from
  // BindCompared, and every later comparison is preceded by " AND".
  condition.Append((" " + VarBytes(column) + " " + VarBytes(op) + " " + condition.BindCompared(value)).c_str());
}

void AddFieldComparison(BoundSql& condition, const CTovVar& value, CTovVar& joins, CTovVar& fields,
                        const CTovVar& tableAlias, const CTovVar& column, const CTovVar& op)
{
  if (IsEmptyVar(value))
    return;
  CTovVar reference = FieldReferenceByColumn(tableAlias, column, fields, true, 0);
  // A column no field names is still the column the host asked about.
  if (reference.Length() == 0)
    reference = tableAlias + CTovVar(".") + column;
  // AddComparison returns silently for an empty or non-comparable value. Comparing the SQL text
  // before and after tells whether a comparison was really added, and only then is the join
  // touched.
  BoundSql before = condition;
  AddComparison(condition, value, reference, op);
  if (condition.sql == before.sql)
    return;
  int32_t n = JoinNumber(VarBytes(tableAlias));
  // The join list is read 1-based by alias number, so a condition on DR003 changes position 3.
  // Replace is asked to turn its "LEFT OUTER JOIN" into "JOIN", which makes it an inner join.
  if (n > 0 && joins.IsList() && n <= joins.Count()) {
    CTovVar& join = joins.Item(n);
    join = Replace(join, 1, "LEFT OUTER JOIN", "JOIN", 1);
  }
}

namespace {

// Reads the items of a range text; Item receives (low, high, sawMinus).
template <typename Accept, typename Item>
void ReadRanges(const std::string& ranges, Accept accept, Item item)
{
  std::string low, high;
  bool minus = false;
  // The loop runs one past the end and reads a virtual comma there, so the last item is handed on
  // too. Only the first minus of an item counts. Bytes before it build low and bytes after it
  // build high, while bytes that accept refuses are dropped. "1-5,7,10-" gives (1,5,minus), (7,,no
  // minus) and (10,,minus); "1-2-3" gives low 1 and high 23.
  for (size_t i = 0; i <= ranges.size(); ++i) {
    char c = i < ranges.size() ? ranges[i] : ',';
    if (c == ',') {
      item(low, high, minus);
      low.clear();
      high.clear();
      minus = false;
    } else if (c == '-') {
      if (!minus) {
        minus = true;
      }
    } else if (accept(c)) {
      (minus ? high : low) += c;
    }
  }
}

// Decimal digits as a number; more digits than an int64 holds stay at its maximum.
int64_t DigitsValue(const std::string& digits)
{
  const int64_t max = std::numeric_limits<int64_t>::max();
  int64_t n = 0;
  for (char c : digits) {
    int d = c - '0';
    // This test is n*10+d > max rearranged so that it cannot overflow itself. Twenty nines give
    // the int64 maximum, and an empty text gives 0.
    if (n > (max - d) / 10)
      return max;
    n = n * 10 + d;
  }
  return n;
}

void CloseRanges(BoundSql& condition, const BoundSql& items)
{
  if (items.IsEmpty())
    return;
  if (!condition.IsEmpty())
    condition.Append(" AND");
  condition.Append(" (");
  condition.Append(items);
  condition.Append(")");
}

// Adds the items of a range text as one OR group: a lone value compares with
// `loneOp` (its bound text followed by `loneSuffix`), "a-", "-b" and "a-b" with
// >= and <=. `bind` binds one value and answers its placeholder.
template <typename Accept, typename Bind>
void AddRangeCondition(BoundSql& condition, const CTovVar& ranges, const CTovVar& column, Accept accept,
                       const char* loneOp, const char* loneSuffix, Bind bind)
{
  RequireQualifiedIdentifier(column);
  const std::string c = VarBytes(column);
  BoundSql items;
  // Each placeholder is appended right after the SQL before it, and bind appends its parameter at
  // the same moment, so the parameters stay in placeholder order.
  auto compare = [&](const std::string& sqlBefore, const std::string& value) {
    items.Append(sqlBefore.c_str());
    items.Append(bind(items, value).c_str());
  };
  ReadRanges(VarBytes(ranges), accept, [&](const std::string& low, const std::string& high, bool minus) {
    // An empty item, such as one from ",,", a lone "-" or only dropped bytes, adds nothing, not
    // even " OR".
    if (low.empty() && high.empty())
      return;
    if (!items.IsEmpty())
      items.Append(" OR");
    // The numbers "1-5,7" on column X give " ( (X >= CAST(? AS BIGINT) AND X <= CAST(? AS BIGINT))
    // OR X = CAST(? AS BIGINT))" with parameters 1, 5 and 7, once CloseRanges has wrapped the
    // items.
    if (!minus) {
      compare(" " + c + loneOp, low + loneSuffix);
    } else if (low.empty()) {
      compare(" " + c + " <= ", high);
    } else if (high.empty()) {
      compare(" " + c + " >= ", low);
    } else {
      compare(" (" + c + " >= ", low);
      compare(" AND " + c + " <= ", high);
      items.Append(")");
    }
  });
  CloseRanges(condition, items);
}

}  // namespace

void AddNumberRangeCondition(BoundSql& condition, const CTovVar& ranges, const CTovVar& column)
{
  // Cast so that a number beyond the column's type compares instead of overflowing.
  AddRangeCondition(
      condition, ranges, column, [](char ch) { return isdigit((unsigned char)ch) != 0; }, " = ", "",
      [](BoundSql& items, const std::string& digits) {
        items.Bind(CTovVar(int64_t(DigitsValue(digits))));
        return std::string("CAST(? AS BIGINT)");
      });
}

void AddTextRangeCondition(BoundSql& condition, const CTovVar& ranges, const CTovVar& column)
{
  // Every byte is accepted, spaces included, so "A - C" compares with "A " and " C". A lone "MAR"
  // becomes X LIKE CAST(? AS VARCHAR(4)) with "MAR%", a prefix match.
  AddRangeCondition(condition, ranges, column, [](char) { return true; }, " LIKE ", "%",
                    [](BoundSql& items, const std::string& text) { return items.BindText(ToVar(text)); });
}

void CollectJoinAliases(const CTovVar& text, CTovVar& aliases)
{
  if (!aliases.IsList())
    aliases = CTovVar(ListDim{0, 1});
  const std::string s = VarBytes(text);
  // A five-byte window slides over every offset, so overlapping text is found and "DR0012" also
  // yields "DR001". A ListFind result below the list's base counts as absent.
  for (size_t i = 0; i + 5 <= s.size(); ++i) {
    std::string alias = s.substr(i, 5);
    if (JoinNumber(alias) > 0 && ListFind(aliases, ToVar(alias), 0) < aliases.Base())
      aliases.Append(ToVar(alias));
  }
}

BoundSql BuildDatasetQuery(const CTovVar& table, const BoundSql& where, const CTovVar& joins, const CTovVar& fields,
                           const CTovVar& orderBy, const CTovVar& groupBy, const CTovVar& extraColumns, bool distinct,
                           bool count, bool allColumns, bool referencedJoins)
{
  RequireSqlIdentifier(VarBytes(table).c_str());
  std::string sql;
  if (allColumns)
    sql = "SELECT DR000.*";
  else if (count)
    sql = "SELECT COUNT(*) AS REG_COUNT";
  else
    sql = distinct ? "SELECT DISTINCT DR000.RECNO" : "SELECT DR000.RECNO";
  if (fields.IsList()) {
    for (int32_t i = 1; i <= fields.Count(); ++i) {
      const CTovVar& row = fields.Item(i);
      // Rows shorter than QF_TABLE_ALIAS, or whose select alias is no text, add no column. An
      // empty alias adds the bare column with no AS.
      if (!row.IsList() || row.Count() < QF_TABLE_ALIAS || !row.Item(QF_SELECT_ALIAS).IsText())
        continue;
      const std::string alias = VarBytes(row.Item(QF_SELECT_ALIAS)), column = VarBytes(row.Item(QF_COLUMN));
      RequireSqlIdentifier(column.c_str());
      if (!alias.empty()) {
        RequireSqlIdentifier(alias.c_str());
        const std::string result = VarBytes(row.Item(QF_RESULT));
        RequireResultName(result);
        sql += "," + alias + "." + column + " AS " + result;
      } else {
        sql += "," + column;
      }
    }
  }
  // The extra columns are glued right after the last column, with nothing put in between.
  sql += VarBytes(extraColumns);

  // The joins are copied to strings so they can be rewritten and reordered without touching the
  // caller's list.
  std::vector<std::string> joinTexts;
  if (joins.IsList())
    for (int32_t i = joins.Base(); i < joins.Base() + joins.Count(); ++i)
      joinTexts.push_back(VarBytes(joins.Item(i)));
  if (referencedJoins) {
    CTovVar aliases(ListDim{0, 1});
    CollectJoinAliases(where.sql, aliases);
    for (int32_t a = 1; a <= aliases.Count(); ++a) {  // the list grows while it is walked
      // For each alias the condition reaches, the first join whose first "DR" begins that alias
      // loses "LEFT OUTER ". The aliases its own text names are then added, so the joins it relies
      // on are handled in later rounds.
      const std::string alias = VarBytes(aliases.Item(a));
      for (std::string& join : joinTexts) {
        size_t dr = join.find("DR");
        if (dr == std::string::npos || join.compare(dr, alias.size(), alias) != 0)
          continue;
        // A join that moves to the front takes the joins it leans on with it,
        // also when it was already an inner join.
        if (StartsWith(join, "LEFT OUTER "))
          join.erase(0, strlen("LEFT OUTER "));
        CollectJoinAliases(ToVar(join), aliases);
        break;
      }
    }
    // stable_partition puts every join that begins "JOIN" first and keeps the order within both
    // parts; this includes joins that were inner joins from the start.
    std::stable_partition(joinTexts.begin(), joinTexts.end(),
                          [](const std::string& join) { return StartsWith(join, "JOIN"); });
  }

  sql += " FROM ";
  // One "(" is opened for each join after the first that is no inner join, and it is closed just
  // before that join, so the counts match. For [JOIN A, LEFT OUTER JOIN B] the text becomes " FROM
  // (T DR000 \nJOIN A)\nLEFT OUTER JOIN B".
  for (size_t i = 1; i < joinTexts.size(); ++i)
    if (!StartsWith(joinTexts[i], "JOIN"))
      sql += "(";
  sql += VarBytes(table) + " DR000 ";
  for (size_t i = 0; i < joinTexts.size(); ++i) {
    if (i > 0 && !StartsWith(joinTexts[i], "JOIN"))
      sql += ")";
    sql += "\n" + joinTexts[i];
  }

  BoundSql query(sql.c_str());
  if (!where.IsEmpty()) {
    query.Append("\n WHERE ");
    query.Append(where);
  }
  if (groupBy.IsText() && groupBy.Length() > 0)
    query.Append(("\n GROUP BY " + VarBytes(groupBy)).c_str());
  if (orderBy.IsText() && orderBy.Length() > 0)
    query.Append(("\n ORDER BY " + VarBytes(orderBy)).c_str());
  query.Append(";");
  return query;
}

bool RunDatasetQuery(DatasetQueryCallback callback, const CTovVar& table, const BoundSql& where,
                     CTovVar& userValue, CTovVar& hostValue1, CTovVar& hostValue2)
{
  CTovVar fields(ListDim{0, 1}), joins(ListDim{0, 1}), text("");
  // The first call gets empty field and join lists to fill, a null dataset and an empty text.
  callback(userValue, fields, nullptr, joins, hostValue1, hostValue2, text);
  // A table that is no non-empty text ends here as a success, and the host has had only its first
  // call.
  if (!table.IsText() || table.Length() == 0)
    return true;
  BoundSql query = BuildDatasetQuery(table, where, joins, fields);
  CTovTable cursor;
  if (!cursor.Open(VarBytes(table).c_str(), false, false, nullptr, -2, gDatabase))
    return false;
  // Fetched apart so that a query without rows still reaches the host.
  if (!cursor.QueryWithParams(query.sql, query.params, false)) {
    cursor.Close();
    return false;
  }
  cursor.Next();
  CTovVar noJoins(0), empty("");
  // The second call gets the fields from the first call, the int32 0 in place of the joins and a
  // new empty text. The cursor is closed after it returns.
  callback(userValue, fields, &cursor, noJoins, hostValue1, hostValue2, empty);
  cursor.Close();
  return true;
}

CTovVar CollectTableRows(TableRowsCallback callback, CTovVar value)
{
  CTForm_Data data;
  if (!value.IsList())
    value = CTovVar(1);
  callback(&data, value);
  return data.Rows();
}

void LoadCodeCache(CTovVar& cache, const CTovVar& table, const CTovVar& column)
{
  const std::string name = VarBytes(table), c = VarBytes(column);
  RequireSqlIdentifier(name.c_str());
  RequireSqlIdentifier(c.c_str());
  cache = CTovVar(ListDim{0, 1});
  CTovTable t;
  if (!t.Open(name.c_str(), false, false, nullptr, -2, gDatabase))
    return;
  std::string sql = "SELECT RECNO," + c + " FROM " + name + " ORDER BY  " + c;
  for (bool row = t.Query(sql.c_str()); row && !t.IsEof(); row = t.Next()) {
    CTovVar line(ListDim{0, 1});
    CTovVar value(t.GetField(c.c_str()));
    line.Append(Trim(value.IsText() ? value : CTovVar("")));
    line.Append(CTovVar(CTovVar(t.GetField("RECNO")).ToInt64()));
    cache.Append(line);
  }
  t.Close();
  // The rows are sorted again by the trimmed text, whose order can differ from the database's
  // order of the untrimmed values. Values that are no text are kept as "".
  ListSort(cache, 1);
}

int64_t CodeRecordNumber(CTovTable& table, const CTovVar& column, CTovVar& cache, const CTovVar& text)
{
  RequireSqlIdentifier(VarBytes(column).c_str());
  if (!cache.IsList())
    cache = CTovVar(ListDim{0, 1});
  CTovVar key = Trim(text.IsText() ? text : CTovVar(""));
  // A key that is no text is looked up as "", so all such texts share one record.
  int32_t found = ListFind(cache, key, 1);
  if (found >= cache.Base())
    return cache.Item(found).Item(2).ToInt64();
  // On an append or post failure, -1 is returned and the cache is left as it was.
  if (!table.Append())
    return -1;
  table.SetField(column, key);
  if (!table.Post())
    return -1;
  int64_t recno = table.GetRecno();
  CTovVar line(ListDim{0, 1});
  line.Append(key);
  line.Append(CTovVar(recno));
  cache.Append(line);
  // The new row goes at the end, so the cache is sorted again to keep its text order.
  ListSort(cache, 1);
  return recno;
}
