#pragma once
// Bitmaps kept as program resources (PNG files compiled into the program) and
// the shared button images of the toolbars.

#include <wx/bitmap.h>

typedef struct _cairo_surface cairo_surface_t;

class wxDC;
class wxImage;
class wxRect;

// The shared tool images: empty until LoadButtonImages fills them at start-up.
extern wxBitmap gBmpOk;       // "Confirmar"
extern wxBitmap gBmpSearch;   // "Pesquisar"
extern wxBitmap gBmpEdit;     // "Editar"
extern wxBitmap gBmpInsert;   // "Inserir"
extern wxBitmap gBmpCancel;   // "Excluir"
extern wxBitmap gBmpPrint;    // "Imprimir"
extern wxBitmap gBmpReceive;

// Loads the resource of that name (case does not matter) into the bitmap;
// the bitmap is left null when there is no such resource or it cannot be read.
void LoadResourceBitmap(wxBitmap& bitmap, const char* name);

// Fills the shared button images; GUI thread, once, during the start-up,
// before the first record list or search window: a toolbar takes the images
// when it is built, and shows blank buttons for images not loaded yet.
void LoadButtonImages();

// A bitmap for the screen from an image, with the image's mask or
// transparency; the null bitmap for an invalid image. Displays of this
// platform are true-colour, so no palette is involved and
// useHalftonePalette changes nothing.
wxBitmap MakeHalftoneBitmap(const wxImage& image, bool useHalftonePalette);

// Draws the bitmap at (x, y): through its mask at its own size when useMask
// is set and it has one; otherwise stretched to width x height, where 0 (or
// less) stands for the bitmap's own width or height.
void DrawBitmapMasked(wxDC& dc, const wxBitmap& bitmap, int x, int y, int width, int height, bool useMask);

// The bitmap's pixels (without its mask) as a cairo image surface, owned by
// the caller; null for a null bitmap or one cairo cannot hold. Drawn with
// DrawPictureSurface any number of times, on any number of pages, the
// pages all refer to this one surface instead of holding a copy each.
cairo_surface_t* NewPictureSurface(const wxBitmap& bitmap);
// Draws the surface stretched to width x height at (x, y) as
// DrawBitmapMasked draws without the mask; false, with nothing drawn, for a
// DC that does not draw through cairo.
bool DrawPictureSurface(wxDC& dc, cairo_surface_t* surface, int x, int y, int width, int height);

// Copies of the bitmap side by side, each stretched to width x height, the
// first at (x, y), over the area (the DC's units; without the mask). A cairo
// device repeats the picture as it draws it, so only the picture's own
// pixels are held whatever the area; false, with nothing drawn, for a DC
// that cannot repeat a picture (or a bitmap cairo cannot hold).
bool DrawBitmapRepeated(wxDC& dc, const wxBitmap& bitmap, int x, int y, int width, int height, const wxRect& area);
