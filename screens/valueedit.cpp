/*
 * Edit fields for the screens: CTEdi keeps the value last set so it can tell a user's change, and
 * CTEdiCad ties a typed record code to a table row. For CTEdiCad the base field calls LookUp both
 * ways. Direction 1 (ReadStored) turns the typed code into the stored value by querying the code
 * columns. Any other direction (ShowStored) turns the stored value back into the code shown,
 * filling the description control and calling the found callback on the way. Both build "SELECT
 * ... WHERE expr = ?" through RunLookup, with the key from KeyParameter as the only parameter, and
 * SearchRecord lets the search callback pick a row.
 */
#include "screens/valueedit.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/dates.h"
#include "base/mask.h"
#include "base/messages.h"
#include "base/text.h"
#include "database/sqltext.h"
#include "database/tovtable.h"
#include "platform/textconv.h"
#include "screens/tovjan.h"

// ---------------------------------------------------------------------------
// CTEdi
// ---------------------------------------------------------------------------

CTEdi::CTEdi(wxWindow* parent, wxWindowID id, int32_t width, int32_t flags, int32_t maxLength, const char* mask,
             EdiValidateCallback validate, EdiNotifyCallback focus, EdiNotifyCallback change,
             EdiNotifyCallback chooser, EdiConvertCallback convert, int32_t height)
    : CTovEdi(parent, id, 0, 0, width, height < 0 ? GetMenuBarHeight() : height, flags, maxLength, mask, validate,
              focus, change, chooser, convert)
{
}

void CTEdi::SetValue(const CTovVar& value)
{
  // The value set here becomes the baseline IsModified compares against; false shows it as a value
  // set by the program, whereas SearchRecord passes true for a user's choice.
  baseline_ = value;
  CTovEdi::SetValue(value, false);
}

bool CTEdi::IsModified()
{
  // Only SetValue replaces the baseline, so a value shown by SearchRecord still counts as
  // modified.
  return DiffersFromSetValue(CTovEdi::GetValue(), baseline_);
}

// ---------------------------------------------------------------------------
// CTEdiCad: column lists
// ---------------------------------------------------------------------------

namespace {

const char* const kInvalidFieldType = "Tipo do campo inválido";
const char* const kInvalidCheckDigit = "Dígito verificador inválido";

// Hands the text to ShowMessage; used for key types KeyParameter cannot take and for codes the
// check-digit callback rejects.
void Tell(const char* text)
{
  ShowMessage(CTovVar(text));
}

// One element of a column list: its name (prefix kept) and, for a pair, its width.
struct ColumnElement {
  std::string name;
  int32_t width = -1;  // -1: not a pair
};

// A column setting that is not a list gives no elements. Items are read from the list's own
// Base(). A text item is a bare name; a list item takes its name from its first item and, when
// present, its width from its second. Any other item, or a pair whose name is not text, yields an
// empty name.
std::vector<ColumnElement> Elements(const CTovVar& columns)
{
  std::vector<ColumnElement> out;
  if (!columns.IsList())
    return out;
  for (int32_t i = columns.Base(); i < columns.Base() + columns.Count(); ++i) {
    const CTovVar& item = columns.Item(i);
    ColumnElement e;
    if (item.IsList() && item.Count() >= 1) {
      const CTovVar& name = item.Item(item.Base());
      e.name = name.IsText() ? name.GetText() : "";
      if (item.Count() >= 2)
        e.width = item.Item(item.Base() + 1).ToInt();
    } else if (item.IsText()) {
      e.name = item.GetText();
    }
    out.push_back(e);
  }
  return out;
}

// '-' marks a hidden column, left out of the searched code expression; ':' a numeric one, whose
// key is parsed as a number and whose value is zero-padded when read.
bool IsHidden(const std::string& name) { return !name.empty() && name[0] == '-'; }
bool IsNumericColumn(const std::string& name) { return !name.empty() && name[0] == ':'; }

std::string WithoutPrefix(const std::string& name)
{
  if (IsHidden(name) || IsNumericColumn(name))
    return name.substr(1);
  return name;
}

// The name a column is read back by: the part after the first ".".
std::string ReadName(const std::string& name)
{
  // Example: ":CLI.COD" reads back as "COD", and "NOME" stays "NOME".
  std::string plain = WithoutPrefix(name);
  size_t dot = plain.find('.');
  return dot == std::string::npos ? plain : plain.substr(dot + 1);
}

// Column names go into the statement text: each part of "TABLE.COLUMN" must
// be a plain identifier.
std::string CheckedColumn(const std::string& name)
{
  // Returns the name without its prefix, so "-T.ID" goes into the statement as T.ID.
  std::string plain = WithoutPrefix(name);
  size_t dot = plain.find('.');
  if (dot == std::string::npos) {
    RequireSqlIdentifier(plain.c_str());
  } else {
    RequireSqlIdentifier(plain.substr(0, dot).c_str());
    RequireSqlIdentifier(plain.substr(dot + 1).c_str());
  }
  return plain;
}

// Whether two column settings are the same (numbers by value).
bool SameColumns(const CTovVar& a, const CTovVar& b)
{
  // Integers and doubles compare by value across types. A null on the left equals any right of the
  // same type, that is another null. Types other than list, text, date and null never count as
  // equal.
  if (a.IsNumeric() && b.IsNumeric())
    return CompareVars(a, b) == 0;
  if (a.GetType() != b.GetType())
    return false;
  if (a.IsList()) {
    if (a.Count() != b.Count())
      return false;
    for (int32_t i = 0; i < a.Count(); ++i)
      if (!SameColumns(a.Item(a.Base() + i), b.Item(b.Base() + i)))
        return false;
    return true;
  }
  if (a.IsText() || a.GetType() == VAR_DATE || a.IsNull())
    return a.IsNull() || CompareVars(a, b) == 0;
  return false;
}

// A typed numeric key as the number it names; null (matches nothing) when
// it is not a number.
CTovVar NumericKey(const std::string& text)
{
  // Blank input maps to 0, and the whole text must parse. "0042" gives 42; "3.5" stops strtoll at
  // '.' and then gives 3.5 from strtod; "12a" gives null. errno is cleared before each parse so an
  // out-of-range value fails too.
  std::string t = Trim(CTovVar(text.c_str())).GetText();
  if (t.empty())
    return CTovVar(static_cast<long long>(0));
  errno = 0;
  char* end = nullptr;
  long long n = std::strtoll(t.c_str(), &end, 10);
  if (end && *end == 0 && errno == 0)
    return CTovVar(n);
  errno = 0;
  double d = std::strtod(t.c_str(), &end);
  if (end && *end == 0 && errno == 0)
    return CTovVar(d);
  return CTovVar();
}

CTovVar TextOf(const std::string& s)
{
  // Appends with an explicit length, so the text ends at s.size() rather than at the first zero
  // byte.
  CTovVar v("");
  if (!s.empty())
    v.AppendText(s.data(), int32_t(s.size()));
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// CTEdiCad
// ---------------------------------------------------------------------------

namespace {

bool NeedsLookUp(const CTovVar& code, const CTovVar& value, CTovCtrl** description, EdiFoundCallback found)
{
  // A lookup is needed unless three things hold: the code and value settings are the same (numbers
  // of either type count as one kind), there is no description control to fill, and there is no
  // found callback. Otherwise the base field gets no convert callback at all.
  bool sameKind = code.GetType() == value.GetType() || (code.IsNumeric() && value.IsNumeric());
  return !(sameKind && SameColumns(code, value) && !description && !found);
}

}  // namespace

CTEdiCad::CTEdiCad(wxWindow* parent, wxWindowID id, int32_t width, int32_t flags, int32_t maxLength,
                   const char* mask, const char* table, const CTovVar& codeColumns, const CTovVar& valueColumns,
                   EdiSearchCallback search, const char* descriptionColumn, CTovCtrl** description,
                   EdiFoundCallback found, int32_t foundData, const char* join, const char* extraColumns,
                   EdiCheckDigitCallback checkDigit)
    : CTovEdi(parent, id, 0, 0, width, GetMenuBarHeight(), flags, maxLength, mask, nullptr, nullptr, nullptr,
              search ? &CTEdiCad::SearchRecord : nullptr,
              NeedsLookUp(codeColumns, valueColumns, description, found) ? &CTEdiCad::LookUp : nullptr)
{
  table_ = CTovVar(table ? table : "");
  codeColumns_ = codeColumns;
  valueColumns_ = valueColumns;
  descriptionColumn_ = CTovVar(descriptionColumn ? descriptionColumn : "");
  description_ = description;
  found_ = found;
  foundData_ = foundData;
  search_ = search;
  checkDigit_ = checkDigit;
  // Extra columns get a leading ',' and the join a leading space, so the statements can append
  // them unchanged; empty ones add nothing. Configure runs after the fields are set, to fix
  // keyWidth_ from the mask.
  std::string extra = extraColumns ? extraColumns : "";
  extraColumns_ = CTovVar(extra.empty() ? "" : ("," + extra).c_str());
  std::string joined = join ? join : "";
  join_ = CTovVar(joined.empty() ? "" : (" " + joined).c_str());
  Configure(mask, flags, maxLength, nullptr);
}

void CTEdiCad::Configure(const char* mask, int32_t flags, int32_t maxLength, EdiValidateCallback validate)
{
  CTovEdi::Configure(mask, flags, maxLength, validate);
  // 10000 stays the key width when flags are non-zero or the mask has no code places, so keys are
  // in effect never cut.
  keyWidth_ = 10000;
  if (flags != 0)
    return;
  // The code is the part of the typed text in front of the first "&R": its
  // digit and character places count.
  std::string m = mask ? mask : "";
  int32_t count = 0;
  bool startsWithR = false;
  // Example: mask "99.999&R" counts five places ('.' does not count), so keyWidth_ = 5. A '&'
  // followed by another letter skips that letter. A '&' at the end counts as "&R". A mask starting
  // with "&R" sets keyWidth_ to -1.
  for (size_t i = 0; i < m.size(); ++i) {
    char c = m[i];
    if (c == '&') {
      bool isR = i + 1 >= m.size() || m[i + 1] == 'R' || m[i + 1] == 'r';
      if (isR) {
        startsWithR = i == 0;
        break;
      }
      ++i;
      continue;
    }
    if (c == '#' || c == '9' || c == 'X')
      ++count;
  }
  if (startsWithR)
    keyWidth_ = -1;
  else if (count > 0)
    keyWidth_ = count;
}

bool CTEdiCad::LooksUp() const
{
  return NeedsLookUp(codeColumns_, valueColumns_, description_, found_);
}

void CTEdiCad::SetValue(const CTovVar& value)
{
  baseline_ = value;
  CTovEdi::SetValue(value, false);
}

bool CTEdiCad::IsModified()
{
  return DiffersFromSetValue(CTovEdi::GetValue(), baseline_);
}

void CTEdiCad::SetReadOnly(bool readOnly)
{
  // readOnly_ also stops SearchRecord from writing a chosen record into the field.
  readOnly_ = readOnly;
  // Like every other field, the record-code field becomes editable again
  // when a screen's enabling rules give it back to the user.
  SetEditable(!readOnly);
}

bool CTEdiCad::KeyParameter(const CTovVar& value, const CTovVar& columns, CTovVar& parameter)
{
  // A numeric column ":" in the list: the typed text itself is the number,
  // cut to the key width (a pair: to its width).
  for (const ColumnElement& e : Elements(columns)) {
    // Only the first visible ':' column decides. Its key is the typed text cut to the pair's
    // width, or else to keyWidth_, then parsed by NumericKey: width 3 and typed "12345" query the
    // number 123.
    if (IsHidden(e.name) || !IsNumericColumn(e.name))
      continue;
    std::string typed;
    if (value.IsText())
      typed.assign(value.GetText(), size_t(value.Length()));
    else if (value.IsNumeric())
      typed = value.ConvertTo(VAR_TEXT).GetText();
    int32_t width = e.width >= 0 ? e.width : keyWidth_;
    if (width >= 0 && typed.size() > size_t(width))
      typed.resize(size_t(width));
    parameter = NumericKey(typed);
    return true;
  }
  switch (value.GetType()) {
    case VAR_TEXT: {
      std::string key;
      // Text keys are cut to keyWidth_; with keyWidth_ of -1 the key is empty text.
      if (keyWidth_ > 0)
        key.assign(value.GetText(), size_t(std::min(value.Length(), keyWidth_)));
      parameter = TextOf(key);
      return true;
    }
    case VAR_INT32:
    case VAR_INT64:
    case VAR_DOUBLE:
    case VAR_DATE:
      parameter = value;
      return true;
    // Any other type is refused after the message, and every caller then gives up.
    default:
      Tell(kInvalidFieldType);
      return false;
  }
}

std::string CTEdiCad::ColumnExpression(const CTovVar& columns, bool skipHidden) const
{
  if (columns.IsText())
    return CheckedColumn(columns.GetText());
  std::string expression;
  for (const ColumnElement& e : Elements(columns)) {
    if (skipHidden && IsHidden(e.name))
      continue;
    // "||" only between the columns searched, so a leading hidden column
    // cannot leave a bare operator behind.
    if (!expression.empty())
      expression += "||";
    expression += CheckedColumn(e.name);
  }
  // Example: ["-T.ID", "T.COD", "T.SUB"] with skipHidden gives "(T.COD||T.SUB)", without it
  // "(T.ID||T.COD||T.SUB)". A plain text setting comes back without brackets.
  return "(" + expression + ")";
}

CTovVar CTEdiCad::ReadColumns(CTovTable& table, const CTovVar& columns) const
{
  // Reads the current row. List values are joined in order, hidden columns included, and numeric
  // ones are padded with zeros to the pair width or keyWidth_.
  if (columns.IsText())
    return CTovVar(table.GetField(CTovVar(ReadName(columns.GetText()).c_str())));
  CTovVar out("");
  for (const ColumnElement& e : Elements(columns)) {
    CTovVar v(table.GetField(CTovVar(ReadName(e.name).c_str())));
    if (IsNumericColumn(e.name))
      v = PadZeros(v, e.width >= 0 ? e.width : keyWidth_, 0);
    out = out + v;
  }
  return out;
}

CTovVar CTEdiCad::ShownCode(CTovTable& table)
{
  // The check-digit callback gets the 1-based position of each column (1 for a single text
  // setting). ReadStored instead calls it with 0 on the whole typed code.
  if (codeColumns_.IsText()) {
    CTovVar v(table.GetField(CTovVar(ReadName(codeColumns_.GetText()).c_str())));
    return checkDigit_ ? checkDigit_(v, 1) : v;
  }
  CTovVar out("");
  int32_t index = 0;
  for (const ColumnElement& e : Elements(codeColumns_)) {
    ++index;
    CTovVar v(table.GetField(CTovVar(ReadName(e.name).c_str())));
    if (IsNumericColumn(e.name))
      v = PadZeros(v, e.width >= 0 ? e.width : keyWidth_, 0);
    else if (v.GetType() == VAR_DATE)
      v = DateToText(v);
    if (checkDigit_)
      v = checkDigit_(v, index);
    out = out + v;
  }
  return out;
}

bool CTEdiCad::RunLookup(CTovTable& table, const std::string& select, const std::string& expression,
                         const CTovVar& parameter)
{
  std::string name = table_.GetText();
  // Returns false when the table cannot be opened, and callers then return null.
  if (!table.Open(name.c_str()))
    return false;
  // The key reaches the server as a parameter, never inside the statement.
  std::string sql = select + " FROM " + name + join_.GetText() + " WHERE " + expression + " = ?";
  // A one-item list indexed from 1, so Item(1) is its only item.
  CTovVar params(ListDim{1, 1});
  params.Item(1) = parameter;
  table.QueryWithParams(CTovVar(sql.c_str()), params);
  return true;
}

CTovVar CTEdiCad::ReadStored(const CTovVar& typed)
{
  CTovVar value = typed;
  if (checkDigit_) {
    // A null or empty result from the check-digit callback rejects the typed code with a message.
    value = checkDigit_(value, 0);
    if (value.IsNull() || (value.IsText() && value.Length() == 0)) {
      Tell(kInvalidCheckDigit);
      return CTovVar();
    }
  }
  CTovVar parameter;
  if (!KeyParameter(value, codeColumns_, parameter))
    return CTovVar();
  // keyWidth_ is -1 here only for a mask starting with "&R". No query runs then: an empty field
  // reads as 0 and anything else as null.
  if (keyWidth_ <= 0) {
    // A display-only field: only an empty one reads as a value (0).
    bool empty = value.IsText() ? Trim(value).Length() == 0 : IsEmptyVar(value);
    if (empty)
      return CTovVar(0);
    return CTovVar();
  }
  CTovTable table;
  // The typed key is matched against the code columns with hidden ones left out, and the result
  // comes from the value columns of the row.
  std::string select = std::string("SELECT ") + table_.GetText() + ".*";
  if (!RunLookup(table, select, ColumnExpression(codeColumns_, true), parameter))
    return CTovVar();
  CTovVar result = ReadColumns(table, valueColumns_);
  table.Close();
  return result;
}

CTovVar CTEdiCad::ShowStored(const CTovVar& stored)
{
  CTovVar parameter;
  if (!KeyParameter(stored, valueColumns_, parameter))
    return CTovVar();
  CTovTable table;
  // The stored value is matched against all value columns, hidden ones included. The extra columns
  // are selected as well.
  std::string select = std::string("SELECT ") + table_.GetText() + ".*" + extraColumns_.GetText();
  if (!RunLookup(table, select, ColumnExpression(valueColumns_, false), parameter))
    return CTovVar();
  // With no row for a non-blank stored text, the field shows that text cut to keyWidth_ followed
  // by "Seleção inválida". Neither the description nor the found callback runs then.
  if (table.IsEof() && stored.IsText() && Trim(stored).Length() > 0) {
    std::string code(stored.GetText(), size_t(stored.Length()));
    if (keyWidth_ >= 0 && code.size() > size_t(keyWidth_))
      code.resize(size_t(keyWidth_));
    table.Close();
    return TextOf(code + "Seleção inválida");
  }
  CTovVar shown = ShownCode(table);
  if (descriptionColumn_.Length() > 0 && description_ && *description_)
    (*description_)->SetValue(CTovVar(table.GetField(CTovVar(ReadName(descriptionColumn_.GetText()).c_str()))));
  // The found callback gets the row's record number together with the foundData given to the
  // constructor.
  if (found_)
    found_(CTovVar(static_cast<long long>(table.GetRecno())), foundData_);
  table.Close();
  return shown;
}

CTovVar CTEdiCad::LookUp(CTovEdi* edit, int32_t direction, const CTovVar& value)
{
  // A plain callback of the base field; a field that is not a CTEdiCad passes the value through
  // unchanged.
  auto* self = dynamic_cast<CTEdiCad*>(edit);
  if (!self)
    return value;
  return direction == 1 ? self->ReadStored(value) : self->ShowStored(value);
}

void CTEdiCad::SearchRecord(CTovEdi* edit)
{
  auto* self = dynamic_cast<CTEdiCad*>(edit);
  if (!self || !self->search_)
    return;
  CTovVar stored = self->CTovEdi::GetValue();
  CTovVar parameter;
  // KeyParameter serves only as a type check here: its parameter is not used, and a refused type
  // ends the search after the message.
  if (!self->KeyParameter(stored, self->valueColumns_, parameter))
    return;
  CTovTable table;
  std::string name = self->table_.GetText();
  if (!table.Open(name.c_str()))
    return;
  CTovVar result;
  // A non-zero return means the search callback chose a row, and the value columns of the table's
  // current row become the field's value.
  if (self->search_(self, &table, &result, CTovVar("")) != 0) {
    CTovVar chosen = self->ReadColumns(table, self->valueColumns_);
    // Shown as a change of the user's: the baseline stays, so the field
    // counts as modified.
    if (!self->readOnly_)
      self->CTovEdi::SetValue(chosen, true);
  }
  table.Close();
}

void CopyChoiceItems(wxChoice* destination, wxChoice* source)
{
  // A null on either side leaves both untouched. Otherwise the destination's items are replaced by
  // the source's strings, in order.
  if (!destination || !source)
    return;
  destination->Clear();
  for (unsigned int i = 0; i < source->GetCount(); ++i)
    destination->Append(source->GetString(i));
}
