#pragma once
// The built-in functions of the macro language: the table the interpreter
// finds them in by name, and how a built-in reaches and classifies its
// arguments in the syntax tree.

#include "base/tovvar.h"
#include "macro/macronode.h"

// Rows [name, routine as a pointer value], base 1, in the fixed order.
extern CTovVar gMacroFunctions;
// Rows of the same layout an embedding application adds; looked at second.
extern CTovVar gMacroExtraFunctions;

void BuildMacroFunctionTable(CTovVar& list);
// The routine of that exact name (bytewise), or null.
MacroFunction FindMacroFunction(const CTovVar& name);

// Each fetcher fills its slots with the argument expressions of a call
// (null where the call has fewer) and returns the first argument link.
CTovMacroNode* get_one(CTovMacroNode* first, CTovMacroNode** a1);
CTovMacroNode* get_two(CTovMacroNode* first, CTovMacroNode** a1, CTovMacroNode** a2);
CTovMacroNode* get_three(CTovMacroNode* first, CTovMacroNode** a1, CTovMacroNode** a2, CTovMacroNode** a3);
CTovMacroNode* get_four(CTovMacroNode* first, CTovMacroNode** a1, CTovMacroNode** a2, CTovMacroNode** a3,
                        CTovMacroNode** a4);
CTovMacroNode* get_five(CTovMacroNode* first, CTovMacroNode** a1, CTovMacroNode** a2, CTovMacroNode** a3,
                        CTovMacroNode** a4, CTovMacroNode** a5);
CTovMacroNode* get_six(CTovMacroNode* first, CTovMacroNode** a1, CTovMacroNode** a2, CTovMacroNode** a3,
                       CTovMacroNode** a4, CTovMacroNode** a5, CTovMacroNode** a6);

bool IsNumberArg(const CTovMacroNode* node);
bool IsTextArg(const CTovMacroNode* node);
bool IsDateArg(const CTovMacroNode* node);
bool IsListArg(const CTovMacroNode* node);
bool IsBinaryArg(const CTovMacroNode* node);
bool IsPointerArg(const CTovMacroNode* node);

CTovVar ForceNumber(const CTovMacroNode* node);
CTovVar ForceString(const CTovMacroNode* node);
char* ExpandNewlineEscapes(char* buffer);

// The value an argument expression hands to a built-in (null for none).
inline const CTovVar* ArgValue(const CTovMacroNode* node) { return node ? node->value : nullptr; }
