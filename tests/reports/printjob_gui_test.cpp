// A whole print job on the private CUPS queue: the job's progress dialog
// needs the toolkit running, and only the sheets of the page range arrive.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/memory.h"
#include "printguitest.h"
#include "reports/fills.h"
#include "reports/form.h"
#include "reports/graphics.h"
#include "reports/printjob.h"
#include "screens/formdata.h"

namespace {

class PrintJobGuiTest : public printtest::SchedulerGuiTest {};

constexpr int32_t kBody = 4;

// One class with a filled rectangle, as a stream in a binary value.
CTovVar FormStream()
{
  CTForm_Data values;
  CTF_Form form(&values, nullptr);
  printtest::A4PortraitForm(form);
  auto* cls = new CTF_Class("Corpo", kBody, -1, false, false, &form, 0);
  auto* rect = new CTFG_Rectangle(&form, cls);
  rect->record.w = 500;
  rect->record.h = 300;
  static_cast<CTFF_Brush*>(rect->fill)->colour = 0x00336699;
  return printtest::FormStreamValue(form);
}

int gCalls = 0;
bool FourSheets(CTovPrinter*, CTF_Form* form, int32_t page, PrintJobState*, wxDC* dc, CTovVar)
{
  ++gCalls;
  if (form->PrepareClass(dc, kBody, -1))
    form->PrintClass(dc, CTovVar(), kBody, -1);
  return page < 4;
}

// The documents of the jobs this test program printed (its title).
std::vector<std::string> CapturedData()
{
  std::vector<std::string> names;
  for (const std::string& job : printtest::CapturedJobs({"Intervalo"}))
    names.push_back(job + ".data");
  return names;
}

TEST_F(PrintJobGuiTest, QueueGetsOnlyTheSheetsOfTheRange)
{
  CTForm_Data values;
  CTovVar key = FormStream();
  const std::vector<std::string> before = CapturedData();
  gCalls = 0;
  int32_t pageNumber = 1;
  ASSERT_TRUE(PrintForm(nullptr, CTovVar("VantiroPPD"), key, &FourSheets, "Intervalo", &values, false, 0, 1,
                        CTovVar("2"), false, &pageNumber, nullptr, nullptr));
  EXPECT_EQ(gCalls, 4);
  EXPECT_EQ(pageNumber, 5);
  std::string data;
  for (int i = 0; i < 150 && data.empty(); ++i) {
    for (const std::string& name : CapturedData())
      if (std::find(before.begin(), before.end(), name) == before.end())
        data = printtest::ReadFile(std::string(std::getenv("VANTIRO_CUPS_OUT")) + "/" + name);
    if (data.empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(data.compare(0, 5, "%PDF-"), 0) << "the job did not reach the capture backend";
  std::string path = printtest::WriteTemp(data);
  EXPECT_EQ(printtest::PdfInfo(path, "Pages"), "1");
  std::remove(path.c_str());
}

}  // namespace
