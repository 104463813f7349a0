#include "htmledit/htmlcells.h"

#include <algorithm>

#include <wx/dc.h>
#include <wx/html/htmlpars.h>
#include <wx/html/htmltag.h>
#include <wx/html/m_templ.h>

wxIMPLEMENT_CLASS(wxHtmlFillCell, wxHtmlCell);

namespace {

// The toolkit keeps a cell's sizes and a word's text to itself; line
// spacing and hyphenation change them between parsing and layout.
struct CellFields : wxHtmlCell {
  static constexpr int wxHtmlCell::*kWidth = &CellFields::m_Width;
  static constexpr int wxHtmlCell::*kHeight = &CellFields::m_Height;
  static constexpr int wxHtmlCell::*kDescent = &CellFields::m_Descent;
};

struct WordFields : wxHtmlWordCell {
  static constexpr wxString wxHtmlWordCell::*kWord = &WordFields::m_Word;
};

// Ends the line of a fill cell, as a pair. The first is laid out as wide as
// the whole line, so it never fits behind the fill cell and the toolkit's
// line layout starts a new line before it. The second has no width and
// allows a break before it: whatever the text glues to the tag (a word with
// no space before it) then finds the first one's line full and starts a line
// of its own, at the left edge. Neither has height or draws anything, and
// neither adds to the width a table column asks for.
class FillLineEndCell : public wxHtmlCell {
 public:
  explicit FillLineEndCell(bool claimsLine) : claimsLine_(claimsLine) {}
  void Layout(int w) override
  {
    wxHtmlCell::Layout(w);
    m_Width = claimsLine_ ? std::max(w, 1) : 0;
    m_Height = 0;
    m_Descent = 0;
  }
  bool IsLinebreakAllowed() const override { return true; }
  int GetMaxTotalWidth() const override { return 0; }
  void Draw(wxDC&, int, int, int, int, wxHtmlRenderingInfo&) override {}

 private:
  bool claimsLine_;
};

// An indentation of a container (wxHTML_INDENT_LEFT or _RIGHT) in pixels.
int Indent(const wxHtmlContainerCell* container, int side)
{
  if (!container)
    return 0;
  int indent = container->GetIndent(side);
  if (container->GetIndentUnits(side) == wxHTML_UNITS_PERCENT)
    indent = indent * container->GetWidth() / 100;
  return indent;
}

void SpaceLines(wxHtmlCell* cell, int percent)
{
  for (; cell; cell = cell->GetNext()) {
    if (!cell->IsTerminalCell()) {
      SpaceLines(cell->GetFirstChild(), percent);
      continue;
    }
    if (!wxDynamicCast(cell, wxHtmlWordCell) && !wxDynamicCast(cell, wxHtmlFillCell))
      continue;
    const int height = cell->GetHeight();
    const int spaced = int(int64_t(height) * percent / 100);
    // The extra space goes below the baseline, so the text keeps its place
    // at the top of its taller line.
    int descent = cell->GetDescent() + (spaced - height);
    if (descent < 0)
      descent = 0;
    cell->*CellFields::kHeight = spaced;
    cell->*CellFields::kDescent = std::min(descent, spaced);
  }
}

}  // namespace

// ---- fill cell -------------------------------------------------------------------------

wxHtmlFillCell::wxHtmlFillCell(const wxString& text, wxDC& dc) : text_(text)
{
  wxCoord w = 0, h = 0, descent = 0;
  if (!text_.empty())
    dc.GetTextExtent(text_, &w, &h, &descent);
  textWidth_ = w;
  m_Width = 1;
  m_Height = h;
  m_Descent = descent;
}

void wxHtmlFillCell::Layout(int w)
{
  wxHtmlCell::Layout(w);
  available_ = w;
  m_Width = 1;
}

int wxHtmlFillCell::CopyCount() const
{
  // The line's right edge in the container's coordinates.
  const int room = Indent(GetParent(), wxHTML_INDENT_LEFT) + available_ - m_PosX;
  if (textWidth_ <= 0 || textWidth_ >= room)
    return 0;
  int k = 0;
  while (int64_t(k) * textWidth_ + textWidth_ < room)
    ++k;
  return k;
}

void wxHtmlFillCell::Draw(wxDC& dc, int x, int y, int, int, wxHtmlRenderingInfo&)
{
  const int copies = CopyCount();
  for (int k = 0; k < copies; ++k)
    dc.DrawText(text_, x + m_PosX + k * textWidth_, y + m_PosY);
}

// ---- the TOV:FILL tag ------------------------------------------------------------------

class wxHTML_Handler_FILL : public wxHtmlWinTagHandler {
 public:
  wxString GetSupportedTags() override { return wxASCII_STR("TOV:FILL"); }
  bool HandleTag(const wxHtmlTag& tag) override
  {
    wxString text = tag.GetParam(wxASCII_STR("TEXT"));
    wxHtmlContainerCell* container = m_WParser->GetContainer();
    container->InsertCell(new wxHtmlFillCell(text, *m_WParser->GetDC()));
    container->InsertCell(new FillLineEndCell(true));
    container->InsertCell(new FillLineEndCell(false));
    return false;
  }
};

// Registered through the run-time class information, so every HTML parser
// created afterwards knows the tag.
class wxHTML_ModuleTovFill : public wxHtmlTagsModule {
 public:
  void FillHandlersTable(wxHtmlWinParser* parser) override { parser->AddTagHandler(new wxHTML_Handler_FILL); }

 private:
  wxDECLARE_DYNAMIC_CLASS(wxHTML_ModuleTovFill);
};

wxIMPLEMENT_DYNAMIC_CLASS(wxHTML_ModuleTovFill, wxHtmlTagsModule);

// ---- renderer ----------------------------------------------------------------------------

CTHtmlRenderer::CTHtmlRenderer() { parser_.SetFS(&fs_); }

CTHtmlRenderer::~CTHtmlRenderer() { delete cells_; }

void CTHtmlRenderer::SetDC(wxDC* dc, double pixelScale)
{
  dc_ = dc;
  pixelScale_ = pixelScale > 0 ? pixelScale : 1.0;
  // The devices of this system size fonts at their own resolution (the
  // page DC draws a 12-point font 100 units high at 600 dpi): only pixel
  // measures are scaled.
  parser_.SetDC(dc_, pixelScale_, 1.0);
  renderer_.SetDC(dc_, pixelScale_, 1.0);
}

void CTHtmlRenderer::SetSize(int width, int height)
{
  width_ = std::max(width, 1);
  height_ = std::max(height, 1);
  renderer_.SetSize(width_, height_);
}

void CTHtmlRenderer::SetBaseFontSize(int points) { baseFontSize_ = points > 0 ? points : 12; }

void CTHtmlRenderer::SetLineSpacing(int percent) { lineSpacing_ = percent > 0 ? percent : 100; }

void CTHtmlRenderer::SetHyphenation(wxUniChar hyphen, HyphenationRoutine routine)
{
  hyphen_ = hyphen;
  hyphenate_ = routine;
}

void CTHtmlRenderer::SetHtmlText(const wxString& html, const wxString& basePath, bool isDir)
{
  if (!dc_)
    return;
  delete cells_;
  cells_ = nullptr;
  fs_.ChangePathTo(basePath, isDir);
  parser_.SetStandardFonts(baseFontSize_);
  cells_ = static_cast<wxHtmlContainerCell*>(parser_.Parse(html));
  if (!cells_)
    return;
  if (lineSpacing_ != 100)
    SpaceLines(cells_->GetFirstChild(), lineSpacing_);
  renderer_.SetHtmlCell(*cells_);
  if (hyphenate_)
    Hyphenate();
}

int CTHtmlRenderer::GetTotalHeight() const { return cells_ ? cells_->GetHeight() : 0; }

int CTHtmlRenderer::Render(int x, int y, int from, bool render, int to)
{
  if (!cells_ || !dc_)
    return 0;
  const int total = GetTotalHeight();
  if (from >= total)
    return total;
  int stop = renderer_.FindNextPageBreak(from);
  if (stop == wxNOT_FOUND || stop <= from)
    stop = from + height_;
  if (stop > total)
    stop = total;
  if (render)
    renderer_.Render(x, y, from, std::min(stop, to));
  return stop;
}

// ---- hyphenation ---------------------------------------------------------------------------

namespace {

struct HyphenationPass {
  wxDC& dc;
  wxUniChar hyphen;
  HyphenationRoutine routine;
  wxHtmlRenderingInfo info;
  wxDefaultHtmlRenderingStyle style;
  bool changed = false;

  HyphenationPass(wxDC& dc, wxUniChar hyphen, HyphenationRoutine routine) : dc(dc), hyphen(hyphen), routine(routine)
  {
    info.SetStyle(&style);
  }

  // Keeps the DC's font as drawing would have it at each cell.
  void Walk(wxHtmlContainerCell* container)
  {
    const int right = container->GetWidth() - Indent(container, wxHTML_INDENT_RIGHT);
    wxHtmlCell* previous = nullptr;  // last visible cell of the line before
    for (wxHtmlCell* cell = container->GetFirstChild(); cell; cell = cell->GetNext()) {
      if (!cell->IsTerminalCell()) {
        Walk(static_cast<wxHtmlContainerCell*>(cell));
        previous = nullptr;
        continue;
      }
      if (cell->IsFormattingCell()) {
        cell->DrawInvisible(dc, 0, 0, info);
        continue;
      }
      auto* word = wxDynamicCast(cell, wxHtmlWordCell);
      if (word && previous && cell->GetPosX() <= previous->GetPosX())
        Consider(container, word, right - (previous->GetPosX() + previous->GetWidth()));
      previous = cell;
    }
  }

  // A word that went to a new line although part of it fits behind the
  // line before.
  void Consider(wxHtmlContainerCell* container, wxHtmlWordCell* word, int room)
  {
    wxString text = word->*WordFields::kWord;
    if (text.length() < 2 || room <= 0)
      return;
    int lastFitting = -1;
    for (size_t i = 0; i + 1 < text.length(); ++i) {
      wxCoord w = 0, h = 0;
      dc.GetTextExtent(text.Left(i + 1) + wxString(hyphen), &w, &h);
      if (w > room)
        break;
      lastFitting = int(i);
    }
    if (lastFitting < 0)
      return;
    const int at = routine(text, hyphen, lastFitting);
    if (at <= 0 || size_t(at) >= text.length())
      return;
    wxString first = text.Left(size_t(at)) + wxString(hyphen);
    wxString rest = text.Mid(size_t(at));
    wxCoord w = 0, h = 0, descent = 0;
    dc.GetTextExtent(first, &w, &h, &descent);
    word->*WordFields::kWord = first;
    word->*CellFields::kWidth = w;
    auto* second = new wxHtmlWordCell(rest, dc);
    // Heights stay those of the word (line spacing was applied to it).
    second->*CellFields::kHeight = word->GetHeight();
    second->*CellFields::kDescent = word->GetDescent();
    second->SetParent(container);
    second->SetNext(word->GetNext());
    word->SetNext(second);
    changed = true;
  }
};

}  // namespace

void CTHtmlRenderer::Hyphenate()
{
  // Each break moves the lines after it; a routine that keeps breaking
  // stops after a bounded number of layouts.
  for (int round = 0; round < 16; ++round) {
    HyphenationPass pass(*dc_, hyphen_, hyphenate_);
    pass.Walk(cells_);
    if (!pass.changed)
      break;
    cells_->Layout(width_ + 1);  // the layout is cached per width
    renderer_.SetHtmlCell(*cells_);
  }
}
