/*
 * Brings the database's indexes, triggers, stored procedures and external functions in line with
 * the declarations. Each Update routine reads the catalogue names of its kind, walks the declared
 * list, and creates or replaces whatever is missing or older. Trigger and procedure versions are
 * kept in a generator named after the object plus "V". UpdateIndices also drops unclaimed indexes
 * of declared tables. Every change first passes AuthorizeSchemaChange with the shared ask value; a
 * refusal returns false at once, and changes already made stay in place.
 */
#include "database/objectupkeep.h"

#include <cctype>
#include <cstdio>
#include <string>

#include "base/crc32.h"
#include "base/text.h"
#include "database/declarations.h"
#include "database/sqltext.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "database/upkeep.h"

namespace {

std::string Upper(const std::string& name) { return UpperCase(CTovVar(name.c_str())).GetText(); }

bool Contains(CTovVar& names, const std::string& upper)
{
  // Lookup gives 0 for a missing name; a value that is no list, or an empty list, is treated as
  // holding nothing and is never searched.
  return names.IsList() && names.Count() > 0 && names.Lookup(CTovVar(upper.c_str()), 0) != 0;
}

bool EndsWith(const std::string& s, const char* tail)
{
  std::string t = tail;
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// Indexes that back a primary, unique or foreign key: they go with their
// constraint and cannot be dropped as indexes.
CTovVar ConstraintIndexes()
{
  CTovVar names(ListDim{0, 1});
  CTovTable table;
  // When the open or the query fails, the list stays empty, so no index is spared as a
  // constraint's.
  if (table.Open("RDB$RELATION_CONSTRAINTS", false, true, nullptr, -2, gDatabase) &&
      table.Query("SELECT RDB$INDEX_NAME FROM RDB$RELATION_CONSTRAINTS WHERE RDB$INDEX_NAME IS NOT NULL")) {
    do {
      names.Append(UpperCase(Trim(CTovVar(table.GetField("RDB$INDEX_NAME")))));
    } while (table.Next());
  }
  table.Close();
  return names;
}

}  // namespace

// Table "T" with fields "RECNO" gives "T_RECNO". With fields "A,B" the plain text holds a comma
// and fails the identifier check. The loop then puts "_" before each run of letters, digits, "_"
// or "$", giving "T_A_B".
std::string KeyIndexName(const char* table, const char* fields)
{
  std::string plain = std::string(table) + "_" + fields;
  // Single-field keys keep the name stored databases already carry.
  if (IsSqlIdentifier(plain.c_str()))
    return plain;
  // Several fields: their names joined by "_" ("T_A,B" becomes "T_A_B").
  std::string name = table;
  bool separate = true;
  for (const char* p = fields; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    bool part = c < 0x80 && (std::isalnum(c) || c == '_' || c == '$');
    if (part && separate)
      name += '_';
    if (part)
      name += char(c);
    separate = !part;
  }
  if (IsSqlIdentifier(name.c_str()))
    return name;
  // Too long for an identifier: a prefix and a checksum of the whole text
  // keep it unique and within 31 characters.
  char tail[10];
  // "_" plus eight hex digits is 9 characters, so keeping 22 characters of the name caps the
  // result at 31.
  std::snprintf(tail, sizeof tail, "_%08X", Crc32(plain.data(), plain.size(), 0));
  name = name.substr(0, 31 - 9) + tail;
  // When even the shortened name fails the check, "IDX" plus the checksum is used instead.
  return IsSqlIdentifier(name.c_str()) ? name : std::string("IDX") + tail;
}

bool UpdateIndices(int32_t& ask)
{
  CTovVar rows = ListIndices();
  // Rows start with mark 1000; rows of declared tables are set to 0, and each declaration that
  // finds its index adds 1. After the loop only rows still at 0 are drop candidates: indexes of
  // declared tables that no declaration names. Indexes of undeclared tables keep 1000 and are
  // never touched.
  MarkIndicesOfDeclaredTables(rows);
  for (int32_t i = 0; gIndexDefs && i < gIndexDefs->Count(); ++i) {
    const CTovIndexDef* def = gIndexDefs->At(i);
    if (def->flag != 0)
      continue;
    std::string name = def->name ? def->name : KeyIndexName(def->table, def->fields);
    // Catalogue names come back upper-cased, so the declared name is upper-cased before looking it
    // up in column 1.
    int32_t position = rows.Count() > 0 ? rows.Lookup(CTovVar(Upper(name).c_str()), 1) : 0;
    if (position != 0) {
      CTovVar& mark = rows.Item(position).Item(3);
      mark = CTovVar(mark.ToInt() + 1);
      continue;
    }
    // The workstation table gets no index from here.
    if (Upper(def->table) == "ESTACOES")
      continue;
    if (!AuthorizeSchemaChange("Índice não encontrado", ask))
      return false;
    CTovTable table;
    table.CreateIndex(name.c_str(), def->table, def->fields);
  }
  CTovVar constraints;
  for (int32_t i = 1; i <= rows.Count(); ++i) {
    if (rows.Item(i).Item(3).ToInt() != 0)
      continue;
    const char* name = rows.Item(i).Item(1).GetText();
    // A key's index goes with its constraint; a name that is not a plain
    // identifier was read back upper-cased and no longer names the index.
    if (!constraints.IsList())
      constraints = ConstraintIndexes();
    if (Contains(constraints, name) || !IsSqlIdentifier(name))
      continue;
    if (!AuthorizeSchemaChange("Índice precisa ser excluido", ask))
      return false;
    CTovTable table;
    table.DropIndex(name);
  }
  return true;
}

bool UpdateTriggers(int32_t& ask, bool (*only)(const CTovTriggerDef*))
{
  CTovVar triggers = ListTriggers();
  for (int32_t i = 0; gTriggerDefs && i < gTriggerDefs->Count(); ++i) {
    const CTovTriggerDef* def = gTriggerDefs->At(i);
    if (only && !only(def))
      continue;
    const std::string upper = Upper(def->name);
    const std::string verName = upper + "V";
    const bool present = Contains(triggers, upper);
    CTovTable table;
    if (!present) {
      // The replication triggers had other names before.
      std::string oldName;
      // The stem drops the last two characters: "CLIENTES_RI" gives "CLIENTES_" and the old name
      // "CLIENTES_RPL_INCLUSAO". The old trigger and its "_VR" generator are dropped before the
      // new trigger is created.
      std::string stem = upper.substr(0, upper.size() >= 2 ? upper.size() - 2 : 0);
      if (EndsWith(upper, "_RI"))
        oldName = stem + "RPL_INCLUSAO";
      else if (EndsWith(upper, "_RE"))
        oldName = stem + "RPL_EXCLUSAO";
      else if (EndsWith(upper, "_RA"))
        oldName = stem + "RPL_ALTERACAO";
      if (!oldName.empty()) {
        if (!AuthorizeSchemaChange("Trigger não encontrado", ask))
          return false;
        if (Contains(triggers, oldName)) {
          bool hadVersion = false;
          StoredGeneratorValue((oldName + "_VR").c_str(), &hadVersion);
          if (hadVersion)
            table.DropGenerator((oldName + "_VR").c_str());
          table.DropTrigger(oldName.c_str());
        }
        table.CreateTrigger(def->name, def->table, def->body);
        table.SetGenerator(verName.c_str(), def->version);
        // The trigger was just created with its declared version, so the version check below is
        // skipped.
        continue;
      }
    }
    bool found = false;
    int32_t stored = int32_t(StoredGeneratorValue(verName.c_str(), &found));
    // With no "V" generator, an older name + "_VR" generator is moved under the new name. With
    // neither, the stored version counts as 0, so any declared version above 0 replaces the
    // trigger.
    if (!found) {
      std::string older = std::string(def->name) + "_VR";
      bool hadOlder = false;
      int64_t value = StoredGeneratorValue(older.c_str(), &hadOlder);
      if (hadOlder) {
        stored = int32_t(value);
        table.DropGenerator(older.c_str());
        table.SetGenerator(verName.c_str(), value);
      } else {
        stored = 0;
      }
    }
    // A trigger that is missing is created whatever its stored version says.
    if (present && stored >= def->version)
      continue;
    if (!AuthorizeSchemaChange("Trigger desatualizado", ask))
      return false;
    if (present)
      table.DropTrigger(def->name);
    table.CreateTrigger(def->name, def->table, def->body);
    table.SetGenerator(verName.c_str(), def->version);
  }
  return true;
}

bool UpdateProcedures(int32_t& ask)
{
  // With no procedure declared, the catalogue is not read.
  if (!gProcedureDefs)
    return true;
  CTovVar procedures = ListProcedures();
  for (int32_t i = 0; i < gProcedureDefs->Count(); ++i) {
    const CTovProcedureDef* def = gProcedureDefs->At(i);
    const std::string upper = Upper(def->name);
    const std::string verName = upper + "V";
    CTovTable table;
    if (!Contains(procedures, upper)) {
      if (!AuthorizeSchemaChange("Procedimento armazenado não encontrado", ask))
        return false;
      table.CreateProcedure(def->name, def->body);
      table.SetGenerator(verName.c_str(), def->version);
      continue;
    }
    int32_t stored = int32_t(StoredGeneratorValue(verName.c_str()));
    // An existing procedure is dropped and created again only when its stored version is below the
    // declared one.
    if (stored >= def->version)
      continue;
    if (!AuthorizeSchemaChange("Procedimento armazenado desatualizado", ask))
      return false;
    table.DropProcedure(def->name);
    table.CreateProcedure(def->name, def->body);
    table.SetGenerator(verName.c_str(), def->version);
  }
  return true;
}

bool UpdateFunctions(int32_t& ask)
{
  if (!gFunctionDefs)
    return true;
  CTovVar functions = ListFunctions();
  for (int32_t i = 0; i < gFunctionDefs->Count(); ++i) {
    const CTovFunctionDef* def = gFunctionDefs->At(i);
    // External functions carry no version: only missing ones are declared, and an existing
    // declaration is never replaced.
    if (Contains(functions, Upper(def->name)))
      continue;
    if (!AuthorizeSchemaChange("Função externa não encontrada", ask))
      return false;
    CTovTable table;
    table.DeclareFunction(def->name, def->declaration);
  }
  return true;
}
