#pragma once
// "Cadastro de Formulários": the modal register of the report forms of one
// class. Forms are created, named, deleted and opened in the designer there,
// and each form keeps who may print it (users in DirForm, user groups in
// DirFormGr) and the variables it asks before printing (CadVrf). The form
// pickers of the screens reach it through their form-register hook, which
// this module installs.

#include <cstdint>

#include "base/tovvar.h"

class CTForm_Data;
class CTovCad;
class CTovJan;
class CTovPeg;
class CTovTable;
class HtmlMark;
class wxEvent;
class wxWindow;

// What the open register was given, for its handlers and the designer.
struct FormRegisterState {
  CTovVar formClass{""};
  CTovVar nameSearch{""};
  CTForm_Data* values = nullptr;
  CTovVar* classDefinitions = nullptr;
  CTovVar* propertyDefinitions = nullptr;
  HtmlMark* marks = nullptr;
  CTovTable* table = nullptr;  // over Formularios while the register runs
};
FormRegisterState& CurrentFormRegister();

// Runs the register modally; 1 after "Confirmar", else 0. rights: 1 edit,
// 2 insert, 4 delete, 16 print ("Confirmar" is always there).
int32_t OpenFormRegister(wxWindow* parent, CTovVar formClass, CTForm_Data* values, CTovVar* classDefinitions,
                         int32_t rights, CTovVar* propertyDefinitions, HtmlMark* marks);

constexpr int32_t kFormAccessToolId = 63824;
constexpr int32_t kEditFormDesignButtonId = 4096;

void SetupFormsList(CTovCad* list);
// Handlers on the register list: a new row takes the register's class; an
// edit opens the form's edit screen.
void SetNewFormClass(CTovJan* list, wxEvent* event);
void EditFormRecord(CTovJan* list, wxEvent* event);
void BuildFormEditScreen(CTovPeg* screen);
// The tool "Listar formulários e usuários com acesso".
void ListFormAccess(CTovJan* list, wxEvent* event);

// Writes the access list of the register's class: per form and user
// "NOME;CAD_NOM", or ";<Todos>" / ";<Nenhum>", lines ending CR LF. False,
// after telling the user, when the file could not be written.
bool WriteFormAccessList(CTovVar fileName);
