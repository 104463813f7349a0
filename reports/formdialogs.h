#pragma once
// The paper dialog of a form and the layout dialog of a class. Both are
// modal record screens; the paper dialog offers the papers of the system's
// default printer and fills in the size of the chosen one.

#include <cstdint>

class CTovJan;
class wxEvent;

// Id of the paper choice of the form dialog.
constexpr int32_t kPaperChoiceId = 1280;
// The printer's paper number of a user-defined size.
constexpr int32_t kUserPaperCode = 256;

// Handler of the paper choice: a listed paper gives its width and height
// and locks both edits; the user-defined size unlocks them.
void PaperChoiceChanged(CTovJan* screen, wxEvent* event);
