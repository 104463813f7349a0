#pragma once
// The chart fill: a macro that hands over chart data (through the built-in
// "Grafico") and the 3D renderer that draws it with the kind, rotations,
// grids and perspective chosen in the fill's dialog. A new chart fill puts
// six colour tables into its form's values for chart macros to pick from.

#include <cstdint>

#include "reports/fills.h"

class CTForm_Data;

class CTFF_Graphic : public CTF_MacroFill {
 public:
  static constexpr size_t kRecordSize = 172;

  explicit CTFF_Graphic(CTF_Graphic* owner);

  void OptionsDialog(wxWindow* window) override;
  // Runs the macro at every drawing (compiling it when due) and draws its
  // data as a chart of the object's size at 120 dots per inch.
  void Draw(wxDC& dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2) override;
  bool Write(CTovOutStream& out) override;
  bool Read(CTovInStream& in) override;

  // The object's size at 120 dots per inch, which the chart is drawn at.
  int32_t RenderWidth() const;
  int32_t RenderHeight() const;

  int32_t rotationX = 0, rotationY = 0, rotationZ = 0;  // degrees
  int32_t gridX = 0, gridY = 0, gridZ = 0;              // divisions; all 0: no grid
  bool perspective = false;
  double reserved1 = 0, reserved2 = 0;  // carried through the stream
  int32_t chartType = 0;                // ChartKind
};

// Two upper-case hexadecimal digits of a byte, high digit first.
CTovVar ByteToHex(uint8_t value);

// Name of the table whose presence tells that the colour tables are there.
extern const char* const kChartColourTableBasic;
// Stores the six colour tables (each element [red, green, blue as 0 to 1,
// "RRGGBB"]) unless the values already have the basic one.
void StoreChartColourTables(CTForm_Data* values);
