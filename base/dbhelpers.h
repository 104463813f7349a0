#pragma once
// Value helpers that the database and account code lean on: the reversible
// byte scrambling of stored passwords, the debug trace, a keyed lookup in a
// list of rows, rebuilding a value from its serialised bytes, the value of a
// command-line option, and copying the items of one choice into another.

#include <cstdint>

#include "base/tovvar.h"

class wxItemContainer;

// A copy of the text with byte i XORed with the low byte of key + i; applying
// it again with the same key restores the text. Values of other kinds with a
// length are FatalError 11.
CTovVar XorScramble(const CTovVar& text, int32_t key);

// One trace line "file->line" (and the extra text) on standard error, only
// when the program runs with /TOV_DEBUG=1. Passwords in the extra text are
// masked.
void DebugTrace(const char* file, int32_t line, const char* extra);

// The text with every literal behind a PASSWORD keyword and the value of every
// "PSW=" option replaced by asterisks.
CTovVar MaskSecrets(const char* text);

// The row whose element at keyColumn equals key: its position (resultColumn
// 0) or a copy of its element at resultColumn; a copy of fallback when none.
CTovVar ListLookupValue(CTovVar& list, int32_t keyColumn, const CTovVar& key, int32_t resultColumn,
                        const CTovVar& fallback);

// The value that a text or binary value holds in serialised form (VAR_INT32 0
// when it holds nothing); other kinds are FatalError 11.
CTovVar ValueFromBytes(const CTovVar& value);

// The value of the last argument "/name=value" ("name" itself for a bare
// "/name"); the empty text when none. Case-sensitive.
CTovVar GetOptionValue(const CTovVar& name);

// Replaces the target's items by the source's, keeping the target's selection
// when the same text is there (else the first item is selected).
void CopyChoiceItems(wxItemContainer* target, wxItemContainer* source);
