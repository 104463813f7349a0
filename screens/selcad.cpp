/*
 * A choice control filled by a SQL query: each item shows the display column, and its client data
 * points at its key, kept in the keys_ list. Fixed items come first, then the query rows. A value
 * that no item has gets an invalid-choice item. Changing the condition, join or fixed items
 * refills the control and keeps the current key if it is still there. A selection refilters a
 * dependent picker by the chosen key. Right-click or F12 runs the maintenance function and
 * refills. CTFormulario limits the items to the forms of a class and opens the form register
 * instead.
 */
#include "screens/selcad.h"

#include <cstring>
#include <string>

#include "base/dates.h"
#include "base/format.h"
#include "database/sqltext.h"
#include "database/tovtable.h"
#include "platform/textconv.h"
#include "screens/choice.h"
#include "screens/tovjan.h"

namespace {

// Null until SetFormRegisterOpener is called; while null, CTFormulario::Reload does nothing.
FormRegisterOpener gFormRegisterOpener = nullptr;

const char kInvalidChoice[] = "<Seleção Inválida>";

CTovVar EmptyList()
{
  return CTovVar(ListDim{0, 1});
}

// A configured column without its alias prefix (the part after the first ".").
CTovVar BareColumn(const CTovVar& column)
{
  const char* text = column.GetText();
  // "c.NOME" gives "NOME"; a column with no dot is kept whole.
  const char* dot = std::strchr(text, '.');
  return CTovVar(dot ? dot + 1 : text);
}

bool SameKey(const CTovVar& a, const CTovVar& b)
{
  // == is only reached for keys that pass IsCompatible; keys that fail it never match.
  return IsCompatible(a, b) && a == b;
}

CTovVar Text(const CTovVar& v)
{
  // Anything that is not text becomes "", so the condition and the join can always go into Format
  // through GetText.
  return v.IsText() ? v : CTovVar("");
}

// The item a picker set to the value chooses among the items it has: the
// first with that key; for an empty value, the first item. wxNOT_FOUND
// otherwise.
int ItemFor(const SelCadItems& items, const CTovVar& value)
{
  for (size_t i = 0; i < items.size(); ++i)
    if (SameKey(items[i].key, value))
      return int(i);
  // Keys {5, 7}: the value 7 gives 1, an empty value gives 0, and 9 gives wxNOT_FOUND.
  return IsEmptyVar(value) && !items.empty() ? 0 : wxNOT_FOUND;
}

}  // namespace

void SetFormRegisterOpener(FormRegisterOpener opener)
{
  gFormRegisterOpener = opener;
}

FormRegisterOpener GetFormRegisterOpener()
{
  return gFormRegisterOpener;
}

// ---------------------------------------------------------------------------
// CTSelCad
// ---------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(CTSelCad, wxChoice)
  EVT_RIGHT_DOWN(CTSelCad::OnRightDown)
  EVT_KILL_FOCUS(CTSelCad::OnKillFocus)
  EVT_CHAR(CTSelCad::OnChar)
  EVT_CHOICE(wxID_ANY, CTSelCad::OnSelected)
wxEND_EVENT_TABLE()

CTSelCad::CTSelCad(wxWindow* parent, int32_t id, int32_t width, const char* table, const char* displayColumn,
                   const char* keyColumn, SelCadMaintenance maintenance, int32_t, CTovVar fixedTexts,
                   CTovVar fixedKeys, CTovVar condition, CTovVar join)
    : wxChoice(parent, id, wxPoint(0, 0), wxSize(width, GetMenuBarHeight()), 0, nullptr, 0, wxDefaultValidator,
               wxString(L"choice")),
      display_(displayColumn ? displayColumn : ""),
      key_(keyColumn ? keyColumn : ""),
      table_(table ? table : ""),
      keys_(EmptyList()),
      typed_(""),
      join_(Text(join)),
      fixedKeys_(fixedKeys),
      fixedTexts_(fixedTexts),
      condition_(Text(condition)),
      parameters_(EmptyList()),
      link_(""),
      maintenance_(maintenance)
{
  Fill();
}

bool CTSelCad::OpenTable(CTovTable& table) const
{
  // The table object needs a plain name; a table written with an alias
  // ("Clientes c") is opened by its first word, and the SELECT keeps the
  // whole expression.
  std::string name(table_.GetText());
  // "Clientes c" opens "Clientes". A name that is not an identifier makes the table object open
  // the one-row RDB$DATABASE instead.
  size_t end = name.find_first_of(" \t\r\n");
  if (end != std::string::npos)
    name.resize(end);
  if (IsSqlIdentifier(name.c_str()))
    return table.Open(name.c_str());
  return table.Open("RDB$DATABASE", false, true);
}

CTovVar CTSelCad::ColumnList() const
{
  CTovVar s = BareColumn(display_);
  CTovVar k = BareColumn(key_);
  std::string list;
  // RECNO is added unless one of the two bare columns already is RECNO. Display "NOME" and key
  // "CODIGO" give "RECNO,NOME,CODIGO"; display and key "RECNO" give just "RECNO".
  if (std::strcmp(s.GetText(), "RECNO") != 0 && std::strcmp(k.GetText(), "RECNO") != 0)
    list = "RECNO,";
  if (std::strcmp(display_.GetText(), key_.GetText()) != 0)
    list += std::string(display_.GetText()) + "," + key_.GetText();
  else
    list += display_.GetText();
  return CTovVar(list.c_str());
}

void CTSelCad::AddItem(const CTovVar& text, const CTovVar& key)
{
  int32_t at = keys_.Append(key);
  std::string shown = text.ConvertTo(VAR_TEXT).GetText();
  // List elements keep their place in memory while the list grows, so the
  // item can point at its key.
  Append(ToWx(shown), static_cast<void*>(&keys_.Item(at)));
  // items_ holds the same texts and keys as the control, for ItemFor and for publishing.
  items_.push_back(SelCadItem{shown, key});
}

void CTSelCad::PublishItems()
{
  published_.Set(items_);
}

std::string CTSelCad::ShownText(const CTovVar& value) const
{
  // Reads the published items, not items_ or the control.
  std::shared_ptr<const SelCadItems> items = published_.Get();
  int found = ItemFor(*items, value);
  if (found != wxNOT_FOUND)
    return (*items)[size_t(found)].text;
  // SetValue adds an invalid choice for such a value; an empty one with no
  // items chooses nothing.
  return IsEmptyVar(value) ? std::string() : std::string(kInvalidChoice);
}

void CTSelCad::Fill()
{
  // Sets refilling for the whole of Fill and puts back the earlier value on every way out.
  struct Mark {
    bool& flag;
    bool before;
    explicit Mark(bool& f) : flag(f), before(f) { flag = true; }
    ~Mark() { flag = before; }
  } mark(refilling);
  CTovTable table;
  // The table is opened before the clear. If opening fails, the fixed items are still added but no
  // query runs.
  bool open = OpenTable(table);
  Clear();
  keys_ = EmptyList();
  items_.clear();
  CTovVar s = BareColumn(display_);
  CTovVar k = BareColumn(key_);
  CTovVar where("");
  if (condition_.Length() > 0)
    where = CTovVar("WHERE ") + condition_;
  // E.g. "SELECT RECNO,NOME,CODIGO FROM Clientes c <join> WHERE <condition> ORDER BY NOME"; the
  // ORDER BY uses the display column with its prefix.
  CTovVar sql = Format("SELECT %s FROM %s %s %s ORDER BY %s", ColumnList().GetText(), table_.GetText(),
                       join_.GetText(), where.GetText(), display_.GetText());

  if (fixedTexts_.IsList()) {
    for (int32_t i = fixedTexts_.Base(); i < fixedTexts_.Base() + fixedTexts_.Count(); ++i) {
      // Fixed keys are matched to texts by position; a text with no key at its position gets an
      // empty value.
      CTovVar key = fixedKeys_.IsList() && i >= fixedKeys_.Base() && i < fixedKeys_.Base() + fixedKeys_.Count()
                        ? fixedKeys_.Item(i)
                        : CTovVar();
      AddItem(fixedTexts_.Item(i), key);
    }
  } else if (fixedTexts_.IsText() && fixedTexts_.Length() > 0) {
    AddItem(fixedTexts_, fixedKeys_);
  }

  if (open) {
    Freeze();
    if (table.QueryWithParams(sql, parameters_)) {
      while (!table.IsEof()) {
        CTovVar text = CTovVar(table.GetField(s)).ConvertTo(VAR_TEXT);
        if (text.Length() == 0)
          text = CTovVar("   ");
        AddItem(text, CTovVar(table.GetField(k)));
        // A failed Next ends the loop even before end of file.
        if (!table.Next())
          break;
      }
    }
    Thaw();
    table.Close();
  }
  // Other threads see the old items until the new ones are complete.
  PublishItems();
}

void CTSelCad::SetValue(const CTovVar& value)
{
  // The previous key and selection decide below whether a selection event is posted.
  CTovVar previous = GetValue();
  int previousSelection = GetSelection();
  setValue_ = value;
  int found = ItemFor(items_, value);
  // Keys {5, 7} set to 9: an item "<Seleção Inválida>" with key 9 is added and selected. An empty
  // value is never added, so it selects item 0, or nothing when there are no items.
  if (found == wxNOT_FOUND && !IsEmptyVar(value)) {
    AddItem(CTovVar(kInvalidChoice), value);
    PublishItems();
    found = int(GetCount()) - 1;
  }
  SetSelection(found);
  // The event is posted when nothing was selected before or the key changed, so a dependent picker
  // refilters.
  if (previousSelection == wxNOT_FOUND || !SameKey(GetValue(), previous))
    PostChoiceSelected(this, GetSelection());
}

CTovVar CTSelCad::GetValue()
{
  // With no items the value is an empty one of the same kind as the last set value: "", an empty
  // packed date, or 0.
  if (GetCount() == 0) {
    if (setValue_.IsText())
      return CTovVar("");
    if (setValue_.GetType() == VAR_DATE)
      return CTovVar(PackedDate());
    return CTovVar(0);
  }
  int s = GetSelection();
  // With no selection the first item's key is read.
  auto* key = static_cast<CTovVar*>(GetClientData(unsigned(s == wxNOT_FOUND ? 0 : s)));
  return key ? *key : CTovVar();
}

bool CTSelCad::IsModified()
{
  return DiffersFromSetValue(GetValue(), setValue_);
}

void CTSelCad::RefillKeeping()
{
  CTovVar current = GetValue();
  // The last set value is kept so that a refill alone does not make IsModified true.
  CTovVar saved = setValue_;
  Fill();
  bool present = false;
  for (int32_t i = keys_.Base(); i < keys_.Base() + keys_.Count(); ++i)
    if (SameKey(keys_.Item(i), current)) {
      present = true;
      break;
    }
  // A key that the new items no longer have is replaced by 0.
  SetValue(present ? current : CTovVar(0));
  // A refilter alone does not make the control modified.
  setValue_ = saved;
}

void CTSelCad::SetCondition(CTovVar condition)
{
  SetCondition(condition, EmptyList());
}

void CTSelCad::SetCondition(CTovVar condition, CTovVar parameters)
{
  condition_ = Text(condition);
  // Parameters that are not a list become an empty list; they fill the condition's "?" marks in
  // order.
  parameters_ = parameters.IsList() ? parameters : EmptyList();
  RefillKeeping();
}

void CTSelCad::SetJoin(CTovVar join)
{
  join_ = Text(join);
  RefillKeeping();
}

void CTSelCad::SetFixedItems(CTovVar condition, CTovVar fixedTexts, CTovVar fixedKeys)
{
  fixedTexts_ = fixedTexts;
  fixedKeys_ = fixedKeys;
  // The refill in SetCondition puts the new fixed items in place.
  SetCondition(condition);
}

void CTSelCad::SetDependent(CTSelCad* dependent, CTovVar linkColumn)
{
  dependent_ = dependent;
  link_ = Text(linkColumn);
}

void CTSelCad::OnSelected(wxCommandEvent& event)
{
  // Without a dependent the event just goes on.
  if (!dependent_) {
    event.Skip();
    return;
  }
  CTovVar key = GetValue();
  // An empty key leaves the dependent's filter as it was, and the event is not passed on.
  if (IsEmptyVar(key))
    return;
  switch (key.GetType()) {
    case VAR_TEXT:
    case VAR_DATE:
    case VAR_DOUBLE:
    case VAR_INT32:
    case VAR_INT64: {
      CTovVar parameters = EmptyList();
      parameters.Append(key);
      // Link "CIDADE" and key 12 give the condition "CIDADE = ?" with the parameters {12}.
      dependent_->SetCondition(Format("%s = ?", link_.GetText()), parameters);
      break;
    }
    default:
      // A key of no SQL kind gives no literal at all, as the filter always did.
      dependent_->SetCondition(Format("%s = ", link_.GetText()));
      break;
  }
  event.Skip();
}

void CTSelCad::Reload()
{
  if (!maintenance_)
    return;
  CTovTable table;
  OpenTable(table);
  CTovVar saved = setValue_;
  CTovVar value = GetValue();
  CTovVar out;
  // A nonzero result means the table's current row is the choice, so its key becomes the new
  // value.
  if (maintenance_(GetParent(), &table, &out, condition_) != 0)
    value = CTovVar(table.GetField(BareColumn(key_)));
  table.Close();
  Fill();
  SetValue(value);
  // The earlier set value is put back, so a key chosen in maintenance counts as a change.
  setValue_ = saved;
  // Posted every time, unlike in SetValue, where it depends on a change.
  PostChoiceSelected(this, GetSelection());
}

void CTSelCad::OnRightDown(wxMouseEvent&)
{
  Reload();
  typed_ = CTovVar("");
}

void CTSelCad::OnKillFocus(wxFocusEvent& event)
{
  typed_ = CTovVar("");
  event.Skip();
}

void CTSelCad::OnChar(wxKeyEvent& event)
{
  int code = event.GetKeyCode();
  // Tab, the arrow keys and Ctrl or Alt combinations keep their normal handling.
  if (code == WXK_TAB || (code >= WXK_LEFT && code <= WXK_DOWN) || event.ControlDown() || event.AltDown()) {
    event.Skip();
    return;
  }
  if (code == WXK_F12) {
    Reload();
    typed_ = CTovVar("");
    return;
  }
  if (!AppendTypedKey(typed_, event)) {
    event.Skip();
    return;
  }
  // The first item whose text starts with the typed keys is selected. While none matches, typed_
  // is cut with AppendText(nullptr, -1) and the search repeats, ending when typed_ is empty.
  while (typed_.Length() > 0) {
    for (unsigned i = 0; i < GetCount(); ++i) {
      if (!StartsWithTyped(FromWx(GetString(i)), typed_))
        continue;
      // A selection event is posted only when the selection actually moves.
      if (GetSelection() != int(i)) {
        SetSelection(int(i));
        PostChoiceSelected(this, int(i));
      }
      return;
    }
    typed_.AppendText(nullptr, -1);
  }
}

// ---------------------------------------------------------------------------
// CTFormulario
// ---------------------------------------------------------------------------

CTFormulario::CTFormulario(wxWindow* panel, int32_t id, int32_t width, CTovVar formClass, CTForm_Data* values,
                           CTovVar* classDefinitions, int32_t rights, CTovVar* propertyDefinitions,
                           HtmlMark* marks)
    : CTSelCad(panel, id, width, "Formularios", "NOME", "RECNO", nullptr, 0, CTovVar(""), CTovVar(""),
               CTovVar(""), CTovVar("")),
      formClass_(formClass),
      values_(values),
      classDefinitions_(classDefinitions),
      rights_(rights),
      propertyDefinitions_(propertyDefinitions),
      marks_(marks)
{
  // The forms of the class that this user, or every user (0), may print.
  CTovVar parameters = EmptyList();
  parameters.Append(formClass_.ConvertTo(VAR_TEXT));
  // The current user's number is the second parameter; the condition also takes forms assigned to
  // user 0.
  parameters.Append(CTovVar(int64_t(gCurrentUser)));
  SetCondition(CTovVar("CLASSE = ? AND EXISTS(SELECT RECNO FROM DirForm WHERE DirForm.FORM_NUM = "
                       "Formularios.RECNO AND (DirForm.USUARIO = ? OR DirForm.USUARIO = 0))"),
               parameters);
}

void CTFormulario::Reload()
{
  // With rights 0 nothing happens. Otherwise the registered opener gets the form class and every
  // pointer given at construction, and this control is not refilled here.
  if (rights_ == 0)
    return;
  if (FormRegisterOpener opener = GetFormRegisterOpener())
    opener(this, formClass_, values_, classDefinitions_, rights_, propertyDefinitions_, marks_);
}
