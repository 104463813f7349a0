#pragma once
// The schema, the menu commands and the rights are declared in code, never read
// from stored definitions: each table, index, generator, trigger, procedure,
// external function, menu entry and right is a static object whose constructor
// appends it to a global list before main runs. The schema upkeep compares these
// lists with the database catalogue at every start.
//
// A list does not exist until the first declaration of its kind registers, and
// the first declaration destroyed at exit frees its whole list: after teardown
// has begun no list may be walked.

#include <cstdint>

#include "base/containers.h"
#include "base/tovvar.h"

class CTovTable;

// Called with the table open after it was created (previous version -1) or
// upgraded (the low 24 bits of the version it had); false stops the upkeep.
using TableRoutine = bool (*)(int32_t previousVersion, CTovTable* table);

// Every declared table version carries this bit, so that a stored value
// written by an older program (which had no such bit) always counts as older.
// Declare the plain version (1, 2, ...); the table definition adds the bit.
// Raising it makes the upkeep bring the table up (and call its routine); a
// database stored with a higher version than the program declares is refused.
const int32_t kTableVersionMark = 0x2000000;

class CTovTableDef {
 public:
  // fields: list (base 1) of rows [type code, column name, decimals, width]
  // built with AddFieldDef; the standard columns are not listed. The type
  // codes are the ColumnType values of base/columnvalue.h (COL_TEXT: CHAR).
  CTovTableDef(const char* name, const CTovVar& fields, int32_t version, TableRoutine routine, bool native = false);
  ~CTovTableDef();
  CTovTableDef(const CTovTableDef&) = delete;
  CTovTableDef& operator=(const CTovTableDef&) = delete;

  const char* name;
  uint8_t native;
  CTovVar fields;
  int32_t version;  // declared version | kTableVersionMark
  TableRoutine routine;
};

class CTovIndexDef {
 public:
  // A named index (flag 0).
  CTovIndexDef(const char* name, const char* table, const char* fields);
  // A key: no name; the index upkeep calls its index table + "_" + fields.
  // Any flag but 0 makes the index upkeep skip it. A table is created with no
  // index on RECNO, which every positioning looks rows up by: each ordinary
  // table declares one, as in CTovIndexDef gClientesKey("Clientes", "RECNO", 0).
  // The upkeep drops indexes of a declared table that nothing declares.
  CTovIndexDef(const char* table, const char* fields, int32_t flag);
  ~CTovIndexDef();
  CTovIndexDef(const CTovIndexDef&) = delete;
  CTovIndexDef& operator=(const CTovIndexDef&) = delete;

  const char* name;
  const char* table;
  const char* fields;  // "REGISTRO,TABELA"
  int32_t flag;
};

class CTovGeneratorDef {
 public:
  CTovGeneratorDef(const char* name, int32_t value);
  ~CTovGeneratorDef();
  CTovGeneratorDef(const CTovGeneratorDef&) = delete;
  CTovGeneratorDef& operator=(const CTovGeneratorDef&) = delete;

  const char* name;
  int32_t value;  // given to the generator when it is created
};

class CTovTriggerDef {
 public:
  // body: everything behind "CREATE TRIGGER name FOR table ".
  CTovTriggerDef(const char* name, const char* table, const char* body, int32_t version);
  ~CTovTriggerDef();
  CTovTriggerDef(const CTovTriggerDef&) = delete;
  CTovTriggerDef& operator=(const CTovTriggerDef&) = delete;

  const char* name;
  const char* table;
  const char* body;
  int32_t version;  // kept in the generator NAME + "V"
};

class CTovProcedureDef {
 public:
  // body: everything behind "CREATE PROCEDURE name ".
  CTovProcedureDef(const char* name, const char* body, int32_t version);
  ~CTovProcedureDef();
  CTovProcedureDef(const CTovProcedureDef&) = delete;
  CTovProcedureDef& operator=(const CTovProcedureDef&) = delete;

  const char* name;
  const char* body;
  int32_t version;  // kept in the generator NAME + "V"
};

class CTovFunctionDef {
 public:
  // declaration: everything behind "DECLARE EXTERNAL FUNCTION name ".
  CTovFunctionDef(const char* name, const char* declaration);
  ~CTovFunctionDef();
  CTovFunctionDef(const CTovFunctionDef&) = delete;
  CTovFunctionDef& operator=(const CTovFunctionDef&) = delete;

  const char* name;
  const char* declaration;
};

// Kinds of menu entries.
enum MenuKind : int32_t {
  MENU_ITEM = 0,
  MENU_TOP = 1,
  MENU_SUBMENU = 2,
  MENU_TOP_ITEM = 3,
  MENU_SEPARATOR = 4,
  MENU_SUBMENU_END = 5,
};

using MenuHandler = int32_t (*)(int32_t);

class CTovMenuDef {
 public:
  // kind 0 derives the kind from the parent and the handler: at the top level
  // a menu (no handler) or an item (handler); under a parent a submenu (no
  // handler) or an item. A second entry with the same command id and kind is
  // not registered.
  CTovMenuDef(const char* caption, const char* helpText, void* attachment, MenuHandler handler, int32_t commandId,
              int32_t parentId, int32_t option, int32_t kind, int32_t availability);
  ~CTovMenuDef();
  CTovMenuDef(const CTovMenuDef&) = delete;
  CTovMenuDef& operator=(const CTovMenuDef&) = delete;

  const char* caption;  // "&" marks the accelerator
  void* attachment;
  MenuHandler handler;
  int32_t commandId;
  const char* helpText;
  int32_t parentId;  // -1: top level
  int32_t option;
  int32_t kind;
  int32_t availability;
};

class CTovRightDef {
 public:
  CTovRightDef(const char* name, int32_t bits, int32_t bits2, int32_t functionId);
  ~CTovRightDef();
  CTovRightDef(const CTovRightDef&) = delete;
  CTovRightDef& operator=(const CTovRightDef&) = delete;

  const char* name;  // "Alterar", "Excluir", "Incluir"
  int32_t bits;
  int32_t bits2;
  int32_t functionId;
};

// The lists; null until the first declaration of the kind.
extern CTovPtrArray<CTovTableDef*>* gTableDefs;
extern CTovPtrArray<CTovIndexDef*>* gIndexDefs;
extern CTovPtrArray<CTovGeneratorDef*>* gGeneratorDefs;
extern CTovPtrArray<CTovTriggerDef*>* gTriggerDefs;
extern CTovPtrArray<CTovProcedureDef*>* gProcedureDefs;
extern CTovPtrArray<CTovFunctionDef*>* gFunctionDefs;
extern CTovPtrArray<CTovMenuDef*>* gMenuDefs;  // in the order the menu builder reads it
extern CTovPtrArray<CTovRightDef*>* gRightDefs;

// Appends a row [type, name, decimals, width] (a new list, base 1) to a field
// list or column-change list; a null list becomes an empty list first. type
// is a ColumnType code (base/columnvalue.h): COL_TEXT is CHAR(width), padded
// with blanks when read back; COL_DOUBLE is DOUBLE PRECISION (decimals only
// shape the screens); COL_INT64 is NUMERIC(18,0). Every table also gets
// RECNO, ACAO, ULT_USUARIO, ULT_ESTACAO and ULT_HORA unless it is native.
void AddFieldDef(CTovVar& list, int32_t type, const char* name, int32_t decimals, int32_t width);

// The columns of the workstation table: CAD_DAT DATE, CAD_HOR CHAR(8), CAD_EXC CHAR(1).
CTovVar EstacoesFields();
bool EstacoesAfterUpgrade(int32_t previousVersion, CTovTable* table);

// The caption without its "&" marks; a null or empty caption gives " ".
CTovVar StripAmpersands(const char* caption);

// Calls the handler of the first entry with that command id that has one; the
// number of entries when none qualifies.
int32_t RunMenuCommand(int32_t commandId, int32_t argument);

// Rights of a function from the right declarations: low word the OR of bits,
// high word the OR of bits2 with bit 31 set. 1 for the function 0xFFFF.
int64_t CollectRightBits(int32_t functionId);

// ---- catalogue readers (new lists, base 1; names trimmed and upper-cased) ----
CTovVar ListRelations();   // names
CTovVar ListIndices();     // rows [index name, relation name, 1000]
CTovVar ListTriggers();    // names
CTovVar ListProcedures();  // names
CTovVar ListFunctions();   // names
// Rows [name, current value as int64] of every generator whose name contains
// the filter (all of them for an empty filter).
CTovVar ListGenerators(const char* filter);
// Sets the mark of every index row of a declared table to 0.
void MarkIndicesOfDeclaredTables(CTovVar& indices);
