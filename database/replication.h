#pragma once
// What a database carries for replication: its number (generator
// BANCO_DADOS: 0 not numbered yet, 1 the central database, 2 and up the
// clients), the RECNO range of each number, the change log REPLICATION_LOG
// that triggers fill on every replicated table, the registry RPL_DATABASES
// of the databases exchanged with, and three maintenance operations.
//
// Database n draws its RECNOs from (n - 1) * 2^53 up, so rows made in
// different databases never share a RECNO; numbers stop at 1023, the last
// whose range still fits in a signed 64-bit RECNO.

#include <cstdint>
#include <mutex>

#include "base/containers.h"
#include "base/tovvar.h"

class CTovTable;
class CTovTriggerDef;

// Highest database number the registry hands out and the program accepts.
constexpr int32_t kMaxDatabaseNumber = 1023;

// First RECNO of the range of database n (n < 1 counts as 1).
int64_t RecnoRangeStart(int32_t number);

// True for 1 ... kMaxDatabaseNumber.
bool IsValidDatabaseNumber(int64_t number);

// One replicated table. With mode 1 the constructor builds and registers the
// three log triggers (TABLE_RE, TABLE_RI, TABLE_RA, version
// kReplicationTriggerVersion); any other mode builds none, but the packet
// builder still takes the table's log entries. The log triggers log the
// row's RECNO beside its key (RECNO_LINHA). A fourth trigger, TABLE_RC (before
// insert or update), refuses in a numbered database (BANCO_DADOS > 0) a change
// of the key column of a row that was ever logged and, under a code, a second
// row under a code that is there, raising kReplicationRefusal with a
// Portuguese text.
constexpr int32_t kReplicationTriggerVersion = 6;

// The exception the replication triggers raise (made by the log's routine).
constexpr const char* kReplicationRefusal = "RPL_RECUSA";

// What the user is told when a change of a row's replication key, or a second
// row under a key, is refused.
CTovVar KeyChangeRefusalText(const char* table, const char* keyField);
CTovVar DuplicateKeyRefusalText(const char* table, const char* keyField);
class CTovReplicaDef {
 public:
  CTovReplicaDef(const char* table, const char* keyField, int32_t mode, const char* filter);
  ~CTovReplicaDef();
  CTovReplicaDef(const CTovReplicaDef&) = delete;
  CTovReplicaDef& operator=(const CTovReplicaDef&) = delete;

  struct Trigger {
    CTovVar name;
    CTovVar body;
    CTovTriggerDef* def = nullptr;  // points into name and body
  };

  const char* table;
  const char* keyField;  // identifies a row across databases (RECNO for ordinary tables)
  int32_t mode;
  const char* filter;    // kept, not used
  Trigger deleteTrigger;
  Trigger insertTrigger;
  Trigger updateTrigger;
  Trigger keyTrigger;  // the refusals (TABLE_RC)
};

// Null until the first replicated table registers; freed by the first one
// destroyed at exit.
extern CTovPtrArray<CTovReplicaDef*>* gReplicaDefs;

// Held by RegisterReplicationClient for its whole run.
extern std::recursive_mutex gReplicationLock;

// The declaration of that table (byte-equal name), or null.
CTovReplicaDef* FindReplicaDef(const char* table);

// The trigger bodies (everything behind "CREATE TRIGGER name FOR table ").
CTovVar ReplicationDeleteTriggerBody(const char* table, const char* keyField);
CTovVar ReplicationInsertTriggerBody(const char* table, const char* keyField);
CTovVar ReplicationUpdateTriggerBody(const char* table, const char* keyField);
CTovVar ReplicationKeyTriggerBody(const char* table, const char* keyField);

// The field lists of the two declared tables.
void ReplicationLogFields(CTovVar& list);
void RplDatabasesFields(CTovVar& list);

// Declaration routine of RPL_DATABASES: from versions 1 to 5 it removes the
// RECNO 0 rows that those versions left in RPL_DATABASES and Configuracoes.
bool RplDatabasesAfterUpgrade(int32_t previousVersion, CTovTable* table);

// Declaration routine of REPLICATION_LOG: gives the log numbers a unique
// key (constraint RPLLOG_NUMERO) when they have none, numbering anew the
// entries whose number is stored twice. False, after telling the user, when
// the key could not be made.
bool ReplicationLogAfterUpgrade(int32_t previousVersion, CTovTable* table);

// Registers the installation of that identity under that number (0: the
// lowest free number from 2 on). An int32 number on success, a text saying
// why on refusal.
CTovVar RegisterReplicationClient(int32_t number, CTovVar identity, CTovVar name);

// Marks every row of the replicated tables (or of the one named) as changed
// by database 1, user 1, so that the next packets carry them all.
bool ReplicateAllRows(const char* table);

// Gives a copied database the number n: every table generator is set past
// the highest RECNO of n's range and BANCO_DADOS becomes n. False when the
// administrator prompt was declined or the number is not one of 1 ... 1023.
bool ReuseDatabase(CTovVar number);

// The log number (one no change ever takes: numbers start at 1) under which a
// copy of the central database made a branch by ReuseDatabase keeps where its
// copied log ends: a passed-over entry ("X") of no table whose REGISTRO is the
// highest log number it held then. Up to there its log holds the central
// database's entries under their own numbers; its own later entries take
// numbers past it. No such entry: not such a copy.
constexpr int64_t kCopiedLogEndNumber = 0;

// Whether a declared generator draws the generated codes of a replicated
// table: it is named TABLE_COLUMN (as the record list draws codes), TABLE
// replicated and COLUMN one of its declared columns. Such codes are drawn,
// like RECNOs, from the database's own range, so that two databases never
// hand out the same code.
bool IsReplicatedCodeGenerator(const char* generator);

// Moves each generator of generated codes of replicated tables into the
// range of that number (keeping its offset in the range), unless it is in
// that range already. False when one could not be read or set.
bool MoveCodeGeneratorsIntoRange(int32_t number, CTovTable& via);

// The upkeep of the replicated tables at every start, after their triggers:
// the key column of each table replicated by a code gets a unique key (rows
// already held twice under one key leave it unmade, told, and the start goes
// on), and in a numbered database each generator of generated codes is
// brought into the database's range past the highest code of that range its
// column holds. False when the user refused or a step failed (told).
bool UpkeepReplicatedTables(int32_t& ask);
