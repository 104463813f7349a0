// The chart fill, its stream record and options dialog.
#include "macro/macroeditor.h"  // before any wx header

#include "reports/chartfill.h"

#include <cstring>

#include <wx/window.h>

#include "base/serialize.h"
#include "reports/chart3d.h"
#include "reports/form.h"
#include "reports/formvalues.h"
#include "reports/mediafills.h"
#include "reports/objectdialogs.h"
#include "screens/choice.h"
#include "screens/controls.h"
#include "screens/formdata.h"
#include "screens/peg.h"
#include "screens/valueedit.h"

// Also the key under which the first of the six tables is stored.
const char* const kChartColourTableBasic = "Gráficos_Tabela_Cores_16_Basicas";

namespace {

// Creation function that gChartEntry hands out for kFillChart; it returns a new chart fill bound
// to the given object, whose constructor also puts the colour tables into the object's form.
CTF_Fill* NewChart(CTF_Graphic* owner) { return new CTFF_Graphic(owner); }

FillTypeEntry gChartEntry(kFillChart, "&Gráfico", &NewChart);

struct Rgb {
  uint8_t r, g, b;
};

// Builds one element per colour, [red, green, blue, hex text], with channels scaled from 0..255 to
// 0..1: {128, 0, 0} gives [0.50196..., 0, 0, "800000"]. A count of 0 gives an empty list.
CTovVar ColourTable(const Rgb* colours, size_t count)
{
  CTovVar table(ListDim{0, 1});
  for (size_t i = 0; i < count; ++i) {
    const Rgb& c = colours[i];
    CTovVar entry(ListDim{0, 1});
    entry.Append(CTovVar(c.r / 255.0));
    entry.Append(CTovVar(c.g / 255.0));
    entry.Append(CTovVar(c.b / 255.0));
    entry.Append(ByteToHex(c.r) + ByteToHex(c.g) + ByteToHex(c.b));
    table.Append(entry);
  }
  return table;
}

// Seventeen shades 0, 16, ... 240 and 255 of the channels set in mask (red,
// green, blue).
CTovVar ShadesTable(bool red, bool green, bool blue)
{
  Rgb shades[17];
  for (int i = 0; i < 17; ++i) {
    // The last shade is 255 because 16 * 16 = 256 does not fit in a byte.
    const uint8_t v = i < 16 ? uint8_t(16 * i) : 255;
    // Channels not asked for stay 0, so (true, false, false) runs from black to full red and
    // (true, true, true) is a grey scale.
    shades[i] = {red ? v : uint8_t(0), green ? v : uint8_t(0), blue ? v : uint8_t(0)};
  }
  return ColourTable(shades, 17);
}

using formdialog::IsYes;

}  // namespace

CTovVar ByteToHex(uint8_t value)
{
  static const char kHex[] = "0123456789ABCDEF";
  // value >> 4 picks the high digit and value & 15 the low one, so 204 gives "CC" and 9 gives
  // "09"; the trailing 0 ends the text at two characters.
  const char text[3] = {kHex[value >> 4], kHex[value & 15], 0};
  return CTovVar(text);
}

void StoreChartColourTables(CTForm_Data* values)
{
  // Returns without writing when there are no values or the basic table is already there, so a
  // second chart fill on the same form leaves the stored tables, including any a macro changed, as
  // they are.
  if (!values || values->FindEntry(CTovVar(kChartColourTableBasic), false))
    return;
  static const Rgb basic[16] = {{128, 0, 0},   {0, 128, 0},   {0, 0, 128},     {255, 0, 0},
                                {0, 255, 0},   {0, 0, 255},   {128, 0, 128},   {128, 128, 0},
                                {0, 128, 128}, {255, 0, 255}, {255, 255, 0},   {0, 255, 255},
                                {255, 255, 255}, {204, 204, 204}, {128, 128, 128}, {0, 0, 0}};
  static const Rgb basic1[16] = {{0, 255, 0},   {51, 153, 0},  {0, 0, 255},     {51, 0, 153},
                                 {255, 255, 0}, {204, 153, 0}, {153, 153, 0},   {255, 102, 0},
                                 {255, 0, 0},   {153, 0, 51},  {255, 0, 255},   {204, 0, 255},
                                 {255, 255, 255}, {128, 128, 128}, {0, 0, 0},   {0, 0, 0}};
  // Only the basic name is checked on entry, so all six are written together; values that hold the
  // basic table but lack another keep lacking it.
  PutFormValue(values, kChartColourTableBasic, ColourTable(basic, 16));
  PutFormValue(values, "Gráficos_Tabela_Cores_16_Basicas1", ColourTable(basic1, 16));
  PutFormValue(values, "Gráficos_Tabela_Cores_16_TonsCinza", ShadesTable(true, true, true));
  PutFormValue(values, "Gráficos_Tabela_Cores_16_TonsVermelho", ShadesTable(true, false, false));
  PutFormValue(values, "Gráficos_Tabela_Cores_16_TonsVerde", ShadesTable(false, true, false));
  PutFormValue(values, "Gráficos_Tabela_Cores_16_TonsAzul", ShadesTable(false, false, true));
}

CTFF_Graphic::CTFF_Graphic(CTF_Graphic* owner) : CTF_MacroFill(owner, kFillChart)
{
  if (owner && owner->form)
    StoreChartColourTables(owner->form->values);
}

int32_t CTFF_Graphic::RenderWidth() const
{
  // 254 record units make one inch: a width of 508 gives 508 / 254 * 120 = 240 dots, and 500 gives
  // 236.2, truncated to 236. With no owner the size is 0.
  return owner ? TruncToInt32(owner->record.w / 254 * 120) : 0;
}

int32_t CTFF_Graphic::RenderHeight() const
{
  return owner ? TruncToInt32(owner->record.h / 254 * 120) : 0;
}

void CTFF_Graphic::Draw(wxDC& dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
  // When the macro is due the pending flag is cleared, and compilation happens only while
  // compiledMacro still holds text.
  if (MacroDue()) {
    runPending = false;
    if (compiledMacro.IsText())
      CompileMacro();
  }
  // Unlike the other macro fills the chart asks its macro at every drawing.
  CTovVar data = RunMacro();
  // The place on dc comes from the corners (x1 10, x2 110 gives width 100), while the render size
  // comes from the object's own size, so the chart's layout does not depend on the scale of dc.
  ChartRequest request;
  request.dc = &dc;
  request.printer = owner && owner->form ? owner->form->printer : nullptr;
  request.chartType = chartType;
  request.x = x1;
  request.y = y1;
  request.width = x2 - x1;
  request.height = y2 - y1;
  request.renderWidth = RenderWidth();
  request.renderHeight = RenderHeight();
  // Points at the local result of RunMacro, so the request is valid only during the DrawChart
  // call.
  request.data = &data;
  request.rotationX = rotationX;
  request.rotationY = rotationY;
  request.rotationZ = rotationZ;
  request.gridX = gridX;
  request.gridY = gridY;
  request.gridZ = gridZ;
  request.perspective = perspective;
  DrawChart(request);
}

bool CTFF_Graphic::Write(CTovOutStream& out)
{
  // Padding to kRecordSize: 4 (type) + 8 + 8 (reserved) + 6 * 4 (rotations, grids) + 1
  // (perspective) = 45, and 45 + 127 = 172.
  static const char zeros[127] = {};
  if (!CTF_Fill::Write(out))
    return false;
  out.WriteInt32(chartType);
  out.WriteDouble(reserved1);
  out.WriteDouble(reserved2);
  out.WriteInt32(rotationX);
  out.WriteInt32(rotationY);
  out.WriteInt32(rotationZ);
  out.WriteInt32(gridX);
  out.WriteInt32(gridY);
  out.WriteInt32(gridZ);
  out.WriteUInt8(perspective ? 1 : 0);
  if (!out.Write(zeros, sizeof(zeros)))
    return false;
  // The macro follows the fixed record, so Read takes exactly kRecordSize bytes before reading it.
  return WriteVarToStream(out, macro);
}

bool CTFF_Graphic::Read(CTovInStream& in)
{
  unsigned char record[kRecordSize];
  // The whole record is read first and parsed from memory; a short or failed read returns false
  // before any field changes. Any nonzero perspective byte counts as yes and the padding is not
  // looked at.
  if (!in.ReadExact(record, sizeof(record)) || !in.Ok())
    return false;
  CTovMemInStream r(record, sizeof(record));
  uint8_t flag = 0;
  r.ReadInt32(chartType);
  r.ReadDouble(reserved1);
  r.ReadDouble(reserved2);
  r.ReadInt32(rotationX);
  r.ReadInt32(rotationY);
  r.ReadInt32(rotationZ);
  r.ReadInt32(gridX);
  r.ReadInt32(gridY);
  r.ReadInt32(gridZ);
  r.ReadUInt8(flag);
  perspective = flag != 0;
  // Taken from the outer stream, right after the fixed record.
  CTovVar text = ReadVarFromStream(in);
  if (!in.Ok())
    return false;
  // A macro that is no text would only fail to compile at every drawing.
  macro = text.IsText() ? text : CTovVar("");
  return true;
}

void CTFF_Graphic::OptionsDialog(wxWindow* window)
{
  OfferFillMacro(this, true, macro);
  // The dialog edits these copies, so the fill changes only when the screen is accepted; the check
  // box works on "S" and "N" text.
  CTovVar type{int(chartType)};
  CTovVar rx{int(rotationX)}, ry{int(rotationY)}, rz{int(rotationZ)};
  CTovVar gx{int(gridX)}, gy{int(gridY)}, gz{int(gridZ)};
  CTovVar depth(perspective ? "S" : "N");

  wxWindow* page = nullptr;
  CTovPeg* screen = NewFillOptionsScreen(window, "Opções do preenchimento com gráfico", &page);
  formdialog::MacroButton(screen, page, kEditMacroButtonId, "Editar macro do gráfico", EditMacroButton, 450);
  screen->NewRow();
  AddFillField(screen, "Tipo", new CTChoice(page, wxID_ANY, 350, 0, 4, "Linhas", "Pizza", "Rosca", "Barras", nullptr),
               &type);
  struct Axis {
    const char* rotation;
    const char* grid;
    CTovVar* angle;
    CTovVar* divisions;
  };
  for (const Axis& a : {Axis{"Rotação X", "Grid X", &rx, &gx}, Axis{"Rotação Y", "Grid Y", &ry, &gy},
                        Axis{"Rotação Z", "Grid Z", &rz, &gz}}) {
    screen->NewRow();
    AddFillField(screen, a.rotation, new CTEdi(page, wxID_ANY, 120, EDI_NUMBER, 10, "999º"), a.angle);
    AddFillField(screen, a.grid, new CTEdi(page, wxID_ANY, 120, EDI_NUMBER, 10, "999"), a.divisions);
  }
  screen->NewRow();
  AddFillField(screen, "", new CTCheck(page, wxID_ANY, "Perspectiva", 120), &depth);
  screen->EndSection();
  // Only an answer of 1 applies the copies; numeric fields are read as doubles and truncated, so
  // 45.9 becomes 45.
  if (screen->Run(true, 0, false) == 1) {
    chartType = type.ToInt();
    macro = MacroUnderEdit();
    rotationX = TruncToInt32(rx.ToDouble());
    rotationY = TruncToInt32(ry.ToDouble());
    rotationZ = TruncToInt32(rz.ToDouble());
    gridX = TruncToInt32(gx.ToDouble());
    gridY = TruncToInt32(gy.ToDouble());
    gridZ = TruncToInt32(gz.ToDouble());
    perspective = IsYes(depth);
    Edited();
  }
  // The window is refreshed whether or not the dialog was accepted.
  if (window)
    window->Refresh(true);
}
