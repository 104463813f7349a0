// The replication set-up screens, the replication menu command and the
// start-up options.
#include "shell/rplsetup.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <wx/app.h>
#include <wx/event.h>
#include <wx/panel.h>
#include <wx/window.h>

#include "base/format.h"
#include "base/http.h"
#include "base/mainthread.h"
#include "base/messages.h"
#include "base/text.h"
#include "base/uuid.h"
#include "database/declarations.h"
#include "database/hooks.h"
#include "database/replication.h"
#include "database/settings.h"
#include "database/tovtable.h"
#include "screens/peg.h"
#include "screens/valueedit.h"
#include "shell/product.h"
#include "shell/rplrun.h"

// Set by the start-up hook from "/REPLICACAO=" and read by the menu command. It starts as empty
// text, so IsText already holds before any option names a server.
CTovVar gReplicationServer("");

const char* const kSetupTitleFirst = "Cliente de replicação(1)";
const char* const kSetupTitleName = "Cliente de replicação(2)";
const char* const kSetupTitleRegister = "Cliente de replicação(4)";
const char* const kSetupTitleRetry = "Cliente de replicação(5)";

namespace {

const long kSetupStyle = 0x2041180A;
const int32_t kReplicationCommand = 0x700B;
// Width of each database's RECNO range, 2^53. A generator's value is reduced modulo this before it
// is placed after the start of the database's range.
const int64_t kRangeSize = int64_t(1) << 53;

CTovHook gReplicationOptionsHook(ReplicationOptionsHook, HOOK_STARTUP_OPTIONS);
CTovMenuDef gUtilitiesMenu("&Utilitários", "", nullptr, nullptr, 0x7000, -1, 0, 0, -1);
// Uses the same command id that the start-up hook posts, so a run from the command line and a run
// from this menu entry reach the same handler.
CTovMenuDef gReplicationMenu("&Cliente replicação", "Cliente de replicação", nullptr, ReplicationMenuCommand,
                             kReplicationCommand, 0x7000, 1, 0, int32_t(0x80000001u));

bool StartsWith(const char* text, const char* prefix)
{
  // A null text never matches, so a missing argument or a non-text address counts as having no
  // prefix. Only the prefix's length is compared, so "/ENVIAR" also matches "/ENVIARX".
  return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void Notice(const CTovVar& text)
{
  ShowMessage(text);
}

// Null when there is no GUI application. Callers then neither post the replication event nor
// destroy a window.
wxWindow* TopWindow() { return GuiApp() ? GuiApp()->GetTopWindow() : nullptr; }

CTovVar Setting(int32_t key) { return Trim(ReadSetting(key, true, 0)); }

void WriteLocal(int32_t key, const CTovVar& value) { WriteSetting(key, value, true, 0); }

// A non-text value counts as empty, and so does text made only of blanks.
bool IsEmpty(const CTovVar& text) { return !text.IsText() || Trim(text).Length() == 0; }

// ReplicationSetup takes 0 here to mean a database that has not been numbered yet.
int64_t DatabaseNumber()
{
  CTovTable table;
  return table.GenId("BANCO_DADOS", 0);
}

bool SetDatabaseNumber(int32_t number)
{
  CTovTable table;
  return table.SetGenerator("BANCO_DADOS", number);
}

// Said when the set-up stops because the database refused a write (the
// database layer has already shown why).
const char* const kSetupWriteFailed =
    "Não foi possível gravar a configuração da replicação nesta base de dados.\nA configuração foi interrompida.";

// One field of a set-up screen.
struct SetupField {
  const char* label;
  CTovVar* value;
  bool isName;  // at most 32 characters, upper case
};

// A modal screen of text fields on the page "Dados"; true after "Confirmar".
bool RunSetupScreen(const char* title, std::initializer_list<SetupField> fields)
{
  // Each field is bound to one of the caller's variables, and the caller reads the confirmed
  // values from those. A result of 1 from Run is the confirmation.
  auto* screen = new CTovPeg(TopWindow(), title, false, nullptr, kSetupStyle);
  wxPanel* page = screen->AddPage("Dados");
  bool firstField = true;
  for (const SetupField& f : fields) {
    if (!firstField)
      screen->NewRow();
    firstField = false;
    CTEdi* edit = f.isName ? new CTEdi(page, wxID_ANY, 350, EDI_TEXT, 32, "&M")
                           : new CTEdi(page, wxID_ANY, 350, EDI_TEXT, 0, "");
    screen->AddVariableField(f.label, edit, f.value, PEG_EDITABLE, 90, 2, 1);
  }
  screen->EndSection();
  // The screen deletes itself with its frame when the run ends.
  return screen->Run(true, 0, false) == 1;
}

// Moves every table generator into the RECNO range of the number; false
// when one of them could not be set.
bool MoveGeneratorsIntoRange(int32_t number)
{
  // Native tables and tables without a generator are skipped. A generator that cannot be read
  // stops the whole move with false, and the tables already moved stay where they are.
  for (int32_t i = 0; gTableDefs && i < gTableDefs->Count(); ++i) {
    const CTovTableDef* def = gTableDefs->At(i);
    if (def->native)
      continue;
    CTovTable table;
    bool exists = false, failed = false;
    int64_t g = table.GenId(def->name, 0, &exists, &failed);
    if (failed)
      return false;
    if (!exists)
      continue;
    // Reduces the value into 0 ... 2^53 - 1, negative values included: g = 7 gives 7, and g = -5
    // gives 2^53 - 5.
    int64_t offset = ((g % kRangeSize) + kRangeSize) % kRangeSize;
    if (!table.SetGenerator(def->name, RecnoRangeStart(number) + offset))
      return false;
  }
  // The generated codes of replicated tables too.
  CTovTable table;
  // After the table generators, the generated codes of the replicated tables move too, and their
  // result decides the whole move's result.
  return MoveCodeGeneratorsIntoRange(number, table);
}

// The number first: generators move into its range only once the database
// carries it. A move that fails takes the number back, so that the set-up
// starts over instead of making rows in another database's range (moving
// is idempotent: the next set-up moves them all again).
bool NumberDatabase(int32_t number)
{
  if (!SetDatabaseNumber(number))
    return false;
  if (MoveGeneratorsIntoRange(number))
    return true;
  SetDatabaseNumber(0);
  return false;
}

// WRITTEN means row 1 was inserted and committed. PRESENT means it already existed and the user
// was told. FAILED means the open, query, insert or commit went wrong.
enum class CentralRow { WRITTEN, PRESENT, FAILED };

// The central database's own registry row.
CentralRow RegisterCentralDatabase(const CTovVar& name, const CTovVar& identity)
{
  CTovTable table;
  if (!table.Open("RPL_DATABASES", false, false, nullptr, -2))
    return CentralRow::FAILED;
  table.Query("SELECT * FROM RPL_DATABASES WHERE NUMERO = 1");
  // Without a row area the query's outcome cannot be read, so it counts as a failure rather than
  // as an empty result.
  if (!table.CurrentRowArea()) {
    table.Close();
    return CentralRow::FAILED;
  }
  if (!table.IsEof()) {
    table.Close();
    Notice("Banco de dados já cadastrado");
    return CentralRow::PRESENT;
  }
  table.SetField("NOME", name);
  table.SetField("NUMERO", CTovVar(1));
  table.SetField("CLIENT_UUID", identity);
  // A failed insert or commit is rolled back before the table closes, and the caller then stops
  // the set-up.
  if (!table.Insert(false) || !table.Commit(true, true)) {
    table.Rollback();
    table.Close();
    return CentralRow::FAILED;
  }
  table.Close();
  return CentralRow::WRITTEN;
}

CTovVar InstallationIdentity()
{
  // Created once and stored locally. Every later call returns the stored text, so each
  // registration from this installation sends the same identity.
  CTovVar identity = Setting(SETTING_REPLICATION_INSTALLATION_ID);
  if (identity.Length() == 0) {
    identity = NewUuidText();
    WriteLocal(SETTING_REPLICATION_INSTALLATION_ID, identity);
  }
  return identity;
}

}  // namespace

// ---- start-up option and menu command ------------------------------------------------------------

std::string ReplicationLogPath()
{
  const std::string folder = UserConfigFolder();
  if (folder.empty())
    return std::string();
  // The folder of the configuration, the user's alone, as the store makes it.
  std::error_code error;
  // Permissions are narrowed only when create_directories made the folder just now; an existing
  // folder keeps its own. The error_code overloads keep failures from throwing, and a path that is
  // not a directory afterwards gives the empty text.
  if (std::filesystem::create_directories(folder, error))
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
  return std::filesystem::is_directory(folder, error) ? folder + "/replicacao.log" : std::string();
}

int32_t ReplicationOptionsHook(CTovHook*)
{
  // Arguments are read from last to first, so with two "/REPLICACAO=" options the earlier one is
  // kept: "/REPLICACAO=a /REPLICACAO=b" leaves "a". A reuse option ends the scan and returns 0, so
  // nothing before it is read and no run is posted.
  for (int i = CommandLineCount() - 1; i >= 0; --i) {
    const char* arg = CommandLineArgument(i);
    if (StartsWith(arg, "/REPLICACAO="))
      gReplicationServer = CTovVar(arg + 12);
    if (StartsWith(arg, "/TOV_REUTILIZAR_BASE=")) {
      ReuseDatabase(CTovVar(std::atoi(arg + 21)));
      return 0;
    }
  }
  wxWindow* top = TopWindow();
  if (!IsEmpty(gReplicationServer) && top) {
    // A run asked for on the command line may have nobody at the screen.
    gUnattendedRun = true;
    // A log path set earlier is kept; otherwise the replication log's path is used, and that path
    // may be empty.
    if (UnattendedLogPath().empty())
      SetUnattendedLogPath(ReplicationLogPath());
    // The run is queued as a menu event rather than called here, so it starts only when the event
    // loop handles it, not inside this hook.
    wxCommandEvent event(wxEVT_COMMAND_MENU_SELECTED, kReplicationCommand);
    event.SetEventObject(top);
    top->GetEventHandler()->AddPendingEvent(event);
  }
  return 1;
}

int32_t ReplicationMenuCommand(int32_t)
{
  // The packet size is 200 unless "/PACOTE=n" gives another. As in the hook, the earliest matching
  // argument wins.
  int32_t packetSize = 200;
  bool sendOnly = false;
  bool dialled = false;
  // A non-text server counts as empty text, which matches none of the local prefixes, so it dials
  // whenever the machine is offline.
  const char* server = gReplicationServer.IsText() ? gReplicationServer.GetText() : "";
  // Addresses of the local network are reached without dialling.
  if (!StartsWith(server, "10.") && !StartsWith(server, "192.168.") && !StartsWith(server, "127.") && !IsOnline())
    dialled = AutoDial();
  for (int i = CommandLineCount() - 1; i >= 0; --i) {
    const char* arg = CommandLineArgument(i);
    if (StartsWith(arg, "/PACOTE="))
      packetSize = std::atoi(arg + 8);
    if (StartsWith(arg, "/ENVIAR"))
      sendOnly = true;
  }
  RunReplicationClient(gReplicationServer, CTovVar(""), CTovVar(int(packetSize)), sendOnly ? 1 : 0);
  // Only a connection that this command dialled is hung up.
  if (dialled)
    AutoDialHangup();
  // The top window is destroyed after every run, whether the run succeeded or failed.
  if (wxWindow* top = TopWindow())
    top->Destroy();
  return 0;
}

// ---- the set-up ------------------------------------------------------------------------------------

bool ReplicationSetup()
{
  // The number is read once. A value of 0 sends the set-up through numbering. Otherwise the stored
  // client identity decides between finishing the first replication and registering with the
  // server.
  const int64_t n = DatabaseNumber();
  CTovVar registered = Setting(SETTING_REPLICATION_CLIENT_ID);
  CTovVar done = Setting(SETTING_REPLICATION_DONE);
  CTovVar name("");
  CTovVar address("");
  CTovVar file("");

  if (n == 0) {
    int32_t number = 0;
    bool central = false;
    // Each pass starts again at the first screen with number and central reset. The loop is left
    // only by a newly written central row or by a number the server issued.
    for (;;) {
      number = 0;
      central = false;
      if (!RunSetupScreen(kSetupTitleFirst, {{"Arquivo repl.", &file, false}, {"Endereço servidor", &address, false}}))
        return false;
      if (IsEmpty(file) && IsEmpty(address)) {
        // Neither a file nor a server: this is the central database.
        // Its settings are written once its registry row is.
        central = true;
        name = CTovVar("SERVIDOR");
        number = 1;
        registered = NewUuidText();
        done = CTovVar("S");
      } else if (IsEmpty(address)) {
        // With a file and no server, the file is applied at once (packet size 200, empty address).
        // The loop then asks again, because a client needs a server.
        RunReplicationClient(address, file, CTovVar(200), 0);
        Notice("Para cliente de replicação é necessário o\npreenchimento do campo, endereço servidor\ncom o número ip "
               "ou dominio do servidor de replicação.");
        continue;
      } else {
        registered = InstallationIdentity();
        name = Setting(SETTING_REPLICATION_CLIENT_NAME);
        if (name.Length() == 0) {
          if (!RunSetupScreen(kSetupTitleName, {{"Nome", &name, true}}))
            return false;
          WriteLocal(SETTING_REPLICATION_CLIENT_NAME, name);
        }
        number = RequestReplicationId(address, CTovVar(0), name, registered).ToInt();
        if (number == 0) {
          Notice("Falha na obtenção da estação cliente de replicação");
          continue;
        }
      }
      // Reached by the central database and also by a client that the server gave number 1. Both
      // register row 1, but only the central database writes its settings here.
      if (number == 1) {
        CentralRow row = RegisterCentralDatabase(name, registered);
        if (row == CentralRow::PRESENT)
          continue;
        if (row == CentralRow::FAILED) {
          Notice(kSetupWriteFailed);
          return false;
        }
        if (central) {
          WriteLocal(SETTING_REPLICATION_INSTALLATION_ID, registered);
          WriteLocal(SETTING_REPLICATION_CLIENT_NAME, name);
          WriteLocal(SETTING_REPLICATION_DONE, CTovVar("S"));
        }
      }
      break;
    }
    // For a client, the database is numbered and its generators moved before the identity is
    // stored and the first run starts.
    if (number != 1) {
      if (!NumberDatabase(number)) {
        Notice(kSetupWriteFailed);
        return false;
      }
      Notice(Format("Obtido o endereço %d", number));
      WriteLocal(SETTING_REPLICATION_CLIENT_ID, registered);
      // If the run fails, the code below sees registered set and done as it was read at the start.
      // When done is not "S", the retry screen comes up with the same file and address.
      if (RunReplicationClient(address, file, CTovVar(200), 0)) {
        WriteLocal(SETTING_REPLICATION_DONE, CTovVar("S"));
        return true;
      }
    } else {
      // The central database takes number 1 without moving any generator.
      if (!SetDatabaseNumber(1)) {
        Notice(kSetupWriteFailed);
        return false;
      }
      WriteLocal(SETTING_REPLICATION_CLIENT_ID, registered);
    }
  }

  // A registered database can only be missing its first replication. The central database just
  // marks it done, while a client retries it with packet size 1000.
  if (registered.Length() > 0) {
    if (std::strcmp(done.GetText(), "S") != 0) {
      if (DatabaseNumber() == 1) {
        WriteLocal(SETTING_REPLICATION_DONE, CTovVar("S"));
      } else {
        if (!RunSetupScreen(kSetupTitleRetry,
                            {{"Arquivo repl.", &file, false}, {"Endereço servidor", &address, false}}))
          return false;
        Notice(Format("Obtido o endereço %d", int(DatabaseNumber())));
        if (!RunReplicationClient(address, file, CTovVar(1000), 0))
          return false;
        WriteLocal(SETTING_REPLICATION_DONE, CTovVar("S"));
      }
    }
    return true;
  }

  // A numbered database that never registered with the server.
  registered = InstallationIdentity();
  // The central database needs no registration. Any other numbered database registers under its
  // current number, and the name is asked for only when none is stored.
  if (n != 1) {
    name = Setting(SETTING_REPLICATION_CLIENT_NAME);
    const bool askName = name.Length() == 0;
    const bool askAddress = IsEmpty(address);
    if (askName || askAddress) {
      bool confirmed;
      if (askName && askAddress)
        confirmed = RunSetupScreen(kSetupTitleRegister, {{"Nome", &name, true}, {"Endereço servidor", &address, false}});
      else if (askName)
        confirmed = RunSetupScreen(kSetupTitleRegister, {{"Nome", &name, true}});
      else
        confirmed = RunSetupScreen(kSetupTitleRegister, {{"Endereço servidor", &address, false}});
      if (!confirmed)
        return false;
      if (askName)
        WriteLocal(SETTING_REPLICATION_CLIENT_NAME, name);
    }
    if (IsEmpty(address)) {
      Notice("È necessário o endereço do servidor para cadastrar este cliente");
      return false;
    }
    // The database's own number is sent, and nothing is renumbered or moved. On success only the
    // client identity is stored, so the next set-up takes the registered path.
    int32_t number = RequestReplicationId(address, CTovVar(int(n)), name, registered).ToInt();
    if (number == 0) {
      Notice("Erro na obtenção da identificação do cliente de replicação");
      return false;
    }
    Notice(Format("Obtido o endereço %d", number));
    WriteLocal(SETTING_REPLICATION_CLIENT_ID, registered);
  }
  return true;
}
