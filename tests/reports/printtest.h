#pragma once
// Helpers of the printing tests: the private CUPS scheduler
// (scripts/cupsd.sh, found through CUPS_SERVER), what its capture backend
// kept of each job, and the PDF tools that read documents back.

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <wx/dc.h>
#include <wx/fileconf.h>
#include <wx/font.h>
#include <wx/init.h>

#include "base/bytestream.h"
#include "base/memory.h"
#include "base/messages.h"
#include "base/tovvar.h"
#include "platform/textconv.h"
#include "reports/form.h"
#include "reports/pagedc.h"
#include "screens/config.h"
#include "screens/formdata.h"

namespace printtest {

// The form's stream as a binary value, as the forms table stores it.
inline CTovVar FormStreamValue(CTF_Form& form)
{
  CTovMemOutStream out;
  EXPECT_TRUE(form.Write(out));
  void* block = BlobAlloc(out.Size());
  std::memcpy(block, out.Data(), out.Size());
  return CTovVar(MakeBlob(int32_t(out.Size()), block));
}

// An A4 portrait form with its first page, ready for classes.
inline void A4PortraitForm(CTF_Form& form)
{
  form.header.paperWidth = 2100;
  form.header.paperHeight = 2970;
  form.header.orientation = 1;
  form.AddPage(0);
}

// The first class of a new page 1 of the form: the ground the tests of drawn
// objects and fills build on.
inline CTF_Class* FirstClass(CTF_Form& form)
{
  form.AddPage(1);
  return new CTF_Class("C", 3, -1, false, false, &form, 0);
}

// A form with one page and one class on it, at the device resolution.
struct DrawnForm {
  DrawnForm()
  {
    form.scaleX = form.scaleY = kDeviceDpi / 254.0;
    cls = FirstClass(form);
  }
  CTForm_Data values;
  CTF_Form form{&values, nullptr};
  CTF_Class* cls;
};

// The toolkit without a window, started once per test program.
inline void StartToolkit(const char* program)
{
  static int argc = 1;
  static std::string name(program);
  static char* argv[] = {&name[0], nullptr};
  static wxInitializer init(argc, argv);
}

inline bool HaveScheduler()
{
  const char* server = std::getenv("CUPS_SERVER");
  const char* out = std::getenv("VANTIRO_CUPS_OUT");
  return server && *server && out && *out;
}

// Skips the test when no private scheduler runs (scripts/test.sh starts one).
#define REQUIRE_SCHEDULER()                                                                       \
  do {                                                                                            \
    if (!printtest::HaveScheduler())                                                              \
      GTEST_SKIP() << "no private CUPS scheduler: eval \"$(bash scripts/cupsd.sh start)\"";       \
  } while (0)

inline std::string WorkFolder()
{
  const char* work = std::getenv("VANTIRO_TEST_WORK");
  return work && *work ? work : "/tmp";
}

inline std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A file of the work folder holding the bytes; its path.
inline std::string WriteTemp(const std::string& bytes, const char* suffix = ".pdf")
{
  std::string path = WorkFolder() + "/printtest-XXXXXX" + suffix;
  int fd = mkstemps(&path[0], int(std::string(suffix).size()));
  if (fd < 0)
    return "";
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0)
      break;
    done += size_t(n);
  }
  close(fd);
  return path;
}

// Output and exit status of a command.
inline std::string Run(const std::string& command, int* status = nullptr)
{
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe)
    return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    output.append(buffer, n);
  int rc = pclose(pipe);
  if (status)
    *status = rc;
  return output;
}

// One line of pdfinfo's report ("Pages", "Author", "Page size", ...).
inline std::string PdfInfo(const std::string& path, const std::string& field)
{
  std::istringstream lines(Run("pdfinfo -enc UTF-8 '" + path + "'"));
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind(field + ":", 0) == 0) {
      size_t start = line.find_first_not_of(' ', field.size() + 1);
      return start == std::string::npos ? "" : line.substr(start);
    }
  return "";
}

inline std::string PdfText(const std::string& path)
{
  return Run("pdftotext -enc UTF-8 -layout '" + path + "' -");
}

// The files of a folder whose names begin with the prefix, hidden ones (a
// dot before the prefix) too.
inline std::vector<std::string> FilesStartingWith(const std::string& folder, const std::string& prefix)
{
  std::istringstream lines(Run("ls -a '" + folder + "'"));
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(prefix, 0) == 0 || line.rfind("." + prefix, 0) == 0)
      names.push_back(line);
  return names;
}

// How many pictures a PDF document holds (its image objects).
inline size_t PdfImageCount(const std::string& pdf)
{
  size_t images = 0;
  for (size_t at = pdf.find("/Subtype /Image"); at != std::string::npos; at = pdf.find("/Subtype /Image", at + 1))
    ++images;
  return images;
}

// The text of each page of a PDF document, blanks squeezed, line ends
// dropped, "|" after each page.
inline std::string PageTexts(const std::string& pdfBytes)
{
  std::string path = WriteTemp(pdfBytes);
  std::string text = PdfText(path), out;
  std::remove(path.c_str());
  for (char c : text) {
    if (c == '\n' || c == '\r')
      continue;
    if (c == ' ' && (out.empty() || out.back() == ' ' || out.back() == '|'))
      continue;
    if (c == '\f' && !out.empty() && out.back() == ' ')
      out.pop_back();
    out += c == '\f' ? '|' : c;
  }
  return out;
}

// Draws a CP1252 text in a 24-point font near the page's top left, with a
// rule under it.
inline void DrawLabel(wxDC* dc, const char* text)
{
  ASSERT_NE(dc, nullptr);
  dc->SetFont(wxFont(wxFontInfo(24).FaceName(wxString::FromAscii("Liberation Sans"))));
  dc->DrawText(ToWx(text), 800, 800);
  dc->DrawLine(600, 1100, 4000, 1100);
}

// The message boxes shown while it lives, each as "caption: text", answered OK.
struct Boxes {
  Boxes()
  {
    SetMessageAnswerHook([this](const char* m, const char* c, int32_t) {
      shown.push_back(std::string(c) + ": " + m);
      return int32_t(ANSWER_OK);
    });
  }
  ~Boxes() { SetMessageAnswerHook(nullptr); }
  Boxes(const Boxes&) = delete;
  Boxes& operator=(const Boxes&) = delete;
  // Every box, one a line, for failure messages.
  std::string All() const
  {
    std::string all;
    for (const std::string& s : shown)
      all += s + "\n";
    return all;
  }
  std::vector<std::string> shown;
};

// What the capture backend kept of a job: its document, options and copies;
// empty texts when the job did not arrive within 15 seconds.
struct CapturedJob {
  std::string data, options, copies;
};

inline CapturedJob WaitForCapture(int jobId)
{
  CapturedJob job;
  std::string base = std::string(std::getenv("VANTIRO_CUPS_OUT")) + "/job-" + std::to_string(jobId);
  for (int i = 0; i < 150; ++i) {
    if (access((base + ".options").c_str(), R_OK) == 0) {
      job.data = ReadFile(base + ".data");
      job.options = ReadFile(base + ".options");
      job.copies = ReadFile(base + ".copies");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return job;
}

// The jobs (job-N) the capture backend has kept so far whose title is one of
// `titles`, complete ones only: programs running side by side print to the
// same queues, so a test knows its jobs by the titles it gives them.
inline std::set<std::string> CapturedJobs(const std::set<std::string>& titles)
{
  std::set<std::string> jobs;
  const char* folder = std::getenv("VANTIRO_CUPS_OUT");
  const std::string out = folder ? folder : "";
  if (DIR* dir = folder ? opendir(folder) : nullptr) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() <= 8 || name.compare(name.size() - 8, 8, ".options") != 0)
        continue;
      const std::string job = name.substr(0, name.size() - 8);
      std::string title = ReadFile(out + "/" + job + ".title");
      if (!title.empty() && title.back() == '\n')
        title.pop_back();
      if (titles.count(title))
        jobs.insert(job);
    }
    closedir(dir);
  }
  return jobs;
}

// A configuration store of its own in the work folder, empty at the start.
class ConfigStore {
 public:
  ConfigStore()
  {
    path_ = WorkFolder() + "/printtest-" + std::to_string(getpid()) + ".conf";
    std::remove(path_.c_str());
    saved_ = gConfig;
    gConfig = new wxFileConfig(wxString(), wxString(), wxString::FromUTF8(path_.c_str()), wxString(),
                               wxCONFIG_USE_LOCAL_FILE);
  }
  ~ConfigStore()
  {
    delete gConfig;
    gConfig = saved_;
    std::remove(path_.c_str());
  }

 private:
  std::string path_;
  wxConfigBase* saved_;
};

// Device pixels x0 ... x0 + w - 1, y0 ... y0 + h - 1 of a recorded page as
// 0xRRGGBB, row by row, played over green so that what was not drawn shows.
// The recording is consumed.
inline std::vector<uint32_t> RecordedPixels(cairo_surface_t* recording, int x0, int y0, int w, int h)
{
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(image);
  cairo_set_source_rgb(cr, 0, 1, 0);
  cairo_paint(cr);
  cairo_scale(cr, 1 / kPointsPerDeviceUnit, 1 / kPointsPerDeviceUnit);
  cairo_translate(cr, -x0 * kPointsPerDeviceUnit, -y0 * kPointsPerDeviceUnit);
  PlayRecording(cr, recording);
  cairo_destroy(cr);
  cairo_surface_destroy(recording);
  cairo_surface_flush(image);
  std::vector<uint32_t> pixels;
  for (int y = 0; y < h; ++y) {
    const unsigned char* row = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
    for (int x = 0; x < w; ++x)
      pixels.push_back(uint32_t(row[4 * x + 2]) << 16 | uint32_t(row[4 * x + 1]) << 8 | row[4 * x]);
  }
  cairo_surface_destroy(image);
  return pixels;
}

}  // namespace printtest
