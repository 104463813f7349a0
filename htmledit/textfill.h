#pragma once
// The text fill (kind 2): an HTML text with field marks and macros printed
// inside a rectangle or ellipse. The text is filled from the form's values
// when the fill runs, laid out by the HTML renderer on the device, and may
// continue on the next area or page ("Paginador"). When the report goes to a
// text file the fill writes its text there too.

#include <cstdint>
#include <vector>

#include <wx/string.h>

#include "base/tovvar.h"
#include "reports/objecttypes.h"

class CTHtmlRenderer;

class CTFF_Text : public CTF_Fill {
 public:
  explicit CTFF_Text(CTF_Graphic* owner);
  // Frees the compiled macros.
  ~CTFF_Text() override;

  void OptionsDialog(wxWindow* window) override;
  void Draw(wxDC& dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2) override;
  bool Write(CTovOutStream& out) override;
  // Reads by the owner form's header version: older streams have no
  // paginator, "<MACRO>" tags, leader marks, no hyphenation and no line
  // spacing.
  bool Read(CTovInStream& in) override;
  void CompileMacro() override;
  // The compiled pieces run: texts as they are, each macro's output filled
  // as a template.
  CTovVar RunMacro() override;

  // After the dialog was confirmed: compile and run again.
  void Edited();

  CTovVar text{""};
  CTovVar output{""};
  // Empty text, or the list of HtmlMark::CompileForRuns: text pieces, field
  // marks (filled at every run) and compiled macros.
  CTovVar compiled{""};
  bool runPending = true;
  bool hyphenate = true;
  CTovVar lineSpacing{1};
  CTovVar paginator{0};
  // Where earlier drawings of the text stopped (device units from its top).
  std::vector<int32_t> pageBreaks;

 private:
  void FreeCompiled();
};

// Leader marks (the byte 0xA8 followed by one character) as TOV:FILL tags.
CTovVar FillMarksToHtml(const CTovVar& text);

// The renderer every text fill draws with (GUI thread).
CTHtmlRenderer& TextFillRenderer();

// The text fill's hyphenation routine: it never breaks a word.
int TextFillHyphenation(const wxString& word, wxUniChar hyphen, int lastFitting);

// Named values of the fill.
extern const char* const kTextFillLineSpacing;  // "Formulario_Espaçamento_Linha"
extern const char* const kTextFillSpaceUsed;    // "Formulario_Espaco_Usado"
// The continuation values of a paginator: prefix + five digits.
CTovVar PaginatorValueName(const char* prefix, int32_t paginator);
extern const char* const kPaginatorContinue;   // "Formulario_Paginador_Continua"
extern const char* const kPaginatorSpaceUsed;  // "Formulario_Paginador_Espaco_Usado"
extern const char* const kPaginatorFinal;      // "Formulario_Paginador_Final"
