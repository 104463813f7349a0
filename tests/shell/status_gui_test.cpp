// The update check writes its progress into a real status window from a
// thread of its own, as tsk1 does: every change reaches the window through
// the main thread, and the thread's close ends the window.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/messages.h"
#include "database/stations.h"
#include "database/upkeep.h"
#include "platform/textconv.h"
#include "screens/controls.h"
#include "screens/gui_fixture.h"
#include "screens/status.h"
#include "shell/app.h"
#include "shell/loader.h"
#include "shell/loadercontext.h"
#include "shell/update.h"
#include "shell_fixture.h"

namespace {

class StatusTexts : public GuiTest {
 protected:
  void SetUp() override
  {
    GuiTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
      return;
    work_ = httptest::MakeFolder("status");
    schematest::OpenFresh("status");
    int32_t ask = 0;
    ASSERT_TRUE(UpdateGenerators(ask));
    ASSERT_TRUE(UpdateTables(ask));
    UnregisterStation();
    status_ = new CTovSta(nullptr, nullptr, wxSTAY_ON_TOP | wxCLIP_CHILDREN);
    label_ = new CTStatic(status_->GetPanel(), "Inicializando...", 350);
    status_->AddControl(nullptr, label_, 90, PLACE_RIGHT, STRETCH_NONE);
    status_->Open();
    BindLoaderContext(&context_, status_, label_);
    frame_ = status_->GetFrame();
    SetUpdatePauses(400, 400);
    gActiveVersion = 2050130;
  }
  void TearDown() override
  {
    if (frame_)
      CloseStatus(&context_);
    SetUpdateSettings(CTovVar(""), CTovVar(""));
    SetUpdatePauses(3000, 5000);
    httptest::RemoveTree(work_);
    GuiTest::TearDown();
  }

  // Runs the check on a thread of its own while the main thread keeps the
  // window alive; the distinct label texts in the order they were shown.
  std::vector<std::string> CheckOnAThread(const std::string& folder, bool* result)
  {
    std::vector<std::string> texts;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      *result = CheckForUpdate(0, &context_, CTovVar(folder.c_str()));
      done = true;
    });
    while (!done) {
      guitest::Pump(10);
      std::string text = FromWx(label_->GetLabelText());
      if (texts.empty() || texts.back() != text)
        texts.push_back(text);
    }
    worker.join();
    guitest::Pump(50);
    std::string text = FromWx(label_->GetLabelText());
    if (texts.back() != text)
      texts.push_back(text);
    return texts;
  }

  // Keeps the window alive until the update thread closes it (false when it
  // is still open after 20 s); the distinct label texts in the order they
  // were shown, each also handed to seen.
  bool TextsUntilClosed(std::vector<std::string>& texts,
                        const std::function<void(const std::string&)>& seen = nullptr)
  {
    return guitest::PumpUntil(
        [&] {
          if (!frame_)
            return true;
          std::string text = FromWx(label_->GetLabelText());
          if (texts.empty() || texts.back() != text) {
            texts.push_back(text);
            if (seen)
              seen(text);
          }
          return false;
        },
        20000);
  }

  std::string work_;
  CTovSta* status_ = nullptr;
  CTStatic* label_ = nullptr;
  LoaderContext context_;
  wxWeakRef<CTovFrame> frame_;
};

bool Contains(const std::vector<std::string>& texts, const std::string& text)
{
  for (const std::string& t : texts)
    if (t == text)
      return true;
  return false;
}

TEST_F(StatusTexts, RefusedPackageIsToldAndTheWindowClosesFromTheThread)
{
  std::string folder = work_ + "/pasta";
  shelltest::Pack(VANTIRO_LAUNCHED_APP, "1.0.1", folder);
  std::string packed = httptest::ReadFile(folder + "/Vantiro.pz1");
  FILE* f = std::fopen((folder + "/Vantiro.pz1").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(packed.data(), 1, packed.size() / 3, f);
  std::fclose(f);

  fbtest::ScriptedUser user;
  bool stored = true;
  std::vector<std::string> texts = CheckOnAThread(folder, &stored);
  EXPECT_FALSE(stored);
  ASSERT_GE(texts.size(), 2u);
  size_t error = 0;
  while (error < texts.size() && texts[error] != "Erro baixando nova versão...")
    ++error;
  ASSERT_LT(error, texts.size()) << "the refusal is told";
  EXPECT_EQ(texts.back(), "Carregando Vantiro versão 2.5:130") << "then the version that starts";
  EXPECT_EQ(frame_->GetTitle(), ToWx("Carregando uma nova versão"));
  EXPECT_TRUE(shelltest::SistemaRows().empty());

  // Good package: stored, no pause, nothing more to say.
  shelltest::Pack(VANTIRO_LAUNCHED_APP, "1.0.1", folder);
  texts = CheckOnAThread(folder, &stored);
  EXPECT_TRUE(stored);
  EXPECT_FALSE(Contains(texts, "Erro baixando nova versão..."));
  EXPECT_EQ(shelltest::SistemaRows().size(), 1u);

  // The thread that waited closes the window through the main thread.
  std::thread closer([&] { CloseStatus(&context_); });
  closer.join();
  EXPECT_TRUE(guitest::PumpUntil([&] { return !frame_; }, 3000)) << "the status window is gone";
  // A change that comes after the close does nothing.
  SetStatusText(&context_, CTovVar("tarde demais"));
  guitest::Pump(50);
}

TEST_F(StatusTexts, DownloadProgressAndMissingAnswerAreShown)
{
  std::string maker = shelltest::NewKey(work_ + "/maker.key");
  shelltest::StaticServer server;
  ASSERT_TRUE(server.Start(work_ + "/web"));
  // Large enough to arrive in several pieces.
  std::string big = work_ + "/programa";
  {
    std::string bytes = httptest::ReadFile(VANTIRO_LAUNCHED_APP);
    FILE* f = std::fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 40; ++i)
      std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  shelltest::Pack(big, "1.0.9", server.UpdateFolder(), work_ + "/maker.key");
  SetUpdateSettings(CTovVar(server.Address().c_str()), CTovVar(maker.c_str()));
  bool stored = false;
  std::vector<std::string> texts = CheckOnAThread("", &stored);
  EXPECT_TRUE(stored);
  bool progress = false;
  for (const std::string& t : texts)
    progress = progress || t.rfind("Baixando atualização ", 0) == 0;
  EXPECT_TRUE(progress) << "the download shows its progress";
  EXPECT_EQ(frame_->GetTitle(), ToWx("Fazendo download de uma nova versão (p1)"));

  // An answer that is not one: told, nothing else.
  std::remove((server.UpdateFolder() + "/Vantiro.ver").c_str());
  texts = CheckOnAThread("", &stored);
  EXPECT_FALSE(stored);
  EXPECT_EQ(texts.back(), "Servidor não encontrado...");
}

// A server that answers with the version, the package and its signature but
// not the version's signature was found all the same: the label says what is
// missing, and as nothing can start without a first version a box tells it.
TEST_F(StatusTexts, FirstDownloadWithoutTheVersionSignatureSaysWhatIsMissing)
{
  fbtest::ScriptedUser user;
  std::string maker = shelltest::NewKey(work_ + "/maker.key");
  shelltest::StaticServer server;
  ASSERT_TRUE(server.Start(work_ + "/web"));
  shelltest::Pack(VANTIRO_LAUNCHED_APP, "1.0.1", server.UpdateFolder(), work_ + "/maker.key");
  std::remove((server.UpdateFolder() + "/Vantiro.vsg").c_str());
  SetUpdateSettings(CTovVar(server.Address().c_str()), CTovVar(maker.c_str()));
  gActiveVersion = 0;
  SetUpdatePauses(400, 400);

  ASSERT_TRUE(StartUpdateThread(CTovVar(0), &context_));
  std::vector<std::string> texts;
  bool closed = TextsUntilClosed(texts);
  WaitForLoaderThreads();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(Contains(texts, "Assinatura da versão não encontrada no servidor..."));
  EXPECT_FALSE(Contains(texts, "Servidor não encontrado..."));
  ASSERT_EQ(user.Seen().size(), 1u);
  EXPECT_NE(user.Seen()[0].find("Nenhuma versão do Vantiro está gravada"), std::string::npos) << user.Seen()[0];
  EXPECT_NE(user.Seen()[0].find("não entregou a assinatura da versão (/Atualizacoes-Software/Vantiro.vsg)"),
            std::string::npos)
      << user.Seen()[0];
  EXPECT_TRUE(StartFailed());
  EXPECT_TRUE(shelltest::SistemaRows().empty());
}

// With nothing stored the update thread only downloads: its last word
// before it closes the window says that the version starts next time.
TEST_F(StatusTexts, FirstDownloadSaysItStartsNextTime)
{
  std::string maker = shelltest::NewKey(work_ + "/maker.key");
  shelltest::StaticServer server;
  ASSERT_TRUE(server.Start(work_ + "/web"));
  shelltest::Pack(VANTIRO_LAUNCHED_APP, "1.0.1", server.UpdateFolder(), work_ + "/maker.key");
  SetUpdateSettings(CTovVar(server.Address().c_str()), CTovVar(maker.c_str()));
  gActiveVersion = 0;
  // Long enough for a look at the last text.
  SetUpdatePauses(400, 2000);

  ASSERT_TRUE(StartUpdateThread(CTovVar(0), &context_));
  std::vector<std::string> texts;
  bool closed = TextsUntilClosed(texts, [&](const std::string& text) {
    if (text.rfind("Nova vers", 0) == 0)
      guitest::SaveScreenshot(frame_, "shell_first_download_status");
  });
  WaitForLoaderThreads();
  EXPECT_TRUE(closed) << "the thread closes the window";
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "Nova versão baixada: será iniciada na próxima vez.");
  auto rows = shelltest::SistemaRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].version, 1000001);
  EXPECT_EQ(rows[0].active, "");
}

}  // namespace
