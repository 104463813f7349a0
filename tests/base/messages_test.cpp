// Message boxes through the answer hook, the retry question, options and the
// fatal error path.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "base/messages.h"
#include "base/null_write.h"

namespace {

// One box as the hook received it: message, caption and style flags.
struct Shown {
  std::string message, caption;
  int32_t style;
};

// Scripts the user's answers and records what the boxes said.
class ScriptedUser {
 public:
  explicit ScriptedUser(std::vector<int32_t> answers) : answers_(std::move(answers))
  {
    // Each box is recorded and answered with the next scripted answer; once the script runs out,
    // every further box gets ANSWER_CANCEL.
    SetMessageAnswerHook([this](const char* m, const char* c, int32_t s) {
      shown.push_back({m, c, s});
      int32_t a = next_ < answers_.size() ? answers_[next_] : ANSWER_CANCEL;
      ++next_;
      return a;
    });
  }
  // The hook's lambda points at this object, so removing it here keeps a later box from writing
  // into a destroyed ScriptedUser.
  ~ScriptedUser() { SetMessageAnswerHook(nullptr); }
  std::vector<Shown> shown;

 private:
  std::vector<int32_t> answers_;
  size_t next_ = 0;
};

TEST(Messages, ShowMessageReturnsTheAnswerAndPassesTheBox)
{
  ScriptedUser user({ANSWER_YES});
  MessageBoxArgs args;
  args.message = "Confirma a exclusão?";
  args.caption = kMessageCaption;
  args.style = MSG_YES_NO;
  EXPECT_EQ(ShowMessage(args), ANSWER_YES);
  ASSERT_EQ(user.shown.size(), 1u);
  EXPECT_EQ(user.shown[0].message, "Confirma a exclusão?");
  EXPECT_EQ(user.shown[0].caption, "TOV Software");
  // The style reaches the hook as the plain flag value; MSG_YES_NO arrives as 10.
  EXPECT_EQ(user.shown[0].style, 10);

  // A value that is not a text shows as the empty text.
  args.message = CTovVar(12);
  // The box is still shown, and its message reaches the hook as "".
  ShowMessage(args);
  EXPECT_EQ(user.shown[1].message, "");
}

TEST(Messages, AskRetryRetriesOnlyOnYes)
{
  struct Case {
    const char* info;
    int32_t answer;
    bool giveUp;
    size_t boxes;
  };
  // AskRetry returns true, meaning give up, on any answer but Yes, Cancel included. A non-empty
  // info text is first shown in a box of its own, style 5, before the question; a null or empty
  // one shows nothing extra.
  Case cases[] = {
      {nullptr, ANSWER_NO, true, 1},   {"", ANSWER_NO, true, 1},
      {nullptr, ANSWER_YES, false, 1}, {nullptr, ANSWER_CANCEL, true, 1},
      {"Falhou.", ANSWER_NO, true, 2},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> answers;
    // The info box takes the first scripted answer, so the answer to the question has to come
    // second.
    if (c.boxes == 2)
      answers.push_back(ANSWER_OK);
    answers.push_back(c.answer);
    // Built inside the loop so each case starts with an empty record and its own script. The
    // previous case's destructor has already removed its hook when this one installs its own.
    ScriptedUser user(answers);
    EXPECT_EQ(AskRetry(c.info, "Erro\nRetentar ?"), c.giveUp);
    ASSERT_EQ(user.shown.size(), c.boxes);
    if (c.boxes == 2) {
      EXPECT_EQ(user.shown[0].message, "Falhou.");
      EXPECT_EQ(user.shown[0].style, 5);
    }
    EXPECT_EQ(user.shown.back().message, "Erro\nRetentar ?");
    EXPECT_EQ(user.shown.back().style, 10);
    EXPECT_EQ(user.shown.back().caption, "TOV Software");
  }
  ScriptedUser user({ANSWER_YES});
  // A null question is shown as the empty text.
  AskRetry(nullptr, nullptr);
  EXPECT_EQ(user.shown[0].message, "");
}

TEST(Messages, GetOptionReturnsTheLastWholeArgument)
{
  // A match is an argument made of the name followed by '=': "/DBUSRX=1" and the bare "/DBUSR" do
  // not count. Among matches the last wins, and the whole argument, name included, is returned.
  // "/PACOTE=" matches with nothing after the '='.
  const char* argv[] = {"vantiro",     "/DBUSR=ana", "/DBUSRX=1", "/DBUSR",
                        "/DBUSR=joao", "/PACOTE=",   "/ENVIAR"};
  SetCommandLine(7, argv);
  CTovVar v = GetOption("/DBUSR");
  ASSERT_EQ(v.GetType(), VAR_TEXT);
  EXPECT_STREQ(v.TextBuffer(), "/DBUSR=joao");
  EXPECT_STREQ(GetOption("/PACOTE").TextBuffer(), "/PACOTE=");
  for (const char* missing : {"/ENVIAR", "/DB", "vantiro", "/AGUARDAR"}) {
    CTovVar none = GetOption(missing);
    // Not found is told by the type: an int32 zero, not an empty text.
    EXPECT_EQ(none.GetType(), VAR_INT32) << missing;
    EXPECT_EQ(none.u.i32, 0);
  }
  // The program name is never examined.
  const char* only[] = {"/X=1"};
  // With one argument there is only the program name, which is skipped, so "/X=1" is not found.
  SetCommandLine(1, only);
  EXPECT_EQ(GetOption("/X").GetType(), VAR_INT32);
}

TEST(Messages, OnlyKnownOptionNamesMakeAnOption)
{
  // Static locals run the registration once even if the test body runs again. The name may be
  // given with or without the leading '/' and the trailing '='.
  static OptionNameRegistration aguardar("/AGUARDAR=");
  static OptionNameRegistration atualiza("ATUALIZA");
  struct Case {
    const char* argument;
    bool option;
  };
  // An argument is a known option when it starts with '/', then a registered name in any letter
  // case, then either its end or '='. "/ATUALIZADO" and "/AGUARDAR/x" fail because something else
  // follows the name, and a path is no option.
  Case cases[] = {
      {"/AGUARDAR=300", true}, {"/aguardar=1", true}, {"/Aguardar", true}, {"/ATUALIZA", true},
      {"/atualiza=x", true},   {"/ATUALIZADO", false}, {"/home/ana/dados", false}, {"/AGUARDAR/x", false},
      {"dados", false},        {"AGUARDAR=1", false},  {"/", false},              {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsKnownOption(c.argument), c.option) << c.argument;
  // A null argument is no option.
  EXPECT_FALSE(IsKnownOption(nullptr));
}

TEST(Messages, FatalTextsAndReportLayout)
{
  EXPECT_STREQ(FatalErrorText(4), "Erro desconhecido");
  EXPECT_STREQ(FatalErrorText(300), "Recurso necessário indisponível no momento");
  EXPECT_STREQ(FatalErrorText(16), "Posição inválida");
  CTovVar report = FatalReportText("linha");
  std::string text = report.TextBuffer();
  // "Data: dd/mm/yyyy Hora: hh:mm:ss\n" + line + "\n\n"
  ASSERT_EQ(text.size(), 6 + 10 + 7 + 8 + 1 + 5 + 2u);
  EXPECT_EQ(text.compare(0, 6, "Data: "), 0);
  // The report is 6 + 10 for "Data: " and the date, 7 + 8 for " Hora: " and the time, one newline,
  // the five-letter line and two newlines: 39 bytes. That puts the first '/' at 8, the first ':'
  // at 25 and the newline at 31.
  EXPECT_EQ(text[8], '/');
  EXPECT_EQ(text.compare(16, 7, " Hora: "), 0);
  EXPECT_EQ(text[25], ':');
  EXPECT_EQ(text.substr(31), "\nlinha\n\n");
}

TEST(MessagesDeath, FatalErrorShowsTheDatedReportAndExitsNonZero)
{
  // The user declines to send the report: the process ends all the same.
  auto decline = [] { SetMessageAnswerHook([](const char*, const char*, int32_t) { return ANSWER_NO; }); };
  // Each block runs in a child process, so the hook that decline installs exists only there. The
  // regex anchors at the start of stderr, and answering No to sending the report still exits with
  // code 1.
  EXPECT_EXIT({ decline(); FatalError(4); }, ::testing::ExitedWithCode(1),
              "^Data: [0-9]{2}/[0-9]{2}/[0-9]{4} Hora: [0-9]{2}:[0-9]{2}:[0-9]{2}\nSoftware: [^ ]+ -> "
              "Erro 4:Erro desconhecido\n\n\n\n");
  // The error output is a UTF-8 terminal: the text is converted on its way out.
  EXPECT_EXIT({ decline(); FatalError(300); }, ::testing::ExitedWithCode(1),
              "Erro 300:Recurso necess\xc3\xa1rio indispon\xc3\xadvel no momento\n");
  // An SQL failure reports its message and the table name joined by " : ", and exits with code 1
  // like a numbered error.
  EXPECT_EXIT({ decline(); FatalSqlError("Table not open", "CADCLI", ""); },
              ::testing::ExitedWithCode(1), "Software: [^ ]+ -> Erro SQL: Table not open : CADCLI\n\n");
}

TEST(MessagesDeath, TheReportReachesTheErrorReportService)
{
  EXPECT_EXIT(
      {
        SetErrorReportHook([](const CTovVar& report, const CTovVar& extra, bool now) {
          fprintf(stderr, "[report now=%d extra=%s] %s", now, extra.TextBuffer() ? extra.TextBuffer() : "",
                  report.TextBuffer());
        });
        FatalSqlError("Error writing blob", "T.F", "detalhe");
      },
      ::testing::ExitedWithCode(1), "\\[report now=1 extra=detalhe\\] Data: ");
}

// Each call keeps a frame of its own, so the recursion cannot be turned into a
// loop; nothing ever clears the flag, which the compiler cannot know.
volatile bool gGoDeeper = true;

__attribute__((noinline)) int RecurseForever(int depth)
{
  // The frame is volatile and read again after the recursive call returns, so each level's 256
  // bytes stay on the stack until it runs out.
  volatile char frame[256];
  frame[depth % 256] = char(depth);
  if (!gGoDeeper)
    return frame[0];
  return RecurseForever(depth + 1) + frame[(depth * 7) % 256];
}

TEST(MessagesDeath, SignalsAreReportedWithTheirReason)
{
  struct Case {
    int signo, code;
    const char* reason;
  };
  // The reason text is picked from the signal number together with its si_code.
  Case cases[] = {
      {SIGSEGV, SEGV_MAPERR, "Violação no acesso"},
      {SIGFPE, FPE_INTDIV, "Divisão por zero"},
      {SIGFPE, FPE_INTOVF, "Estouro no inteiro"},
      {SIGFPE, FPE_FLTOVF, "Estouro em ponto flutuante"},
      {SIGILL, ILL_ILLOPC, "Instrução ilegal"},
      {SIGILL, ILL_PRVOPC, "Função privilegiada"},
      {SIGBUS, BUS_ADRALN, "Dado fora de alinhamento"},
      {SIGINT, 0, "Saida com Ctrl+C"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(FatalSignalReason(c.signo, c.code), c.reason);
  // SIGTRAP has no reason: null.
  EXPECT_EQ(FatalSignalReason(SIGTRAP, 0), nullptr);

  // The child installs the handlers and then crashes. Its report goes to stderr, yet it still ends
  // killed by SIGSEGV, which is what KilledBySignal requires.
  EXPECT_EXIT(
      {
        InstallFatalSignalHandlers();
        WriteThroughNull();
      },
      ::testing::KilledBySignal(SIGSEGV),
      "Erro n\xc3\xa3o tratado\nMotivo: Viola\xc3\xa7\xc3\xa3o no acesso no endere\xc3\xa7o 0x");
  // Running off the end of the main stack is told apart from other faults.
  EXPECT_EXIT(
      {
        InstallFatalSignalHandlers();
        RecurseForever(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "Motivo: Estouro de pilha no endere\xc3\xa7o 0x");
  // A breakpoint produces no report at all.
  EXPECT_EXIT(
      {
        DescribeFatalException(SIGTRAP, 0, nullptr);
        fprintf(stderr, "nothing");
        exit(3);
      },
      ::testing::ExitedWithCode(3), "^nothing$");
}

}  // namespace
