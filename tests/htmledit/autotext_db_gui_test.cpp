// Auto texts in the HTML editor window against a real AutoTexto table: F3
// expands the word before the caret, F2 picks from the record list, F4 stores
// the selection, alternative blocks are resolved from the named values. The
// keys are real key presses in the engine's document; the window's spell
// marks follow typed words the same way. The list "Auto Texto" itself edits
// a text through its form's nested editor and deletes texts.
#include "screens/gui_fixture.h"

#include <functional>
#include <memory>
#include <vector>

#include <wx/log.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/webview.h>
#include <wx/weakref.h>

#include "../database/fbtest.h"
#include "database/tovdb.h"
#include "database/tovtable.h"
#include "grid/tovcad.h"
#include "grid/tovgrid.h"
#include "editorwindowtest.h"
#include "htmledit/autotext.h"
#include "htmledit/htmledi.h"
#include "htmledit/htmleditor.h"
#include "htmledit/htmleditwindow.h"
#include "htmledit/spellcheck.h"
#include "platform/textconv.h"
#include "screens/formdata.h"
#include "screens/peg.h"
#include "screens/tovctrl.h"
#include "base/text.h"
#include "database/dataset.h"

namespace {

std::string Text(const CTovVar& value)
{
  return value.IsText() ? std::string(value.GetText(), size_t(value.Length())) : std::string();
}

using editortest::InEditor;

// Steps run one after the other from a timer (so they also run inside the
// modal loops of the window and of the lists and forms it opens); a step
// returning false is tried again. A run that takes too long closes the
// windows so the test ends with its failures instead of hanging.
class Steps : public wxTimer {
 public:
  explicit Steps(std::vector<std::function<bool()>> steps) : steps_(std::move(steps)) { Start(100); }
  void Notify() override
  {
    // A step never runs inside the wait of an editor's script: its own
    // scripts would be refused.
    if (busy_ || CTHtmlEditor::IsScriptRunning())
      return;
    busy_ = true;
    if (++ticks_ > 250) {
      Stop();
      ADD_FAILURE() << "step " << next_ << " never finished";
      // Every window still running (editor, list, form) ends, so the test
      // returns with its failures.
      for (wxWindow* w : wxTopLevelWindows)
        if (auto* frame = dynamic_cast<CTovFrame*>(w); frame && frame->IsModal())
          frame->EndModal(0);
    } else if (next_ < steps_.size() && steps_[next_]()) {
      ++next_;
    }
    busy_ = false;
  }
  size_t Done() const { return next_; }

 private:
  std::vector<std::function<bool()>> steps_;
  size_t next_ = 0;
  int ticks_ = 0;
  bool busy_ = false;
};

bool WindowShown()
{
  HtmlEditorState& state = GetHtmlEditorState();
  return gHtmlEditorCurrent && state.screen && state.screen->GetFrame()->IsShown();
}

// Clicks into the document and waits until it has the keyboard.
std::function<bool()> ClickIntoDocument()
{
  return [] {
    if (InEditor("String(document.hasFocus())") == "true")
      return true;
    guitest::ClickAt(gHtmlEditorCurrent->GetWebView(), wxPoint(400, 300));
    gHtmlEditorCurrent->SetFocus();
    return false;
  };
}

// text: a script literal's content; length: its characters in the document.
std::function<bool()> CaretAfter(const char* text, size_t length)
{
  std::string script = std::string("(function(){var w=document.createTreeWalker(document.body,NodeFilter.SHOW_TEXT);"
                                   "while(w.nextNode()){var t=w.currentNode,i=t.data.indexOf('") +
                       text + "');if(i>=0){var r=document.createRange();r.setStart(t,i+" +
                       std::to_string(length) +
                       ");r.collapse(true);getSelection().removeAllRanges();getSelection().addRange(r);"
                       "return true;}}return false;})()";
  return [script] { return InEditor(script.c_str()) == "true"; };
}

std::function<bool()> Key(int key)
{
  return [key] {
    wxUIActionSimulator().Char(key);
    return true;
  };
}

std::function<bool()> Confirm()
{
  return [] {
    ConfirmEditor();
    return true;
  };
}

// The search window with that title, when it is open.
template <class T>
T* OpenScreen(const char* title)
{
  for (wxWindow* w : wxTopLevelWindows) {
    auto* frame = dynamic_cast<CTovFrame*>(w);
    if (frame && frame->IsShown() && FromWx(frame->GetTitle()) == title)
      return dynamic_cast<T*>(frame->GetOwner());
  }
  return nullptr;
}

class AutoTextTest : public GuiTest {
 protected:
  static std::string& Path()
  {
    static std::string path;
    return path;
  }
  static void SetUpTestSuite()
  {
    GuiTest::SetUpTestSuite();
    Path() = fbtest::CreateDatabase("autotext");
    fbtest::RawScript(Path(), fbtest::FixtureStatements("autotext_tables.sql"));
    const char* rows[] = {
        "INSERT INTO AutoTexto (RECNO, ACAO, NOME, CLASSE, DESCRICAO, TEXTO, PROCESSAR) VALUES "
        "(1, 'A', 'AB', 'X', 'SAUDACAO', 'Prezad[[SEXO^o^a]] <b>cliente</b>', 'S')",
        "INSERT INTO AutoTexto (RECNO, ACAO, NOME, CLASSE, DESCRICAO, TEXTO, PROCESSAR) VALUES "
        "(2, 'A', 'AB', 'Y', 'OUTRA', 'texto da outra classe', 'N')",
        "INSERT INTO AutoTexto (RECNO, ACAO, NOME, CLASSE, DESCRICAO, TEXTO, PROCESSAR) VALUES "
        "(3, 'A', 'ATT', 'X', 'ATENCIOSAMENTE', 'Atenciosamente [[SEXO^x^y]]', 'N')",
        "INSERT INTO AutoTexto (RECNO, ACAO, NOME, CLASSE, DESCRICAO, TEXTO, PROCESSAR) VALUES "
        "(4, 'A', 'D''AGUA', 'Y''Z', 'APOSTROFO', 'com apostrofo', 'N')",
        // Edited and deleted through the list, each in a class of its own.
        "INSERT INTO AutoTexto (RECNO, ACAO, NOME, CLASSE, DESCRICAO, TEXTO, PROCESSAR) VALUES "
        "(10, 'A', 'CABECALHO', 'OFICIO', 'CABECALHO DO OFICIO', '<p>antes</p>', 'N')",
        "INSERT INTO AutoTexto (RECNO, ACAO, NOME, CLASSE, DESCRICAO, TEXTO, PROCESSAR) VALUES "
        "(20, 'A', 'PRIMEIRO', 'MEMO', 'PRIMEIRO MEMO', '<p>um</p>', 'N')",
        "INSERT INTO AutoTexto (RECNO, ACAO, NOME, CLASSE, DESCRICAO, TEXTO, PROCESSAR) VALUES "
        "(21, 'A', 'SEGUNDO', 'MEMO', 'SEGUNDO MEMO', '<p>dois</p>', 'N')",
    };
    for (const char* row : rows)
      ASSERT_TRUE(fbtest::RawExecute(Path(), row)) << row;
    fbtest::OpenDefault(Path());
  }
  void SetUp() override
  {
    GuiTest::SetUp();
    if (!guitest::Started())
      GTEST_SKIP();
    delete wxLog::SetActiveTarget(new wxLogStderr);
    gAutoTextEnabled = 1;
    values_.SetValue(CTovVar("SEXO"), CTovVar(1));
  }
  void TearDown() override
  {
    gAutoTextEnabled = 0;
    GuiTest::TearDown();
  }
  CTovVar Run(const char* html, const char* documentClass, std::vector<std::function<bool()>> steps)
  {
    steps_.reset(new Steps(std::move(steps)));
    CTovVar result = HtmlEditorWindow(nullptr, CTovVar(html), &values_, nullptr, CTovVar(""),
                                      CTovVar(documentClass), CTovVar(""), false, -1, nullptr);
    steps_.reset();
    return result;
  }

  // The list "Auto Texto" of the class, run modally with the steps.
  int32_t RunList(const char* documentClass, std::vector<std::function<bool()>> steps)
  {
    steps_.reset(new Steps(std::move(steps)));
    int32_t result = AutoTextList(nullptr, CTovVar(documentClass), nullptr);
    steps_.reset();
    return result;
  }

  // The committed TEXTO of the record as another attachment reads it;
  // "<none>" when the record does not exist.
  static std::string Stored(int64_t recno)
  {
    std::string out = "<none>";
    bool read = fbtest::ReadElsewhere(Path(), "AutoTexto", recno, [&](CTovTable& t) {
      if (t.IsOpen() && !t.IsEof() && t.GetRecno() == recno)
        out = Text(BlobColumnText(&t, CTovVar("TEXTO")));
    });
    return read ? out : "no connection";
  }

  CTForm_Data values_;
  std::unique_ptr<Steps> steps_;
};

// Steps of the list "Auto Texto": search, then act on the line of a record.
std::function<bool()> SearchList()
{
  return [] {
    CTovLoc* list = OpenScreen<CTovLoc>("Auto Texto");
    if (!list)
      return false;
    list->Search();
    return true;
  };
}

CTovCad* SearchedList()
{
  auto* list = OpenScreen<CTovCad>("Auto Texto");
  return list && !list->IsSearching() ? list : nullptr;
}

std::vector<int64_t> ListedRecnos(CTovLoc* list)
{
  std::vector<int64_t> out;
  for (int32_t line = 0; line < list->GetGrid()->GetLineCount(); ++line)
    out.push_back(list->GetGrid()->GetLineKey(line));
  return out;
}

void SelectRecno(CTovLoc* list, int64_t recno)
{
  list->GetGrid()->ClearSelection();
  for (int32_t line = 0; line < list->GetGrid()->GetLineCount(); ++line)
    if (list->GetGrid()->GetLineKey(line) == recno)
      list->GetGrid()->Select(line, 0);
}

// Presses a tool of the list as its toolbar does.
void PressTool(CTovLoc* list, int id)
{
  wxCommandEvent event(wxEVT_MENU, id);
  event.SetEventObject(list->GetFrame());
  list->GetFrame()->GetEventHandler()->ProcessEvent(event);
}

CTHtmlEdi* HtmlControlOf(CTovPeg* form)
{
  for (int32_t i = 1; i <= form->GetFieldCount(); ++i)
    if (auto* control = dynamic_cast<CTHtmlEdi*>(form->GetFieldControl(i)))
      return control;
  return nullptr;
}

// A right click on the control, as the user opens its editor.
void RightClick(wxWindow* window)
{
  wxUIActionSimulator sim;
  sim.MouseMove(window->ClientToScreen(wxPoint(40, 40)));
  guitest::Pump(50);
  sim.MouseClick(wxMOUSE_BTN_RIGHT);
}

TEST(AlternativeTest, NamedValueChoosesTheAlternative)
{
  CTForm_Data values;
  values.SetValue(CTovVar("SEXO"), CTovVar(1));
  values.SetValue(CTovVar("ZERO"), CTovVar(0));
  values.SetValue(CTovVar("CINCO"), CTovVar(5));
  values.SetValue(CTovVar("TEXTO"), CTovVar("1"));
  values.SetValue(CTovVar("FRACAO"), CTovVar(1.9));
  values.SetValue(CTovVar("NEGATIVO"), CTovVar(-1));
  struct Case {
    const char* block;
    const char* chosen;
  } cases[] = {
      {"[[SEXO^o^a]]", "a"},
      {"[[ SEXO ^o^a]]", "a"},           // the name is trimmed
      {"[[ZERO^o^a]]", "o"},
      {"[[FALTA^o^a]]", "o"},            // missing: alternative 0
      {"[[TEXTO^o^a]]", "o"},            // a text is not a number
      {"[[CINCO^o^a]]", ""},             // no such alternative
      {"[[NEGATIVO^o^a]]", ""},
      {"[[FRACAO^o^a^e]]", "a"},         // truncated
      {"[[SEXO]]", ""},                  // a name and no alternative
      {"[[SEXO^<b>um</b>^<i>dois</i>]]", "<i>dois</i>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Text(ChooseAlternative(c.block, &values)), c.chosen) << c.block;
  EXPECT_EQ(Text(ChooseAlternative("[[SEXO^o^a]]", nullptr)), "o");
}

TEST_F(AutoTextTest, F3ExpandsTheWordOfTheWindowsClassAndResolvesBlocks)
{
  std::string unchanged;
  CTovVar result = Run("<p>Ola zz</p><p>Ola ab</p><p>fim [[SEXO^x^y]] e [[SEXO]].</p>", "X",
                       {WindowShown, ClickIntoDocument(), CaretAfter("zz", 2), Key(WXK_F3),
                        [&unchanged, ticks = 0]() mutable {
                          // A word without an auto text changes nothing.
                          if (++ticks < 5 || CTHtmlEditor::IsScriptRunning())
                            return false;
                          unchanged = Text(gHtmlEditorCurrent->GetHtml());
                          return !unchanged.empty();
                        },
                        CaretAfter("ab", 2), Key(WXK_F3),
                        [] { return Text(gHtmlEditorCurrent->GetHtml()).find("cliente") != std::string::npos; },
                        Confirm()});
  EXPECT_EQ(unchanged, "<p>Ola zz</p><p>Ola ab</p><p>fim [[SEXO^x^y]] e [[SEXO]].</p>");
  ASSERT_TRUE(result.IsText());
  EXPECT_EQ(Text(result), "<p>Ola zz</p><p>Ola Prezada <b>cliente</b></p><p>fim y e .</p>");
}

TEST_F(AutoTextTest, F3LooksUpAnApostropheAsData)
{
  // Word and class both hold an apostrophe: they are values of the query.
  CTovVar result = Run("<p>da d'agua</p>", "Y'Z",
                       {WindowShown, ClickIntoDocument(), CaretAfter("d\\x27agua", 6), Key(WXK_F3),
                        [] { return Text(gHtmlEditorCurrent->GetHtml()).find("apostrofo") != std::string::npos; },
                        Confirm()});
  EXPECT_EQ(Text(result), "<p>da com apostrofo</p>");
}

TEST_F(AutoTextTest, F2PicksFromTheListOfTheClass)
{
  int32_t listed = -1;
  CTovVar result = Run("<p>Inicio. Fim</p>", "X",
                       {WindowShown, ClickIntoDocument(), CaretAfter("Inicio. ", 8), Key(WXK_F2),
                        [] {
                          CTovLoc* list = OpenScreen<CTovLoc>("Auto Texto");
                          if (!list)
                            return false;
                          list->Search();
                          return true;
                        },
                        [&listed] {
                          CTovLoc* list = OpenScreen<CTovLoc>("Auto Texto");
                          if (!list || list->IsSearching())
                            return false;
                          listed = list->GetGrid()->GetLineCount();
                          for (int32_t line = 0; line < listed; ++line)
                            if (list->GetGrid()->GetLineKey(line) == 3)
                              list->GetGrid()->Select(line, 0);
                          list->ConfirmSelection();
                          return true;
                        },
                        [] { return Text(gHtmlEditorCurrent->GetHtml()).find("Atenciosamente") != std::string::npos; },
                        Confirm()});
  // Only the auto texts of class X are offered.
  EXPECT_EQ(listed, 2);
  // Not processed: the block stays as it was written.
  EXPECT_EQ(Text(result), "<p>Inicio. Atenciosamente [[SEXO^x^y]]Fim</p>");
}

TEST_F(AutoTextTest, F4StoresTheSelectionAndOpensItsForm)
{
  fbtest::ScriptedUser user;
  user.Answer(ANSWER_YES);
  std::string formTitle;
  CTovVar result = Run("<p>um <b>texto escolhido</b> aqui</p>", "CARTA",
                       {WindowShown, ClickIntoDocument(),
                        [] {
                          return InEditor("(function(){var b=document.querySelector('b');var r=document.createRange();"
                                          "r.selectNode(b);getSelection().removeAllRanges();"
                                          "getSelection().addRange(r);return true;})()") == "true";
                        },
                        Key(WXK_F4),
                        [&formTitle] {
                          CTovPeg* form = OpenScreen<CTovPeg>("Editando Formulário");
                          if (!form)
                            return false;
                          formTitle = FromWx(form->GetFrame()->GetTitle());
                          // What the user types in the name and description.
                          static_cast<wxTextCtrl*>(form->GetFieldControl(1)->GetWindow())->ChangeValue(L"ESCOLHIDO");
                          static_cast<wxTextCtrl*>(form->GetFieldControl(2)->GetWindow())
                              ->ChangeValue(L"TEXTO ESCOLHIDO");
                          form->Confirm();
                          return true;
                        },
                        [] { return !OpenScreen<CTovLoc>("Auto Texto"); }, Confirm()});
  EXPECT_EQ(user.Questions(), std::vector<std::string>{"Deseja criar um auto texto baseado nesta sele\xE7\xE3o ?"});
  EXPECT_EQ(formTitle, "Editando Formul\xE1rio");
  EXPECT_EQ(Text(result), "<p>um <b>texto escolhido</b> aqui</p>");
  CTovTable table("AutoTexto");
  CTovVar params(ListDim{0, 1});
  params.Append(CTovVar("ESCOLHIDO"));
  ASSERT_TRUE(table.QueryWithParams(CTovVar("SELECT * FROM AutoTexto WHERE NOME = ?"), params))
      << table.GetErrorText();
  ASSERT_FALSE(table.IsEof());
  EXPECT_GT(table.GetRecno(), 500);
  EXPECT_EQ(Text(Trim(CTovVar(table.GetField(CTovVar("CLASSE"))))), "CARTA");
  EXPECT_EQ(Text(CTovVar(table.GetField(CTovVar("DESCRICAO")))), "TEXTO ESCOLHIDO");
  EXPECT_EQ(Text(BlobColumnText(&table, CTovVar("TEXTO"))), "<b>texto escolhido</b>");
  table.Close();
}

TEST_F(AutoTextTest, KeysDoNothingWhileTheSwitchIsOff)
{
  gAutoTextEnabled = 0;
  CTovVar result = Run("<p>Ola ab</p>", "X",
                       {WindowShown, ClickIntoDocument(), CaretAfter("ab", 2), Key(WXK_F3),
                        [] {
                          guitest::Pump(500);
                          return true;
                        },
                        Confirm()});
  EXPECT_EQ(Text(result), "<p>Ola ab</p>");
}

// The window's speller follows the typed words: a wrong word followed by a
// space is marked; the confirmed text carries no trace of the mark.
TEST_F(AutoTextTest, TypedWrongWordIsMarkedAfterSpace)
{
  std::string marked;
  std::vector<std::function<bool()>> steps = {WindowShown, ClickIntoDocument(), CaretAfter("Fomos", 5)};
  // One key at a time, as a user types.
  for (char c : std::string(" errrado "))
    steps.push_back(Key(c));
  steps.push_back([&marked] {
    CTovVar words = MarkedWords(gHtmlEditorCurrent);
    if (words.Count() == 0)
      return false;
    marked = Text(words.Item(1));
    guitest::SaveScreenshot(GetHtmlEditorState().screen->GetFrame(), "spellcheck_typed_word");
    return true;
  });
  steps.push_back(Confirm());
  CTovVar result = Run("<p>Fomos</p>", "X", steps);
  EXPECT_EQ(marked, "errrado");
  std::string html = Text(result);
  EXPECT_NE(html.find("Fomos errrado"), std::string::npos) << html;
  EXPECT_EQ(html.find("<span"), std::string::npos) << html;
  EXPECT_EQ(gSpellDocument, nullptr) << "the window's speller goes with the window";
}

// The form of a listed auto text edits its TEXTO in an editor nested in the
// document's own: a cancelled editor leaves the stored text alone, a
// confirmed one and then the form's "Confirmar" store the new HTML. The
// outer window gets its editor and state back and its document is untouched
// when the list is left without choosing.
TEST_F(AutoTextTest, ListEditsTheTextThroughTheNestedEditor)
{
  fbtest::ScriptedUser user;
  user.Answer(ANSWER_YES);  // leaving the changed, unconfirmed editor
  CTHtmlEditor* outer = nullptr;
  CTHtmlEdi* control = nullptr;
  CTovPeg* form = nullptr;
  std::vector<int64_t> listed;
  std::string innerClass, afterCancel, storedAfterCancel, afterConfirm, outerClassAfter;
  bool modifiedAfterCancel = true;
  // The editor of the form's control is up with its document loaded.
  auto innerEditor = [&] {
    return control && gHtmlEditorCurrent && gHtmlEditorCurrent != outer && WindowShown() &&
           GetHtmlEditorState().owner == control && InEditor("String(!!document.querySelector('p'))") == "true";
  };
  auto innerClosed = [&] { return control && gHtmlEditorCurrent == outer && !control->IsBusy(); };
  CTovVar result = Run(
      "<div>carta</div>", "OFICIO",
      {WindowShown,
       [&] {
         outer = gHtmlEditorCurrent;
         // The tool from the event loop: the list's modal run must not hold
         // up the steps.
         wxTheApp->CallAfter([] { editortest::SendTool(HTML_TOOL_AUTO_TEXT); });
         return true;
       },
       SearchList(),
       [&] {
         CTovCad* list = SearchedList();
         if (!list)
           return false;
         listed = ListedRecnos(list);
         SelectRecno(list, 10);
         wxTheApp->CallAfter([list] { PressTool(list, TOOL_EDIT); });
         return true;
       },
       [&] {
         form = OpenScreen<CTovPeg>("Editando Formul\xE1rio");
         control = form ? HtmlControlOf(form) : nullptr;
         if (!control || !control->IsShownOnScreen())
           return false;
         RightClick(control);
         return true;
       },
       [&] {
         if (!innerEditor())
           return false;
         innerClass = Text(GetHtmlEditorState().documentClass);
         InEditor("document.querySelector('p').textContent = 'cancelado'; true");
         GetHtmlEditorState().screen->GetFrame()->Close(false);
         return true;
       },
       [&] {
         if (!innerClosed())
           return false;
         afterCancel = Text(control->GetValue());
         modifiedAfterCancel = control->IsModified();
         storedAfterCancel = Stored(10);
         RightClick(control);
         return true;
       },
       [&] {
         if (!innerEditor())
           return false;
         InEditor("document.querySelector('p').innerHTML = 'depois <b>editado</b>'; true");
         ConfirmEditor();
         return true;
       },
       [&] {
         if (!innerClosed())
           return false;
         afterConfirm = Text(control->GetValue());
         form->Confirm();
         return true;
       },
       [] {
         if (OpenScreen<CTovPeg>("Editando Formul\xE1rio"))
           return false;
         // The list refuses a close until its edit action has ended (it
         // re-reads the saved record first, and may search again): asked
         // once it is free, and again until it is gone.
         CTovCad* list = OpenScreen<CTovCad>("Auto Texto");
         if (!list)
           return true;
         if (!list->IsBusy())
           list->GetFrame()->Close();
         return false;
       },
       [&] {
         if (OpenScreen<CTovLoc>("Auto Texto"))
           return false;
         outerClassAfter = Text(GetHtmlEditorState().documentClass);
         return gHtmlEditorCurrent == outer;
       },
       Confirm()});
  EXPECT_EQ(listed, std::vector<int64_t>{10});
  EXPECT_EQ(innerClass, "OFICIO_AutoTexto");
  EXPECT_EQ(user.Questions(), std::vector<std::string>{"Deseja perder as altera\xE7\xF5" "es ?"});
  EXPECT_EQ(afterCancel, "<p>antes</p>");
  EXPECT_FALSE(modifiedAfterCancel);
  EXPECT_EQ(storedAfterCancel, "<p>antes</p>");
  EXPECT_EQ(afterConfirm, "<p>depois <b>editado</b></p>");
  EXPECT_EQ(Stored(10), "<p>depois <b>editado</b></p>");
  EXPECT_EQ(outerClassAfter, "OFICIO");
  EXPECT_EQ(Text(result), "<div>carta</div>");
}

// The editor's window closed for good (the program ending) while its list
// of auto texts runs: the list goes with its window, and nothing on the way
// back from the list uses the editor destroyed with it.
TEST_F(AutoTextTest, AnEditorGoneWhileItsListRunsIsNotUsed)
{
  wxWeakRef<wxWindow> editor;
  bool listShown = false, currentWhenDestroyed = false;
  CTovVar result = Run(
      "<p>carta</p>", "X",
      {WindowShown,
       [&] {
         editor = gHtmlEditorCurrent;
         CTHtmlEditor* self = gHtmlEditorCurrent;
         // Looked at once the editor is gone (the event comes just before).
         gHtmlEditorCurrent->Bind(wxEVT_DESTROY, [&currentWhenDestroyed, self](wxWindowDestroyEvent& event) {
           if (event.GetEventObject() == self)
             wxTheApp->CallAfter([&currentWhenDestroyed, self] { currentWhenDestroyed = gHtmlEditorCurrent == self; });
           event.Skip();
         });
         wxTheApp->CallAfter([] { editortest::SendTool(HTML_TOOL_AUTO_TEXT); });
         return true;
       },
       SearchList(),
       [&] {
         CTovCad* list = SearchedList();
         if (!list)
           return false;
         listShown = true;
         SelectRecno(list, 3);
         GetHtmlEditorState().screen->GetFrame()->Close(true);
         return true;
       }});
  EXPECT_TRUE(listShown);
  EXPECT_FALSE(editor) << "the editor outlived its window";
  EXPECT_FALSE(currentWhenDestroyed) << "the destroyed editor was left the current one";
  EXPECT_EQ(gHtmlEditorCurrent, nullptr);
  EXPECT_FALSE(OpenScreen<CTovLoc>("Auto Texto"));
  EXPECT_FALSE(result.IsText());
}

// "Excluir" on the list: a No to the question keeps the text; a Yes removes
// it from the table and from the list, and leaves the other text alone.
TEST_F(AutoTextTest, ListDeletesTheSelectedText)
{
  fbtest::ScriptedUser user;
  std::vector<int64_t> before, afterNo, afterYes, searchedAgain;
  std::string storedAfterNo, storedAfterYes;
  RunList("MEMO", {SearchList(),
                   [&] {
                     CTovCad* list = SearchedList();
                     if (!list)
                       return false;
                     before = ListedRecnos(list);
                     SelectRecno(list, 21);
                     user.Answer(ANSWER_NO);
                     PressTool(list, TOOL_DELETE);
                     afterNo = ListedRecnos(list);
                     storedAfterNo = Stored(21);
                     SelectRecno(list, 21);
                     user.Answer(ANSWER_YES);
                     PressTool(list, TOOL_DELETE);
                     afterYes = ListedRecnos(list);
                     storedAfterYes = Stored(21);
                     list->Search();
                     return true;
                   },
                   [&] {
                     CTovCad* list = SearchedList();
                     if (!list)
                       return false;
                     searchedAgain = ListedRecnos(list);
                     list->GetFrame()->Close();
                     return true;
                   }});
  EXPECT_EQ(user.Questions(), (std::vector<std::string>{"Confirma a exclus\xE3o?", "Confirma a exclus\xE3o?"}));
  EXPECT_EQ(before, (std::vector<int64_t>{20, 21}));
  EXPECT_EQ(afterNo, before);
  EXPECT_EQ(storedAfterNo, "<p>dois</p>");
  EXPECT_EQ(storedAfterYes, "<none>");
  EXPECT_EQ(afterYes, std::vector<int64_t>{20});
  EXPECT_EQ(searchedAgain, std::vector<int64_t>{20});
  EXPECT_EQ(Stored(20), "<p>um</p>");
}

}  // namespace

TEST_F(AutoTextTest, TheProgramsEndWhileTheListOpenedOnARecordEditsIt)
{
  // Opened on a record, the list shows the record's form before itself; the
  // program ends meanwhile and closes every window, the list (made, not yet
  // shown) first.
  auto topLevel = [](const char* title) -> CTovFrame* {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* frame = dynamic_cast<CTovFrame*>(w))
        if (frame->GetTitle() == wxString(title, wxCSConv(wxFONTENCODING_CP1252)))
          return frame;
    return nullptr;
  };
  wxWeakRef<CTovFrame> list;
  bool acted = false;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    CTovFrame* form = topLevel("Editando Formul\xE1rio");
    if (acted || !form || !form->IsShown())
      return;
    acted = true;
    wxWeakRef<CTovFrame> formRef(form);
    list = topLevel("Auto Texto");
    if (list)
      list->Close(true);
    if (formRef)
      formRef->Close(true);
  });
  timer.Start(50);
  CTovVar recno(int64_t(10));
  int32_t result = AutoTextList(nullptr, CTovVar("OFICIO"), &recno);
  timer.Stop();
  EXPECT_TRUE(acted);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(guitest::PumpUntil([&] { return !list; }, 5000));
  EXPECT_EQ(Stored(10), "<p>antes</p>") << "nothing was saved";
}
