#pragma once
// Auto texts: named HTML snippets of the table AutoTexto, grouped by the
// document class of the HTML editor window. F2 (or the "Auto texto" tool)
// picks one from a record list, F3 turns the word before the caret into the
// auto text of that name, F4 stores the selection as a new auto text. A text
// marked PROCESSAR = "S" is filled from the window's named values before it
// goes in, and its alternative blocks "[[NAME^first^second]]" are then
// resolved: the named value NAME chooses the alternative (numbered from 0).
//
// The commands work on the open editor window; the window calls them only
// while gAutoTextEnabled is on.

#include <cstdint>

#include "base/tovvar.h"

class CTovPeg;
class wxWindow;

// The record list "Auto Texto" of the class; its modal result (non-zero when
// the user confirmed a record). With recno, the list starts on that record
// (its form opens at once) and recno receives the list's record afterwards.
int32_t AutoTextList(wxWindow* parent, const CTovVar& documentClass, CTovVar* recno);
// The fields of the auto-text form on a screen over the open AutoTexto table.
void AutoTextForm(CTovPeg* screen);

void PickAutoText();
void ExpandAutoText();
void NewAutoTextFromSelection();
// Resolves every alternative block from the caret to the end of the document
// with the window's named values; the caret returns where it was.
void ResolveAlternatives(const char* open, const char* close);

// The alternative a block's HTML ("[[NAME^a^b]]") gives for the named values:
// alternative n for the number n of NAME, 0 for a missing or text value, the
// empty text when there is no such alternative.
CTovVar ChooseAlternative(const std::string& block, class CTForm_Data* values);
