#pragma once
// Base64 (RFC 4648, standard alphabet with "=" padding) of the bytes of a text,
// as web proxy credentials, the mail login and MIME headers want it.

#include "base/tovvar.h"

// Any tag other than text encodes as the empty text. With wrapLines a line
// feed follows every 72 output characters, also at the very end. The result
// carries the block-growth flag.
CTovVar Base64Encode(const CTovVar& text, bool wrapLines);
