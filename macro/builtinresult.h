#pragma once
// Small pieces every built-in routine of the date, bank, list and XML files
// shares.

#include <cstdint>
#include <utility>

#include "base/text.h"
#include "base/tovvar.h"
#include "macro/macronode.h"

// Stores the result and hands it back by value: the caller keeps only the
// returned copy.
inline CTovVar BuiltinResult(CTovVar& result, CTovVar value)
{
  result = std::move(value);
  return std::move(result);
}

// A number argument as an integer, truncated toward zero.
inline int32_t TruncatedArg(const CTovMacroNode* n) { return TruncateToInt(n->value->ToDouble()); }

// An argument's value.
inline const CTovVar& Value(const CTovMacroNode* n) { return *n->value; }
