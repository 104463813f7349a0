#include "htmledit/htmlcells.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include <wx/base64.h>
#include <wx/dc.h>
#include <wx/filename.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/uri.h>
#include <wx/html/htmlpars.h>
#include <wx/html/htmltag.h>
#include <wx/html/m_templ.h>

#include "reports/imageproc.h"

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
    if (!dynamic_cast<wxHtmlWordCell*>(cell) && !dynamic_cast<wxHtmlFillCell*>(cell))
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

// ---- pictures ----------------------------------------------------------------------------

struct HtmlPicture {
  wxBitmap bitmap;            // null: missing
  wxGraphicsBitmap graphics;  // made at the first drawing on a graphics context, then shared
  int64_t bytes = 0;
};

namespace {

// The pictures in use, by address; one no cell uses any more is dropped when
// room is needed.
class PictureStore {
 public:
  std::shared_ptr<HtmlPicture> Find(const std::string& key)
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = pictures_.find(key);
    return found == pictures_.end() ? nullptr : found->second;
  }
  // Whether bytes more fit, after the pictures nothing uses were dropped.
  bool MakeRoom(int64_t bytes)
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (held_ + bytes <= kMaxHtmlPictureBytes)
      return true;
    for (auto it = pictures_.begin(); it != pictures_.end();) {
      if (it->second.use_count() == 1) {
        held_ -= it->second->bytes;
        it = pictures_.erase(it);
      } else {
        ++it;
      }
    }
    return held_ + bytes <= kMaxHtmlPictureBytes;
  }
  void Keep(const std::string& key, const std::shared_ptr<HtmlPicture>& picture)
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto& slot = pictures_[key];
    if (slot)
      held_ -= slot->bytes;
    slot = picture;
    held_ += picture->bytes;
  }
  int64_t Held()
  {
    std::lock_guard<std::mutex> hold(lock_);
    return held_;
  }

 private:
  std::mutex lock_;
  std::map<std::string, std::shared_ptr<HtmlPicture>> pictures_;
  int64_t held_ = 0;
};

std::atomic<int64_t> gPicturesRefused{0};

PictureStore& Pictures()
{
  static PictureStore* store = new PictureStore();  // drawn from until the end
  return *store;
}

bool StartsWithNoCase(const wxString& text, const char* prefix)
{
  // Only the prefix's length is compared: an address may be megabytes long.
  const wxString start = text.Left(std::strlen(prefix));
  return start.IsSameAs(wxString::FromAscii(prefix), false);
}

// The bytes of a data: address (base64 or percent-escaped); false for
// anything else or more than kMaxHtmlPictureFileBytes.
bool InlineBytes(const wxString& src, std::string& bytes)
{
  const int comma = src.Find(wxUniChar(','));
  if (comma == wxNOT_FOUND)
    return false;
  const wxString meta = src.Mid(5, size_t(comma) - 5).Lower();
  const wxString body = src.Mid(size_t(comma) + 1);
  if (int64_t(body.length()) > kMaxHtmlPictureFileBytes * 4 / 3 + 4)
    return false;
  if (meta.EndsWith(wxString::FromAscii(";base64"))) {
    const wxScopedCharBuffer ascii = body.ToAscii();
    size_t failedAt = 0;
    wxMemoryBuffer decoded =
        wxBase64Decode(ascii.data(), ascii.length(), wxBase64DecodeMode_SkipWS, &failedAt);
    if (decoded.GetDataLen() == 0)
      return false;
    bytes.assign(static_cast<const char*>(decoded.GetData()), decoded.GetDataLen());
  } else {
    const wxScopedCharBuffer raw = wxURI::Unescape(body).To8BitData();
    bytes.assign(raw.data(), raw.length());
  }
  return !bytes.empty() && int64_t(bytes.size()) <= kMaxHtmlPictureFileBytes;
}

// The local file an address names (a file: address or a path, relative to
// the text's folder); false for an address with another scheme, which is
// never fetched.
bool LocalPath(const wxString& src, const wxString& base, wxString& path)
{
  if (StartsWithNoCase(src, "file:")) {
    path = wxFileName::URLToFileName(src).GetFullPath();
    return !path.empty();
  }
  if (src.StartsWith(wxString::FromAscii("//")))
    return false;
  // A scheme: letters before a colon, as in http:, ftp:, mailto:.
  const int colon = src.Find(wxUniChar(':'));
  if (colon > 0) {
    bool scheme = true;
    for (int i = 0; i < colon && scheme; ++i)
      scheme = wxIsalpha(src[size_t(i)]) || src[size_t(i)] == '+' || src[size_t(i)] == '-' || src[size_t(i)] == '.';
    if (scheme)
      return false;
  }
  path = wxURI::Unescape(src);
  if (!path.StartsWith(wxString::FromAscii("/"))) {
    wxString folder = base;
    if (StartsWithNoCase(folder, "file:"))
      folder = wxFileName::URLToFileName(folder).GetFullPath();
    if (folder.empty())
      return false;
    if (!folder.EndsWith(wxString::FromAscii("/")))
      folder += wxUniChar('/');
    path = folder + path;
  }
  return true;
}

// A regular file of at most kMaxHtmlPictureFileBytes, opened; key gets what
// tells this version of the file from another and size its length. -1 when
// it is no such file.
int OpenPictureFile(const wxString& path, std::string& key, size_t& size)
{
  const int fd = open(path.fn_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > kMaxHtmlPictureFileBytes) {
    close(fd);
    return -1;
  }
  size = size_t(st.st_size);
  key = "file:" + std::string(path.utf8_str()) + "|" + std::to_string(int64_t(st.st_size)) + "|" +
        std::to_string(int64_t(st.st_mtim.tv_sec)) + "." + std::to_string(int64_t(st.st_mtim.tv_nsec));
  return fd;
}

// Up to size bytes of the open file; closes it. False when nothing was read.
bool ReadPictureFile(int fd, size_t size, std::string& bytes)
{
  bytes.resize(size);
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = read(fd, &bytes[got], bytes.size() - got);
    if (n <= 0)
      break;
    got += size_t(n);
  }
  close(fd);
  bytes.resize(got);
  return got > 0;
}

// The picture of an address: from the store, or read, measured, decoded
// within the budget and kept. Null when it cannot be had.
std::shared_ptr<HtmlPicture> TakePicture(const wxString& src, const wxString& base)
{
  std::string bytes, key;
  if (StartsWithNoCase(src, "data:")) {
    key = std::string(src.utf8_str());
    if (auto known = Pictures().Find(key))
      return known;
    if (!InlineBytes(src, bytes))
      return nullptr;
  } else {
    wxString path;
    size_t size = 0;
    const int fd = LocalPath(src, base, path) ? OpenPictureFile(path, key, size) : -1;
    if (fd < 0)
      return nullptr;
    // A picture drawn on every page is read from the disk once.
    if (auto known = Pictures().Find(key)) {
      close(fd);
      return known;
    }
    if (!ReadPictureFile(fd, size, bytes))
      return nullptr;
  }
  uint64_t w = 0, h = 0;
  if (!DecodedImageSize(bytes.data(), bytes.size(), w, h))
    return nullptr;
  // The decoded pixels and the bitmap made of them, 4 bytes a pixel each.
  const int64_t need = int64_t(w * h * 4);
  if (!Pictures().MakeRoom(2 * need)) {
    ++gPicturesRefused;
    return nullptr;
  }
  wxImage image;
  if (!DecodeImageBytes(image, bytes.data(), bytes.size()))
    return nullptr;
  bytes = std::string();
  auto picture = std::make_shared<HtmlPicture>();
  picture->bitmap = wxBitmap(image);
  if (!picture->bitmap.IsOk())
    return nullptr;
  // The key (a whole inline address) is held as long as the picture.
  picture->bytes = need + int64_t(key.size());
  Pictures().Keep(key, picture);
  return picture;
}

int PictureSide(double v) { return int(std::clamp(v, 0.0, double(kMaxHtmlPictureSide))); }

class PictureTagHandler : public wxHtmlWinTagHandler {
 public:
  wxString GetSupportedTags() override { return wxASCII_STR("IMG"); }
  bool HandleTag(const wxHtmlTag& tag) override
  {
    if (!tag.HasParam(wxASCII_STR("SRC")))
      return false;
    int width = -1, height = -1;
    bool widthPercent = false, heightPercent = false;
    if (!tag.HasParam(wxASCII_STR("WIDTH")) ||
        !tag.GetParamAsIntOrPercent(wxASCII_STR("WIDTH"), &width, widthPercent) || width < 0)
      width = -1;
    if (!tag.HasParam(wxASCII_STR("HEIGHT")) ||
        !tag.GetParamAsIntOrPercent(wxASCII_STR("HEIGHT"), &height, heightPercent) || height < 0 || heightPercent)
      height = -1;
    const wxString base = m_WParser->GetFS() ? m_WParser->GetFS()->GetPath() : wxString();
    std::shared_ptr<HtmlPicture> picture = TakePicture(tag.GetParam(wxASCII_STR("SRC")), base);
    double scale = m_WParser->GetPixelScale();
    if (!(scale > 0))
      scale = 1.0;
    m_WParser->GetContainer()->InsertCell(new wxHtmlPictureCell(picture, width, widthPercent, height, scale));
    return false;
  }
};

}  // namespace

wxHtmlPictureCell::wxHtmlPictureCell(std::shared_ptr<HtmlPicture> picture, int width, bool widthPercent, int height,
                                     double scale)
    : picture_(std::move(picture)), tagHeight_(height)
{
  double w = 0, h = 0;
  if (picture_) {
    w = picture_->bitmap.GetWidth() * scale;
    h = picture_->bitmap.GetHeight() * scale;
  }
  if (widthPercent) {
    percent_ = std::min(width, 100);
  } else if (width >= 0) {
    // One size given: the other follows the picture's proportions.
    if (height < 0 && picture_ && w > 0)
      h = h * (width * scale) / w;
    w = width * scale;
  }
  if (height >= 0) {
    if (width < 0 && !widthPercent && picture_ && h > 0)
      w = w * (height * scale) / h;
    h = height * scale;
  }
  m_Width = PictureSide(w);
  m_Height = PictureSide(h);
}

bool wxHtmlPictureCell::HasPicture() const { return picture_ != nullptr; }

void wxHtmlPictureCell::Layout(int w)
{
  if (percent_ >= 0) {
    const double width = double(std::max(w, 0)) * percent_ / 100;
    if (tagHeight_ < 0 && picture_ && picture_->bitmap.GetWidth() > 0)
      m_Height = PictureSide(width * picture_->bitmap.GetHeight() / picture_->bitmap.GetWidth());
    m_Width = PictureSide(width);
  }
  wxHtmlCell::Layout(w);
}

void wxHtmlPictureCell::Draw(wxDC& dc, int x, int y, int, int, wxHtmlRenderingInfo&)
{
  if (!picture_ || m_Width <= 0 || m_Height <= 0)
    return;
  const double left = x + m_PosX, top = y + m_PosY;
  if (wxGraphicsContext* gc = dc.GetGraphicsContext()) {
    // The same graphics bitmap for every drawing: recorded pages and the PDF
    // refer to one picture instead of a copy each.
    if (picture_->graphics.IsNull())
      picture_->graphics = gc->CreateBitmap(picture_->bitmap);
    gc->DrawBitmap(picture_->graphics, left, top, m_Width, m_Height);
    return;
  }
  std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::CreateFromUnknownDC(dc));
  if (gc)
    gc->DrawBitmap(picture_->bitmap, left, top, m_Width, m_Height);
}

void UseProgramPictures(wxHtmlWinParser& parser) { parser.AddTagHandler(new PictureTagHandler); }

int64_t HtmlPictureBytesHeld() { return Pictures().Held(); }

int64_t HtmlPicturesRefused() { return gPicturesRefused; }

// ---- renderer ----------------------------------------------------------------------------

CTHtmlRenderer::CTHtmlRenderer()
{
  parser_.SetFS(&fs_);
  UseProgramPictures(parser_);
}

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
      auto* word = dynamic_cast<wxHtmlWordCell*>(cell);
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
