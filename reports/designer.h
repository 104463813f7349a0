#pragma once
// The report designer: a window that shows one page of a form as a sheet of
// paper, draws its classes the way the print runner does (the classes not
// being edited dimmed), and lets the user place, select, move, resize, snap
// and align the objects of the class being edited. Its menus and toolbar add
// pages, switch classes, insert objects, change fills, copy and paste through
// an own clipboard format, and export and import form files.
//
// The toolkit has no raster operations on this platform: each paint draws
// the page into a buffer once, and the removable marks (selection, handles,
// guides, rubber band) are drawn over a copy of it.

#include <cstdint>
#include <vector>

#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/weakref.h>

#include "base/bytestream.h"
#include "base/tovvar.h"

class CTForm_Data;
class CTF_Class;
class CTF_Form;
class CTF_Graphic;
class CTF_Editor;
class HtmlMark;
class wxDC;
class wxEventLoopBase;
class wxWindowDisabler;

// Command ids of the menus and the toolbar.
enum DesignerCommand : int32_t {
  kCmdSave = 4096,
  kCmdExit = 4097,
  kCmdFormOptions = 4098,
  kCmdEditingOptions = 4099,
  kCmdExport = 4100,
  kCmdImport = 4101,
  kCmdFormProperties = 4102,
  kCmdDelete = 5376,
  kCmdCopy = 5377,
  kCmdPaste = 5378,
  kCmdCut = 5379,
  kCmdNextPage = 5632,
  kCmdPreviousPage = 5633,
  kCmdFirstPage = 5634,
  kCmdLastPage = 5635,
  kCmdNewPage = 5636,
  kCmdNewSubPage = 5637,
  kCmdDeletePage = 5638,
  kCmdAlignCopy = 5888,
  kCmdAlignAll = 5889,
  kCmdAlignWidth = 5890,
  kCmdAlignHeight = 5891,
  kCmdAlignLeft = 5892,
  kCmdAlignRight = 5893,
  kCmdAlignTop = 5894,
  kCmdAlignBottom = 5895,
  kCmdClassFirst = 8192,  // + class id
  kCmdClassOptions = 12287,
  kCmdObjectOptions = 12288,
  kCmdObjectFirst = 12289,  // + object type position - 1
  kCmdBringToFront = 16380,
  kCmdLevelForward = 16381,
  kCmdLevelBack = 16382,
  kCmdSendToBack = 16383,
  kCmdFillOptions = 16384,
  kCmdFillFirst = 16385,  // + fill kind position - 1
  kCmdFillLast = 20479,
};

// The clipboard format of copied objects: the toolkit wants an ASCII id; the
// name users see in clipboard viewers is the description.
extern const char kDesignerClipboardId[];
extern const char kDesignerClipboardDescription[];  // "Objeto de relatório - TOV Software"

// Configuration keys of the grid spacing (0.1 mm; 0 no grid).
extern const char kConfigGridX[];  // "Editor_Formularios_Opcoes_GridX"
extern const char kConfigGridY[];

// Opens the designer on the form in *streamSlot and runs it modally. On
// return the slot holds a new stream with the form when the user saved;
// otherwise null when the designer took the caller's stream (it is deleted),
// or the caller's empty stream unchanged.
void OpenFormDesigner(wxWindow* parent, CTovMemOutStream** streamSlot, CTForm_Data* values,
                      CTovVar* classDefinitions, HtmlMark* marks, CTovVar* propertyDefinitions);

// The page view: a child window because a frame shows no scroll bars here.
class CTF_PageView : public wxWindow {
 public:
  CTF_PageView(CTF_Editor* editor);

 private:
  void OnPaint(wxPaintEvent& event);
  void OnErase(wxEraseEvent&) {}
  void OnMouse(wxMouseEvent& event);
  void OnCaptureLost(wxMouseCaptureLostEvent& event);
  void OnKey(wxKeyEvent& event);
  void OnScroll(wxScrollWinEvent& event);
  void OnSize(wxSizeEvent& event);

  CTF_Editor* editor_;
};

class CTF_Editor : public wxFrame {
 public:
  CTF_Editor(wxWindow* parent, CTovMemOutStream** streamSlot, CTForm_Data* values, CTovVar* classDefinitions,
             HtmlMark* marks, CTovVar* propertyDefinitions);
  ~CTF_Editor() override;

  void RunModal();
  bool IsRunning() const { return modalLoop != nullptr; }

  // ---- the form and the view -------------------------------------------------------------
  void PrepareForm();
  void SyncClasses(int32_t page);
  void SetNewFormDefaults();
  void SetPageTitle();
  // Draws the page into the buffer: every class, the others dimmed, paper,
  // margins and shadow.
  void RenderPage();
  // The marks over the page: selection, handles, guides, rubber band.
  void DrawSelection(wxDC& dc);
  void DrawMarks(wxDC& dc);
  // content: the objects changed and the page is drawn again.
  void Redraw(bool content = true);
  void Paint(wxDC& dc);

  // ---- mouse ------------------------------------------------------------------------------
  void MouseDown(int32_t ex, int32_t ey, bool ctrl, bool shift);
  void MouseMove(int32_t ex, int32_t ey);
  void MouseUp(int32_t ex, int32_t ey);
  void MouseLost();
  double PointerX(int32_t ex) const;
  double PointerY(int32_t ey) const;
  bool Hits(const CTF_Graphic* object, double px, double py) const;
  CTF_Graphic* FindObjectAt(double x, double y, CTF_Graphic* after);
  int32_t HitHandle(double x, double y);
  void ResizeObject(double px, double py, int32_t edges);
  int32_t SnapObject(CTF_Graphic* object, int32_t edges);
  void AlignToPixels(CTF_Graphic* object);
  double SnapPoint(double v, bool vertical);
  static double RoundToDevice(int32_t pixel, double value, double scale, double step);
  void Scroll(int orientation, wxEventType type, int position);

  // ---- commands ------------------------------------------------------------------------------
  void BuildMenus();
  void BuildToolbar();
  void Command(int32_t id);
  void Key(int32_t keyCode, bool shift, bool ctrl);
  bool Save();
  bool AskSave();
  void DeleteSelection();
  void CopySelection();
  void Paste();
  // The file parts of export and import, after the file dialog.
  bool ExportTo(const char* path);
  bool ImportFrom(const char* path);
  void FormPropertyList();
  void EditProperty(const CTovVar& cellText);
  void EditingOptions();
  void ChangePage(int32_t page);
  void SelectClass(int32_t classId);
  void InsertObject(int32_t position);
  void ChangeStacking(int32_t id);
  void ChangeFill(int32_t position);
  void Align(int32_t id);
  void DeletePendingObject();
  void ClearSelection() { selection.clear(); }
  bool IsSelected(const CTF_Graphic* object) const;
  CTF_Graphic* Head() const { return selection.empty() ? nullptr : selection.front(); }

  // ---- state (read by the tests) ------------------------------------------------------------------
  int32_t alignRef[4] = {0, 0, 0, 0};
  CTF_Class* currentClass = nullptr;
  int32_t currentPage = 0;
  // Selection order: the first is the head that moves and aligns.
  std::vector<CTF_Graphic*> selection;
  CTF_Form* form = nullptr;
  CTovMemOutStream** streamSlot;
  wxWeakRef<wxWindow> previousWindow;
  CTovVar* classDefinitions;
  CTovVar* propertyDefinitions;
  wxEventLoopBase* modalLoop = nullptr;
  wxWindowDisabler* disabler = nullptr;
  int32_t scrollX = 0, scrollY = 0;
  int32_t originX = 0, originY = 0;
  int32_t virtualWidth = 0, virtualHeight = 0;
  int32_t clientWidth = 0, clientHeight = 0;
  CTF_Graphic* pendingObject = nullptr;
  bool inserting = false;
  int32_t resizeEdges = 0;
  int32_t dragState = 0;
  int32_t guideDrag = 0;
  int32_t resizeState = 0;
  double downX = 0, downY = 0;
  double grabX = 0, grabY = 0;
  int32_t gridX = 50, gridY = 50;
  bool rubberBand = false;
  double bandX = 0, bandY = 0;  // the band's moving corner
  CTF_PageView* view = nullptr;
  wxBitmap pageBuffer;
  bool pageValid = false;
  bool painting = false;

 private:
  void OnClose(wxCloseEvent& event);
  // Forgets the form and every pointer into the caller's data.
  void ReleaseForm();
  void OnMenu(wxCommandEvent& event);
  // Class and object records carry their page's index.
  void RenumberPageIndexes();
  void InsertPage(int32_t index, int32_t number);
  bool SelectedSingle() const { return selection.size() == 1; }
  void DrawClass(wxDC& dc, CTF_Class* cls);
};
