#pragma once
// Services between the value type and the table object: filling a choice
// from rows, locking the current row while another workstation holds it,
// writing a column only when its value changed, reading named columns of
// selected rows, and a blob column as text.

#include <cstdint>

#include "base/tovvar.h"

class CTovTable;
class wxItemContainer;

// Appends the display column of every row from the current one on to the
// choice and its key column to keys (base 1), moving the table to the end.
// With clear, the choice and keys are emptied first.
void FillChoiceFromQuery(wxItemContainer* choice, CTovVar& keys, CTovTable* table, const char* displayColumn,
                         const char* keyColumn, bool clear);

// Locks the current row, trying again with growing pauses while another
// connection holds it. After every third failure the message is shown with
// OK (go on waiting) and Cancel (give up: false). Between tries the table's
// transaction is renewed so that the newest committed row counts, unless that
// would throw away changes or locks the transaction holds. With the lock: a
// non-empty select is run, or with reread the row is read again. True when
// the row is locked.
bool LockCurrentRow(CTovTable* table, const char* message, bool reread, CTovVar select);

// The same, but after every third failure the question is asked (Yes/No) and
// anything but Yes gives up; a null or empty question gives up at once.
bool TryLockCurrentRow(CTovTable* table, const char* question, bool reread, CTovVar select);

// Sets the column only when the value differs from the current one (texts
// compared without surrounding blanks); SetFieldIfSet also skips empty values.
void SetFieldIfChanged(CTovTable* table, const char* column, CTovVar value);
void SetFieldIfSet(CTovTable* table, const char* column, CTovVar value);

// out: one list (base 1) per row of "SELECT * FROM table [WHERE condition]",
// holding the named columns in order, texts trimmed. The column names follow
// the condition and end with a null pointer. The table name must be a plain
// identifier.
void QueryRows(CTovVar& out, CTovVar table, CTovVar condition, const char* column, ...);
// The same with the values of params (a list, base 1) bound to the "?" marks
// of the condition: the form to use whenever the condition carries values.
void QueryRowsWithParams(CTovVar& out, CTovVar table, CTovVar condition, CTovVar params, const char* column, ...);

// The bytes of a blob column as a text (NULs included); empty when there are none.
CTovVar BlobColumnText(CTovTable* table, const CTovVar& column);
