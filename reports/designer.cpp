// The report designer window: construction, the page view, drawing, mouse
// handling, snapping and scrolling. The commands are in designercommands.cpp.
#include "macro/macrohost.h"  // before any wx header

#include "reports/designer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/utils.h>

#include "base/mask.h"
#include "base/text.h"
#include "platform/textconv.h"
#include "reports/form.h"
#include "reports/formvalues.h"
#include "reports/objecttypes.h"
#include "screens/config.h"

// Config keys of the snapping grid; the constructor reads them with 50 as default, and 0 turns the
// grid off for that axis.
const char kConfigGridX[] = "Editor_Formularios_Opcoes_GridX";
const char kConfigGridY[] = "Editor_Formularios_Opcoes_GridY";

namespace {

const char kTitle[] = "Editor de Relatórios - TOV Software";
// Form units to pixels, 254 units per 96 pixels: a width of 2100 is drawn 2100 * 96 / 254 = 793.7,
// truncated to 793.
constexpr double kDesignerScale = 96.0 / 254.0;
// Start value of the nearest-edge search, far from any real edge, so any edge found is nearer and
// with no other objects nothing is within kSnapDistance.
constexpr double kNoEdge = 268435455;
// kSnapDistance and kDragThreshold are in form units, like the pointer after PointerX and
// PointerY; kHandle is a handle square's side in pixels.
constexpr double kSnapDistance = 10;
constexpr double kDragThreshold = 20;
constexpr int kHandle = 5;

const wxColour kLightGrey(192, 192, 192);

const CTovVar& RowItem(const CTovVar& row, int32_t element)
{
  // element counts from 1 relative to the row's base, so element 2 of a row with base 0 is
  // Item(1).
  return row.Item(row.Base() + element - 1);
}

int32_t RowInt(const CTovVar& row, int32_t element)
{
  // A row that is not a list or is too short yields 0.
  if (!row.IsList() || row.Count() < element)
    return 0;
  return int32_t(RowItem(row, element).ToInt64());
}

}  // namespace

// ---- the page view ------------------------------------------------------------------------

CTF_PageView::CTF_PageView(CTF_Editor* editor)
    : wxWindow(editor, wxID_ANY, wxDefaultPosition, wxDefaultSize,
               wxHSCROLL | wxVSCROLL | wxWANTS_CHARS | wxFULL_REPAINT_ON_RESIZE, wxString::FromAscii("pageview")),
      editor_(editor)
{
  // The paint handler covers the client area from the page buffer, so the background is not erased
  // before painting.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &CTF_PageView::OnPaint, this);
  Bind(wxEVT_ERASE_BACKGROUND, &CTF_PageView::OnErase, this);
  Bind(wxEVT_LEFT_DOWN, &CTF_PageView::OnMouse, this);
  Bind(wxEVT_LEFT_UP, &CTF_PageView::OnMouse, this);
  Bind(wxEVT_MOTION, &CTF_PageView::OnMouse, this);
  Bind(wxEVT_MOUSE_CAPTURE_LOST, &CTF_PageView::OnCaptureLost, this);
  Bind(wxEVT_KEY_DOWN, &CTF_PageView::OnKey, this);
  Bind(wxEVT_SIZE, &CTF_PageView::OnSize, this);
  Bind(wxEVT_SCROLLWIN_TOP, &CTF_PageView::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_BOTTOM, &CTF_PageView::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_LINEUP, &CTF_PageView::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_LINEDOWN, &CTF_PageView::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_PAGEUP, &CTF_PageView::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_PAGEDOWN, &CTF_PageView::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_THUMBTRACK, &CTF_PageView::OnScroll, this);
  Bind(wxEVT_SCROLLWIN_THUMBRELEASE, &CTF_PageView::OnScroll, this);
}

void CTF_PageView::OnPaint(wxPaintEvent&)
{
  wxPaintDC dc(this);
  editor_->Paint(dc);
}

void CTF_PageView::OnMouse(wxMouseEvent& event)
{
  // Plain pointer movement reaches the editor only while dragging or while the view holds the
  // capture.
  if (event.LeftDown())
    editor_->MouseDown(event.GetX(), event.GetY(), event.ControlDown(), event.ShiftDown());
  else if (event.LeftUp())
    editor_->MouseUp(event.GetX(), event.GetY());
  else if (event.Dragging() || HasCapture())
    editor_->MouseMove(event.GetX(), event.GetY());
}

void CTF_PageView::OnCaptureLost(wxMouseCaptureLostEvent&)
{
  editor_->MouseLost();
}

void CTF_PageView::OnKey(wxKeyEvent& event)
{
  int code = event.GetKeyCode();
  // Only Delete and Insert reach the editor; every other key is skipped so other handlers and the
  // default processing see it.
  if (code == WXK_DELETE || code == WXK_INSERT)
    editor_->Key(code, event.ShiftDown(), event.ControlDown());
  else
    event.Skip();
}

void CTF_PageView::OnScroll(wxScrollWinEvent& event)
{
  editor_->Scroll(event.GetOrientation(), event.GetEventType(), event.GetPosition());
}

void CTF_PageView::OnSize(wxSizeEvent& event)
{
  // The page buffer has the client area's size, so a resize renders the page again.
  editor_->Redraw(true);
  event.Skip();
}

// ---- construction ---------------------------------------------------------------------------

void OpenFormDesigner(wxWindow* parent, CTovMemOutStream** streamSlot, CTForm_Data* values,
                      CTovVar* classDefinitions, HtmlMark* marks, CTovVar* propertyDefinitions)
{
  // RunModal returns after the window is closed and destroys it, so editor must not be used after
  // this call.
  auto* editor = new CTF_Editor(parent, streamSlot, values, classDefinitions, marks, propertyDefinitions);
  editor->RunModal();
}

CTF_Editor::CTF_Editor(wxWindow* parent, CTovMemOutStream** slot, CTForm_Data* values, CTovVar* definitions,
                       HtmlMark* marks, CTovVar* properties)
    : streamSlot(slot), classDefinitions(definitions), propertyDefinitions(properties)
{
  long style = wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxCLOSE_BOX | wxRESIZE_BORDER |
               wxFULL_REPAINT_ON_RESIZE | wxFRAME_NO_TASKBAR | wxMAXIMIZE;
  if (parent)
    style |= wxFRAME_FLOAT_ON_PARENT;
  Create(parent, wxID_ANY, ToWx(kTitle), wxPoint(0, 0), wxSize(630, 350), style, wxString::FromAscii("frame"));
  // Gets the focus back when the designer closes.
  previousWindow = wxGetActiveWindow();
  gridX = ReadConfigInt(ConfigKey(kConfigGridX), 50);
  gridY = ReadConfigInt(ConfigKey(kConfigGridY), 50);

  if (propertyDefinitions) {
    // Anything that is not a list is replaced by an empty list before rows are added.
    if (!propertyDefinitions->IsList())
      *propertyDefinitions = CTovVar(ListDim{0, 1});
    bool haveOutputName = false;
    for (int32_t i = 0; i < propertyDefinitions->Count(); ++i)
      if (RowInt(propertyDefinitions->Item(propertyDefinitions->Base() + i), 1) == kFormPropertyOutputName)
        haveOutputName = true;
    // The output name and extension rows are added together, and only when no row starts with
    // kFormPropertyOutputName; an extension row alone is not looked for.
    if (!haveOutputName) {
      AddPropertyDefinition(*propertyDefinitions, kFormPropertyOutputName, "Nome do arquivo na geração", 0,
                            CTovVar(ListDim{0, 1}));
      AddPropertyDefinition(*propertyDefinitions, kFormPropertyOutputExtension, "Extensão do arquivo na geração",
                            0, CTovVar(ListDim{0, 1}));
    }
  }

  // The form works on the caller's values; fill macros are off while designing and the scale maps
  // form units to pixels.
  form = new CTF_Form(values, nullptr);
  form->marks = marks;
  form->runFillMacros = false;
  form->scaleX = form->scaleY = kDesignerScale;
  bool read = false;
  if (streamSlot && *streamSlot) {
    CTovMemOutStream* stream = *streamSlot;
    // A readable, non-empty stream is taken over: it is deleted and the slot cleared whether or
    // not Read succeeds. An empty or failed stream stays in the slot.
    if (stream->Ok() && stream->Size() > 0) {
      CTovMemInStream in(stream->Data(), stream->Size());
      read = form->Read(in);
      delete stream;
      *streamSlot = nullptr;
    }
  }
  // When nothing was read, or reading failed, the header gets the new-form defaults.
  if (!read)
    SetNewFormDefaults();

  // The view must exist before PrepareForm, which sets its scroll bars.
  view = new CTF_PageView(this);
  PrepareForm();
  SetTitle(ToWx(std::string(kTitle) + " - " + (currentClass ? currentClass->record.name : "")));
  BuildMenus();
  BuildToolbar();
  Bind(wxEVT_CLOSE_WINDOW, &CTF_Editor::OnClose, this);
  Bind(wxEVT_MENU, &CTF_Editor::OnMenu, this);
}

CTF_Editor::~CTF_Editor()
{
  // ReleaseForm leaves form null, so after RunModal's call it has nothing left to delete.
  delete disabler;
  disabler = nullptr;
  ReleaseForm();
}

void CTF_Editor::RunModal()
{
  Show(true);
  Raise();
  // Disables every other window while the nested loop runs; OnClose ends the loop with Exit.
  disabler = new wxWindowDisabler(this);
  wxGUIEventLoop loop;
  modalLoop = &loop;
  loop.Run();
  modalLoop = nullptr;
  delete disabler;
  disabler = nullptr;
  // The form points into the caller's values, which end when the caller's
  // call does; the window lives on until the next idle time and must not
  // draw from them meanwhile.
  Hide();
  ReleaseForm();
  Destroy();
}

void CTF_Editor::ReleaseForm()
{
  // Pointers into the form are cleared before it is deleted, and the caller's pointers are dropped
  // so nothing reaches the caller's data after the call ends.
  selection.clear();
  pendingObject = nullptr;
  currentClass = nullptr;
  if (form) {
    form->Clear();
    delete form;
    form = nullptr;
  }
  streamSlot = nullptr;
  classDefinitions = nullptr;
  propertyDefinitions = nullptr;
  pageValid = false;
}

void CTF_Editor::OnClose(wxCloseEvent& event)
{
  // Closing is refused when no modal loop runs or AskSave declines; the window is never destroyed
  // here.
  if (!modalLoop || !AskSave()) {
    if (event.CanVeto())
      event.Veto();
    return;
  }
  delete disabler;
  disabler = nullptr;
  if (previousWindow)
    previousWindow->SetFocus();
  // Only ends the loop: events handled before the loop returns (any pump in
  // between) must still find the window, so RunModal destroys it.
  Hide();
  wxEventLoopBase* loop = modalLoop;
  modalLoop = nullptr;
  loop->Exit(0);
}

void CTF_Editor::SetNewFormDefaults()
{
  CTF_FormHeader& h = form->header;
  h.paperWidth = 2100;
  h.paperHeight = 2970;
  h.marginLeft = h.marginRight = 200;
  h.marginTop = h.marginBottom = 250;
  h.orientation = 1;
}

void CTF_Editor::PrepareForm()
{
  // A form read with no pages gets one, so Page(0) below has something to return.
  if (form->PageCount() == 0)
    form->AddPage(0);
  for (int32_t p = 0; p < form->PageCount(); ++p)
    SyncClasses(p);
  currentPage = 0;
  form->currentPage = 0;
  // Margins in pixels: a left margin of 200 becomes 200 * 96 / 254 = 75.6, truncated to 75.
  form->deviceOffsetX = TruncToInt32(form->header.marginLeft * form->scaleX);
  form->deviceOffsetY = TruncToInt32(form->header.marginTop * form->scaleY);
  currentClass = form->Page(0)->classes;
  pendingObject = nullptr;
  inserting = false;
  selection.clear();
  // The scroll area is three times the paper each way with the origin in its middle: a width of
  // 2100 gives 2381 pixels and origin 1190. Scroll starts at the origin, so the paper's corner
  // starts at the window's corner.
  virtualWidth = std::max(1, TruncToInt32(form->header.paperWidth * form->scaleX * 3));
  virtualHeight = std::max(1, TruncToInt32(form->header.paperHeight * form->scaleY * 3));
  originX = scrollX = virtualWidth / 2;
  originY = scrollY = virtualHeight / 2;
  if (view) {
    view->SetScrollbar(wxHORIZONTAL, scrollX, 1, virtualWidth);
    view->SetScrollbar(wxVERTICAL, scrollY, 1, virtualHeight);
  }
  Redraw(true);
}

void CTF_Editor::SyncClasses(int32_t pageIndex)
{
  CTF_Page* page = form->Page(pageIndex);
  const bool haveDefinitions = classDefinitions && classDefinitions->IsList();
  const int32_t count = haveDefinitions ? classDefinitions->Count() : 0;
  // Definitions are rows [id, name, root id, repeating, page break allowed]; rows that are not
  // lists or are empty are skipped.
  for (int32_t i = 1; i <= count; ++i) {
    const CTovVar& row = classDefinitions->Item(classDefinitions->Base() + i - 1);
    if (!row.IsList() || row.Count() < 1)
      continue;
    const int32_t id = RowInt(row, 1);
    CTF_Class* cls = form->FindClass(pageIndex, id);
    if (!cls) {
      cls = new CTF_Class();
      cls->record.id = id;
      cls->form = form;
      CTF_Class* before = nullptr;
      // A new class goes to position i of the page's list: for i = 3 the walk stops at the second
      // class and inserts after it; a shorter list puts it after the last class reached.
      if (i > 1) {
        before = page->classes;
        for (int32_t k = 2; k < i && before && before->next; ++k)
          before = before->next;
      }
      if (!before) {
        cls->next = page->classes;
        page->classes = cls;
      } else {
        cls->next = before->next;
        before->next = cls;
      }
    }
    // Cleared and copied with one byte to spare, so the name stays terminated even when the
    // definition is longer.
    std::memset(cls->record.name, 0, sizeof(cls->record.name));
    if (row.Count() >= 2 && RowItem(row, 2).IsText())
      std::strncpy(cls->record.name, RowItem(row, 2).GetText(), sizeof(cls->record.name) - 1);
    // A row with fewer than three elements makes the class a root (-1); missing flags read as 0.
    cls->record.rootId = row.Count() >= 3 ? RowInt(row, 3) : -1;
    cls->record.repeating = uint8_t(RowInt(row, 4));
    cls->record.pageBreakAllowed = uint8_t(RowInt(row, 5));
    cls->record.pageIndex = pageIndex;
  }
  // Classes no definition names go, unless they hold objects.
  CTF_Class** link = &page->classes;
  while (*link) {
    CTF_Class* cls = *link;
    bool defined = false;
    for (int32_t i = 0; i < count && !defined; ++i)
      defined = RowInt(classDefinitions->Item(classDefinitions->Base() + i), 1) == cls->record.id;
    if (!defined && !cls->objects) {
      *link = cls->next;
      cls->next = nullptr;
      delete cls;
    } else {
      link = &cls->next;
    }
  }
}

void CTF_Editor::SetPageTitle()
{
  // The page is shown 1-based through the "999.999" mask and trimmed.
  CTovVar number = Trim(FormatValue(CTovVar(int32_t(currentPage + 1)), CTovVar("999.999")));
  std::string title = std::string(kTitle) + " - Página " + (number.IsText() ? number.GetText() : "") + " - " +
                      (currentClass ? currentClass->record.name : "");
  SetTitle(ToWx(title));
}

// ---- drawing ----------------------------------------------------------------------------------

void CTF_Editor::Redraw(bool content)
{
  // true drops the page buffer so the next paint renders again; false only repaints the buffer
  // with the marks on top, which is enough for selection and rubber-band changes.
  if (content)
    pageValid = false;
  if (view)
    view->Refresh(false);
}

void CTF_Editor::DrawClass(wxDC& dc, CTF_Class* cls)
{
  // Root offsets are zeroed before, so the class shows its first occurrence at its designed place,
  // and after, so drawing leaves no advance behind; PrintClass runs whatever PrepareClass answers.
  const int32_t id = cls->record.id;
  CTF_Class* root = form->FindRootClass(currentPage, id);
  if (root)
    root->offsetX = root->offsetY = 0;
  form->PrepareClass(&dc, id, currentPage);
  form->PrintClass(&dc, CTovVar(), id, currentPage);
  root = form->FindRootClass(currentPage, id);
  if (root)
    root->offsetX = root->offsetY = 0;
}

void CTF_Editor::RenderPage()
{
  if (!view || currentPage < 0 || currentPage >= form->PageCount())
    return;
  // A macro run while drawing may show a question that pumps events; a
  // paint that comes meanwhile shows the last page instead of drawing again
  // (the macro language would refuse the nested run anyway).
  painting = true;
  wxSize size = view->GetClientSize();
  clientWidth = std::max(1, size.GetWidth());
  clientHeight = std::max(1, size.GetHeight());
  // At the start scroll equals origin, so the paper's corner is at 0, 0; scrolling 100 pixels
  // right moves it to -100.
  const int32_t ox = originX - scrollX, oy = originY - scrollY;
  const double sx = form->scaleX, sy = form->scaleY;
  const CTF_FormHeader& h = form->header;
  CTF_Page* page = form->Page(currentPage);

  wxBitmap bitmap(clientWidth, clientHeight, 24);
  {
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetDeviceOrigin(ox, oy);
    form->currentPage = currentPage;
    form->ResetClassOffsets();
    // Every class but the current one is drawn in this pass, which is dimmed below; the page's
    // first class is drawn here even when current, then again on top.
    for (CTF_Class* cls = page->classes; cls; cls = cls->next)
      if (cls != currentClass || cls == page->classes)
        DrawClass(dc, cls);
  }
  // Dimmed as a light grey OR over the page: black turns grey, white stays.
  wxImage image = bitmap.ConvertToImage();
  // A channel of 100 becomes 100 | 192 = 228.
  unsigned char* data = image.GetData();
  const size_t bytes = size_t(image.GetWidth()) * size_t(image.GetHeight()) * 3;
  for (size_t i = 0; i < bytes; ++i)
    data[i] |= 192;
  bitmap = wxBitmap(image, 24);
  {
    wxMemoryDC dc(bitmap);
    dc.SetDeviceOrigin(ox, oy);
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_SOLID));
    // +1 so the outline covers the last column and row; the paper outline is black, the margins
    // red, and two 6-pixel grey strips give the page a shadow.
    dc.DrawRectangle(0, 0, TruncToInt32(h.paperWidth * sx) + 1, TruncToInt32(h.paperHeight * sy) + 1);
    dc.SetPen(wxPen(wxColour(255, 0, 0), 1, wxPENSTYLE_SOLID));
    dc.DrawRectangle(TruncToInt32(h.marginLeft * sx), TruncToInt32(h.marginTop * sy),
                     TruncToInt32((h.paperWidth - h.marginLeft - h.marginRight) * sx) + 1,
                     TruncToInt32((h.paperHeight - h.marginTop - h.marginBottom) * sy) + 1);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(kLightGrey));
    dc.DrawRectangle(6, TruncToInt32(h.paperHeight * sy) + 1, TruncToInt32(h.paperWidth * sx), 6);
    dc.DrawRectangle(TruncToInt32(h.paperWidth * sx) + 1, 6, 6, TruncToInt32(h.paperHeight * sy));
    dc.SetBrush(wxNullBrush);
    dc.SetPen(wxNullPen);
    // The current class is drawn last and undimmed, over the outline.
    if (currentClass)
      DrawClass(dc, currentClass);
  }
  pageBuffer = bitmap;
  pageValid = true;
  painting = false;
}

void CTF_Editor::Paint(wxDC& dc)
{
  // Nothing is drawn once the form has been released.
  if (!form)
    return;
  wxSize size = view->GetClientSize();
  // A size change since the last render invalidates the buffer.
  if (size.GetWidth() != clientWidth || size.GetHeight() != clientHeight)
    pageValid = false;
  if (!painting && !pageValid)
    RenderPage();
  if (pageBuffer.IsOk())
    dc.DrawBitmap(pageBuffer, 0, 0);
  if (painting)
    return;
  // Marks are drawn fresh on every paint, in scrolled coordinates, over the buffer.
  dc.SetDeviceOrigin(originX - scrollX, originY - scrollY);
  DrawMarks(dc);
  dc.SetDeviceOrigin(0, 0);
}

void CTF_Editor::DrawSelection(wxDC& dc)
{
  // Handles are drawn only when exactly one object is selected.
  const bool single = SelectedSingle();
  dc.SetBrush(*wxBLACK_BRUSH);
  for (CTF_Graphic* object : selection) {
    CTF_Graphic::DeviceRect r = object->DeviceRectangle();
    const int32_t right = r.left + r.width, bottom = r.top + r.height;
    dc.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_DOT));
    // Type 1 objects show as a dotted line from top-left to bottom-right, with a handle at each
    // end, instead of a box.
    if (object->record.type == 1) {
      dc.DrawLine(r.left, r.top, right, bottom);
      dc.SetPen(*wxTRANSPARENT_PEN);
      if (single) {
        dc.DrawRectangle(r.left, r.top, kHandle, kHandle);
        dc.DrawRectangle(right - kHandle, bottom - kHandle, kHandle, kHandle);
      }
      continue;
    }
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawRectangle(r.left, r.top, r.width, r.height);
    dc.SetBrush(*wxBLACK_BRUSH);
    dc.SetPen(*wxTRANSPARENT_PEN);
    if (single) {
      // Centre handles start at half the size minus 2, so with width 100 the square spans 48 to 52
      // from the left, around 50.
      const int32_t cx = r.left + r.width / 2 - 2, cy = r.top + r.height / 2 - 2;
      const wxPoint squares[] = {{r.left, r.top},   {right - kHandle, r.top},         {right - kHandle, bottom - kHandle},
                                 {r.left, bottom - kHandle}, {cx, r.top}, {right - kHandle, cy},
                                 {cx, bottom - kHandle}, {r.left, cy}};
      for (const wxPoint& p : squares)
        dc.DrawRectangle(p.x, p.y, kHandle, kHandle);
    }
  }
  dc.SetPen(wxNullPen);
  dc.SetBrush(wxNullBrush);
}

void CTF_Editor::DrawMarks(wxDC& dc)
{
  if (!selection.empty())
    DrawSelection(dc);
  const double sx = form->scaleX, sy = form->scaleY;
  // Client-area edges in scrolled device coordinates, so guide lines span the visible width and
  // height.
  const int32_t left = scrollX - originX, top = scrollY - originY;
  if (currentClass && currentClass->record.repeating) {
    const CTF_ClassRecord& rec = currentClass->record;
    CTF_Graphic* first = currentClass->objects;
    // Red guides show where the next occurrence's first object goes, only while that object alone
    // is selected.
    if (first && SelectedSingle() && Head() == first) {
      dc.SetPen(wxPen(wxColour(255, 0, 0), 1, wxPENSTYLE_DOT));
      int32_t y = TruncToInt32((rec.nextY + first->record.y) * sy) + form->deviceOffsetY;
      int32_t x = TruncToInt32((rec.nextX + first->record.x) * sx) + form->deviceOffsetX;
      dc.DrawLine(left, y, left + clientWidth, y);
      dc.DrawLine(x, top, x, top + clientHeight);
    }
    // Blue guides show the maxX and maxY limits, only on root classes.
    if (rec.rootId == -1) {
      dc.SetPen(wxPen(wxColour(0, 0, 192), 1, wxPENSTYLE_DOT));
      int32_t y = TruncToInt32(rec.maxY * sy) + form->deviceOffsetY;
      int32_t x = TruncToInt32(rec.maxX * sx) + form->deviceOffsetX;
      dc.DrawLine(left, y, left + clientWidth, y);
      dc.DrawLine(x, top, x, top + clientHeight);
    }
  }
  if (rubberBand) {
    int32_t x1 = TruncToInt32(downX * sx) + form->deviceOffsetX, y1 = TruncToInt32(downY * sy) + form->deviceOffsetY;
    int32_t x2 = TruncToInt32(bandX * sx) + form->deviceOffsetX, y2 = TruncToInt32(bandY * sy) + form->deviceOffsetY;
    dc.SetPen(wxPen(*wxBLACK, 1, wxPENSTYLE_DOT));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    // min and abs let the band be dragged in any direction.
    dc.DrawRectangle(std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1) + 1, std::abs(y2 - y1) + 1);
  }
  dc.SetPen(wxNullPen);
  dc.SetBrush(wxNullBrush);
}

// ---- pointer and hits -------------------------------------------------------------------------

double CTF_Editor::PointerX(int32_t ex) const
{
  // Inverse of the drawing transform: with scroll equal to origin and a device offset of 75, a
  // pointer at 175 is (175 - 75) / (96 / 254) = 264.6 form units.
  return (scrollX + ex - originX - form->deviceOffsetX) / form->scaleX;
}

double CTF_Editor::PointerY(int32_t ey) const
{
  return (scrollY + ey - originY - form->deviceOffsetY) / form->scaleY;
}

bool CTF_Editor::Hits(const CTF_Graphic* object, double px, double py) const
{
  // The object's device rectangle includes the margins' device offset; the
  // pointer is in class coordinates, so the offset is added back.
  return object->HitTest(px + form->deviceOffsetX / form->scaleX, py + form->deviceOffsetY / form->scaleY);
}

bool CTF_Editor::IsSelected(const CTF_Graphic* object) const
{
  return std::find(selection.begin(), selection.end(), object) != selection.end();
}

CTF_Graphic* CTF_Editor::FindObjectAt(double x, double y, CTF_Graphic* after)
{
  if (!currentClass)
    return nullptr;
  std::vector<CTF_Graphic*> objects;
  for (CTF_Graphic* o = currentClass->objects; o; o = o->next)
    objects.push_back(o);
  auto at = std::find(objects.begin(), objects.end(), after);
  // An after that is not in the class counts as none, so every object is checked.
  if (at == objects.end())
    after = nullptr;
  const size_t n = objects.size();
  const size_t start = after ? size_t(at - objects.begin()) + 1 : 0;
  CTF_Graphic* found = nullptr;
  // Starts past after and wraps, skipping it; the last hit in that order wins and after is
  // returned only when nothing else is hit. With A, B, C all under the pointer and after A, the
  // scan B, C gives C, so repeated clicks move through a stack. An empty class leaves after null,
  // so n - 1 is never taken.
  for (size_t k = 0; k < (after ? n - 1 : n); ++k) {
    CTF_Graphic* o = objects[(start + k) % n];
    if (Hits(o, x, y))
      found = o;
  }
  if (!found && after && Hits(after, x, y))
    found = after;
  return found;
}

int32_t CTF_Editor::HitHandle(double x, double y)
{
  // Handles exist only for a single selection.
  if (!SelectedSingle())
    return 0;
  CTF_Graphic* o = Head();
  CTF_Graphic::DeviceRect r = o->DeviceRectangle();
  // The pointer back in device pixels; 1e-6 keeps a value a hair below an integer from flooring to
  // the pixel before.
  const int32_t lx = int32_t(std::floor(x * form->scaleX + form->deviceOffsetX + 1e-6));
  const int32_t ly = int32_t(std::floor(y * form->scaleY + form->deviceOffsetY + 1e-6));
  const int32_t right = r.left + r.width - kHandle, bottom = r.top + r.height - kHandle;
  const int32_t cx = r.left + r.width / 2 - 2, cy = r.top + r.height / 2 - 2;
  const struct {
    int32_t x, y, edges;
  } handles[] = {{r.left, r.top, 3}, {cx, r.top, 2},       {right, r.top, 6}, {right, cy, 4},
                 {right, bottom, 12}, {cx, bottom, 8}, {r.left, bottom, 9}, {r.left, cy, 1}};
  for (const auto& h : handles) {
    if (h.x <= lx && lx < h.x + kHandle && h.y <= ly && ly < h.y + kHandle) {
      // Left and top keep position minus pointer, right and bottom size minus pointer, so
      // ResizeObject sets the size to grab + pointer: with w 200 and the pointer at 180, grabX is
      // 20, and moving to 230 makes w 250.
      if (h.edges & 1)
        grabX = o->record.x - x;
      if (h.edges & 4)
        grabX = o->record.w - x;
      if (h.edges & 2)
        grabY = o->record.y - y;
      if (h.edges & 8)
        grabY = o->record.h - y;
      return h.edges;
    }
  }
  return 0;
}

void CTF_Editor::ResizeObject(double px, double py, int32_t edges)
{
  CTF_Graphic* o = Head();
  if (!o)
    return;
  CTF_ObjectRecord& r = o->record;
  const double nx = grabX + px, ny = grabY + py;
  // Left and top keep the opposite edge fixed and leave at least 10 units: x 100, w 200 and a new
  // left of 295 give x 290, w 10. Right and bottom only set the size, with 10 as the least.
  if (edges & 1) {
    const double right = r.x + r.w;
    r.x = std::min(nx, right - 10);
    r.w = right - r.x;
  }
  if (edges & 2) {
    const double bottom = r.y + r.h;
    r.y = std::min(ny, bottom - 10);
    r.h = bottom - r.y;
  }
  if (edges & 4)
    r.w = std::max(nx, 10.0);
  if (edges & 8)
    r.h = std::max(ny, 10.0);
}

namespace {

// The edge of the other objects of the class nearest to v: vertical edges
// (X, X + width) or horizontal ones (Y, Y + height).
double NearestEdge(CTF_Class* cls, const CTF_Graphic* except, double v, bool horizontalEdges)
{
  double best = kNoEdge;
  for (CTF_Graphic* o = cls ? cls->objects : nullptr; o; o = o->next) {
    // The object being moved and objects not yet ready are left out; with no others kNoEdge comes
    // back.
    if (o == except || !o->ready)
      continue;
    const double a = horizontalEdges ? o->record.y : o->record.x;
    const double b = a + (horizontalEdges ? o->record.h : o->record.w);
    for (double e : {a, b})
      if (std::fabs(e - v) < std::fabs(best - v))
        best = e;
  }
  return best;
}

double GridDown(double v, int32_t grid)
{
  // Integer division truncates toward zero: 137 with grid 50 gives 100, -30 gives 0. Callers pass
  // only a nonzero grid.
  return double(TruncToInt32(v) / grid * grid);
}

}  // namespace

int32_t CTF_Editor::SnapObject(CTF_Graphic* object, int32_t edges)
{
  CTF_ObjectRecord& r = object->record;
  const bool resizing = resizeState == 2;
  // The returned bits name the edges that snapped, which AlignToPixels then leaves alone.
  int32_t snapped = 0;
  // One axis at a time: position, extent, grid, the edges of the others.
  auto axis = [&](double& pos, double& extent, int32_t grid, bool horizontalEdges, int32_t lowBit, int32_t highBit) {
    // Low edge: the grid first, then an edge of another object within kSnapDistance overrides it.
    // When moving, the far edge may snap instead, shifting the whole object; when resizing, the
    // extent is recomputed so the far edge stays put.
    if (edges & lowBit) {
      const double far = pos + extent;
      if (grid != 0) {
        pos = GridDown(pos, grid);
        snapped |= lowBit;
      }
      double near = NearestEdge(currentClass, object, pos, horizontalEdges);
      if (std::fabs(near - pos) < kSnapDistance) {
        pos = near;
        snapped |= lowBit;
      } else if (!resizing) {
        near = NearestEdge(currentClass, object, pos + extent, horizontalEdges);
        if (std::fabs(near - (pos + extent)) < kSnapDistance) {
          pos = near - extent;
          snapped |= lowBit;
        }
      }
      if (resizing)
        extent = far - pos;
    }
    // High edge: the extent goes down to the grid, then to a nearby edge of another object if one
    // is within kSnapDistance.
    if (edges & highBit) {
      if (grid != 0) {
        extent = GridDown(extent, grid);
        snapped |= highBit;
      }
      double near = NearestEdge(currentClass, object, pos + extent, horizontalEdges);
      if (std::fabs(near - (pos + extent)) < kSnapDistance) {
        extent = near - pos;
        snapped |= highBit;
      }
    }
  };
  axis(r.x, r.w, gridX, false, 1, 4);
  axis(r.y, r.h, gridY, true, 2, 8);
  return snapped;
}

// Steps value down while it lies past the pixel, then up until it reaches it: with scale 96 / 254,
// pixel 37 and 97.9, the first loop goes to 97.8 (36.96) and the second back to 97.9 (37.002).
double CTF_Editor::RoundToDevice(int32_t pixel, double value, double scale, double step)
{
  // Bounded: a value far from its pixel is left where the steps stop.
  for (int i = 0; i < 100000 && scale * value > pixel; ++i)
    value -= step;
  for (int i = 0; i < 100000 && scale * value < pixel; ++i)
    value += step;
  return value;
}

void CTF_Editor::AlignToPixels(CTF_Graphic* object)
{
  if (!object)
    return;
  const bool resizing = resizeState == 2 || inserting;
  // Edges to treat: the resize or insertion edges, 3 (the position) while dragging, otherwise
  // none.
  const int32_t edges = resizing ? resizeEdges : dragState == 2 ? 3 : 0;
  const int32_t snapped = SnapObject(object, edges);
  CTF_ObjectRecord& r = object->record;
  // Truncates to one decimal, then steps by 0.1 onto the first value that reaches the pixel the
  // value already falls in.
  auto onPixel = [](double v, double scale) {
    const int32_t pixel = TruncToInt32(v * scale);
    return RoundToDevice(pixel, TruncToInt32(v * 10) / 10.0, scale, 0.1);
  };
  if ((edges & 1) && !(snapped & 1)) {
    const double right = r.x + r.w;
    r.x = onPixel(r.x, form->scaleX);
    // While resizing, the width follows so the right edge stays fixed.
    if (resizeState == 2)
      r.w = right - r.x;
  }
  if ((edges & 2) && !(snapped & 2)) {
    const double bottom = r.y + r.h;
    r.y = onPixel(r.y, form->scaleY);
    if (resizeState == 2)
      r.h = bottom - r.y;
  }
  if ((edges & 4) && !(snapped & 4))
    r.w = onPixel(r.w, form->scaleX);
  if ((edges & 8) && !(snapped & 8))
    r.h = onPixel(r.h, form->scaleY);
}

double CTF_Editor::SnapPoint(double v, bool vertical)
{
  // For guide lines: a nearby object edge wins, then the grid (truncated, so 137 with grid 50
  // gives 100), then the device pixel.
  double near = NearestEdge(currentClass, nullptr, v, vertical);
  if (std::fabs(near - v) < kSnapDistance)
    return near;
  const int32_t grid = vertical ? gridY : gridX;
  if (grid != 0)
    return grid * double(TruncToInt32(v / grid));
  const double scale = vertical ? form->scaleY : form->scaleX;
  return RoundToDevice(TruncToInt32(v * scale), v, scale, 0.1);
}

// ---- mouse ------------------------------------------------------------------------------------

namespace {

void Capture(wxWindow* view)
{
  // The HasCapture checks keep capture and release paired, so one press never captures twice and a
  // release without capture does nothing.
  if (view && !view->HasCapture())
    view->CaptureMouse();
}

void Release(wxWindow* view)
{
  if (view && view->HasCapture())
    view->ReleaseMouse();
}

}  // namespace

void CTF_Editor::MouseDown(int32_t ex, int32_t ey, bool ctrl, bool shift)
{
  if (view)
    view->SetFocus();
  form->currentPage = currentPage;
  const double px = PointerX(ex), py = PointerY(ey);

  // A pending insertion takes the press: the object's corner goes to the pointer and edges 3 snap
  // that corner.
  if (pendingObject) {
    pendingObject->record.x = px;
    pendingObject->record.y = py;
    pendingObject->ready = true;
    inserting = true;
    resizeEdges = 3;
    AlignToPixels(pendingObject);
    Capture(view);
    Redraw();
    return;
  }

  if (currentClass && currentClass->record.repeating) {
    const CTF_ClassRecord& rec = currentClass->record;
    // Guide bits: 1 step Y, 2 step X, 4 limit Y, 8 limit X; limits are tried only when no step
    // guide is near and the class is a root.
    guideDrag = 0;
    CTF_Graphic* first = currentClass->objects;
    if (first && SelectedSingle() && Head() == first) {
      if (std::fabs(first->record.y + rec.nextY - py) < kSnapDistance)
        guideDrag |= 1;
      if (std::fabs(first->record.x + rec.nextX - px) < kSnapDistance)
        guideDrag |= 2;
    }
    if (!guideDrag && rec.rootId == -1) {
      if (std::fabs(rec.maxY - py) < kSnapDistance)
        guideDrag |= 4;
      if (std::fabs(rec.maxX - px) < kSnapDistance)
        guideDrag |= 8;
    }
    if (guideDrag) {
      downX = px;
      downY = py;
      Capture(view);
      return;
    }
  }

  // startBand opens a rubber band at the press; armDrag keeps the pointer's offset from the head's
  // corner and needs a non-empty selection.
  auto startBand = [&] {
    rubberBand = true;
    downX = bandX = px;
    downY = bandY = py;
  };
  auto armDrag = [&] {
    dragState = 1;
    downX = px;
    downY = py;
    grabX = px - Head()->record.x;
    grabY = py - Head()->record.y;
  };

  // No selection, or Ctrl: the object at the pointer, searched from past the current head, becomes
  // the only selection.
  if (selection.empty() || ctrl) {
    CTF_Graphic* found = FindObjectAt(px, py, Head());
    if (found) {
      selection.assign(1, found);
      armDrag();
    } else {
      startBand();
    }
  } else if (shift) {
    // Shift toggles the hit object in the selection; if that empties it, no drag is armed.
    CTF_Graphic* hit = FindObjectAt(px, py, selection.back());
    if (hit) {
      auto at = std::find(selection.begin(), selection.end(), hit);
      if (at != selection.end())
        selection.erase(at);
      else
        selection.push_back(hit);
      if (!selection.empty())
        armDrag();
    } else {
      startBand();
    }
  } else {
    bool onSelection = false;
    for (CTF_Graphic* o : selection)
      onSelection = onSelection || Hits(o, px, py);
    if (onSelection) {
      downX = px;
      downY = py;
      // A press on a selected object arms a resize when it is on a handle of a single selection,
      // otherwise a drag of every selected object.
      resizeEdges = SelectedSingle() ? HitHandle(px, py) : 0;
      if (resizeEdges)
        resizeState = 1;
      else
        armDrag();
    } else {
      // A press off the selection starts over with the last object in list order under the
      // pointer, or a band.
      CTF_Graphic* found = FindObjectAt(px, py, nullptr);
      selection.clear();
      if (found) {
        selection.push_back(found);
        armDrag();
      } else {
        startBand();
      }
    }
  }
  Capture(view);
  Redraw(false);
}

void CTF_Editor::MouseMove(int32_t ex, int32_t ey)
{
  form->currentPage = currentPage;
  const double px = PointerX(ex), py = PointerY(ey);
  // At least kDragThreshold from the press on either axis, which turns an armed resize or drag
  // into a real one.
  const bool far = std::fabs(px - downX) >= kDragThreshold || std::fabs(py - downY) >= kDragThreshold;

  if (pendingObject && inserting) {
    // While inserting, the size follows the pointer and edges 12 snap the right and bottom.
    pendingObject->record.w = px - pendingObject->record.x;
    pendingObject->record.h = py - pendingObject->record.y;
    resizeEdges = 12;
    AlignToPixels(pendingObject);
    Redraw();
    return;
  }
  if (guideDrag) {
    // Bit 0x80 marks a guide drag as started once the pointer is more than kDragThreshold from the
    // press, so a click on a guide moves nothing.
    if (std::fabs(px - downX) > kDragThreshold || std::fabs(py - downY) > kDragThreshold)
      guideDrag |= 0x80;
    if (guideDrag & 0x80) {
      CTF_ClassRecord& rec = currentClass->record;
      CTF_Graphic* first = currentClass->objects;
      if ((guideDrag & 1) && first)
        rec.nextY = SnapPoint(py - first->record.y, true);
      if ((guideDrag & 2) && first)
        rec.nextX = SnapPoint(px - first->record.x, false);
      if (guideDrag & 4)
        rec.maxY = SnapPoint(py, true);
      if (guideDrag & 8)
        rec.maxX = SnapPoint(px, false);
      Redraw();
    }
    return;
  }
  if (resizeState) {
    if (resizeState == 1 && far)
      resizeState = 2;
    if (resizeState == 2) {
      ResizeObject(px, py, resizeEdges);
      AlignToPixels(Head());
      Redraw();
    }
    return;
  }
  if (dragState) {
    if (dragState == 1 && far)
      dragState = 2;
    if (dragState == 2 && Head()) {
      CTF_Graphic* head = Head();
      const double oldX = head->record.x, oldY = head->record.y;
      head->record.x = px - grabX;
      head->record.y = py - grabY;
      AlignToPixels(head);
      // The others move by the head's displacement after snapping, so the group keeps its layout.
      const double dx = head->record.x - oldX, dy = head->record.y - oldY;
      for (size_t i = 1; i < selection.size(); ++i) {
        selection[i]->record.x += dx;
        selection[i]->record.y += dy;
      }
      downX = px;
      downY = py;
      Redraw();
    }
    return;
  }
  if (rubberBand) {
    bandX = px;
    bandY = py;
    Redraw(false);
  }
}

void CTF_Editor::MouseUp(int32_t ex, int32_t ey)
{
  form->currentPage = currentPage;
  const double px = PointerX(ex), py = PointerY(ey);
  if (pendingObject && inserting) {
    // The last MouseMove applies the release position before the object is marked modified and
    // selected.
    MouseMove(ex, ey);
    pendingObject->SetModified(true);
    inserting = false;
    selection.assign(1, pendingObject);
    Release(view);
    pendingObject = nullptr;
    resizeEdges = 0;
  } else if (guideDrag) {
    if (guideDrag & 0x80) {
      MouseMove(ex, ey);
      currentClass->modified = true;
    }
    guideDrag = 0;
    Release(view);
  } else if (resizeState) {
    Release(view);
    if (resizeState == 2) {
      MouseMove(ex, ey);
      // Only a resize that really started marks the object; a click on a handle changes nothing.
      Head()->SetModified(true);
    }
    resizeState = 0;
    resizeEdges = 0;
  } else if (dragState) {
    Release(view);
    if (dragState == 2) {
      MouseMove(ex, ey);
      for (CTF_Graphic* o : selection)
        o->SetModified(true);
    }
    dragState = 0;
  } else if (rubberBand) {
    Release(view);
    rubberBand = false;
    // The band's bounds are truncated to whole units; objects lying wholly inside are added to the
    // selection, never twice.
    const double left = TruncToInt32(std::min(downX, px)), right = TruncToInt32(std::max(downX, px));
    const double top = TruncToInt32(std::min(downY, py)), bottom = TruncToInt32(std::max(downY, py));
    for (CTF_Graphic* o = currentClass ? currentClass->objects : nullptr; o; o = o->next) {
      const CTF_ObjectRecord& r = o->record;
      if (r.x >= left && r.x + r.w <= right && r.y >= top && r.y + r.h <= bottom && !IsSelected(o))
        selection.push_back(o);
    }
  }
  Redraw();
}

void CTF_Editor::MouseLost()
{
  // Another window took the pointer: whatever was under way ends where it is.
  if (pendingObject && inserting) {
    inserting = false;
    pendingObject->SetModified(true);
    selection.assign(1, pendingObject);
    pendingObject = nullptr;
  }
  // Drag and resize end without a final MouseMove, so objects keep their last position and are not
  // marked modified.
  guideDrag = resizeState = dragState = 0;
  rubberBand = false;
  Redraw();
}

// ---- scrolling ------------------------------------------------------------------------------------

void CTF_Editor::Scroll(int orientation, wxEventType type, int position)
{
  const bool horizontal = orientation == wxHORIZONTAL;
  int32_t& pos = horizontal ? scrollX : scrollY;
  const int32_t range = horizontal ? virtualWidth : virtualHeight;
  const int32_t client = horizontal ? clientWidth : clientHeight;
  // Line steps are one pixel and page steps the client size; the result is clamped to 0..range.
  if (type == wxEVT_SCROLLWIN_TOP)
    pos = 0;
  else if (type == wxEVT_SCROLLWIN_BOTTOM)
    pos = range;
  else if (type == wxEVT_SCROLLWIN_THUMBTRACK)
    pos = position;
  else if (type == wxEVT_SCROLLWIN_LINEUP)
    pos -= 1;
  else if (type == wxEVT_SCROLLWIN_LINEDOWN)
    pos += 1;
  else if (type == wxEVT_SCROLLWIN_PAGEUP)
    pos -= client;
  else if (type == wxEVT_SCROLLWIN_PAGEDOWN)
    pos += client;
  pos = std::clamp(pos, 0, range);
  if (view)
    view->SetScrollbar(orientation, pos, 10, range);
  Redraw();
}
