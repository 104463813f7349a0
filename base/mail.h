#pragma once
// E-mail: a MIME message with an encoded subject and one alternative part,
// and the small SMTP client that delivers it (EHLO, AUTH LOGIN, MAIL FROM,
// RCPT TO, DATA, QUIT). Nothing is shown to the user: every failure returns
// false, and the server's replies to the mail transaction go to a log text.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <wx/protocol/protocol.h>
#include <wx/sckstrm.h>

#include "base/tovvar.h"

// Boundary between the parts of every message SendMail composes.
extern const char* const kMailBoundary;

struct MailArgs {
  CTovVar to;        // one recipient address, also the "To:" header
  CTovVar subject;   // CP1252; sent as one Base64 encoded word
  CTovVar body;      // HTML when isHtml
  CTovVar server;    // host name or address; "host:port" chooses a port other than smtp (25)
  CTovVar from;      // sender address, also the "From:" header
  bool isHtml = false;
  CTovVar user;      // empty: no authentication
  CTovVar password;
  CTovVar* log = nullptr;  // receives the server's replies to the mail transaction
};

// Header lines plus one body text.
class MailMessage {
 public:
  void AddHeaderLine(const CTovVar& line);
  // Appends the line and "\n".
  void AddBodyLine(const CTovVar& line);

  const std::vector<CTovVar>& HeaderLines() const { return m_headers; }
  const CTovVar& Body() const { return m_body; }

  // Every header line and CR LF, an empty line, then the body with each line
  // end made CR LF.
  CTovVar GetFullText() const;

 private:
  std::vector<CTovVar> m_headers;
  CTovVar m_body{""};
};

// The message SendMail sends for these arguments.
MailMessage ComposeMail(const MailArgs& args);

// Sends one message; true when the server accepted it. Blocks the calling
// thread for the whole exchange, at most for the deadline below (a log then
// ends with the Portuguese reason, as it does after a reply longer than one
// reply may be). The connection always ends with QUIT.
bool SendMail(MailArgs args);

// The whole exchange of one connection (connect, greeting, commands and
// their replies) ends within the deadline, besides the socket's idle
// time-out of each wait. Process-wide; 0 or less restores the default.
const int32_t kDefaultSmtpDeadlineMs = 300000;
void SetSmtpDeadline(int32_t ms);
int32_t SmtpDeadline();

class wxSMTP : public wxProtocol {
 public:
  wxSMTP();
  ~wxSMTP() override;

  // Resolves the host ("host" or "host:port"), connects, reads the greeting
  // and sends EHLO. With a log, the replies are appended to it.
  bool Connect(const CTovVar& host, CTovVar* log);
  // The toolkit's form, used when the protocol is reached by its name.
  bool Connect(const wxString& host) override;
  using wxProtocol::Connect;

  bool AuthLogin(const CTovVar& user, const CTovVar& password, CTovVar* log);

  // MAIL FROM the sender address, RCPT TO every recipient, DATA and the
  // message. With a log, each reply line is appended followed by "\n".
  bool Send(const MailMessage& message, CTovVar* log);

  // Writes the command and CR LF, then reads the reply. A command holding CR
  // or LF is refused (it would smuggle in a second command).
  bool SendCommand(const CTovVar& command, CTovVar* reply);

  // Reads one reply, every line of a multi-line reply included (they are
  // joined by "\n" into reply); true when its last line begins with a code
  // below 4 (an empty line counts as success). A reply longer than 64 KiB,
  // or of more than 1000 lines, fails (ReplyTooLong) with what fitted in
  // reply, and leaves the connection to be closed without waiting for QUIT's
  // reply.
  bool ReadReply(CTovVar* reply);

  // Sends QUIT when connected, then closes the socket.
  bool Close() override;
  bool Abort() override;
  wxInputStream* GetInputStream(const wxString& path) override;
  wxString GetContentType() const override { return wxString(); }
  wxProtocolError GetError() const override { return m_error; }
  // The exchange ran out of time (SmtpDeadline from Connect on).
  bool TimedOut() const { return m_timedOut; }
  // A reply went on beyond what one reply may hold.
  bool ReplyTooLong() const { return m_replyTooLong; }

  // Name sent with EHLO; empty: this machine's name (or its address literal).
  void SetSenderName(const CTovVar& name) { m_senderName = name; }
  const CTovVar& GetSenderName() const { return m_senderName; }
  void SetSenderAddress(const CTovVar& address) { m_senderAddress = address; }
  const CTovVar& GetSenderAddress() const { return m_senderAddress; }
  void AddRecipient(const CTovVar& address) { m_recipients.push_back(address); }
  const std::vector<CTovVar>& GetRecipients() const { return m_recipients; }

 private:
  bool ReadLineBytes(CTovVar& line, size_t& room);
  // Marks a reply longer than one reply may be; false.
  bool RefuseLongReply();
  bool WriteAll(const char* bytes, size_t count);
  bool Fail();
  CTovVar HeloName();
  // Milliseconds the next wait may take; 0 once the deadline has passed.
  int32_t RemainingMs();

  CTovVar m_senderName;
  CTovVar m_senderAddress;
  std::vector<CTovVar> m_recipients;
  wxProtocolError m_error = wxPROTO_NOERR;
  // The connection broke: Close must not wait for a reply to QUIT.
  bool m_broken = false;
  bool m_timedOut = false;
  bool m_replyTooLong = false;
  std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::time_point::max();

  wxDECLARE_DYNAMIC_CLASS_NO_COPY(wxSMTP);
};

// Raw reading of the connection after a command, bounded by a byte limit.
class wxSMTPStream : public wxSocketInputStream {
 public:
  explicit wxSMTPStream(wxSMTP& smtp);
  // Aborts the owner's connection.
  ~wxSMTPStream() override;

  void SetLimit(size_t limit) { m_limit = limit; }
  size_t GetBytesRead() const { return m_read; }
  size_t GetSize() const override { return m_limit; }

 protected:
  size_t OnSysRead(void* buffer, size_t size) override;

 private:
  wxSMTP* m_smtp;
  size_t m_limit = 0;  // 0: none
  size_t m_read = 0;
};
