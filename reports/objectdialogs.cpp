// Option dialogs of the drawn objects and of the fills without macros.
#include "reports/fills.h"
#include "reports/graphics.h"

void CTFG_Line::OptionsDialog(wxWindow*) {}
void CTFG_Rectangle::OptionsDialog(wxWindow*) {}
void CTFG_Circle::OptionsDialog(wxWindow*) {}
void CTFF_Brush::OptionsDialog(wxWindow*) {}
void CTFF_FilledArea::OptionsDialog(wxWindow*) {}
