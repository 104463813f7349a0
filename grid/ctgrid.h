#pragma once
// CTGrid: a record-row grid that fills itself, either with the lines of a
// detail table that belong to a master value (the table aliased DR000 in the
// query it builds) or with the rows of a two-dimensional list held in memory.
// As an own control its value is the master (link) value: setting it reloads
// the lines, and it counts as modified while changed lines are uncommitted.
//
// Link values and filter values reach SQL as bound parameters; the table and
// link column names must be plain identifiers.
//
// The table stays the caller's, as with every TovGrd: open it before the grid
// loads lines, keep it open while the grid lives and close it after. Reloads
// keep the table's snapshot transaction (see TovGrd::ReloadLines).

#include <cstdint>
#include <utility>
#include <vector>

#include "base/tovvar.h"
#include "grid/tovgrd.h"
#include "screens/tovctrl.h"

class CTGrid;

// The owner's answer to a notification; defaultAnswer is what the grid
// answers without it.
using CTGridLineCallback = int32_t (*)(CTGrid* grid, int32_t code, int32_t a, int32_t b, int32_t defaultAnswer);

// Option bits beyond the row flags.
enum : int32_t { kCTGridSortList = 0x04 };

// A line query: the statement with "?" places and the values that fill them.
struct CTGridQuery {
  CTovVar sql;
  CTovVar params;
};

class CTGrid : public TovGrd, public CTovCtrl {
 public:
  struct Params {
    wxWindow* parent = nullptr;
    wxWindowID id = wxID_ANY;
    int32_t width = 0;
    int32_t height = 0;
    CTovTable* table = nullptr;
    // Single form: one link field; array form: a null-terminated array of
    // names with parallel masks and operators (each array may be null). A name
    // starting with "*" keeps its condition even when its value is empty.
    const char* linkField = nullptr;
    const char* const* linkFields = nullptr;
    const char* mask = nullptr;
    const char* const* masks = nullptr;
    const char* orderBy = nullptr;
    const char* op = nullptr;  // null: " = "
    const char* const* ops = nullptr;
    int32_t options = 0;
    const char* selectList = nullptr;
    CTGridLineCallback callback = nullptr;
    CTovVar joins;   // list of join texts
    CTovVar filter;  // text
    bool autoPost = false;
  };

  // Over an in-memory list of rows (each a list); not owned.
  CTGrid(wxWindow* parent, wxWindowID id, int32_t width, int32_t height, CTovVar* list, int32_t extraRowWidth,
         int32_t options, CTGridLineCallback callback, bool autoPost);
  // A table with the caller's line callback and no link.
  CTGrid(wxWindow* parent, wxWindowID id, int32_t width, int32_t height, CTovTable* table, GrdLineCallback callback,
         int32_t options, bool autoPost);
  explicit CTGrid(const Params& params);
  CTGrid(wxWindow* parent, wxWindowID id, int32_t width, int32_t height, GrdLineCallback callback, int32_t options,
         bool autoPost);
  CTGrid(wxWindow* parent, wxWindowID id, int32_t width, int32_t height, int32_t options, bool autoPost);

  int32_t SendEvent(int32_t code, int32_t line, int32_t column) override;
  using TovGrd::AddColumn;
  // A column over the in-memory rows; value holds the column's initial
  // value for new rows (not owned).
  virtual int32_t AddFieldColumn(const char* name, CTovVar* value, int32_t width, CTGridCtrl* editor);
  virtual void SetFilter(const CTovVar& filter) { filter_ = filter; }

  // CTovCtrl
  void SetValue(const CTovVar& value) override;
  CTovVar GetValue() override;
  wxWindow* GetWindow() override { return this; }
  bool IsModified() override;
  void SetReadOnly(bool readOnly) override { SetEditable(!readOnly); }

  // filterParams fill the "?" places of filter, after the link values.
  CTGridQuery BuildQuery(const CTovVar& filter, const CTovVar& filterParams = CTovVar()) const;
  static int32_t LineCallback(TovGrd* grid, int32_t code, int32_t a, int32_t b);

  bool GetEditable() const { return IsEditable(); }
  CTovTable* GetBoundTable() const { return table_; }
  CTovVar* GetList() const { return list_; }

 private:
  struct Link {
    std::string field;  // without the "*"
    bool keep = false;
    std::string mask;
    std::string op;
  };
  int32_t Answer(int32_t code, int32_t a, int32_t b, int32_t defaultAnswer);
  int32_t OwnLine(int32_t code, int32_t a, int32_t b);
  static CTovVar& ListCell(CTovVar& out, TovGrd* grid, int32_t line, int32_t column, const CTovVar* newValue);
  CTovVar LinkValueAt(size_t i) const;
  bool RunQuery(const CTGridQuery& query);

  int32_t options_;
  CTovVar* list_ = nullptr;
  int32_t extraRowWidth_ = 0;
  std::vector<std::pair<int32_t, CTovVar*>> bound_;
  CTovTable* table_ = nullptr;
  CTovVar filter_;
  std::vector<Link> links_;
  bool linkArray_ = false;
  CTovVar linkValue_;
  std::string orderBy_;
  std::string selectList_;
  CTovVar joins_;
  int32_t readPosition_ = 0;
  CTGridLineCallback user_ = nullptr;
};
