#pragma once
// What the files of the replication packets share: reading a packet's
// lists, the checks of their fields, the reads of the log and the probe of
// its missing numbers. Not for use outside database/rpl*.cpp.

#include <cstdint>

#include "base/tovvar.h"

class CTovTable;
class CTovReplicaDef;

namespace rplpacket {

extern const char* const kHeaderMark;
extern const char* const kVersionMismatch;
extern const char* const kDamaged;
extern const char* const kTooLarge;

// Element k (1 for the first, whatever the list's base) of a list, or null.
const CTovVar* Element(const CTovVar& list, int32_t k);
CTovVar& ElementRef(CTovVar& list, int32_t k);

inline bool IsNumber(const CTovVar* v) { return v && v->IsNumeric(); }
inline bool IsText(const CTovVar* v) { return v && v->IsText(); }

bool EqualsIgnoringCase(const char* a, const char* b);

// YYYYMMDDhhmmss: all zeros (no time), or a real day and a time of it.
bool ValidDigitsTimestamp(const CTovVar& text);

int64_t ReadInt64(CTovTable& table, const char* column);

// Whether a query, or the reading of its rows that ended, failed: then its
// rows (or their end) say nothing. Every read of rows here is checked
// through this one test: no row area, or a read cut by a lost connection
// (which is not the end of the rows).
bool RowsCut(CTovTable& table);

CTovVar ReadTrimmedText(CTovTable& table, const char* column);

// One entry of a packet, as its reading checks it (before any table is
// looked at).
bool IsSoundEntry(const CTovVar& entry);

// The RECNO of the row an entry names, 0 when the entry does not say: the
// key itself under RECNO; under a code the contents' RECNO (a deletion
// carries only that). The registry's rows have a RECNO of each database's
// own and are known by their number alone.
int64_t EntryRowRecno(const CTovVar& contents, const char* keyField, int64_t keyValue, bool registry);

// Whether the table's rows are named across databases by a code (a key
// other than RECNO) together with their RECNO; the registry is known by its
// number alone.
bool KeyedByCode(const char* table, const char* keyField);

// ---- log numbers (rpllognumbers.cpp) ----

// Whether the log's numbers carry a unique key: without it a probe proves
// nothing. failed: the catalogue could not be read.
bool LogNumbersAreUnique(CTovTable& log, bool& failed);

// The highest n <= target such that every number after settled up to n is
// in the log as the reader sees it or was found dead; it stops before the
// first number whose transaction may still commit.
int64_t SettleLogNumbers(CTovTable& log, int64_t settled, int64_t target, bool probe);

// ---- restores and copies (rplrestore.cpp) ----

// A row written by the applier whose RECNO (or generated code) lies in this
// database's own range past its generator: a row this branch made that
// comes back to it (restored from a backup, it lacks its later writes). The
// generator moves past it, so that no new row takes its number. writtenHere:
// the row's last write was this database's (its code may come from a code
// generator an older version left in another range).
bool KeepGeneratorsPastArrivingRow(CTovTable& via, const CTovReplicaDef& def, int64_t own, int64_t recno,
                                   int64_t keyValue, const CTovVar& contents, bool writtenHere);

// Where the log a copy of the central database holds ends (0: this database
// is no such copy). False when the log could not be read.
bool CopiedLogEnd(CTovTable& transaction, int64_t& end);

}  // namespace rplpacket
