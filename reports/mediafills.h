#pragma once
// The fills whose content may come from a macro and is not text: the
// barcode fill (a fixed text, or what its macro prints, as UPC-A,
// interleaved 2 of 5 or Code 39) and the image fill (image bytes kept in the
// form, or handed over by its macro through "Imagem", placed centred,
// tiled, stretched or stretched proportionally). Also the pieces their
// option dialogs share with the other macro fills.

#include <cstdint>

#include <wx/bitmap.h>

typedef struct _cairo_surface cairo_surface_t;

#include "reports/fills.h"

class CTCheck;
class CTovCtrl;
class CTovJan;
class CTovPeg;
class wxEvent;

// ---- option dialogs of the fills ---------------------------------------------------

// The "Macro" check box of the fills that may run a macro, and the bit of
// their flags it stands for.
constexpr int32_t kMacroSwitchId = 4096;
constexpr int32_t kFillMacroSwitch = 0x100;

// A fill's options screen ("Propriedades" page; the page is returned
// through page). Run it modally; it deletes itself when the run ends.
CTovPeg* NewFillOptionsScreen(wxWindow* parent, const char* title, wxWindow** page);
// A labelled field of a fill's options screen bound to a working copy.
void AddFillField(CTovPeg* screen, const char* label, CTovCtrl* control, CTovVar* value);
// The same field, editable only while the enabler's value is enablingValue.
void AddFillFieldEnabledBy(CTovPeg* screen, const char* label, CTovCtrl* control, CTovVar* value,
                           CTovCtrl* enabler, const char* enablingValue);

// The macro switch under edit ("S" or "N") of the one fill dialog open.
CTovVar& MacroSwitchUnderEdit();
// Offers a fill's macro to its dialog: the switch as "S"/"N" and the macro
// text under edit (the fill's macro when the switch is on, else empty).
void OfferFillMacro(CTF_Fill* fill, bool switchOn, const CTovVar& macro);
// Adds the check box "Macro" (bound to the switch under edit) and the button
// "Editar macro", which is enabled while the box is ticked. The check box
// is returned: a data field that only counts without a macro is enabled by
// it with the value "N".
CTCheck* AddMacroSwitch(CTovPeg* screen, wxWindow* page);
// Re-enables the "Editar macro" button after the check box changed.
void OnMacroSwitchToggled(CTovJan* screen, wxEvent* event);

// ---- barcode fill ----------------------------------------------------------------

enum BarcodeModel : int32_t {
  kBarcodeUpcA = 0,
  kBarcodeInterleaved2of5 = 1,
  kBarcodeCode39 = 2,
};

constexpr int32_t kBarcodeFixedWidth = 0x002;  // bars rounded to whole device units
constexpr int32_t kBarcodeDigits = 0x004;      // human-readable characters under the bars

class CTFF_Barcode : public CTF_MacroFill {
 public:
  static constexpr size_t kRecordSize = 12;

  explicit CTFF_Barcode(CTF_Graphic* owner);

  void OptionsDialog(wxWindow* window) override;
  void Draw(wxDC& dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2) override;
  bool Write(CTovOutStream& out) override;
  bool Read(CTovInStream& in) override;
  // Only with the macro switch on; data is the macro then.
  void CompileMacro() override;
  // The run's output as a text (empty while nothing is compiled).
  CTovVar RunMacro() override;

  bool MacroSwitch() const { return (flags & kFillMacroSwitch) != 0; }

  CTovVar data{""};       // the text to encode, or the macro text
  CTovVar drawnData{""};  // what the painters encode
  CTovVar fontName{"Times New Roman"};
  int32_t textColour = 0;   // 0x00RRGGBB
  CTovVar fontSize{0};      // points; 0: sized from the bars
  int32_t background = 0xFFFFFF;  // white is not painted
  int32_t flags = kBarcodeDigits;
  int32_t model = kBarcodeUpcA;
  int32_t barColour = 0;
};

// ---- image fill ------------------------------------------------------------------

enum ImageLayout : int32_t {
  kImageCentred = 0,
  kImageRepeated = 1,
  kImageStretched = 2,
  kImageProportional = 3,
};

// How many times a repeated image may be drawn over its area on a device
// that cannot repeat a picture itself; smaller images are enlarged for the
// tiling so that a one-pixel picture does not mean millions of drawings, up
// to tiles of kMaxTileSide device units a side.
constexpr int64_t kMaxImageTiles = 4096;
constexpr int32_t kMaxTileSide = 1024;

// The memory the pictures of one form may take once decoded (4 bytes a
// pixel): each picture is checked alone against kMaxImagePixels, so a form of
// a few large pictures would otherwise take gigabytes as it is read. Pictures
// handed over by macros count alike. Printing adds one surface of the same
// size a picture that all its drawings share, so the pictures of a job
// hold at most twice this.
constexpr int64_t kMaxFormPictureBytes = int64_t(512) << 20;

class CTFF_Image : public CTF_MacroFill {
 public:
  static constexpr size_t kRecordSize = 20;

  explicit CTFF_Image(CTF_Graphic* owner);
  ~CTFF_Image() override;

  void OptionsDialog(wxWindow* window) override;
  void Draw(wxDC& dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2) override;
  bool Write(CTovOutStream& out) override;
  bool Read(CTovInStream& in) override;
  // Only with the macro switch on; data is the macro then.
  void CompileMacro() override;

  bool MacroSwitch() const { return (flags & kFillMacroSwitch) != 0; }
  int32_t Layout() const { return flags & 0xFF; }

  CTovVar data;              // image file bytes (binary), or the macro text
  CTovVar reserved{-1};      // carried through the stream
  wxBitmap bitmap;           // prepared from data; null until then
  int32_t pixelWidth = 0;    // the bitmap's size in device units
  int32_t pixelHeight = 0;
  double width = 0;          // the image's size in 0.1 mm
  double height = 0;
  int32_t flags = kImageCentred;

 private:
  // Prepares the bitmap from data at the form's scales when it was last
  // prepared at others (a form is read before it is laid out on a device).
  void PrepareForScales();
  // Draws the bitmap stretched to w x h: on a page drawn through cairo from
  // one surface that every drawing of this bitmap shares (a picture drawn on
  // every page is held once, not once a page), elsewhere through the
  // form's printer.
  void DrawPicture(wxDC& dc, int32_t x, int32_t y, int32_t w, int32_t h);
  // Sets a picture a macro handed over, when it fits the form's budget.
  void TakeMacroPicture(CTovVar& picture);
  // Lets go of the drawing surface and the bitmap it was made from.
  void DropSurface();

  cairo_surface_t* surface_ = nullptr;  // of surfaceBitmap_, made at the first drawing on cairo
  wxBitmap surfaceBitmap_;
  bool budgetTold_ = false;
  double preparedScaleX_ = 0;
  double preparedScaleY_ = 0;
};

// Prepares the bitmap of an image fill from image bytes (data becomes a
// binary value when it is not one). With a wanted size both sizes are it;
// otherwise the image's own size, converted from its resolution to the
// device's dotsX x dotsY when it has one. The picture is reduced to that
// size, never enlarged. Undecodable bytes leave the bitmap null and the
// sizes 0.
void LoadFillImage(wxBitmap& bitmap, CTovVar& data, int32_t& pixelWidth, int32_t& pixelHeight, double dotsX,
                   double dotsY, int32_t wantedWidth, int32_t wantedHeight);
