// Format, Base64, UUID texts and the private temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <uuid/uuid.h>

#include "base/base64.h"
#include "base/format.h"
#include "base/tempdir.h"
#include "base/uuid.h"
#include "platform/tempdir.h"

namespace {

// Gives "" for a non-text as well as for an empty text, so the tests check the type separately.
std::string Bytes(const CTovVar& v)
{
  return v.GetType() == VAR_TEXT && v.Length() > 0 ? std::string(v.TextBuffer(), size_t(v.Length()))
                                                   : std::string();
}

CTovVar Text(const std::string& bytes)
{
  CTovVar v("");
  if (!bytes.empty())
    v.AppendText(bytes.data(), int32_t(bytes.size()));
  return v;
}

// ---- Format ---------------------------------------------------------------

TEST(Format, OutputsOfAnyLength)
{
  // Around the first buffer of 200 bytes and far beyond it.
  for (size_t n : {size_t(1), size_t(198), size_t(199), size_t(200), size_t(201), size_t(399), size_t(400),
                   size_t(5000), size_t(1) << 20}) {
    SCOPED_TRACE(n);
    // The last byte is a 'z', so a result one byte short would differ.
    std::string s(n, 'x');
    s[n - 1] = 'z';
    // "%s" passes the text through, so the result must equal the input at every length.
    CTovVar r = Format("%s", s.c_str());
    EXPECT_EQ(r.GetType(), VAR_TEXT);
    EXPECT_EQ(r.Length(), int32_t(n));
    EXPECT_EQ(Bytes(r), s);
  }
}

TEST(Format, EveryAttemptSeesAllTheArguments)
{
  // The long first argument makes the first attempt fail; the retry must
  // read the arguments from the start again.
  std::string longText(700, 'a');
  // Each kind of argument follows a 700-byte text, so a retry that lost its place would show up as
  // a wrong later field.
  CTovVar r = Format("%s|%d|%s|%" PRId64 "|%.2f|%c", longText.c_str(), -42, "ção",
                     int64_t(-9007199254740993), 3.5, 'q');
  EXPECT_EQ(Bytes(r), longText + "|-42|ção|-9007199254740993|3.50|q");
}

TEST(Format, TextEndsAtTheFirstNul)
{
  // %c with 0 writes a NUL, and the result keeps only "ab".
  EXPECT_EQ(Bytes(Format("ab%cde", 0)), "ab");
  CTovVar empty = Format("%s", "");
  EXPECT_EQ(empty.GetType(), VAR_TEXT);
  EXPECT_EQ(empty.Length(), 0);
  // The empty result has no buffer at all.
  EXPECT_FALSE(empty.HasBuffer());
}

TEST(Format, OutputTheLibraryCannotProduceGivesTheEmptyText)
{
  // An unpaired surrogate has no multibyte form: vsnprintf fails whatever the
  // buffer size, and Format must not grow its buffer for ever.
  const wchar_t bad[] = {wchar_t(0xD800), 0};
  // The result is the empty text, not an error value.
  CTovVar r = Format("x%lsy", bad);
  EXPECT_EQ(r.GetType(), VAR_TEXT);
  EXPECT_EQ(r.Length(), 0);
}

TEST(CoreHelpers, TrivialHelpers)
{
  CTovVar e = EmptyText();
  EXPECT_EQ(e.GetType(), VAR_TEXT);
  EXPECT_EQ(e.Length(), 0);
  EXPECT_EQ(ReturnOne(), 1);
}

// ---- Base64 ---------------------------------------------------------------

TEST(Base64, Rfc4648Vectors)
{
  const char* vectors[][2] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"a", "YQ=="},
      {"ab", "YWI="},   {"abc", "YWJj"},
  };
  for (auto& v : vectors) {
    SCOPED_TRACE(v[0]);
    // With the flag false no line feeds are added; every result has block growth set.
    CTovVar r = Base64Encode(CTovVar(v[0]), false);
    EXPECT_EQ(Bytes(r), v[1]);
    EXPECT_EQ(r.GetType(), VAR_TEXT);
    EXPECT_TRUE(r.GetBlockGrowth());
  }
}

TEST(Base64, AllByteValuesAndEmbeddedNul)
{
  EXPECT_EQ(Bytes(Base64Encode(Text(std::string("\xFF\x00\xFE", 3)), false)), "/wD+");
  // 0xFB 0xEF 0xBE encode to "++++", and the first case yields '/', which covers the two symbol
  // characters of the alphabet.
  EXPECT_EQ(Bytes(Base64Encode(Text(std::string("\xFB\xEF\xBE", 3)), false)), "++++");
  EXPECT_EQ(Bytes(Base64Encode(Text(std::string("\x00\x00", 2)), false)), "AAA=");
  // user:senha in Windows-1252, as a proxy login would send it
  EXPECT_EQ(Bytes(Base64Encode(CTovVar("joão:señha"), false)), "am/jbzpzZfFoYQ==");
}

TEST(Base64, LineBreaksEvery72Characters)
{
  struct Case {
    size_t inputBytes;
    std::string layout;  // L = a full line of 72 characters and its line feed
  } cases[] = {
      {51, "68"}, {53, "L"}, {54, "L"}, {55, "L4"}, {108, "LL"}, {109, "LL4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputBytes);
    std::string in(c.inputBytes, 'm');
    std::string out = Bytes(Base64Encode(Text(in), true));
    std::string unwrapped = Bytes(Base64Encode(Text(in), false));
    std::string layout;
    size_t pos = 0;
    // Builds the layout: "L" for a full 72-character line, a count followed by "!" for a shorter
    // broken line, and a bare count for the unbroken tail.
    while (pos < out.size()) {
      size_t lf = out.find('\n', pos);
      if (lf == std::string::npos) {
        layout += std::to_string(out.size() - pos);
        break;
      }
      layout += lf - pos == 72 ? "L" : std::to_string(lf - pos) + "!";
      pos = lf + 1;
    }
    // 51 bytes give 68 characters and no break; 53 and 54 bytes give 72, one full line ending in a
    // line feed; 55 bytes give 76 = 72 + 4.
    EXPECT_EQ(layout, c.layout);
    std::string joined = out;
    joined.erase(std::remove(joined.begin(), joined.end(), '\n'), joined.end());
    // Removing the line feeds must give the unwrapped encoding, so line feeds are the only thing
    // wrapping adds.
    EXPECT_EQ(joined, unwrapped);
  }
}

TEST(Base64, NonTextEncodesAsTheEmptyText)
{
  // An integer, the empty value and a double all give an empty text, even with wrapping on.
  for (const CTovVar& v : {CTovVar(12), CTovVar(), CTovVar(1.5)}) {
    CTovVar r = Base64Encode(v, true);
    EXPECT_EQ(r.GetType(), VAR_TEXT);
    EXPECT_EQ(r.Length(), 0);
  }
}

// ---- UUID -----------------------------------------------------------------

TEST(Uuid, LowerCaseTextOfANewUuid)
{
  CTovVar a = NewUuidText();
  CTovVar b = NewUuidText();
  std::string s = Bytes(a);
  ASSERT_EQ(s.size(), 36u);
  for (size_t i = 0; i < s.size(); ++i) {
    // Positions 8, 13, 18 and 23 hold hyphens, and every other position holds a lower-case
    // hexadecimal digit.
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(s[i], '-') << s;
    else
      EXPECT_TRUE((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f')) << s;
  }
  uuid_t parsed;
  // libuuid must parse the text, and two calls must give different texts.
  EXPECT_EQ(uuid_parse(s.c_str(), parsed), 0);
  EXPECT_NE(Bytes(a), Bytes(b));
}

// ---- temporary folder ----------------------------------------------------

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // mkdtemp fills in the XXXXXX and creates the folder; the old TMPDIR is kept so TearDown can
    // restore it or unset it.
    char pattern[] = "/tmp/vt-tempdir-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    const char* old = std::getenv("TMPDIR");
    hadTmpdir_ = old != nullptr;
    if (old)
      oldTmpdir_ = old;
  }
  void TearDown() override
  {
    if (hadTmpdir_)
      setenv("TMPDIR", oldTmpdir_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    // The quotes keep the generated path as a single argument to rm.
    std::string cmd = "rm -rf '" + root_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  // The name expected from the code under test: "vantiro-" followed by the effective user id.
  std::string UserFolder() const { return root_ + "/vantiro-" + std::to_string(geteuid()); }

  static bool IsPrivate(const std::string& path)
  {
    struct stat st;
    // lstat makes a symbolic link fail the check, and the folder must be a directory owned by this
    // user with mode exactly 0700.
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 0777) == 0700;
  }

  std::string root_;
  std::string oldTmpdir_;
  bool hadTmpdir_ = false;
};

TEST_F(TempFolder, PrivateFolderUnderTmpdir)
{
  // A TMPDIR ending in a slash still gives a single slash before the user folder.
  setenv("TMPDIR", (root_ + "/").c_str(), 1);
  std::string dir = Bytes(GetTempDir());
  EXPECT_EQ(dir, UserFolder() + "/");
  EXPECT_TRUE(IsPrivate(UserFolder()));
  // the same folder each time
  EXPECT_EQ(Bytes(GetTempDir()), dir);
}

TEST_F(TempFolder, WithoutAUsableTmpdirTheFolderIsUnderTmp)
{
  // A relative path, an empty value and a missing folder all fall back to /tmp.
  for (const char* value : {"relative/dir", "", "/nonexistent/vt-folder"}) {
    SCOPED_TRACE(value);
    setenv("TMPDIR", value, 1);
    std::string dir = Bytes(GetTempDir());
    EXPECT_EQ(dir, "/tmp/vantiro-" + std::to_string(geteuid()) + "/");
  }
}

TEST_F(TempFolder, ExistingFolderIsSetTo0700)
{
  ASSERT_EQ(mkdir(UserFolder().c_str(), 0700), 0);
  // Each mode, including 0500 without owner write, is set back to exactly 0700.
  for (mode_t mode : {0777, 0755, 0500}) {
    ASSERT_EQ(chmod(UserFolder().c_str(), mode), 0);
    EXPECT_EQ(PrivateTempFolder(root_), UserFolder() + "/");
    EXPECT_TRUE(IsPrivate(UserFolder())) << std::oct << mode;
  }
}

TEST_F(TempFolder, PlantedNameIsNotUsed)
{
  // A link, or a file, where the folder should be: a private folder of this
  // process stands in, and the link's target is never touched.
  std::string target = root_ + "/elsewhere";
  ASSERT_EQ(mkdir(target.c_str(), 0777), 0);
  ASSERT_EQ(chmod(target.c_str(), 0777), 0);
  // A symbolic link at the user folder's name points to a world-writable folder.
  ASSERT_EQ(symlink(target.c_str(), UserFolder().c_str()), 0);

  std::string dir = PrivateTempFolder(root_);
  ASSERT_FALSE(dir.empty());
  EXPECT_NE(dir, UserFolder() + "/");
  // The folder used in its place lies under root and ends in a slash.
  EXPECT_EQ(dir.compare(0, root_.size() + 1, root_ + "/"), 0) << dir;
  EXPECT_TRUE(IsPrivate(dir.substr(0, dir.size() - 1)));
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The link's target keeps its mode 0777.
  EXPECT_EQ(st.st_mode & 0777, 0777u);
  // the stand-in is kept for the rest of the process
  EXPECT_EQ(PrivateTempFolder(root_), dir);

  std::string fileParent = root_ + "/p2";
  ASSERT_EQ(mkdir(fileParent.c_str(), 0700), 0);
  std::string fileName = fileParent + "/vantiro-" + std::to_string(geteuid());
  FILE* f = fopen(fileName.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  // A regular file at the name, here in a second parent, also leads to a private folder elsewhere.
  std::string dir2 = PrivateTempFolder(fileParent);
  ASSERT_FALSE(dir2.empty());
  EXPECT_TRUE(IsPrivate(dir2.substr(0, dir2.size() - 1)));
}

TEST_F(TempFolder, FolderOfAnotherUserIsNotUsed)
{
  // Handing the folder to another user needs root.
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give the folder to another user";
  ASSERT_EQ(mkdir(UserFolder().c_str(), 0700), 0);
  ASSERT_EQ(chown(UserFolder().c_str(), 65534, 65534), 0);
  std::string dir = PrivateTempFolder(root_);
  ASSERT_FALSE(dir.empty());
  EXPECT_NE(dir, UserFolder() + "/");
  EXPECT_TRUE(IsPrivate(dir.substr(0, dir.size() - 1)));
}

TEST_F(TempFolder, AccentedFolderNameIsAProgramText)
{
  // The folder's name reaches the program in Windows-1252.
  std::string accented = root_ + "/a\xC3\xA7\xC3\xA3o";  // "ação" as the file system spells it (UTF-8)
  // The folder is created under its UTF-8 name, and GetTempDir must return it in the source's own
  // accented spelling, not as the UTF-8 bytes.
  ASSERT_EQ(mkdir(accented.c_str(), 0700), 0);
  setenv("TMPDIR", accented.c_str(), 1);
  EXPECT_EQ(Bytes(GetTempDir()), root_ + "/ação/vantiro-" + std::to_string(geteuid()) + "/");
}

}  // namespace
