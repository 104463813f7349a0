#pragma once
// The HTML renderer of report text fills and the read-only HTML views: the
// toolkit's renderer (the same engine as printing) with what report texts
// need on top of it: a settable base font size, a line-spacing percentage
// applied to every text line, a hyphenation character and routine, and the
// TOV:FILL tag, whose cell repeats a short text up to the end of its line
// (dot leaders).

#include <climits>
#include <cstdint>
#include <memory>

#include <wx/filesys.h>
#include <wx/html/htmlcell.h>
#include <wx/html/htmprint.h>
#include <wx/html/winpars.h>

// Called for a word that does not fit at the end of a line, with the word,
// the hyphenation character and the index of the last character that still
// fits (with the hyphen); a result above 0 breaks the word after that many
// characters, the first part ending in the hyphenation character.
using HyphenationRoutine = int (*)(const wxString& word, wxUniChar hyphen, int lastFitting);

// The cell of a TOV:FILL tag: repeats its text from where it stands to the
// end of the line. It stays on the line of the text before it; whatever
// follows it starts a new line.
class wxHtmlFillCell : public wxHtmlCell {
 public:
  // Measures the text with the DC's current font.
  wxHtmlFillCell(const wxString& text, wxDC& dc);

  void Layout(int w) override;
  void Draw(wxDC& dc, int x, int y, int view_y1, int view_y2, wxHtmlRenderingInfo& info) override;
  bool IsLinebreakAllowed() const override { return false; }

  const wxString& GetText() const { return text_; }
  int GetTextWidth() const { return textWidth_; }
  int GetAvailableWidth() const { return available_; }
  // How many copies of the text a drawing puts on the line.
  int CopyCount() const;

 private:
  wxString text_;
  int textWidth_ = 0;
  int available_ = 0;  // content width of the container at the last layout

  wxDECLARE_CLASS(wxHtmlFillCell);
  wxDECLARE_NO_COPY_CLASS(wxHtmlFillCell);
};

// Pictures of <img> tags, in the renderer of text fills and in every HTML
// window of the program. They are decoded by the program's own bounded
// decoding (the size read from the decoder's header first, at most
// kMaxImagePixels each), never by the toolkit's HTML image loading, and come
// only from the text itself (a data: address) or from a local file; an
// address on the network is not fetched. A picture that cannot be had is
// missing: its cell keeps the size the tag gives and shows nothing.
//
// Decoded pictures are kept once per address (a logo on every page of a
// report is decoded and held once, and drawn from the same picture on every
// page) while a cell uses them, within kMaxHtmlPictureBytes together.
constexpr int64_t kMaxHtmlPictureBytes = int64_t(512) << 20;
// A picture file or inline picture larger than this is not read.
constexpr int64_t kMaxHtmlPictureFileBytes = int64_t(64) << 20;
// No side of a picture's cell passes this many device units (1.4 m at
// 600 dpi), whatever its tag asks for.
constexpr int kMaxHtmlPictureSide = 32768;

struct HtmlPicture;

class wxHtmlPictureCell : public wxHtmlCell {
 public:
  // width, height: the tag's sizes in pixels (or percent of the line's width
  // for width when widthPercent), -1 when not given; scale: device units a
  // pixel.
  wxHtmlPictureCell(std::shared_ptr<HtmlPicture> picture, int width, bool widthPercent, int height, double scale);

  void Layout(int w) override;
  void Draw(wxDC& dc, int x, int y, int view_y1, int view_y2, wxHtmlRenderingInfo& info) override;
  // Whether a picture was had for the tag.
  bool HasPicture() const;

 private:
  std::shared_ptr<HtmlPicture> picture_;
  int percent_ = -1;
  int tagHeight_ = -1;

  wxDECLARE_NO_COPY_CLASS(wxHtmlPictureCell);
};

// Makes the parser (a renderer's or an HTML window's) take <img> tags as
// above instead of the toolkit's loading.
void UseProgramPictures(wxHtmlWinParser& parser);
// The bytes the decoded pictures held now take (for tests and the budget).
int64_t HtmlPictureBytesHeld();
// How many pictures the store has refused because they would pass
// kMaxHtmlPictureBytes (their cells show nothing), since the program
// started: a drawing compares it before and after to tell what it left out.
int64_t HtmlPicturesRefused();

class CTHtmlRenderer {
 public:
  CTHtmlRenderer();
  ~CTHtmlRenderer();
  CTHtmlRenderer(const CTHtmlRenderer&) = delete;
  CTHtmlRenderer& operator=(const CTHtmlRenderer&) = delete;

  // pixelScale enlarges what HTML gives in pixels (images, borders, spaces)
  // to the device; fonts are sized by the devices themselves.
  void SetDC(wxDC* dc, double pixelScale);
  // The rectangle: a width for the line layout and the height of one area.
  void SetSize(int width, int height);
  // Parses and lays out the text with the settings in force.
  void SetHtmlText(const wxString& html, const wxString& basePath = wxEmptyString, bool isDir = true);
  // Draws (when render is set) the part of the text that starts at from and
  // fits in the height, never cutting a line in two, at (x, y); returns where
  // that part ends: the next page break, or the total height when the text
  // ends within it. A line taller than the area is cut rather than drawn
  // never, so every call advances.
  int Render(int x, int y, int from, bool render, int to = INT_MAX);
  int GetTotalHeight() const;

  // Base font size in points (12 unless set).
  void SetBaseFontSize(int points);
  int GetBaseFontSize() const { return baseFontSize_; }
  // Every text line's height is its measured height × percent ÷ 100.
  void SetLineSpacing(int percent);
  int GetLineSpacing() const { return lineSpacing_; }
  // A null routine breaks no word.
  void SetHyphenation(wxUniChar hyphen, HyphenationRoutine routine);
  wxUniChar GetHyphenChar() const { return hyphen_; }
  HyphenationRoutine GetHyphenation() const { return hyphenate_; }

  wxHtmlContainerCell* GetCells() const { return cells_; }

 private:
  void Hyphenate();

  wxDC* dc_ = nullptr;
  double pixelScale_ = 1.0;
  int width_ = 1;
  int height_ = 1;
  int baseFontSize_ = 12;
  int lineSpacing_ = 100;
  wxUniChar hyphen_ = wxUniChar(0xAD);
  HyphenationRoutine hyphenate_ = nullptr;
  wxFileSystem fs_;
  wxHtmlWinParser parser_;
  wxHtmlDCRenderer renderer_;
  wxHtmlContainerCell* cells_ = nullptr;  // owned; the toolkit renderer only draws them
};
