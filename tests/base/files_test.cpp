// Whole files, folder paths, child processes fed from values and whole writes
// to a toolkit protocol's socket.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <wx/init.h>
#include <wx/protocol/http.h>
#include <wx/socket.h>

#include "base/errorreport.h"
#include "base/files.h"
#include "base/memory.h"
#include "base/messages.h"
#include "base/text.h"
#include "platform/textconv.h"

namespace {

// Keeps embedded zero bytes by copying Length() bytes; a value that is not text gives a marker no
// expected string equals, so a wrong type fails visibly.
std::string Str(const CTovVar& v) { return v.IsText() ? std::string(v.GetText(), size_t(v.Length())) : "<not text>"; }

std::string BlobBytes(const CTovVar& v)
{
  Blob b = v.GetBlob();
  // An empty blob gives an empty string without its data pointer being read.
  return b.length > 0 ? std::string(static_cast<const char*>(b.data), size_t(b.length)) : std::string();
}

class Files : public ::testing::Test {
 protected:
  // Each test gets its own new folder and a hook that records every message as caption|style|text
  // and answers OK, so error paths never wait for a user and their wording can be compared.
  void SetUp() override
  {
    // mkdtemp overwrites the six X's in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/vantiro-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    SetMessageAnswerHook([this](const char* message, const char* caption, int32_t style) {
      shown.push_back(std::string(caption) + "|" + std::to_string(style) + "|" + message);
      return int32_t(ANSWER_OK);
    });
  }
  void TearDown() override
  {
    // The hook's lambda captures this; it is cleared before the fixture goes away so no later
    // message reaches a destroyed `shown`.
    SetMessageAnswerHook(nullptr);
    // The name comes from mkdtemp and holds no quote, so single quotes keep it one shell word.
    std::string cmd = "rm -rf '" + dir + "'";
    (void)!system(cmd.c_str());
  }

  std::string dir;
  std::vector<std::string> shown;
};

TEST_F(Files, WriteAndReadBackEveryKindOfValue)
{
  // The explicit length keeps the embedded zero byte and everything after it.
  std::string bytes("bin\0\xFF\x01 ário", 12);
  void* block = BlobAlloc(bytes.size());
  memcpy(block, bytes.data(), bytes.size());
  CTovVar binary(MakeBlob(int32_t(bytes.size()), block));
  CTovVar text = BytesToText("texto\0com zero", 14);

  struct Case {
    const char* name;
    CTovVar value;
    std::string stored;
  };
  Case cases[] = {
      {"binario.bin", binary, bytes},
      {"texto.txt", text, std::string("texto\0com zero", 14)},
      {"inteiro", CTovVar(42), ""},  // any other kind: an empty file, and success
      {"vazio", CTovVar(""), ""},
      {"nomeação ç.dat", CTovVar("acentos"), "acentos"},  // a CP1252 name
  };
  for (const Case& c : cases) {
    CTovVar path((dir + "/" + c.name).c_str());
    EXPECT_TRUE(WriteVarToFile(&path, &c.value)) << c.name;
    // Starting from a text value lets the type check prove that the read replaced it with a binary
    // one.
    CTovVar back("lixo");
    ReadFileToVar(&path, &back);
    EXPECT_EQ(back.GetType(), VAR_BINARY) << c.name;
    EXPECT_EQ(BlobBytes(back), c.stored) << c.name;
    // Both ways of reading must give the same bytes the write stored.
    EXPECT_EQ(Str(ReadFileToText(path)), c.stored) << c.name;
  }
  // The accented name is the file system's (UTF-8) name of the same text.
  struct stat st;
  EXPECT_EQ(stat((dir + "/nomeação ç.dat").c_str(), &st), -1);  // literal is CP1252 here
  EXPECT_EQ(stat((dir + "/nomea\xC3\xA7\xC3\xA3o \xC3\xA7.dat").c_str(), &st), 0);

  // Writing again truncates.
  CTovVar path((dir + "/texto.txt").c_str());
  // Two bytes after fourteen: reading back exactly "ab" shows no tail of the old content remained.
  CTovVar shorter("ab");
  EXPECT_TRUE(WriteVarToFile(&path, &shorter));
  CTovVar back;
  ReadFileToVar(&path, &back);
  EXPECT_EQ(BlobBytes(back), "ab");
  // Successful writes and reads never call the message hook.
  EXPECT_TRUE(shown.empty());
}

TEST_F(Files, ErrorsAreToldWithThePath)
{
  CTovVar missing((dir + "/nao/existe.txt").c_str());
  CTovVar value("x");
  EXPECT_FALSE(WriteVarToFile(&missing, &value));
  // /dev/full opens but every write to it fails, so this reaches the write error rather than the
  // open error.
  CTovVar full("/dev/full");
  EXPECT_FALSE(WriteVarToFile(&full, &value));
  CTovVar out("lixo");
  ReadFileToVar(&missing, &out);
  EXPECT_EQ(out.GetType(), VAR_BINARY);
  EXPECT_EQ(out.Length(), 0);
  EXPECT_EQ(Str(ReadFileToText(missing)), "");  // no message from this one
  // ASSERT stops here if fewer than three messages came, so the indexing below stays within the
  // vector.
  ASSERT_EQ(shown.size(), 3u);
  // The two write failures are expected to name the path; the read failure at index 2 is expected
  // without it.
  EXPECT_EQ(shown[0], "TOV Software|5|Erro na abertura do arquivo: " + dir + "/nao/existe.txt");
  EXPECT_EQ(shown[1], "TOV Software|5|Erro na gravação do arquivo: /dev/full");
  EXPECT_EQ(shown[2], "TOV Software|5|Erro na abertura do arquivo");

  // An empty file gives an empty binary value without a message.
  CTovVar empty((dir + "/vazio").c_str());
  // A number is neither text nor binary, so, as in the first test, it writes an empty file and
  // succeeds.
  CTovVar nothing(0);
  ASSERT_TRUE(WriteVarToFile(&empty, &nothing));
  ReadFileToVar(&empty, &out);
  EXPECT_EQ(out.GetType(), VAR_BINARY);
  EXPECT_EQ(out.Length(), 0);
  // Still three: the empty file added no message.
  EXPECT_EQ(shown.size(), 3u);
}

// Blanks are trimmed on both sides and one separator is added only when missing; empty or
// all-blank input stays empty instead of becoming a lone separator.
TEST(AppendPathSeparator, TrimsAndEndsWithOneSeparator)
{
  struct Case {
    CTovVar in;
    const char* out;
  };
  Case cases[] = {
      {CTovVar("  /home/usuario/atualizacao  "), "/home/usuario/atualizacao/"},
      {CTovVar(" /home/usuario/ "), "/home/usuario/"},
      {CTovVar(""), ""},
      {CTovVar("   "), ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Str(AppendPathSeparator(c.in)), c.out) << Str(c.in);
}

TEST(RunProcess, FeedsTheInputAndCollectsTheOutput)
{
  CTovVar error("lixo");
  // 300000 bytes is far more than a pipe holds, so cat blocks unless its output is read while its
  // input is still being fed.
  std::string big(300000, 'x');
  // Every seventh byte is char(i), which puts zeros in the input: i = 0 and i = 1792 (7 × 256)
  // both give byte 0.
  for (size_t i = 0; i < big.size(); i += 7)
    big[i] = char(i);
  CTovVar input = BytesToText(big.data(), int32_t(big.size()));
  EXPECT_EQ(Str(RunProcess("cat", &input, &error, 30, nullptr, nullptr)), big);
  // On success the error is replaced by the empty text, where it started as "lixo".
  EXPECT_EQ(Str(error), "");

  // Quoted words stay whole; the environment list replaces the environment.
  CTovVar env(ListDim{2, 1});
  env.Item(1) = CTovVar(ListDim{2, 1});
  env.Item(1).Item(1) = "VT_NOME";
  env.Item(1).Item(2) = "Jos\xE9 da Silva";  // CP1252 "José"
  env.Item(2) = CTovVar(ListDim{2, 1});
  env.Item(2).Item(1) = "VT_NUMERO";
  env.Item(2).Item(2) = CTovVar(7);
  CTovVar none("");
  // In the expected output, "/usr" is what pwd prints, which shows that the folder argument became
  // the working folder.
  EXPECT_EQ(Str(RunProcess("/bin/sh -c \"printf '%s/%s/' \\\"$VT_NOME\\\" $VT_NUMERO; pwd\"", &none, &error, 30,
                           "/usr", &env)),
            "Jos\xC3\xA9 da Silva/7//usr\n");
}

TEST(RunProcess, FailuresGiveTheEmptyTextAndTheReason)
{
  struct Case {
    const char* command;
    int32_t timeout;
    std::string input;
    const char* error;
  };
  Case cases[] = {
      {"/nao/existe", 5, "", "Erro na criação do processo"},
      {"/bin/true", 5, std::string(1 << 20, 'a'), "Erro enviando dados para o processo"},
      {"/bin/sh -c \"echo lido; exec >&-; sleep 30\"", 1, "", "Erro na tentativa de aguardar o processo"},
  };
  for (const Case& c : cases) {
    CTovVar error;
    CTovVar input = BytesToText(c.input.data(), int32_t(c.input.size()));
    CTovVar out = RunProcess(c.command, &input, &error, c.timeout, nullptr, nullptr);
    EXPECT_TRUE(out.IsText() && out.Length() == 0) << c.command;
    EXPECT_EQ(Str(error), c.error) << c.command;
  }
}

// A loopback peer that reads everything until the writer closes.
class Sink {
 public:
  // Binding to port 0 lets the kernel choose a free port, which getsockname reads back; the thread
  // accepts one connection and keeps reading until the writer closes.
  Sink()
  {
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(m_listen, 1);
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    m_thread = std::thread([this] {
      int fd = accept(m_listen, nullptr, nullptr);
      if (fd < 0)
        return;
      char buf[65536];
      ssize_t n;
      // `received` is written only by this thread, so the test calls Join before it reads it.
      while ((n = read(fd, buf, sizeof buf)) > 0)
        received.append(buf, size_t(n));
      close(fd);
    });
  }
  void Join()
  {
    if (m_thread.joinable())
      m_thread.join();
  }
  ~Sink()
  {
    // Shutting down the listening socket makes a blocked accept return an error, so the thread
    // ends and Join below returns.
    shutdown(m_listen, SHUT_RDWR);  // a test that stopped early never connected
    Join();
    close(m_listen);
  }

  int port = 0;
  std::string received;

 private:
  int m_listen = -1;
  std::thread m_thread;
};

TEST(ProtocolWrite, WritesEverythingOrReportsTheError)
{
  wxInitializer init;
  ASSERT_TRUE(init.IsOk());
  Sink sink;
  // 4 MiB is more than the socket buffers hold, so it goes out only if the writer keeps writing
  // after partial writes.
  std::string big(4 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = char('a' + i % 26);
  {
    wxHTTP protocol;
    wxIPV4address address;
    address.Hostname(wxASCII_STR("127.0.0.1"));
    address.Service(uint16_t(sink.port));
    // wxHTTP's own Connect only notes the address: connect the socket itself.
    ASSERT_TRUE(protocol.wxSocketClient::Connect(address, true));
    EXPECT_TRUE(ProtocolWriteAll(&protocol, "HELO\r\n"));
    EXPECT_TRUE(ProtocolWriteAll(&protocol, ""));
    EXPECT_TRUE(ProtocolWriteBytes(&protocol, big.data(), big.size()));
    // Closing gives the sink end-of-file, which ends its read loop; the write after it must fail.
    protocol.Close();
    // A closed socket refuses at once.
    EXPECT_FALSE(ProtocolWriteAll(&protocol, "QUIT\r\n"));
  }
  sink.Join();
  // EXPECT_TRUE rather than EXPECT_EQ, so a failure prints the size instead of 4 MiB of data.
  EXPECT_TRUE(sink.received == "HELO\r\n" + big) << sink.received.size();
  // A null protocol is expected to give false.
  EXPECT_FALSE(ProtocolWriteAll(nullptr, "x"));
}

}  // namespace
