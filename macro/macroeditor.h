#pragma once
// The macro editor: a styled text control coloured for the macro language,
// with the value interface of the screen controls, and the modal dialog
// "Edição de macro" around it.

// wx's styled-text header gives its window name as a narrow literal default
// argument, which does not compile while implicit narrow-to-wxString
// conversion is switched off. It is read with the conversion available, so
// this header comes before every other wx header of a source file.
#ifdef wxNO_IMPLICIT_WXSTRING_ENCODING
#ifdef _WX_WXSTRING_H__
#error "macro/macroeditor.h must be included before any wx header"
#endif
#undef wxNO_IMPLICIT_WXSTRING_ENCODING
#include <wx/stc/stc.h>
#define wxNO_IMPLICIT_WXSTRING_ENCODING
#else
#include <wx/stc/stc.h>
#endif

#include <cstdint>

#include "base/tovvar.h"
#include "screens/tovctrl.h"

class CTForm_Data;
class CTovPeg;
class wxChoice;

class CTEdiStl : public wxStyledTextCtrl, public CTovCtrl {
 public:
  CTEdiStl(wxWindow* parent, int32_t id, int32_t width, int32_t height);
  ~CTEdiStl() override;

  void SetValue(const CTovVar& value) override;
  CTovVar GetValue() override;
  wxWindow* GetWindow() override { return this; }
  // The text differs bytewise from the value last set.
  bool IsModified() override;
  void SetReadOnly(bool readOnly) override;

  // Colour and face of one lexer style, made visible.
  void SetStyle(int32_t style, const wxColour& colour, bool bold, bool italic, bool underline);

 private:
  CTovVar baseline_;
};

// Runs the dialog on a copy of text; the edited text when the user
// confirmed (and *confirmed true), else text unchanged.
CTovVar EditMacro(wxWindow* parent, const CTovVar& text, CTForm_Data* table, bool* confirmed = nullptr);

// The open dialog's parts (all null when none is open): only one macro
// editing dialog is open at a time.
struct EditMacroParts {
  CTovPeg* screen = nullptr;
  CTEdiStl* editor = nullptr;
  wxChoice* variables = nullptr;
  wxChoice* functions = nullptr;
};
const EditMacroParts& GetEditMacroParts();
