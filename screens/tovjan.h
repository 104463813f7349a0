#pragma once
// The screen object CTovJan, its frame CTovFrame and its notebook CTTab.
//
// A screen is built in code: the screen object (not a window) creates its
// frame, places controls one after another on rows at fixed distances,
// remembers which controls grow with the frame, and keeps its own table of
// event callbacks, plain functions that receive the screen and the event.
// The frame owns the screen object and deletes it when it is destroyed.

#include <cstdint>
#include <memory>
#include <vector>

#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/toolbar.h>
#include <wx/utils.h>
#include <wx/weakref.h>

class CTovJan;
class CTTab;
class CTovFrameInUse;

// Callback of the screen's own event table.
using CTovJanCallback = void (*)(CTovJan* screen, wxEvent* event);

struct CTovJanHandler {
  int32_t type;
  CTovJanCallback callback;
  int32_t firstId;  // -1: any id
  int32_t lastId;   // -1: exactly the first id
};

struct CTovJanStretch {
  wxWindow* window;
  uint8_t flags;   // 1 horizontal, 2 vertical
  int8_t hShare;   // horizontally stretching controls of its row sharing the growth
  int8_t vShare;   // the same for its column
  bool hLast;      // takes the remainder of the horizontal division
  bool vLast;
  wxWindow* panel;
};

// Placement kinds of CTovJan::PlaceControl.
enum PlacementKind : int32_t {
  PLACE_NEW_SECTION = 0,    // a fresh layout from the top, then to the right
  PLACE_NEW_ROW = 1,        // on a new row, then to the right
  PLACE_RIGHT = 2,          // to the right on the current row
  PLACE_BELOW = 3,          // below the previous control, same x
  PLACE_STACK_START = 4,    // start a stack of lines
  PLACE_STACK_NEXT = 5,     // next control of the stack line
  PLACE_STACK_END = 6,      // last control of a stack line
  PLACE_ABSOLUTE = 7,       // keeps its own position
  PLACE_IN_PLACE = 8,       // placed, cursor untouched
  PLACE_RIGHT_AT_SAVED = 9, // to the right, at the row saved by kind 10
  PLACE_BELOW_SAVING = 10,  // below, remembering the row
};

enum StretchFlags : uint8_t {
  STRETCH_NONE = 0,
  STRETCH_HORIZONTAL = 1,
  STRETCH_VERTICAL = 2,
  STRETCH_BOTH = 3,
};

// Toolbar tool ids shared by the screens.
enum ToolId : int32_t {
  TOOL_CONFIRM = 2432,  // "Confirmar"
  TOOL_SEARCH = 2433,   // "Pesquisar"
  TOOL_EDIT = 2434,     // "Editar"
  TOOL_INSERT = 2435,   // "Inserir"
  TOOL_DELETE = 2436,   // "Excluir"
  TOOL_PRINT = 2437,    // "Imprimir"
};

// Id of the hidden default button.
constexpr int32_t kDefaultButtonId = 256;

class CTovFrame : public wxFrame {
 public:
  CTovFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
            long style, CTovJan* owner);
  ~CTovFrame() override;

  CTovJan* GetOwner() const { return owner_; }

  // The frame goes at the next idle time. While code of its screen runs on
  // the GUI thread (a handler of the frame, a callback of the screen's
  // table), it goes when the last of them returns instead: a callback that
  // asked a question, or whose caller goes on with the screen, never finds
  // it gone. Boxes shown over the frame end at once, answered Cancel.
  bool Destroy() override;
  // Destroy was called: the frame is on its way out.
  bool IsGoing() const { return going_; }

  int32_t RunModal();
  void EndModal(int32_t code);
  bool IsModal() const { return loop_ != nullptr; }
  void DisableOthers();

  // The handler that CTovJan::Bind connects: hands the event to the owner.
  void ForwardEvent(wxEvent& event);

  void OnClose(wxCloseEvent& event);
  void OnSize(wxSizeEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnNavigationKey(wxNavigationKeyEvent& event);

 private:
  // Tab and Enter as the screens expect them (see the char hook).
  bool NavigateByTab(bool backward);
  // The parent window is being destroyed and would delete this frame with
  // it: while code of the screen runs, the frame leaves the parent and goes
  // when that code returns.
  void OnParentDestroy(wxWindowDestroyEvent& event);
  bool EnterGoesToDefault() const;
  std::vector<wxWindow*> TabStops(wxWindow* panel) const;

  friend class CTovFrameInUse;

  CTovJan* owner_;
  wxEventLoopBase* loop_ = nullptr;
  wxWindowDisabler* disabler_ = nullptr;
  int inUse_ = 0;            // handlers and callbacks of the screen running
  bool going_ = false;       // Destroy was called
  bool destroyLater_ = false; // Destroy waits for the last of them

  wxDECLARE_EVENT_TABLE();
};

// Held while code of a screen runs on the GUI thread: a Destroy meanwhile
// waits until the last holder lets go. Alive() is false once the frame was
// deleted outright (with a parent that went, or by delete) while held.
class CTovFrameInUse {
 public:
  explicit CTovFrameInUse(CTovFrame* frame);
  ~CTovFrameInUse();
  CTovFrameInUse(const CTovFrameInUse&) = delete;
  CTovFrameInUse& operator=(const CTovFrameInUse&) = delete;
  bool Alive() const { return frame_.get() != nullptr; }

 private:
  wxWeakRef<CTovFrame> frame_;
};

class CTTab : public wxNotebook {
 public:
  CTTab(wxWindow* parent, CTovJan* owner);
  void OnNavigationKey(wxNavigationKeyEvent& event);

 private:
  CTovJan* owner_;
  wxDECLARE_EVENT_TABLE();
};

class CTovJan : public wxObject {
  friend class CTovFrame;

 public:
  CTovJan(wxWindow* parent, const char* title, long frameStyle);
  ~CTovJan() override;
  CTovJan(const CTovJan&) = delete;
  CTovJan& operator=(const CTovJan&) = delete;

  virtual void OnNavigate(bool forward);
  virtual void CyclePage(bool forward);

  // ---- own event table ------------------------------------------------------
  const CTovJanHandler& Bind(int32_t type, CTovJanCallback callback, int32_t firstId = -1, int32_t lastId = -1);
  void Dispatch(wxEvent* event);

  // ---- layout -----------------------------------------------------------------
  wxPanel* GetPanel();
  void PlaceControl(wxWindow* window, int32_t kind, int32_t height = -1, uint8_t stretch = STRETCH_NONE);
  void NewRow();
  void EndSection();
  wxPanel* AddPage(const char* title);
  CTTab* GetNotebook();

  // ---- toolbar ------------------------------------------------------------------
  wxToolBar* GetToolBar();
  int32_t AddTool(const wxBitmap& bitmap, const char* caption, int32_t id, CTovJanCallback callback, bool toggle,
                  wxToolBarToolBase** out = nullptr);

  // ---- default action --------------------------------------------------------------
  void SetDefaultCommand(int32_t id) { defaultCommand_ = id; }
  int32_t GetDefaultCommand() const { return defaultCommand_; }
  void SetDefaultControl(wxWindow* window) { defaultControl_ = window; }
  wxWindow* GetDefaultControl() const { return defaultControl_; }
  void OnDefaultButton();
  void DefaultAction();

  // ---- showing -----------------------------------------------------------------------
  void Fit(bool show);
  int32_t ShowModal(bool fit, wxWindow* focus = nullptr);
  void EndModal(int32_t code);
  void StretchControls();

  // ---- state -------------------------------------------------------------------------
  CTovFrame* GetFrame() const { return frame_; }
  bool IsClosing() const { return closing_; }
  // A screen whose frame is going stays closing whatever a handler says.
  // Screens that run work of their own (a search thread) end it here.
  virtual void SetClosing(bool closing);
  // False once the screen object is destroyed. Code that runs a callback or
  // a box and goes on with the screen afterwards keeps a copy and looks.
  std::shared_ptr<const bool> AliveFlag() const { return alive_; }
  wxPanel* GetCurrentPage() const { return currentPage_; }
  wxPanel* GetContentPanel() const { return contentPanel_; }
  wxButton* GetDefaultButton() const { return defaultButton_; }
  const std::vector<CTovJanHandler>& GetHandlers() const { return handlers_; }
  const std::vector<CTovJanStretch>& GetStretchList() const { return stretch_; }
  const std::vector<wxWindow*>& GetPlacedWindows() const { return placed_; }
  int32_t GetCursorX() const { return x_; }
  int32_t GetCursorY() const { return y_; }
  int32_t GetRowHeight() const { return rowHeight_; }
  int32_t GetLayoutWidth() const { return width_; }
  int32_t GetLayoutHeight() const { return height_; }
  int32_t GetGroupBottom() const { return groupBottom_; }
  wxSize GetBaseSize() const { return wxSize(baseWidth_, baseHeight_); }
  wxSize GetMinimumSize() const { return wxSize(minWidth_, minHeight_); }

 private:
  void EnsureDefaultButton(wxWindow* panel);
  void RegisterStretch(wxWindow* window, uint8_t flags);

  int32_t y_ = 5;
  int32_t x_ = 10;
  int32_t rowHeight_ = 0;
  int32_t stackHeight_ = 0;
  int32_t savedX_ = 0;
  int32_t savedY_ = 0;
  wxPanel* currentPage_ = nullptr;
  wxPanel* contentPanel_ = nullptr;
  CTTab* notebook_ = nullptr;
  wxToolBar* toolbar_ = nullptr;
  CTovFrame* frame_ = nullptr;
  std::vector<CTovJanHandler> handlers_;
  std::vector<CTovJanStretch> stretch_;
  std::vector<wxWindow*> placed_;
  int32_t groupBottom_ = 0;
  int32_t height_ = 0;
  wxWindow* defaultControl_ = nullptr;
  int32_t defaultCommand_ = -1;
  wxButton* defaultButton_ = nullptr;
  int32_t baseWidth_ = 0;
  int32_t baseHeight_ = 0;
  int32_t minWidth_ = 0;
  int32_t minHeight_ = 0;
  int32_t toolBitmapWidth_ = 0;
  int32_t toolBitmapHeight_ = 0;
  int32_t width_ = 0;
  bool closing_ = false;
  // False once the screen is destroyed: a callback may run a modal loop in
  // which the screen's frame is closed for good and destroyed.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Height of every one-line control. GTK has no menu-bar metric; the height
// comes from the toolkit's idea of a text field, so rows fit its widgets.
int32_t GetMenuBarHeight();
int32_t GetDoubleMenuBarHeight();

// Lets the toolkit process pending events; does nothing off the main thread.
void YieldIfMainThread();

// The toolkit's system colour as red | green << 8 | blue << 16.
int32_t SystemColourRGB(int32_t index);
int32_t PackBytes(int32_t b0, int32_t b1, int32_t b2, int32_t b3);
int64_t JoinInt64(uint32_t low, int32_t high);
