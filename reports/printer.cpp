#include "reports/printer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <sodium.h>

#include <wx/ctrlsub.h>
#include <wx/dc.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "base/bitmaps.h"
#include "base/files.h"
#include "base/format.h"
#include "platform/textconv.h"
#include "reports/printerchoice.h"
#include "screens/tovjan.h"
#include "screens/waits.h"

const char* const kRefusedPaper = "Este driver não suporta troca de tamanho de papel";
const char* const kRefusedOrientation = "Este driver não suporta mudanças na orientação";
const char* const kRefusedDuplex = "Este driver não suporta impressão frente e verso";
const char* const kRefusedCopies = "Este driver não suporta cópias agrupadas";

namespace {

// Names are cut where the spooler's fixed buffers cut them.
constexpr size_t kMaxNameLength = 255;
// How long a refusal of the queue stays on the progress dialog.
constexpr int32_t kNoticeMs = 5000;

struct PaperName {
  int32_t code;
  const char* media;
};

// The Windows paper numbers that forms store, and the queue's PWG names.
const PaperName kPapers[] = {
    {1, "na_letter_8.5x11in"},       {5, "na_legal_8.5x14in"},      {7, "na_executive_7.25x10.5in"},
    {8, "iso_a3_297x420mm"},         {9, "iso_a4_210x297mm"},       {11, "iso_a5_148x210mm"},
    {13, "jis_b5_182x257mm"},        {14, "na_foolscap_8.5x13in"},
};

std::string CutName(const char* text)
{
  std::string name(text ? text : "");
  if (name.size() > kMaxNameLength)
    name.resize(kMaxNameLength);
  return name;
}

double HundredthsMmToPoints(int v)
{
  return v * 72.0 / 2540.0;
}

double HundredthsMmToDevice(int v)
{
  return v * double(kDeviceDpi) / 2540.0;
}

const char* SidesOf(int32_t duplex)
{
  switch (duplex) {
    case DUPLEX_VERTICAL:
      return CUPS_SIDES_TWO_SIDED_PORTRAIT;
    case DUPLEX_HORIZONTAL:
      return CUPS_SIDES_TWO_SIDED_LANDSCAPE;
    default:
      return CUPS_SIDES_ONE_SIDED;
  }
}

// Sends one document as a job of its own over the connection: true when the
// queue took it.
bool SendJob(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, int& jobId, const char* title,
             const char* format, const std::string& bytes, int numOptions, cups_option_t* options)
{
  if (cupsCreateDestJob(http, dest, info, &jobId, title, numOptions, options) != IPP_STATUS_OK)
    return false;
  if (cupsStartDestDocument(http, dest, info, jobId, title, format, 0, nullptr, 1) != HTTP_STATUS_CONTINUE)
    return false;
  if (!bytes.empty() && cupsWriteRequestData(http, bytes.data(), bytes.size()) != HTTP_STATUS_CONTINUE) {
    cupsFinishDestDocument(http, dest, info);
    return false;
  }
  return cupsFinishDestDocument(http, dest, info) == IPP_STATUS_OK;
}

// The system's text of an error number, as a program text.
std::string SystemErrorText(int code)
{
  return FromWx(wxSysErrorMsgStr(code));
}

// What the client library said of its last request, as a program text.
std::string CupsErrorText()
{
  const char* text = cupsLastErrorString();
  return FromWx(wxString::FromUTF8(text ? text : ""));
}

// The state of a job on the queue (IPP_JSTATE_*), asked over the job's own
// connection; 0 when the scheduler answered without one (a job no longer
// kept), -1 when no answer came.
int QueueJobState(http_t* http, cups_dest_t* dest, int jobId)
{
  const char* printerUri = cupsGetOption("printer-uri-supported", dest->num_options, dest->options);
  if (!http || !printerUri)
    return 0;
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri);
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
  char scheme[32], user[256], host[256], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, printerUri, scheme, sizeof(scheme), user, sizeof(user), host,
                      sizeof(host), &port, resource, sizeof(resource)) < HTTP_URI_STATUS_OK)
    std::strcpy(resource, "/");
  int state = -1;
  if (ipp_t* response = cupsDoRequest(http, request, resource)) {
    state = 0;
    if (ipp_attribute_t* attr = ippFindAttribute(response, "job-state", IPP_TAG_ENUM))
      state = ippGetInteger(attr, 0);
    ippDelete(response);
  }
  return state;
}

// Jobs whose delivery failed and that could not be cancelled at the time
// (the scheduler did not answer): cancelled when their queue answers again,
// at the latest when the next job goes to it.
struct LeftJob {
  std::string queue;
  int jobId;
};
std::vector<LeftJob>& LeftJobs()
{
  static std::vector<LeftJob> jobs;
  return jobs;
}

}  // namespace

int32_t gSchedulerWaitMs = 30000;

// A connection to the scheduler whose every wait (the connection, a reply,
// room to write) is bounded by gSchedulerWaitMs per request. While a job's
// progress window keeps every other window disabled, the windows stay live
// during the wait, so that "Cancelar" acts during it; anywhere else (a
// printer being opened, a look-up, a call of the caller's own) the wait runs
// no event of the application: one queued before the call would run inside
// it, where the caller does not expect it. The client library asks
// KeepWaiting at every pause of a tenth of a second.
class SchedulerLink {
 public:
  // cancelled: the job's cancel flag, which ends a wait when set (null: the
  // wait goes on to its bound); yielding: set while windows run;
  // windowsOff: the job's window disabler (null, or pointing to null: no
  // window runs during the wait).
  SchedulerLink(const bool* cancelled, bool* yielding, wxWindowDisabler* const* windowsOff)
      : cancelled_(cancelled), yielding_(yielding), windowsOff_(windowsOff)
  {
  }
  ~SchedulerLink() { Close(); }
  SchedulerLink(const SchedulerLink&) = delete;
  SchedulerLink& operator=(const SchedulerLink&) = delete;

  // To the scheduler of the destination; false, with the cause, when it
  // cannot be reached.
  bool Connect(cups_dest_t* dest)
  {
    Close();
    Begin();
    char resource[1024] = "/";
    http_ = cupsConnectDest(dest, CUPS_DEST_FLAGS_NONE, int(gSchedulerWaitMs), nullptr, resource, sizeof(resource),
                            nullptr, nullptr);
    // The library hands out a connection also when it could not connect.
    if (!http_ || httpGetFd(http_) < 0)
      return false;
    resource_ = resource;
    httpSetTimeout(http_, 0.1, &SchedulerLink::KeepWaiting, this);
    return true;
  }
  // To the scheduler the client library is set to (CUPS_SERVER).
  bool ConnectServer()
  {
    Close();
    Begin();
    http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, int(gSchedulerWaitMs),
                         nullptr);
    if (!http_ || httpGetFd(http_) < 0)
      return false;
    httpSetTimeout(http_, 0.1, &SchedulerLink::KeepWaiting, this);
    return true;
  }
  http_t* Http() const { return http_; }
  const std::string& Resource() const { return resource_; }
  // Starts the clock of one request.
  void Begin()
  {
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int32_t>(gSchedulerWaitMs, 1));
    timedOut_ = false;
    stopped_ = false;
  }
  // The last request ended without an answer: the bound passed or the
  // user cancelled.
  bool Unanswered() const { return timedOut_ || stopped_; }
  // The scheduler let the last request pass its bound.
  bool TimedOut() const { return timedOut_; }
  // Why the last request failed, in the words of the connection itself; the
  // client library's last error only when the connection knows of none.
  std::string Cause() const
  {
    if (stopped_)
      return "impressão cancelada";
    if (timedOut_)
      return Format("tempo esgotado (sem resposta em %d segundos)", int32_t(gSchedulerWaitMs / 1000)).GetText();
    const int error = http_ ? httpError(http_) : errno;
    switch (error) {
      case 0:
        break;
      case ECONNREFUSED:
      case EHOSTDOWN:  // what the library reports when no address took the connection
        return "conexão recusada";
      case ECONNRESET:
      case EPIPE:
        return "conexão interrompida pela fila de impressão";
      case ETIMEDOUT:
      case EWOULDBLOCK:
        return "tempo esgotado";
      case EHOSTUNREACH:
      case ENETUNREACH:
        return "servidor de impressão inalcançável";
      default:
        return SystemErrorText(error);
    }
    const char* text = cupsLastErrorString();
    return FromWx(wxString::FromUTF8(text && *text ? text : "erro desconhecido"));
  }
  void Close()
  {
    if (http_) {
      httpClose(http_);
      http_ = nullptr;
    }
  }

 private:
  static int KeepWaiting(http_t*, void* data)
  {
    auto* link = static_cast<SchedulerLink*>(data);
    if (link->windowsOff_ && *link->windowsOff_) {
      if (link->yielding_)
        *link->yielding_ = true;
      YieldIfMainThread();
      if (link->yielding_)
        *link->yielding_ = false;
    }
    if (link->cancelled_ && *link->cancelled_) {
      link->stopped_ = true;
      return 0;
    }
    if (std::chrono::steady_clock::now() >= link->deadline_) {
      link->timedOut_ = true;
      return 0;
    }
    return 1;
  }

  const bool* cancelled_;
  bool* yielding_;
  wxWindowDisabler* const* windowsOff_;
  http_t* http_ = nullptr;
  std::string resource_;
  std::chrono::steady_clock::time_point deadline_;
  bool timedOut_ = false;
  bool stopped_ = false;
};

namespace {

// Whether the scheduler has a queue (printer or class) of that name: 1 yes,
// 0 no, -1 no answer.
int QueueKnown(SchedulerLink& link, const char* name)
{
  char uri[HTTP_MAX_URI];
  if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", ippPort(),
                       "/printers/%s", name) < HTTP_URI_STATUS_OK)
    return 0;
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
  link.Begin();
  ipp_t* response = cupsDoRequest(link.Http(), request, "/");
  if (!response)
    return -1;
  const int known = ippGetStatusCode(response) <= IPP_STATUS_OK_EVENTS_COMPLETE ? 1 : 0;
  ippDelete(response);
  return known;
}

// Every destination the scheduler and the network offer, over the link.
int LinkDestinations(SchedulerLink& link, cups_dest_t** dests)
{
  *dests = nullptr;
  link.Begin();
  return cupsGetDests2(link.Http(), dests);
}

// The attribute that marks a job this program creates held: where it comes
// from, as "computer boot space process start" (the computer, its boot, the
// set of process numbers, the process and the clock tick at which that
// process started). It goes when the job is released, so only jobs still
// waiting for their document carry it.
const char kJobOriginAttribute[] = "vantiro-job-origin";

std::string FirstLineOf(const char* path)
{
  std::string line;
  if (FILE* f = std::fopen(path, "re")) {
    char buffer[256];
    if (std::fgets(buffer, sizeof buffer, f))
      line = buffer;
    std::fclose(f);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
    line.pop_back();
  return line;
}

// A field of the origin: never empty and never blank inside, so that the
// fields keep their places.
std::string OriginField(std::string text)
{
  if (text.empty())
    return "-";
  std::replace(text.begin(), text.end(), ' ', '_');
  return text;
}

// This computer as the origin names it: its machine identity, which stays
// with it however it is named (computers of one name are many: a name given
// to every workstation of an installation, copies of one system), hashed
// under a key of this program's own: the identity is not to be shown to
// others, and the scheduler keeps a job's attributes where other clients may
// read them. Empty when the computer has none yet ("uninitialized" early in
// its first boot).
std::string ComputerIdentity()
{
  const std::string machine = FirstLineOf("/etc/machine-id");
  if (machine.size() != 32 || machine.find_first_not_of("0123456789abcdef") != std::string::npos ||
      sodium_init() < 0)
    return std::string();
  static const char kPurpose[] = "vantiro-print-job-origin";
  unsigned char digest[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(machine.data()), machine.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(kPurpose), sizeof kPurpose - 1);
  crypto_auth_hmacsha256_final(&state, digest);
  char hex[2 * 16 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, 16);
  return std::string(hex);
}

// The clock tick since boot at which the process started; empty when there
// is no such process. With the boot it tells a process from a later one
// that was given the same number.
std::string ProcessStart(pid_t pid)
{
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  const std::string stat = FirstLineOf(path);
  // The fields after the program's name, which may hold blanks of its own.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos)
    return "";
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22)
      return field;
  return "";
}

// The set of process numbers this process lives in ("pid:[4026531836]"): a
// container or a sandbox has one of its own, in which the same number names
// another process and the processes outside are not seen.
std::string ProcessSpace()
{
  char link[128];
  const ssize_t n = readlink("/proc/self/ns/pid", link, sizeof link - 1);
  return n > 0 ? std::string(link, size_t(n)) : "-";
}

// The seconds since this boot began; -1 when not known.
double SecondsSinceBoot()
{
  const std::string uptime = FirstLineOf("/proc/uptime");
  char* end = nullptr;
  const double seconds = std::strtod(uptime.c_str(), &end);
  return end == uptime.c_str() || seconds < 0 ? -1 : seconds;
}

std::string ProcessOrigin()
{
  return OriginField(ComputerIdentity()) + " " + OriginField(FirstLineOf("/proc/sys/kernel/random/boot_id")) +
         " " + OriginField(ProcessSpace()) + " " + std::to_string(getpid()) + " " +
         OriginField(ProcessStart(getpid()));
}

// Whether the program that made a job of that origin has ended. A job of
// another computer, or of another set of process numbers on this one, is
// never taken for ended: nothing here can tell. A boot is drawn anew each
// time a computer starts, so a job of this very boot is this computer's,
// however the job names the computer (it has no identity, or the job comes
// from a program that named computers otherwise); a job of another boot is
// of an earlier boot of this computer only when it names this computer's
// identity, and was made before this boot began: a job made since comes from
// another computer that has the same identity (a copy of this computer's
// system that kept it). age: the seconds since the scheduler made the job,
// as its own clock tells (the two computers' clocks may differ); -1 when not
// known.
bool OriginHasEnded(const std::string& origin, long long age)
{
  std::istringstream fields(origin);
  std::string computer, boot, space, start;
  long pid = 0;
  if (!(fields >> computer >> boot >> space >> pid >> start) || pid <= 0)
    return false;
  const std::string thisBoot = FirstLineOf("/proc/sys/kernel/random/boot_id");
  if (boot == "-" || thisBoot.empty())
    return false;
  if (boot == thisBoot) {
    if (space == "-" || space != ProcessSpace() || start == "-")
      return false;
    return ProcessStart(pid_t(pid)) != start;
  }
  // Every process of an earlier boot of this computer has ended.
  const std::string self = ComputerIdentity();
  if (self.empty() || computer != self)
    return false;
  const double sinceBoot = SecondsSinceBoot();
  return age >= 0 && sinceBoot >= 0 && double(age) > sinceBoot;
}

// Releases a job created held, dropping the mark it was held with; false
// when the scheduler did not do it.
bool ReleaseQueueJob(http_t* http, cups_dest_t* dest, int jobId)
{
  const char* printerUri = cupsGetOption("printer-uri-supported", dest->num_options, dest->options);
  if (!http || !printerUri)
    return false;
  ipp_t* request = ippNewRequest(IPP_OP_SET_JOB_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri);
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "no-hold");
  ippAddOutOfBand(request, IPP_TAG_JOB, IPP_TAG_DELETEATTR, kJobOriginAttribute);
  ipp_t* response = cupsDoRequest(http, request, "/jobs/");
  if (!response)
    return false;
  ipp_status_t status = ippGetStatusCode(response);
  ippDelete(response);
  if (status == IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED) {
    // A printer of its own that changes no job: released plainly.
    request = ippNewRequest(IPP_OP_RELEASE_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    response = cupsDoRequest(http, request, "/jobs/");
    if (!response)
      return false;
    status = ippGetStatusCode(response);
    ippDelete(response);
  }
  return status <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

// Cancels the jobs of this user, on every queue of the scheduler, that a
// copy of this program created held and that stay held because that program
// ended before it released or cancelled them (killed, the computer turned
// off). Jobs without the mark (a user's own held job) and jobs of programs
// still running are left alone. Nothing is said when the scheduler does not
// answer: the next job tries again.
void CancelJobsOfEndedPrograms(SchedulerLink& link)
{
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 1);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
  static const char* const kWanted[] = {"job-id",           "job-state",           "job-originating-user-name",
                                        "time-at-creation", "job-printer-up-time", kJobOriginAttribute};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 6, nullptr, kWanted);
  link.Begin();
  ipp_t* response = cupsDoRequest(link.Http(), request, "/");
  if (!response)
    return;
  struct HeldJob {
    int id = 0;
    int state = 0;
    long long created = -1, now = -1;  // by the scheduler's clock
    std::string owner, origin;
  };
  std::vector<int> ended;
  HeldJob job;
  auto decide = [&] {
    if (job.id > 0 && job.state == IPP_JSTATE_HELD && job.owner == cupsUser() && !job.origin.empty() &&
        OriginHasEnded(job.origin, job.created >= 0 && job.now >= job.created ? job.now - job.created : -1))
      ended.push_back(job.id);
    job = HeldJob();
  };
  for (ipp_attribute_t* attr = ippFirstAttribute(response); attr; attr = ippNextAttribute(response)) {
    const char* name = ippGetName(attr);
    if (!name) {
      decide();  // the end of one job's group
      continue;
    }
    if (ippGetGroupTag(attr) != IPP_TAG_JOB)
      continue;
    if (std::strcmp(name, "job-id") == 0)
      job.id = ippGetInteger(attr, 0);
    else if (std::strcmp(name, "job-state") == 0)
      job.state = ippGetInteger(attr, 0);
    else if (std::strcmp(name, "time-at-creation") == 0 && ippGetValueTag(attr) == IPP_TAG_INTEGER)
      job.created = ippGetInteger(attr, 0);
    else if (std::strcmp(name, "job-printer-up-time") == 0 && ippGetValueTag(attr) == IPP_TAG_INTEGER)
      job.now = ippGetInteger(attr, 0);
    else if (std::strcmp(name, "job-originating-user-name") == 0)
      job.owner = ippGetString(attr, 0, nullptr) ? ippGetString(attr, 0, nullptr) : "";
    else if (std::strcmp(name, kJobOriginAttribute) == 0)
      job.origin = ippGetString(attr, 0, nullptr) ? ippGetString(attr, 0, nullptr) : "";
  }
  decide();
  ippDelete(response);
  for (int id : ended) {
    char jobUri[HTTP_MAX_URI];
    std::snprintf(jobUri, sizeof jobUri, "ipp://localhost/jobs/%d", id);
    request = ippNewRequest(IPP_OP_CANCEL_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, jobUri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    link.Begin();
    ippDelete(cupsDoRequest(link.Http(), request, "/jobs/"));
    if (link.Unanswered())
      return;
  }
}

}  // namespace

std::string DefaultDestinationName()
{
  SchedulerLink link(nullptr, nullptr, nullptr);
  if (!link.ConnectServer())
    return "";
  link.Begin();
  // Without a name the library asks for the default and searches nothing.
  cups_dest_t* dest = cupsGetNamedDest(link.Http(), nullptr, nullptr);
  if (!dest)
    return "";
  std::string name(dest->name ? dest->name : "");
  cupsFreeDests(1, dest);
  return name;
}

int SchedulerDestinations(cups_dest_t** dests)
{
  *dests = nullptr;
  SchedulerLink link(nullptr, nullptr, nullptr);
  if (!link.ConnectServer())
    return 0;
  return LinkDestinations(link, dests);
}

const char* PaperCodeToMedia(int32_t code)
{
  for (const PaperName& p : kPapers)
    if (p.code == code)
      return p.media;
  return nullptr;
}

int32_t MediaToPaperCode(const char* media)
{
  if (!media)
    return 0;
  for (const PaperName& p : kPapers)
    if (std::strcmp(p.media, media) == 0)
      return p.code;
  return 0;
}

// ---- construction --------------------------------------------------------------------

CTovPrinter::CTovPrinter(int32_t logicalPrinter, CTovPageRange* ranges, bool preview)
    : preview_(preview), ranges_(ranges)
{
  SelectLogicalPrinter(logicalPrinter);
}

CTovPrinter::CTovPrinter(const char* deviceName, CTovPageRange* ranges, bool preview)
    : preview_(preview), ranges_(ranges)
{
  SelectPrinter(deviceName);
}

CTovPrinter::CTovPrinter()
{
  SelectPrinter(nullptr);
}

CTovPrinter::CTovPrinter(NoDevice) {}

CTovPrinter::~CTovPrinter()
{
  CloseProgress();
  ReleaseDCs();
  FreeDest();
}

void CTovPrinter::FreeDest()
{
  if (destInfo_)
    cupsFreeDestInfo(destInfo_);
  if (dest_)
    cupsFreeDests(1, dest_);
  destInfo_ = nullptr;
  dest_ = nullptr;
  haveSettings_ = false;
}

// ---- the queue -------------------------------------------------------------------------

bool CTovPrinter::DrawBitmap(wxDC* dc, const wxBitmap& bitmap, int32_t x, int32_t y, int32_t width,
                             int32_t height, bool useMask)
{
  if (dc)
    DrawBitmapMasked(*dc, bitmap, x, y, width, height, useMask);
  return true;
}

bool CTovPrinter::Open()
{
  if (dest_)
    return true;
  if (deviceName_.empty())
    return false;
  // Over connections whose waits are bounded: a scheduler that does not
  // answer leaves the printer closed instead of the program frozen.
  SchedulerLink server(nullptr, nullptr, nullptr);
  if (!server.ConnectServer())
    return false;
  // The library's look-up of a name that its request did not find (no
  // answer included) goes on to search the network over the library's own
  // connection, whose waits nothing bounds: the scheduler is asked first,
  // and a name it has no queue of is searched among all the destinations
  // over this connection.
  const int known = QueueKnown(server, deviceName_.c_str());
  if (known < 0)
    return false;
  if (known > 0) {
    server.Begin();
    dest_ = cupsGetNamedDest(server.Http(), deviceName_.c_str(), nullptr);
  } else {
    cups_dest_t* dests = nullptr;
    const int count = LinkDestinations(server, &dests);
    if (cups_dest_t* found = cupsGetDest(deviceName_.c_str(), nullptr, count, dests))
      cupsCopyDest(found, 0, &dest_);
    cupsFreeDests(count, dests);
  }
  if (!dest_)
    return false;
  server.Begin();
  destInfo_ = cupsCopyDestInfo(server.Http(), dest_);
  if (!destInfo_) {
    FreeDest();
    return false;
  }
  return true;
}

bool CTovPrinter::Close()
{
  if (!dest_)
    return true;
  ReleaseDCs();
  FreeDest();
  return true;
}

bool CTovPrinter::LoadDevMode()
{
  if (!Open())
    return false;
  settings_ = CTovPrintSettings();
  settings_.fields = PSF_SCALE;
  cups_size_t size;
  // The queue's own default paper: the client library's default-media call
  // falls back to Letter when the destination carries no media option.
  ipp_attribute_t* media = cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest_, destInfo_, CUPS_MEDIA);
  const char* mediaDefault = media ? ippGetString(media, 0, nullptr) : nullptr;
  bool haveMedia = mediaDefault && cupsGetDestMediaByName(CUPS_HTTP_DEFAULT, dest_, destInfo_, mediaDefault,
                                                          CUPS_MEDIA_FLAGS_DEFAULT, &size);
  if (!haveMedia && cupsFindDestSupported(CUPS_HTTP_DEFAULT, dest_, destInfo_, CUPS_MEDIA))
    haveMedia = cupsGetDestMediaDefault(CUPS_HTTP_DEFAULT, dest_, destInfo_, CUPS_MEDIA_FLAGS_DEFAULT, &size);
  if (haveMedia) {
    settings_.media = size.media;
    int32_t code = MediaToPaperCode(size.media);
    settings_.paperSize = code ? code : PAPER_USER;
    settings_.paperWidth = size.width / 10;
    settings_.paperLength = size.length / 10;
  } else {
    settings_.paperWidth = 2100;
    settings_.paperLength = 2970;
  }
  accepted_ = settings_;
  haveSettings_ = true;
  return true;
}

bool CTovPrinter::IsOpen()
{
  return dest_ != nullptr;
}

bool CTovPrinter::SelectPrinter(const char* deviceName)
{
  Close();
  deviceName_ = deviceName ? CutName(deviceName) : CutName(GetDefaultPrinterName().GetText());
  LoadDevMode();
  return true;
}

bool CTovPrinter::SelectLogicalPrinter(int32_t number)
{
  if (number < 0 || number > 9)
    return SelectPrinter(nullptr);
  CTovVar name = GetLogicalPrinter(number);
  return SelectPrinter(name.GetText());
}

bool CTovPrinter::SetPort(const char*)
{
  return true;
}

bool CTovPrinter::Supports(const char* option, const char* value)
{
  return dest_ && destInfo_ && cupsCheckDestSupported(CUPS_HTTP_DEFAULT, dest_, destInfo_, option, value);
}

bool CTovPrinter::SupportsCopies()
{
  if (!dest_)
    return false;
  ipp_attribute_t* copies = cupsFindDestSupported(CUPS_HTTP_DEFAULT, dest_, destInfo_, CUPS_COPIES);
  if (!copies)
    return false;
  int upper = 0;
  ippGetRange(copies, 0, &upper);
  return upper > 1;
}

bool CTovPrinter::CurrentMedia(cups_size_t& size) const
{
  if (!dest_ || settings_.media.empty())
    return false;
  return cupsGetDestMediaByName(CUPS_HTTP_DEFAULT, dest_, destInfo_, settings_.media.c_str(),
                                CUPS_MEDIA_FLAGS_DEFAULT, &size) != 0;
}

PageGeometry CTovPrinter::PrinterGeometry() const
{
  PageGeometry g;  // A4 without margins when the queue has no media list
  cups_size_t size;
  if (CurrentMedia(size)) {
    g.widthPt = HundredthsMmToPoints(size.width);
    g.heightPt = HundredthsMmToPoints(size.length);
    g.originX = HundredthsMmToDevice(size.left);
    g.originY = HundredthsMmToDevice(size.top);
  }
  if (settings_.orientation == ORIENT_LANDSCAPE) {
    std::swap(g.widthPt, g.heightPt);
    std::swap(g.originX, g.originY);
  }
  return g;
}

int CTovPrinter::BuildOptions(cups_option_t** options) const
{
  int count = 0;
  *options = nullptr;
  if ((settings_.fields & PSF_COPIES) && settings_.copies > 1)
    count = cupsAddOption(CUPS_COPIES, std::to_string(settings_.copies).c_str(), count, options);
  // The paper goes with every job, also when it is the queue's default.
  if (!settings_.media.empty())
    count = cupsAddOption(CUPS_MEDIA, settings_.media.c_str(), count, options);
  if (settings_.fields & PSF_DUPLEX)
    count = cupsAddOption(CUPS_SIDES, SidesOf(settings_.duplex), count, options);
  // The pages themselves are landscape when the form is: no orientation
  // option, or the queue's filters would turn them a second time.
  return count;
}

// ---- settings --------------------------------------------------------------------------

bool CTovPrinter::ApplyDevMode(uint32_t fields, const char* refusal)
{
  if (!haveSettings_)
    return false;
  settings_.fields |= fields;
  bool accepted = true;
  if (fields & PSF_COPIES)
    accepted = accepted && Supports(CUPS_COPIES, std::to_string(settings_.copies).c_str());
  if (fields & PSF_DUPLEX)
    accepted = accepted && (settings_.duplex == DUPLEX_SIMPLEX ? true : Supports(CUPS_SIDES, SidesOf(settings_.duplex)));
  if (fields & PSF_ORIENTATION)
    accepted = accepted && Supports(CUPS_ORIENTATION, settings_.orientation == ORIENT_LANDSCAPE
                                                           ? CUPS_ORIENTATION_LANDSCAPE
                                                           : CUPS_ORIENTATION_PORTRAIT);
  if (accepted && (fields & PSF_PAPERSIZE)) {
    cups_size_t size;
    bool found = false;
    if (settings_.paperSize == PAPER_USER) {
      found = cupsGetDestMediaBySize(CUPS_HTTP_DEFAULT, dest_, destInfo_, settings_.paperWidth * 10,
                                     settings_.paperLength * 10, CUPS_MEDIA_FLAGS_DEFAULT, &size) != 0;
    } else if (const char* media = PaperCodeToMedia(settings_.paperSize)) {
      found = cupsGetDestMediaByName(CUPS_HTTP_DEFAULT, dest_, destInfo_, media, CUPS_MEDIA_FLAGS_DEFAULT,
                                     &size) != 0;
    }
    accepted = found;
    if (found) {
      settings_.media = size.media;
      settings_.paperWidth = size.width / 10;
      settings_.paperLength = size.length / 10;
    }
  }
  if (accepted) {
    accepted_ = settings_;
    // Pages begun from now on take the new paper and orientation.
    if (HasPrinterDC())
      deviceDCs_[0]->SetGeometry(PrinterGeometry());
    return true;
  }
  // The old setting stays.
  uint32_t keptFields = accepted_.fields;
  settings_ = accepted_;
  settings_.fields = keptFields & ~fields;
  accepted_.fields = settings_.fields;
  // The notice stays on the job's progress window, whose wait keeps the
  // windows live; without one (a setting changed before the window shows)
  // the wait runs no event of the application inside the caller's call.
  if (refusal) {
    SetProgressText(refusal);
    if (disabler_)
      WaitPumpingEvents(kNoticeMs);
    else
      wxMilliSleep(kNoticeMs);
  }
  return false;
}

bool CTovPrinter::SetPaperSize(int32_t width, int32_t length, int32_t paperCode)
{
  if (!haveSettings_)
    return false;
  if (settings_.paperWidth == width && (settings_.paperLength == length || settings_.paperSize == paperCode))
    return true;
  // A queue without a media list (a raw queue) has no paper to change.
  if (!cupsFindDestSupported(CUPS_HTTP_DEFAULT, dest_, destInfo_, CUPS_MEDIA))
    return false;
  settings_.paperSize = paperCode;
  if (paperCode == PAPER_USER) {
    settings_.paperWidth = width;
    settings_.paperLength = length;
    return ApplyDevMode(PSF_PAPERSIZE | PSF_PAPERLENGTH | PSF_PAPERWIDTH, kRefusedPaper);
  }
  return ApplyDevMode(PSF_PAPERSIZE, kRefusedPaper);
}

bool CTovPrinter::SetOrientation(int32_t orientation)
{
  if (!haveSettings_ || settings_.orientation == orientation)
    return true;
  settings_.orientation = orientation;
  return ApplyDevMode(PSF_ORIENTATION, kRefusedOrientation);
}

bool CTovPrinter::SetDuplex(int32_t formDuplex)
{
  int32_t duplex = formDuplex == 1 ? DUPLEX_HORIZONTAL : formDuplex == 2 ? DUPLEX_VERTICAL : DUPLEX_SIMPLEX;
  if (!haveSettings_ || settings_.duplex == duplex)
    return true;
  settings_.duplex = duplex;
  return ApplyDevMode(PSF_DUPLEX, kRefusedDuplex);
}

bool CTovPrinter::SetCopies(int32_t copies)
{
  if (!haveSettings_ || settings_.copies == copies)
    return true;
  settings_.copies = copies;
  return ApplyDevMode(PSF_COPIES, kRefusedCopies);
}

bool CTovPrinter::GetPaperList(wxItemContainer* choice, CTovVar& codes, CTovVar& sizes)
{
  if (choice)
    choice->Clear();
  codes = CTovVar(ListDim{0, 1});
  sizes = CTovVar(ListDim{0, 1});
  bool haveUser = false;
  int count = dest_ ? cupsGetDestMediaCount(CUPS_HTTP_DEFAULT, dest_, destInfo_, CUPS_MEDIA_FLAGS_DEFAULT) : 0;
  for (int i = 0; i < count; ++i) {
    cups_size_t size;
    if (!cupsGetDestMediaByIndex(CUPS_HTTP_DEFAULT, dest_, destInfo_, i, CUPS_MEDIA_FLAGS_DEFAULT, &size))
      continue;
    const char* shown = cupsLocalizeDestMedia(CUPS_HTTP_DEFAULT, dest_, destInfo_, CUPS_MEDIA_FLAGS_DEFAULT, &size);
    if (choice)
      choice->Append(wxString::FromUTF8(shown ? shown : size.media));
    // Media outside the forms' numbers are chosen by their size.
    int32_t code = MediaToPaperCode(size.media);
    if (!code)
      code = PAPER_USER;
    haveUser = haveUser || code == PAPER_USER;
    codes.Append(CTovVar(int(code)));
    CTovVar pair(ListDim{2, 1});
    pair.Item(1) = CTovVar(size.width / 1000.0);
    pair.Item(2) = CTovVar(size.length / 1000.0);
    sizes.Append(pair);
  }
  if (!haveUser) {
    if (choice)
      choice->Append(ToWx("Tamanho definido pelo usuário"));
    codes.Append(CTovVar(int(PAPER_USER)));
  }
  return true;
}

// ---- page DCs --------------------------------------------------------------------------

CTovPageDC* CTovPrinter::CreatePrinterDC()
{
  if (HasPrinterDC())
    return deviceDCs_[0].get();
  if (!dest_)
    return nullptr;
  deviceDCs_.emplace_back(new CTovPageDC(PrinterGeometry()));
  return deviceDCs_[0].get();
}

CTovPageDC* CTovPrinter::CreateMetafileDC(const char*)
{
  PageGeometry g = PrinterGeometry();
  if (preview_) {
    // Preview pages are whole physical pages (no printable offset).
    g.originX = 0;
    g.originY = 0;
  }
  return new CTovPageDC(g);
}

wxDC* CTovPrinter::GetPageDC(int32_t pageNumber, bool direct)
{
  if (pageNumber < 0)
    pageNumber = 0;
  if (pageNumber > kMaxPageNumber)
    return nullptr;
  // A number keeps the page it was first given, so asking again never adds
  // a page and numbers skipped make none.
  const bool recorded = !direct && (preview_ || skip_);
  std::map<int32_t, size_t>& slots = recorded ? recordedSlots_ : deviceSlots_;
  size_t n = 0;
  if (pageNumber > 0) {
    auto found = slots.find(pageNumber);
    n = found != slots.end() ? found->second : SIZE_MAX;
  }
  if (n < deviceDCs_.size() && (direct || (!preview_ && !skip_)))
    return deviceDCs_[n]->GetDC();
  if (recorded && n < recordedDCs_.size())
    return recordedDCs_[n]->GetDC();
  if (direct || (!preview_ && !skip_ && pageNumber == 0)) {
    CTovPageDC* printer = CreatePrinterDC();
    return printer ? printer->GetDC() : nullptr;
  }
  if (!CreatePrinterDC())
    return nullptr;
  if (pageNumber > 0)
    slots[pageNumber] = recorded ? recordedDCs_.size() : deviceDCs_.size();
  if (!preview_ && !skip_) {
    deviceDCs_.emplace_back(CreateMetafileDC(nullptr));
    return deviceDCs_.back()->GetDC();
  }
  if (skip_) {
    recordedDCs_.emplace_back(CreateMetafileDC(nullptr));
    recordedNames_.push_back(CTovVar(""));
    return recordedDCs_.back()->GetDC();
  }
  // Preview pages stay in memory under a name of this printer; nothing is
  // written to a shared folder.
  auto tick = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now().time_since_epoch()).count();
  recordedNames_.push_back(Format("tovprev_%d_%d", pageFileCounter_, int32_t(uint32_t(tick))));
  ++pageFileCounter_;
  recordedDCs_.emplace_back(CreateMetafileDC(recordedNames_.back().GetText()));
  return recordedDCs_.back()->GetDC();
}

void CTovPrinter::DiscardRecorded()
{
  recordedDCs_.clear();
  recordedNames_.clear();
  recordedSlots_.clear();
}

bool CTovPrinter::ReleaseDCs()
{
  deviceDCs_.clear();
  deviceSlots_.clear();
  DiscardRecorded();
  finishedPages_.clear();
  for (auto& page : pageStore_)
    cairo_surface_destroy(page.second);
  pageStore_.clear();
  AbandonDelivery();
  CloseJobPdf();
  return true;
}

cairo_surface_t* CTovPrinter::GetFinishedPage(const CTovVar& name) const
{
  auto found = pageStore_.find(std::string(name.TextView()));
  return found == pageStore_.end() ? nullptr : found->second;
}

bool CTovPrinter::GetResolution(int32_t& xDpi, int32_t& yDpi)
{
  if (!GetPageDC(0, false)) {
    xDpi = yDpi = 1;
    return true;
  }
  xDpi = yDpi = kDeviceDpi;
  return true;
}

bool CTovPrinter::GetPaperSize(int32_t& width, int32_t& height)
{
  CreatePrinterDC();
  PageGeometry g = PrinterGeometry();
  width = int32_t(g.widthPt * 254 / 72);
  height = int32_t(g.heightPt * 254 / 72);
  return true;
}

bool CTovPrinter::GetPrintableOffset(int32_t& x, int32_t& y)
{
  if (preview_) {
    x = y = 0;
    return true;
  }
  CreatePrinterDC();
  PageGeometry g = PrinterGeometry();
  x = int32_t(g.originX + 0.5);
  y = int32_t(g.originY + 0.5);
  return true;
}

// ---- the document ----------------------------------------------------------------------

void CTovPrinter::OpenJobPdf()
{
  CloseJobPdf();
  pdf_.clear();
  pagesShown_ = 0;
  PageGeometry g = PrinterGeometry();
  jobPdf_ = NewPdfDocument(&pdf_, g, documentName_.c_str());
}

void CTovPrinter::CloseJobPdf()
{
  if (jobPdf_) {
    cairo_surface_finish(jobPdf_);
    cairo_surface_destroy(jobPdf_);
    jobPdf_ = nullptr;
  }
}

bool CTovPrinter::ShowPdfPage(cairo_surface_t* recording)
{
  if (!jobPdf_ || !AppendPdfPage(jobPdf_, recording))
    return false;
  ++pagesShown_;
  const cairo_status_t status = cairo_surface_status(jobPdf_);
  if (status != CAIRO_STATUS_SUCCESS) {
    DeliveryFailed(std::string("Erro na geração do documento: ") + cairo_status_to_string(status));
    AbandonDelivery();
    return false;
  }
  if (!Deliver()) {
    // The job is given up at once, so that the user's box can say whether
    // the queue kept part of it.
    AbandonDelivery();
    return false;
  }
  return true;
}

void CTovPrinter::DeliveryFailed(const std::string& cause)
{
  if (deliveryError_.empty())
    deliveryError_ = cause;
}

void CTovPrinter::OutputFileFailed(const char* what, int error)
{
  // A file another program is writing has no system text that says so.
  const std::string why = error == EWOULDBLOCK ? std::string(FileErrorText(error).TextView()) : SystemErrorText(error);
  DeliveryFailed(what + std::string(outputFile_.TextView()) + ": " + why);
}

bool CTovPrinter::Deliver()
{
  if (DeliveryHasFailed())
    return false;
  if (outputToFile_) {
    if (!WriteAll(output_.Fd(), pdf_.data(), pdf_.size())) {
      OutputFileFailed("Erro na gravação do arquivo ", errno);
      return false;
    }
    pdf_.clear();
    return true;
  }
  if (!documentOpen_) {
    // The job is created with its first printed page and its document stays
    // under way until the end: the scheduler times out a job that waits for
    // its document, never one whose document is arriving.
    jobLink_.reset(new SchedulerLink(&cancelled_, &yielding_, &disabler_));
    if (!jobLink_->Connect(dest_)) {
      DeliveryFailed("Sem conexão com a fila de impressão: " + jobLink_->Cause());
      jobLink_.reset();
      return false;
    }
    CancelLeftJobs();
    {
      // The user's "Cancelar" ends this wait as it ends the job's own.
      SchedulerLink link(&cancelled_, &yielding_, &disabler_);
      if (link.ConnectServer())
        CancelJobsOfEndedPrograms(link);
    }
    cups_option_t* options = nullptr;
    int count = BuildOptions(&options);
    // Held until its whole document is in and answered for: a job given up
    // before (the user's "Cancelar", a failure) never prints, whether or not
    // the scheduler answers its cancelling. The mark lets a later job cancel
    // it should this program end before either.
    count = cupsAddOption("job-hold-until", "indefinite", count, &options);
    count = cupsAddOption(kJobOriginAttribute, ProcessOrigin().c_str(), count, &options);
    int job = 0;
    jobLink_->Begin();
    ipp_status_t status =
        cupsCreateDestJob(jobLink_->Http(), dest_, destInfo_, &job, documentName_.c_str(), count, options);
    cupsFreeOptions(count, options);
    if (status != IPP_STATUS_OK || job <= 0) {
      DeliveryFailed("A fila de impressão recusou o trabalho: " + jobLink_->Cause());
      return false;
    }
    jobId_ = job;
    jobLink_->Begin();
    if (cupsStartDestDocument(jobLink_->Http(), dest_, destInfo_, jobId_, documentName_.c_str(), CUPS_FORMAT_PDF, 0,
                              nullptr, 1) != HTTP_STATUS_CONTINUE) {
      DeliveryFailed("A fila de impressão recusou o documento: " + jobLink_->Cause());
      return false;
    }
    documentOpen_ = true;
  }
  if (!pdf_.empty()) {
    jobLink_->Begin();
    if (cupsWriteRequestData(jobLink_->Http(), pdf_.data(), pdf_.size()) != HTTP_STATUS_CONTINUE ||
        httpFlushWrite(jobLink_->Http()) < 0) {
      DeliveryFailed("Erro no envio do documento à fila de impressão: " + jobLink_->Cause());
      return false;
    }
    pdf_.clear();
  }
  return true;
}

bool CTovPrinter::FinishDelivery()
{
  if (outputToFile_) {
    // The whole document takes the old file's place only now.
    if (!output_.Commit()) {
      OutputFileFailed("Erro na gravação do arquivo ", errno);
      if (output_.OldContentLost())
        deliveryError_ += " O conteúdo anterior do arquivo não pôde ser restaurado.";
      return false;
    }
    return true;
  }
  documentOpen_ = false;
  // The scheduler's answer to the document is the only word that it took
  // it: no answer within the bound is a failure, not a success.
  jobLink_->Begin();
  ipp_t* response = cupsGetResponse(jobLink_->Http(), jobLink_->Resource().c_str());
  if (!response) {
    DeliveryFailed("A fila de impressão não respondeu ao fim do documento: " + jobLink_->Cause());
    return false;
  }
  const ipp_status_t status = ippGetStatusCode(response);
  ippDelete(response);
  if (status > IPP_STATUS_OK_EVENTS_COMPLETE) {
    DeliveryFailed("A fila de impressão não aceitou o documento: " + CupsErrorText());
    return false;
  }
  // The scheduler takes a document also for a job that was cancelled or
  // aborted meanwhile; such a job prints nothing. A state that cannot be
  // read leaves the job's fate unknown, which is no success either.
  jobLink_->Begin();
  switch (QueueJobState(jobLink_->Http(), dest_, jobId_)) {
    case -1:
      DeliveryFailed(Format("A fila de impressão não informou o estado do trabalho %d: ", jobId_).GetText() +
                     jobLink_->Cause());
      return false;
    case IPP_JSTATE_CANCELED:
      DeliveryFailed(Format("O trabalho %d foi cancelado na fila de impressão.", jobId_).GetText());
      return false;
    case IPP_JSTATE_ABORTED:
      DeliveryFailed(Format("O trabalho %d foi abortado pela fila de impressão.", jobId_).GetText());
      return false;
    default:
      break;
  }
  jobLink_->Begin();
  if (!ReleaseQueueJob(jobLink_->Http(), dest_, jobId_)) {
    DeliveryFailed(Format("A fila de impressão não liberou o trabalho %d: ", jobId_).GetText() +
                   (jobLink_->Unanswered() ? jobLink_->Cause() : CupsErrorText()));
    return false;
  }
  jobLink_.reset();
  return true;
}

bool CTovPrinter::CancelQueueJob(int jobId)
{
  // Over a connection to the scheduler itself: the library looks the queue
  // up again first, which a connection made for the destination does not
  // answer.
  SchedulerLink link(nullptr, &yielding_, &disabler_);
  if (!link.ConnectServer())
    return false;
  link.Begin();
  const ipp_status_t status = cupsCancelDestJob(link.Http(), dest_, jobId);
  // A job that ended or went meanwhile needs no cancelling.
  return status == IPP_STATUS_OK || status == IPP_STATUS_ERROR_NOT_POSSIBLE || status == IPP_STATUS_ERROR_NOT_FOUND;
}

void CTovPrinter::CancelLeftJobs()
{
  std::vector<LeftJob>& left = LeftJobs();
  for (size_t i = 0; i < left.size();) {
    if (left[i].queue == dest_->name && CancelQueueJob(left[i].jobId))
      left.erase(left.begin() + std::ptrdiff_t(i));
    else
      ++i;
  }
}

void CTovPrinter::AbandonDelivery()
{
  if (jobLink_) {
    // Closing the connection in the middle of the document drops it; the job
    // it was for is cancelled over a connection of its own, so it is not
    // left waiting at the queue, also when the user's "Cancelar" ended the
    // wait for an answer. A scheduler that let a request pass its bound, or
    // does not answer the cancelling, keeps the job (held: it does not
    // print) until it answers again: then the next job to the queue cancels
    // it.
    const bool timedOut = jobLink_->TimedOut();
    jobLink_.reset();
    if (jobId_ > 0 && dest_) {
      if (timedOut || !CancelQueueJob(jobId_)) {
        LeftJobs().push_back({dest_->name, jobId_});
        if (DeliveryHasFailed())
          deliveryError_ += Format("\nO trabalho %d pode ter ficado na fila de impressão; ele será cancelado "
                                   "na próxima impressão nesta fila.",
                                   jobId_).GetText();
      }
    }
  }
  documentOpen_ = false;
  // What was written of the document goes; the file that was there stays.
  output_.Abandon();
}

bool CTovPrinter::StartDocument(const char* documentName, const char* outputFile)
{
  outputFile_ = CTovVar(outputFile ? outputFile : "");
  outputToFile_ = outputFile && *outputFile;
  // A failure from here on is this document's: no cause of an earlier job.
  deliveryError_.clear();
  if (!GetPageDC(0, false))
    return false;
  cancelled_ = false;
  documentName_ = CutName(documentName);
  if (preview_)
    return true;
  AbandonDelivery();
  jobId_ = 0;
  if (outputToFile_) {
    // The document is written beside the file and replaces it when the job
    // ends well: a job that fails, is cancelled or prints no sheet leaves an
    // existing file as it was.
    if (!output_.Open(NativeFileName(outputFile_))) {
      OutputFileFailed("Não foi possível criar o arquivo ", errno);
      return false;
    }
  }
  OpenJobPdf();
  return true;
}

bool CTovPrinter::StartPage()
{
  ++pageCounter_;
  skip_ = false;
  if (ranges_) {
    skip_ = true;
    for (CTovPageRange* r = ranges_; r; r = r->next)
      if (r->first <= pageCounter_ && pageCounter_ <= r->last) {
        skip_ = false;
        break;
      }
  }
  if (preview_ || skip_) {
    GetPageDC(0, false);
    return !recordedDCs_.empty();
  }
  // A job whose delivery failed goes no further.
  if (!HasPrinterDC() || !jobPdf_ || DeliveryHasFailed())
    return false;
  // A blank sheet at the paper in force.
  deviceDCs_[0]->SetGeometry(PrinterGeometry());
  deviceDCs_[0]->Restart();
  return true;
}

bool CTovPrinter::EndPage()
{
  if (cancelled_) {
    DiscardRecorded();
    return true;
  }
  if (skip_) {
    DiscardRecorded();
    return false;
  }
  if (preview_) {
    for (size_t k = 0; k < recordedDCs_.size(); ++k) {
      std::string name(recordedNames_[k].TextView());
      pageStore_[name] = recordedDCs_[k]->TakeRecording();
      finishedPages_.push_back(recordedNames_[k]);
    }
    DiscardRecorded();
    return false;
  }
  if (!HasPrinterDC() || !jobPdf_)
    return false;
  // Page number 0, then every page number used so far (a fresh recording
  // takes each one's place, so a number once used comes out on every later
  // sheet, blank when nothing was drawn on it).
  bool ok = true;
  for (auto& page : deviceDCs_) {
    cairo_surface_t* recording = page->TakeRecording();
    ok = ShowPdfPage(recording) && ok;
    cairo_surface_destroy(recording);
  }
  return ok;
}

bool CTovPrinter::EndDocument()
{
  if (preview_)
    return true;
  if (!jobPdf_ || DeliveryHasFailed()) {
    if (!DeliveryHasFailed())
      DeliveryFailed("O documento não foi iniciado.");
    AbandonDelivery();
    CloseJobPdf();
    return false;
  }
  if (pagesShown_ == 0) {
    // No sheet was printed: no job goes to the queue, no file is left.
    AbandonDelivery();
    CloseJobPdf();
    pdf_.clear();
    return true;
  }
  CloseJobPdf();
  if (!Deliver() || !FinishDelivery()) {
    AbandonDelivery();
    return false;
  }
  return true;
}

bool CTovPrinter::AbortDocument()
{
  // Pressed while a request to the scheduler waits: the wait sees the flag
  // and ends, and the job is given up once the request has returned.
  if (preview_ || yielding_) {
    cancelled_ = true;
    return true;
  }
  AbandonDelivery();
  CloseJobPdf();
  pdf_.clear();
  cancelled_ = true;
  return true;
}

bool CTovPrinter::IsCancelled()
{
  YieldIfMainThread();
  return cancelled_;
}

bool CTovPrinter::SendRaw(CTovVar value)
{
  // Device codes (a cash drawer, a label) belong to the sheets that are
  // printed on the device: a preview, a text file, a document going to a
  // file or a sheet outside the ranges sends none.
  if (preview_ || skip_ || cancelled_ || outputToFile_)
    return false;
  if (!GetPageDC(0, false))
    return false;
  CTovVar text = value.IsText() ? value : value.ConvertTo(VAR_TEXT);
  std::string bytes(text.TextView());
  int job = 0;
  SchedulerLink link(nullptr, &yielding_, &disabler_);
  return link.Connect(dest_) && SendJob(link.Http(), dest_, destInfo_, job,
                                        documentName_.empty() ? "Raw" : documentName_.c_str(), CUPS_FORMAT_RAW,
                                        bytes, 0, nullptr);
}

bool CTovPrinter::ReplayPages(std::vector<CTovVar> pageNames)
{
  bool wasPreview = preview_;
  skip_ = false;
  preview_ = false;
  if (!StartDocument(documentName_.c_str(), nullptr)) {
    preview_ = wasPreview;
    return false;
  }
  // Recorded pages are whole physical pages: they go onto the paper as they
  // are, past the page ranges (which counted the job's own sheets).
  bool all = true;
  for (const CTovVar& name : pageNames) {
    cairo_surface_t* page = GetFinishedPage(name);
    if (!page || !ShowPdfPage(page)) {
      all = false;
      break;
    }
  }
  bool ended = EndDocument();
  preview_ = wasPreview;
  return all && ended;
}

bool CTovPrinter::WaitForJob()
{
  if (jobId_ <= 0 || !dest_)
    return false;
  // Each poll is a request of its own, bounded like every other; no answer
  // is a failure with its cause, never a job taken for printed.
  for (int round = 0; round < 300; ++round) {
    SchedulerLink link(nullptr, &yielding_, &disabler_);
    if (!link.ConnectServer()) {
      DeliveryFailed("Sem conexão com a fila de impressão: " + link.Cause());
      return false;
    }
    link.Begin();
    const int state = QueueJobState(link.Http(), dest_, jobId_);
    if (state < 0) {
      DeliveryFailed(Format("A fila de impressão não informou o estado do trabalho %d: ", jobId_).GetText() +
                     link.Cause());
      return false;
    }
    // A job the scheduler no longer keeps has ended.
    if (state == 0 || state == IPP_JSTATE_COMPLETED)
      return true;
    if (state == IPP_JSTATE_STOPPED || state == IPP_JSTATE_ABORTED || state == IPP_JSTATE_CANCELED) {
      CancelQueueJob(jobId_);
      DeliveryFailed(Format("O trabalho %d não foi impresso pela fila de impressão.", jobId_).GetText());
      return false;
    }
    if (disabler_)
      WaitPumpingEvents(100);
    else
      wxMilliSleep(100);
  }
  CancelQueueJob(jobId_);
  DeliveryFailed(Format("O trabalho %d não terminou em 30 segundos e foi cancelado.", jobId_).GetText());
  return false;
}
