/*
 * Generates a random UUID with libuuid and returns its lower-case text form.
 */
#include "base/uuid.h"

#include <uuid/uuid.h>

CTovVar NewUuidText()
{
  uuid_t id;
  uuid_generate(id);
  // 36 characters plus the terminating NUL that uuid_unparse_lower writes.
  char text[37];
  uuid_unparse_lower(id, text);
  return CTovVar(text);
}
