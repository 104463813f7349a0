#pragma once
// The syntax tree of a compiled macro: nodes kept in one node vector in the
// order they were built, and the parser that builds them.
//
// The kind numbers are part of the tree's format: the built-ins' argument
// readers test them, so they never change.

#include <cstdint>

#include "base/tovvar.h"

enum MacroNodeKind : int32_t {
  NODE_FUNCTION = 1,
  NODE_SEQUENCE = 2,
  NODE_CALL = 3,
  NODE_ARGUMENT = 4,
  NODE_PRE_INC = 5,
  NODE_PRE_DEC = 6,
  NODE_POST_INC = 7,
  NODE_POST_DEC = 8,
  NODE_NUMBER = 9,
  NODE_TEXT = 10,
  NODE_VARIABLE = 11,
  NODE_BRANCHES = 12,
  NODE_COUNT = 13,
  NODE_IF = 14,
  NODE_RETURN = 15,
  NODE_WHILE = 16,
  NODE_DECLARE = 17,
  NODE_OR_BITS = 19,
  NODE_MUL = 20,
  NODE_MOD = 21,
  NODE_DIV = 22,
  NODE_ADD = 23,
  NODE_SUB = 24,
  NODE_NOT = 27,
  NODE_AND = 28,
  NODE_OR = 29,
  NODE_LT = 30,
  NODE_GT = 31,
  NODE_LE = 32,
  NODE_GE = 33,
  NODE_EQ = 34,
  NODE_NE = 35,
  NODE_ASSIGN = 36,
  NODE_BREAK = 37,
  NODE_ELEMENT = 38,
  NODE_SWITCH = 39,
  NODE_CASE = 40,
  NODE_OTHERWISE = 41,
};

// Literal kinds.
enum MacroLiteral : int32_t {
  LITERAL_NONE = 0,
  LITERAL_TEXT = 1,
  LITERAL_NUMBER = 2,
};

struct CTovMacroNode;
using MacroFunction = CTovVar (*)(CTovVar& result, CTovMacroNode* firstArgument);

struct CTovMacroNode {
  int32_t kind = 0;
  int32_t line = 0;
  CTovMacroNode* left = nullptr;
  CTovMacroNode* right = nullptr;
  int32_t literal = LITERAL_NONE;
  int32_t op = 0;
  // Every evaluation stores its result here. A variable points at its entry's
  // value instead, and an element argument at the element during a call.
  CTovVar* value = nullptr;
  bool ownsValue = false;
  CTovMacroNode* init = nullptr;
  CTovMacroNode* condition = nullptr;
  CTovMacroNode* step = nullptr;

  // Kept beside the tree's own fields:
  // a variable's name and the entry row it is bound to, so that a run can tell
  // when the host deleted that entry (the row address is only compared);
  CTovVar* name = nullptr;
  const CTovVar* row = nullptr;
  // the node's own value, to go back to after a call lent it an element;
  CTovVar* ownValue = nullptr;
  // a call's resolved target, found on its first run.
  MacroFunction builtin = nullptr;
  CTovMacroNode* target = nullptr;
  bool resolved = false;
  // Whether evaluating the node can change anything (-1: not known yet).
  int8_t pure = -1;
};

// Parses the current scanner's text into the state's node vector, binding
// variables to the current table: 0 accepted, 1 syntax error, 2 the parser's
// stacks could not grow.
int32_t ParseMacro();
// Deletes every node of the state's node vector and forgets the vector and
// the table.
void FreeMacroTree();
// An outline of every function of the state's node vector, into the log.
void DumpMacroTree();

// A new node appended to the state's node vector (null when the vector cannot
// grow, after the log line).
CTovMacroNode* NewMacroNode(int32_t kind, CTovMacroNode* left = nullptr, CTovMacroNode* right = nullptr);
