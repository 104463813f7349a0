#pragma once
// New identities (installation and replication identities) as UUID texts.

#include "base/tovvar.h"

// A new random UUID: 36 characters, lower-case hexadecimal digits and hyphens.
CTovVar NewUuidText();
