// The report designer driven on the test display: objects inserted, moved
// and resized with the mouse, copied and pasted with the keys, a class's
// layout changed in its dialog, the form saved and parsed back; form files
// imported and exported; pages, stacking order and alignment commands.
#include "macro/macroeditor.h"  // before any wx header

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <wx/clipbrd.h>
#include <wx/dcmemory.h>
#include <wx/dataobj.h>
#include <wx/fileconf.h>
#include <wx/menu.h>
#include <wx/timer.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>

#include "base/messages.h"
#include "printguitest.h"
#include "grid/ctgrid.h"
#include "grid/gridevents.h"
#include "platform/textconv.h"
#include "printguitest.h"
#include "reports/designer.h"
#include "reports/form.h"
#include "reports/objecttypes.h"
#include "screens/choice.h"
#include "screens/config.h"
#include "screens/formdata.h"
#include "screens/gui_fixture.h"
#include "screens/peg.h"
#include "screens/tovjan.h"
#include "screens/valueedit.h"

namespace {

using guitest::Pump;

std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Fixture(const char* name)
{
  return std::string(VANTIRO_TEST_FIXTURES) + "/form_streams/" + name;
}

bool ReadForm(CTF_Form& form, const std::string& bytes)
{
  CTovMemInStream in(bytes.data(), bytes.size());
  return form.Read(in);
}

int32_t TypePosition(int32_t type)
{
  int32_t k = 0;
  for (ObjectTypeEntry* e = gObjectTypes; e; e = e->next, ++k)
    if (e->type == type)
      return k;
  return -1;
}

// Runs the script once the designer shows, inside its modal loop; the
// designer is closed afterwards whatever the script did.
void WithDesigner(const std::function<void(CTF_Editor*)>& script, const std::function<void()>& open)
{
  bool started = false;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (started)
      return;
    for (wxWindow* top : wxTopLevelWindows) {
      auto* editor = dynamic_cast<CTF_Editor*>(top);
      if (!editor || !editor->IsShown() || !editor->IsRunning())
        continue;
      started = true;
      timer.Stop();
      Pump(300);
      script(editor);
      if (editor->IsRunning() && !editor->IsBeingDeleted()) {
        SetMessageAnswerHook([](const char*, const char*, int32_t) { return int32_t(ANSWER_NO); });
        editor->Close(false);
      }
      return;
    }
  });
  timer.Start(100);
  open();
  timer.Stop();
}

// Handles the modal record screen titled `title` that `open` shows.
bool WhileScreen(const char* title, const std::function<void(CTovPeg*)>& handle, const std::function<void()>& open)
{
  return printtest::WhileShown(title, [&](CTovFrame* frame) { handle(printtest::ScreenOf(frame)); }, open);
}

// Where a point of the current class (0.1 mm) lies in the page view.
wxPoint ViewPoint(CTF_Editor* e, double x, double y)
{
  const CTF_Form* f = e->form;
  return wxPoint(int(std::ceil(x * f->scaleX + f->deviceOffsetX + e->originX - e->scrollX)),
                 int(std::ceil(y * f->scaleY + f->deviceOffsetY + e->originY - e->scrollY)));
}

// Presses the left button at `from`, drags in steps to `to` and releases.
void Drag(wxWindow* view, wxPoint from, wxPoint to)
{
  wxUIActionSimulator sim;
  sim.MouseMove(view->ClientToScreen(from));
  Pump(80);
  sim.MouseDown();
  Pump(80);
  for (int step = 1; step <= 5; ++step) {
    sim.MouseMove(view->ClientToScreen(from + (to - from) * step / 5));
    Pump(60);
  }
  sim.MouseUp();
  Pump(150);
}

void Key(int key, int modifiers)
{
  wxUIActionSimulator sim;
  sim.Char(key, modifiers);
  Pump(200);
}

double GridDown(double v)
{
  return double(int32_t(v) / 50 * 50);
}

class DesignerGuiTest : public GuiTest {
 protected:
  void SetUp() override
  {
    GuiTest::SetUp();
    // Closing a changed form asks; unless a test listens, the answer is No.
    SetMessageAnswerHook([](const char*, const char*, int32_t) { return int32_t(ANSWER_NO); });
    AddClassDefinition(definitions, 1, "Titulo", 0, -1, 0);
    AddClassDefinition(definitions, 2, "Detalhe", 1, -1, 1);
  }

  CTForm_Data values;
  CTovVar definitions{ListDim{0, 1}};
  CTovVar properties;
};

}  // namespace

TEST_F(DesignerGuiTest, MouseAndKeysBuildAFormThatIsSavedIntoTheSlot)
{
  if (!guitest::Started())
    GTEST_SKIP() << "no display";
  CTovMemOutStream* slot = nullptr;
  bool ran = false;
  WithDesigner(
      [&](CTF_Editor* e) {
        ran = true;
        EXPECT_EQ(FromWx(e->GetTitle()), "Editor de Relatórios - TOV Software - Titulo");
        ASSERT_EQ(e->form->PageCount(), 1);
        EXPECT_DOUBLE_EQ(e->form->header.paperWidth, 2100);
        EXPECT_EQ(properties.Count(), 2) << "output name and extension are offered";
        e->Command(kCmdClassFirst + 2);
        ASSERT_EQ(e->currentClass->record.id, 2);
        EXPECT_EQ(FromWx(e->GetTitle()), "Editor de Relatórios - TOV Software - Página 1 - Detalhe");

        // Insert a rectangle: press at one corner, drag open to the other.
        e->Command(kCmdObjectFirst + TypePosition(2));
        ASSERT_NE(e->pendingObject, nullptr);
        CTF_Graphic* rect = e->pendingObject;
        Drag(e->view, ViewPoint(e, 500, 300), ViewPoint(e, 1230, 720));
        ASSERT_EQ(e->pendingObject, nullptr);
        ASSERT_EQ(e->selection.size(), 1u);
        ASSERT_EQ(e->Head(), rect);
        EXPECT_DOUBLE_EQ(rect->record.x, 500);
        EXPECT_DOUBLE_EQ(rect->record.y, 300);
        EXPECT_DOUBLE_EQ(rect->record.w, 700) << "snapped to the 5 mm grid";
        EXPECT_DOUBLE_EQ(rect->record.h, 400);

        // Move it: the grid takes X 737 back to 700.
        Drag(e->view, ViewPoint(e, 850, 500), ViewPoint(e, 1087, 663));
        EXPECT_DOUBLE_EQ(rect->record.x, 700);
        EXPECT_DOUBLE_EQ(rect->record.y, 450);
        EXPECT_DOUBLE_EQ(rect->record.w, 700);

        // A press and release closer than 2 mm moves nothing.
        Drag(e->view, ViewPoint(e, 900, 600), ViewPoint(e, 905, 604));
        EXPECT_DOUBLE_EQ(rect->record.x, 700);

        // Resize it by the bottom-right handle.
        CTF_Graphic::DeviceRect r = rect->DeviceRectangle();
        wxPoint handle(r.left + r.width - 3 + e->originX - e->scrollX, r.top + r.height - 3 + e->originY - e->scrollY);
        Drag(e->view, handle, handle + wxPoint(60, 40));
        EXPECT_DOUBLE_EQ(rect->record.x, 700);
        EXPECT_DOUBLE_EQ(rect->record.w, GridDown(700 + 60 / e->form->scaleX));
        EXPECT_DOUBLE_EQ(rect->record.h, GridDown(400 + 40 / e->form->scaleY));

        r = rect->DeviceRectangle();
        // A maximized frame's rectangle reaches past the screen with its
        // decorations: only what the screen shows is read.
        wxRect shown = e->GetScreenRect().Intersect(wxRect(wxPoint(0, 0), wxGetDisplaySize()));
        wxImage shot = guitest::CaptureScreen(shown);
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
          wxInitAllImageHandlers();
        EXPECT_TRUE(shot.SaveFile(wxString::FromUTF8((guitest::ArtefactFolder() + "/designer_selection.png").c_str()),
                                  wxBITMAP_TYPE_PNG));
        wxImage handles = guitest::Capture(e->view, wxRect(r.left + e->originX - e->scrollX,
                                                            r.top + e->originY - e->scrollY, r.width, r.height));
        EXPECT_TRUE(guitest::HasColour(handles, *wxBLACK, 10)) << "the handles show";

        // Copy with Ctrl+Insert, paste into the other class with Shift+Insert.
        e->view->SetFocus();
        Pump(100);
        Key(WXK_INSERT, wxMOD_CONTROL);
        e->Command(kCmdClassFirst + 1);
        e->view->SetFocus();
        Pump(100);
        Key(WXK_INSERT, wxMOD_SHIFT);
        CTF_Class* title = e->form->FindClass(0, 1);
        ASSERT_EQ(title->ObjectCount(), 1);
        EXPECT_EQ(e->Head(), title->objects);

        // The detail class gets a step of 1,5 cm in its dialog.
        e->Command(kCmdClassFirst + 2);
        bool seen = WhileScreen(
            "Opções da classe",
            [](CTovPeg* screen) {
              auto* edit = dynamic_cast<CTEdi*>(screen->GetFieldControl(2));
              ASSERT_NE(edit, nullptr);
              edit->CTovEdi::SetValue(CTovVar(1.5), true);
              screen->Confirm();
            },
            [&] { e->Command(kCmdClassOptions); });
        EXPECT_TRUE(seen);
        EXPECT_DOUBLE_EQ(e->currentClass->record.nextY, 150);

        e->Command(kCmdSave);
        EXPECT_FALSE(e->form->IsModified());
        e->Command(kCmdExit);
      },
      [&] { OpenFormDesigner(nullptr, &slot, &values, &definitions, nullptr, &properties); });
  ASSERT_TRUE(ran);
  ASSERT_NE(slot, nullptr) << "saved into the slot";

  std::string bytes(slot->Data(), slot->Size());
  delete slot;
  CTF_Form saved(&values, nullptr);
  ASSERT_TRUE(ReadForm(saved, bytes)) << saved.ReadError().TextView();
  CTF_Class* detail = saved.FindClass(0, 2);
  CTF_Class* title = saved.FindClass(0, 1);
  ASSERT_NE(detail, nullptr);
  ASSERT_NE(title, nullptr);
  EXPECT_DOUBLE_EQ(detail->record.nextY, 150);
  ASSERT_EQ(detail->ObjectCount(), 1);
  ASSERT_EQ(title->ObjectCount(), 1);
  for (CTF_Graphic* o : {detail->objects, title->objects}) {
    EXPECT_EQ(o->record.type, 2);
    EXPECT_DOUBLE_EQ(o->record.x, 700);
    EXPECT_DOUBLE_EQ(o->record.y, 450);
  }
  EXPECT_EQ(title->objects->record.classId, 1);
  EXPECT_DOUBLE_EQ(title->objects->record.w, detail->objects->record.w);
}

TEST_F(DesignerGuiTest, ImportAndExportOfFormFiles)
{
  if (!guitest::Started())
    GTEST_SKIP() << "no display";
  const std::string golden = ReadFile(Fixture("graphics_4001.bin"));
  ASSERT_FALSE(golden.empty());
  // The definitions of the kind of report the file holds.
  CTovVar defs{ListDim{0, 1}};
  {
    CTF_Form probe(&values, nullptr);
    ASSERT_TRUE(ReadForm(probe, golden));
    for (int32_t p = 0; p < probe.PageCount(); ++p)
      for (CTF_Class* c = probe.Page(p)->classes; c; c = c->next)
        if (ListFind(defs, CTovVar(int(c->record.id)), 1) < defs.Base())
          AddClassDefinition(defs, c->record.id, c->record.name, c->record.repeating, c->record.rootId,
                             c->record.pageBreakAllowed);
  }
  const std::string work = guitest::ArtefactFolder();
  const std::string goldenPath = Fixture("graphics_4001.bin");
  const std::string exported = work + "/designer_export.MFL";
  const std::string damagedPath = work + "/designer_damaged.MFL";
  {
    std::ofstream out(damagedPath, std::ios::binary);
    out << golden.substr(0, golden.size() - 40);
  }
  std::vector<std::string> told;
  SetMessageAnswerHook([&](const char* message, const char*, int32_t) {
    told.push_back(message);
    return int32_t(ANSWER_NO);
  });

  CTovMemOutStream* slot = nullptr;
  WithDesigner(
      [&](CTF_Editor* e) {
        ASSERT_TRUE(e->ImportFrom(goldenPath.c_str()));
        EXPECT_TRUE(e->form->IsModified());
        ASSERT_TRUE(e->ExportTo(exported.c_str()));
        EXPECT_EQ(ReadFile(exported), golden) << "exported byte for byte";
        EXPECT_TRUE(e->form->IsModified()) << "an export saves nothing";

        told.clear();
        EXPECT_FALSE(e->ImportFrom(damagedPath.c_str()));
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find("não é um formulário válido"), std::string::npos) << told[0];
        ASSERT_TRUE(e->ExportTo(exported.c_str()));
        EXPECT_EQ(ReadFile(exported), golden) << "the damaged file left the form as it was";

        EXPECT_FALSE(e->ExportTo((work + "/no/such/folder/x.MFL").c_str()));
        EXPECT_EQ(told.size(), 2u) << "a failed write is reported";

        told.clear();
        e->Command(kCmdExit);
        Pump(100);
        EXPECT_EQ(told.size(), 1u) << "closing asks before the changes are lost";
        if (!told.empty()) {
          EXPECT_EQ(told[0], "Deseja salvar as alterações ?");
        }
      },
      [&] { OpenFormDesigner(nullptr, &slot, &values, &defs, nullptr, &properties); });
  EXPECT_EQ(slot, nullptr) << "not saved";
}

TEST_F(DesignerGuiTest, PagesStackingAndAlignment)
{
  if (!guitest::Started())
    GTEST_SKIP() << "no display";
  WithDesigner(
      [&](CTF_Editor* e) {
        auto numbers = [&] {
          std::string s;
          for (int32_t p = 0; p < e->form->PageCount(); ++p)
            s += std::to_string(e->form->Page(p)->number);
          return s;
        };
        // Pages 0, 1, 1, 2 with the second current: a new page comes after
        // the sub-page and the later page moves on.
        e->Command(kCmdNewPage);
        e->Command(kCmdNewSubPage);
        e->Command(kCmdNewPage);
        ASSERT_EQ(numbers(), "0112");
        EXPECT_EQ(e->form->Page(3)->ClassCount(), 2);
        e->Command(kCmdFirstPage);
        e->Command(kCmdNextPage);
        ASSERT_EQ(e->currentPage, 1);
        e->Command(kCmdNewPage);
        EXPECT_EQ(numbers(), "01123");
        EXPECT_EQ(e->currentPage, 3);
        EXPECT_EQ(FromWx(e->GetTitle()), "Editor de Relatórios - TOV Software - Página 4 - Titulo");

        // Deleting a page alone on its number moves the later ones up;
        // deleting one that shares its number keeps the numbers.
        e->Command(kCmdDeletePage);
        EXPECT_EQ(numbers(), "0112");
        EXPECT_EQ(e->currentPage, 3);
        e->Command(kCmdPreviousPage);
        e->Command(kCmdDeletePage);
        EXPECT_EQ(numbers(), "012");
        e->Command(kCmdDeletePage);
        e->Command(kCmdDeletePage);
        EXPECT_EQ(numbers(), "0");
        e->Command(kCmdDeletePage);
        EXPECT_EQ(e->form->PageCount(), 1) << "the last page stays";

        // Stacking order and alignment on three rectangles.
        CTF_Class* cls = e->currentClass;
        auto* a = FindObjectType(2)->factory(e->form, cls);
        auto* b = FindObjectType(2)->factory(e->form, cls);
        auto* c = FindObjectType(2)->factory(e->form, cls);
        for (CTF_Graphic* o : {a, b, c})
          o->ready = true;
        auto order = [&] {
          std::string s;
          for (CTF_Graphic* o = cls->objects; o; o = o->next)
            s += o == a ? "a" : o == b ? "b" : "c";
          return s;
        };
        e->selection = {a, b};
        e->Command(kCmdBringToFront);
        EXPECT_EQ(order(), "abc") << "two selected: nothing moves";
        e->selection = {a};
        e->Command(kCmdBringToFront);
        EXPECT_EQ(order(), "bca");
        e->Command(kCmdLevelBack);
        EXPECT_EQ(order(), "bac");
        e->Command(kCmdSendToBack);
        EXPECT_EQ(order(), "abc");
        e->Command(kCmdLevelForward);
        EXPECT_EQ(order(), "bac");

        a->record.x = 100;
        a->record.w = 200;
        e->Command(kCmdAlignCopy);
        e->selection = {b};
        b->record.w = 50;
        e->Command(kCmdAlignRight);
        EXPECT_DOUBLE_EQ(b->record.x, 250);
        EXPECT_TRUE(b->IsModified());

        // Three overlapping objects: a click takes the topmost, Ctrl-clicks
        // step down through the stack and wrap.
        for (CTF_Graphic* o : {a, b, c}) {
          o->record.x = 1000;
          o->record.y = 1000;
          o->record.w = 300;
          o->record.h = 300;
        }
        e->selection.clear();
        const double px = 1100, py = 1100;
        std::string picked;
        CTF_Graphic* at = e->FindObjectAt(px, py, nullptr);
        for (int i = 0; i < 4 && at; ++i) {
          picked += at == a ? "a" : at == b ? "b" : "c";
          at = e->FindObjectAt(px, py, at);
        }
        EXPECT_EQ(picked, "cabc") << "list order is b, a, c";

        // A new fill of the first registered kind replaces the old one.
        e->selection = {c};
        c->SetModified(false);
        e->Command(kCmdFillFirst);
        ASSERT_NE(c->fill, nullptr);
        EXPECT_EQ(c->fill->kind, gFillTypes->kind);
        EXPECT_TRUE(c->IsModified());

        // Without a stream slot saving does nothing and the changes stay.
        EXPECT_FALSE(e->Save());
        EXPECT_TRUE(e->form->IsModified());

        // Scrolling keeps within the canvas.
        const int32_t startY = e->scrollY;
        e->Scroll(wxVERTICAL, wxEVT_SCROLLWIN_PAGEDOWN, 0);
        EXPECT_EQ(e->scrollY, startY + e->clientHeight);
        e->Scroll(wxVERTICAL, wxEVT_SCROLLWIN_BOTTOM, 0);
        e->Scroll(wxVERTICAL, wxEVT_SCROLLWIN_LINEDOWN, 0);
        EXPECT_EQ(e->scrollY, e->virtualHeight);
        e->Scroll(wxVERTICAL, wxEVT_SCROLLWIN_TOP, 0);
        EXPECT_EQ(e->scrollY, 0);
        e->Scroll(wxVERTICAL, wxEVT_SCROLLWIN_THUMBTRACK, startY);
        EXPECT_EQ(e->scrollY, startY);

        // The limit guides of a repeating class follow the mouse on the grid.
        e->Command(kCmdClassFirst + 2);
        CTF_Class* detail = e->currentClass;
        ASSERT_TRUE(detail->record.repeating);
        detail->record.maxY = 2000;
        detail->modified = false;
        wxPoint down = ViewPoint(e, 3000, 2003), up = ViewPoint(e, 3000, 2340);
        e->MouseDown(down.x, down.y, false, false);
        EXPECT_EQ(e->guideDrag, 4);
        e->MouseMove(up.x, up.y);
        e->MouseUp(up.x, up.y);
        EXPECT_DOUBLE_EQ(detail->record.maxY, 2300);
        EXPECT_TRUE(detail->modified);
        EXPECT_EQ(e->guideDrag, 0);
        e->Command(kCmdExit);
      },
      [&] { OpenFormDesigner(nullptr, nullptr, &values, &definitions, nullptr, &properties); });
}

namespace {

// Acts on the modal screens that show one after the other, by title, in
// the order given.
class ScreenScript : public wxTimer {
 public:
  using Step = std::pair<std::string, std::function<void(CTovPeg*)>>;
  explicit ScreenScript(std::vector<Step> steps) : steps_(std::move(steps)) { Start(50); }
  void Notify() override
  {
    if (next_ >= steps_.size())
      return;
    // A step that never comes must not leave a modal screen open for ever.
    if (++ticks_ > 200) {
      ADD_FAILURE() << "no screen titled " << steps_[next_].first;
      next_ = steps_.size();
      for (wxWindow* top : wxTopLevelWindows)
        if (auto* frame = dynamic_cast<CTovFrame*>(top))
          frame->Close(true);
      return;
    }
    for (wxWindow* top : wxTopLevelWindows) {
      auto* frame = dynamic_cast<CTovFrame*>(top);
      if (!frame || !frame->IsShown() || FromWx(frame->GetTitle()) != steps_[next_].first)
        continue;
      auto action = steps_[next_++].second;
      action(static_cast<CTovPeg*>(frame->GetOwner()));
      return;
    }
  }
  size_t Done() const { return next_; }

 private:
  std::vector<Step> steps_;
  size_t next_ = 0;
  int ticks_ = 0;
};

}  // namespace

TEST_F(DesignerGuiTest, PropertyListAndEditingOptions)
{
  if (!guitest::Started())
    GTEST_SKIP() << "no display";
  const std::string configPath = guitest::ArtefactFolder() + "/designer_config.ini";
  std::remove(configPath.c_str());
  wxConfigBase* savedConfig = gConfig;
  gConfig = new wxFileConfig(wxString(), wxString(), wxString::FromUTF8(configPath.c_str()), wxString(),
                             wxCONFIG_USE_LOCAL_FILE);
  AddPropertyDefinition(properties, 7, "Tipo", 0, CTovVar(ListDim{0, 1}));
  {
    CTovVar offered(ListDim{0, 1});
    offered.Append(CTovVar("Simples"));
    offered.Append(CTovVar("Completo"));
    AddPropertyDefinition(properties, 8, "Modelo", 0, offered);
  }
  WithDesigner(
      [&](CTF_Editor* e) {
        ASSERT_EQ(properties.Count(), 4);
        ScreenScript script({
            {"Opções",
             [](CTovPeg* screen) {
               CTGrid* grid = nullptr;
               for (int32_t i = 0; i < 20 && !grid; ++i)
                 for (wxWindow* w : screen->GetPlacedWindows())
                   grid = grid ? grid : dynamic_cast<CTGrid*>(w);
               ASSERT_NE(grid, nullptr);
               EXPECT_EQ(grid->GetLineCount(), 4);
               EXPECT_EQ(grid->SendEvent(kGridBeforeEdit, 2, 0), 2) << "the cell edit is vetoed";
             }},
            {"Opção: Nome do arquivo na geração",
             [](CTovPeg* screen) {
               auto* edit = dynamic_cast<CTEdi*>(screen->GetFieldControl(1));
               ASSERT_NE(edit, nullptr);
               edit->CTovEdi::SetValue(CTovVar("saida"), true);
               screen->Confirm();
             }},
            {"Opções", [](CTovPeg* screen) { screen->GetFrame()->Close(true); }},
        });
        e->Command(kCmdFormProperties);
        EXPECT_EQ(script.Done(), 3u);
        EXPECT_EQ(e->form->GetProperty(kFormPropertyOutputName, 0).TextView(), "saida");
        EXPECT_TRUE(e->form->IsModified());

        // A choice offers the listed texts and stores the chosen one.
        ScreenScript choose({{"Opção: Modelo ", [](CTovPeg* screen) {
                                auto* choice = dynamic_cast<CTChoice*>(screen->GetFieldControl(1));
                                ASSERT_NE(choice, nullptr);
                                EXPECT_EQ(choice->GetCount(), 2u);
                                choice->SetSelection(1);
                                screen->Confirm();
                              }}});
        e->EditProperty(CTovVar("Modelo "));
        EXPECT_EQ(e->form->GetProperty(8, 0).TextView(), "Completo");

        ScreenScript grid({{"Opções de edição", [](CTovPeg* screen) {
                              auto* edit = dynamic_cast<CTEdi*>(screen->GetFieldControl(1));
                              ASSERT_NE(edit, nullptr);
                              edit->CTovEdi::SetValue(CTovVar(2.5), true);
                              screen->Confirm();
                            }}});
        e->Command(kCmdEditingOptions);
        EXPECT_EQ(e->gridX, 25);
        EXPECT_EQ(e->gridY, 50);
        EXPECT_EQ(ReadConfigInt(ConfigKey(kConfigGridX), 0), 25);
      },
      [&] { OpenFormDesigner(nullptr, nullptr, &values, &definitions, nullptr, &properties); });
  delete gConfig;
  gConfig = savedConfig;
}

TEST_F(DesignerGuiTest, DamagedStreamAndClassesWithoutDefinition)
{
  if (!guitest::Started())
    GTEST_SKIP() << "no display";
  // Not a form: A4 portrait, one page, the defined classes; the caller's
  // stream is taken.
  auto* slot = new CTovMemOutStream;
  slot->Write("lixo", 4);
  WithDesigner(
      [&](CTF_Editor* e) {
        EXPECT_DOUBLE_EQ(e->form->header.paperHeight, 2970);
        EXPECT_DOUBLE_EQ(e->form->header.marginTop, 250);
        ASSERT_EQ(e->form->PageCount(), 1);
        EXPECT_EQ(e->form->Page(0)->ClassCount(), 2);
        EXPECT_EQ(e->form->Page(0)->classes->record.id, 1);
      },
      [&] { OpenFormDesigner(nullptr, &slot, &values, &definitions, nullptr, &properties); });
  EXPECT_EQ(slot, nullptr);

  // A class no definition names stays while it has objects, listed last in
  // the class menu under its own name; an empty one goes.
  std::string bytes;
  {
    CTF_Form source(&values, nullptr);
    source.AddPage(0);
    new CTF_Class("Titulo", 1, -1, false, false, &source, 0);
    auto* extra = new CTF_Class("Rodape antigo", 9, -1, false, false, &source, 0);
    new CTF_Class("Vazia", 10, -1, false, false, &source, 0);
    FindObjectType(2)->factory(&source, extra)->ready = true;
    CTovMemOutStream out;
    ASSERT_TRUE(source.Write(out));
    bytes.assign(out.Data(), out.Size());
  }
  slot = new CTovMemOutStream;
  slot->Write(bytes.data(), bytes.size());
  WithDesigner(
      [&](CTF_Editor* e) {
        CTF_Page* page = e->form->Page(0);
        EXPECT_NE(e->form->FindClass(0, 9), nullptr);
        EXPECT_EQ(e->form->FindClass(0, 10), nullptr);
        EXPECT_EQ(page->ClassCount(), 3);
        wxMenuBar* bar = e->GetMenuBar();
        wxMenu* classes = bar->GetMenu(bar->FindMenu(wxString::FromAscii("Classe")));
        ASSERT_NE(classes, nullptr);
        ASSERT_GE(classes->GetMenuItemCount(), 3u);
        EXPECT_EQ(FromWx(classes->FindItemByPosition(2)->GetItemLabelText()), "Rodape antigo");
        EXPECT_EQ(classes->FindItemByPosition(2)->GetId(), kCmdClassFirst + 9);

        // Whatever object types and fills are registered are offered, and
        // the eight alignment tools.
        int32_t types = 0, fills = 0;
        for (ObjectTypeEntry* t = gObjectTypes; t; t = t->next)
          ++types;
        for (FillTypeEntry* f = gFillTypes; f; f = f->next)
          ++fills;
        wxMenu* objects = bar->GetMenu(bar->FindMenu(wxString::FromAscii("Objeto")));
        ASSERT_NE(objects, nullptr);
        EXPECT_EQ(int32_t(objects->GetMenuItemCount()), types + 7);
        EXPECT_EQ(FromWx(objects->FindItemByPosition(1)->GetItemLabel()), "&Retangulo");
        wxMenu* fillMenu = bar->GetMenu(bar->FindMenu(ToWx("Preenchimento")));
        ASSERT_NE(fillMenu, nullptr);
        EXPECT_EQ(int32_t(fillMenu->GetMenuItemCount()), fills + 2);
        ASSERT_NE(e->GetToolBar(), nullptr);
        EXPECT_EQ(e->GetToolBar()->GetToolsCount(), 8u);

        // The class not being edited is drawn dimmed: its black outline shows grey.
        e->Redraw();
        Pump(300);
        CTF_Graphic* old = e->form->FindClass(0, 9)->objects;
        e->form->currentPage = 0;
        CTF_Graphic::DeviceRect r = old->DeviceRectangle();
        wxImage area = guitest::Capture(e->view, wxRect(r.left + e->originX - e->scrollX, r.top + e->originY - e->scrollY,
                                                        r.width, r.height));
        EXPECT_TRUE(guitest::HasColour(area, wxColour(192, 192, 192), 8));
        EXPECT_FALSE(guitest::HasColour(area, *wxBLACK, 60));
      },
      [&] { OpenFormDesigner(nullptr, &slot, &values, &definitions, nullptr, &properties); });
  EXPECT_EQ(slot, nullptr);
}

TEST_F(DesignerGuiTest, SelectionRubberBandHandlesAndClipboardBounds)
{
  if (!guitest::Started())
    GTEST_SKIP() << "no display";
  WithDesigner(
      [&](CTF_Editor* e) {
        CTF_Class* cls = e->currentClass;
        auto make = [&](double x, double y, double w, double h) {
          CTF_Graphic* o = FindObjectType(2)->factory(e->form, cls);
          o->ready = true;
          o->record.x = x, o->record.y = y, o->record.w = w, o->record.h = h;
          return o;
        };
        CTF_Graphic* a = make(100, 100, 200, 200);
        CTF_Graphic* b = make(600, 100, 200, 200);
        auto at = [&](double x, double y) { return ViewPoint(e, x, y); };

        // A band that covers a whole and b only in part selects a alone.
        wxPoint from = at(50, 50), to = at(700, 350);
        e->MouseDown(from.x, from.y, false, false);
        e->MouseMove(to.x, to.y);
        e->MouseUp(to.x, to.y);
        ASSERT_EQ(e->selection.size(), 1u);
        EXPECT_EQ(e->Head(), a);

        // Shift-click adds an object, and on a selected one takes it out.
        wxPoint onB = at(700, 200), onA = at(200, 200);
        e->MouseDown(onB.x, onB.y, false, true);
        e->MouseUp(onB.x, onB.y);
        EXPECT_EQ(e->selection, (std::vector<CTF_Graphic*>{a, b}));
        e->MouseDown(onA.x, onA.y, false, true);
        e->MouseUp(onA.x, onA.y);
        EXPECT_EQ(e->selection, (std::vector<CTF_Graphic*>{b}));

        // The left handle dragged past the right edge stops 1 mm before it.
        e->grabX = 0;
        e->ResizeObject(900, 150, 1);
        EXPECT_DOUBLE_EQ(b->record.x, 790);
        EXPECT_DOUBLE_EQ(b->record.w, 10);

        // A block whose count claims more than it holds is read no further.
        b->record.w = 200;
        e->selection = {a, b};
        e->CopySelection();
        ASSERT_TRUE(wxTheClipboard->Open());
        wxCustomDataObject data(wxDataFormat(wxString::FromAscii(kDesignerClipboardId)));
        ASSERT_TRUE(wxTheClipboard->GetData(data));
        std::string block(static_cast<const char*>(data.GetData()), data.GetSize());
        block[0] = char(0xFF), block[1] = char(0xFF), block[2] = char(0xFF), block[3] = char(0x7F);
        auto* claimed = new wxCustomDataObject(wxDataFormat(wxString::FromAscii(kDesignerClipboardId)));
        claimed->SetData(block.size(), block.data());
        wxTheClipboard->SetData(claimed);
        wxTheClipboard->Close();
        e->Paste();
        EXPECT_EQ(cls->ObjectCount(), 4);
        ASSERT_EQ(e->selection.size(), 2u);
        EXPECT_DOUBLE_EQ(e->selection[1]->record.x, b->record.x);

        // Cut leaves the clipboard with the objects and the class without.
        e->Command(kCmdCut);
        EXPECT_EQ(cls->ObjectCount(), 2);
        EXPECT_TRUE(e->selection.empty());

        // The Delete key removes the selected object.
        e->selection = {cls->objects};
        e->view->SetFocus();
        Pump(100);
        Key(WXK_DELETE, 0);
        EXPECT_EQ(cls->ObjectCount(), 1);
        EXPECT_TRUE(e->selection.empty());
      },
      [&] { OpenFormDesigner(nullptr, nullptr, &values, &definitions, nullptr, &properties); });
}

TEST_F(DesignerGuiTest, PaintDuringAClassMacroMessageShowsTheLastPage)
{
  if (!guitest::Started())
    GTEST_SKIP() << "no display";
  WithDesigner(
      [&](CTF_Editor* e) {
        int32_t told = 0;
        bool drawingWhenTold = false, stillDrawingAfter = false;
        // The compile message of a broken class macro pumps events; a paint
        // that comes meanwhile must not draw (and compile) again.
        SetMessageAnswerHook([&](const char*, const char*, int32_t) {
          if (++told == 1) {
            drawingWhenTold = e->painting;
            wxBitmap target(200, 200, 24);
            wxMemoryDC dc(target);
            e->Paint(dc);
            stillDrawingAfter = e->painting;
          }
          return int32_t(ANSWER_OK);
        });
        e->currentClass->macro = CTovVar("isto nao compila (");
        e->currentClass->compiledMacro = CTovVar("");
        e->Redraw();
        e->view->Update();
        Pump(200);
        EXPECT_EQ(told, 1);
        EXPECT_TRUE(drawingWhenTold);
        EXPECT_TRUE(stillDrawingAfter) << "the paint meanwhile drew nothing of its own";
        EXPECT_TRUE(e->pageValid);
        SetMessageAnswerHook([](const char*, const char*, int32_t) { return int32_t(ANSWER_NO); });
      },
      [&] { OpenFormDesigner(nullptr, nullptr, &values, &definitions, nullptr, &properties); });
}

TEST_F(DesignerGuiTest, ClosedDesignerLivesUntilItsLoopEndsAndForgetsTheCallersValues)
{
  if (!guitest::Started())
    GTEST_SKIP() << "no display";
  wxWeakRef<CTF_Editor> editor;
  bool aliveAfterPump = false;
  WithDesigner(
      [&](CTF_Editor* e) {
        editor = e;
        // Events handled between the close and the return of the modal loop
        // (idle time included) must not take the window away under it.
        e->Command(kCmdExit);
        Pump(300);
        aliveAfterPump = editor.get() != nullptr;
      },
      [&] { OpenFormDesigner(nullptr, nullptr, &values, &definitions, nullptr, &properties); });
  EXPECT_TRUE(aliveAfterPump) << "the designer was deleted while its modal loop still ran";
  // Back with the caller: whatever is left of the window no longer reaches
  // the caller's values, and it goes at the next idle time.
  if (editor) {
    EXPECT_EQ(editor->form, nullptr);
    EXPECT_FALSE(editor->IsShown());
    wxBitmap target(100, 100, 24);
    wxMemoryDC dc(target);
    editor->Paint(dc);
  }
  Pump(200);
  EXPECT_EQ(editor.get(), nullptr);
}
