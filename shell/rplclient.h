#pragma once
// The connection to a replication server: command lines of ASCII text ended
// by CR LF, one reply line each (a success when its first byte, as a signed
// byte, is at most '3'), and packets carried in the toolkit's message frames:
//
//   AD DE ED FE | n (uint32, little-endian) | n payload bytes | ED FE AD DE | 00 00 00 00
//
// The conversation: greeting, "HELO <database number>", then the run's
// commands (GETID, GETFINALCOUNT, GETDATA, GETLASTUPDATE, PUTDATA) or a
// number request (CREATEID), and "QUIT" when the connection is closed.
//
// Used by one thread at a time: made on the GUI thread, then driven by the
// replication thread with blocking calls.
//
// Every exchange has an overall deadline, whatever the server trickles in
// meanwhile: connecting with its greeting and HELO, a command with its reply
// line, a frame (with the reply line that follows a frame sent). A server
// that misses it is cut off (no QUIT: it would wait again) and TimedOut()
// tells the caller, who shows TimeoutText().

#include <cstdint>

#include <wx/protocol/protocol.h>
#include <wx/sckstrm.h>

#include "base/tovvar.h"
#include "database/rplpacket.h"

constexpr uint16_t kReplicationDefaultPort = 2500;

// Lines longer than this are taken as a broken conversation.
constexpr int32_t kMaxReplyLine = 65536;

// Frames longer than the longest packet are refused, whatever the server
// announced: the frame's own 16 bytes are all it adds.
constexpr uint32_t kMaxFrameBytes = uint32_t(kMaxPacketBytes);

class CTRplClient;

// The stream the toolkit's protocol interface asks for: reads the socket up
// to a limit (0: none).
class CTRplClientStream : public wxSocketInputStream {
 public:
  explicit CTRplClientStream(CTRplClient* client);
  ~CTRplClientStream() override;
  size_t GetSize() const override { return limit; }
  void SetLimit(uint32_t bytes) { limit = bytes; }

  CTRplClient* client;
  uint32_t limit = 0;
  uint32_t consumed = 0;

 protected:
  size_t OnSysRead(void* buffer, size_t size) override;
};

class CTRplClient : public wxProtocol {
 public:
  CTRplClient();
  ~CTRplClient() override;

  // Sends "QUIT" while connected, then closes the socket.
  bool Close() override;
  // Connects; reads the greeting and says "HELO <number of this database>".
  // On a failed greeting or HELO the connection is closed and false returned.
  bool Connect(const wxSockAddress& address, bool wait = true) override;
  // "host", "host:port"; a port that does not read as a non-zero number is 2500.
  bool Connect(const wxString& host) override;
  bool Connect(const char* host);
  bool Abort() override { return Close(); }
  wxInputStream* GetInputStream(const wxString& path) override;
  wxString GetContentType() const override { return wxString(); }
  wxProtocolError GetError() const override { return wxProtocolError(errorCode_); }

  // One reply line (without its CR LF) into out when given; true on success.
  // The line is returned even when it is not a success.
  bool ReadReply(CTovVar* out);
  // Sends the text and CR LF, then reads the reply line.
  bool Command(const CTovVar& text);
  bool CommandWithReply(const CTovVar& text, CTovVar& reply);

  // One frame with these bytes.
  bool WriteFrame(const CTovVar& payload);
  // One frame into a buffer of capacity bytes: the first capacity bytes of
  // the payload are kept, the rest is read and dropped. The buffer only
  // grows with the bytes that really arrive. False on a wrong signature or
  // a frame cut short.
  bool ReadFrame(CTovVar& payload, uint32_t capacity);

  // The server missed the deadline of an exchange; the connection is closed.
  bool TimedOut() const { return timedOut_; }
  // The last frame read announced more than kMaxFrameBytes; the connection
  // is closed. The text says so.
  bool FrameRefused() const { return frameRefused_; }
  static CTovVar FrameRefusedText();
  static const char* TimeoutText();
  // Deadlines of the exchanges of every client, in milliseconds: commands
  // (and connecting), frames.
  static void SetDeadlines(int32_t commandMs, int32_t frameMs);

  // Splits "host[:port]" as Connect(host) does.
  static void SplitAddress(const char* text, std::string& host, uint16_t& port);
  // The first byte of a reply line, as a signed byte, is at most '3'.
  static bool IsSuccess(const CTovVar& line);

 private:
  bool WriteAll(const void* data, uint32_t n);
  bool ReadExactly(void* data, uint32_t n);
  // The line and its reply within the exchange already begun.
  bool SendLine(const CTovVar& text, CTovVar& reply);
  void BeginExchange(int32_t ms);
  // Waits until the socket can be read (or written) before the deadline;
  // past it the connection is cut off.
  bool WaitReady(bool forWriting);

  int32_t errorCode_ = 0;
  int64_t deadline_ = 0;  // steady clock, milliseconds
  bool timedOut_ = false;
  bool frameRefused_ = false;
};
