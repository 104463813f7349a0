/*
 * Builds a modal or modeless screen of labelled fields, each bound to a variable, a table column,
 * a null-terminated list of columns, or a callback. Every field is kept in fields_ as a list of
 * seven items: binding, control, access code or read-only check, kind, enabler, control id and
 * enabling value. The Add*Field methods must run before Run, which adds the toolbar tools, runs
 * LoadFields to copy each binding into its control and set its read-only state, then shows the
 * screen. A toggled control refreshes the enabler rules. Confirming runs SaveFields, Validate and
 * the table commit in turn, and a refused close asks before typed changes are lost.
 */
#include "screens/peg.h"

#include "base/bitmaps.h"
#include "base/messages.h"
#include "database/dataset.h"
#include "database/tovtable.h"
#include "platform/textconv.h"
#include "screens/config.h"
#include "screens/controls.h"
#include "screens/events.h"

namespace {

// The control pointer stored in the field; null when the field was added without a control, and
// every loop below skips such fields.
CTovCtrl* ControlOf(const CTovVar& field)
{
  return static_cast<CTovCtrl*>(field.Item(PF_CONTROL).GetPointer());
}

// The access code of a field; -1 when the field holds a read-only check
// instead of a code.
int32_t AccessCode(const CTovVar& field)
{
  const CTovVar& access = field.Item(PF_ACCESS);
  return access.IsNumeric() ? access.ToInt() : -1;
}

// Reads the access item as a function pointer. It means something only when AccessCode is -1, that
// is when AddField put a check there in place of a number.
PegReadOnlyCheck ReadOnlyCheckOf(const CTovVar& field)
{
  return reinterpret_cast<PegReadOnlyCheck>(field.Item(PF_ACCESS).GetPointer());
}

// Fields whose control's changes go back to their binding: editable ones,
// those shown read-only but written back, and those whose editability a
// read-only check decides (a read-only control cannot be changed anyway).
bool WritesBack(const CTovVar& field)
{
  // A code of -1 with a null pointer is neither a code nor a check, so such a field is never
  // written back.
  int32_t code = AccessCode(field);
  return code == PEG_EDITABLE || code == PEG_SHOWN_ONLY || (code == -1 && ReadOnlyCheckOf(field));
}

// Values of incompatible kinds count as different and are never compared with ==.
bool EqualValues(const CTovVar& a, const CTovVar& b)
{
  return IsCompatible(a, b) && a == b;
}

}  // namespace

// fields_ starts empty with base 1, so the first index AddField returns is 1. Toggled events from
// any control id reach OnControlToggled.
CTovPeg::CTovPeg(wxWindow* parent, const char* title, bool readOnly, CTovTable* table, long frameStyle)
    : CTovJan(parent, title, frameStyle), fields_(ListDim{0, 1}), readOnly_(readOnly), table_(table)
{
  validators_.reserve(10);
  Bind(gControlToggledType, OnControlToggled, -1, -1);
}

CTovPeg::~CTovPeg()
{
  validators_.clear();
  fields_.Clear();
}

// With no label the control is placed alone with the given kind. Otherwise a label is placed, then
// the control: for example PLACE_BELOW starts a stack with the label and ends it with the control,
// so the control sits under its label.
CTStatic* CTovPeg::AddControl(const char* label, CTovCtrl* control, int32_t labelWidth, int32_t kind,
                              uint8_t stretch)
{
  wxWindow* window = control ? control->GetWindow() : nullptr;
  if (!label) {
    PlaceControl(window, kind, -1, stretch);
    return nullptr;
  }
  int32_t labelKind;
  int32_t controlKind;
  switch (kind) {
    case PLACE_NEW_SECTION:
    case PLACE_NEW_ROW:
      labelKind = kind;
      controlKind = PLACE_RIGHT;
      break;
    case PLACE_BELOW:
      labelKind = PLACE_STACK_START;
      controlKind = PLACE_STACK_END;
      break;
    case PLACE_STACK_START:
      labelKind = PLACE_STACK_START;
      controlKind = PLACE_STACK_NEXT;
      break;
    case PLACE_STACK_NEXT:
    case PLACE_STACK_END:
      labelKind = PLACE_STACK_NEXT;
      controlKind = kind;
      break;
    default:
      labelKind = PLACE_RIGHT;
      controlKind = PLACE_RIGHT;
      break;
  }
  CTStatic* text = new CTStatic(GetPanel(), label, labelWidth);
  // The label takes only the vertical part of the stretch, so horizontal growth goes to the
  // control.
  PlaceControl(text, labelKind, -1, uint8_t(stretch & STRETCH_VERTICAL));
  PlaceControl(window, controlKind, -1, stretch);
  return text;
}

PegField CTovPeg::AddField(const char* label, CTovCtrl* control, const CTovVar& binding, int32_t kind,
                           uint8_t access, void* readOnlyCheck, CTovCtrl* enabler, const CTovVar& enablingValue,
                           int32_t labelWidth, int32_t placement, uint8_t stretch)
{
  // Enabler and enabling value start as 0, which RefreshEnabling reads as a null enabler, so a
  // field without one keeps the state LoadFields gave it.
  CTovVar field(ListDim{7, 1});
  field.Item(PF_BINDING) = binding;
  field.Item(PF_CONTROL) = CTovVar(static_cast<void*>(control));
  field.Item(PF_ACCESS) = CTovVar(int(access));
  field.Item(PF_KIND) = CTovVar(int(kind));
  field.Item(PF_ENABLER) = CTovVar(0);
  wxWindow* window = control ? control->GetWindow() : nullptr;
  field.Item(PF_CONTROL_ID) = CTovVar(int(window ? window->GetId() : 0));
  field.Item(PF_ENABLING_VALUE) = CTovVar(0);
  // The extras count only for fields the program lets the user edit.
  if (access == PEG_EDITABLE) {
    // The check replaces the numeric access code, so from here on AccessCode returns -1 for this
    // field. A field not passed as PEG_EDITABLE ignores both check and enabler.
    if (readOnlyCheck)
      field.Item(PF_ACCESS) = CTovVar(readOnlyCheck);
    if (enabler) {
      field.Item(PF_ENABLER) = CTovVar(static_cast<void*>(enabler));
      field.Item(PF_ENABLING_VALUE) = enablingValue;
    }
  }
  PegField result;
  // The index returned is the field's position in fields_, the index GetFieldControl takes.
  result.index = fields_.Append(field);
  result.label = AddControl(label, control, labelWidth, placement, stretch);
  return result;
}

namespace {

// The const is cast away because the binding holds a plain pointer. For PEG_VARIABLE, SaveFields
// writes through it; the column list of PEG_COLUMNS is only read.
CTovVar PointerBinding(const void* p)
{
  return CTovVar(const_cast<void*>(p));
}

void* CheckPointer(PegReadOnlyCheck check)
{
  return reinterpret_cast<void*>(check);
}

CTovVar CallbackBinding(PegBinding binding)
{
  return CTovVar(reinterpret_cast<void*>(binding));
}

}  // namespace

PegField CTovPeg::AddVariableField(const char* label, CTovCtrl* control, CTovVar* value, uint8_t access,
                                   int32_t labelWidth, int32_t kind, uint8_t stretch)
{
  return AddField(label, control, PointerBinding(value), PEG_VARIABLE, access, nullptr, nullptr, CTovVar(),
                  labelWidth, kind, stretch);
}

PegField CTovPeg::AddTableField(const char* label, CTovCtrl* control, const char* column, uint8_t access,
                                int32_t labelWidth, int32_t kind, uint8_t stretch)
{
  return AddField(label, control, CTovVar(column), PEG_COLUMN, access, nullptr, nullptr, CTovVar(), labelWidth,
                  kind, stretch);
}

PegField CTovPeg::AddListField(const char* label, CTovCtrl* control, const char** columns, uint8_t access,
                               int32_t labelWidth, int32_t kind, uint8_t stretch)
{
  return AddField(label, control, PointerBinding(columns), PEG_COLUMNS, access, nullptr, nullptr, CTovVar(),
                  labelWidth, kind, stretch);
}

PegField CTovPeg::AddCallbackField(const char* label, CTovCtrl* control, PegBinding binding, uint8_t access,
                                   int32_t labelWidth, int32_t kind, uint8_t stretch)
{
  return AddField(label, control, CallbackBinding(binding), PEG_CALLBACK, access, nullptr, nullptr, CTovVar(),
                  labelWidth, kind, stretch);
}

// The read-only check variants pass the check through AddField, so it takes effect only when
// access is PEG_EDITABLE.
PegField CTovPeg::AddVariableFieldWithReadOnlyCheck(const char* label, CTovCtrl* control, CTovVar* value,
                                                    PegReadOnlyCheck check, uint8_t access, int32_t labelWidth,
                                                    int32_t kind, uint8_t stretch)
{
  return AddField(label, control, PointerBinding(value), PEG_VARIABLE, access, CheckPointer(check), nullptr,
                  CTovVar(), labelWidth, kind, stretch);
}

PegField CTovPeg::AddTableFieldWithReadOnlyCheck(const char* label, CTovCtrl* control, const char* column,
                                                 PegReadOnlyCheck check, uint8_t access, int32_t labelWidth,
                                                 int32_t kind, uint8_t stretch)
{
  return AddField(label, control, CTovVar(column), PEG_COLUMN, access, CheckPointer(check), nullptr, CTovVar(),
                  labelWidth, kind, stretch);
}

PegField CTovPeg::AddListFieldWithReadOnlyCheck(const char* label, CTovCtrl* control, const char** columns,
                                                PegReadOnlyCheck check, uint8_t access, int32_t labelWidth,
                                                int32_t kind, uint8_t stretch)
{
  return AddField(label, control, PointerBinding(columns), PEG_COLUMNS, access, CheckPointer(check), nullptr,
                  CTovVar(), labelWidth, kind, stretch);
}

PegField CTovPeg::AddCallbackFieldWithReadOnlyCheck(const char* label, CTovCtrl* control, PegBinding binding,
                                                    PegReadOnlyCheck check, uint8_t access, int32_t labelWidth,
                                                    int32_t kind, uint8_t stretch)
{
  return AddField(label, control, CallbackBinding(binding), PEG_CALLBACK, access, CheckPointer(check), nullptr,
                  CTovVar(), labelWidth, kind, stretch);
}

// The enabling value may be a list: RefreshEnabling makes the field editable when the enabler's
// value equals any of its items.
PegField CTovPeg::AddVariableFieldWithEnabler(const char* label, CTovCtrl* control, CTovVar* value,
                                              CTovCtrl* enabler, uint8_t access, CTovVar enablingValue,
                                              int32_t labelWidth, int32_t kind, uint8_t stretch)
{
  return AddField(label, control, PointerBinding(value), PEG_VARIABLE, access, nullptr, enabler, enablingValue,
                  labelWidth, kind, stretch);
}

PegField CTovPeg::AddTableFieldWithEnabler(const char* label, CTovCtrl* control, const char* column,
                                           CTovCtrl* enabler, uint8_t access, CTovVar enablingValue,
                                           int32_t labelWidth, int32_t kind, uint8_t stretch)
{
  return AddField(label, control, CTovVar(column), PEG_COLUMN, access, nullptr, enabler, enablingValue,
                  labelWidth, kind, stretch);
}

PegField CTovPeg::AddListFieldWithEnabler(const char* label, CTovCtrl* control, const char** columns,
                                          CTovCtrl* enabler, uint8_t access, CTovVar enablingValue,
                                          int32_t labelWidth, int32_t kind, uint8_t stretch)
{
  return AddField(label, control, PointerBinding(columns), PEG_COLUMNS, access, nullptr, enabler, enablingValue,
                  labelWidth, kind, stretch);
}

PegField CTovPeg::AddCallbackFieldWithEnabler(const char* label, CTovCtrl* control, PegBinding binding,
                                              CTovCtrl* enabler, uint8_t access, CTovVar enablingValue,
                                              int32_t labelWidth, int32_t kind, uint8_t stretch)
{
  return AddField(label, control, CallbackBinding(binding), PEG_CALLBACK, access, nullptr, enabler, enablingValue,
                  labelWidth, kind, stretch);
}

// Index from 1, as AddField returns it; no range check is made here.
CTovCtrl* CTovPeg::GetFieldControl(int32_t index)
{
  return ControlOf(fields_.Item(index));
}

void CTovPeg::LoadFields()
{
  for (int32_t i = 1; i <= fields_.Count(); ++i) {
    const CTovVar& field = fields_.Item(i);
    CTovCtrl* control = ControlOf(field);
    if (!control)
      continue;
    const CTovVar& binding = field.Item(PF_BINDING);
    // Each continue below leaves the switch and also skips the read-only step, so a column field
    // on a screen without a table keeps the state its control already had.
    switch (field.Item(PF_KIND).ToInt()) {
      case PEG_VARIABLE: {
        auto* value = static_cast<CTovVar*>(binding.GetPointer());
        control->SetValue(value ? *value : CTovVar());
        break;
      }
      case PEG_COLUMN:
        if (!table_)
          continue;
        control->SetValue(CTovVar(table_->GetField(binding)));
        break;
      case PEG_COLUMNS: {
        if (!table_)
          continue;
        CTovVar values(ListDim{0, 1});
        auto** columns = static_cast<const char**>(binding.GetPointer());
        // The columns array ends at a null entry; the values list follows its order.
        for (int32_t j = 0; columns && columns[j]; ++j)
          values.Append(CTovVar(table_->GetField(CTovVar(columns[j]))));
        control->SetValue(values);
        break;
      }
      case PEG_CALLBACK: {
        auto fn = reinterpret_cast<PegBinding>(binding.GetPointer());
        if (!fn)
          continue;
        // A null argument asks the callback for the value to show; SaveFields calls it with a
        // pointer to the edited value.
        control->SetValue(fn(nullptr));
        break;
      }
      default:
        continue;
    }
    // Example: on a screen that is not read-only, a field with a check that returns true for this
    // control ends up read-only; on a read-only screen every bound field does.
    bool editable = !readOnly_ && AccessCode(field) == PEG_EDITABLE;
    if (!readOnly_ && AccessCode(field) == -1)
      if (PegReadOnlyCheck check = ReadOnlyCheckOf(field))
        editable = !check(this, control);
    control->SetReadOnly(!editable);
  }
  // Enabler rules run last, so they override the editable state just set.
  RefreshEnabling();
}

void CTovPeg::RefreshEnabling()
{
  for (int32_t i = 1; i <= fields_.Count(); ++i) {
    const CTovVar& field = fields_.Item(i);
    CTovCtrl* control = ControlOf(field);
    if (!control)
      continue;
    // A read-only screen stays read-only whatever its rules say.
    if (auto* enabler = static_cast<CTovCtrl*>(field.Item(PF_ENABLER).GetPointer())) {
      CTovVar value = enabler->GetValue();
      const CTovVar& wanted = field.Item(PF_ENABLING_VALUE);
      bool editable = false;
      if (!wanted.IsList()) {
        editable = EqualValues(wanted, value);
      } else {
        // Walks the list from its base through base + count - 1 and stops at the first item equal
        // to the enabler's value.
        for (int32_t j = wanted.Base(); j < wanted.Base() + wanted.Count() && !editable; ++j)
          editable = EqualValues(wanted.Item(j), value);
      }
      control->SetReadOnly(readOnly_ || !editable);
    } else if (AccessCode(field) == -1) {
      if (PegReadOnlyCheck check = ReadOnlyCheckOf(field))
        control->SetReadOnly(readOnly_ || check(this, control));
    }
  }
}

// Only controls marked modified and bound to fields that write back are copied. A read-only screen
// copies nothing and reports success.
bool CTovPeg::SaveFields(bool post, bool release)
{
  if (readOnly_)
    return true;
  for (int32_t i = 1; i <= fields_.Count(); ++i) {
    const CTovVar& field = fields_.Item(i);
    CTovCtrl* control = ControlOf(field);
    if (!control || !WritesBack(field) || !control->IsModified())
      continue;
    CTovVar value = control->GetValue();
    const CTovVar& binding = field.Item(PF_BINDING);
    switch (field.Item(PF_KIND).ToInt()) {
      case PEG_VARIABLE:
        if (auto* target = static_cast<CTovVar*>(binding.GetPointer()))
          *target = value;
        break;
      case PEG_COLUMN:
        if (table_)
          table_->SetField(binding, value);
        break;
      case PEG_COLUMNS: {
        auto** columns = static_cast<const char**>(binding.GetPointer());
        if (!table_ || !columns || !value.IsList())
          break;
        // Columns and list items are paired until either runs out: three columns and a two-item
        // value write only the first two columns.
        for (int32_t j = 1; columns[j - 1] && j - 1 < value.Count(); ++j)
          table_->SetField(CTovVar(columns[j - 1]), value.Item(value.Base() + j - 1));
        break;
      }
      case PEG_CALLBACK:
        if (auto fn = reinterpret_cast<PegBinding>(binding.GetPointer()))
          fn(&value);
        break;
      default:
        break;
    }
  }
  // Without post the values stay in the table's current row. When post commits without releasing,
  // the row is locked again so editing can go on.
  if (table_ && post) {
    if (!table_->Commit(release, true))
      return false;
    if (!release)
      LockCurrentRow(table_, "Aguarde... Bloqueando tabela", false, CTovVar(""));
  }
  return true;
}

// The screen's validate event may veto first; the registered validators then run in order, and the
// first one to return false stops the rest.
bool CTovPeg::Validate()
{
  if (!RaiseVetoable(this, gScreenValidateType))
    return false;
  for (PegValidator validator : validators_)
    if (validator && !validator())
      return false;
  return true;
}

void CTovPeg::Confirm()
{
  // Validation and the end of the modal run call the screen's handlers,
  // which may delete it.
  std::shared_ptr<const bool> alive = AliveFlag();
  // Saving without posting puts what was typed into the bindings, so the validate handlers and
  // validators read the new values.
  SaveFields(false, true);
  bool valid = Validate();
  if (!*alive)
    return;
  if (!valid) {
    // The bindings already hold what was typed, so reloading keeps it on screen and reapplies the
    // read-only and enabler states.
    LoadFields();
    return;
  }
  // A commit that failed (the user gave up retrying) keeps the screen open
  // with what was typed, so that nothing is lost in silence.
  if (!SaveFields(true, true))
    return;
  // 1 is the result Run returns for a confirmed modal screen.
  EndModal(1);
  if (*alive && GetFrame())
    GetFrame()->Close(true);
}

// The key is the frame title plus a suffix, so screens with the same title share one stored size.
wxString CTovPeg::SizeKey(const char* suffix) const
{
  std::string key = FromWx(GetFrame()->GetTitle()) + suffix;
  return ConfigKey(key.c_str());
}

bool CTovPeg::AskLoseChanges(wxCloseEvent* event)
{
  // The question is asked only when the close can be vetoed, and at most once: the first modified
  // field that writes back triggers it, and the loop stops after a yes.
  if (event && event->CanVeto() && !readOnly_ && !noLoseChangesQuestion_) {
    for (int32_t i = 1; i <= fields_.Count(); ++i) {
      const CTovVar& field = fields_.Item(i);
      CTovCtrl* control = ControlOf(field);
      int32_t kind = field.Item(PF_KIND).ToInt();
      if (!control || kind < PEG_VARIABLE || kind > PEG_CALLBACK || !WritesBack(field) || !control->IsModified())
        continue;
      // The screen may be deleted while the question is up (its parent
      // went): then there is nothing left to keep or to save.
      std::shared_ptr<const bool> alive = AliveFlag();
      if (ShowMessage("Deseja perder as alterações ?", MSG_YES_NO, GetFrame()) != ANSWER_YES || !*alive)
        return false;
      break;
    }
  }
  // The size is stored only when the close goes ahead, so a vetoed close stores nothing.
  if (keepSize_ && GetFrame()) {
    wxSize size = GetFrame()->GetSize();
    WriteConfigInt(SizeKey("_W"), size.x);
    WriteConfigInt(SizeKey("_H"), size.y);
  }
  return true;
}

void CTovPeg::RestoreSize()
{
  // The fitted size is the default when nothing is stored yet. The frame then gets a resize border
  // and maximize box so the user can change the size that is kept.
  CTovFrame* frame = GetFrame();
  wxSize size = frame->GetSize();
  int32_t w = ReadConfigInt(SizeKey("_W"), size.x);
  int32_t h = ReadConfigInt(SizeKey("_H"), size.y);
  frame->SetSize(w, h);
  frame->SetWindowStyleFlag(frame->GetWindowStyleFlag() | wxRESIZE_BORDER | wxMAXIMIZE_BOX);
}

// Order: confirm tool, LoadFields, builder (which sees the loaded controls), print tool, fitting
// and stored size, close handler, show event, focus. The modal result is ShowModal's; a modeless
// run returns 0.
int32_t CTovPeg::Run(bool modal, int32_t mode, bool keepSize, wxWindow* focus, PegBuilder builder)
{
  keepSize_ = keepSize;
  if (!readOnly_ && mode != PEG_RUN_NO_CONFIRM && mode != PEG_RUN_NO_CONFIRM_NO_LOAD) {
    AddTool(gBmpOk, "Confirmar", TOOL_CONFIRM, OnConfirmTool, false);
    SetDefaultCommand(TOOL_CONFIRM);
    GetToolBar()->AddSeparator();
  }
  if (mode != PEG_RUN_NO_LOAD && mode != PEG_RUN_NO_CONFIRM_NO_LOAD)
    LoadFields();
  if (builder)
    builder(this);
  // Print is offered only when none of the three no-confirm or no-load modes is in use and the low
  // byte of mode carries PEG_RUN_PRINT.
  if (mode != PEG_RUN_NO_CONFIRM && mode != PEG_RUN_NO_LOAD && mode != PEG_RUN_NO_CONFIRM_NO_LOAD &&
      (mode & 0xFF & PEG_RUN_PRINT))
    AddTool(gBmpPrint, "Imprimir", TOOL_PRINT, OnPrintTool, false);
  Fit(false);
  if (keepSize_)
    RestoreSize();
  Bind(wxEVT_CLOSE_WINDOW, OnCloseCheck, -1, -1);
  wxCommandEvent show(gScreenShowType, 0);
  show.Skip(false);
  Dispatch(&show);
  // Without a focus window, the first field's control takes the focus, if it has one.
  if (!focus && fields_.Count() > 0)
    if (CTovCtrl* first = ControlOf(fields_.Item(1)))
      focus = first->GetWindow();
  if (modal) {
    GetFrame()->Centre(wxBOTH);
    return ShowModal(false, focus);
  }
  GetFrame()->Show();
  if (focus)
    focus->SetFocus();
  return 0;
}

// Shows the screen modally at its stored size, without loading fields or adding tools.
int32_t CTovPeg::ShowSized()
{
  keepSize_ = true;
  Fit(false);
  RestoreSize();
  Bind(wxEVT_CLOSE_WINDOW, OnCloseCheck, -1, -1);
  GetFrame()->Centre(wxBOTH);
  return ShowModal(false, nullptr);
}

void CTovPeg::OnConfirmTool(CTovJan* screen, wxEvent*)
{
  static_cast<CTovPeg*>(screen)->Confirm();
}

void CTovPeg::OnPrintTool(CTovJan* screen, wxEvent*)
{
  wxCommandEvent print(gScreenPrintType, 0);
  screen->Dispatch(&print);
}

// Skipping lets the close go on. A refusal vetoes it only when the event allows a veto.
void CTovPeg::OnCloseCheck(CTovJan* screen, wxEvent* event)
{
  auto* close = static_cast<wxCloseEvent*>(event);
  if (static_cast<CTovPeg*>(screen)->AskLoseChanges(close))
    close->Skip();
  else if (close->CanVeto())
    close->Veto();
}

void CTovPeg::OnControlToggled(CTovJan* screen, wxEvent* event)
{
  // Skipped so that other handlers of the toggled event still receive it.
  event->Skip();
  static_cast<CTovPeg*>(screen)->RefreshEnabling();
}
