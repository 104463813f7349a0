#pragma once
// The password questions of the start of a program: the administrator
// password the schema upkeep asks before it changes the database, and the
// master word that creates a missing database. They stand on the screen
// layer alone, so that any program built on the framework uses them:
//
//   SetAdminPasswordPrompt(AskAdminPasswordScreen);   // database/upkeep.h
//   int32_t ask = 1;
//   UpdateGenerators(ask) && UpdateTables(ask);
//
// A status window (CTovSta) that is the top window while a question is up
// is hidden meanwhile and shown again afterwards: it stays above every other
// window and would cover the question.

#include "base/tovvar.h"

// A modal screen titled title with one page and one hidden-text field
// "Senha" (at most 35 characters, letters turned to upper case). True when
// the user confirmed; password then holds what was typed.
bool AskPasswordScreen(const char* title, const char* page, CTovVar& password);

// The administrator password of the schema upkeep (page "Senha para
// atualizar base de dados"), in the form SetAdminPasswordPrompt takes.
bool AskAdminPasswordScreen(const char* title, CTovVar& password);
