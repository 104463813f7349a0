#include "base/mail.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include <wx/socket.h>
#include <wx/url.h>
#include <wx/utils.h>

#include "base/base64.h"
#include "base/format.h"
#include "base/text.h"
#include "platform/textconv.h"

const char* const kMailBoundary = "_-_-_-_34abdf20302993ACD_===_";

namespace {

// A server that never ends a line, or a reply that never ends, must not fill
// the memory or the log: one reply, every line of it, holds at most this,
// far above what any real server sends (RFC 5321 allows 512 bytes a line).
const size_t kMaxReplyBytes = 64 * 1024;
const int kMaxReplyLines = 1000;
// A server that drips a byte now and then never trips the socket's idle
// time-out; the whole exchange must still end.
std::atomic<int32_t> gDeadlineMs{kDefaultSmtpDeadlineMs};

// The bytes of a text value; other tags have none.
CTovVar TextFrom(const std::string& bytes)
{
  CTovVar out("");
  if (!bytes.empty())
    out.AppendText(bytes.data(), int32_t(bytes.size()));
  return out;
}

void AppendTo(CTovVar& target, const CTovVar& text)
{
  if (!target.IsText())
    target = CTovVar("");
  std::string_view bytes = text.TextView();
  if (!bytes.empty())
    target.AppendText(bytes.data(), int32_t(bytes.size()));
}

bool HasLineBreak(const CTovVar& v)
{
  std::string s = VarBytes(v);
  return s.find_first_of("\r\n") != std::string::npos;
}

void LogReply(CTovVar* log, const CTovVar& reply)
{
  if (log == nullptr || reply.Length() <= 0)
    return;
  AppendTo(*log, reply);
  log->AppendChar('\n');
}

// A line that begins with "." gets a second one, so that no line of the
// message can end the data early (the server removes the extra dot).
std::string DotStuffed(const std::string& text)
{
  std::string out;
  out.reserve(text.size() + text.size() / 64 + 8);
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && c == '.')
      out += '.';
    out += c;
    lineStart = c == '\n';
  }
  return out;
}

bool IsDomainName(const std::string& name)
{
  if (name.empty() || name.find('.') == std::string::npos || name.front() == '.' || name.front() == '-' ||
      name.back() == '.' || name.back() == '-')
    return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok)
      return false;
  }
  return true;
}

// Splits "host:port"; without a valid port the whole text is the host.
void SplitHostPort(const std::string& text, std::string& host, unsigned short& port)
{
  host = text;
  port = 0;
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 >= text.size() || text.size() - colon - 1 > 5)
    return;
  unsigned value = 0;
  for (size_t i = colon + 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9')
      return;
    value = value * 10 + unsigned(text[i] - '0');
  }
  if (value == 0 || value > 65535)
    return;
  host = text.substr(0, colon);
  port = static_cast<unsigned short>(value);
}

}  // namespace

// ---- MailMessage ------------------------------------------------------------

void MailMessage::AddHeaderLine(const CTovVar& line) { m_headers.push_back(TextFrom(VarBytes(line))); }

void MailMessage::AddBodyLine(const CTovVar& line)
{
  AppendTo(m_body, line);
  m_body.AppendChar('\n');
}

CTovVar MailMessage::GetFullText() const
{
  std::string out;
  for (const CTovVar& h : m_headers) {
    out += VarBytes(h);
    out += "\r\n";
  }
  out += "\r\n";
  // CR LF first becomes LF, so that every line end, whichever form it had,
  // comes out as exactly one CR LF.
  std::string body = VarBytes(m_body);
  std::string lf;
  lf.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n')
      continue;
    lf += body[i];
  }
  for (char c : lf) {
    if (c == '\n')
      out += '\r';
    out += c;
  }
  return TextFrom(out);
}

MailMessage ComposeMail(const MailArgs& args)
{
  const std::string boundary = kMailBoundary;
  MailMessage message;
  message.AddHeaderLine(TextFrom("From: " + VarBytes(args.from)));
  message.AddHeaderLine(TextFrom("To: " + VarBytes(args.to)));
  message.AddHeaderLine(TextFrom("Subject: =?iso-8859-1?B?" + VarBytes(Base64Encode(args.subject, false)) + "?="));
  message.AddHeaderLine(CTovVar("MIME-Version: 1.0"));
  message.AddHeaderLine(TextFrom("Content-Type: multipart/alternative;\tboundary=\"" + boundary + "\""));

  std::string body = "--" + boundary + "\r\n";
  // The part always gets its header and the empty line: without them a mail
  // reader takes the body's first line for a part header and drops it.
  if (args.isHtml)
    body += "Content-Type: text/html; charset=iso-8859-1\r\n\r\n";
  else
    body += "Content-Type: text/plain; charset=iso-8859-1\r\n\r\n";
  body += VarBytes(args.body);
  body += "\r\n--" + boundary + "--\r\n";
  message.AddBodyLine(TextFrom(body));
  return message;
}

void SetSmtpDeadline(int32_t ms) { gDeadlineMs = ms > 0 ? ms : kDefaultSmtpDeadlineMs; }

int32_t SmtpDeadline() { return gDeadlineMs; }

bool SendMail(MailArgs args)
{
  if (args.log != nullptr)
    *args.log = CTovVar("");
  // A line break in an address or a header value would let the caller's data
  // write its own headers or SMTP commands.
  if (HasLineBreak(args.to) || HasLineBreak(args.from))
    return false;

  MailMessage message = ComposeMail(args);

  wxSMTP smtp;
  smtp.SetSenderName(CTovVar(""));
  smtp.SetSenderAddress(args.from);
  smtp.AddRecipient(args.to);
  smtp.SetFlags(wxSOCKET_BLOCK);

  auto timedOut = [&] {
    if (args.log == nullptr)
      return false;
    if (smtp.TimedOut())
      AppendTo(*args.log, CTovVar("Tempo esgotado na comunicação com o servidor de e-mail.\n"));
    else if (smtp.ReplyTooLong())
      AppendTo(*args.log, CTovVar("Resposta grande demais do servidor de e-mail.\n"));
    return false;
  };
  if (!smtp.Connect(args.server, nullptr))
    return timedOut();
  if (!VarBytes(args.user).empty() && !smtp.AuthLogin(args.user, args.password, nullptr))
    return timedOut();

  CTovVar replies("");
  bool sent = smtp.Send(message, &replies);
  if (args.log != nullptr)
    AppendTo(*args.log, replies);
  smtp.Close();
  if (!sent)
    timedOut();
  return sent;
}

// ---- wxSMTP -------------------------------------------------------------------

wxIMPLEMENT_DYNAMIC_CLASS(wxSMTP, wxProtocol);

wxSMTP::wxSMTP() : m_senderName("Anonymous"), m_senderAddress("anonymous@localhost")
{
  Notify(false);
  SetFlags(wxSOCKET_NONE);
}

wxSMTP::~wxSMTP() = default;

bool wxSMTP::Fail()
{
  Close();
  return false;
}

bool wxSMTP::Connect(const wxString& host) { return Connect(TextFrom(FromWx(host)), nullptr); }

int32_t wxSMTP::RemainingMs()
{
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) {
    m_timedOut = true;
    return 0;
  }
  return int32_t(std::min<int64_t>(left.count(), int64_t(GetTimeout()) * 1000));
}

bool wxSMTP::Connect(const CTovVar& host, CTovVar* log)
{
  m_broken = false;
  m_timedOut = false;
  m_replyTooLong = false;
  m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(gDeadlineMs.load());
  std::string name;
  unsigned short port = 0;
  SplitHostPort(VarBytes(host), name, port);

  wxIPV4address address;
  if (name.empty() || !address.Hostname(ToWx(name))) {
    m_error = wxPROTO_NETERR;
    return false;
  }
  if (port != 0)
    address.Service(port);
  else if (!address.Service(wxT("smtp")))
    address.Service(25);  // no services database on this machine

  bool connected = wxSocketClient::Connect(address, false);
  if (!connected) {
    int32_t wait = RemainingMs();
    connected = wait > 0 && WaitOnConnect(wait / 1000, wait % 1000) && IsConnected();
    if (!connected)
      RemainingMs();
  }
  if (!connected) {
    m_error = wxPROTO_CONNERR;
    m_broken = true;
    return Fail();
  }

  CTovVar reply;
  bool ok = ReadReply(&reply);
  LogReply(log, reply);
  if (!ok)
    return Fail();

  ok = SendCommand(Format("EHLO %s", HeloName().GetText()), &reply);
  LogReply(log, reply);
  if (!ok)
    return Fail();
  return true;
}

// Servers refuse an EHLO without a name; a machine without a domain name
// introduces itself by its address, as SMTP wants it.
CTovVar wxSMTP::HeloName()
{
  if (!VarBytes(m_senderName).empty())
    return m_senderName;
  std::string host = FromWx(wxGetFullHostName());
  if (IsDomainName(host))
    return TextFrom(host);
  wxIPV4address local;
  if (GetLocal(local))
    return TextFrom("[" + FromWx(local.IPAddress()) + "]");
  return CTovVar("[127.0.0.1]");
}

bool wxSMTP::AuthLogin(const CTovVar& user, const CTovVar& password, CTovVar* log)
{
  // The credentials go on one line each: a wrapped Base64 text would split a
  // long password over two commands.
  const CTovVar steps[] = {CTovVar("AUTH LOGIN"), Base64Encode(user, false), Base64Encode(password, false)};
  for (const CTovVar& command : steps) {
    CTovVar reply;
    bool ok = SendCommand(command, &reply);
    LogReply(log, reply);
    if (!ok)
      return Fail();
  }
  return true;
}

bool wxSMTP::Send(const MailMessage& message, CTovVar* log)
{
  bool unsafe = HasLineBreak(m_senderAddress);
  for (const CTovVar& r : m_recipients)
    unsafe = unsafe || HasLineBreak(r);
  for (const CTovVar& h : message.HeaderLines())
    unsafe = unsafe || HasLineBreak(h);
  if (unsafe) {
    m_error = wxPROTO_INVVAL;
    return Fail();
  }

  CTovVar reply;
  auto step = [&](const CTovVar& command) {
    bool ok = SendCommand(command, &reply);
    LogReply(log, reply);
    return ok;
  };
  if (!step(Format("MAIL FROM: <%s>", m_senderAddress.GetText())))
    return Fail();
  for (const CTovVar& recipient : m_recipients) {
    if (!step(Format("RCPT TO: <%s>", recipient.GetText())))
      return Fail();
  }
  if (!step(CTovVar("DATA")))
    return Fail();

  std::string data = DotStuffed(VarBytes(message.GetFullText()));
  data += "\r\n.\r\n";
  if (!WriteAll(data.data(), data.size()))
    return Fail();
  bool ok = ReadReply(&reply);
  LogReply(log, reply);
  if (!ok)
    return Fail();
  return true;
}

bool wxSMTP::SendCommand(const CTovVar& command, CTovVar* reply)
{
  if (reply != nullptr)
    *reply = CTovVar("");
  if (HasLineBreak(command)) {
    m_error = wxPROTO_INVVAL;
    return false;
  }
  std::string line = VarBytes(command);
  line += "\r\n";
  if (!WriteAll(line.data(), line.size()))
    return false;
  return ReadReply(reply);
}

bool wxSMTP::RefuseLongReply()
{
  // The rest of the reply is still coming: the exchange is out of step.
  m_replyTooLong = true;
  m_error = wxPROTO_PROTERR;
  m_broken = true;
  return false;
}

bool wxSMTP::ReadReply(CTovVar* reply)
{
  CTovVar all("");
  CTovVar line("");
  bool ok = true;
  size_t room = kMaxReplyBytes;
  for (int count = 0;; ++count) {
    if (count == kMaxReplyLines) {
      ok = RefuseLongReply();
      break;
    }
    if (!ReadLineBytes(line, room)) {
      ok = false;
      break;
    }
    if (count > 0)
      all.AppendChar('\n');
    AppendTo(all, line);
    // "250-..." announces more lines; the last one carries the verdict.
    if (line.Length() < 4 || line.GetChar(3) != '-')
      break;
  }
  if (reply != nullptr)
    *reply = all;
  if (!ok)
    return false;
  if (line.Length() > 0 && static_cast<unsigned char>(line.GetChar(0)) > '3') {
    m_error = wxPROTO_PROTERR;
    return false;
  }
  return true;
}

// Bytes up to LF, without the line end; the bytes of the reply are kept as
// they came (the toolkit's reader would force them through ASCII). The line
// end included, at most room bytes are taken, and room keeps what is left.
bool wxSMTP::ReadLineBytes(CTovVar& line, size_t& room)
{
  line = CTovVar("");
  char buffer[4096];
  for (;;) {
    if (room == 0)
      return RefuseLongReply();
    int32_t wait = RemainingMs();
    if (wait == 0)
      break;
    if (!WaitForRead(wait / 1000, wait % 1000)) {
      RemainingMs();
      break;
    }
    // Only what belongs to this line is taken from the socket: what follows
    // stays there for the next reader.
    Peek(buffer, wxUint32(std::min(sizeof buffer, room)));
    size_t available = LastCount();
    if (available == 0)
      break;  // the server closed the connection
    const void* lf = std::memchr(buffer, '\n', available);
    size_t take = lf ? size_t(static_cast<const char*>(lf) - buffer) + 1 : available;
    Read(buffer, wxUint32(take));
    if (LastCount() != take)
      break;
    room -= take;
    line.AppendText(buffer, int32_t(take));
    if (lf != nullptr) {
      line.AppendText(nullptr, -1);
      if (line.Length() > 0 && line.GetChar(line.Length() - 1) == '\r')
        line.AppendText(nullptr, -1);
      return true;
    }
  }
  m_error = wxPROTO_NETERR;
  m_broken = true;
  return false;
}

bool wxSMTP::WriteAll(const char* bytes, size_t count)
{
  while (count > 0) {
    int32_t wait = RemainingMs();
    if (wait == 0 || !WaitForWrite(wait / 1000, wait % 1000)) {
      RemainingMs();
      m_error = wxPROTO_NETERR;
      m_broken = true;
      return false;
    }
    Write(bytes, wxUint32(count));
    size_t written = LastWriteCount();
    if (written == 0) {
      m_error = wxPROTO_NETERR;
      m_broken = true;
      return false;
    }
    bytes += written;
    count -= written;
  }
  return true;
}

bool wxSMTP::Close()
{
  if (IsConnected() && !m_broken && WriteAll("QUIT\r\n", 6)) {
    CTovVar reply;
    ReadReply(&reply);
  } else if (IsConnected() && m_replyTooLong) {
    // The rest of the long reply stands before QUIT's: it is said, not awaited.
    WriteAll("QUIT\r\n", 6);
  }
  m_broken = false;
  return wxProtocol::Close();
}

bool wxSMTP::Abort()
{
  wxProtocol::Close();
  return true;
}

wxInputStream* wxSMTP::GetInputStream(const wxString& WXUNUSED(path))
{
  Notify(false);
  // Blocking is kept: a socket used off the main thread needs it.
  SetFlags(wxSOCKET_WAITALL | (GetFlags() & wxSOCKET_BLOCK));
  return new wxSMTPStream(*this);
}

// ---- wxSMTPStream -------------------------------------------------------------

wxSMTPStream::wxSMTPStream(wxSMTP& smtp) : wxSocketInputStream(smtp), m_smtp(&smtp) {}

wxSMTPStream::~wxSMTPStream() { m_smtp->Abort(); }

size_t wxSMTPStream::OnSysRead(void* buffer, size_t size)
{
  if (m_limit != 0 && m_read >= m_limit) {
    m_lasterror = wxSTREAM_EOF;
    return 0;
  }
  size_t got = wxSocketInputStream::OnSysRead(buffer, size);
  m_read += got;
  return got;
}

// ---- registration under the protocol name "smtp" ---------------------------------

namespace {

// The toolkit links protocol entries into the URL class's list and never
// unlinks them; ours leaves the list when its object is destroyed at exit.
class UrlProtocolList : public wxURL {
 public:
  static void Unlink(wxProtoInfo* entry, wxProtoInfo* next)
  {
    if (ms_protocols == entry)
      ms_protocols = next;
  }
};

class SmtpProtoInfo : public wxProtoInfo {
 public:
  SmtpProtoInfo() : wxProtoInfo(wxT("smtp"), wxT("smtp"), true, wxCLASSINFO(wxSMTP)) {}
  ~SmtpProtoInfo() override { UrlProtocolList::Unlink(this, next); }
};

SmtpProtoInfo gSmtpProtocol;

}  // namespace
