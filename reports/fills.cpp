#include "reports/fills.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <wx/dc.h>
#include <wx/font.h>

#include "base/dbhelpers.h"
#include "base/serialize.h"
#include "macro/macrohost.h"
#include "platform/textconv.h"
#include "reports/form.h"
#include "reports/formvalues.h"
#include "reports/graphics.h"

namespace {

CTF_Fill* NewBrush(CTF_Graphic* owner) { return new CTFF_Brush(owner); }
CTF_Fill* NewFilledArea(CTF_Graphic* owner) { return new CTFF_FilledArea(owner); }

FillTypeEntry gBrushEntry(kFillBrush, "&Padrão", &NewBrush);
FillTypeEntry gFilledAreaEntry(kFillArea, "&Preenchimendo de área", &NewFilledArea);

// Little-endian fields of a record read whole.
int32_t Int32At(const unsigned char* p)
{
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// A line built piece by piece of which only the columns [from, to) are
// kept: pieces before the window are counted, not copied, and nothing is
// copied past its end.
struct LineSlice {
  int64_t from;
  int64_t to;
  int64_t at = 0;  // column of the next piece
  std::string text;

  void Add(const std::string& piece, int64_t times = 1)
  {
    const int64_t u = int64_t(piece.size());
    if (u == 0 || times <= 0)
      return;
    if (at < from) {
      const int64_t skipped = std::min((from - at) / u, times);
      at += skipped * u;
      times -= skipped;
    }
    for (; times > 0 && at < to; --times, at += u) {
      const int64_t b = std::max<int64_t>(from - at, 0), e = std::min<int64_t>(u, to - at);
      if (e > b)
        text.append(piece, size_t(b), size_t(e - b));
    }
    at += times * u;
  }
};

// The first n characters of t: all of it when n is negative or too large.
std::string Head(const std::string& t, int32_t n)
{
  return n < 0 ? t : t.substr(0, size_t(n));
}

// The last n characters of t (none for n below 1).
std::string Tail(const std::string& t, int32_t n)
{
  if (n < 1)
    return std::string();
  return size_t(n) >= t.size() ? t : t.substr(t.size() - size_t(n));
}

// pos reduced into (0, u] by whole units, as a loop of subtractions would;
// a negative pos (a negative shift, or a gap below nothing) is brought up
// into [0, u) by whole units the same way, so no line grows by its shift.
double Reduce(double pos, double u)
{
  if (pos > u)
    pos -= u * (std::ceil(pos / u) - 1);
  else if (pos < 0)
    pos += u * std::ceil(-pos / u);
  return std::clamp(pos, 0.0, u);
}

// Characters measured together for the advance of one.
constexpr int32_t kAdvanceRun = 64;

}  // namespace

CTF_Fill* NewDefaultFill(CTF_Graphic* owner) { return new CTFF_Brush(owner); }

// ---- macro fills -----------------------------------------------------------------

CTF_MacroFill::CTF_MacroFill(CTF_Graphic* owner, int32_t kind) : CTF_Fill(owner, kind) {}

CTF_MacroFill::~CTF_MacroFill()
{
  if (!compiledMacro.IsText())
    FreeMacro(compiledMacro);
}

void CTF_MacroFill::CompileMacro()
{
  DebugTrace("ctovffill", 0, macro.IsText() ? macro.GetText() : "");
  if (!compiledMacro.IsText())
    FreeMacro(compiledMacro);
  compiledMacro = CompileFormMacro(owner->form, macro);
}

CTovVar CTF_MacroFill::RunMacro()
{
  if (compiledMacro.IsText())
    return CTovVar("");
  return ::RunMacro(compiledMacro, owner->form->values);
}

bool CTF_MacroFill::MacroDue() const { return runPending || owner->form->runFillMacros; }

CTovVar CTF_MacroFill::RunIfDue()
{
  if (!MacroDue())
    return CTovVar();
  runPending = false;
  if (compiledMacro.IsText())
    CompileMacro();
  return RunMacro();
}

void CTF_MacroFill::Edited()
{
  if (!compiledMacro.IsText())
    FreeMacro(compiledMacro);
  compiledMacro = CTovVar("");
  runPending = true;
  owner->SetModified(true);
}

// ---- brush -----------------------------------------------------------------------

void CTFF_Brush::Draw(wxDC& dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
  if (colour == kNoColour)
    return;
  dc.SetBrush(wxBrush(wxColour((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF), wxBrushStyle(style)));
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.DrawRectangle(x1, y1, x2 - x1, y2 - y1);
  dc.SetPen(wxNullPen);
  dc.SetBrush(wxNullBrush);
}

bool CTFF_Brush::Write(CTovOutStream& out)
{
  if (!CTF_Fill::Write(out))
    return false;
  out.WriteUInt32(colour);
  return out.WriteInt32(style);
}

bool CTFF_Brush::Read(CTovInStream& in)
{
  uint32_t c = 0;
  int32_t s = 0;
  if (!in.ReadUInt32(c) || !in.ReadInt32(s) || !in.Ok())
    return false;
  colour = c;
  style = s;
  return true;
}

// ---- filled area -----------------------------------------------------------------

bool CTFF_FilledArea::Write(CTovOutStream& out)
{
  static const char zeros[128] = {};
  if (!CTF_Fill::Write(out))
    return false;
  out.WriteInt32(reserved);
  out.Write(zeros, 4);
  out.WriteInt32(columns);
  out.WriteInt32(TruncToInt32(shift));
  out.WriteUInt8(lineBefore ? 1 : 0);
  out.WriteUInt8(lineAfter ? 1 : 0);
  out.WriteInt32(fillDistance);
  out.WriteInt32(fontSize);
  if (!out.Write(zeros, 128))
    return false;
  return WriteVarToStream(out, text);
}

bool CTFF_FilledArea::Read(CTovInStream& in)
{
  unsigned char r[kRecordSize];
  if (!in.ReadExact(r, sizeof(r)) || !in.Ok())
    return false;
  reserved = Int32At(r);
  columns = Int32At(r + 8);
  shift = Int32At(r + 12);
  lineBefore = r[16] != 0;
  lineAfter = r[17] != 0;
  fillDistance = Int32At(r + 18);
  fontSize = Int32At(r + 22);
  CTovVar value = ReadVarFromStream(in);
  if (!in.Ok() || !value.IsText())
    return false;
  text = value;
  return true;
}

std::vector<std::string> CTFF_FilledArea::Lines(int32_t cols, int32_t rows)
{
  return Lines(cols, rows, Window());
}

std::vector<std::string> CTFF_FilledArea::Lines(int32_t cols, int32_t rows, const Window& window)
{
  std::vector<std::string> lines;
  const std::string t = text.IsText() ? text.GetText() : "";
  const int32_t len = int32_t(t.size());
  gap = 0;
  if (len < 1 || rows <= 0 || cols <= 0)
    return lines;
  double s = shift;
  double pos = 0;
  int64_t row = 0;  // the row the next line is
  LineSlice slice{window.firstColumn, window.endColumn, 0, std::string()};
  // Keeps a finished row when it lies in the window.
  auto keep = [&](LineSlice& line) {
    if (row >= window.firstRow && row < window.endRow)
      lines.push_back(std::move(line.text));
    ++row;
  };
  auto wanted = [&] { return row >= window.firstRow && row < window.endRow; };

  if (lineBefore) {
    int32_t n = cols / len, r = cols % len;
    if (columns == 0 && s >= 1) {
      int32_t m = 2 * len;
      if (m < 8 && m != 6)
        m = 8;
      const double limit = cols - m;
      // Fewer steps of one than the loop would take, the same result.
      if (limit < rows * s)
        s -= std::floor((rows * s - limit - 1e-9) / rows) + 1;
      while (limit < rows * s)
        s -= 1;
      n = TruncToInt32((cols - rows * s) * 0.5 / len + 1);
      pos = double(n - 1) * len;
      r = 0;
      gap = cols;
    }
    LineSlice line = slice;
    if (wanted()) {
      line.Add(t, std::max(n, 0));
      line.Add(Head(t, r));
    }
    keep(line);
    pos += s;
    --rows;
  }
  if (columns > 0) {
    gap = cols / columns - len + 1;
    if (columns == 1 && rows > 0)
      s = double(gap) / rows;
  }
  bool finalLine = false;
  if (lineAfter && rows > 0) {
    --rows;
    finalLine = true;
  }
  const std::string gapped = t + std::string(size_t(std::max(gap, 0)), ' ');
  std::string unit = gapped;
  const int32_t distance = fillDistance < 1 ? -1 : fillDistance;
  int32_t k = distance;
  for (; rows > 0 && row < window.endRow; --rows) {
    if (k == 0)
      unit = t;
    const int32_t u = int32_t(unit.size());
    pos = Reduce(pos, u);
    LineSlice line = slice;
    if (wanted()) {
      const int32_t width = TruncToInt32(cols - pos);
      const int32_t n = width / u, r = width % u;
      line.Add(Tail(unit, TruncToInt32(pos)));
      line.Add(unit, std::max(n, 0));
      if (r != 0)
        line.Add(Head(t, r));
    }
    keep(line);
    pos += s;
    if (k >= 0) {
      if (k == 0) {
        k = distance;
        unit = gapped;
      } else {
        --k;
      }
    }
  }
  if (finalLine && rows == 0 && wanted()) {
    LineSlice line = slice;
    if (columns == 0 && pos > 2.0 * cols + len) {
      // A text that would start more than a whole area beyond the area is
      // not drawn: its blanks alone would be gigabytes for a large shift.
      pos = cols;
    } else if (columns == 0 && pos >= 0) {
      line.Add(" ", TruncToInt32(pos));
    } else {
      pos = Reduce(pos, len);
      line.Add(Tail(t, TruncToInt32(pos)));
    }
    const int32_t width = TruncToInt32(cols - pos);
    line.Add(t, std::max(width / len, 0));
    if (width % len != 0)
      line.Add(Head(t, width % len));
    keep(line);
  }
  return lines;
}

void CTFF_FilledArea::Draw(wxDC& dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
  if (!text.IsText() || text.GetText()[0] == '\0')
    return;
  // The devices draw fonts at their size in points whatever their
  // resolution, so the size needs no scaling by the device's dots per inch.
  if (fontSize < 1)
    return;
  wxFont font(wxFontInfo(fontSize).Family(wxFONTFAMILY_TELETYPE).FaceName(ToWx("Courier New")));
  dc.SetFont(font);
  wxCoord cw = 0, ch = 0;
  dc.GetTextExtent(ToWx("W"), &cw, &ch);
  if (cw > 0 && ch > 0) {
    // Only the rows and characters the page can show are built: the area may
    // be far larger than the page (a row or character more on each side
    // covers glyphs that reach beyond their cell). The characters step by the
    // font's advance, measured over a run of them, which may be less than the
    // extent of one.
    wxCoord runWidth = 0, runHeight = 0;
    dc.GetTextExtent(wxString(size_t(kAdvanceRun), wxUniChar('W')), &runWidth, &runHeight);
    const double advance = runWidth > 0 ? double(runWidth) / kAdvanceRun : double(cw);
    Window window;
    const wxRect visible = VisibleDeviceArea(dc);
    window.firstRow = std::max<int64_t>((int64_t(visible.y) - y1) / ch - 1, 0);
    window.endRow = std::max<int64_t>((int64_t(visible.GetBottom()) - y1) / ch + 2, 0);
    window.firstColumn = std::max<int64_t>(int64_t((double(visible.x) - x1) / advance) - 1, 0);
    window.endColumn = std::max<int64_t>(int64_t((double(visible.GetRight()) - x1) / advance) + 2, 0);
    const std::vector<std::string> lines = Lines((x2 - x1) / cw, (y2 - y1) / ch, window);
    const int32_t x = TruncToInt32(x1 + double(window.firstColumn) * advance);
    int64_t y = y1 + window.firstRow * ch;
    for (const std::string& line : lines) {
      dc.DrawText(ToWx(line.c_str()), x, int32_t(y));
      y += ch;
    }
  }
  dc.SetFont(wxNullFont);
}
