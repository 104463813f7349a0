#pragma once
// The macro language's one interpreter state, shared by the scanner, the
// parser, the interpreter and the host interface. One compilation or run at
// a time, on the GUI thread.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "base/tovvar.h"
#include "macro/macrohost.h"

struct CTovMacroNode;
class MacroLexer;

struct CTovMacroState {
  CTovMacroNode** nodes = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  CTovVar log;
  uint8_t returnFlag = 0;
  int32_t trace = 0;
  std::istream* input = nullptr;
  MacroLexer* scanner = nullptr;
  CTForm_Data* table = nullptr;
  void* printer = nullptr;
  MacroPrintCallback printCallback = nullptr;
  int32_t line = 0;
  char reserved[64] = {};
  std::ostream* output = nullptr;

  // The scanner's column and the text of its current line.
  int32_t column = 0;
  std::string lineText;

  // A compilation or run is under way: another one on the same thread (from
  // a box that pumps events) is refused rather than clobbering this state.
  bool busy = false;
  // The run ends at once (depth limit or step budget reached).
  bool aborted = false;
  // The compilation ended early (an unterminated string).
  bool compileAborted = false;
  int32_t depth = 0;
  int64_t steps = 0;
};

extern CTovMacroState gMacroState;

// The table variables bind to when a host gives none.
CTForm_Data* MacroScratchTable();
