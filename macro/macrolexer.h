#pragma once
// The macro scanner class: flex's C++ scanner under its own prefix (other
// flex scanners live in the same program), with the token value handed to
// the parser and the internal failures turned into an exception.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#ifndef MACRO_LEXER_GENERATED
#undef yyFlexLexer
#define yyFlexLexer MacroFlexLexer
#include <FlexLexer.h>
#endif

#include "macro/tovparser.hpp"

// Flex's internal failure (a buffer that cannot grow): the compilation ends.
struct MacroLexerFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class MacroLexer : public MacroFlexLexer {
 public:
  MacroLexer(std::istream* in, std::ostream* out) : MacroFlexLexer(in, out) {}
  int yylex() override;
  MACROSTYPE* value = nullptr;

 protected:
  void LexerError(const char* message) override;

 private:
  void Diagnostic(const char* message);
  void SkipBlockComment();
};

// Token texts of the compilation under way, kept by index so that the
// parser's value stack holds nothing but plain values.
int32_t KeepMacroText(const char* bytes, size_t length);
const std::string& MacroText(int32_t index);
void ClearMacroTexts();
