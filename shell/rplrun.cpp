// The replication run, the number request and the replication file.
#include "shell/rplrun.h"

#include <cctype>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/utils.h>

#include "base/bytestream.h"
#include "base/format.h"
#include "base/mainthread.h"
#include "base/mask.h"
#include "base/messages.h"
#include "base/serialize.h"
#include "base/text.h"
#include "database/replication.h"
#include "database/rplpacket.h"
#include "database/tovtable.h"
#include "platform/textconv.h"
#include "screens/controls.h"
#include "screens/status.h"
#include "shell/rplclient.h"

std::atomic<uint8_t> gReplicationDone{0};
std::atomic<int32_t> gReplicationResult{0};
std::atomic<int32_t> gStationWaitMs{0};
std::atomic<int32_t> gServerWaitMs{0};
std::atomic<bool> gUnattendedRun{false};

namespace {

// A server that keeps handing out packets that cannot be read is asked
// about after this many silent fetches, instead of forever.
const int kSilentRefetches = 3;

const char* const kStatusTitle = "Replicando base de dados";
const char* const kConnectionLost = "Conexão com o servidor de replicação perdida";
const long kStatusStyle = 0x2041000A;

int64_t Ticks()
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void AddWait(std::atomic<int32_t>& counter, int64_t since)
{
  counter += int32_t(Ticks() - since);
}

void SetLabel(CTovSta* status, CTStatic* label, const CTovVar& text)
{
  if (!label)
    return;
  std::string bytes = text.IsText() ? text.GetText() : "";
  RunOnMainAndWait([status, label, bytes] {
    label->SetLabel(ToWx(bytes));
    if (status)
      status->Update();
  });
}

int32_t Notice(const CTovVar& text, int32_t style = MSG_OK_CENTRE)
{
  return ShowMessage(text, style);
}

wxWindow* TopWindow() { return GuiApp() ? GuiApp()->GetTopWindow() : nullptr; }

// Lines 500 pixels wide, or as wide as the longest time line needs in the
// toolkit's font (GTK fonts run wider than the ones the width was made for).
int32_t LineWidth(wxWindow* label)
{
  const char* longest = "Tempo total 0000:00:00, Servidor 0000:00:00, Estação 0000:00:00, Faltando 0000:00:00";
  int32_t need = label->GetTextExtent(ToWx(longest)).x + 8;
  return need > 500 ? need : 500;
}

// The status window with its first label (and a second when asked).
CTovSta* OpenStatus(const CTovVar& firstText, CTStatic** first, CTStatic** second)
{
  auto* status = new CTovSta(TopWindow(), kStatusTitle, kStatusStyle);
  *first = new CTStatic(status->GetPanel(), firstText.GetText(), 500);
  const int32_t width = LineWidth(*first);
  (*first)->SetSize(width, -1);
  status->AddControl(nullptr, *first, 90, 2, 0);
  status->Update();
  if (second) {
    // The second line of the window, under the first.
    status->NewRow();
    *second = new CTStatic(status->GetPanel(), "", width);
    status->AddControl(nullptr, *second, 90, 2, 0);
  }
  status->Open();
  return status;
}

// "hhhh:mm:ss" pieces of a time in milliseconds.
std::string Clock(int64_t ms)
{
  if (ms < 0)
    ms = 0;
  CTovVar h = PadZeros(CTovVar(int(ms / 3600000 % 10000)), 4);
  CTovVar m = PadZeros(CTovVar(int(ms / 60000 % 60)), 2);
  CTovVar s = PadZeros(CTovVar(int(ms / 1000 % 60)), 2);
  return std::string(h.GetText()) + ":" + m.GetText() + ":" + s.GetText();
}

double Percent(int64_t current, int64_t start, int64_t final)
{
  if (final == start)
    return 0;
  return double(current - start) / double(final - start) * 100.0;
}

// Where the download of this server resumes: how far its log was applied
// here (0 without its row). False when the registry could not be read: a
// read that failed is no missing row, and the download does not start over.
bool ServerPosition(int32_t serverNumber, int64_t& position)
{
  CTovTable table;
  position = 0;
  if (!table.Open("RPL_DATABASES", false, false, nullptr, -2))
    return false;
  table.Query(Format("SELECT * FROM RPL_DATABASES WHERE NUMERO = %d", serverNumber));
  const bool read = table.CurrentRowArea() && !table.ReadFailed();
  if (read && !table.IsEof())
    position = CTovVar(table.GetField("ULT_REGISTRO")).ToInt64();
  table.Close();
  return read;
}

int32_t OwnNumber()
{
  CTovTable table;
  return int32_t(uint32_t(uint64_t(table.GenId("BANCO_DADOS", 0))));
}

// The text without control characters: it travels inside one command line.
CTovVar Printable(const CTovVar& text)
{
  std::string out;
  if (text.IsText())
    for (const char* p = text.GetText(); *p; ++p)
      if (static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7F)
        out += *p;
  return CTovVar(out.c_str());
}

// ---- the run thread ----------------------------------------------------------------------------

// Runs Entry() on a thread of its own; whoever started it joins it before it
// goes away.
class CTovWorkerThread {
 public:
  bool Start()
  {
    try {
      thread_ = std::thread([this] { Entry(); });
    } catch (...) {
      return false;
    }
    return true;
  }
  void Join()
  {
    if (thread_.joinable())
      thread_.join();
  }

 protected:
  ~CTovWorkerThread() = default;

 private:
  virtual void Entry() = 0;

  std::thread thread_;
};

class CTovThRplClient : public CTovWorkerThread {
 public:
  CTovThRplClient(CTRplClient* client_, CTovSta* status_, CTStatic* statusLabel_, CTStatic* timesLabel_,
                  CTovVar serverAddress_, int32_t packetSize_, uint8_t sendOnly_)
      : client(client_), statusWindow(status_), statusLabel(statusLabel_), timesLabel(timesLabel_),
        serverAddress(std::move(serverAddress_)), packetSize(packetSize_), sendOnly(sendOnly_)
  {
  }

  CTRplClient* client;
  CTovSta* statusWindow;
  CTStatic* statusLabel;
  CTStatic* timesLabel;
  CTovVar serverAddress;
  int32_t packetSize;
  uint8_t sendOnly;

 private:
  void Entry() override;
  // The download; false when it stopped before the end or a packet failed.
  bool Download(CTovThProcessPacket& worker, int32_t serverNumber, int32_t own);
  // The upload; 1 when it ended with nothing left to send.
  int32_t Upload(int32_t own);
  void Status(const CTovVar& text) { SetLabel(statusWindow, statusLabel, text); }
};

void CTovThRplClient::Entry()
{
  std::unique_ptr<UnattendedScope> unattended;
  if (gUnattendedRun)
    unattended = std::make_unique<UnattendedScope>();
  gStationWaitMs = 0;
  gServerWaitMs = 0;
  int32_t result = 0;
  if (client->Connect(Trim(serverAddress).GetText())) {
    Status("Conectado");
    client->SetFlags(wxSOCKET_WAITALL | wxSOCKET_BLOCK);
    auto worker = std::make_unique<CTovThProcessPacket>();
    if (worker->Start()) {
      CTovVar reply;
      if (!client->CommandWithReply("GETID", reply)) {
        worker->Stop();
      } else {
        int status = 0, serverNumber = 0;
        std::sscanf(reply.GetText(), "%d %d", &status, &serverNumber);
        const int32_t own = OwnNumber();
        Status("Verificando atualizações disponíveis");
        bool downloadOk = sendOnly ? true : Download(*worker, serverNumber, own);
        worker->Stop();
        SetLabel(statusWindow, timesLabel, CTovVar(""));
        if (!client->Error() && downloadOk)
          result = Upload(own);
      }
    }
    client->Close();
  }
  if (client->TimedOut())
    Notice(CTRplClient::TimeoutText());
  gReplicationResult = result;
  gReplicationDone = 1;
}

bool CTovThRplClient::Download(CTovThProcessPacket& worker, int32_t serverNumber, int32_t own)
{
  int64_t start = 0;
  if (!ServerPosition(serverNumber, start))
    return false;
  int64_t current = start;
  const int64_t t0 = Ticks();
  CTovVar reply;
  // Without the final count there is nothing to measure the download by:
  // it is skipped and the upload still runs.
  if (!client->CommandWithReply("GETFINALCOUNT", reply))
    return true;
  int status = 0;
  int64_t final = 0;
  std::sscanf(reply.GetText(), "%d %" SCNd64, &status, &final);
  int silentRefetches = 0;
  for (;;) {
    const double pct = Percent(current, start, final);
    const int64_t elapsed = Ticks() - t0;
    const int64_t remaining = pct > 1 ? int64_t(double(elapsed) * 100.0 / pct - double(elapsed)) : 0;
    Status(Format("Baixando %" PRId64 " de %" PRId64 " atualizações. %3.2f%%", current - start, final - start, pct));
    SetLabel(statusWindow, timesLabel,
             Format("Tempo total %s, Servidor %s, Estação %s, Faltando %s", Clock(elapsed).c_str(),
                    Clock(gServerWaitMs).c_str(), Clock(gStationWaitMs).c_str(), Clock(remaining).c_str()));

    const int64_t ts = Ticks();
    client->SetFlags(wxSOCKET_WAITALL | wxSOCKET_BLOCK);
    if (!client->CommandWithReply(Format("GETDATA %" PRId64 " %d %d", current, own, packetSize), reply))
      return false;
    int bytes = 0;
    std::sscanf(reply.GetText(), "%d %d %" SCNd64, &status, &bytes, &current);
    if (final > current && bytes <= 0) {
      Notice(Format("Servirdor não retornou dados para o pacote\nConfira se a base de dados %d está liberada na "
                    "base principal",
                    own));
      return false;
    }
    CTovVar buffer;
    if (!client->ReadFrame(buffer, bytes > 0 ? uint32_t(bytes) : 0)) {
      // A server that missed its deadline is reported once the run ends.
      if (client->FrameRefused())
        Notice(CTRplClient::FrameRefusedText());
      else if (!client->TimedOut())
        Notice("Erro na conexão");
      return false;
    }
    AddWait(gServerWaitMs, ts);
    bool shortFrame = false;
    if (bytes <= 0) {
      // The download is complete once the last packet has been applied too.
      if (worker.WaitApplied())
        return true;
    } else if (buffer.Length() < bytes) {
      // Fewer bytes than announced (none at all, even): a damaged packet,
      // fetched again like one that cannot be read, once the packet in hand
      // is applied.
      shortFrame = worker.WaitApplied();
    } else if (worker.HandOver(buffer)) {
      silentRefetches = 0;
      continue;
    }
    // This packet or the previous one failed; the buffer is dropped and the
    // download resumes from where the last apply left the server's position.
    // A download that reaches the end after a retry has succeeded.
    const bool unreadable = shortFrame || worker.IsUnreadable();
    if (!unreadable || ++silentRefetches > kSilentRefetches) {
      CTovVar error = shortFrame ? CTovVar("Pacote inválido") : worker.GetErrorText();
      CTovVar text = Format("Erro no processamento do pacote\n %s \n Deseja retentar ?", error.GetText());
      if (Notice(text, MSG_YES_NO) != ANSWER_YES)
        return false;
      silentRefetches = 0;
    }
    worker.Reset();
    if (!ServerPosition(serverNumber, current))
      return false;
  }
}

int32_t CTovThRplClient::Upload(int32_t own)
{
  CTovVar reply;
  if (!client->CommandWithReply(Format("GETLASTUPDATE %d", own), reply))
    return 0;
  int status = 0;
  int64_t current = 0;
  const int read = std::sscanf(reply.GetText(), "%d %" SCNd64, &status, &current);
  {
    // A database restored from a backup first moves its log past what the
    // server already took from it.
    CTovVar failure("");
    if (read == 2 && !CatchUpWithCentral(own, current, failure)) {
      Notice(failure);
      return 0;
    }
  }
  CTovTable log;
  const int64_t end = log.GenId("REPLICATION_LOG", 0);
  const int64_t start = current;
  for (bool first = true;; first = false) {
    if (!first) {
      const int64_t before = current;
      if (!client->CommandWithReply(Format("GETLASTUPDATE %d", own), reply))
        return 0;
      std::sscanf(reply.GetText(), "%d %" SCNd64, &status, &current);
      // A server that took the packet but did not move on would get the
      // same packet again and again.
      if (current <= before)
        return 0;
    }
    Status(Format("Enviando %" PRId64 " de %" PRId64 " atualizações. %3.2f%%", current - start, end - start,
                  Percent(current, start, end)));
    CTovVar packet;
    int64_t position = current;
    PacketBuildStatus built = PACKET_ERROR;
    CTovVar failure("");
    BuildReplicationPacket(packet, position, 0, own, packetSize, &built, &failure);
    if (packet.Length() == 0) {
      // Every later run would stop at the same row: the user must know which.
      if (built == PACKET_ROW_TOO_LARGE)
        Notice(failure);
      return built == PACKET_NOTHING ? 1 : 0;
    }
    if (!client->CommandWithReply(Format("PUTDATA %d", packet.Length()), reply))
      return 0;
    if (!client->WriteFrame(packet)) {
      Notice("Erro na conexão");
      return 0;
    }
    if (!client->ReadReply(&reply)) {
      // A server that missed its deadline is told once the run ends; one
      // that went away with the packet left no line at all.
      if (reply.Length() > 0)
        Notice(reply);
      else if (!client->TimedOut())
        Notice(kConnectionLost);
      return 0;
    }
  }
}

// ---- the number-request thread ---------------------------------------------------------------

class CTovThRplClientID : public CTovWorkerThread {
 public:
  CTovThRplClientID(CTovVar serverAddress_, int32_t number_, CTovVar name_, CTovVar identity_, CTRplClient* client_)
      : serverAddress(std::move(serverAddress_)), number(number_), name(std::move(name_)),
        identity(std::move(identity_)), client(client_)
  {
  }

  CTovVar serverAddress;
  int32_t number;
  CTovVar name;
  CTovVar identity;
  CTRplClient* client;

 private:
  void Entry() override;
};

void CTovThRplClientID::Entry()
{
  int32_t obtained = 0;
  if (client->Connect(Trim(serverAddress).GetText())) {
    CTovVar reply;
    if (client->CommandWithReply(
            Format("CREATEID %d %s %s", number, Printable(identity).GetText(), Printable(name).GetText()), reply)) {
      int status = 0, granted = 0;
      std::sscanf(reply.GetText(), "%d %d", &status, &granted);
      // Only numbers whose RECNO range fits are taken.
      if (status != 1 || !IsValidDatabaseNumber(granted)) {
        Notice(reply);
        granted = 0;
      }
      obtained = granted;
    }
    client->Close();
  }
  if (client->TimedOut())
    Notice(CTRplClient::TimeoutText());
  gReplicationResult = obtained;
  gReplicationDone = 1;
}

// The client belongs to the GUI thread once the threads are done.
void DisposeClient(CTRplClient* client)
{
  if (client->IsConnected())
    client->Command(CTovVar("QUIT"));
  client->wxSocketBase::Close();
  client->Destroy();
}

}  // namespace

// ---- the private loop ---------------------------------------------------------------------------

void WaitInPrivateLoop(const std::atomic<uint8_t>& done)
{
  wxApp* app = GuiApp();
  if (!app) {
    while (!done)
      wxMilliSleep(10);
    return;
  }
  wxGUIEventLoop loop;
  wxEventLoopActivator activate(&loop);
  while (!done) {
    app->ProcessPendingEvents();
    while (!done && loop.Pending())
      loop.Dispatch();
    if (done)
      break;
    if (!loop.ProcessIdle())
      loop.DispatchTimeout(20);
  }
  // What the finished thread handed over last is dealt with before the caller goes on.
  app->ProcessPendingEvents();
}

// ---- the packet worker --------------------------------------------------------------------------

CTovThProcessPacket::CTovThProcessPacket() : packet_(""), errorText_("") {}

CTovThProcessPacket::~CTovThProcessPacket() { Stop(); }

bool CTovThProcessPacket::Start()
{
  try {
    thread_ = std::thread([this] { Entry(); });
  } catch (...) {
    return false;
  }
  return true;
}

void CTovThProcessPacket::Entry()
{
  std::unique_ptr<UnattendedScope> unattended;
  if (gUnattendedRun)
    unattended = std::make_unique<UnattendedScope>();
  // An apply holds the locks of the rows it wrote until it ends: it asks no
  // retry question meanwhile, and the run asks once it has ended.
  RetryQuestionsOff noQuestions;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ok_ = 1;
  }
  ready_.Post();
  while (!stop_) {
    CTovVar packet;
    bool taken = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      packet = std::move(packet_);
      packet_ = CTovVar("");
      taken = pending_;
      pending_ = false;
    }
    // Every packet handed over ends with a posted result, an empty or
    // damaged one too: the run waits for it.
    if (taken) {
      CTovVar error("");
      bool unreadable = false;
      bool applied = ApplyReplicationPacket(packet, false, &error, &unreadable);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ok_ = applied ? 1 : 0;
        errorText_ = error;
        unreadable_ = unreadable ? 1 : 0;
      }
      ready_.Post();
    } else {
      work_.WaitTimeout(1000);
    }
  }
}

bool CTovThProcessPacket::TakeReady()
{
  const int64_t t = Ticks();
  ready_.Wait();
  AddWait(gStationWaitMs, t);
  holdingReady_ = true;
  std::lock_guard<std::mutex> lock(mutex_);
  return ok_ != 0;
}

bool CTovThProcessPacket::HandOver(CTovVar packet)
{
  if (!TakeReady())
    return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    packet_ = std::move(packet);
    pending_ = true;
  }
  holdingReady_ = false;  // the worker posts it again after the apply
  work_.Post();
  return true;
}

bool CTovThProcessPacket::WaitApplied()
{
  if (!TakeReady())
    return false;
  holdingReady_ = false;
  ready_.Post();
  return true;
}

void CTovThProcessPacket::Reset()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ok_ = 1;
    errorText_ = CTovVar("");
  }
  if (holdingReady_) {
    holdingReady_ = false;
    ready_.Post();
  }
}

void CTovThProcessPacket::Stop()
{
  if (!thread_.joinable())
    return;
  // A packet handed over is applied before the worker ends.
  if (!holdingReady_) {
    ready_.Wait();
    holdingReady_ = true;
  }
  stop_ = true;
  work_.Post();
  thread_.join();
}

CTovVar CTovThProcessPacket::GetErrorText()
{
  std::lock_guard<std::mutex> lock(mutex_);
  return errorText_;
}

bool CTovThProcessPacket::IsUnreadable()
{
  std::lock_guard<std::mutex> lock(mutex_);
  return unreadable_ != 0;
}

// ---- entry points ------------------------------------------------------------------------------

bool RunReplicationClient(CTovVar& serverAddress, CTovVar file, CTovVar packetSize, uint8_t sendOnly)
{
  bool result = true;
  CTovVar path = Trim(file);
  if (path.IsText() && path.Length() > 0 && !ApplyReplicationFile(path)) {
    Notice("Erro no processamento do arquivo de replicação");
    return false;
  }
  CTovVar address = Trim(serverAddress);
  if (!address.IsText() || address.Length() == 0)
    return result;
  result = false;
  auto* client = new CTRplClient();
  CTStatic* statusLabel = nullptr;
  CTStatic* timesLabel = nullptr;
  CTovSta* status = OpenStatus(Format("Conectando a: %s", serverAddress.GetText()), &statusLabel, &timesLabel);
  gReplicationDone = 0;
  CTovThRplClient run(client, status, statusLabel, timesLabel, serverAddress, packetSize.ToInt(), sendOnly);
  if (run.Start()) {
    WaitInPrivateLoop(gReplicationDone);
    run.Join();
    result = gReplicationResult != 0;
  }
  status->Close();
  DisposeClient(client);
  return result;
}

CTovVar RequestReplicationId(CTovVar serverAddress, CTovVar number, CTovVar name, CTovVar identity)
{
  auto* client = new CTRplClient();
  gReplicationDone = 0;
  int32_t obtained = 0;
  CTovThRplClientID request(serverAddress, number.ToInt(), name, identity, client);
  if (request.Start()) {
    WaitInPrivateLoop(gReplicationDone);
    request.Join();
    obtained = gReplicationResult;
  }
  DisposeClient(client);
  return CTovVar(int(obtained));
}

bool ApplyReplicationFile(CTovVar path)
{
  CTStatic* label = nullptr;
  CTovSta* status = OpenStatus(CTovVar("Lendo o arquivo"), &label, nullptr);
  bool ok = true;
  FILE* f = std::fopen(path.GetText(), "rb");
  if (!f) {
    status->Close();
    return false;
  }
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  CTovFileInStream stream(f, true);
  for (int32_t n = 1;; ++n) {
    const long before = std::ftell(f);
    if (before >= size)
      break;
    CTovVar value = ReadVarFromStream(stream);
    if (!value.IsText() || value.Length() == 0) {
      // A file cut short or holding something else is damaged, not finished.
      ok = value.IsText() && stream.Ok();
      break;
    }
    label->SetLabel(ToWx(Format("Lendo pacote %d", n).GetText()));
    status->Update();
    if (!ApplyReplicationPacket(value, false, nullptr, nullptr)) {
      ok = false;
      break;
    }
  }
  stream.Close();
  status->Close();
  return ok;
}
