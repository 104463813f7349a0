// The replication protocol client against peers on 127.0.0.1: scripted
// peers that answer line by line (and misbehave on purpose), and the
// toolkit's own message frames read and written by a toolkit socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <wx/init.h>
#include <wx/socket.h>

#include "database/rpl_sites.h"
#include "childbound.h"
#include "rpl_test_server.h"
#include "shell/rplclient.h"

namespace {

using rplserver::Frame;
using rplserver::RecvLine;
using rplserver::SendAll;

// Copies the value's bytes by its length, so embedded NUL and high bytes survive the comparison;
// any value that is not text gives an empty string.
std::string S(const CTovVar& v) { return v.IsText() ? std::string(v.GetText(), size_t(v.Length())) : ""; }

// The toolkit's sockets need an application object (a console one here).
class Toolkit : public testing::Environment {
 public:
  // The console initializer comes before the socket subsystem, and TearDown undoes them in reverse
  // order.
  void SetUp() override
  {
    init_ = new wxInitializer();
    ASSERT_TRUE(init_->IsOk());
    ASSERT_TRUE(wxSocketBase::Initialize());
  }
  void TearDown() override
  {
    wxSocketBase::Shutdown();
    delete init_;
  }

 private:
  wxInitializer* init_ = nullptr;
};
// Registering at static initialization runs SetUp once before any test. googletest takes ownership
// of the environment, so nothing here deletes it.
testing::Environment* const gToolkit = testing::AddGlobalTestEnvironment(new Toolkit);

using rplserver::ScriptedPeer;

// The byte count 9 is the length of "220 ola\r\n"; the client only needs a success line before it
// sends HELO.
bool Greet(int fd) { return SendAll(fd, "220 ola\r\n", 9); }

TEST(RplClientBasics, AddressesAndTheSuccessTest)
{
  struct AddressCase {
    const char* text;
    const char* host;
    int port;
  };
  // The expected results keep the host and fall back to port 2500 when the port is missing, empty,
  // not numeric, zero or above 65535 (as in "h:70000").
  for (const AddressCase& c : {AddressCase{"servidor", "servidor", 2500}, {"servidor:3000", "servidor", 3000},
                               {"servidor:", "servidor", 2500}, {"servidor:abc", "servidor", 2500},
                               {"10.0.0.7:0", "10.0.0.7", 2500}, {"h:70000", "h", 2500}, {"", "", 2500}}) {
    std::string host;
    uint16_t port = 0;
    CTRplClient::SplitAddress(c.text, host, port);
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
  struct ReplyCase {
    const char* line;
    bool success;
  };
  // Per these expectations, lines starting with 0 to 3 count as success, and so do an empty line,
  // "-1" and lines starting with a byte above 0x7F. Lines starting with 4, 5, 9 or a letter do
  // not.
  for (const ReplyCase& c : {ReplyCase{"0", true}, {"200 ok", true}, {"3", true}, {"", true}, {"-1", true},
                             {"\x80 caf\xE9", true}, {"\xFF", true}, {"4", false}, {"500 erro", false},
                             {"9", false}, {"A", false}, {"OK", false}}) {
    EXPECT_EQ(CTRplClient::IsSuccess(CTovVar(c.line)), c.success) << c.line;
  }
}

TEST(RplClientConversation, LinesRepliesAndQuit)
{
  // The site's database number 5 is what the client puts after HELO, as the recorded "HELO 5"
  // shows.
  rpltest::Site site = rpltest::MakeSite("helo", 5);
  ScriptedPeer peer([](int fd, ScriptedPeer& p) {
    Greet(fd);
    // Each Expect takes one client line and answers it, and the && chain stops at the first
    // failure. The six answers go in turn to HELO, GETID, X, Y, Z and QUIT.
    p.Expect(fd, "250 ok") && p.Expect(fd, "200 5") && p.Expect(fd, "200 a\nb") &&
        p.Expect(fd, "\x80 caf\xE9 \x01") && p.Expect(fd, "450 nao") && p.Expect(fd, "221 tchau");
  });
  {
    CTRplClient client;
    ASSERT_TRUE(client.Connect(peer.Address().c_str()));
    CTovVar reply;
    ASSERT_TRUE(client.CommandWithReply("GETID", reply));
    int status = 0, number = 0;
    // The reply keeps its status code, so the number has to be parsed out of the whole line.
    std::sscanf(reply.GetText(), "%d %d", &status, &number);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(number, 5);
    EXPECT_TRUE(client.CommandWithReply("X", reply));
    EXPECT_EQ(S(reply), "200 a\nb") << "a lone LF stays in the line";
    EXPECT_TRUE(client.CommandWithReply("Y", reply));
    EXPECT_EQ(S(reply), "\x80 caf\xE9 \x01") << "bytes come as they are";
    EXPECT_FALSE(client.CommandWithReply("Z", reply));
    EXPECT_EQ(S(reply), "450 nao") << "a refusal still hands its line over";
    EXPECT_TRUE(client.Close());
    EXPECT_TRUE(client.Close()) << "closing twice says nothing more";
  }
  // Joining waits for the peer thread to record the last line; reading peer.lines before that
  // would race with it.
  peer.Join();
  EXPECT_EQ(peer.lines, (std::vector<std::string>{"HELO 5", "GETID", "X", "Y", "Z", "QUIT"}));
  rpltest::CloseSite(site);
}

TEST(RplClientConversation, RefusedGreetingOrHeloClosesWithQuit)
{
  {
    // The peer refuses the greeting. Its trailing loop then records the client's QUIT and answers
    // it.
    ScriptedPeer peer([](int fd, ScriptedPeer&) { SendAll(fd, "421 ocupado\r\n", 13); });
    CTRplClient client;
    EXPECT_FALSE(client.Connect(peer.Address().c_str()));
    EXPECT_FALSE(client.IsConnected());
    peer.Join();
    EXPECT_EQ(peer.lines, (std::vector<std::string>{"QUIT"}));
  }
  {
    ScriptedPeer peer([](int fd, ScriptedPeer& p) {
      Greet(fd);
      p.Expect(fd, "530 quem?");
    });
    CTRplClient client;
    EXPECT_FALSE(client.Connect(peer.Address().c_str()));
    peer.Join();
    EXPECT_EQ(peer.lines, (std::vector<std::string>{"HELO 0", "QUIT"})) << "no database: number 0";
  }
  {
    // Nobody listening; a client that never connected closes without a word.
    int port = 0;
    // Binding and closing at once yields a port that nobody listens on, so the connect is refused.
    int fd = rplserver::Listen(port);
    ::close(fd);
    CTRplClient client;
    EXPECT_FALSE(client.Connect(("127.0.0.1:" + std::to_string(port)).c_str()));
    EXPECT_TRUE(client.Close());
    // A name under the reserved .invalid domain never resolves, so this covers the lookup failure.
    EXPECT_FALSE(client.Connect("nome-que-nao-existe.invalid:2500"));
  }
}

TEST(RplClientConversation, ConnectsToPort2500WithoutAPort)
{
  // The port is bound exactly. If 2500 is taken, Listen gives -1 and the test is skipped instead
  // of failing.
  int port = 2500;
  int fd = rplserver::Listen(port);
  if (fd < 0)
    GTEST_SKIP() << "port 2500 is taken on this machine";
  std::vector<std::string> got;
  // A plain thread is used here because ScriptedPeer picks a free port and cannot bind 2500. It
  // answers every line with "200 ok" until the client hangs up.
  std::thread peer([&] {
    int c = ::accept(fd, nullptr, nullptr);
    Greet(c);
    std::string line;
    while (RecvLine(c, line)) {
      got.push_back(line);
      SendAll(c, "200 ok\r\n", 8);
    }
    ::close(c);
  });
  {
    CTRplClient client;
    // Close is never called. The client's destructor at the end of this scope sends the QUIT
    // recorded in got.
    EXPECT_TRUE(client.Connect("127.0.0.1"));
  }
  peer.join();
  ::close(fd);
  EXPECT_EQ(got, (std::vector<std::string>{"HELO 0", "QUIT"}));
}

// The frames are the toolkit's own: what WriteMsg writes is read, what is
// written is read by ReadMsg, and a frame larger than the buffer is cut.
TEST(RplClientFrames, SameAsTheToolkitsMessages)
{
  wxIPV4address local;
  local.Hostname(wxString::FromAscii("127.0.0.1"));
  local.Service(0);
  // Port 0 lets the system choose, and GetLocal reads back the port actually bound.
  wxSocketServer server(local, wxSOCKET_BLOCK | wxSOCKET_REUSEADDR);
  ASSERT_TRUE(server.IsOk());
  wxIPV4address bound;
  server.GetLocal(bound);
  const unsigned short port = bound.Service();

  // A byte pattern that is not all the same, so a wrong cut point or offset shows up in the
  // comparison.
  std::string big(150, '\0');
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = char(i * 7 + 1);
  std::string received;
  uint32_t receivedCount = 0;
  bool peerError = true;
  std::thread peer([&] {
    wxSocketBase* s = server.Accept(true);
    if (!s)
      return;
    // With WAITALL, reads and writes finish only when the full count has moved, so the message
    // calls below are not split.
    s->SetFlags(wxSOCKET_BLOCK | wxSOCKET_WAITALL);
    s->Write("200 ola\r\n", 9);
    wxString line;
    wxProtocol::ReadLine(s, line);
    s->Write("250 ok\r\n", 8);
    // This 150-byte message is read by the client with a limit of 100, to show that the rest is
    // skipped, not left in the stream.
    s->WriteMsg(big.data(), wxUint32(big.size()));
    s->WriteMsg("cinco", 5);
    s->WriteMsg("", 0);
    char buf[64] = {0};
    // The 64-byte buffer holds the 18-byte packet the client writes. LastCount gives how much
    // actually came.
    s->ReadMsg(buf, sizeof buf);
    receivedCount = s->LastCount();
    peerError = s->Error();
    received.assign(buf, receivedCount);
    // This QUIT is sent by the client's destructor when its scope ends.
    wxProtocol::ReadLine(s, line);  // QUIT
    s->Write("221 ok\r\n", 8);
    s->Destroy();
  });
  {
    CTRplClient client;
    ASSERT_TRUE(client.Connect(("127.0.0.1:" + std::to_string(port)).c_str()));
    CTovVar payload;
    ASSERT_TRUE(client.ReadFrame(payload, 100));
    EXPECT_EQ(S(payload), big.substr(0, 100)) << "the first 100 bytes; the other 50 are dropped";
    ASSERT_TRUE(client.ReadFrame(payload, 1000));
    EXPECT_EQ(S(payload), "cinco") << "the next frame starts where the cut one ended";
    ASSERT_TRUE(client.ReadFrame(payload, 1000));
    EXPECT_EQ(payload.Length(), 0);
    EXPECT_TRUE(client.WriteFrame(CTovVar("um pacote qualquer")));
  }
  peer.join();
  EXPECT_FALSE(peerError);
  EXPECT_EQ(received, "um pacote qualquer");
}

TEST(RplClientFrames, DamagedFramesAreErrors)
{
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The frame layout is a 4-byte signature, a 4-byte length, the payload, then a second signature.
  // With a 3-byte payload, index 3 + 8 = 11 is the first byte of the second signature.
  std::string badStart = Frame("abc");
  badStart[0] = 'X';
  std::string badEnd = Frame("abc");
  badEnd[3 + 8] = 'X';
  // A 100-byte payload makes a 116-byte frame. Keeping only 30 bytes cuts it inside the payload.
  std::string cut = Frame(std::string(100, 'z')).substr(0, 30);
  std::string huge = "\xAD\xDE\xED\xFE\xFF\xFF\xFF\x7F" + std::string(10, 'q');
  std::string claims = "\xAD\xDE\xED\xFE\x00\x00\x00\x20" + std::string(10, 'q');  // 512 MB announced
  for (const Case& c : {Case{"wrong first signature", badStart}, Case{"wrong second signature", badEnd},
                        Case{"cut short", cut}, Case{"beyond any packet", huge},
                        Case{"announces more than comes", claims}}) {
    ScriptedPeer peer([&c](int fd, ScriptedPeer& p) {
      Greet(fd);
      p.Expect(fd, "250 ok");
      SendAll(fd, c.bytes.data(), c.bytes.size());
      ::shutdown(fd, SHUT_WR);
    });
    CTRplClient client;
    ASSERT_TRUE(client.Connect(peer.Address().c_str())) << c.what;
    // Starting from "old" lets the check below prove that a failed read empties the payload.
    CTovVar payload("old");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.ReadFrame(payload, 0x30000000)) << c.what;
    // A damaged frame has to fail promptly, not wait for bytes that will never come.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10)) << c.what;
    EXPECT_EQ(payload.Length(), 0) << c.what;
  }
}

// A frame is at most as long as the longest packet a builder makes: a
// server that announces more (and floods) is cut off at once, in a child
// with little memory; a frame of exactly that length is still taken whole.
TEST(RplClientFrames, NoFrameLongerThanTheLongestPacket)
{
  struct Case {
    const char* what;
    uint32_t announced;
    bool taken;
  };
  // Around the limit: a flood well past it, one byte over, and exactly the limit, which must still
  // be read whole.
  for (const Case& c : {Case{"flood of 256 MB", 256u << 20, false},
                        Case{"one byte too many", kMaxFrameBytes + 1, false},
                        Case{"the longest packet", kMaxFrameBytes, true}}) {
    SCOPED_TRACE(c.what);
    // The lambda returns an empty string on success, otherwise a description of what went wrong.
    childbound::ExpectBounded(60, 96, [&c]() -> std::string {
      ScriptedPeer peer([&c](int fd, ScriptedPeer& p) {
        Greet(fd);
        p.Expect(fd, "250 ok");
        std::string head = "\xAD\xDE\xED\xFE";
        rplserver::PutU32(head, c.announced);
        SendAll(fd, head.data(), head.size());
        const std::string piece(1 << 16, 'f');
        // Sends in 64 KiB pieces. Once the client drops the connection, SendAll fails and the peer
        // stops instead of pushing the rest.
        for (uint32_t sent = 0; sent < c.announced;) {
          const size_t n = std::min<size_t>(piece.size(), c.announced - sent);
          if (!SendAll(fd, piece.data(), n))
            return;
          sent += uint32_t(n);
        }
        std::string tail = "\xED\xFE\xAD\xDE";
        rplserver::PutU32(tail, 0);
        SendAll(fd, tail.data(), tail.size());
      });
      CTRplClient client;
      if (!client.Connect(peer.Address().c_str()))
        return "no connection";
      CTovVar payload;
      // The limit passed is the announced length itself, so any refusal comes from the client's
      // own cap, not from this argument.
      const bool read = client.ReadFrame(payload, c.announced);
      if (read != c.taken)
        return read ? "frame taken" : "frame refused";
      if (c.taken && uint32_t(payload.Length()) != c.announced)
        return "frame cut to " + std::to_string(payload.Length());
      // A refused frame must be reported through FrameRefused and must also close the connection.
      if (!c.taken && (!client.FrameRefused() || client.IsConnected()))
        return "refused frame not told, or connection left open";
      return "";
    });
  }
  EXPECT_EQ(S(CTRplClient::FrameRefusedText()),
            "O servidor de replicação enviou um pacote maior que 24 MB.\nA conexão foi encerrada.");
  // A packet of the largest size a builder makes must still fit in a frame.
  EXPECT_GE(int64_t(kMaxFrameBytes), int64_t(kMaxPacketBytes));
}

// Servers that stall: silent, or trickling a byte now and then so that no
// single read waits long. Each exchange ends at its deadline all the same.
TEST(RplClientDeadlines, AStallingServerIsCutOffAtTheDeadline)
{
  rplserver::Watchdog watchdog(120, "RplClientDeadlines");
  // Short deadlines keep the stalls below to seconds. They are set back at the end of the test so
  // later tests are not bound by them.
  CTRplClient::SetDeadlines(1000, 1500);
  // One byte every 300 ms until the client hangs up (or 10 s have passed).
  auto drip = [](int fd, const std::string& bytes) {
    for (int i = 0; i < 33; ++i) {
      char c = bytes[size_t(i) % bytes.size()];
      if (!SendAll(fd, &c, 1))
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  };
  const std::vector<std::pair<const char*, ScriptedPeer::Script>> connecting = {
      {"silent greeting", [](int fd, ScriptedPeer&) { std::this_thread::sleep_for(std::chrono::seconds(4)); (void)fd; }},
      {"greeting trickled", [&](int fd, ScriptedPeer&) { drip(fd, "220 ola "); }},
      {"HELO reply trickled",
       [&](int fd, ScriptedPeer& p) {
         Greet(fd);
         p.Expect(fd, "");
         drip(fd, "250 ok ");
       }},
  };
  for (const auto& c : connecting) {
    ScriptedPeer peer(c.second);
    CTRplClient client;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.Connect(peer.Address().c_str())) << c.first;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // Between 900 and 3000 ms: the client waited for its deadline but was not held by the trickle
    // or the silence.
    EXPECT_GE(ms, 900) << c.first;
    EXPECT_LT(ms, 3000) << c.first;
    EXPECT_TRUE(client.TimedOut()) << c.first;
    EXPECT_FALSE(client.IsConnected()) << c.first;
    client.Close();
    peer.Join();
    // After a timeout the client drops the link without sending QUIT.
    for (const std::string& l : peer.lines)
      EXPECT_NE(l, "QUIT") << c.first << ": a stalled server is not asked to quit";
  }

  // Once connected: a command's reply, a frame coming in, the reply after a
  // frame sent.
  struct Exchange {
    const char* what;
    std::function<void(int, ScriptedPeer&)> after;
    std::function<bool(CTRplClient&)> run;
  };
  // Each case does the greeting and HELO normally, then stalls in one later step.
  const std::vector<Exchange> exchanges = {
      {"command reply trickled",
       [&](int fd, ScriptedPeer& p) {
         p.Expect(fd, "");
         drip(fd, "200 1");
       },
       [](CTRplClient& c) {
         CTovVar reply;
         return c.CommandWithReply("GETID", reply);
       }},
      {"frame trickled", [&](int fd, ScriptedPeer&) { drip(fd, Frame(std::string(40, 'p'))); },
       [](CTRplClient& c) {
         CTovVar payload;
         return c.ReadFrame(payload, 1000);
       }},
      {"reply after a frame trickled",
       [&](int fd, ScriptedPeer&) {
         std::string payload;
         // The peer first takes the client's whole frame, so the stall falls on the reply that
         // follows it.
         rplserver::RecvFrame(fd, payload);
         drip(fd, "200 aplicado");
       },
       [](CTRplClient& c) { return c.WriteFrame(CTovVar("pacote")) && c.ReadReply(nullptr); }},
  };
  for (const Exchange& e : exchanges) {
    ScriptedPeer peer([&e](int fd, ScriptedPeer& p) {
      Greet(fd);
      p.Expect(fd, "250 ok");
      e.after(fd, p);
    });
    CTRplClient client;
    ASSERT_TRUE(client.Connect(peer.Address().c_str())) << e.what;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(e.run(client)) << e.what;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // The bound covers one deadline plus slack, well below the roughly 10 s the trickle would
    // last.
    EXPECT_LT(ms, 3500) << e.what;
    EXPECT_TRUE(client.TimedOut()) << e.what;
    EXPECT_FALSE(client.IsConnected()) << e.what;
    peer.Join();
  }
  // Puts back long deadlines for any test that runs after this one in the same program.
  CTRplClient::SetDeadlines(120000, 600000);
}

}  // namespace
