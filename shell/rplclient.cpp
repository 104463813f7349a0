// The replication protocol client over the toolkit's socket.
#include "shell/rplclient.h"

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <wx/thread.h>

#include "base/dates.h"
#include "base/files.h"
#include "base/format.h"
#include "base/text.h"
#include "database/tovtable.h"
#include "platform/textconv.h"

namespace {

const uint8_t kFrameStart[4] = {0xAD, 0xDE, 0xED, 0xFE};
const uint8_t kFrameEnd[4] = {0xED, 0xFE, 0xAD, 0xDE};
const uint32_t kDiscardPiece = 10240;
const uint32_t kReadPiece = 1 << 16;

void PutUInt32(uint8_t* out, uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    out[i] = uint8_t(v >> (8 * i));
}

uint32_t GetUInt32(const uint8_t* in)
{
  return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

// A command's reply may wait for the server to build a packet; a frame may
// be large on a slow line.
std::atomic<int32_t> gCommandDeadlineMs{120000};
std::atomic<int32_t> gFrameDeadlineMs{600000};

}  // namespace

// ---- the stream ---------------------------------------------------------------------------------

CTRplClientStream::CTRplClientStream(CTRplClient* owner) : wxSocketInputStream(*owner), client(owner) {}

CTRplClientStream::~CTRplClientStream()
{
  if (client)
    client->Abort();
}

size_t CTRplClientStream::OnSysRead(void* buffer, size_t size)
{
  if (limit != 0 && consumed >= limit)
    return 0;
  size_t n = wxSocketInputStream::OnSysRead(buffer, size);
  consumed += uint32_t(n);
  return n;
}

// ---- the client ---------------------------------------------------------------------------------

CTRplClient::CTRplClient()
{
  // The socket is driven by blocking calls from the replication thread: no
  // events, and the toolkit's socket layer set up on the GUI thread first.
  if (wxIsMainThread())
    wxSocketBase::Initialize();
  SetNotify(0);
  Notify(false);
  SetFlags(wxSOCKET_BLOCK);
}

CTRplClient::~CTRplClient() { Close(); }

bool CTRplClient::Close()
{
  if (IsConnected())
    Command(CTovVar("QUIT"));
  return wxSocketBase::Close();
}

void CTRplClient::SplitAddress(const char* text, std::string& host, uint16_t& port)
{
  std::string all = text ? text : "";
  size_t colon = all.find(':');
  port = kReplicationDefaultPort;
  if (colon == std::string::npos) {
    host = all;
    return;
  }
  host = all.substr(0, colon);
  int value = std::atoi(all.c_str() + colon + 1);
  if (value > 0 && value <= 65535)
    port = uint16_t(value);
}

bool CTRplClient::Connect(const wxString& host) { return Connect(FromWx(host).c_str()); }

bool CTRplClient::Connect(const char* text)
{
  std::string host;
  uint16_t port = kReplicationDefaultPort;
  SplitAddress(text, host, port);
  if (host.empty())
    return false;
  wxIPV4address address;
  if (!address.Hostname(ToWx(host)) || !address.Service(port))
    return false;
  return Connect(address, true);
}

bool CTRplClient::Connect(const wxSockAddress& address, bool wait)
{
  BeginExchange(gCommandDeadlineMs);
  // The toolkit waits for the connection in whole seconds.
  const int64_t left = deadline_ - SteadyMs();
  SetTimeout(long(left > 1000 ? (left + 999) / 1000 : 1));
  if (!wxSocketClient::Connect(address, wait) || !IsConnected()) {
    if (SteadyMs() >= deadline_)
      timedOut_ = true;
    return false;
  }
  if (ReadReply(nullptr)) {
    // Only the low 32 bits of the database number are said.
    CTovTable table;
    int64_t number = table.GenId("BANCO_DADOS", 0);
    CTovVar reply;
    if (SendLine(Format("HELO %d", int(int32_t(uint32_t(uint64_t(number))))), reply)) {
      return true;
    }
  }
  Close();
  return false;
}

void CTRplClient::SetDeadlines(int32_t commandMs, int32_t frameMs)
{
  gCommandDeadlineMs = commandMs;
  gFrameDeadlineMs = frameMs;
}

const char* CTRplClient::TimeoutText()
{
  return "O servidor de replicação não respondeu a tempo.\nA conexão foi encerrada.";
}

CTovVar CTRplClient::FrameRefusedText()
{
  return Format("O servidor de replicação enviou um pacote maior que %d MB.\nA conexão foi encerrada.",
                int(kMaxFrameBytes >> 20));
}

void CTRplClient::BeginExchange(int32_t ms) { deadline_ = SteadyMs() + ms; }

bool CTRplClient::WaitReady(bool forWriting)
{
  if (!IsConnected())
    return false;
  pollfd p{};
  p.fd = int(GetSocket());
  p.events = forWriting ? POLLOUT : POLLIN;
  for (;;) {
    const int64_t left = deadline_ - SteadyMs();
    if (left <= 0)
      break;
    int k = ::poll(&p, 1, int(left > 1000000 ? 1000000 : left));
    if (k > 0)
      return true;
    if (k < 0 && errno != EINTR)
      return false;
  }
  timedOut_ = true;
  wxSocketBase::Close();
  return false;
}

wxInputStream* CTRplClient::GetInputStream(const wxString&)
{
  auto* stream = new CTRplClientStream(this);
  Notify(false);
  SetFlags(wxSOCKET_WAITALL);
  SetTimeout(600);
  return stream;
}

bool CTRplClient::IsSuccess(const CTovVar& line)
{
  const char* text = line.IsText() ? line.GetText() : "";
  return int8_t(text[0]) <= 0x33;
}

bool CTRplClient::ReadExactly(void* data, uint32_t n)
{
  // Only what has arrived is taken at a time, so that the deadline is looked
  // at between the pieces of a server that trickles.
  const wxSocketFlags flags = GetFlags();
  SetFlags(flags & ~wxSOCKET_WAITALL);
  auto* p = static_cast<char*>(data);
  bool ok = true;
  while (n > 0) {
    if (!WaitReady(false)) {
      ok = false;
      break;
    }
    Read(p, n);
    uint32_t got = LastCount();
    if (Error() || got == 0) {
      ok = false;
      break;
    }
    p += got;
    n -= got;
  }
  SetFlags(flags);
  return ok;
}

bool CTRplClient::WriteAll(const void* data, uint32_t n)
{
  const wxSocketFlags flags = GetFlags();
  SetFlags(flags & ~wxSOCKET_WAITALL);
  auto* p = static_cast<const char*>(data);
  bool ok = true;
  while (n > 0) {
    if (!WaitReady(true)) {
      ok = false;
      break;
    }
    Write(p, n);
    uint32_t done = LastCount();
    if (Error() || done == 0) {
      ok = false;
      break;
    }
    p += done;
    n -= done;
  }
  SetFlags(flags);
  return ok;
}

bool CTRplClient::ReadReply(CTovVar* out)
{
  // A line ends with CR LF only; a lone LF stays in the text. Bytes are kept
  // as they come.
  std::string line;
  bool ended = false;
  while (!ended) {
    char c;
    if (!ReadExactly(&c, 1))
      break;
    if (c == '\n' && !line.empty() && line.back() == '\r') {
      line.pop_back();
      ended = true;
    } else {
      line += c;
      if (int32_t(line.size()) > kMaxReplyLine)
        break;
    }
  }
  if (out)
    *out = BytesToText(line.data(), int32_t(line.size()));
  if (!ended)
    return false;
  return int8_t(line.empty() ? 0 : line[0]) <= 0x33;
}

bool CTRplClient::Command(const CTovVar& text)
{
  CTovVar reply;
  return CommandWithReply(text, reply);
}

bool CTRplClient::CommandWithReply(const CTovVar& text, CTovVar& reply)
{
  BeginExchange(gCommandDeadlineMs);
  return SendLine(text, reply);
}

bool CTRplClient::SendLine(const CTovVar& text, CTovVar& reply)
{
  reply = CTovVar("");
  std::string line = text.IsText() ? text.GetText() : "";
  line += "\r\n";
  if (!WriteAll(line.data(), uint32_t(line.size())))
    return false;
  return ReadReply(&reply);
}

bool CTRplClient::WriteFrame(const CTovVar& payload)
{
  const uint32_t n = payload.IsText() ? uint32_t(payload.Length()) : 0;
  uint8_t head[8];
  std::memcpy(head, kFrameStart, 4);
  PutUInt32(head + 4, n);
  uint8_t tail[8];
  std::memcpy(tail, kFrameEnd, 4);
  PutUInt32(tail + 4, 0);
  SetFlags(GetFlags() | wxSOCKET_WAITALL);
  // The reply line that follows the frame belongs to the same exchange.
  BeginExchange(gFrameDeadlineMs);
  return WriteAll(head, 8) && (n == 0 || WriteAll(payload.GetText(), n)) && WriteAll(tail, 8);
}

bool CTRplClient::ReadFrame(CTovVar& payload, uint32_t capacity)
{
  payload = CTovVar("");
  frameRefused_ = false;
  SetFlags(GetFlags() | wxSOCKET_WAITALL);
  BeginExchange(gFrameDeadlineMs);
  uint8_t head[8];
  if (!ReadExactly(head, 8) || std::memcmp(head, kFrameStart, 4) != 0)
    return false;
  const uint32_t n = GetUInt32(head + 4);
  frameRefused_ = n > kMaxFrameBytes;
  if (frameRefused_) {
    // Cut off without QUIT: the rest of the frame would stand in its way.
    wxSocketBase::Close();
    return false;
  }
  const uint32_t keep = n < capacity ? n : capacity;
  // Grown piece by piece: an announced size costs memory only once its
  // bytes have arrived.
  std::string bytes;
  while (bytes.size() < keep) {
    uint32_t want = keep - uint32_t(bytes.size());
    if (want > kReadPiece)
      want = kReadPiece;
    size_t old = bytes.size();
    bytes.resize(old + want);
    if (!ReadExactly(&bytes[old], want))
      return false;
  }
  std::vector<char> scrap(kDiscardPiece);
  for (uint32_t left = n - keep; left > 0;) {
    uint32_t want = left < kDiscardPiece ? left : kDiscardPiece;
    if (!ReadExactly(scrap.data(), want))
      return false;
    left -= want;
  }
  uint8_t tail[8];
  if (!ReadExactly(tail, 8) || std::memcmp(tail, kFrameEnd, 4) != 0)
    return false;
  payload = BytesToText(bytes.data(), int32_t(bytes.size()));
  return true;
}
