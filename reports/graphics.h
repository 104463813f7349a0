#pragma once
// The three drawn object types of a class: line, rectangle and ellipse. Each
// publishes its geometry in the form's values before its macro runs and
// takes it back afterwards, so a macro can move, resize or hide it.

#include <cstdint>

#include "reports/objecttypes.h"

class wxDC;
class wxRect;

// The part of the device a drawing on dc can reach, in device units: the
// clipping in force (also a clip set on the cairo context beneath) within
// the device's own extent. Fills build only what lies inside it.
wxRect VisibleDeviceArea(wxDC& dc);
// The cairo context a DC draws through; null for one that draws otherwise.
struct _cairo;
struct _cairo* CairoOfDC(wxDC& dc);

// Stream type codes of the drawn objects.
enum GraphicType : int32_t {
  kGraphicLine = 1,
  kGraphicRectangle = 2,
  kGraphicCircle = 3,
};

class CTFG_Line : public CTF_Graphic {
 public:
  CTFG_Line(CTF_Form* form, CTF_Class* cls);
  void OptionsDialog(wxWindow* parent) override;
  void Draw(wxDC& dc) override;
};

class CTFG_Rectangle : public CTF_Graphic {
 public:
  static constexpr size_t kExtraSize = 88;
  static constexpr size_t kOldExtraSize = 8;  // streams below the after-macro version

  CTFG_Rectangle(CTF_Form* form, CTF_Class* cls);
  void OptionsDialog(wxWindow* parent) override;
  void Draw(wxDC& dc) override;
  bool ReadExtra(CTovInStream& in) override;
  bool WriteExtra(CTovOutStream& out) override;

  double minimumWidth = 0;   // edited and stored only
  double minimumHeight = 0;  // not 0: the fill is measured and sets the height
  int32_t roundX = 0;        // corner ellipse, percent of width / height
  int32_t roundY = 0;
};

class CTFG_Circle : public CTF_Graphic {
 public:
  CTFG_Circle(CTF_Form* form, CTF_Class* cls);
  void OptionsDialog(wxWindow* parent) override;
  void Draw(wxDC& dc) override;
};
