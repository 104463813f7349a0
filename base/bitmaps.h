#pragma once
// Bitmaps kept as program resources (PNG files compiled into the program) and
// the shared button images of the toolbars.

#include <wx/bitmap.h>

class wxDC;
class wxImage;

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

// Fills the shared button images; GUI thread, once, during the start-up.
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
