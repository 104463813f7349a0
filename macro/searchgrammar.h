#pragma once
// The two small grammars that turn what a user types into a search field into
// SQL: the expression grammar (words, quoted phrases, +required, -excluded and
// bracketed groups) gives a condition of LIKE tests on one column; the
// word-index grammar reads the same kind of text into word patterns from which
// a SELECT over a table and its word-index table is built. WriteWordIndex fills
// that word-index table from a record's text.
//
// Nothing the user typed is pasted into the statement: every pattern travels
// as a bound parameter ("?" in the text, the value in the parameter list, in
// order), ready for CTovTable::QueryWithParams. Table and column names come
// from the program and must be plain identifiers (optionally ALIAS.COLUMN).
//
// Both parsers are recursive descent with one token of lookahead over a small
// frame: a scanner over a text in memory, an error list that keeps the first
// error of each stretch of the input, and a parser base that moves over the
// tokens. One search at a time, on the GUI thread.

#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/tovvar.h"

class CTovTable;

// An SQL text with "?" marks and the values bound to them (a list, base 1).
struct BoundSql {
  CTovVar sql;
  CTovVar params;
  BoundSql();
  BoundSql(const char* text);
  bool IsEmpty() const { return sql.Length() == 0; }
  // Appends a value and returns the mark that stands for it.
  const char* Bind(const CTovVar& value);
  // The same for a text compared with a column: the mark is cast to the
  // text's own length, because the server would otherwise take the column's
  // length for the value and refuse a longer one as a truncation.
  std::string BindText(const CTovVar& text);
  // The mark of a value compared with a column: BindText for a text, Bind
  // for anything else.
  std::string BindCompared(const CTovVar& value);
  // Appends the other text and its values.
  void Append(const BoundSql& other);
  void Append(const char* text);
};

// Whether a value is of a kind a column is compared with: a text, a number
// or a date.
bool IsComparableValue(const CTovVar& value);

// ALIAS.COLUMN or COLUMN, each part a plain identifier; anything else ends the
// process as an invalid identifier (names come from the program, never from
// the user).
void RequireQualifiedIdentifier(const CTovVar& name);

// ---- scanner frame ------------------------------------------------------------------------

// What the parsers need of a scanner.
class AbsScanner {
 public:
  virtual ~AbsScanner() = default;
  virtual int Get() = 0;
  // The text of the last token as written (at most 511 characters).
  virtual std::string GetString() const = 0;
  // The whole length of the last token (which GetString may have cut).
  virtual size_t Length() const = 0;
  virtual int32_t Line() const = 0;
  virtual int32_t Column() const = 0;
};

// Reads a text from memory, counting lines and columns (a tab moves the column
// to the next multiple of 8). The end of the text and a NUL both read as 0.
class CRScanner : public AbsScanner {
 public:
  explicit CRScanner(const CTovVar& text);
  std::string GetString() const override;
  size_t Length() const override { return symEnd_ - symStart_; }
  int32_t Line() const override { return symLine_; }
  int32_t Column() const override { return symColumn_; }
  // Keyword comparison without regard to case.
  static bool EqualStr(const std::string& a, const char* b);

  static constexpr size_t kMaxToken = 511;

 protected:
  void NextCh();
  void StartToken();
  void EndToken();
  unsigned char ch_ = 0;

 private:
  std::string text_;
  size_t next_ = 0;      // index of the character after ch_
  size_t chPos_ = 0;     // index of ch_
  int32_t line_ = 1;
  int32_t column_ = 0;   // of ch_
  size_t symStart_ = 0;
  size_t symEnd_ = 0;
  int32_t symLine_ = 1;
  int32_t symColumn_ = 0;
};

// The expression grammar's tokens.
enum ExbusToken { EX_EOF = 0, EX_WORD, EX_DQPHRASE, EX_SQPHRASE, EX_PLUS, EX_MINUS, EX_LPAREN, EX_RPAREN, EX_OTHER };
class exbusScanner : public CRScanner {
 public:
  using CRScanner::CRScanner;
  int Get() override;
};

// The word-index grammar's tokens.
enum BusmatToken {
  BM_EOF = 0, BM_WORD, BM_PLUS, BM_MINUS, BM_SQUOTE, BM_DQUOTE, BM_STAR, BM_LPAREN, BM_RPAREN, BM_OTHER
};
class busmatScanner : public CRScanner {
 public:
  using CRScanner::CRScanner;
  int Get() override;
};

// ---- error list ----------------------------------------------------------------------------

class CRError {
 public:
  struct Entry {
    int32_t number;
    int32_t line;
    int32_t column;
  };
  // Without a scanner a note goes into the search error text.
  CRError(AbsScanner* scanner, int32_t lastNumber);
  virtual ~CRError() = default;
  void Store(int32_t number, int32_t line, int32_t column);
  const std::vector<Entry>& Entries() const { return entries_; }
  bool HasErrors() const { return !entries_.empty(); }
  // The message of a number; "Numero de erro em conflito" past the grammar's
  // own numbers is the last one, and beyond that an empty text.
  virtual const char* GetErrorMsg(int32_t number) const = 0;
  // One entry per error, in order, lines joined by "\n":
  // "text", Linha l, Col c: message (En). The text is cut at 255 characters.
  CTovVar Report(const CTovVar& searched) const;
  // The text with each erroneous line marked under it, and the count.
  CTovVar Listing(const CTovVar& searched) const;

 protected:
  AbsScanner* scanner_;
  int32_t lastNumber_;
  std::vector<Entry> entries_;
};

// Messages of the expression grammar.
class XMPortError : public CRError {
 public:
  explicit XMPortError(AbsScanner* scanner) : CRError(scanner, 11) {}
  const char* GetErrorMsg(int32_t number) const override;
};

// Messages of the word-index grammar.
class XMPortError1 : public CRError {
 public:
  explicit XMPortError1(AbsScanner* scanner) : CRError(scanner, 12) {}
  const char* GetErrorMsg(int32_t number) const override;
};

// ---- parser frame --------------------------------------------------------------------------

class CRParser {
 public:
  // A parser without scanner or error list cannot work: the process ends.
  CRParser(AbsScanner* scanner, CRError* error);
  virtual ~CRParser() = default;
  virtual void Parse() = 0;
  bool Successful() const { return !error_->HasErrors(); }

 protected:
  void Get();
  void Expect(int token);
  // Recorded only when at least two tokens were read since the last one.
  void SynError(int32_t number);

  AbsScanner* scanner_;
  CRError* error_;
  int sym_ = 0;

 private:
  int32_t errorDistance_ = 2;
};

// Builds the LIKE condition on a column, binding every pattern.
class exbusParser : public CRParser {
 public:
  exbusParser(AbsScanner* scanner, CRError* error, const std::string& column, BoundSql& out)
      : CRParser(scanner, error), column_(column), out_(out) {}
  void Parse() override;

 private:
  void Expression();
  void Term(bool first);
  void Factor();
  std::string column_;
  BoundSql& out_;
};

// Word-index term modes.
enum WordTermMode : int32_t { WT_REQUIRED = 0, WT_EXCLUDED = 1, WT_OPTIONAL = 2, WT_GROUP_START = 3, WT_GROUP_END = 4 };

// Reads the text into a list of terms [mode int32, pattern text].
class busmatParser : public CRParser {
 public:
  busmatParser(AbsScanner* scanner, CRError* error, CTovVar& terms) : CRParser(scanner, error), terms_(terms) {}
  void Parse() override;

 private:
  void Expression();
  void Term();
  void Factor(int32_t mode);
  void Add(int32_t mode, const std::string& pattern);
  CTovVar& terms_;
};

// ---- operations -------------------------------------------------------------------------------

// The condition of the text on the column (ALIAS.COLUMN or COLUMN) with its
// patterns bound. A blank text gives an empty condition. On syntax errors the
// report goes into the search error text, the user sees it in "Erro na
// expressão" and the condition is empty. Typed % and _ keep their LIKE meaning.
BoundSql ExpressionToSqlCondition(const CTovVar& text, const CTovVar& column);

// The SELECT of the rows of table whose text column matches the text, using
// the word-index table to narrow the rows first. extra is an SQL condition of
// the program's own (with its values in extraParams) or empty.
BoundSql BuildWordSearchQuery(const CTovVar& text, const CTovVar& table, const CTovVar& keyColumn,
                              const CTovVar& textColumn, const CTovVar& wordTable, const CTovVar& wordKeyColumn,
                              const CTovVar& wordColumn, const CTovVar& extra = CTovVar(),
                              const CTovVar& extraParams = CTovVar());

// Replaces the index rows of one record in the word table (an open table).
// Returns false when a statement failed and the user gave up retrying.
bool WriteWordIndex(CTovTable& wordTable, int64_t recordId, const CTovVar& text, int32_t wordLength,
                    const CTovVar& idColumn, const CTovVar& wordColumn);

// The distinct words of a text as the index keeps them: upper case without
// accents, 3 characters or more, cut to wordLength (<= 0: not cut).
std::vector<std::string> IndexWords(const CTovVar& text, int32_t wordLength);

// Every single quote of the text becomes the byte 180, in place.
void NeutraliseQuotes(CTovVar& text);

// The error report of the last search that did not parse (empty otherwise).
const CTovVar& SearchErrorText();
