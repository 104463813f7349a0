// Spell checking: the Aspell adapter with and without the library, the
// CP1252 bytes the Latin-1 dictionary lacks, and the marks on a real WebKit
// editing surface (a screenshot of a marked word is kept as an artefact).
#include "screens/gui_fixture.h"

#include <wx/frame.h>
#include <wx/log.h>

#include "htmledit/htmleditor.h"
#include "htmledit/spellcheck.h"
#include "platform/textconv.h"

namespace {

std::vector<std::string> Words(const CTovVar& list)
{
  std::vector<std::string> out;
  for (int32_t i = 1; i <= list.Count(); ++i)
    out.push_back(list.Item(i).GetText());
  return out;
}

TEST(SpellLibraryTest, CheckWordsOfThePortugueseDictionary)
{
  CTOrtografia_Biblioteca_Aspell library;
  ASSERT_TRUE(library.IsAvailable()) << "libaspell with the pt_BR dictionary is installed here";
  CTOrtografia_Documento_Aspell speller(&library);
  ASSERT_TRUE(speller.HasSpeller());
  struct Case {
    const char* word;
    bool correct;
  } cases[] = {
      {"casa", true},
      {"caza", false},
      {"a\xE7\xE3o", true},           // ação
      {"acao", false},
      {"d\x92\xE1gua", true},         // d’água: the CP1252 quote becomes an apostrophe
      {"d'\xE1gua", true},
      {"", true},                     // nothing to reject
  };
  for (const Case& c : cases)
    EXPECT_EQ(speller.CheckWord(CTovVar(c.word)), c.correct) << c.word;
  EXPECT_EQ(speller.GetSuggestions(CTovVar("caza")).Count(), 0);
}

TEST(SpellLibraryTest, WithoutTheLibraryEveryWordIsCorrect)
{
  CTOrtografia_Biblioteca_Aspell missing("libaspell-que-nao-existe.so.99");
  EXPECT_FALSE(missing.IsAvailable());
  EXPECT_NE(missing.loadError_.find("libaspell-que-nao-existe.so.99"), std::string::npos) << missing.loadError_;
  CTOrtografia_Documento_Aspell onMissing(&missing);
  CTOrtografia_Documento_Aspell onNothing(nullptr);
  CTOrtografia_Documento base;
  for (CTOrtografia_Documento* speller : {static_cast<CTOrtografia_Documento*>(&onMissing),
                                          static_cast<CTOrtografia_Documento*>(&onNothing), &base}) {
    EXPECT_FALSE(speller->IsAvailable());
    EXPECT_TRUE(speller->CheckWord(CTovVar("caza")));
    EXPECT_TRUE(speller->CheckWord(CTovVar("xyzzyq")));
  }
}

TEST(SpellLibraryTest, Cp1252OnlyBytesMapToLatin1)
{
  EXPECT_EQ(MapCp1252ToLatin1("d\x92\xE1gua"), "d'\xE1gua");
  EXPECT_EQ(MapCp1252ToLatin1("\x8C\x9C\x8A\x9A\x9F\x8E\x9E"), "OEoeSsYZz");
  EXPECT_EQ(MapCp1252ToLatin1("\x93x\x94 \x96 \x85"), "\"x\" - ...");
  // Latin-1 letters and plain ASCII pass unchanged; unmapped bytes go.
  EXPECT_EQ(MapCp1252ToLatin1("p\xE3o \xC7\xE9u \x81\x8D\x8F\x90\x9D"), "p\xE3o \xC7\xE9u ");
}

class SpellMarksTest : public FrameGuiTest {
 protected:
  void SetUp() override
  {
    GuiTest::SetUp();
    if (!guitest::Started())
      return;
    delete wxLog::SetActiveTarget(new wxLogStderr);
    frame_ = new wxFrame(nullptr, wxID_ANY, wxString(L"ortografia"), wxPoint(20, 20), wxSize(800, 400));
    editor_ = new CTHtmlEditor(frame_, wxID_ANY, "", wxDefaultPosition, wxSize(750, 300), wxWANTS_CHARS, "text");
    frame_->Show();
    guitest::Pump(200);
    library_ = new CTOrtografia_Biblioteca_Aspell();
    saved_ = gSpellDocument;
  }
  void TearDown() override
  {
    if (gSpellDocument != saved_)
      delete gSpellDocument;
    gSpellDocument = saved_;
    delete library_;
    FrameGuiTest::TearDown();
  }
  bool HasRed()
  {
    guitest::Pump(300);
    wxImage shot = guitest::Capture(editor_, wxRect(wxPoint(0, 0), editor_->GetClientSize()));
    return guitest::HasColour(shot, wxColour(255, 0, 0), 60);
  }
  std::string Script(const char* js)
  {
    std::string out;
    editor_->RunBridgeScript(ToWx(js), &out);
    return out;
  }

  CTHtmlEditor* editor_ = nullptr;
  CTOrtografia_Biblioteca_Aspell* library_ = nullptr;
  CTOrtografia_Documento* saved_ = nullptr;
};

TEST_F(SpellMarksTest, MisspeltWordIsUnderlinedAndTheDocumentUntouched)
{
  if (!guitest::Started())
    GTEST_SKIP();
  gSpellDocument = new CTOrtografia_Documento_Aspell(library_);
  const char* html = "<p style=\"font-size:20pt\">O menino foi para caza com a irm\xE3 ontem.</p>";
  editor_->SetHtml(CTovVar(html));
  CTovVar before = editor_->GetHtml();
  EXPECT_FALSE(HasRed());
  MarkMisspelledWords(editor_, true);
  EXPECT_EQ(Words(MarkedWords(editor_)), std::vector<std::string>{"caza"});
  EXPECT_TRUE(HasRed()) << "no red wavy line on the screen";
  EXPECT_FALSE(guitest::SaveScreenshot(frame_, "spellcheck_marked_word").empty());
  // The marks live beside the document: the text the editor gives back is
  // the one it was given.
  EXPECT_EQ(std::string(editor_->GetHtml().GetText()), std::string(before.GetText()));

  // A whole-document run starts afresh: the corrected word loses its mark.
  editor_->SetHtml(CTovVar("<p style=\"font-size:20pt\">O menino foi para casa e voltou.</p>"));
  MarkMisspelledWords(editor_, true);
  EXPECT_TRUE(Words(MarkedWords(editor_)).empty());
  EXPECT_FALSE(HasRed());
}

TEST_F(SpellMarksTest, CaretRunsLookOnlyAtTheWordsAroundTheCaret)
{
  if (!guitest::Started())
    GTEST_SKIP();
  gSpellDocument = new CTOrtografia_Documento_Aspell(library_);
  editor_->SetHtml(CTovVar("<p>caza um dois mais quatro cinco seis sete oito errrado</p>"));
  editor_->MoveCaretToEnd();
  MarkMisspelledWords(editor_, false);
  // "caza" is far behind the caret: only "errrado" and its neighbours are looked at.
  EXPECT_EQ(Words(MarkedWords(editor_)), std::vector<std::string>{"errrado"});
  MarkMisspelledWords(editor_, true);
  EXPECT_EQ(Words(MarkedWords(editor_)), (std::vector<std::string>{"caza", "errrado"}));
  // The word is corrected in place; a caret run near it drops its mark and
  // keeps the far one.
  Script("(function(){var t=document.querySelector('p').firstChild; var i=t.data.indexOf('errrado');"
         "var r=document.createRange(); r.setStart(t,i); r.setEnd(t,i+7); var s=getSelection();"
         "s.removeAllRanges(); s.addRange(r); document.execCommand('insertText', false, 'errado'); return true;})()");
  MarkMisspelledWords(editor_, false);
  EXPECT_EQ(Words(MarkedWords(editor_)), std::vector<std::string>{"caza"});
}

TEST_F(SpellMarksTest, WithoutALibraryNothingIsMarked)
{
  if (!guitest::Started())
    GTEST_SKIP();
  CTOrtografia_Biblioteca_Aspell missing("libaspell-que-nao-existe.so.99");
  gSpellDocument = new CTOrtografia_Documento_Aspell(&missing);
  editor_->SetHtml(CTovVar("<p style=\"font-size:20pt\">O menino foi para caza ontem xyzzyq.</p>"));
  MarkMisspelledWords(editor_, true);
  MarkMisspelledWords(editor_, false);
  EXPECT_TRUE(Words(MarkedWords(editor_)).empty());
  EXPECT_FALSE(HasRed());
  delete gSpellDocument;
  gSpellDocument = nullptr;
  // No document speller at all behaves the same.
  MarkMisspelledWords(editor_, true);
  EXPECT_TRUE(Words(MarkedWords(editor_)).empty());
}

}  // namespace
