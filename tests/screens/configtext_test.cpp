// Text values of the configuration store and the wait that pumps events.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <wx/fileconf.h>

#include "screens/config.h"
#include "screens/waits.h"

TEST(ConfigText, ReadsAndWritesWindowsTextsWithDefaults)
{
  wxConfigBase* saved = gConfig;
  gConfig = nullptr;
  // Without a store: the default, and writes are dropped.
  EXPECT_STREQ(ReadConfigText(ConfigKey("Printer1"), CTovVar("x")).GetText(), "x");
  WriteConfigText(ConfigKey("Printer1"), CTovVar("y"));

  const char* work = std::getenv("VANTIRO_TEST_WORK");
  std::string path = std::string(work && *work ? work : "/tmp") + "/configtext-" + std::to_string(getpid());
  gConfig = new wxFileConfig(wxString(), wxString(), wxString::FromUTF8(path.c_str()), wxString(),
                             wxCONFIG_USE_LOCAL_FILE);
  EXPECT_STREQ(ReadConfigText(ConfigKey("Printer1"), CTovVar("")).GetText(), "");
  // CP1252 bytes and a "/" in the key survive the store.
  WriteConfigText(ConfigKey("Impressora/Fiscal"), CTovVar("Balcão"));
  EXPECT_STREQ(ReadConfigText(ConfigKey("Impressora/Fiscal"), CTovVar("")).GetText(), "Balcão");
  WriteConfigText(ConfigKey("Numero"), CTovVar(12));  // not a text: written as its text
  EXPECT_STREQ(ReadConfigText(ConfigKey("Numero"), CTovVar("")).GetText(), "12");
  WriteConfigText(ConfigKey("Vazio"), CTovVar(""));
  EXPECT_STREQ(ReadConfigText(ConfigKey("Vazio"), CTovVar("padrao")).GetText(), "");
  delete gConfig;
  gConfig = saved;
  std::remove(path.c_str());
}

TEST(WaitPumpingEvents, SleepsWithoutAnApplication)
{
  auto start = std::chrono::steady_clock::now();
  WaitPumpingEvents(60);
  WaitPumpingEvents(-5);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(60));
  EXPECT_LT(waited, std::chrono::milliseconds(2000));
}
