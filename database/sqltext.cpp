/*
 * Checks, quotes and masks names and literals pasted into SQL text; each function works on its
 * own, and a null pointer counts as an empty text (rejected as an identifier).
 */
#include "database/sqltext.h"

#include <cctype>
#include <cstring>

#include "base/dbhelpers.h"
#include "base/messages.h"

bool IsSqlIdentifier(const char* name)
{
  if (!name)
    return false;
  auto c0 = static_cast<unsigned char>(name[0]);
  if (!(std::isalpha(c0) && c0 < 0x80) && c0 != '_')
    return false;
  size_t n = 1;
  for (; name[n]; ++n) {
    auto c = static_cast<unsigned char>(name[n]);
    if (c >= 0x80 || !(std::isalnum(c) || c == '_' || c == '$'))
      return false;
    // A character at index 31 fails, so a name is at most 31 characters long.
    if (n >= 31)
      return false;
  }
  return true;
}

void RequireSqlIdentifier(const char* name)
{
  if (!IsSqlIdentifier(name))
    FatalSqlError("Invalid identifier", name ? name : "", "");
}

std::string QuoteSqlLiteral(const char* text)
{
  std::string out = "'";
  for (const char* p = text ? text : ""; *p; ++p) {
    // O'Brien becomes 'O''Brien'.
    if (*p == '\'')
      out += '\'';
    out += *p;
  }
  out += '\'';
  return out;
}

std::string CatalogueName(const char* name)
{
  // A name that is not a plain identifier is quoted, with any inner double quote doubled.
  if (IsSqlIdentifier(name))
    return name;
  std::string out = "\"";
  for (const char* p = name ? name : ""; *p; ++p) {
    if (*p == '"')
      out += '"';
    out += *p;
  }
  out += '"';
  return out;
}

std::string MaskSqlSecrets(const char* sql) { return MaskSecrets(sql).GetText(); }
