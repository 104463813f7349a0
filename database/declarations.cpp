#include "database/declarations.h"

#include <cstring>
#include <string>

#include "base/columnvalue.h"
#include "base/text.h"
#include "database/tovdb.h"
#include "database/tovtable.h"

// Constant-initialised: declarations of other units may register before this
// unit's dynamic initialisers have run.
CTovPtrArray<CTovTableDef*>* gTableDefs = nullptr;
CTovPtrArray<CTovIndexDef*>* gIndexDefs = nullptr;
CTovPtrArray<CTovGeneratorDef*>* gGeneratorDefs = nullptr;
CTovPtrArray<CTovTriggerDef*>* gTriggerDefs = nullptr;
CTovPtrArray<CTovProcedureDef*>* gProcedureDefs = nullptr;
CTovPtrArray<CTovFunctionDef*>* gFunctionDefs = nullptr;
CTovPtrArray<CTovMenuDef*>* gMenuDefs = nullptr;
CTovPtrArray<CTovRightDef*>* gRightDefs = nullptr;

namespace {

template <class T>
void Register(CTovPtrArray<T*>*& list, T* item)
{
  if (!list) {
    list = new CTovPtrArray<T*>();
    list->step = 10;
  }
  list->Push(item);
}

// The declarations are static objects the list only points at; the first one
// destroyed takes the whole list with it.
template <class T>
void Teardown(CTovPtrArray<T*>*& list)
{
  delete list;
  list = nullptr;
}

// Case-insensitive order of two captions without their "&" marks.
int CompareCaptions(const char* a, const char* b)
{
  CTovVar x = StripAmpersands(a);
  CTovVar y = StripAmpersands(b);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(x.GetText());
  const unsigned char* q = reinterpret_cast<const unsigned char*>(y.GetText());
  for (;; ++p, ++q) {
    unsigned char c = static_cast<unsigned char>(LowerChar(char(*p)));
    unsigned char d = static_cast<unsigned char>(LowerChar(char(*q)));
    if (c != d)
      return c < d ? -1 : 1;
    if (c == 0)
      return 0;
  }
}

bool SameEntry(const CTovMenuDef* a, const CTovMenuDef* b)
{
  return a->commandId == b->commandId && a->kind == b->kind;
}

bool IsTopLevel(int32_t kind) { return kind == MENU_TOP || kind == MENU_TOP_ITEM; }

// Where the entry goes in gMenuDefs: its index, or -1 when it is a duplicate.
int32_t MenuPlace(const CTovMenuDef* entry)
{
  CTovPtrArray<CTovMenuDef*>& list = *gMenuDefs;
  const int32_t count = list.Count();
  for (int32_t i = 0; i < count; ++i) {
    const CTovMenuDef* e = list.At(i);
    if (SameEntry(e, entry))
      return -1;
    switch (entry->kind) {
      case MENU_TOP:
      case MENU_TOP_ITEM:
        // Top-level entries are ordered by command id.
        if (IsTopLevel(e->kind) && e->commandId > entry->commandId)
          return i;
        break;
      case MENU_ITEM:
      case MENU_SUBMENU:
      case MENU_SEPARATOR: {
        if (!((e->kind == MENU_TOP || e->kind == MENU_SUBMENU) && e->commandId == entry->parentId))
          break;
        // The parent: its entries are alphabetical, ahead of its separators;
        // a submenu's own entries are skipped as one block.
        int32_t j = i + 1;
        int32_t depth = 0;
        for (; j < count; ++j) {
          const CTovMenuDef* s = list.At(j);
          if (!(s->parentId == entry->parentId || depth > 0))
            break;
          if (SameEntry(s, entry))
            return -1;
          if (depth == 0 && (CompareCaptions(s->caption, entry->caption) > 0 ||
                             (s->kind == MENU_SEPARATOR && s->commandId != entry->commandId)))
            break;
          if (s->kind == MENU_SUBMENU)
            ++depth;
          else if (s->kind == MENU_SUBMENU_END)
            --depth;
        }
        if (j < count && SameEntry(list.At(j), entry))
          return -1;
        return j;
      }
      case MENU_SUBMENU_END: {
        if (!(e->kind == MENU_SUBMENU && e->commandId == entry->commandId))
          break;
        // The end mark follows the submenu's entries.
        int32_t j = i + 1;
        int32_t depth = 0;
        for (; j < count; ++j) {
          const CTovMenuDef* s = list.At(j);
          if (!(s->parentId == entry->commandId || depth != 0))
            break;
          if (SameEntry(s, entry))
            return -1;
          if (s->kind == MENU_SUBMENU)
            ++depth;
          else if (s->kind == MENU_SUBMENU_END)
            --depth;
        }
        if (j < count && SameEntry(list.At(j), entry))
          return -1;
        return j;
      }
      default:
        break;
    }
  }
  // No place found (a parent not yet registered among them): at the end.
  return count;
}

void InsertMenuEntry(CTovMenuDef* entry)
{
  if (!gMenuDefs) {
    gMenuDefs = new CTovPtrArray<CTovMenuDef*>();
    gMenuDefs->step = 10;
  }
  if (gMenuDefs->Count() == 0) {
    gMenuDefs->Push(entry);
    return;
  }
  int32_t place = MenuPlace(entry);
  if (place < 0)
    return;
  CTovPtrArray<CTovMenuDef*>& list = *gMenuDefs;
  list.Push(entry);
  for (int32_t k = list.Count() - 1; k > place; --k)
    list.At(k) = list.At(k - 1);
  list.At(place) = entry;
}

CTovVar CatalogueText(const ColumnValue& value)
{
  return UpperCase(Trim(CTovVar(value)));
}

// Runs one catalogue query on a native table object and hands every row over.
template <class Row>
void ReadCatalogue(const char* relation, const char* sql, Row&& row)
{
  CTovTable table;
  if (!table.Open(relation, false, true, nullptr, -2, gDatabase))
    return;
  if (table.Query(sql)) {
    do {
      row(table);
    } while (table.Next());
  }
  table.Close();
}

CTovVar ListNames(const char* relation, const char* sql, const char* column)
{
  CTovVar list(ListDim{0, 1});
  ReadCatalogue(relation, sql, [&](CTovTable& t) { list.Append(CatalogueText(t.GetField(column))); });
  return list;
}

}  // namespace

// ---- declaration objects -----------------------------------------------------------------------

CTovTableDef::CTovTableDef(const char* name, const CTovVar& fields, int32_t version, TableRoutine routine,
                           bool native)
    : name(name), native(native ? 1 : 0), fields(fields), version(version | kTableVersionMark), routine(routine)
{
  Register(gTableDefs, this);
}

CTovTableDef::~CTovTableDef() { Teardown(gTableDefs); }

CTovIndexDef::CTovIndexDef(const char* name, const char* table, const char* fields)
    : name(name), table(table), fields(fields), flag(0)
{
  Register(gIndexDefs, this);
}

CTovIndexDef::CTovIndexDef(const char* table, const char* fields, int32_t flag)
    : name(nullptr), table(table), fields(fields), flag(flag)
{
  Register(gIndexDefs, this);
}

CTovIndexDef::~CTovIndexDef() { Teardown(gIndexDefs); }

CTovGeneratorDef::CTovGeneratorDef(const char* name, int32_t value) : name(name), value(value)
{
  Register(gGeneratorDefs, this);
}

CTovGeneratorDef::~CTovGeneratorDef() { Teardown(gGeneratorDefs); }

CTovTriggerDef::CTovTriggerDef(const char* name, const char* table, const char* body, int32_t version)
    : name(name), table(table), body(body), version(version)
{
  Register(gTriggerDefs, this);
}

CTovTriggerDef::~CTovTriggerDef() { Teardown(gTriggerDefs); }

CTovProcedureDef::CTovProcedureDef(const char* name, const char* body, int32_t version)
    : name(name), body(body), version(version)
{
  Register(gProcedureDefs, this);
}

CTovProcedureDef::~CTovProcedureDef() { Teardown(gProcedureDefs); }

CTovFunctionDef::CTovFunctionDef(const char* name, const char* declaration) : name(name), declaration(declaration)
{
  Register(gFunctionDefs, this);
}

CTovFunctionDef::~CTovFunctionDef() { Teardown(gFunctionDefs); }

CTovMenuDef::CTovMenuDef(const char* caption, const char* helpText, void* attachment, MenuHandler handler,
                         int32_t commandId, int32_t parentId, int32_t option, int32_t kind, int32_t availability)
    : caption(caption),
      attachment(attachment),
      handler(handler),
      commandId(commandId),
      helpText(helpText),
      parentId(parentId),
      option(option),
      kind(kind),
      availability(availability)
{
  if (this->kind == MENU_ITEM) {
    if (parentId == -1)
      this->kind = handler ? MENU_TOP_ITEM : MENU_TOP;
    else
      this->kind = handler ? MENU_ITEM : MENU_SUBMENU;
  }
  InsertMenuEntry(this);
}

CTovMenuDef::~CTovMenuDef() { Teardown(gMenuDefs); }

CTovRightDef::CTovRightDef(const char* name, int32_t bits, int32_t bits2, int32_t functionId)
    : name(name), bits(bits), bits2(bits2), functionId(functionId)
{
  Register(gRightDefs, this);
}

CTovRightDef::~CTovRightDef() { Teardown(gRightDefs); }

// ---- small services -------------------------------------------------------------------------------

void AddFieldDef(CTovVar& list, int32_t type, const char* name, int32_t decimals, int32_t width)
{
  CTovVar row(ListDim{4, 1});
  row.Item(1) = CTovVar(type);
  row.Item(2) = CTovVar(name);
  row.Item(3) = CTovVar(decimals);
  row.Item(4) = CTovVar(width);
  // A list the caller left as a plain CTovVar() starts here.
  if (list.GetType() == VAR_NULL)
    list = CTovVar(ListDim{0, 1});
  list.Append(row);
}

CTovVar EstacoesFields()
{
  CTovVar list(ListDim{0, 1});
  AddFieldDef(list, COL_DATE, "CAD_DAT", 0, 0);
  AddFieldDef(list, COL_TEXT, "CAD_HOR", 0, 8);
  AddFieldDef(list, COL_TEXT, "CAD_EXC", 0, 1);
  return list;
}

bool EstacoesAfterUpgrade(int32_t, CTovTable*) { return true; }

CTovVar StripAmpersands(const char* caption)
{
  if (!caption || !*caption)
    return CTovVar(" ");
  std::string out;
  for (const char* p = caption; *p; ++p)
    if (*p != '&')
      out += *p;
  return CTovVar(out.c_str());
}

int32_t RunMenuCommand(int32_t commandId, int32_t argument)
{
  if (!gMenuDefs)
    return 0;
  for (int32_t i = 0; i < gMenuDefs->Count(); ++i) {
    CTovMenuDef* e = gMenuDefs->At(i);
    if (e->commandId == commandId && e->handler)
      return e->handler(argument);
  }
  return gMenuDefs->Count();
}

int64_t CollectRightBits(int32_t functionId)
{
  if (functionId == 0xFFFF)
    return 1;
  uint32_t low = 0;
  uint32_t high = 0x80000000u;
  for (int32_t i = 0; gRightDefs && i < gRightDefs->Count(); ++i) {
    const CTovRightDef* r = gRightDefs->At(i);
    if (r->functionId == functionId) {
      low |= uint32_t(r->bits);
      high |= uint32_t(r->bits2);
    }
  }
  return int64_t(uint64_t(high) << 32 | low);
}

// ---- catalogue readers ----------------------------------------------------------------------------

CTovVar ListRelations()
{
  return ListNames("RDB$RELATIONS", "SELECT RDB$RELATION_NAME FROM RDB$RELATIONS", "RDB$RELATION_NAME");
}

CTovVar ListIndices()
{
  CTovVar list(ListDim{0, 1});
  ReadCatalogue("RDB$INDICES", "SELECT RDB$INDEX_NAME,RDB$RELATION_NAME FROM RDB$INDICES", [&](CTovTable& t) {
    CTovVar row(ListDim{3, 1});
    row.Item(1) = CatalogueText(t.GetField("RDB$INDEX_NAME"));
    row.Item(2) = CatalogueText(t.GetField("RDB$RELATION_NAME"));
    row.Item(3) = CTovVar(1000);
    list.Append(row);
  });
  return list;
}

CTovVar ListTriggers()
{
  return ListNames("RDB$TRIGGERS", "SELECT RDB$TRIGGER_NAME FROM RDB$TRIGGERS", "RDB$TRIGGER_NAME");
}

CTovVar ListProcedures()
{
  return ListNames("RDB$PROCEDURES", "SELECT RDB$PROCEDURE_NAME FROM RDB$PROCEDURES", "RDB$PROCEDURE_NAME");
}

CTovVar ListFunctions()
{
  return ListNames("RDB$FUNCTIONS", "SELECT RDB$FUNCTION_NAME FROM RDB$FUNCTIONS", "RDB$FUNCTION_NAME");
}

CTovVar ListGenerators(const char* filter)
{
  std::string sql =
      "execute block returns (Nome varchar(50),Valor numeric(18,0))\n"
      "as\n"
      "begin\n";
  if (!filter || !*filter) {
    sql += "   for select rdb$Generator_Name from rdb$Generators into Nome do\n";
  } else {
    // The filter stays inside its literal whatever it holds.
    std::string quoted;
    for (const char* p = filter; *p; ++p) {
      if (*p == '\'')
        quoted += '\'';
      quoted += *p;
    }
    sql += "   for select rdb$Generator_Name from rdb$Generators WHERE RDB$GENERATOR_NAME LIKE '%" + quoted +
           "%' into Nome do\n";
  }
  // The name is read back delimited, so that a generator some other tool
  // created with a quoted name cannot break the whole list.
  sql +=
      "   begin\n"
      "      execute statement 'SELECT GEN_ID(\"'||replace(trim(Nome),'\"','\"\"')||'\",0) FROM RDB$DATABASE' "
      "into Valor;\n"
      "      suspend;\n"
      "   end\n"
      "end";
  CTovVar list(ListDim{0, 1});
  ReadCatalogue("RDB$GENERATORS", sql.c_str(), [&](CTovTable& t) {
    CTovVar row(ListDim{2, 1});
    row.Item(1) = CatalogueText(t.GetField("NOME"));
    ColumnValue value = t.GetField("VALOR");
    row.Item(2) = CTovVar(int64_t(value.type == COL_INT64 ? value.value.i64
                                  : value.type == COL_INT32 ? value.value.i32
                                                            : 0));
    list.Append(row);
  });
  return list;
}

void MarkIndicesOfDeclaredTables(CTovVar& indices)
{
  if (!gTableDefs || !indices.IsList())
    return;
  for (int32_t d = 0; d < gTableDefs->Count(); ++d) {
    CTovVar table = UpperCase(CTovVar(gTableDefs->At(d)->name));
    for (int32_t i = indices.Base(); i < indices.Base() + indices.Count(); ++i) {
      CTovVar& row = indices.Item(i);
      if (std::strcmp(row.Item(2).GetText(), table.GetText()) == 0)
        row.Item(3) = CTovVar(0);
    }
  }
}

// ---- the declarations of this layer ------------------------------------------------------------

namespace {
CTovTableDef gEstacoesDef("Estacoes", EstacoesFields(), 1, EstacoesAfterUpgrade, false);
CTovIndexDef gEstacoesKey("Estacoes", "RECNO", 0);
CTovGeneratorDef gDatabaseNumberDef("BANCO_DADOS", 0);

// The numbered settings: the installation's (CnfLocal) and the
// application's (Configuracoes). Created here, or every setting write would
// fail on a new database. CAD_TEX holds the stored password padded to 150.
CTovVar SettingsFields()
{
  CTovVar list(ListDim{0, 1});
  AddFieldDef(list, COL_INT32, "CAD_TIP", 0, 0);
  AddFieldDef(list, COL_INT64, "CAD_USU", 0, 0);
  AddFieldDef(list, COL_TEXT, "CAD_TEX", 0, 150);
  return list;
}
CTovTableDef gConfiguracoesDef("Configuracoes", SettingsFields(), 1, nullptr, false);
CTovIndexDef gConfiguracoesKey("Configuracoes", "RECNO", 0);
CTovTableDef gCnfLocalDef("CnfLocal", SettingsFields(), 1, nullptr, false);
CTovIndexDef gCnfLocalKey("CnfLocal", "RECNO", 0);

// The commit marks (see CTovDb::EndTransaction and WriteCommitMark): a row
// per commit with writes, removed a batch at a time by the connection's later marked commits or
// at its close; rows left by a program that never closed go when old. No
// index: a mark is found again by its record key, and an index would cost
// every commit one more page written (the index upkeep removes the one
// earlier versions declared).
CTovVar CommitMarkFields()
{
  CTovVar list(ListDim{0, 1});
  AddFieldDef(list, COL_TEXT, "MARCA", 0, 40);
  AddFieldDef(list, COL_TIMESTAMP, "HORA", 0, 8);
  return list;
}
CTovTableDef gCommitMarksDef(kCommitMarkTable, CommitMarkFields(), 1, nullptr, true);
}  // namespace
