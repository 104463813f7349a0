#include "screens/tovjan.h"

#include <optional>
#include <dlfcn.h>

#include <algorithm>

#include <wx/app.h>
#include <wx/combobox.h>
#include <wx/icon.h>
#include <wx/settings.h>
#include <wx/textctrl.h>
#include <wx/thread.h>
#include <wx/weakref.h>

#include "base/bitmaps.h"
#include "base/mainthread.h"
#include "base/messages.h"
#include "platform/textconv.h"
#include "screens/events.h"

// ---------------------------------------------------------------------------
// Free helpers
// ---------------------------------------------------------------------------

int32_t GetMenuBarHeight()
{
  static int32_t height = 0;
  if (height > 0)
    return height;
  // Measured once on a throw-away text field: GTK themes decide how tall a
  // one-line control must be, and every row of every screen follows it.
  if (GuiApp() && wxIsMainThread()) {
    wxFrame* probe = new wxFrame(nullptr, wxID_ANY, wxString());
    wxTextCtrl* text = new wxTextCtrl(probe, wxID_ANY);
    height = text->GetBestSize().y;
    probe->Destroy();
  }
  if (height <= 0)
    return 21;
  return height;
}

int32_t GetDoubleMenuBarHeight()
{
  return GetMenuBarHeight() * 2;
}

void YieldIfMainThread()
{
  wxAppConsole* app = wxAppConsole::GetInstance();
  if (app && wxIsMainThread())
    app->Yield(true);
}

int32_t SystemColourRGB(int32_t index)
{
  wxColour c = wxSystemSettings::GetColour(wxSystemColour(index));
  return int32_t(uint32_t(c.Red()) | uint32_t(c.Green()) << 8 | uint32_t(c.Blue()) << 16);
}

int32_t PackBytes(int32_t b0, int32_t b1, int32_t b2, int32_t b3)
{
  return int32_t((uint32_t(b0) & 0xFF) | (uint32_t(b1) & 0xFF) << 8 | (uint32_t(b2) & 0xFF) << 16 |
                 (uint32_t(b3) & 0xFF) << 24);
}

int64_t JoinInt64(uint32_t low, int32_t high)
{
  return int64_t(uint64_t(uint32_t(high)) << 32 | low);
}

// ---------------------------------------------------------------------------
// CTovFrame
// ---------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(CTovFrame, wxFrame)
  EVT_CLOSE(CTovFrame::OnClose)
  EVT_SIZE(CTovFrame::OnSize)
  EVT_CHAR_HOOK(CTovFrame::OnCharHook)
  EVT_NAVIGATION_KEY(CTovFrame::OnNavigationKey)
wxEND_EVENT_TABLE()

CTovFrame::CTovFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                     long style, CTovJan* owner)
    : wxFrame(parent, id, title, pos, size, style, wxString(L"frame")), owner_(owner)
{
  if (parent)
    parent->Bind(wxEVT_DESTROY, &CTovFrame::OnParentDestroy, this);
  wxBitmap icon;
  LoadResourceBitmap(icon, "MainIcon");
  if (icon.IsOk()) {
    wxIcon frameIcon;
    frameIcon.CopyFromBitmap(icon);
    SetIcon(frameIcon);
  }
}

CTovFrame::~CTovFrame()
{
  // A box over the frame ends first: its dialog must not outlive its parent.
  going_ = true;
  // Deleted now: a holder that lets go from here on (the screen's own
  // destructor) must not ask for the frame's end a second time.
  destroyLater_ = false;
  EndMessageBoxesOf(this);
  // A frame destroyed in the middle of its modal run must not leave the loop
  // running nor the other windows disabled.
  if (loop_) {
    wxEventLoopBase* loop = loop_;
    loop_ = nullptr;
    loop->ScheduleExit(0);
  }
  delete disabler_;
  disabler_ = nullptr;
  if (owner_) {
    owner_->SetClosing(true);
    CTovJan* owner = owner_;
    owner_ = nullptr;
    delete owner;
  }
}

bool CTovFrame::Destroy()
{
  going_ = true;
  if (owner_)
    owner_->SetClosing(true);
  EndMessageBoxesOf(this);
  if (inUse_ > 0) {
    destroyLater_ = true;
    Hide();
    // The screens opened over this one go now, as they would with it: a run
    // of theirs must not keep the code of this screen, and its end, waiting.
    // That includes those opened over one of its controls (the editor window
    // of an HTML field).
    std::vector<wxWeakRef<CTovFrame>> children;
    for (wxWindow* top : wxTopLevelWindows) {
      auto* frame = dynamic_cast<CTovFrame*>(top);
      wxWindow* above = frame ? frame->GetParent() : nullptr;
      while (above && above != this)
        above = above->GetParent();
      if (above)
        children.emplace_back(frame);
    }
    for (wxWeakRef<CTovFrame>& child : children)
      if (child && !child->IsGoing())
        child->Destroy();
    return true;
  }
  return wxFrame::Destroy();
}

void CTovFrame::OnParentDestroy(wxWindowDestroyEvent& event)
{
  event.Skip();
  wxWindow* parent = GetParent();
  if (!parent || event.GetEventObject() != parent || inUse_ == 0)
    return;
  parent->RemoveChild(this);
  SetParent(nullptr);
  using TransientFor = void (*)(void*, void*);
  static auto transientFor = reinterpret_cast<TransientFor>(dlsym(RTLD_DEFAULT, "gtk_window_set_transient_for"));
  if (transientFor && GetHandle())
    transientFor(GetHandle(), nullptr);
  Destroy();
}

CTovFrameInUse::CTovFrameInUse(CTovFrame* frame) : frame_(frame)
{
  if (frame)
    ++frame->inUse_;
}

CTovFrameInUse::~CTovFrameInUse()
{
  CTovFrame* frame = frame_.get();
  if (!frame)
    return;
  if (--frame->inUse_ == 0 && frame->destroyLater_) {
    frame->destroyLater_ = false;
    frame->wxFrame::Destroy();
  }
}

int32_t CTovFrame::RunModal()
{
  if (loop_ || going_)
    return 0;
  wxEventLoopBase* loop = new wxGUIEventLoop;
  loop_ = loop;
  if (!disabler_)
    disabler_ = new wxWindowDisabler(this);
  // The frame may be gone when the loop returns (a close ends the loop and
  // destroys the frame at the next idle time).
  wxWeakRef<CTovFrame> self(this);
  int32_t code = loop->Run();
  if (self && self->loop_ == loop)
    self->loop_ = nullptr;
  delete loop;
  wxAppConsole* app = wxAppConsole::GetInstance();
  if (app && wxIsMainThread()) {
    app->Yield(true);
    app->ProcessIdle();
    app->Yield(true);
  }
  return code;
}

void CTovFrame::EndModal(int32_t code)
{
  if (!loop_)
    return;
  delete disabler_;
  disabler_ = nullptr;
  // The loop is let go before the screen hears of it: a handler may end the
  // run again, close or delete the frame, and the loop (which belongs to
  // RunModal, further down the stack) is told to exit here either way.
  wxEventLoopBase* loop = loop_;
  loop_ = nullptr;
  if (owner_) {
    wxCommandEvent event(gScreenModalEndType, 0);
    owner_->Dispatch(&event);
  }
  loop->ScheduleExit(code);
}

void CTovFrame::DisableOthers()
{
  if (loop_ && !disabler_)
    disabler_ = new wxWindowDisabler(this);
}

void CTovFrame::ForwardEvent(wxEvent& event)
{
  if (owner_)
    owner_->Dispatch(&event);
  else
    event.Skip();
}

void CTovFrame::OnClose(wxCloseEvent& event)
{
  CTovFrameInUse inUse(this);
  if (owner_)
    owner_->Dispatch(&event);
  // Deleted outright inside a close handler: nothing of it is touched.
  if (!inUse.Alive())
    return;
  bool vetoed = event.CanVeto() && event.GetVeto();
  bool goes = !vetoed && event.GetSkipped();
  if (goes && IsModal())
    EndModal(0);
  if (!inUse.Alive())
    return;
  // Only a close that lets the frame go ends the screen's event handling: a
  // close handler that keeps the frame open keeps its screen alive too.
  if (owner_)
    owner_->SetClosing(goes);
  wxWindow* parent = GetParent();
  if (parent && GuiApp() && parent == GuiApp()->GetTopWindow() && parent->GetChildren().GetCount() <= 2)
    parent->SetFocus();
}

void CTovFrame::OnSize(wxSizeEvent& event)
{
  if (owner_)
    owner_->StretchControls();
  event.Skip();
}

void CTovFrame::OnCharHook(wxKeyEvent& event)
{
  CTovFrameInUse inUse(this);
  int code = event.GetKeyCode();
  if (code == WXK_ESCAPE) {
    Close(false);
    event.Skip();
  } else if (code == WXK_F1) {
    // The help hooks of this system only release the title they are given.
    CTovVar title(FromWx(GetTitle()).c_str());
    if (event.ControlDown() && event.ShiftDown() && !event.AltDown())
      DiscardVar(title);
    else
      DiscardValue(title);
    event.Skip();
  } else if (code == WXK_F10) {
    event.Skip();
    if (owner_)
      owner_->DefaultAction();
  } else if (code != 0) {
    if (!owner_) {
      event.Skip();
      return;
    }
    CTovJan* owner = owner_;
    owner->Dispatch(&event);
    if (!inUse.Alive() || owner_ != owner) {
      event.Skip(false);
      return;
    }
    // Keys no handler of the screen took get the behaviour the screens were
    // made for, where GTK has another.
    if (!event.GetSkipped() || event.ControlDown() || event.AltDown())
      return;
    if (code == WXK_TAB && NavigateByTab(event.ShiftDown()))
      event.Skip(false);
    else if ((code == WXK_RETURN || code == WXK_NUMPAD_ENTER) && EnterGoesToDefault()) {
      event.Skip(false);
      if (inUse.Alive() && owner_ == owner)
        owner->DefaultAction();
    }
  }
}

namespace {

bool WantsKeys(wxWindow* window)
{
  for (wxWindow* w = window; w && !w->IsTopLevel(); w = w->GetParent())
    if (w->HasFlag(wxWANTS_CHARS) || w->HasFlag(wxTE_PROCESS_TAB) || w->HasFlag(wxTE_MULTILINE))
      return true;
  return false;
}

}  // namespace

std::vector<wxWindow*> CTovFrame::TabStops(wxWindow* panel) const
{
  std::vector<wxWindow*> stops;
  if (!panel)
    return stops;
  wxButton* hidden = owner_ ? owner_->GetDefaultButton() : nullptr;
  for (wxWindow* child : panel->GetChildren())
    if (child != hidden && child->IsShown() && child->IsEnabled() && child->CanAcceptFocusFromKeyboard())
      stops.push_back(child);
  return stops;
}

bool CTovFrame::EnterGoesToDefault() const
{
  // Text fields and combo boxes hand Enter to the default button themselves
  // and push buttons take it as a click of their own; GTK gives the other
  // controls (check boxes, lists) a meaning of their own for Enter, where the
  // screens expect the default action.
  wxWindow* focus = wxWindow::FindFocus();
  if (!focus || wxGetTopLevelParent(focus) != this || WantsKeys(focus))
    return false;
  for (wxWindow* w = focus; w && w != this; w = w->GetParent())
    if (dynamic_cast<wxTextCtrl*>(w) || dynamic_cast<wxComboBox*>(w) || dynamic_cast<wxButton*>(w))
      return false;
  return true;
}

bool CTovFrame::NavigateByTab(bool backward)
{
  // GTK moves the focus with Tab by itself, past the edges of the notebook's
  // pages and onto the hidden default button. The screens move it as the
  // framework always did: a navigation event to the frame (the screen may
  // take it), or, at the last control of a page, to the notebook, which
  // turns the page.
  wxWindow* focus = wxWindow::FindFocus();
  if (!owner_ || !focus || wxGetTopLevelParent(focus) != this || WantsKeys(focus))
    return false;
  CTTab* notebook = owner_->notebook_;
  wxWindow* container = nullptr;
  wxWindow* child = focus;
  for (; child && child != this; child = child->GetParent()) {
    wxWindow* parent = child->GetParent();
    if (parent && parent != this && (parent->GetParent() == this || (notebook && parent->GetParent() == notebook))) {
      container = parent;
      break;
    }
  }
  if (!container)
    return false;
  std::vector<wxWindow*> stops = TabStops(container);
  auto at = std::find(stops.begin(), stops.end(), child);
  if (at == stops.end())
    return false;
  bool forward = !backward;
  bool atEdge = forward ? at + 1 == stops.end() : at == stops.begin();

  wxNavigationKeyEvent nav;
  nav.SetDirection(forward);
  nav.SetFromTab(true);
  nav.SetCurrentFocus(focus);
  nav.SetEventObject(this);

  // The screen's handlers may close or delete the frame.
  wxWeakRef<CTovFrame> self(this);
  if (atEdge && notebook && container->GetParent() == notebook) {
    nav.SetEventObject(notebook);
    notebook->GetEventHandler()->ProcessEvent(nav);
    if (!self || !owner_ || going_)
      return true;
    std::vector<wxWindow*> next = TabStops(notebook->GetCurrentPage());
    if (next.empty())
      notebook->SetFocus();
    else
      (forward ? next.front() : next.back())->SetFocus();
    return true;
  }
  nav.Skip(false);
  GetEventHandler()->ProcessEvent(nav);
  if (!self || going_)
    return true;
  if (nav.GetSkipped() || !owner_) {
    // Nobody on the screen took it: the next control, round the panel.
    size_t i = size_t(at - stops.begin());
    size_t n = stops.size();
    stops[forward ? (i + 1) % n : (i + n - 1) % n]->SetFocus();
  }
  return true;
}

void CTovFrame::OnNavigationKey(wxNavigationKeyEvent& event)
{
  if (!owner_) {
    event.Skip();
    return;
  }
  CTovFrameInUse inUse(this);
  CTovJan* owner = owner_;
  owner->Dispatch(&event);
  if (!inUse.Alive() || owner_ != owner)
    return;
  owner->OnNavigate(event.GetDirection());
}

// ---------------------------------------------------------------------------
// CTTab
// ---------------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(CTTab, wxNotebook)
  EVT_NAVIGATION_KEY(CTTab::OnNavigationKey)
wxEND_EVENT_TABLE()

CTTab::CTTab(wxWindow* parent, CTovJan* owner)
    : wxNotebook(parent, wxID_ANY, wxPoint(0, 0), wxSize(0, 0), wxTAB_TRAVERSAL, wxString(L"notebook")),
      owner_(owner)
{
}

void CTTab::OnNavigationKey(wxNavigationKeyEvent& event)
{
  // Tab past the last control of a page turns the page instead of leaving
  // the notebook.
  if (owner_)
    owner_->CyclePage(event.GetDirection());
}

// ---------------------------------------------------------------------------
// CTovJan
// ---------------------------------------------------------------------------

namespace {

void DefaultButtonClicked(CTovJan* screen, wxEvent*)
{
  screen->OnDefaultButton();
}

// Whether an entry of the table already reaches (first, last) through the
// frame, so the frame need not be connected again.
bool Covers(const CTovJanHandler& h, int32_t first, int32_t last)
{
  if (h.firstId == -1)
    return true;
  if (h.firstId == first && (h.lastId == last || h.lastId == -1))
    return true;
  return first >= h.firstId && first <= h.lastId && last >= h.firstId && last <= h.lastId;
}

bool Matches(const CTovJanHandler& h, wxEventType type, int id)
{
  if (h.type != type)
    return false;
  if (h.firstId == -1)
    return true;
  if (h.lastId == -1)
    return id == h.firstId;
  return h.firstId <= id && id <= h.lastId;
}

}  // namespace

CTovJan::CTovJan(wxWindow* parent, const char* title, long frameStyle)
{
  handlers_.reserve(10);
  stretch_.reserve(10);
  placed_.reserve(10);
  frame_ = new CTovFrame(parent, wxID_ANY, ToWx(title ? title : ""), wxDefaultPosition, wxSize(20, 1), frameStyle,
                         this);
  frame_->SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY | wxWS_EX_BLOCK_EVENTS | wxWS_EX_THEMED_BACKGROUND);
  frame_->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
  Bind(wxEVT_BUTTON, DefaultButtonClicked, kDefaultButtonId, -1);
}

CTovJan::~CTovJan()
{
  *alive_ = false;
  closing_ = true;
  handlers_.clear();
  stretch_.clear();
  placed_.clear();
}

void CTovJan::OnNavigate(bool) {}

void CTovJan::SetClosing(bool closing)
{
  closing_ = closing || (frame_ && frame_->IsGoing());
}

void CTovJan::CyclePage(bool forward)
{
  if (!notebook_)
    return;
  int count = int(notebook_->GetPageCount());
  if (count <= 0)
    return;
  int current = notebook_->GetSelection();
  int next;
  if (forward)
    next = current + 1 >= count ? 0 : current + 1;
  else
    next = current <= 0 ? count - 1 : current - 1;
  notebook_->SetSelection(size_t(next));
}

const CTovJanHandler& CTovJan::Bind(int32_t type, CTovJanCallback callback, int32_t firstId, int32_t lastId)
{
  bool covered = false;
  for (size_t i = handlers_.size(); i-- > 0;) {
    if (handlers_[i].type == type && Covers(handlers_[i], firstId, lastId)) {
      covered = true;
      break;
    }
  }
  handlers_.push_back(CTovJanHandler{type, callback, firstId, lastId});
  // Close and char-hook events reach the table through the frame's own
  // event table; everything else is connected once per id range.
  if (!covered && type != wxEVT_CLOSE_WINDOW && type != wxEVT_CHAR_HOOK && frame_)
    frame_->Connect(firstId, lastId, type, wxEventHandler(CTovFrame::ForwardEvent), nullptr, frame_);
  return handlers_.back();
}

void CTovJan::Dispatch(wxEvent* event)
{
  if (!event || closing_)
    return;
  wxEventType type = event->GetEventType();
  int id = event->GetId();
  bool matched = false;
  std::shared_ptr<bool> alive = alive_;
  // On the GUI thread the frame waits for the callbacks before it goes.
  std::optional<CTovFrameInUse> inUse;
  if (frame_ && wxIsMainThread())
    inUse.emplace(frame_);
  // Walk by index over a snapshot of the count: a callback may bind more.
  for (size_t i = handlers_.size(); i-- > 0;) {
    if (i >= handlers_.size())
      continue;
    CTovJanHandler h = handlers_[i];
    if (!Matches(h, type, id))
      continue;
    matched = true;
    if (h.callback)
      h.callback(this, event);
    if (!*alive) {
      // Destroyed inside the callback, with its frame: the event ends here,
      // nothing after this reaches either.
      event->Skip(false);
      return;
    }
  }
  if (!matched)
    event->Skip(true);
}

void CTovJan::EnsureDefaultButton(wxWindow* panel)
{
  if (defaultButton_)
    return;
  defaultButton_ = new wxButton(panel, kDefaultButtonId, wxString(L"def"), wxPoint(-50, -50), wxSize(10, 10), 0,
                                wxDefaultValidator, wxString(L"button"));
  // GTK will not shrink a button below its theme's minimum (and complains
  // when asked to); at that size it is moved up and left so that it still
  // ends 40 pixels outside the panel, out of sight but able to take Enter
  // (a hidden default button would not). SetDefault also tells GTK, whose
  // entries then activate it on Enter.
  defaultButton_->SetCanFocus(false);
  wxSize best = defaultButton_->GetBestSize();
  wxSize size(std::max(10, best.x), std::max(10, best.y));
  defaultButton_->SetSize(-40 - size.x, -40 - size.y, size.x, size.y);
  defaultButton_->SetDefault();
}

wxPanel* CTovJan::GetPanel()
{
  if (!contentPanel_) {
    contentPanel_ = new wxPanel(frame_, wxID_ANY, wxPoint(0, 0), wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE,
                                wxString(L"panel"));
    EnsureDefaultButton(contentPanel_);
  }
  return contentPanel_;
}

CTTab* CTovJan::GetNotebook()
{
  if (!notebook_)
    notebook_ = new CTTab(frame_, this);
  return notebook_;
}

wxPanel* CTovJan::AddPage(const char* title)
{
  CTTab* notebook = GetNotebook();
  wxPanel* page = new wxPanel(notebook, wxID_ANY, wxPoint(0, 0), wxSize(0, 0), wxTAB_TRAVERSAL | wxBORDER_NONE,
                              wxString(L"panel"));
  currentPage_ = page;
  contentPanel_ = page;
  // The page goes into the notebook before the hidden button is made the
  // default: GTK accepts a default widget only inside a top-level window,
  // and a page is not inside one until the notebook holds it.
  notebook->AddPage(page, ToWx(title ? title : ""), false);
  EnsureDefaultButton(page);
  y_ = 5;
  x_ = 10;
  rowHeight_ = 0;
  stackHeight_ = 0;
  return page;
}

void CTovJan::PlaceControl(wxWindow* window, int32_t kind, int32_t height, uint8_t stretch)
{
  if (!contentPanel_)
    GetPanel();
  if (!window)
    return;
  placed_.push_back(window);
  wxSize size = window->GetSize();
  int32_t w = size.x;
  int32_t h = height != -1 ? height : size.y;

  if (kind == PLACE_ABSOLUTE) {
    wxPoint pos = window->GetPosition();
    width_ = std::max(width_, pos.x + w);
    height_ = std::max(height_, pos.y + h + 20);
  } else {
    if (kind == PLACE_NEW_SECTION) {
      y_ = 20;
      x_ = 10;
      rowHeight_ = 0;
      stackHeight_ = 0;
      kind = PLACE_RIGHT;
    } else if (kind == PLACE_NEW_ROW) {
      NewRow();
      y_ = groupBottom_;
      kind = PLACE_RIGHT;
    }
    if (kind == PLACE_RIGHT_AT_SAVED)
      y_ = savedY_;
    if (kind == PLACE_BELOW_SAVING)
      savedY_ = y_;
    // Controls lower than a standard row are centred in a 21-pixel row.
    int32_t d = h < 21 ? (21 - h) / 2 : 0;
    window->Move(x_, y_ + d);
    switch (kind) {
      case PLACE_RIGHT:
      case PLACE_RIGHT_AT_SAVED:
        x_ += w + 10;
        rowHeight_ = std::max(rowHeight_, h);
        break;
      case PLACE_BELOW:
      case PLACE_BELOW_SAVING:
        width_ = std::max(width_, x_ + w + 10);
        y_ += h + 3;
        rowHeight_ = std::max(rowHeight_ - (h + 3), -3);
        stackHeight_ = h;
        break;
      case PLACE_STACK_START:
        savedX_ = x_;
        x_ += w + 10;
        stackHeight_ = h;
        break;
      case PLACE_STACK_NEXT:
        x_ += w + 10;
        stackHeight_ = std::max(stackHeight_, h);
        break;
      case PLACE_STACK_END: {
        x_ += w + 10;
        width_ = std::max(width_, x_);
        int32_t m = std::max(stackHeight_, h);
        y_ += m + 3;
        rowHeight_ = std::max(rowHeight_ - (m + 3), -3);
        stackHeight_ = m;
        x_ = savedX_;
        break;
      }
      default:
        break;
    }
  }
  if (stretch != 0)
    RegisterStretch(window, stretch);
}

void CTovJan::RegisterStretch(wxWindow* window, uint8_t flags)
{
  wxRect r = window->GetRect();
  std::vector<size_t> rowGroup;
  std::vector<size_t> columnGroup;
  for (size_t i = 0; i < stretch_.size(); ++i) {
    const CTovJanStretch& e = stretch_[i];
    if (e.panel != contentPanel_)
      continue;
    wxRect er = e.window->GetRect();
    if ((e.flags & STRETCH_HORIZONTAL) && (flags & STRETCH_HORIZONTAL) && er.y <= r.y + r.height &&
        er.y + er.height >= r.y)
      rowGroup.push_back(i);
    if ((e.flags & STRETCH_VERTICAL) && (flags & STRETCH_VERTICAL) && er.x <= r.x + r.width &&
        er.x + er.width >= r.x)
      columnGroup.push_back(i);
  }
  int8_t hShare = int8_t(rowGroup.size() + 1);
  int8_t vShare = int8_t(columnGroup.size() + 1);
  for (size_t i : rowGroup) {
    stretch_[i].hShare = hShare;
    stretch_[i].hLast = false;
  }
  for (size_t i : columnGroup) {
    stretch_[i].vShare = vShare;
    stretch_[i].vLast = false;
  }
  stretch_.push_back(CTovJanStretch{window, flags, hShare, vShare, true, true, contentPanel_});
}

void CTovJan::NewRow()
{
  if (rowHeight_ != 0)
    y_ += rowHeight_ + 3;
  groupBottom_ = std::max(groupBottom_, y_);
  width_ = std::max(width_, x_);
  x_ = 10;
  rowHeight_ = 0;
  stackHeight_ = 0;
}

void CTovJan::EndSection()
{
  NewRow();
  height_ = std::max(height_, groupBottom_ + 21);
  groupBottom_ = 0;
}

wxToolBar* CTovJan::GetToolBar()
{
  if (!toolbar_) {
    toolbar_ = frame_->CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT | wxBORDER_NONE, wxID_ANY, wxString(L"toolbar"));
    toolbar_->SetMargins(0, 0);
  }
  return toolbar_;
}

int32_t CTovJan::AddTool(const wxBitmap& bitmap, const char* caption, int32_t id, CTovJanCallback callback,
                         bool toggle, wxToolBarToolBase** out)
{
  wxToolBar* toolbar = GetToolBar();
  if (bitmap.IsOk()) {
    toolBitmapWidth_ = std::max(toolBitmapWidth_, int32_t(bitmap.GetWidth()));
    toolBitmapHeight_ = std::max(toolBitmapHeight_, int32_t(bitmap.GetHeight()));
  }
  wxString help = ToWx(caption ? caption : "");
  wxToolBarToolBase* tool =
      toolbar->AddTool(id, wxString(), bitmap, wxNullBitmap, toggle ? wxITEM_CHECK : wxITEM_NORMAL, help, wxString());
  if (out)
    *out = tool;
  Bind(wxEVT_MENU, callback, id, -1);
  return id;
}

void CTovJan::OnDefaultButton()
{
  DefaultAction();
}

void CTovJan::DefaultAction()
{
  if (defaultCommand_ != -1) {
    wxCommandEvent event(wxEVT_MENU, defaultCommand_);
    event.SetEventObject(frame_);
    frame_->GetEventHandler()->AddPendingEvent(event);
  } else if (defaultControl_ && defaultControl_->IsEnabled()) {
    wxCommandEvent event(wxEVT_BUTTON, defaultControl_->GetId());
    event.SetEventObject(frame_);
    frame_->GetEventHandler()->AddPendingEvent(event);
  }
}

void CTovJan::Fit(bool show)
{
  if (toolbar_) {
    if (toolBitmapWidth_ > 0 && toolBitmapHeight_ > 0)
      toolbar_->SetToolBitmapSize(wxSize(toolBitmapWidth_, toolBitmapHeight_));
    toolbar_->Realize();
  }
  // The layout leaves 25 pixels for the notebook's tabs and border; GTK's
  // take more, and the pages would lose their last row without the rest.
  int32_t extra = -25;
  if (currentPage_) {
    extra = 0;
    if (notebook_) {
      int32_t overhead = notebook_->CalcSizeFromPage(wxSize(100, 100)).y - 100;
      extra = std::max(0, overhead - 25);
    }
  }
  bool maximized = frame_->IsMaximized();
  baseWidth_ = 0;
  baseHeight_ = 0;
  // The client size decides. The toolkit derives the frame size from the
  // difference between the current frame and client sizes, which it only
  // knows while the frame is larger than its decorations: the frame is made
  // comfortably large first (GTK also refuses sizes below one pixel).
  int32_t clientWidth = std::max(width_, 1);
  int32_t clientHeight = std::max(height_ + 5 + extra, 1);
  frame_->SetSize(clientWidth + 200, clientHeight + 200);
  frame_->SetClientSize(clientWidth, clientHeight);
  // Growth is measured on the client area: GTK learns the size of the window
  // manager's decorations only after the frame is shown, and that change is
  // not the user's.
  wxSize client = frame_->GetClientSize();
  baseWidth_ = minWidth_ = client.x;
  baseHeight_ = minHeight_ = client.y;
  if (frame_->IsModal() && !maximized)
    frame_->Centre(wxBOTH);
  frame_->Maximize(maximized);
  if (maximized)
    StretchControls();
  if (show)
    frame_->Show();
}

int32_t CTovJan::ShowModal(bool fit, wxWindow* focus)
{
  // A frame on its way out is not shown again: nothing of its screen would
  // answer, and its run could never end.
  if (!frame_ || frame_->IsGoing())
    return 0;
  if (fit)
    Fit(true);
  else
    frame_->Show();
  if (focus)
    focus->SetFocus();
  else
    frame_->SetFocus();
  wxCommandEvent event(gScreenModalStartType, 0);
  std::shared_ptr<bool> alive = alive_;
  Dispatch(&event);
  if (!*alive)
    return 0;
  return frame_->RunModal();
}

void CTovJan::EndModal(int32_t code)
{
  if (frame_ && frame_->IsModal())
    frame_->EndModal(code);
}

void CTovJan::StretchControls()
{
  if (!frame_)
    return;
  wxSize size = frame_->GetClientSize();
  int32_t W = size.x;
  int32_t H = size.y;
  if (baseWidth_ == 0 && baseHeight_ == 0)
    return;
  // While GTK learns the size of the window decorations it passes a new
  // frame through a size with no client area at all, which is no size the
  // user chose: it neither stretches nor snaps back.
  if (W < 2 || H < 2)
    return;
  if (W < minWidth_ || H < minHeight_) {
    frame_->SetClientSize(std::max(W, minWidth_), std::max(H, minHeight_));
    return;
  }
  int32_t dW = W - baseWidth_;
  int32_t dH = H - baseHeight_;

  struct Change {
    wxRect before;
    wxWindow* window;
    int32_t hMove;
    int32_t vMove;
    wxWindow* panel;
  };
  std::vector<Change> changes;
  if (dW != 0 || dH != 0) {
    for (const CTovJanStretch& e : stretch_) {
      wxRect r = e.window->GetRect();
      int32_t shareX = e.hShare > 0 ? dW / e.hShare : dW;
      if (e.hLast && e.hShare > 0)
        shareX = dW - (dW / e.hShare) * (e.hShare - 1);
      int32_t shareY = e.vShare > 0 ? dH / e.vShare : dH;
      if (e.vLast && e.vShare > 0)
        shareY = dH - (dH / e.vShare) * (e.vShare - 1);
      int32_t hMove = (shareX != 0 && (e.flags & STRETCH_HORIZONTAL)) ? shareX : 0;
      int32_t vMove = (shareY != 0 && (e.flags & STRETCH_VERTICAL)) ? shareY : 0;
      if (hMove == 0 && vMove == 0)
        continue;
      changes.push_back(Change{r, e.window, hMove, vMove, e.panel});
      e.window->SetSize(r.width + hMove, r.height + vMove);
    }
    baseWidth_ = W;
    baseHeight_ = H;
  }
  if (changes.empty())
    return;
  for (wxWindow* p : placed_) {
    wxRect pr = p->GetRect();
    for (const Change& c : changes)
      if (c.window == p) {
        pr = c.before;
        break;
      }
    wxWindow* parent = p->GetParent();
    int32_t ax = 0;
    int32_t ay = 0;
    std::vector<const Change*> accepted;
    for (const Change& c : changes) {
      if (c.window == p)
        continue;
      bool sameX = false;
      bool sameY = false;
      for (const Change* a : accepted) {
        if (a->before.x == c.before.x)
          sameX = true;
        if (a->before.y == c.before.y)
          sameY = true;
      }
      bool contributed = false;
      if (!sameY && c.vMove != 0 && pr.x <= c.before.x + c.before.width && pr.x + pr.width >= c.before.x &&
          pr.y > c.before.y && ay != dH && c.panel == parent) {
        ay += c.vMove;
        contributed = true;
      }
      if (!sameX && c.hMove != 0 && pr.y <= c.before.y + c.before.height && pr.y + pr.height >= c.before.y &&
          pr.x > c.before.x && ax != dW && c.panel == parent) {
        ax += c.hMove;
        contributed = true;
      }
      if (contributed)
        accepted.push_back(&c);
    }
    if (ax != 0 || ay != 0)
      p->Move(pr.x + ax, pr.y + ay);
  }
}
