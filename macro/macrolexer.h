#pragma once
// The macro scanner class: flex's C++ scanner under its own prefix (other
// flex scanners live in the same program), with the token value handed to
// the parser and the internal failures turned into an exception.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <streambuf>
#include <stdexcept>
#include <string>
#include <string_view>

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

// The macro text as the stream the scanner reads: the bytes in place, no copy.
class MacroSourceInput : public std::streambuf {
 public:
  explicit MacroSourceInput(std::string_view text);
  std::istream& Stream() { return stream_; }

 protected:
  std::istream stream_;
};

class MacroLexer : private MacroSourceInput, public MacroFlexLexer {
 public:
  // Scans source, which must outlive the scanner; bytes that are no token are
  // echoed to out.
  MacroLexer(std::string_view source, std::ostream* out);
  int yylex() override;
  using MacroSourceInput::Stream;
  MACROSTYPE* value = nullptr;

 protected:
  int LexerInput(char* buf, int max_size) override;
  void LexerError(const char* message) override;

 private:
  enum QuoteKind { kString, kUnterminated, kEcho };
  // Offset in the source of a byte in the scanner's buffer.
  size_t Offset(const char* p) const;
  void NewLine(size_t start);
  QuoteKind Quote();
  void Skip(size_t count);
  void Diagnostic(const char* message);
  void SkipBlockComment();

  std::string_view source_;
  size_t delivered_ = 0;
  // The last string that found no closing quote: from its quote to where it failed.
  size_t failedFrom_ = 0;
  size_t failedAt_ = 0;
};

// Token texts of the compilation under way, kept by index so that the
// parser's value stack holds nothing but plain values.
int32_t KeepMacroText(const char* bytes, size_t length);
const std::string& MacroText(int32_t index);
void ClearMacroTexts();
