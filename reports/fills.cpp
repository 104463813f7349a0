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

std::string Repeat(const std::string& unit, int32_t times)
{
  std::string out;
  for (int32_t i = 0; i < times; ++i)
    out += unit;
  return out;
}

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
  std::vector<std::string> lines;
  const std::string t = text.IsText() ? text.GetText() : "";
  const int32_t len = int32_t(t.size());
  gap = 0;
  if (len < 1 || rows <= 0 || cols <= 0)
    return lines;
  double s = shift;
  double pos = 0;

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
    lines.push_back(Repeat(t, std::max(n, 0)) + Head(t, r));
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
  for (; rows > 0; --rows) {
    if (k == 0)
      unit = t;
    const int32_t u = int32_t(unit.size());
    pos = Reduce(pos, u);
    const int32_t width = TruncToInt32(cols - pos);
    const int32_t n = width / u, r = width % u;
    std::string line = Tail(unit, TruncToInt32(pos)) + Repeat(unit, std::max(n, 0));
    if (r != 0)
      line += Head(t, r);
    lines.push_back(line);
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
  if (finalLine) {
    std::string line;
    if (columns == 0 && pos > 2.0 * cols + len) {
      // A text that would start more than a whole area beyond the area is
      // not drawn: its blanks alone would be gigabytes for a large shift.
      pos = cols;
    } else if (columns == 0 && pos >= 0) {
      line.assign(size_t(TruncToInt32(pos)), ' ');
    } else {
      pos = Reduce(pos, len);
      line = Tail(t, TruncToInt32(pos));
    }
    const int32_t width = TruncToInt32(cols - pos);
    line += Repeat(t, std::max(width / len, 0));
    if (width % len != 0)
      line += Head(t, width % len);
    lines.push_back(line);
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
    const std::vector<std::string> lines = Lines((x2 - x1) / cw, (y2 - y1) / ch);
    int32_t y = y1;
    for (const std::string& line : lines) {
      dc.DrawText(ToWx(line.c_str()), x1, y);
      y += ch;
    }
  }
  dc.SetFont(wxNullFont);
}
