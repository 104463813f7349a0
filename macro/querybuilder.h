#pragma once
// Building the SELECT statements of the datasets that feed named-value
// tables: a main table aliased DR000 joined to further tables aliased DR001,
// DR002 and so on, a list of result columns, conditions made from the user's
// range texts, and the ordering; plus a small cache from code texts to record
// numbers.
//
// Values never become part of the statement text: comparisons and ranges bind
// them (BoundSql), and every alias and column is checked as a plain
// identifier. Join texts, orderings, groupings and extra columns are SQL of the
// host's own and are used as they come.
//
// Field list: rows [select alias, column, result name (alias + column),
// table alias, link (int32 0 or a row pointer of a CTForm_Data entry), field
// name]. Join list: position n holds the join of the table aliased DR + n as
// three digits, beginning "LEFT OUTER JOIN" or "JOIN".

#include <cstdint>

#include "base/tovvar.h"
#include "macro/searchgrammar.h"

class CTForm_Data;
class CTovTable;

enum QueryFieldColumn : int32_t {
  QF_SELECT_ALIAS = 1,
  QF_COLUMN = 2,
  QF_RESULT = 3,
  QF_TABLE_ALIAS = 4,
  QF_LINK = 5,
  QF_FIELD = 6,
};

// Appends a row; an empty select alias means the table alias.
void AddQueryField(CTovVar& fields, const CTovVar& tableAlias, const CTovVar& column,
                   const CTovVar& selectAlias = CTovVar(""));
// The result name of the first row with that table alias and column; empty when none.
CTovVar ResultColumn(const CTovVar& fields, const CTovVar& tableAlias, const CTovVar& column);
// For the first row whose field name is name: counts one more use of its
// linked entry and returns "alias.column" (qualified) or the result name;
// empty when there is no such row.
CTovVar FieldReference(const CTovVar& name, CTovVar& fields, bool qualified);
// The same for the (skip + 1)-th row with that table alias and column.
CTovVar FieldReferenceByColumn(const CTovVar& tableAlias, const CTovVar& column, CTovVar& fields, bool qualified,
                               int32_t skip);

// Appends " AND" (when the condition is not empty) and " column operator ?"
// with the value bound; nothing for an empty value (IsEmptyVar) or a value
// that is no text, number or date.
void AddComparison(BoundSql& condition, const CTovVar& value, const CTovVar& column, const CTovVar& op);
// AddComparison on the field's qualified column; a condition on a joined
// table (DRnnn, n > 0) makes that join an inner join.
void AddFieldComparison(BoundSql& condition, const CTovVar& value, CTovVar& joins, CTovVar& fields,
                        const CTovVar& tableAlias, const CTovVar& column, const CTovVar& op);

// Ranges typed as "1-5,7,10-" (numbers) or "A-C,MAR" (texts): each item is a
// closed or open interval or a single value (a text value matches as a
// prefix); the items are ORed inside parentheses and ANDed to the condition.
void AddNumberRangeCondition(BoundSql& condition, const CTovVar& ranges, const CTovVar& column);
void AddTextRangeCondition(BoundSql& condition, const CTovVar& ranges, const CTovVar& column);

// Appends every DRnnn (not DR000) the text mentions that the list lacks.
void CollectJoinAliases(const CTovVar& text, CTovVar& aliases);

// The SELECT over table (aliased DR000) with the joins, the fields' columns
// and the where condition (its values bound). With referencedJoins, the joins
// that the condition reaches become inner joins and go first.
BoundSql BuildDatasetQuery(const CTovVar& table, const BoundSql& where, const CTovVar& joins, const CTovVar& fields,
                           const CTovVar& orderBy = CTovVar(""), const CTovVar& groupBy = CTovVar(""),
                           const CTovVar& extraColumns = CTovVar(""), bool distinct = false, bool count = false,
                           bool allColumns = false, bool referencedJoins = false);

// The host's part of a dataset run: called first with no dataset and the join
// list to fill the fields and joins, then with the dataset (and the int32 0 in
// place of the join list) to read its rows.
using DatasetQueryCallback = void (*)(CTovVar& userValue, CTovVar& fields, CTovTable* dataset, CTovVar& joins,
                                      CTovVar& hostValue1, CTovVar& hostValue2, CTovVar& text);
// Returns false when the query failed (the host is not called a second time).
bool RunDatasetQuery(DatasetQueryCallback callback, const CTovVar& table, const BoundSql& where,
                     CTovVar& userValue, CTovVar& hostValue1, CTovVar& hostValue2);

// Runs the callback on a new empty table (value set to the int32 1 unless it
// is a list) and returns a copy of the rows it made.
using TableRowsCallback = void (*)(CTForm_Data* table, CTovVar& value);
CTovVar CollectTableRows(TableRowsCallback callback, CTovVar value);

// Code cache: rows [trimmed text, RECNO int64] sorted by text.
void LoadCodeCache(CTovVar& cache, const CTovVar& table, const CTovVar& column);
// The record number of the trimmed text: from the cache, or from a new record
// of the (open) table holding it, which the cache then remembers. -1 when the
// record could not be written.
int64_t CodeRecordNumber(CTovTable& table, const CTovVar& column, CTovVar& cache, const CTovVar& text);
