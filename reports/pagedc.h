#pragma once
// One page of output drawn at the devices' single logical resolution.
//
// Every printing device (spooler, PDF, preview) hands the report renderer a
// wxDC whose units are 600-dpi device pixels, so a form lays out the same on
// paper, in a PDF and on the screen. Behind that DC stands a cairo context
// scaled to points, drawing either into a recording surface (pages kept for
// later: page numbers above 0, preview pages, skipped sheets) or straight
// onto a target surface such as the current page of a PDF.

#include <cstdint>
#include <string>

#include <cairo.h>
#include <wx/dc.h>

class wxGraphicsContext;

// The logical resolution of every device.
constexpr int32_t kDeviceDpi = 600;
// Points (1/72 inch) per device unit.
constexpr double kPointsPerDeviceUnit = 72.0 / kDeviceDpi;

// Sizes of a physical page: in points and in device units.
struct PageGeometry {
  double widthPt = 595.2756;   // A4 unless told otherwise
  double heightPt = 841.8898;
  // Where device (0, 0) lies on the physical page, in device units (the
  // printable offset of a printer, 0 for preview and PDF pages).
  double originX = 0;
  double originY = 0;
};

class CTovPageDC {
 public:
  // A page recorded in memory.
  explicit CTovPageDC(const PageGeometry& geometry);
  // A page drawn straight onto the target surface (not owned), e.g. a PDF.
  CTovPageDC(const PageGeometry& geometry, cairo_surface_t* target);
  ~CTovPageDC();
  CTovPageDC(const CTovPageDC&) = delete;
  CTovPageDC& operator=(const CTovPageDC&) = delete;

  // The DC of the page; the same object for the whole life of the page, also
  // across Restart.
  wxDC* GetDC() { return dc_; }
  const PageGeometry& GetGeometry() const { return geometry_; }
  // The geometry of the pages begun from now on (Restart, TakeRecording).
  void SetGeometry(const PageGeometry& geometry) { geometry_ = geometry; }

  // Throws the drawing away and begins a blank page (a new recording, or the
  // target surface's current page) with the device defaults.
  void Restart();
  // Ends the drawing and hands the recording over (owned by the caller; null
  // for a page drawn onto a target). The DC draws into a fresh recording
  // afterwards.
  cairo_surface_t* TakeRecording();

 private:
  void Begin();
  void End();

  PageGeometry geometry_;
  cairo_surface_t* target_ = nullptr;     // not owned
  cairo_surface_t* recording_ = nullptr;  // owned
  cairo_t* cr_ = nullptr;
  wxDC* dc_ = nullptr;
};

// Keeps a DC's drawing state while it lives and puts it back when it goes:
// font, pen, brushes, text colours, background mode, mapping mode, scales,
// origins, layout direction and clipping. A drawing that changes them (the
// HTML renderer sets its own fonts, brush and clip) leaves the DC to the
// objects after it as it found it.
class CTovDCState {
 public:
  explicit CTovDCState(wxDC& dc);
  ~CTovDCState();
  CTovDCState(const CTovDCState&) = delete;
  CTovDCState& operator=(const CTovDCState&) = delete;

 private:
  wxDC& dc_;
  wxFont font_;
  wxPen pen_;
  wxBrush brush_;
  wxBrush background_;
  wxColour textForeground_;
  wxColour textBackground_;
  int backgroundMode_;
  wxMappingMode mapMode_;
  wxPoint deviceOrigin_;
  wxPoint logicalOrigin_;
  wxLayoutDirection layout_;
  double userScaleX_ = 1, userScaleY_ = 1;
  double logicalScaleX_ = 1, logicalScaleY_ = 1;
  bool clipped_ = false;
  wxRect clip_;
};

// A recording surface of a page in points (owned by the caller).
cairo_surface_t* NewPageRecording(const PageGeometry& geometry);
// Plays a recorded page onto a context whose user space is in points, with
// the recording's (0, 0) at the context's origin.
void PlayRecording(cairo_t* target, cairo_surface_t* recording);
// cairo write callback that appends a stream's bytes to the std::string
// given as closure (PDF documents built in memory).
cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length);
// Page sizes in points of a recording made by NewPageRecording.
bool RecordingSize(cairo_surface_t* recording, double& widthPt, double& heightPt);
// A PDF document built in memory, its bytes appended to *bytes as they are
// written; the title is a CP1252 text (owned by the caller).
cairo_surface_t* NewPdfDocument(std::string* bytes, const PageGeometry& geometry, const char* title);
// PDF metadata is UTF-8; the program's texts are CP1252.
void SetPdfTitle(cairo_surface_t* document, const char* title);
// Adds a recorded page to a PDF document at the recording's size; false
// (nothing added) when the recording has no size.
bool AppendPdfPage(cairo_surface_t* document, cairo_surface_t* recording);
