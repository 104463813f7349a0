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

// How a block of the node vector was made.
enum MacroNodeBlock : int8_t {
  NODE_BLOCK_NONE = 0,
  NODE_BLOCK_HEAP = 1,
  NODE_BLOCK_MAPPED = 2,
};

struct CTovMacroNode;
using MacroFunction = CTovVar (*)(CTovVar& result, CTovMacroNode* firstArgument);

// A program of megabytes makes millions of nodes: they come from the node
// vector's blocks, each holds its own value slot, and what only some kinds
// carry shares one place.
struct CTovMacroNode {
  CTovMacroNode() : init(nullptr), condition(nullptr), step(nullptr) {}

  int32_t kind = 0;
  int32_t line = 0;
  CTovMacroNode* left = nullptr;
  CTovMacroNode* right = nullptr;
  // Every evaluation stores its result here. A variable points at its entry's
  // value instead, and an element argument at the element during a call.
  CTovVar* value = nullptr;
  // What only some kinds of node carry shares one place.
  union {
    // NODE_COUNT: the limits of a counting loop.
    struct {
      CTovMacroNode* init;
      CTovMacroNode* condition;
      CTovMacroNode* step;
    };
    // NODE_VARIABLE: its name and the entry row it is bound to, so that a run
    // can tell when the host deleted that entry (the row address is only
    // compared).
    struct {
      CTovVar* name;
      const CTovVar* row;
    };
    // NODE_CALL: its resolved target, found on its first run.
    struct {
      MacroFunction builtin;
      CTovMacroNode* target;
    };
  };
  int32_t op = 0;
  int8_t literal = LITERAL_NONE;
  bool resolved = false;
  // Whether evaluating the node can change anything (-1: not known yet).
  int8_t pure = -1;
  // The first node of one of the node vector's blocks says how the block was
  // made; the others say NODE_BLOCK_NONE.
  int8_t block = NODE_BLOCK_NONE;
  // The node's own value, to go back to after a call lent it an element.
  CTovVar ownValue;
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
