#pragma once
// Small pieces every built-in routine of the date, bank, list and XML files
// shares.

#include <cstdint>
#include <unordered_set>
#include <utility>

#include "base/text.h"
#include "base/tovvar.h"
#include "macro/functions.h"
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

// A text argument's value; the empty text for any other argument.
inline CTovVar TextOrEmpty(const CTovMacroNode* n) { return IsTextArg(n) ? *n->value : CTovVar(""); }

// The objects of type T a macro holds by pointer. Only live ones are kept
// here, so that a copied, closed or made-up pointer is refused instead of
// being used or freed twice.
template <class T>
std::unordered_set<T*>& LiveHandles()
{
  static std::unordered_set<T*> live;
  return live;
}

// The live T a pointer argument names, or null.
template <class T>
T* LiveHandle(const CTovMacroNode* n)
{
  if (!IsPointerArg(n))
    return nullptr;
  auto* p = static_cast<T*>(n->value->GetPointer());
  return LiveHandles<T>().count(p) ? p : nullptr;
}
