#pragma once
// Small guards for SQL texts that the database layer assembles: names that
// come from data must be plain identifiers before they are pasted into a
// statement, string literals are quoted by doubling, and passwords never
// reach a text that is shown to the user.

#include <string>

// True for [A-Za-z_][A-Za-z0-9_$]{0,30}: an unquoted Firebird name that
// cannot change what a statement does.
bool IsSqlIdentifier(const char* name);

// Ends the process (FatalSqlError "Invalid identifier") unless the name is a
// plain identifier: a declaration or caller passed something that is not a name.
void RequireSqlIdentifier(const char* name);

// 'text' with every quote doubled.
std::string QuoteSqlLiteral(const char* text);

// A name read from the catalogue as it can be written back into a statement:
// unchanged when it is a plain identifier, otherwise quoted ("...").
std::string CatalogueName(const char* name);

// The statement with the literal behind every PASSWORD keyword replaced by
// asterisks; used for the copy of a statement that is shown or kept.
std::string MaskSqlSecrets(const char* sql);
