#pragma once
// CTForm_Data: the table of named values through which macros and their
// hosts (report forms, record screens, HTML documents) exchange data.
//
// Each entry is a list [name, value, kind, used] (base 1). Entries are found
// by name through a hash index on the name column; each entry is its own
// record in memory, so a row pointer stays valid while rows are appended or
// sorted, until that row is deleted or the table cleared.
//
// Three key forms name an entry: a name (text), a row pointer (a VAR_POINTER
// value holding the row's address, as FindEntry and SetValue return it) and a
// position (a number, 1-based).
//
// It lives with the screens because record screens and the form picker hand
// it around long before the macro language is reached.

#include <cstdint>

#include "base/tovvar.h"

class CTovTable;
class CTForm_Data;

// Elements of an entry.
enum FormDataColumn : int32_t {
  FD_NAME = 1,
  FD_VALUE = 2,
  FD_KIND = 3,
  FD_USED = 4,
};

// Elements of a host's field-list row.
enum FieldListColumn : int32_t {
  FL_FIELD = 1,      // field name (text) or field routine (pointer)
  FL_ARGUMENT = 2,   // argument of the routine
  FL_COLUMN = 3,     // column name in the host's dataset
  FL_LINK = 5,       // row pointer of the linked entry, or int32 0
  FL_GRID_LINK = 6,  // the same, for grids
};

// A computed field: the value of an entry worked out by the host.
using FieldRoutine = CTovVar (*)(CTForm_Data* table, CTovTable* dataset, CTovVar& fieldList, CTovVar& scratch,
                                 CTovVar argument, CTovVar column);

class CTForm_Data {
 public:
  CTForm_Data();
  virtual ~CTForm_Data();
  CTForm_Data(const CTForm_Data&) = delete;
  CTForm_Data& operator=(const CTForm_Data&) = delete;

  // ---- entries ----------------------------------------------------------------
  // The entry named prefix + name in the table (or in list). A found entry
  // is marked used; *usedOut tells whether it was used before.
  CTovVar* FindEntry(const CTovVar& name, bool create, bool* usedOut = nullptr, CTovVar* list = nullptr);
  bool Exists(const CTovVar& name);
  int32_t GetCount() const;
  CTovVar* GetRow(int32_t position);
  CTovVar GetName(int32_t position);

  // ---- values -------------------------------------------------------------------
  // The stored value; the default when there is no entry, or when the
  // default is not null and the stored value is not of a compatible kind.
  CTovVar GetValue(const CTovVar& key, const CTovVar& defaultValue = CTovVar());
  CTovVar* SetValue(const CTovVar& key, const CTovVar& value, CTovVar* list = nullptr);
  void SetValueAndKind(const CTovVar& key, const CTovVar& value, int32_t kind);
  // The value from the dataset's current row (column) when a dataset is
  // given, else the value itself.
  void SetField(const CTovVar& key, CTovTable* dataset, const CTovVar& column, const CTovVar& value, int32_t kind);
  void SetKind(const CTovVar& name, int32_t kind);
  int32_t GetKind(const CTovVar& name);
  void SetUsed(const CTovVar& key, int32_t flag);
  bool IsUsed(const CTovVar& key);

  // Copies of an entry's elements, from its row pointer.
  static CTovVar GetRowName(const CTovVar* row);
  static CTovVar GetRowValue(const CTovVar* row);
  static CTovVar GetRowKind(const CTovVar* row);
  static CTovVar GetRowUsed(const CTovVar* row);

  // ---- the whole table ------------------------------------------------------------
  void Delete(const CTovVar& key);
  void Clear();
  void SortByName();
  // Copies of the rows whose name begins with prefix (the table's own prefix
  // is not added); an empty prefix copies them all.
  CTovVar SelectByPrefix(const CTovVar& prefix, const CTovVar* list = nullptr);
  void ImportEntries(const CTovVar& source, bool replaceWhole, const CTovVar& oldPrefix, const CTovVar& newPrefix,
                     CTovVar* target = nullptr);
  CTovVar& Rows() { return rows_; }
  const CTovVar& GetPrefix() const { return prefix_; }

  // ---- field lists ------------------------------------------------------------------
  // Drops the fields whose entry no macro uses (link 0, or an unused entry).
  static void PruneFieldList(CTForm_Data* table, CTovVar& fieldList);
  // Fills the linked entries from the dataset's current row and the routines.
  static void LoadFields(CTForm_Data* table, CTovVar& fieldList, CTovTable* dataset);
  static void LoadGridFields(CTForm_Data* table, CTovVar& fieldList, CTovTable* dataset);
  void ClearUsedFlags(CTovVar& fieldList);
  void CopyUsedFlags(CTForm_Data* other);
  void MarkField(CTovVar& fieldList, const CTovVar& column, int32_t flag);

 private:
  // The row a key names: a row pointer as it is, a position of the list, or
  // the name looked up (and created when asked).
  CTovVar* Resolve(const CTovVar& key, bool create, CTovVar* list = nullptr);
  static void LoadLinked(CTForm_Data* table, CTovVar& fieldList, CTovTable* dataset, int32_t linkColumn);

  CTovVar rows_;
  CTovVar prefix_;
};

// Name of the entry a field-list row links to (element 5); empty when the
// link is not a row pointer.
CTovVar GetLinkedName(const CTovVar& fieldListRow);
// Value of the entry linked from the field-list row at that position; the
// int32 0 when its link is not a row pointer.
CTovVar GetLinkedValue(CTForm_Data* table, CTovVar& fieldList, int32_t position);
