/*
 * Turns the text a user types into a search into SQL through two small recursive-descent grammars,
 * and writes the word index those searches use. The exbus grammar emits a BoundSql condition of
 * "column LIKE %pattern%" terms joined by OR, AND and AND NOT. The busmat grammar emits a list of
 * [mode, pattern] terms. BuildWordSearchQuery uses the busmat terms to narrow the rows through a
 * join with the word table, and uses the exbus condition to match the text itself. CRError gathers
 * syntax errors at the scanner's line and column; they are shown in a message box and kept in a
 * shared text that SearchErrorText returns.
 */
#include "macro/searchgrammar.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "base/chartables.h"
#include "base/format.h"
#include "base/messages.h"
#include "base/text.h"
#include "database/sqltext.h"
#include "database/tovtable.h"

namespace {

// State shared by the two grammars: one search at a time.
CTovVar gSearchErrorText("");

// Deeper brackets than anyone types are refused rather than risking the stack.
const int32_t kMaxGroupDepth = 64;

const char kErrorCaption[] = "Erro na expressão";

// The report is kept in the shared text before the box is shown, so SearchErrorText still returns
// it afterwards.
void ShowSearchError(const CRError& errors, const CTovVar& searched)
{
  gSearchErrorText = errors.Report(searched);
  MessageBoxArgs args;
  args.message = gSearchErrorText;
  args.caption = kErrorCaption;
  ShowMessage(args);
}

}  // namespace

// ---- bound statement texts -------------------------------------------------------------------

BoundSql::BoundSql() : sql(""), params(ListDim{0, 1}) {}

BoundSql::BoundSql(const char* text) : sql(text), params(ListDim{0, 1}) {}

// Each Bind appends one parameter. The caller must append the returned "?" so that the nth
// placeholder meets the nth parameter.
const char* BoundSql::Bind(const CTovVar& value)
{
  params.Append(value);
  return "?";
}

std::string BoundSql::BindText(const CTovVar& text)
{
  // The longest VARCHAR of a single-byte character set; nothing longer can
  // equal or match a stored text.
  const int32_t kMaxVarchar = 32765;
  // A value that is no text binds as "". The cast length is that of the bound value and at least
  // 1: "MAR%" gives CAST(? AS VARCHAR(4)), and "" gives VARCHAR(1).
  CTovVar value = text.IsText() ? text : CTovVar("");
  if (value.Length() > kMaxVarchar)
    value = BytesToText(value.TextView().data(), kMaxVarchar);
  params.Append(value);
  return "CAST(? AS VARCHAR(" + std::to_string(std::max(value.Length(), 1)) + "))";
}

std::string BoundSql::BindCompared(const CTovVar& value)
{
  return value.IsText() ? BindText(value) : std::string(Bind(value));
}

void BoundSql::Append(const BoundSql& other)
{
  // The other text goes after this one, so appending its parameters after these keeps placeholders
  // and parameters in the same order.
  sql.AppendText(other.sql.TextView().data(), other.sql.Length());
  for (int32_t i = 1; i <= other.params.Count(); ++i)
    params.Append(other.params.Item(i));
}

void BoundSql::Append(const char* text)
{
  sql.AppendText(text, int32_t(strlen(text)));
}

bool IsComparableValue(const CTovVar& value)
{
  // Only these five scalar types qualify, and AddComparison skips any other value.
  switch (value.GetType()) {
    case VAR_TEXT:
    case VAR_DOUBLE:
    case VAR_DATE:
    case VAR_INT32:
    case VAR_INT64:
      return true;
    default:
      return false;
  }
}

void RequireQualifiedIdentifier(const CTovVar& name)
{
  std::string text = VarBytes(name);
  // Only the first dot splits the name: "A.B.C" checks "A" and then "B.C" as one name.
  size_t dot = text.find('.');
  if (dot != std::string::npos) {
    RequireSqlIdentifier(text.substr(0, dot).c_str());
    text = text.substr(dot + 1);
  }
  RequireSqlIdentifier(text.c_str());
}

// ---- scanners ----------------------------------------------------------------------------------

CRScanner::CRScanner(const CTovVar& text) : text_(VarBytes(text))
{
  NextCh();
}

void CRScanner::NextCh()
{
  // Moving past the current byte updates the column it leaves: a line feed starts the next line at
  // column 1, and other bytes advance the column.
  if (chPos_ < next_) {  // not the first character: move the position past ch_
    if (ch_ == '\n') {
      ++line_;
      column_ = 1;
    } else if (ch_ == '\t') {
      // A tab moves to the column just after the next multiple of 8: column 1 or 5 goes to 9, and
      // column 9 goes to 17.
      column_ = ((column_ - 1) / 8 + 1) * 8 + 1;
    } else {
      ++column_;
    }
  } else {
    column_ = 1;
  }
  chPos_ = next_;
  if (next_ < text_.size()) {
    ch_ = (unsigned char)text_[next_];
    ++next_;
  } else {
    // At the end, ch_ becomes 0 and next_ moves one past the text, so chPos_ can exceed the text's
    // size; StartToken and EndToken clamp it with min for this reason.
    ch_ = 0;
    next_ = text_.size() + 1;
  }
}

void CRScanner::StartToken()
{
  symStart_ = std::min(chPos_, text_.size());
  symLine_ = line_;
  symColumn_ = column_;
}

void CRScanner::EndToken()
{
  symEnd_ = std::min(chPos_, text_.size());
}

std::string CRScanner::GetString() const
{
  // The token text is cut to kMaxToken bytes. PhraseText tells a cut token apart by comparing
  // Length with this text's size.
  return text_.substr(symStart_, std::min(symEnd_ - symStart_, kMaxToken));
}

bool CRScanner::EqualStr(const std::string& a, const char* b)
{
  // The lengths must match exactly, and bytes compare through UpperChar, so "and" equals "AND".
  size_t n = strlen(b);
  if (a.size() != n)
    return false;
  for (size_t i = 0; i < n; ++i)
    if (UpperChar(a[i]) != UpperChar(b[i]))
      return false;
  return true;
}

int exbusScanner::Get()
{
  // Only spaces are skipped. A tab is not among the word separators, so it becomes part of a word.
  while (ch_ == ' ')
    NextCh();
  StartToken();
  int token;
  switch (ch_) {
    case 0:
      token = EX_EOF;
      break;
    case '"':
    case '\'': {
      unsigned char quote = ch_;
      NextCh();
      // A phrase runs to the same kind of quote. When a line feed or the end comes first, the
      // stretch from the opening quote up to but not including that line feed is one EX_OTHER
      // token.
      while (ch_ != quote && ch_ != '\n' && ch_ != 0)
        NextCh();
      if (ch_ == quote) {
        NextCh();
        token = quote == '"' ? EX_DQPHRASE : EX_SQPHRASE;
      } else {
        token = EX_OTHER;
      }
      break;
    }
    case '+': NextCh(); token = EX_PLUS; break;
    case '-': NextCh(); token = EX_MINUS; break;
    case '(': NextCh(); token = EX_LPAREN; break;
    case ')': NextCh(); token = EX_RPAREN; break;
    case '\n': NextCh(); token = EX_OTHER; break;
    default:
      // ch_ is tested before strchr because strchr also finds a string's terminating zero. A star
      // is an ordinary word byte here, unlike in busmat.
      while (ch_ != 0 && !strchr("\n \"'()+-", ch_))
        NextCh();
      token = EX_WORD;
  }
  EndToken();
  return token;
}

int busmatScanner::Get()
{
  while (ch_ == ' ')
    NextCh();
  StartToken();
  int token;
  switch (ch_) {
    case 0: token = BM_EOF; break;
    case '+': NextCh(); token = BM_PLUS; break;
    case '-': NextCh(); token = BM_MINUS; break;
    // Here each quote is a token of its own rather than the start of a phrase, and a star is also
    // a separate token.
    case '\'': NextCh(); token = BM_SQUOTE; break;
    case '"': NextCh(); token = BM_DQUOTE; break;
    case '*': NextCh(); token = BM_STAR; break;
    case '(': NextCh(); token = BM_LPAREN; break;
    case ')': NextCh(); token = BM_RPAREN; break;
    case '\n': NextCh(); token = BM_OTHER; break;
    default:
      while (ch_ != 0 && !strchr("\n \"'()+-*", ch_))
        NextCh();
      token = BM_WORD;
  }
  EndToken();
  return token;
}

// ---- error lists -----------------------------------------------------------------------------

CRError::CRError(AbsScanner* scanner, int32_t lastNumber) : scanner_(scanner), lastNumber_(lastNumber)
{
  // A missing scanner is not fatal here: only a note is added to the shared error text.
  if (!scanner)
    gSearchErrorText += CTovVar("CRErro::CRErro: Compilador nao especificado\n");
}

void CRError::Store(int32_t number, int32_t line, int32_t column)
{
  entries_.push_back(Entry{number, line, column});
}

CTovVar CRError::Report(const CTovVar& searched) const
{
  // The searched text stood in a 256-byte field.
  std::string text = VarBytes(searched).substr(0, 255);
  std::string out;
  // Each entry becomes one line such as "\"texto\", Linha 1, Col 5: message (E9)", where the
  // message comes from the subclass's GetErrorMsg.
  for (const Entry& e : entries_) {
    if (!out.empty())
      out += '\n';
    out += VarBytes(Format("\"%s\", Linha %d, Col %d: ", text.c_str(), e.line, e.column));
    out += VarBytes(Format("%s (E%d)", GetErrorMsg(e.number), e.number));
  }
  return BytesToText(out.data(), int32_t(out.size()));
}

CTovVar CRError::Listing(const CTovVar& searched) const
{
  std::string text = VarBytes(searched);
  std::string out = "Listando:\n\n";
  int32_t lineNo = 1;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    out += VarBytes(Format("%5d  %s\n", lineNo, text.substr(start, end - start).c_str()));
    for (const Entry& e : entries_) {
      if (e.line != lineNo)
        continue;
      out += "*****";
      out.append(size_t(std::max(e.column - 1, 0)), ' ');
      out += VarBytes(Format(" ^ %s (E%d)\n", GetErrorMsg(e.number), e.number));
    }
    start = end + 1;
    ++lineNo;
  }
  out += VarBytes(Format("\n\n%5d erros de sintaxe\n", int32_t(entries_.size())));
  return BytesToText(out.data(), int32_t(out.size()));
}

const char* XMPortError::GetErrorMsg(int32_t number) const
{
  static const char* const kMessages[] = {
      "EOF esperado",
      "esperando palavra",
      "esperando palavra",
      "esperando palavra",
      "esperando \"+\"",
      "esperando \"-\"",
      "esperando \"(\"",
      "esperando \")\"",
      "não esperado",
      "símbolo não esperado na Expressão",
      "símbolo não esperado na Palavra",
      "Numero de erro em conflito",
  };
  // The error number indexes the table directly, and numbers outside 0 to lastNumber_ give an
  // empty message. Expect passes the expected token's own code as the number, while Term and
  // Factor pass 9 and 10.
  return number >= 0 && number <= lastNumber_ ? kMessages[number] : "";
}

const char* XMPortError1::GetErrorMsg(int32_t number) const
{
  static const char* const kMessages[] = {
      "EOF esperado",
      "str esperado",
      "\"+\" esperado",
      "\"-\" esperado",
      "\"'\" esperado",
      "\"\"\" esperado",
      "\"*\" esperado",
      "\"(\" esperado",
      "\")\" esperado",
      "not esperado",
      "simbolo nao esperado em Expressao",
      "simbolo nao esperado em Palavra",
      "Numero de erro em conflito",
  };
  // The same scheme applies here: busmat's Factor passes 1 and 11, and its Term passes 10.
  return number >= 0 && number <= lastNumber_ ? kMessages[number] : "";
}

// ---- parsers -----------------------------------------------------------------------------------

CRParser::CRParser(AbsScanner* scanner, CRError* error) : scanner_(scanner), error_(error)
{
  // If either is missing, the process ends with a line on stderr.
  if (!scanner || !error) {
    fprintf(stderr, "CRParser::CRParser: No Scanner or No Error Mgr\n");
    exit(1);
  }
}

void CRParser::Get()
{
  sym_ = scanner_->Get();
  // errorDistance_ counts the tokens read since the last syntax error.
  ++errorDistance_;
}

void CRParser::Expect(int token)
{
  if (sym_ == token)
    Get();
  else
    SynError(token);
}

void CRParser::SynError(int32_t number)
{
  // An error less than two tokens after the previous one is not stored, so one mistake does not
  // leave a cascade of follow-on entries; the count restarts either way.
  if (errorDistance_ >= 2)
    error_->Store(number, scanner_->Line(), scanner_->Column());
  errorDistance_ = 0;
}

namespace {

// The text inside the quotes of a phrase token (cut tokens have lost the closing quote).
std::string PhraseText(const AbsScanner& scanner)
{
  std::string s = scanner.GetString();
  if (s.empty())
    return s;
  // A whole phrase loses both quotes, so "'ab'" gives ab. A cut one, whose Length differs from the
  // text kept, loses only the opening quote.
  bool whole = scanner.Length() == s.size() && s.size() >= 2;
  return s.substr(1, whole ? s.size() - 2 : std::string::npos);
}

}  // namespace

void exbusParser::Parse()
{
  Get();
  Expression();
  Expect(EX_EOF);
}

void exbusParser::Expression()
{
  Term(true);
  // The token codes from EX_WORD to EX_LPAREN are taken as the ones that can begin a term.
  while (sym_ >= EX_WORD && sym_ <= EX_LPAREN)
    Term(false);
}

void exbusParser::Term(bool first)
{
  // A plain term joins with OR, a plus with AND and a minus with AND NOT; the first term gets no
  // joiner. "casa +azul -verde" gives "X LIKE ? AND X LIKE ? AND NOT X LIKE ?" with %casa%, %azul%
  // and %verde%, where each ? is a CAST from BindText. Since SQL's AND binds tighter than OR, "a b
  // +c" means a OR (b AND c).
  switch (sym_) {
    case EX_WORD:
    case EX_DQPHRASE:
    case EX_SQPHRASE:
    case EX_LPAREN:
      if (!first)
        out_.Append(" OR ");
      Factor();
      break;
    case EX_PLUS:
      Get();
      if (!first)
        out_.Append(" AND ");
      Factor();
      break;
    case EX_MINUS:
      Get();
      if (!first)
        out_.Append(" AND ");
      out_.Append("NOT ");
      Factor();
      break;
    default:
      SynError(9);
  }
}

void exbusParser::Factor()
{
  // The depth is a function-static counter shared by every exbusParser. Brackets nested deeper
  // than kMaxGroupDepth are a syntax error instead of further recursion.
  static int32_t depth = 0;
  std::string pattern;
  switch (sym_) {
    case EX_WORD:
      pattern = scanner_->GetString();
      break;
    case EX_DQPHRASE:
    case EX_SQPHRASE:
      pattern = PhraseText(*scanner_);
      break;
    case EX_LPAREN:
      Get();
      if (depth >= kMaxGroupDepth) {
        SynError(10);
        return;
      }
      ++depth;
      out_.Append("(");
      Expression();
      Expect(EX_RPAREN);
      out_.Append(")");
      --depth;
      return;
    default:
      SynError(10);
      return;
  }
  // The pattern goes inside % on both sides, so it matches anywhere in the column: the word "rua"
  // binds "%rua%".
  Get();
  out_.Append(column_.c_str());
  out_.Append(" LIKE ");
  std::string bound = "%" + pattern + "%";
  out_.Append(out_.BindText(BytesToText(bound.data(), int32_t(bound.size()))).c_str());
}

void busmatParser::Parse()
{
  Get();
  Expression();
  Expect(BM_EOF);
}

void busmatParser::Add(int32_t mode, const std::string& pattern)
{
  // A term row is [mode, pattern], and group markers carry an empty pattern.
  CTovVar term(ListDim{0, 1});
  term.Append(CTovVar(int(mode)));
  term.Append(BytesToText(pattern.data(), int32_t(pattern.size())));
  terms_.Append(term);
}

void busmatParser::Expression()
{
  Term();
  while (sym_ >= BM_WORD && sym_ <= BM_LPAREN)
    Term();
}

void busmatParser::Term()
{
  switch (sym_) {
    case BM_WORD:
    case BM_STAR:
    case BM_LPAREN:
      Factor(WT_OPTIONAL);
      break;
    case BM_PLUS:
      Get();
      Factor(WT_REQUIRED);
      break;
    case BM_MINUS:
      Get();
      Factor(WT_EXCLUDED);
      break;
    case BM_SQUOTE:
    case BM_DQUOTE: {
      int quote = sym_;
      Get();
      // Inside quotes, every word, starred word or bracket counts as required. Expect then asks
      // for the same kind of quote that opened the phrase.
      while (sym_ == BM_WORD || sym_ == BM_STAR || sym_ == BM_LPAREN)
        Factor(WT_REQUIRED);
      Expect(quote);
      break;
    }
    default:
      SynError(10);
  }
}

void busmatParser::Factor(int32_t mode)
{
  static int32_t depth = 0;
  switch (sym_) {
    case BM_WORD:
      // A plain word matches as a prefix ("rua%") and a starred one matches anywhere ("%rua%"). A
      // star without a word after it is error 1.
      Add(mode, scanner_->GetString() + "%");
      Get();
      break;
    case BM_STAR:
      Get();
      if (sym_ == BM_WORD) {
        Add(mode, "%" + scanner_->GetString() + "%");
        Get();
      } else {
        SynError(1);
      }
      break;
    case BM_LPAREN:
      Get();
      if (depth >= kMaxGroupDepth) {
        SynError(11);
        return;
      }
      ++depth;
      // Group markers enclose the bracket's terms, each read with its own mode, and the same
      // static depth limit applies as in exbus.
      Add(WT_GROUP_START, "");
      while (sym_ >= BM_WORD && sym_ <= BM_LPAREN)
        Term();
      Expect(BM_RPAREN);
      Add(WT_GROUP_END, "");
      --depth;
      break;
    default:
      SynError(11);
  }
}

// ---- operations ----------------------------------------------------------------------------------

const CTovVar& SearchErrorText()
{
  return gSearchErrorText;
}

BoundSql ExpressionToSqlCondition(const CTovVar& text, const CTovVar& column)
{
  CTovVar trimmed = Trim(text.IsText() ? text : CTovVar(""));
  // A blank text gives an empty condition at once, without the column check and with the previous
  // error text kept.
  if (trimmed.Length() == 0)
    return BoundSql();
  RequireQualifiedIdentifier(column);
  gSearchErrorText = CTovVar("");
  BoundSql condition;
  exbusScanner scanner(trimmed);
  XMPortError errors(&scanner);
  exbusParser parser(&scanner, &errors, VarBytes(column), condition);
  parser.Parse();
  // On failure the message is shown and an empty condition is returned, so callers see the same
  // result as for a blank text.
  if (!parser.Successful()) {
    ShowSearchError(errors, trimmed);
    return BoundSql();
  }
  return condition;
}

namespace {

bool HasText(const CTovVar& v)
{
  return v.IsText() && Trim(v).Length() > 0;
}

// The program's own extra condition, ANDed as one term.
void AppendExtra(BoundSql& query, const CTovVar& extra, const CTovVar& extraParams)
{
  // Nothing is added unless extra holds non-blank text. Its parameters are appended last, which
  // matches its placeholders being the last text of the query.
  if (!HasText(extra))
    return;
  query.Append(" AND (");
  query.Append(VarBytes(extra).c_str());
  query.Append(")");
  if (extraParams.IsList())
    for (int32_t i = extraParams.Base(); i < extraParams.Base() + extraParams.Count(); ++i)
      query.params.Append(extraParams.Item(i));
}

BoundSql EmptyTextQuery(const std::string& table, const std::string& textColumn, const CTovVar& extra,
                        const CTovVar& extraParams)
{
  // The test is bracketed when an extra condition follows; otherwise its OR would pair with the
  // AND, since A OR B AND (extra) means A OR (B AND extra).
  std::string where = "TBL." + textColumn + " IS NULL OR TBL." + textColumn + " = ''";
  BoundSql q(("SELECT * FROM " + table + " TBL WHERE " + (HasText(extra) ? "(" + where + ")" : where)).c_str());
  AppendExtra(q, extra, extraParams);
  return q;
}

}  // namespace

BoundSql BuildWordSearchQuery(const CTovVar& text, const CTovVar& table, const CTovVar& keyColumn,
                              const CTovVar& textColumn, const CTovVar& wordTable, const CTovVar& wordKeyColumn,
                              const CTovVar& wordColumn, const CTovVar& extra, const CTovVar& extraParams)
{
  // All six names are checked before anything else, even when the text is blank.
  for (const CTovVar* name : {&table, &keyColumn, &textColumn, &wordTable, &wordKeyColumn, &wordColumn})
    RequireSqlIdentifier(VarBytes(*name).c_str());
  const std::string tableName = VarBytes(table), textName = VarBytes(textColumn);
  CTovVar trimmed = Trim(text.IsText() ? text : CTovVar(""));
  if (trimmed.Length() == 0)
    return EmptyTextQuery(tableName, textName, extra, extraParams);

  gSearchErrorText = CTovVar("");
  CTovVar terms(ListDim{0, 1});
  {
    busmatScanner scanner(trimmed);
    XMPortError1 errors(&scanner);
    busmatParser parser(&scanner, &errors, terms);
    parser.Parse();
    if (!parser.Successful()) {
      ShowSearchError(errors, trimmed);
      return EmptyTextQuery(tableName, textName, extra, extraParams);
    }
  }

  // A row must hold a word of every required term, and, when optional or
  // bracketed terms were given, a word of one of them: each such set of
  // patterns is a group, and the smallest group narrows the rows through the
  // word index. Excluded words narrow nothing.
  std::vector<std::vector<std::string>> groups;
  std::vector<std::string> alternatives;
  int32_t depth = 0;
  // For "+casa azul (verde +mar) -rio", casa% is required at the top level and forms its own
  // group. azul%, verde% and mar% (required, but inside brackets) form the group of alternatives,
  // and rio% is excluded. After the stable sort, the smaller group {casa%} comes first.
  for (int32_t i = 1; i <= terms.Count(); ++i) {
    int32_t mode = terms.Item(i).Item(1).ToInt();
    std::string pattern = VarBytes(terms.Item(i).Item(2));
    if (mode == WT_GROUP_START) {
      ++depth;
    } else if (mode == WT_GROUP_END) {
      --depth;
    } else if (mode == WT_REQUIRED && depth == 0) {
      groups.push_back({pattern});
    } else if (mode != WT_EXCLUDED) {
      alternatives.push_back(pattern);
    }
  }
  if (!alternatives.empty())
    groups.push_back(alternatives);
  std::stable_sort(groups.begin(), groups.end(),
                   [](const std::vector<std::string>& a, const std::vector<std::string>& b) {
                     return a.size() < b.size();
                   });

  BoundSql query;
  // The word-table join is used only when some group exists and the smallest group holds fewer
  // than 1000 patterns; otherwise the query selects from the table alone.
  if (!groups.empty() && groups.front().size() < 1000) {
    query.Append(("SELECT * FROM " + tableName + " TBL JOIN " + VarBytes(wordTable) + " TB2 ON TB2." +
                  VarBytes(wordKeyColumn) + " = TBL." + VarBytes(keyColumn) + " WHERE (")
                     .c_str());
    bool first = true;
    for (const std::string& pattern : groups.front()) {
      if (!first)
        query.Append(" OR ");
      first = false;
      query.Append(("TB2." + VarBytes(wordColumn) + " LIKE ").c_str());
      query.Append(query.BindText(BytesToText(pattern.data(), int32_t(pattern.size()))).c_str());
    }
    query.Append(") AND ");
  } else {
    query.Append(("SELECT * FROM " + tableName + " TBL WHERE ").c_str());
  }

  // The text without stars is parsed again by the exbus grammar against TBL's text column, which
  // does the matching itself; in that grammar a star would be part of a word. A failure or an
  // empty result there falls back to the empty-text query.
  CTovVar withoutStars = ReplaceAll(trimmed, "*", "");
  BoundSql condition = ExpressionToSqlCondition(withoutStars, ("TBL." + textName).c_str());
  if (condition.IsEmpty())
    return EmptyTextQuery(tableName, textName, extra, extraParams);
  query.Append("(");
  query.Append(condition);
  query.Append(")");
  AppendExtra(query, extra, extraParams);
  return query;
}

namespace {

// Index words are upper case without accents; everything that is not a
// letter (digits and punctuation included) separates words.
struct WordMap {
  // Each byte maps to a letter or to a space. The listed ranges map to the letters given, and
  // every byte not set here stays a space, which separates words.
  unsigned char map[256];
  WordMap()
  {
    for (int c = 0; c < 256; ++c)
      map[c] = ' ';
    for (int c = 'A'; c <= 'Z'; ++c) {
      map[c] = (unsigned char)c;
      map[c + 32] = (unsigned char)c;
    }
    struct Range {
      int from, to;
      char to_char;
    };
    static const Range kRanges[] = {
        {192, 197, 'A'}, {224, 229, 'A'}, {199, 199, 'C'}, {231, 231, 'C'}, {200, 203, 'E'}, {232, 235, 'E'},
        {204, 207, 'I'}, {236, 239, 'I'}, {208, 208, 'D'}, {240, 240, 'D'}, {209, 209, 'N'}, {241, 241, 'N'},
        {210, 214, 'O'}, {242, 246, 'O'}, {215, 215, 'X'}, {216, 216, '0'}, {248, 248, '0'}, {217, 220, 'U'},
        {249, 252, 'U'}, {221, 221, 'Y'}, {253, 253, 'Y'}, {255, 255, 'Y'},
    };
    for (const Range& r : kRanges)
      for (int c = r.from; c <= r.to; ++c)
        map[c] = (unsigned char)r.to_char;
  }
};

const size_t kMaxIndexWord = 255;

}  // namespace

std::vector<std::string> IndexWords(const CTovVar& text, int32_t wordLength)
{
  static const WordMap kMap;
  std::vector<std::string> words;
  std::unordered_set<std::string> seen(1000);
  std::string word;
  auto close = [&]() {
    // Words under 3 bytes are dropped. Longer ones are cut to wordLength when that is positive,
    // and duplicates are removed after cutting, so with 4, "CASAMENTO" and "CASAS" give one
    // "CASA". First-seen order is kept.
    if (word.size() >= 3) {
      if (wordLength > 0 && word.size() > size_t(wordLength))
        word.resize(size_t(wordLength));
      if (seen.insert(word).second)
        words.push_back(word);
    }
    word.clear();
  };
  std::string_view bytes = text.IsText() ? text.TextView() : std::string_view();
  // "Rua 12-B casa" gives RUA and CASA: the digits and the hyphen separate words, and B is too
  // short.
  for (char c : bytes) {
    unsigned char mapped = kMap.map[(unsigned char)c];
    if (mapped == ' ') {
      close();
    } else if (word.size() == kMaxIndexWord) {
      close();  // the character that ends an overlong word is dropped
    } else {
      word += char(mapped);
    }
  }
  close();
  return words;
}

bool WriteWordIndex(CTovTable& wordTable, int64_t recordId, const CTovVar& text, int32_t wordLength,
                    const CTovVar& idColumn, const CTovVar& wordColumn)
{
  const char* table = wordTable.GetName();
  // The open table gives its own name; without one, nothing is written.
  if (!table)
    return false;
  RequireSqlIdentifier(table);
  const std::string id = VarBytes(idColumn), column = VarBytes(wordColumn);
  RequireSqlIdentifier(id.c_str());
  RequireSqlIdentifier(column.c_str());
  // Every index row of the record is deleted first, so words the text no longer holds disappear.
  // The record id is formatted as a number rather than quoted.
  std::string sql = VarBytes(Format("DELETE FROM %s WHERE %s = %" PRId64, table, id.c_str(), recordId));
  if (!wordTable.Execute(sql.c_str(), true))
    return false;
  for (const std::string& word : IndexWords(text, wordLength)) {
    // Index words hold only letters and the digit 0; the quoting is a second fence.
    sql = VarBytes(Format("INSERT INTO %s (%s,%s) VALUES (%" PRId64 ",%s)", table, id.c_str(), column.c_str(), recordId,
                 QuoteSqlLiteral(word.c_str()).c_str()));
    // An Execute failure returns false at once, and the rows written so far are left in place.
    if (!wordTable.Execute(sql.c_str(), true))
      return false;
  }
  return true;
}

void NeutraliseQuotes(CTovVar& text)
{
  // Each single-quote byte is replaced in place with byte 180, and a value without a text buffer
  // is left alone.
  char* buffer = text.TextBuffer();
  if (!buffer)
    return;
  for (int32_t i = 0; i < text.Length(); ++i)
    if (buffer[i] == '\'')
      buffer[i] = char(180);
}
