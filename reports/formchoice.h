#pragma once
// The forms of the Formularios table as the print paths see them: which
// forms the current user may print, a form's stream by RECNO, and the
// variables a form asks before it prints (CadVrf), remembered per user.

#include <cstdint>

#include "base/tovvar.h"

class CTF_Form;
class CTForm_Data;
class CTovJan;
class TovGrd;
class wxEvent;
class wxItemContainer;
class wxWindow;

// The names (shown) and RECNOs (keys, base 1) of the forms of that class the
// current user may print: a DirForm row for the user or for every user (0 or
// NULL), or a DirFormGr row of one of the user's groups.
void FillFormChoice(wxItemContainer* choice, CTovVar& keys, const CTovVar& formClass);

// The stream (ARQUIVO) of the form; out is left as it was when there is no
// such form.
void LoadFormStream(int64_t recno, CTovVar& out);
// A whole form / only its header and properties, from a RECNO (a number) or
// from the stream itself (a binary value). Other references read nothing.
bool LoadForm(CTF_Form* form, const CTovVar& reference);
bool LoadFormProperties(CTF_Form* form, const CTovVar& reference);

// Kinds of an asked variable (CAD_TIP).
enum FormVariableKind : int32_t {
  kVariableText = 0,
  kVariableNumber = 1,
  kVariableDate = 2,
  kVariableChoice = 3,
};

// The options of a choice variable: the default text split at ";", each
// piece trimmed (an empty one kept), a non-empty rest after the last ";".
// Other kinds: an empty list.
CTovVar ParseVariableChoices(int32_t kind, const CTovVar& options);

// The variable list of the last AskFormVariables: one list per variable,
// [1] name, [2] value, [3] mask, [4] kind, [5] choice options.
CTovVar& FormVariables();

// Loads the form's variables from the table, takes each one's default or the
// answer remembered under keyPrefix + name, lets the user edit them (unless
// quiet), publishes them in values and remembers them (unless quiet). Quiet:
// each value is the command-line option "VAR_" + name ("" without it).
// The "Variaveis" dialog needs a window to belong to: without a parent (a job
// with no screen behind it) the defaults and remembered answers are published
// as they are.
void AskFormVariables(wxWindow* parent, int64_t recno, CTForm_Data* values, const CTovVar& keyPrefix,
                      const char* tableName, bool quiet);

// The "Variaveis" dialog's grid (id 8193): one line per variable, columns
// "Variavel" (read-only), "Conteúdo" (text, number and date variables) and
// "Escolha" (choice variables), the cell of the other kind read-only.
constexpr int32_t kVariablesGridId = 8193;
int32_t VariablesGridLine(TovGrd* grid, int32_t code, int32_t a, int32_t b);
CTovVar& VariableNameCell(CTovVar& out, TovGrd* grid, int32_t line, int32_t column, const CTovVar* newValue);
CTovVar& VariableContentCell(CTovVar& out, TovGrd* grid, int32_t line, int32_t column, const CTovVar* newValue);
CTovVar& VariableChoiceCell(CTovVar& out, TovGrd* grid, int32_t line, int32_t column, const CTovVar* newValue);
// Before a cell is shown or edited: the content editor takes the line's mask
// and kind, the choice editor the line's options.
void VariablesGridEvent(CTovJan* screen, wxEvent* event);
