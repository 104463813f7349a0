// Barcode and image fills, their streams and option dialogs.
#include "macro/macroeditor.h"  // before any wx header

#include "reports/mediafills.h"

#include <algorithm>
#include <cmath>

#include <wx/dc.h>
#include <wx/graphics.h>
#include <wx/image.h>

#include "base/bitmaps.h"
#include "base/files.h"
#include "base/format.h"
#include "base/serialize.h"
#include "base/messages.h"
#include "base/text.h"
#include "reports/barcodes.h"
#include "reports/form.h"
#include "reports/formvalues.h"
#include "reports/graphics.h"
#include "reports/imageproc.h"
#include "reports/objectdialogs.h"
#include "reports/printer.h"
#include "reports/printjob.h"
#include "screens/choice.h"
#include "screens/controls.h"
#include "screens/datechooser.h"
#include "screens/events.h"
#include "screens/peg.h"
#include "screens/valueedit.h"

namespace {

CTF_Fill* NewBarcode(CTF_Graphic* owner) { return new CTFF_Barcode(owner); }
CTF_Fill* NewImage(CTF_Graphic* owner) { return new CTFF_Image(owner); }

// Entries defined at namespace scope and built at static initialisation. Each pairs a fill kind
// with its label and with the factory above it, which returns a new fill for the given graphic.
FillTypeEntry gBarcodeEntry(kFillBarcode, "&Código de barras", &NewBarcode);
FillTypeEntry gImageEntry(kFillImage, "&Imagem", &NewImage);

using formdialog::IsYes;
using formdialog::kLabelWidth;
// Width of the barcode dialog's two check boxes. It is wider than the 120 given to that dialog's
// colour and size fields.
constexpr int32_t kCheckWidth = 160;

// Holds "S" or "N" for the fill whose options dialog is open. OfferFillMacro seeds it, the
// dialog's macro check box edits it, and each OptionsDialog reads it after Run to decide between
// macro and plain data.
CTovVar gMacroSwitchUnderEdit{"N"};

// Reads red from bits 16..23 and blue from the low byte. For example, 0xFF8000 gives red 255,
// green 128 and blue 0.
wxColour Rgb(int32_t rgb) { return wxColour(rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF); }

// Keeps the low 24 bits of the value as a colour. A value of -1 becomes 0xFFFFFF through the
// unsigned mask.
int32_t ColourField(const CTovVar& value) { return int32_t(uint64_t(value.ToInt64()) & 0xFFFFFF); }

// Shapes keep straight edges on a device that antialiases: bars must not
// spread into grey at their edges.
class CrispEdges {
 public:
  // A device without a graphics context gives null and is left alone. With a context, the current
  // mode is saved and antialiasing stays off until the destructor puts the saved mode back.
  explicit CrispEdges(wxDC& dc) : gc_(dc.GetGraphicsContext())
  {
    if (gc_) {
      mode_ = gc_->GetAntialiasMode();
      gc_->SetAntialiasMode(wxANTIALIAS_NONE);
    }
  }
  ~CrispEdges()
  {
    if (gc_)
      gc_->SetAntialiasMode(mode_);
  }

 private:
  wxGraphicsContext* gc_;
  // This default is only read when gc_ is set, and by then the constructor has overwritten it.
  wxAntialiasMode mode_ = wxANTIALIAS_DEFAULT;
};

}  // namespace

// ---- option dialogs of the fills ---------------------------------------------------

CTovPeg* NewFillOptionsScreen(wxWindow* parent, const char* title, wxWindow** page)
{
  return formdialog::NewOptionsScreen(parent, title, page);
}

void AddFillField(CTovPeg* screen, const char* label, CTovCtrl* control, CTovVar* value)
{
  formdialog::Field(screen, label, control, value);
}

// The field can be edited only while enabler holds enablingValue. Both dialogs pass the macro
// check box with "N", so their data and file fields are disabled once the macro is switched on.
void AddFillFieldEnabledBy(CTovPeg* screen, const char* label, CTovCtrl* control, CTovVar* value,
                           CTovCtrl* enabler, const char* enablingValue)
{
  screen->AddVariableFieldWithEnabler(label, control, value, enabler, PEG_EDITABLE, CTovVar(enablingValue),
                                      kLabelWidth, PLACE_RIGHT, STRETCH_NONE);
}

CTovVar& MacroSwitchUnderEdit() { return gMacroSwitchUnderEdit; }

// Must run before AddMacroSwitch and the dialog's Run. It seeds the switch and the macro under
// edit from the fill, using an empty text when the switch is off. It then hands SetMacroTable the
// form's values, or null when there is no owner or form.
void OfferFillMacro(CTF_Fill* fill, bool switchOn, const CTovVar& macro)
{
  gMacroSwitchUnderEdit = CTovVar(switchOn ? "S" : "N");
  MacroUnderEdit() = switchOn ? macro : CTovVar("");
  SetMacroTable(fill->owner && fill->owner->form ? fill->owner->form->values : nullptr);
}

CTCheck* AddMacroSwitch(CTovPeg* screen, wxWindow* page)
{
  // The check box and button get fixed ids so that OnMacroSwitchToggled can find them again in the
  // dialog frame. The button starts enabled only when the switch is on.
  auto* check = new CTCheck(page, kMacroSwitchId, "Macro", 220);
  AddFillField(screen, " ", check, &gMacroSwitchUnderEdit);
  auto* button = new CTButton(page, kEditMacroButtonId, "Editar macro", 120);
  screen->AddControl(nullptr, button, 0, PLACE_RIGHT, STRETCH_NONE);
  button->Enable(IsYes(gMacroSwitchUnderEdit));
  screen->Bind(wxEVT_BUTTON, EditMacroButton, kEditMacroButtonId);
  // The toggle handler is bound over the id range kMacroSwitchId..kMacroSwitchId, so only this
  // check box triggers it.
  screen->Bind(gControlToggledType, OnMacroSwitchToggled, kMacroSwitchId, kMacroSwitchId);
  return check;
}

void OnMacroSwitchToggled(CTovJan* screen, wxEvent* event)
{
  // Skip lets other handlers of the toggle still receive the event.
  event->Skip();
  wxWindow* frame = screen ? screen->GetFrame() : nullptr;
  if (!frame)
    return;
  // Controls are looked up by id inside the frame because the handler only receives the screen. A
  // missing control, or one that is not a check box, leaves the button as it is.
  auto* check = dynamic_cast<CTCheck*>(wxWindow::FindWindowById(kMacroSwitchId, frame));
  wxWindow* button = wxWindow::FindWindowById(kEditMacroButtonId, frame);
  if (check && button)
    button->Enable(IsYes(check->GetValue()));
}

// ---- barcode fill ----------------------------------------------------------------

CTFF_Barcode::CTFF_Barcode(CTF_Graphic* owner) : CTF_MacroFill(owner, kFillBarcode) {}

void CTFF_Barcode::CompileMacro()
{
  // Only a fill with its macro switch on compiles. Its data text is then the macro source.
  if (!MacroSwitch())
    return;
  macro = data;
  CTF_MacroFill::CompileMacro();
}

CTovVar CTFF_Barcode::RunMacro()
{
  // Result rules: an empty text when compiledMacro holds text; the base run's text result as it
  // is; any other non-null result converted to text; an empty text for null.
  CTovVar out("");
  if (compiledMacro.IsText())
    return out;
  CTovVar printed = CTF_MacroFill::RunMacro();
  if (printed.IsText())
    return printed;
  if (!printed.IsNull())
    out.AppendText(printed.ConvertTo(VAR_TEXT).GetText());
  return out;
}

void CTFF_Barcode::Draw(wxDC& dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
  const wxBrush barBrush(Rgb(barColour));
  const wxBrush backBrush(Rgb(background));
  // Bars are filled without an outline: a stroked edge lies half outside
  // the rectangle on this device and would widen every bar by a unit.
  const wxPen barPen(*wxTRANSPARENT_PEN);
  const wxSize dpi = dc.GetPPI();
  CrispEdges crisp(dc);
  // A white (0xFFFFFF) background is not painted, so whatever lies under the object stays visible.
  if (background != 0xFFFFFF) {
    dc.SetBrush(backBrush);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(x1, y1, x2 - x1, y2 - y1);
  }
  dc.SetBrush(barBrush);
  dc.SetPen(barPen);
  dc.SetTextForeground(Rgb(textColour));
  // Transparent background mode keeps the printed digits from painting boxes behind themselves.
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  // drawnData is replaced only when a due macro runs. Between runs it keeps the last result, or
  // the data set by Read or the dialog.
  if (MacroSwitch() && MacroDue())
    drawnData = RunIfDue();
  // A model with no painter draws only the background.
  if (BarcodePainter painter = BarcodePainterOf(model))
    painter(this, dc, x1, y1, x2 - x1, y2 - y1, dpi.x, dpi.y, barPen);
  // Brush, pen and text colour are reset so that later drawing on the dc does not inherit this
  // fill's colours.
  dc.SetBrush(wxNullBrush);
  dc.SetPen(wxNullPen);
  dc.SetTextForeground(*wxBLACK);
}

// Stream order: base fill, bar colour, flags, model, data, then one list of font name, size, text
// colour and background. Read must consume the fields in the same order.
bool CTFF_Barcode::Write(CTovOutStream& out)
{
  if (!CTF_Fill::Write(out))
    return false;
  out.WriteInt32(barColour);
  out.WriteInt32(flags);
  out.WriteInt32(model);
  if (!WriteVarToStream(out, data))
    return false;
  CTovVar font(ListDim{0, 1});
  font.Append(fontName);
  font.Append(fontSize);
  font.Append(CTovVar(int(textColour)));
  font.Append(CTovVar(int(background)));
  return WriteVarToStream(out, font) && out.Ok();
}

bool CTFF_Barcode::Read(CTovInStream& in)
{
  int32_t colour = 0, bits = 0, kind = 0;
  if (!in.ReadInt32(colour) || !in.ReadInt32(bits) || !in.ReadInt32(kind) || !in.Ok())
    return false;
  barColour = colour;
  flags = bits;
  model = kind;
  data = ReadVarFromStream(in);
  // drawnData starts as the stored data, so a fill without a macro draws its text at once.
  drawnData = data;
  CTovVar font = ReadVarFromStream(in);
  if (font.IsList()) {
    // Older streams hold three elements (no background); shorter lists keep
    // the defaults of what they lack.
    const int32_t first = font.Base(), count = font.Count();
    if (count > 1)
      fontSize = font.Item(first + 1);
    if (count > 2)
      textColour = font.Item(first + 2).ToInt();
    if (count > 0)
      fontName = font.Item(first);
    if (count > 3)
      background = font.Item(first + 3).ToInt();
  } else {
    fontName = font;
  }
  return in.Ok();
}

void CTFF_Barcode::OptionsDialog(wxWindow* window)
{
  OfferFillMacro(this, MacroSwitch(), data);
  // With the macro on, data holds the macro source, which goes to the macro editor. The data field
  // therefore starts empty.
  CTovVar shownData = MacroSwitch() ? CTovVar("") : data;
  CTovVar shownModel{int(model)};
  CTovVar digits(flags & kBarcodeDigits ? "S" : "N"), fixed(flags & kBarcodeFixedWidth ? "S" : "N");
  CTovVar back{int(background)}, bars{int(barColour)}, text{int(textColour)};
  CTovVar font = fontName, size = fontSize;

  wxWindow* page = nullptr;
  CTovPeg* screen = NewFillOptionsScreen(window, "Opções do preenchimento com código de barras", &page);
  CTCheck* macroSwitch = AddMacroSwitch(screen, page);
  screen->NewRow();
  AddFillFieldEnabledBy(screen, "Dados", new CTEdi(page, wxID_ANY, 350, EDI_TEXT, 200, ""), &shownData, macroSwitch,
                        "N");
  screen->NewRow();
  AddFillField(screen, "Modelo",
               new CTChoice(page, wxID_ANY, 350, 0, 3, "UPCA (numérico 12 dígitos)",
                            "2 de 5 Intrelaçado (numérico nº par de dígitos)", "3 de 9 (alfanumérico)", nullptr),
               &shownModel);
  screen->NewRow();
  // GTK's check boxes need more room for these labels than 120 pixels.
  AddFillField(screen, " ", new CTCheck(page, wxID_ANY, "Imprimir números", kCheckWidth), &digits);
  AddFillField(screen, " ", new CTCheck(page, wxID_ANY, "Barras de larg. fixa", kCheckWidth), &fixed);
  screen->NewRow();
  AddFillField(screen, "Fundo", new CTCor(page, wxID_ANY, 120), &back);
  AddFillField(screen, "Cor", new CTCor(page, wxID_ANY, 120), &bars);
  screen->NewRow();
  AddFillField(screen, "Fonte", new CTEdi(page, wxID_ANY, 350, EDI_TEXT, 200, ""), &font);
  screen->NewRow();
  AddFillField(screen, "Tamanho", new CTEdi(page, wxID_ANY, 120, EDI_NUMBER, 10, "999"), &size);
  AddFillField(screen, "Cor", new CTCor(page, wxID_ANY, 120), &text);
  screen->EndSection();
  // Only a Run result of 1 applies the edits; any other result discards them.
  if (screen->Run(true, 0, false) == 1) {
    // flags is rebuilt from nothing, so every bit not set again below is cleared.
    flags = 0;
    if (IsYes(gMacroSwitchUnderEdit)) {
      data = MacroUnderEdit();
      flags |= kFillMacroSwitch;
      Edited();
    } else {
      // drawnData follows at once, so the next draw shows the new text without a macro run.
      data = drawnData = shownData;
      owner->SetModified(true);
    }
    if (IsYes(digits))
      flags |= kBarcodeDigits;
    if (IsYes(fixed))
      flags |= kBarcodeFixedWidth;
    fontName = font;
    model = shownModel.ToInt();
    barColour = ColourField(bars);
    background = ColourField(back);
    textColour = ColourField(text);
    fontSize = size;
  }
  if (window)
    window->Refresh(true);
}

// ---- image fill ------------------------------------------------------------------

void LoadFillImage(wxBitmap& bitmap, CTovVar& data, int32_t& pixelWidth, int32_t& pixelHeight, double dotsX,
                   double dotsY, int32_t wantedWidth, int32_t wantedHeight)
{
  // The outputs are cleared first, so every early return leaves an empty bitmap and a zero size.
  bitmap = wxBitmap();
  pixelWidth = pixelHeight = 0;
  // Data that is not binary is converted in place, so the caller's value changes type.
  if (data.tag != VAR_BINARY)
    data = data.ConvertTo(VAR_BINARY);
  if (data.Length() < 1)
    return;
  wxImage image;
  ImageFromValue(image, data);
  if (!image.IsOk())
    return;
  int32_t w, h;
  // Both wanted sizes must be non-zero to be used. Otherwise the pixel size is scaled from the
  // picture's own resolution to dotsX/dotsY: 600 px at 300 dpi with dotsX 127 gives 600*127/300 =
  // 254. A picture without a resolution keeps its pixel size.
  if (wantedWidth != 0 && wantedHeight != 0) {
    w = wantedWidth;
    h = wantedHeight;
  } else {
    w = image.GetWidth();
    h = image.GetHeight();
    const double resX = ImageDpiX(image), resY = ImageDpiY(image);
    if (resX > 0 && resY > 0) {
      w = TruncToInt32(w * dotsX / resX);
      h = TruncToInt32(h * dotsY / resY);
    }
  }
  if (w < 1 || h < 1)
    return;
  // The reported size can exceed the bitmap's. For example, wanted 200x300 of a 600x400 picture
  // resamples to 200x300, while wanted 800x300 resamples to 600x300 and still reports 800x300.
  pixelWidth = w;
  pixelHeight = h;
  // Reduced to the device size, never enlarged: the device stretches it.
  if (h < image.GetHeight() || w < image.GetWidth())
    ResampleImage(image, std::min(w, image.GetWidth()), std::min(h, image.GetHeight()));
  bitmap = MakeHalftoneBitmap(image, true);
}

CTFF_Image::CTFF_Image(CTF_Graphic* owner) : CTF_MacroFill(owner, kFillImage), data(MakeBlob(0, nullptr)) {}

CTFF_Image::~CTFF_Image() { DropSurface(); }

// Destroys the cairo surface and forgets the bitmap it was made from, so that DrawPicture builds a
// new one. A second call does nothing more.
void CTFF_Image::DropSurface()
{
  if (surface_)
    cairo_surface_destroy(surface_);
  surface_ = nullptr;
  surfaceBitmap_ = wxBitmap();
}

void CTFF_Image::CompileMacro()
{
  if (!MacroSwitch())
    return;
  macro = data;
  CTF_MacroFill::CompileMacro();
}

namespace {

// Forms with a printer draw through it; everything else is drawn with its mask.
void DrawImage(CTF_Form* form, wxDC& dc, const wxBitmap& bitmap, int32_t x, int32_t y, int32_t w, int32_t h)
{
  if (form && form->printer)
    form->printer->DrawBitmap(&dc, bitmap, x, y, w, h, false);
  else
    DrawBitmapMasked(dc, bitmap, x, y, w, h, false);
}

// A bitmap of fx x fy copies of the image at w x h device units each, so
// a small picture tiles a large area in few drawings.
wxBitmap TileOf(const wxBitmap& bitmap, int32_t w, int32_t h, int32_t fx, int32_t fy)
{
  // The image is rescaled with nearest neighbour to exactly w x h, so each copy fills its grid
  // cell.
  wxImage one = bitmap.ConvertToImage();
  if (one.GetWidth() != w || one.GetHeight() != h)
    one.Rescale(w, h, wxIMAGE_QUALITY_NEAREST);
  // The tile's pixels are not cleared because the loop pastes a copy over every cell.
  wxImage tile(w * fx, h * fy, false);
  for (int32_t j = 0; j < fy; ++j)
    for (int32_t i = 0; i < fx; ++i)
      tile.Paste(one, i * w, j * h);
  return MakeHalftoneBitmap(tile, true);
}

// The copies of a picture of w x h device units from (x, y) on that fall in
// the visible rectangle, drawn one tile at a time. Tiles of several copies
// keep the drawings within kMaxImageTiles; a tile never passes
// kMaxTileSide device units a side (or the picture's own size), whatever
// the area.
void DrawTiles(CTF_Form* form, wxDC& dc, const wxBitmap& bitmap, int32_t x, int32_t y, int32_t w, int32_t h,
               const wxRect& visible)
{
  // The +2 covers a partial copy at each edge. For example, a visible width of 1000 with w 30
  // gives across = 35.
  const int64_t across = visible.width / w + 2, down = visible.height / h + 2;
  int32_t fx = 1, fy = 1;
  if (across * down > kMaxImageTiles) {
    const int64_t side = int64_t(std::sqrt(double(kMaxImageTiles)));
    // Copies are grouped by ceiling division so that about side tiles cover each direction. The
    // std::max keeps fx at least 1 when w alone exceeds kMaxTileSide.
    fx = int32_t(std::min<int64_t>((across + side - 1) / side, std::max(1, kMaxTileSide / w)));
    fy = int32_t(std::min<int64_t>((down + side - 1) / side, std::max(1, kMaxTileSide / h)));
  }
  const wxBitmap tile = fx > 1 || fy > 1 ? TileOf(bitmap, w, h, fx, fy) : bitmap;
  // Tile sizes and offsets are computed in 64 bits so that w*fx and i*tw cannot overflow int32.
  const int64_t tw = int64_t(w) * fx, th = int64_t(h) * fy;
  // These are the first and last tiles touching visible, counted from (x, y). Division truncates
  // toward zero, which works here because visible is intersected with the object rectangle and so
  // never starts left of or above (x, y).
  const int64_t firstI = (visible.x - int64_t(x)) / tw, lastI = (visible.GetRight() - int64_t(x)) / tw;
  const int64_t firstJ = (visible.y - int64_t(y)) / th, lastJ = (visible.GetBottom() - int64_t(y)) / th;
  for (int64_t i = firstI; i <= lastI; ++i)
    for (int64_t j = firstJ; j <= lastJ; ++j)
      DrawImage(form, dc, tile, int32_t(x + i * tw), int32_t(y + j * th), int32_t(tw), int32_t(th));
}

// The memory the prepared pictures of the form's image fills hold.
int64_t FormPictureBytes(const CTF_Form& form)
{
  // Counts 4 bytes a pixel for the prepared bitmap of each image fill on every page, and walks all
  // pages on each call.
  int64_t bytes = 0;
  for (int32_t p = 0; p < form.PageCount(); ++p)
    for (const CTF_Class* c = form.Page(p)->classes; c; c = c->next)
      for (const CTF_Graphic* o = c->objects; o; o = o->next)
        if (const auto* image = dynamic_cast<const CTFF_Image*>(o->fill))
          if (image->bitmap.IsOk())
            bytes += int64_t(image->bitmap.GetWidth()) * image->bitmap.GetHeight() * 4;
  return bytes;
}

// Whether the picture of data may still be decoded for the form: what its
// pictures hold and this one decoded stay within kMaxFormPictureBytes.
bool WithinPictureBudget(const CTF_Form& form, const CTovVar& data)
{
  if (data.tag != VAR_BINARY)
    return true;  // no picture: nothing is decoded
  const Blob blob = data.GetBlob();
  if (blob.length < 1 || !blob.data)
    return true;
  uint64_t w = 0, h = 0;
  // The blob is locked only while its header is read.
  const bool known = DecodedImageSize(BlobLock(blob.data), size_t(blob.length), w, h);
  BlobUnlock(blob.data);
  // Bytes whose size cannot be read pass, because DecodeImageBytes refuses them anyway. A known
  // size is at most kMaxImagePixels, so w*h*4 fits in 64 bits.
  return !known || FormPictureBytes(form) + int64_t(w * h * 4) <= kMaxFormPictureBytes;
}

}  // namespace

void CTFF_Image::PrepareForScales()
{
  // A missing form or non-positive scales leave the current bitmap as it is.
  CTF_Form* form = owner ? owner->form : nullptr;
  if (!form || form->scaleX <= 0 || form->scaleY <= 0)
    return;
  // The picture is reloaded only when the scales changed since the last load, so redraws at one
  // scale reuse the bitmap.
  if (form->scaleX == preparedScaleX_ && form->scaleY == preparedScaleY_)
    return;
  preparedScaleX_ = form->scaleX;
  preparedScaleY_ = form->scaleY;
  // Stored sizes are in 0.1 mm, and 254 tenths make an inch, so scale*254 is device dots per inch.
  // For example, scale 0.5 gives 127 dpi.
  const int32_t wantedW = TruncToInt32(width * form->scaleX), wantedH = TruncToInt32(height * form->scaleY);
  LoadFillImage(bitmap, data, pixelWidth, pixelHeight, form->scaleX * 254, form->scaleY * 254, wantedW, wantedH);
}

void CTFF_Image::DrawPicture(wxDC& dc, int32_t x, int32_t y, int32_t w, int32_t h)
{
  // The cairo surface belongs to one bitmap. When bitmap was replaced, the surface is dropped and
  // rebuilt lazily, and only on a dc that has cairo.
  if (!surfaceBitmap_.IsSameAs(bitmap)) {
    DropSurface();
    surfaceBitmap_ = bitmap;
  }
  if (!surface_ && CairoOfDC(dc))
    surface_ = NewPictureSurface(bitmap);
  // Without a surface, or when drawing with the surface fails, the bitmap is drawn directly.
  if (!DrawPictureSurface(dc, surface_, x, y, w, h))
    DrawImage(owner ? owner->form : nullptr, dc, bitmap, x, y, w, h);
}

void CTFF_Image::TakeMacroPicture(CTovVar& picture)
{
  CTF_Form* form = owner->form;
  // The picture this one replaces no longer counts, nor is it held.
  bitmap = wxBitmap();
  DropSurface();
  pixelWidth = pixelHeight = 0;
  if (!WithinPictureBudget(*form, picture)) {
    if (!budgetTold_)
      AddFormMessage(Format("As imagens do formulário passam de %d MB de memória: uma imagem dada pela macro não "
                            "foi impressa.",
                            int(kMaxFormPictureBytes >> 20)));
    // budgetTold_ is only ever set in this file, so each fill reports the overflow once.
    budgetTold_ = true;
    return;
  }
  const int32_t wantedW = TruncToInt32(width * form->scaleX), wantedH = TruncToInt32(height * form->scaleY);
  LoadFillImage(bitmap, picture, pixelWidth, pixelHeight, form->scaleX * 254, form->scaleY * 254, wantedW, wantedH);
}

void CTFF_Image::Draw(wxDC& dc, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
  CTF_Form* form = owner ? owner->form : nullptr;
  // A macro picture is fetched only when the macro is due, and the last picture stays between
  // runs. Fills without a macro reload only when the scales change.
  if (MacroSwitch() && MacroDue() && form) {
    CTovVar img = RunIfDue();
    TakeMacroPicture(img);
  } else if (!MacroSwitch()) {
    PrepareForScales();
  }
  if (!bitmap.IsOk() || pixelWidth <= 0 || pixelHeight <= 0)
    return;
  const int32_t W = x2 - x1, H = y2 - y1;
  const int32_t w = pixelWidth, h = pixelHeight;
  if (W <= 0 || H <= 0)
    return;
  switch (Layout()) {
    case kImageCentred: {
      // A picture larger than the box gives a negative offset. For example, W 100 and w 140 give
      // dx -20, so the picture is clipped to the object.
      const int32_t dx = (W - w) / 2, dy = (H - h) / 2;
      const bool clip = dx < 0 || dy < 0;
      if (clip)
        dc.SetClippingRegion(x1, y1, W, H);
      DrawPicture(dc, x1 + dx, y1 + dy, w, h);
      if (clip)
        dc.DestroyClippingRegion();
      break;
    }
    case kImageRepeated: {
      // Clipping to the object keeps partial copies at the right and bottom edges inside it.
      dc.SetClippingRegion(x1, y1, W, H);
      // Only the part of the object the device shows is covered: an object
      // may reach far beyond the page.
      wxRect shown;
      dc.GetClippingBox(shown);
      const wxRect visible = wxRect(x1, y1, W, H).Intersect(shown);
      // The device repeats the picture itself where it can: drawn copy by
      // copy through the printer, a page would hold the pixels of every copy.
      if (!visible.IsEmpty() && !DrawBitmapRepeated(dc, bitmap, x1, y1, w, h, visible))
        DrawTiles(form, dc, bitmap, x1, y1, w, h, visible);
      dc.DestroyClippingRegion();
      break;
    }
    case kImageStretched:
      DrawPicture(dc, x1, y1, W, H);
      break;
    case kImageProportional: {
      int32_t shownW = W;
      // The picture fills the width unless it would then overflow the height. For example, 200x100
      // in W 300 x H 120 gives shownH 150, so shownW = 300*120/150 = 240 and shownH = 120. The
      // result is drawn at the top left, not centred.
      int32_t shownH = int32_t(int64_t(h) * W / w);
      if (H < shownH) {
        shownW = int32_t(int64_t(W) * H / shownH);
        shownH = H;
      }
      DrawPicture(dc, x1, y1, shownW, shownH);
      break;
    }
    // Any other layout value draws nothing.
    default:
      break;
  }
}

bool CTFF_Image::Write(CTovOutStream& out)
{
  if (!CTF_Fill::Write(out))
    return false;
  // Stream order: flags, width, height, data, reserved. Read consumes them in the same order.
  out.WriteInt32(flags);
  out.WriteDouble(width);
  out.WriteDouble(height);
  return WriteVarToStream(out, data) && WriteVarToStream(out, reserved) && out.Ok();
}

bool CTFF_Image::Read(CTovInStream& in)
{
  int32_t bits = 0;
  double w = 0, h = 0;
  if (!in.ReadInt32(bits) || !in.ReadDouble(w) || !in.ReadDouble(h) || !in.Ok())
    return false;
  flags = bits;
  width = w;
  height = h;
  data = ReadVarFromStream(in);
  reserved = ReadVarFromStream(in);
  if (!in.Ok())
    return false;
  bitmap = wxBitmap();
  CTF_Form* form = owner ? owner->form : nullptr;
  const double scaleX = form ? form->scaleX : 0, scaleY = form ? form->scaleY : 0;
  // The pixel size comes from the form's scales before loading. Without a form, both scales and
  // sizes are 0, so LoadFillImage leaves a picture with a resolution empty and keeps one without a
  // resolution at its pixel size.
  pixelWidth = TruncToInt32(scaleX * width);
  pixelHeight = TruncToInt32(scaleY * height);
  // Recording the scales keeps PrepareForScales from loading the same picture again at the first
  // draw.
  preparedScaleX_ = scaleX;
  preparedScaleY_ = scaleY;
  // Macro fills load no picture here; the macro supplies it when drawing.
  if (MacroSwitch())
    return true;
  // A picture that would pass the form's memory budget fails the whole read, with the error kept
  // on the form.
  if (form && !WithinPictureBudget(*form, data)) {
    form->SetReadError("As imagens do formulário passam de %d MB de memória", int(kMaxFormPictureBytes >> 20));
    return false;
  }
  LoadFillImage(bitmap, data, pixelWidth, pixelHeight, scaleX * 254, scaleY * 254, pixelWidth, pixelHeight);
  return true;
}

void CTFF_Image::OptionsDialog(wxWindow* window)
{
  OfferFillMacro(this, MacroSwitch(), data);
  CTovVar file("");
  CTovVar layout{int(Layout())};
  // Sizes are shown divided by 100, so the dialog shows centimetres of the stored 0.1 mm.
  const CTovVar shownWidth{width / 100}, shownHeight{height / 100};
  CTovVar newWidth = shownWidth, newHeight = shownHeight;

  wxWindow* page = nullptr;
  CTovPeg* screen = NewFillOptionsScreen(window, "Opções do preenchimento com imagem", &page);
  CTCheck* macroSwitch = AddMacroSwitch(screen, page);
  screen->NewRow();
  AddFillFieldEnabledBy(screen, "Arquivo",
                        new CTEdi(page, wxID_ANY, 350, EDI_TEXT, 200, "", nullptr, nullptr, nullptr, ChooseFile),
                        &file, macroSwitch, "N");
  screen->NewRow();
  AddFillField(screen, "Disposição",
               new CTChoice(page, wxID_ANY, 350, 0, 4, "Centralizada", "Repetida", "Esticada",
                            "Esticada proporcionalmente", nullptr),
               &layout);
  screen->NewRow();
  AddFillField(screen, "Largura", new CTEdi(page, wxID_ANY, 120, EDI_NUMBER, 10, "99,999"), &newWidth);
  AddFillField(screen, "Altura", new CTEdi(page, wxID_ANY, 120, EDI_NUMBER, 10, "99,999"), &newHeight);
  screen->EndSection();
  if (screen->Run(true, 0, false) == 1) {
    CTF_Form* form = owner->form;
    const double scaleX = form ? form->scaleX : 0, scaleY = form ? form->scaleY : 0;
    // The layout goes in the low byte of flags. The other bits are cleared, and the macro bit is
    // added again below if chosen.
    flags = layout.ToInt() & 0xFF;
    const CTovVar path = Trim(file);
    if (IsYes(gMacroSwitchUnderEdit)) {
      data = MacroUnderEdit();
      flags |= kFillMacroSwitch;
      Edited();
    } else if (path.IsText() && path.GetText()[0]) {
      // A file that is missing or no picture keeps the image the fill had.
      CTovVar bytes;
      ReadFileToVar(&path, &bytes);
      wxBitmap loaded;
      int32_t w = 0, h = 0;
      if (bytes.Length() > 0)
        LoadFillImage(loaded, bytes, w, h, scaleX * 254, scaleY * 254, 0, 0);
      if (loaded.IsOk()) {
        data = bytes;
        bitmap = loaded;
        pixelWidth = w;
        pixelHeight = h;
        // Without scales the size in 0.1 mm cannot be told: it stays.
        if (scaleX > 0 && scaleY > 0) {
          width = pixelWidth / scaleX;
          height = pixelHeight / scaleY;
        }
      } else if (bytes.Length() > 0) {
        ShowMessage("O arquivo não é uma imagem que se possa ler, ou é grande demais.");
      }
    }
    // Only sizes the user changed are applied. They are applied after any file load, so a typed
    // size wins over the file's own size.
    if (newWidth.ToDouble() != shownWidth.ToDouble() || newHeight.ToDouble() != shownHeight.ToDouble()) {
      width = newWidth.ToDouble() * 100;
      height = newHeight.ToDouble() * 100;
      pixelWidth = TruncToInt32(width * scaleX);
      pixelHeight = TruncToInt32(height * scaleY);
      // Macro fills are not loaded here, since their data is macro source rather than a picture.
      if (!MacroSwitch())
        LoadFillImage(bitmap, data, pixelWidth, pixelHeight, scaleX * 254, scaleY * 254, pixelWidth, pixelHeight);
    }
    // Recording the scales keeps the next Draw from reloading the picture just prepared.
    preparedScaleX_ = scaleX;
    preparedScaleY_ = scaleY;
    owner->SetModified(true);
  }
  if (window)
    window->Refresh(true);
}
