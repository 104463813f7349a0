// Replication held against a small model of its rule. Random operations run
// on a central database (1) and branches 2 and 3 (and, once, a copy of the
// central database or of a branch given number 4): rows entered, changed,
// deleted, deleted and entered again under the same code, codes generated
// by the framework's code generators (also as an older version left the
// generator), changes of the key column tried (refused), transactions held
// open across runs, rows near the packet limit, branches backed up and
// restored (again, from the same and from older backups; after a code
// deleted and entered again, a row deleted and sent, rows changed), runs cut
// between packets and between download and upload, runs that only upload,
// packets of several sizes, a catch-up cut at each of its steps. The real
// builder, applier and CatchUpWithCentral move the packets.
//
// Every entry the applier decides on is held to the receiver's rule as the
// model states it on its own (World::CheckEntry): from what the receiver
// holds under the key, what its log says last of the row (kept by the model
// from the writes made there and the decisions on what it received, never
// read from the log) and how far the central database applied its log (the
// download's header). The end is held too: the model applies every
// committed write in the order it reaches the central database (a row is
// known by its code and its RECNO; a code entered again is a new row and
// takes the place of whatever row held the code; a change or a deletion of
// a row writes nothing once that row is gone from the central database; an
// entry carries the row as the sender holds it when the packet is made; a
// restored branch loses only what it had not sent and the backup lacks);
// the central database must hold the model's rows and every branch, the
// restored ones included, exactly the central database's. Generated codes
// never repeat across databases.
//
// On a difference the operations are reduced (dropped while the difference
// stays) and printed as a short case. Every run counts which cells of the
// receiver's rule (what it holds x what arrives) it reached.
//
// VANTIRO_RPLMODEL_SECONDS runs random seeds for that long (scripts/rpl-model.sh);
// VANTIRO_RPLMODEL_SEED repeats one seed.
#include <gtest/gtest.h>
#include <ibase.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "database/replication.h"
#include "database/rplpacket.h"
#include "database/settings.h"
#include "database/upkeep.h"
#include "rpl_sites.h"

namespace {

using rpltest::Count;
using rpltest::Exec;
using rpltest::HeldWriter;
using rpltest::Rows;
using rpltest::Scalar;
using rpltest::Use;

std::string S(const CTovVar& v) { return v.IsText() ? v.GetText() : ""; }
std::string N(int64_t v) { return std::to_string(v); }

// ---- operations -------------------------------------------------------------------------------

enum Kind {
  kInsert,
  kChange,
  kDelete,
  kDeleteAndEnterAgain,
  kChangeCode,
  kGeneratedCode,
  kHeldInsert,   // a transaction held open over an insert
  kHeldEnd,      // committed (a even) or rolled back (a odd)
  kRun,          // a whole run of a branch: download, then upload
  kCutRun,       // a run cut at step a
  kBackup,       // a branch's file copied aside
  kRestore,      // a branch restored from one of its backups, then run (a: which backup; b odd: catch-up cut at step b / 2)
  kCopyCentral,  // a copy of the central database (or of a branch: Op::copyOf) given number 4 joins
  kOldRows,      // rows written at the central database before replication, then sent to all
  kMoveBack,     // a row's key changed back to one the row held before (b odd: and on to another, before any run)
  kMoveChain,    // a row's key changed many times in a row (a: how many; b: which keys)
  kSendOnly,     // a run that only uploads (its download skipped)
  // Drawn only by the widest drawing, from a stream of its own:
  kKeyChange,    // a change of the key column tried (refused in a numbered database)
  kRestoreShapes,  // backup; a code deleted and entered again, a row deleted, a row changed; run; restored; run
  kOldGenerator,   // the code generator as an older version left it (the central database's range), then the start-up upkeep
  kLargeRow,       // a row near the packet limit
  kKinds
};

// Names for VANTIRO_RPLMODEL_LEAVE_OUT, in the order of the kinds.
const char* const kKindNames[kKinds] = {"insert", "change", "delete", "again", "code", "generated", "held",
                                        "heldend", "run", "cut", "backup", "restore", "copy", "old",
                                        "back",  "chain",  "send", "keychange", "shapes", "oldgen",
                                        "large"};

// Cuts of a run.
enum Cut {
  kCutBeforeUpload,         // downloaded, not uploaded
  kCutAfterFirstDownload,   // one download packet applied
  kCutAfterFirstUpload,     // downloaded, one upload packet applied
  kCutAfterCatchUp,         // downloaded, caught up, nothing uploaded
  kCutLostFrame,            // a download frame arrives cut short, then the run ends
  kCuts
};

const char* const kCutNames[] = {"antes da subida", "após o 1º pacote descido", "após o 1º pacote subido",
                                 "após acertar a posição", "quadro cortado"};

struct Op {
  Kind kind;
  int site;  // index into the sites: 0 central, 1 branch 2, 2 branch 3, 3 copy numbered 4
  int64_t a;
  int64_t b;
  int table;  // 0 Produtos (keyed by CODIGO), 1 Clientes (keyed by RECNO)
  std::string done;  // what it did, as last executed (empty: nothing to do)
  int batch = 10;    // runs: the entries a packet is asked to hold
  int copyOf = 0;    // kCopyCentral: 0 the central database, 1 or 2 that branch, run twice first
  bool othersFirst = false;  // kMoveBack at a branch: another branch moves a row to that key first, and sends
};

// One committed write as the model sees it.
struct Event {
  char f;  // I insert, A change, E deletion, K change of the key column
  int table;
  int site;
  int64_t code;   // the key: the code, or the RECNO of a table keyed by RECNO
  int64_t recno;
  int64_t code2;  // K: the new key
  std::string nome;
  int64_t logAfter;  // the writer's log generator once the write was made
  int op;            // index of the operation that made it
  int64_t seen = 0;  // at a branch: how far it had applied the central database's log
  bool arrived = false;
  bool lost = false;
  bool lostToRestore = false;  // lost by a restore from a backup taken before it
};

struct ModelRow {
  int64_t recno;
  std::string nome;
};

// What a database's log says last of a row, as the model keeps it from the
// writes made there and the decisions taken on the entries it received (the
// model never reads it from the log): the function, whether the database
// made that write itself (its own station), and the log number there.
struct LogMark {
  char f = 0;
  bool own = false;
  int64_t number = 0;
};
// A mark's number not known yet (read once its packet is in).
const int64_t kUnnumbered = INT64_MAX;

struct Marks {
  // (table, key, RECNO): the last insert, change or deletion of that row.
  std::map<std::tuple<int, int64_t, int64_t>, LogMark> row;
  // (table, key): the same of any row under the key.
  std::map<std::pair<int, int64_t>, LogMark> key;
  // (table, key, RECNO): the last insert or deletion of that row.
  std::map<std::tuple<int, int64_t, int64_t>, LogMark> madeOrDeleted;
  void Note(int t, int64_t k, int64_t recno, const LogMark& m)
  {
    row[{t, k, recno}] = m;
    key[{t, k}] = m;
    if (m.f == 'I' || m.f == 'E')
      madeOrDeleted[{t, k, recno}] = m;
  }
};

struct Backup {
  std::string path;
  int64_t logAt;
  int op;
  std::set<size_t> holds;  // the events whose writes the copy holds
  Marks marks;             // what its log says
};

const int kReceiverRows = 5;
const char* const kReceiverRowNames[kReceiverRows] = {
    "sem linha sob a chave, nunca apagou a linha (chave e RECNO)",
    "sem linha sob a chave: apagou a linha (na filial, exclusão enviada)", "a linha, sem mudança própria a enviar",
    "(filial) a linha, com mudança própria não enviada",
    "(filial) sem linha sob a chave: apagou a linha, exclusão não enviada"};
const char* const kArrivingNames[3] = {"inclusão", "alteração", "exclusão"};
const char* const kSpecialNames[] = {
    "exclusão de outra linha sob a chave (a linha fica)",
    "alteração de outro RECNO sob o código",
    "inclusão de outro RECNO sob o código",
    "inclusão de outro RECNO contra linha própria incluída de novo e não enviada",
    "exclusão contra inclusão própria não enviada após exclusão",
    "escrita da própria base volta a ela",
};
const int kSpecials = 6;

struct Cells {
  long long table[kReceiverRows][3] = {};
  long long special[kSpecials] = {};
  void Add(const Cells& o)
  {
    for (int r = 0; r < kReceiverRows; ++r)
      for (int c = 0; c < 3; ++c)
        table[r][c] += o.table[r][c];
    for (int i = 0; i < kSpecials; ++i)
      special[i] += o.special[i];
  }
  int Reached() const
  {
    int n = 0;
    for (int r = 0; r < kReceiverRows; ++r)
      for (int c = 0; c < 3; ++c)
        n += table[r][c] > 0;
    for (int i = 0; i < kSpecials; ++i)
      n += special[i] > 0;
    return n;
  }
  static int Total() { return kReceiverRows * 3 + kSpecials; }
  std::string Print() const
  {
    std::string out;
    for (int r = 0; r < kReceiverRows; ++r)
      for (int c = 0; c < 3; ++c)
        out += std::string("  ") + (table[r][c] ? "   " : "-- ") + kReceiverRowNames[r] + " | " + kArrivingNames[c] +
               ": " + std::to_string(table[r][c]) + "\n";
    for (int i = 0; i < kSpecials; ++i)
      out += std::string("  ") + (special[i] ? "   " : "-- ") + kSpecialNames[i] + ": " + std::to_string(special[i]) +
             "\n";
    return out;
  }
};

// ---- the sites, made once and copied for every run ------------------------------------------------

const int kBatch = 10;

// The two replicated tables of the sites and the column that keys each.
const char* const kTables[2] = {"Produtos", "Clientes"};
const char* const kKeys[2] = {"CODIGO", "RECNO"};

struct Template {
  std::vector<std::string> files;  // central, branch 2, branch 3
};

// Throw-away databases: commits need not wait for the disk.
void WritesWithoutWaitingForTheDisk(const std::string& path)
{
  std::string dpb = {char(isc_dpb_version1), char(isc_dpb_user_name), 6};
  dpb += "SYSDBA";
  dpb += {char(isc_dpb_force_write), 1, 0};
  ISC_STATUS_ARRAY status{};
  isc_db_handle db = 0;
  EXPECT_EQ(isc_attach_database(status, 0, path.c_str(), &db, short(dpb.size()), dpb.data()), 0) << path;
  if (db)
    isc_detach_database(status, &db);
}

// The generator a record screen draws generated codes of Produtos.CODIGO
// from, declared as an application declares it.
CTovGeneratorDef gProdutosCodigoGenerator("Produtos_CODIGO", 0);

const Template& MadeTemplate()
{
  static Template made = [] {
    Template t;
    rpltest::Site sites[3] = {rpltest::MakeSite("m-central", 1), rpltest::MakeSite("m-branch2", 2),
                              rpltest::MakeSite("m-branch3", 3)};
    Use(sites[0]);
    rpltest::AddCentralRow();
    EXPECT_EQ(RegisterReplicationClient(2, CTovVar("uuid-2"), CTovVar("Loja 2")).ToInt(), 2);
    EXPECT_EQ(RegisterReplicationClient(3, CTovVar("uuid-3"), CTovVar("Loja 3")).ToInt(), 3);
    EXPECT_TRUE(Exec("UPDATE RPL_DATABASES SET LIBERADO = 'S'"));
    for (int i = 0; i < 3; ++i) {
      rpltest::Site& s = sites[i];
      // As the set-up does when the database gets its number (the sites
      // were numbered after their generators were made).
      Use(s);
      CTovTable via;
      EXPECT_TRUE(MoveCodeGeneratorsIntoRange(i + 1, via));
      rpltest::CloseSite(s);
      WritesWithoutWaitingForTheDisk(s.path);
      std::string copy = s.path + ".template";
      std::filesystem::copy_file(s.path, copy, std::filesystem::copy_options::overwrite_existing);
      t.files.push_back(copy);
    }
    return t;
  }();
  return made;
}

int EnvInt(const char* name, int fallback);

// ---- one run of a list of operations ---------------------------------------------------------------

class World {
 public:
  explicit World(bool counting) : counting_(counting)
  {
    const Template& t = MadeTemplate();
    const char* names[3] = {"w-central", "w-branch2", "w-branch3"};
    for (int i = 0; i < 3; ++i) {
      rpltest::Site s;
      s.name = names[i];
      s.path = rpltest::Folder() + "/" + names[i] + ".fdb";
      std::filesystem::copy_file(t.files[size_t(i)], s.path, std::filesystem::copy_options::overwrite_existing);
      s.db = new CTovDb();
      if (!s.db->Open("SYSDBA", "", s.path.c_str()))
        Fail("abrir " + s.path);
      sites_.push_back(s);
      numbers_.push_back(i + 1);
    }
    held_.resize(4);
    heldEvent_.assign(4, -1);
    backups_.resize(4);
    exempt_.resize(4);
    restored_.assign(4, false);
    lastRestore_.assign(4, -1);
    restoreFloor_.assign(4, -1);
  }
  ~World()
  {
    held_.clear();
    for (rpltest::Site& s : sites_)
      rpltest::CloseSite(s);
  }

  void Execute(std::vector<Op>& ops)
  {
    for (size_t i = 0; i < ops.size() && failures_.empty(); ++i) {
      opIndex_ = int(i);
      ops[i].done.clear();
      Do(ops[i]);
    }
  }

  // Everything committed, every branch run until nothing is left; then the
  // databases against the model and against each other.
  void Finish()
  {
    for (size_t s = 0; s < sites_.size(); ++s)
      if (held_[s])
        EndHeld(int(s), true);
    for (int round = 0; round < 4 && failures_.empty(); ++round)
      for (size_t b = 1; b < sites_.size(); ++b)
        RunBranch(int(b), -1);
    // With nobody writing the runs come to rest: a round that moves no
    // packet either way. One that keeps sending something every run never
    // lets a branch see that it is up to date.
    bool rest = false;
    for (int round = 0; round < 4 && !rest && failures_.empty(); ++round) {
      const long long before = applied_;
      for (size_t b = 1; b < sites_.size(); ++b)
        RunBranch(int(b), -1);
      rest = applied_ == before;
    }
    if (!failures_.empty())
      return;
    if (!rest)
      Fail("as filiais não param de trocar pacotes com ninguém gravando");
    Compare();
  }

  std::vector<std::string> failures_;
  Cells cells_;
  long long runs_ = 0;
  long long applied_ = 0;  // packets applied anywhere
  long long decisions_ = 0;  // entries whose decision was held to the rule
  long long keyChangesRefused_ = 0, keyChangesLetThrough_ = 0;
  long long unchecked_ = 0;  // entries a copy took with the copy

 private:
  void Fail(const std::string& what) { failures_.push_back(what); }

  rpltest::Site& Site(int i) { return sites_[size_t(i)]; }
  int Number(int i) const { return numbers_[size_t(i)]; }
  int Branches() const { return int(sites_.size()) - 1; }

  int64_t LogGen() { return rpltest::Generator("REPLICATION_LOG"); }

  // How far a branch has taken the central database's log (the current
  // site): a copy of the central database holds it all up to the copy.
  int64_t Seen(int site)
  {
    const int64_t seen = Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = 1");
    return site == 3 ? std::max(seen, copiedAt_) : seen;
  }

  // The site's rows of a table: key -> RECNO.
  std::map<int64_t, int64_t> Codes(int site, int table = 0)
  {
    Use(Site(site));
    std::map<int64_t, int64_t> out;
    for (const CTovVar& r : Rows(std::string("SELECT ") + kKeys[table] + ", RECNO FROM " + kTables[table] +
                                 " ORDER BY 1, 2"))
      out[r.Item(1).ToInt64()] = r.Item(2).ToInt64();
    return out;
  }

  std::string Stamp(int site) { return "ULT_HORA = CURRENT_TIMESTAMP, ULT_USUARIO = " + N(10 + site) + ", ULT_ESTACAO = GEN_ID(BANCO_DADOS,0)"; }

  std::string Name() { return "op" + N(opIndex_) + "-" + N(++serial_); }

  void Record(char f, int site, int64_t code, int64_t recno, int64_t code2, const std::string& nome, bool committed = true,
              int table = 0)
  {
    Use(Site(site));
    Event e{f, table, site, code, recno, code2, nome, LogGen(), opIndex_};
    if (site != 0)
      e.seen = Seen(site);
    events_.push_back(e);
    present_[size_t(site)].insert(events_.size() - 1);
    if (committed && f != 'K')
      marks_[size_t(site)].Note(table, code, recno, LogMark{f, true, e.logAfter});
    if (committed && site == 0)
      Arrive(events_.size() - 1);
  }

  bool Write(int site, const std::string& sql)
  {
    Use(Site(site));
    if (!Exec(sql)) {
      Fail("escrita recusada em " + Site(site).name + ": " + sql);
      return false;
    }
    return true;
  }


  int64_t InsertRow(int site, int64_t code, const std::string& nome)
  {
    if (!Write(site, "INSERT INTO Produtos (RECNO,ACAO,ULT_HORA,ULT_USUARIO,ULT_ESTACAO,CODIGO,NOME,PRECO) VALUES ("
                     "GEN_ID(Produtos,1),'i',CURRENT_TIMESTAMP," + N(10 + site) + ",GEN_ID(BANCO_DADOS,0)," + N(code) + ",'" + nome +
                         "',1.5)"))
      return -1;
    return Scalar("SELECT MAX(RECNO) FROM Produtos WHERE CODIGO = " + N(code)).ToInt64();
  }

  bool DeleteRow(int site, int64_t recno)
  {
    return Write(site, "EXECUTE BLOCK AS BEGIN UPDATE Produtos SET ACAO = 'e', " + Stamp(site) + " WHERE RECNO = " +
                           N(recno) + "; DELETE FROM Produtos WHERE RECNO = " + N(recno) + "; END");
  }

  // The code the operation names among those the site holds (none: 0).
  int64_t Pick(const std::map<int64_t, int64_t>& codes, int64_t a)
  {
    if (codes.empty())
      return 0;
    auto it = codes.begin();
    std::advance(it, size_t(a % int64_t(codes.size())));
    return it->first;
  }

  bool HeldCode(int64_t code)
  {
    for (size_t s = 0; s < held_.size(); ++s)
      if (held_[s] && events_[size_t(heldEvent_[s])].code == code)
        return true;
    return false;
  }

  void Do(Op& op)
  {
    if (op.site >= int(sites_.size()))
      op.site = int(op.site % int(sites_.size()));
    const int s = op.site;
    const std::string where = Site(s).name;
    if (op.kind == kMoveBack || op.kind == kMoveChain) {
      DoMoves(op);
      return;
    }
    if (op.table == 1 && DoByRecno(op))
      return;
    switch (op.kind) {
      case kInsert: {
        int64_t code = -1 - op.a % 4;
        std::map<int64_t, int64_t> codes = Codes(s);
        if (codes.count(code) || HeldCode(code))
          return;
        std::string nome = Name();
        int64_t recno = InsertRow(s, code, nome);
        if (recno < 0)
          return;
        Record('I', s, code, recno, 0, nome);
        op.done = where + ": inclui o código " + N(code) + " (RECNO " + N(recno) + ")";
        return;
      }
      case kChange: {
        std::map<int64_t, int64_t> codes = Codes(s);
        int64_t code = Pick(codes, op.a);
        if (!code)
          return;
        std::string nome = Name();
        if (!Write(s, "UPDATE Produtos SET ACAO = 'a', NOME = '" + nome + "', " + Stamp(s) +
                          " WHERE RECNO = " + N(codes[code])))
          return;
        Record('A', s, code, codes[code], 0, nome);
        op.done = where + ": altera o código " + N(code) + " (RECNO " + N(codes[code]) + ")";
        return;
      }
      case kDelete: {
        std::map<int64_t, int64_t> codes = Codes(s);
        int64_t code = Pick(codes, op.a);
        if (!code || !DeleteRow(s, codes[code]))
          return;
        Record('E', s, code, codes[code], 0, "");
        op.done = where + ": exclui o código " + N(code) + " (RECNO " + N(codes[code]) + ")";
        return;
      }
      case kDeleteAndEnterAgain: {
        std::map<int64_t, int64_t> codes = Codes(s);
        int64_t code = Pick(codes, op.a);
        if (!code || !DeleteRow(s, codes[code]))
          return;
        Record('E', s, code, codes[code], 0, "");
        std::string nome = Name();
        int64_t recno = InsertRow(s, code, nome);
        if (recno < 0)
          return;
        Record('I', s, code, recno, 0, nome);
        op.done = where + ": exclui o código " + N(code) + " (RECNO " + N(codes[code]) + ") e o inclui de novo (RECNO " +
                  N(recno) + ")";
        return;
      }
      case kChangeCode: {
        std::map<int64_t, int64_t> codes = Codes(s);
        int64_t code = Pick(codes, op.a);
        int64_t to = -1 - op.b % 4;
        if (!code || code == to || codes.count(to) || HeldCode(to))
          return;
        std::string nome = Name();
        if (!Write(s, "UPDATE Produtos SET ACAO = 'a', CODIGO = " + N(to) + ", NOME = '" + nome + "', " + Stamp(s) +
                          " WHERE RECNO = " + N(codes[code])))
          return;
        Record('K', s, code, codes[code], to, nome);
        op.done = where + ": muda o código " + N(code) + " para " + N(to) + " (RECNO " + N(codes[code]) + ")";
        return;
      }
      case kGeneratedCode: {
        Use(Site(s));
        int64_t code = 0;
        {
          CTovTable t;
          if (!t.Open("Produtos", false, false, nullptr, -2)) {
            Fail("abrir Produtos em " + where);
            return;
          }
          // As the record screen draws a generated code.
          code = t.GenId("Produtos_CODIGO", 1);
          t.Close();
        }
        std::map<int64_t, int64_t> codes = Codes(s);
        if (codes.count(code) || HeldCode(code))
          return;
        std::string nome = Name();
        int64_t recno = InsertRow(s, code, nome);
        if (recno < 0)
          return;
        Record('I', s, code, recno, 0, nome);
        generated_[code].insert(Number(s));
        op.done = where + ": inclui o código gerado " + N(code) + " (RECNO " + N(recno) + ")";
        return;
      }
      case kHeldInsert: {
        if (held_[size_t(s)])
          return;
        Use(Site(s));
        const int64_t code = -100 - opIndex_;
        const int64_t recno = Scalar("SELECT GEN_ID(Produtos,1) FROM RDB$DATABASE").ToInt64();
        std::string nome = Name();
        held_[size_t(s)] = std::make_unique<HeldWriter>(
            Site(s).path, "INSERT INTO Produtos (RECNO,ACAO,ULT_HORA,ULT_USUARIO,ULT_ESTACAO,CODIGO,NOME,PRECO) VALUES (" +
                              N(recno) + ",'i',CURRENT_TIMESTAMP," + N(10 + s) + ",GEN_ID(BANCO_DADOS,0)," + N(code) +
                              ",'" + nome + "',2.5)");
        if (!held_[size_t(s)]->Ok()) {
          Fail("transação aberta recusada em " + where);
          held_[size_t(s)].reset();
          return;
        }
        Record('I', s, code, recno, 0, nome, false);
        heldEvent_[size_t(s)] = int(events_.size()) - 1;
        op.done = where + ": abre uma transação que inclui o código " + N(code) + " (RECNO " + N(recno) + ")";
        return;
      }
      case kHeldEnd: {
        if (!held_[size_t(s)])
          return;
        EndHeld(s, op.a % 2 == 0);
        op.done = where + (op.a % 2 == 0 ? ": confirma a transação aberta" : ": desfaz a transação aberta");
        return;
      }
      case kRun:
        if (s == 0)
          return;
        RunBranch(s, -1, op.batch);
        op.done = where + ": replica" + Packets(op.batch);
        return;
      case kCutRun:
        if (s == 0)
          return;
        RunBranch(s, int(op.a % kCuts), op.batch);
        op.done = where + ": replica, cortada " + kCutNames[op.a % kCuts] + Packets(op.batch);
        return;
      case kSendOnly:
        if (s == 0)
          return;
        ++runs_;
        Transfer(s, 0, -1, false, op.batch);
        op.done = where + ": só envia (sem descer)" + Packets(op.batch);
        return;
      case kBackup: {
        if (s == 0 || held_[size_t(s)])
          return;
        Use(Site(s));
        Backup b{Site(s).path + ".backup" + N(opIndex_), LogGen(), opIndex_, present_[size_t(s)], marks_[size_t(s)]};
        Reopen(s, Site(s).path, b.path);
        backups_[size_t(s)].push_back(b);
        op.done = where + ": cópia de segurança nº " + N(int64_t(backups_[size_t(s)].size()));
        return;
      }
      case kRestore: {
        if (s == 0 || held_[size_t(s)] || backups_[size_t(s)].empty())
          return;
        // After writing in a restored branch it is restored only from
        // backups taken since that restore (the writes drew numbers an
        // older backup knows nothing of); with nothing written since the
        // last restore, from that backup again or an older one.
        if (restored_[size_t(s)])
          for (const Event& e : events_)
            if (e.site == s && e.op > lastRestore_[size_t(s)]) {
              restoreFloor_[size_t(s)] = lastRestore_[size_t(s)];
              break;
            }
        std::vector<size_t> allowed;
        for (size_t i = 0; i < backups_[size_t(s)].size(); ++i)
          if (backups_[size_t(s)][i].op > restoreFloor_[size_t(s)])
            allowed.push_back(i);
        if (allowed.empty())
          return;
        const size_t which = allowed[size_t(op.a % int64_t(allowed.size()))];
        const Backup& b = backups_[size_t(s)][which];
        // What it had not sent and the backup lacks is lost; on what it wrote
        // after the backup it may differ from the others.
        // A write lost to an earlier restore from an older backup is back
        // when this backup holds it, and is sent when the central database
        // has not counted its log numbers as applied (given since to writes
        // made after the earlier restore).
        Use(Site(0));
        const int64_t ack = Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = " + N(Number(s)));
        for (size_t i = 0; i < events_.size(); ++i) {
          Event& e = events_[i];
          if (e.site != s)
            continue;
          if (b.holds.count(i)) {
            if (e.lostToRestore && !e.arrived && e.logAfter > ack)
              e.lost = e.lostToRestore = false;
            continue;
          }
          if (!e.arrived && !e.lost)
            e.lost = e.lostToRestore = true;
        }
        Reopen(s, b.path, Site(s).path);
        present_[size_t(s)] = b.holds;
        marks_[size_t(s)] = b.marks;
        restored_[size_t(s)] = true;
        lastRestore_[size_t(s)] = opIndex_;
        op.done = where + ": restaurada da cópia nº " + N(int64_t(which + 1));
        if (op.b % 2) {
          // The catch-up cut at one of its steps (a generator, the log, the
          // registry row), as a run killed there leaves it.
          struct Cut {
            int64_t at;
            int64_t seen = 0;
            std::string name;
          } cut{(op.b / 2) % 10, 0, ""};
          SetCatchUpStepHook(
              [](const char* step, void* data) {
                Cut& c = *static_cast<Cut*>(data);
                if (c.seen++ != c.at)
                  return true;
                c.name = step;
                return false;
              },
              &cut);
          Use(Site(s));
          CTovVar failure("");
          const bool done = CatchUpWithCentral(Number(s), ack, failure);
          SetCatchUpStepHook(nullptr, nullptr);
          if (done == cut.name.empty())
            op.done += cut.name.empty() ? ", acerto da posição feito inteiro" : ", acerto da posição cortado antes de " + cut.name;
          else
            Fail("acerto da posição em " + where + (done ? " cortado e dado por feito" : ": " + S(failure)));
        }
        RunBranch(s, -1);
        op.done += ", e replica";
        return;
      }
      case kCopyCentral: {
        const int from = op.copyOf;
        if (sites_.size() > 3 || held_[0] || held_[size_t(from)])
          return;
        if (from > 0) {
          // A branch is copied only after two whole runs with nobody writing
          // (no transaction held open there nor at the central database, which
          // would hold the second run's download back): the first sends
          // everything, the second takes what the central database logged in
          // answer, past the branch's own entries.
          RunBranch(from, -1);
          RunBranch(from, -1);
          if (!failures_.empty())
            return;
        } else {
          Use(Site(0));
          copiedAt_ = LogGen();
          copyOfCentral_ = true;
        }
        Use(Site(0));
        if (RegisterReplicationClient(4, CTovVar("uuid-4"), CTovVar("Loja 4")).ToInt() != 4 ||
            !Exec("UPDATE RPL_DATABASES SET LIBERADO = 'S' WHERE NUMERO = 4")) {
          Fail("registrar a base 4");
          return;
        }
        rpltest::Site copy;
        copy.name = "w-copy4";
        copy.path = rpltest::Folder() + "/w-copy4.fdb";
        Reopen(from, Site(from).path, copy.path);
        copy.db = new CTovDb();
        if (!copy.db->Open("SYSDBA", "", copy.path.c_str())) {
          Fail("abrir a cópia");
          return;
        }
        Use(copy);
        SetAdminPasswordPrompt([](const char*, CTovVar& password) {
          password = MasterWord();
          return true;
        });
        const bool reused = ReuseDatabase(CTovVar(4));
        SetAdminPasswordPrompt(nullptr);
        sites_.push_back(copy);
        numbers_.push_back(4);
        if (!reused) {
          Fail("ReuseDatabase(4) recusado");
          return;
        }
        if (from > 0) {
          // The copy holds the branch's rows as they are: where a restore
          // left the branch differing, so may the copy.
          present_[3] = present_[size_t(from)];
          marks_[3] = Copied(marks_[size_t(from)]);
          exempt_[3] = exempt_[size_t(from)];
          op.done = Site(from).name + ": replica duas vezes; a cópia dela vira a base 4 (ReuseDatabase)";
          return;
        }
        marks_[3] = Copied(marks_[0]);
        op.done = "cópia da central vira a base 4 (ReuseDatabase)";
        return;
      }
      case kKeyChange: {
        // Tried on a connection of its own: refused, nothing changes. A
        // change the database lets through is undone and counted.
        const int t = op.table;
        std::map<int64_t, int64_t> codes = Codes(s, t);
        const int64_t key = Pick(codes, op.a);
        if (!key)
          return;
        const int64_t to = t == 0 ? -7000 - opIndex_ : key + (int64_t(1) << 40);
        HeldWriter attempt(Site(s).path, std::string("UPDATE ") + kTables[t] + " SET ACAO = 'a', " + kKeys[t] + " = " +
                                             N(to) + " WHERE RECNO = " + N(codes[key]));
        if (attempt.Ok())
          ++keyChangesLetThrough_;
        else
          ++keyChangesRefused_;
        op.done = where + (t == 1 ? ": Clientes" : "") + ": tenta mudar a chave " + N(key) + " para " + N(to) +
                  (attempt.Ok() ? " (deixada passar; desfeita)" : " (recusada)");
        return;
      }
      case kRestoreShapes: {
        if (s == 0 || held_[size_t(s)])
          return;
        // Rows of its own first, sent, so that the shapes have rows to act on.
        Op mine{kInsert, s, op.a, 0, 0, ""};
        Do(mine);
        Op mineByRecno{kInsert, s, op.a, 0, 1, ""};
        Do(mineByRecno);
        RunBranch(s, -1);
        Op backup{kBackup, s, 0, 0, 0, ""};
        Do(backup);
        if (backup.done.empty())
          return;
        std::string done = where + ": cópia de segurança; ";
        for (Op shape : {Op{kDeleteAndEnterAgain, s, op.a, 0, 0, ""}, Op{kDelete, s, op.a + 1, 0, 1, ""},
                         Op{kChange, s, op.b, 0, 0, ""}, Op{kChange, s, op.b, 0, 1, ""}}) {
          Do(shape);
          if (!shape.done.empty())
            done += shape.done + "; ";
        }
        RunBranch(s, -1);
        Op restore{kRestore, s, int64_t(backups_[size_t(s)].size()) - 1, 0, 0, ""};
        Do(restore);
        op.done = done + "replica; " + restore.done;
        return;
      }
      case kOldGenerator: {
        // An older version numbered the database with the code generator
        // left where it was (the central database's range); the next
        // start's upkeep puts it back in the database's own range.
        Use(Site(s));
        if (!Exec("SET GENERATOR Produtos_CODIGO TO " + N(op.a % 3))) {
          Fail("gerador em " + where);
          return;
        }
        CTovTable via;
        if (!MoveCodeGeneratorsIntoRange(Number(s), via))
          Fail("MoveCodeGeneratorsIntoRange em " + where);
        op.done = where + ": gerador de códigos como uma versão antiga o deixou (" + N(op.a % 3) +
                  "), e a manutenção da partida";
        return;
      }
      case kLargeRow: {
        // A row of about 13 MB: no packet carries two of them.
        Use(Site(s));
        const std::string nome = Name();
        std::string obs(size_t(13) << 20, char('a' + op.a % 26));
        const int64_t recno = rpltest::AddCliente(nome.c_str(), 1, obs.c_str());
        if (recno < 0) {
          Fail("linha grande recusada em " + where);
          return;
        }
        Record('I', s, recno, recno, 0, nome, true, 1);
        op.done = where + ": Clientes inclui RECNO " + N(recno) + " com 13 MB";
        return;
      }
      case kOldRows: {
        // Its code, as every insert's, neither held here already nor held
        // open elsewhere (past 50 operations it may be a held insert's).
        const int64_t code = -50 - opIndex_;
        if (held_[0] || Codes(0).count(code) || HeldCode(code))
          return;
        Use(Site(0));
        std::string nome = Name();
        // Written without the log, as before replication was set up.
        if (!Write(0, "INSERT INTO Produtos (RECNO,ACAO,CODIGO,NOME,PRECO,ULT_ESTACAO,ULT_USUARIO,ULT_HORA) VALUES "
                      "(GEN_ID(Produtos,1),'x'," + N(code) + ",'" + nome + "',3,1,1,CURRENT_TIMESTAMP)"))
          return;
        const int64_t recno = Scalar("SELECT RECNO FROM Produtos WHERE CODIGO = " + N(code)).ToInt64();
        Record('I', 0, code, recno, 0, nome);
        if (!ReplicateAllRows("Produtos"))
          Fail("ReplicateAllRows recusado");
        op.done = "central: linha anterior à replicação, código " + N(code) + " (RECNO " + N(recno) +
                  "), e todas as linhas enviadas de novo";
        return;
      }
      default:
        return;
    }
  }

  // What a copy's log says, for the copy under its new number: the
  // original's writes are another database's.
  static Marks Copied(Marks m)
  {
    for (auto& e : m.row)
      e.second.own = false;
    for (auto& e : m.key)
      e.second.own = false;
    for (auto& e : m.madeOrDeleted)
      e.second.own = false;
    return m;
  }

  static std::string Packets(int batch) { return batch == kBatch ? "" : " (pacotes de " + N(batch) + ")"; }

  // The keys the row now under key (and recno, under a code) held before,
  // at any database, as the writes so far moved it. Under RECNO a branch
  // hands out again, once restored from a backup, the RECNOs it drew after
  // that backup and never sent: a move of another database's that such a
  // restore takes or may take away (not sent, and some backup of its
  // database lacks it) gives site s no key to move a row to.
  std::set<int64_t> KeysHeldBefore(int s, int table, int64_t key, int64_t recno)
  {
    Use(Site(s));
    const int64_t seenHere = s == 0 ? 0 : Seen(s);
    auto stays = [&](size_t i) {
      const Event& e = events_[i];
      // A branch knows no key of the central database's move it has not taken.
      if (s != 0 && e.site == 0 && e.logAfter > seenHere)
        return false;
      if (e.arrived)
        return true;
      if (e.lost)
        return false;
      if (e.site == s)
        return true;
      for (const Backup& b : backups_[size_t(e.site)])
        if (!b.holds.count(i))
          return false;
      return true;
    };
    std::set<int64_t> keys;
    if (table == 0) {
      for (const Event& e : events_)
        if (e.f == 'K' && e.table == 0 && e.recno == recno) {
          keys.insert(e.code);
          keys.insert(e.code2);
        }
    } else {
      keys.insert(key);
      for (bool more = true; more;) {
        more = false;
        for (size_t i = 0; i < events_.size(); ++i) {
          const Event& e = events_[i];
          if (e.f == 'K' && e.table == 1 && keys.count(e.code2) && stays(i) && keys.insert(e.code).second)
            more = true;
        }
      }
    }
    keys.erase(key);
    return keys;
  }

  // A key a row can move to at site s: free there and not held open.
  bool FreeKey(int s, int table, int64_t key)
  {
    if (Codes(s, table).count(key))
      return false;
    return table == 1 || !HeldCode(key);
  }

  // Moves the row under from (RECNO recno) to the key to; false when refused.
  bool MoveRow(int s, int table, int64_t from, int64_t recno, int64_t to)
  {
    const std::string nome = Name();
    if (table == 0) {
      if (!Write(s, "UPDATE Produtos SET ACAO = 'a', CODIGO = " + N(to) + ", NOME = '" + nome + "', " + Stamp(s) +
                        " WHERE RECNO = " + N(recno)))
        return false;
      Record('K', s, from, recno, to, nome);
    } else {
      if (!Write(s, "UPDATE Clientes SET ACAO = 'a', RECNO = " + N(to) + ", NOME = '" + nome + "', " + Stamp(s) +
                        " WHERE RECNO = " + N(from)))
        return false;
      Record('K', s, from, from, to, nome, true, 1);
    }
    return true;
  }

  // A key never held by any row: a new RECNO, or a code of this operation's own.
  int64_t NewKey(int s, int table, int step)
  {
    if (table == 1) {
      Use(Site(s));
      return Scalar("SELECT GEN_ID(Clientes,1) FROM RDB$DATABASE").ToInt64();
    }
    return -1000 - 100 * int64_t(opIndex_) - step;
  }

  // Before branch s moves its row under key (RECNO recno) back to the key
  // old, another branch moves that row there too (under a code, when it
  // holds the row elsewhere or not at all, another row of its own) and runs
  // or only sends: branch s moves its row to a key the central database
  // holds by a move it has not taken. What the other branch did ("": none).
  std::string OtherMovesThereFirst(const Op& op, int s, int t, int64_t key, int64_t recno, int64_t old)
  {
    for (int o = 1; o <= Branches(); ++o) {
      if (o == s || !FreeKey(o, t, old))
        continue;
      std::map<int64_t, int64_t> there = Codes(o, t);
      int64_t from = 0;
      const auto same = there.find(key);
      if (same != there.end() && same->second == recno && KeysHeldBefore(o, t, key, recno).count(old))
        from = key;
      else if (t == 0)
        for (const auto& c : there)
          if (c.second != recno && (!from || c.first == Pick(there, op.a)))
            from = c.first;
      if (!from)
        continue;
      if (!MoveRow(o, t, from, t == 1 ? from : there[from], old))
        return "";
      std::string done = Site(o).name + (t == 1 ? ": Clientes" : "") + ": muda" + (t == 1 ? " o RECNO " : " o código ") +
                         N(from) + " para " + N(old);
      if ((op.b >> 1) % 2) {
        ++runs_;
        Transfer(o, 0, -1, false, op.batch);
        done += " e só envia; ";
      } else {
        RunBranch(o, -1, op.batch);
        done += " e replica; ";
      }
      return done;
    }
    return "";
  }

  // Moves of one row: back to a key it held before (and on), or a chain of
  // many moves (away and back between two keys, round the few codes the
  // other writes use, or each time to a new key).
  void DoMoves(Op& op)
  {
    const int s = op.site;
    const int t = op.table;
    const std::string where = Site(s).name + (t == 1 ? ": Clientes" : "");
    const std::string what = t == 1 ? " o RECNO " : " o código ";
    std::map<int64_t, int64_t> codes = Codes(s, t);
    if (op.kind == kMoveBack) {
      // Among the rows that held another key before, one whose old key is free here.
      std::vector<std::pair<int64_t, int64_t>> movable;  // (key, the old key)
      for (const auto& c : codes) {
        for (int64_t old : KeysHeldBefore(s, t, c.first, c.second))
          if (FreeKey(s, t, old))
            movable.push_back({c.first, old});
      }
      if (movable.empty())
        return;
      const auto pick = movable[size_t(op.a % int64_t(movable.size()))];
      const int64_t recno = codes[pick.first];
      const std::string first = op.othersFirst && s != 0 ? OtherMovesThereFirst(op, s, t, pick.first, recno, pick.second) : "";
      if (!failures_.empty())
        return;
      if (!MoveRow(s, t, pick.first, recno, pick.second))
        return;
      op.done = first + where + ": muda" + what + N(pick.first) + " de volta para " + N(pick.second);
      if (op.b % 2) {
        int64_t on = NewKey(s, t, 0);
        if (t == 0 && op.b % 4 == 1)
          for (int64_t c = -1; c >= -4; --c)
            if (c != pick.second && FreeKey(s, t, c)) {
              on = c;
              break;
            }
        if (MoveRow(s, t, pick.second, t == 1 ? pick.second : recno, on))
          op.done += " e logo para " + N(on);
      }
      return;
    }
    // A chain: mostly short, now and then longer than an upload's packets and
    // the log's bounds on following moves.
    int64_t key = Pick(codes, op.a);
    if (!key)
      return;
    const int64_t recno = codes[key];
    const int count = (op.a >> 8) % 4 == 0 ? 60 + int((op.a >> 10) % 21) : 2 + int((op.a >> 10) % 4);
    const int mode = int(op.b % 3);  // 0 away and back, 1 round the few codes, 2 new keys
    const int64_t first = key;
    int64_t other = NewKey(s, t, 99);
    if (t == 0 && mode == 0)
      for (int64_t c = -1; c >= -4; --c)
        if (c != key && FreeKey(s, t, c)) {
          other = c;
          break;
        }
    std::string keys = N(key);
    int made = 0;
    for (int i = 0; i < count && failures_.empty(); ++i) {
      int64_t to = 0;
      if (mode == 0)
        to = key == first ? other : first;
      else if (mode == 1 && t == 0)
        to = key <= -1 && key >= -4 ? -1 - (-key - 1 + 1 + (op.b >> 4) % 3) % 4 : -1 - (op.b >> 4) % 4;
      else
        to = NewKey(s, t, i);
      if (to == key || !FreeKey(s, t, to))
        continue;
      if (!MoveRow(s, t, key, t == 1 ? key : recno, to))
        return;
      key = to;
      ++made;
      if (made <= 6)
        keys += " -> " + N(key);
    }
    if (!made)
      return;
    if (made > 6)
      keys += " -> ... -> " + N(key);
    op.done = where + ": muda" + what + N(made) + " vez(es) (RECNO " + N(t == 1 ? first : recno) + "): " + keys;
  }

  // The writes on the table keyed by RECNO; false for the other kinds.
  bool DoByRecno(Op& op)
  {
    const int s = op.site;
    const std::string where = Site(s).name + ": Clientes";
    auto insert = [&](const std::string& nome) -> int64_t {
      Use(Site(s));
      // As the table layer's Append draws the RECNO.
      const int64_t recno = Scalar("SELECT GEN_ID(Clientes,1) FROM RDB$DATABASE").ToInt64();
      if (!Write(s, "INSERT INTO Clientes (RECNO,ACAO,ULT_HORA,ULT_USUARIO,ULT_ESTACAO,NOME,VALOR) VALUES (" + N(recno) +
                        ",'i',CURRENT_TIMESTAMP," + N(10 + s) + ",GEN_ID(BANCO_DADOS,0),'" + nome + "',1)"))
        return -1;
      Record('I', s, recno, recno, 0, nome, true, 1);
      return recno;
    };
    auto remove = [&](int64_t recno) {
      if (!Write(s, "EXECUTE BLOCK AS BEGIN UPDATE Clientes SET ACAO = 'e', " + Stamp(s) + " WHERE RECNO = " + N(recno) +
                        "; DELETE FROM Clientes WHERE RECNO = " + N(recno) + "; END"))
        return false;
      Record('E', s, recno, recno, 0, "", true, 1);
      return true;
    };
    switch (op.kind) {
      case kInsert: {
        const int64_t recno = insert(Name());
        if (recno >= 0)
          op.done = where + " inclui RECNO " + N(recno);
        return true;
      }
      case kChange: {
        const int64_t recno = Pick(Codes(s, 1), op.a);
        if (!recno)
          return true;
        const std::string nome = Name();
        if (!Write(s, "UPDATE Clientes SET ACAO = 'a', NOME = '" + nome + "', " + Stamp(s) + " WHERE RECNO = " + N(recno)))
          return true;
        Record('A', s, recno, recno, 0, nome, true, 1);
        op.done = where + " altera RECNO " + N(recno);
        return true;
      }
      case kDelete: {
        const int64_t recno = Pick(Codes(s, 1), op.a);
        if (recno && remove(recno))
          op.done = where + " exclui RECNO " + N(recno);
        return true;
      }
      case kDeleteAndEnterAgain: {
        const int64_t recno = Pick(Codes(s, 1), op.a);
        if (!recno || !remove(recno))
          return true;
        const int64_t again = insert(Name());
        op.done = where + " exclui RECNO " + N(recno) + " e inclui RECNO " + N(again);
        return true;
      }
      case kChangeCode: {
        const int64_t recno = Pick(Codes(s, 1), op.a);
        if (!recno)
          return true;
        Use(Site(s));
        const int64_t to = Scalar("SELECT GEN_ID(Clientes,1) FROM RDB$DATABASE").ToInt64();
        const std::string nome = Name();
        if (!Write(s, "UPDATE Clientes SET ACAO = 'a', RECNO = " + N(to) + ", NOME = '" + nome + "', " + Stamp(s) +
                          " WHERE RECNO = " + N(recno)))
          return true;
        Record('K', s, recno, recno, to, nome, true, 1);
        op.done = where + " muda o RECNO " + N(recno) + " para " + N(to);
        return true;
      }
      default:
        return false;
    }
  }

  void EndHeld(int s, bool commit)
  {
    Event& e = events_[size_t(heldEvent_[size_t(s)])];
    if (commit) {
      // Under the log number its insert drew when it was made.
      marks_[size_t(s)].Note(e.table, e.code, e.recno, LogMark{'I', true, e.logAfter});
      if (!held_[size_t(s)]->Commit())
        Fail("confirmar a transação aberta em " + Site(s).name);
      else if (s == 0)
        Arrive(size_t(heldEvent_[size_t(s)]));
    } else {
      e.lost = true;
    }
    held_[size_t(s)].reset();
    heldEvent_[size_t(s)] = -1;
  }

  // Copies a site's file (closed meanwhile) and opens the site again.
  void Reopen(int s, const std::string& from, const std::string& to)
  {
    rpltest::CloseSite(Site(s));
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    Site(s).db = new CTovDb();
    if (!Site(s).db->Open("SYSDBA", "", Site(s).path.c_str()))
      Fail("abrir de novo " + Site(s).path);
    Use(Site(s));
  }

  // ---- the model ----

  // gone: the row the write made is no longer there under that key at the
  // sender when its packet is made, so the entry carries nothing and the
  // write part of it (an insert, a change, the new key of a key change)
  // writes nothing. carried: the contents the entry carries, the sender's
  // row as it is when the packet is made (a later change of it may be lost
  // to a restore, and the row still travels with it).
  void Arrive(size_t i, bool gone = false, const std::string& carried = "")
  {
    Event& e = events_[i];
    const std::string nome = carried.empty() ? e.nome : carried;
    e.arrived = true;
    const int64_t movedRecno = e.table == 1 ? e.code2 : e.recno;  // RECNO key: the new RECNO
    // A write a branch made to a row it moved, before it took the removal
    // that dropped the move: dropped with it (a later move follows).
    auto dropped = dropped_.find({e.site, e.table, e.code, e.recno});
    if (e.site != 0 && dropped != dropped_.end() && e.seen < dropped->second) {
      if (e.f == 'K')
        DropMove(e, dropped->second, gone);
      return;
    }
    // The deletion the central database logged for the branch of its row
    // moved there by a dropped move: a move of that row on, made before the
    // branch took it, is dropped in whichever order the two meet (the
    // central database took the deletion for a removal after the branch's
    // last download); a change, when the deletion reached the branch before
    // the change was sent (it deleted the row and dropped the change).
    auto deleted = deletedFor_.find({e.site, e.table, e.code, e.recno});
    if (e.site != 0 && deleted != deletedFor_.end() && e.seen < deleted->second &&
        (e.f == 'K' || (e.f == 'A' && senderSees_ >= deleted->second))) {
      if (e.f == 'K')
        DropMove(e, deleted->second, gone);
      return;
    }
    auto inPacket = droppedInPacket_.find({e.site, e.table, e.code, e.recno});
    if (e.site != 0 && inPacket != droppedInPacket_.end() && e.seen < inPacket->second) {
      if (e.f == 'K')
        DropMove(e, 0, gone);
      return;
    }
    if (gone && (e.f == 'I' || e.f == 'A'))
      return;
    auto it = model_.find({e.table, e.code});
    const bool same = it != model_.end() && it->second.recno == e.recno;
    switch (e.f) {
      case 'I':
        Put(e, e.code, ModelRow{e.recno, nome});
        break;
      case 'A':
        if (same && !RemovedBeforeItArrived(e))
          it->second.nome = nome;
        break;
      case 'E':
        if (same) {
          model_.erase(it);
          Gone(e, e.code, e.recno);
        }
        break;
      case 'K':
        if (auto on = droppedOn_.find({e.site, e.table, e.code, e.recno});
            on != droppedOn_.end() && (on->second == 0 || e.seen < on->second)) {
          DropMove(e, 0, gone);
          break;
        }
        // The row moves. A row the central database deleted or moved
        // before the move arrived is gone: the move writes nothing, nor does
        // a later move of the moved row. So too when the central database
        // moved it away and back (or took another database's move of it
        // away and back) after the branch last took its log and before the
        // move arrived, in whichever order the two meet: the first move
        // stands (the branch drops its moved row with its later moves when
        // the first move's deletion reaches it). A row the central database never
        // had (its insert carried nothing, the key having changed before it
        // was sent) arrives under the new key.
        // A client's later move of the row on, in the same packet, from the
        // key a dropped move of it took the row to writes nothing either,
        // even where the central database holds that row under that key
        // (moved there by itself first): the row never stood there by the
        // client's move.
        // Not a move made after the client took the removal that dropped the
        // first one: the row it moves on is then the one the client took.
        if (auto first = movedToInPacket_.find({e.table, e.code, e.recno});
            e.site != 0 && first != movedToInPacket_.end() && (first->second == 0 || e.seen < first->second)) {
          DropMove(e, 0, gone);
          movedToInPacket_[{e.table, e.code2, movedRecno}] = first->second;
          break;
        }
        if (same && TakenRemoval(e, true) > 0) {
          DropMove(e, TakenRemoval(e, true), gone);
          movedToInPacket_[{e.table, e.code2, movedRecno}] = TakenRemoval(e);
          break;
        }
        if (same) {
          model_.erase(it);
          Gone(e, e.code, e.recno);
        } else if (gone_.count({e.table, e.code, e.recno}) || TakenRemoval(e, true) > 0) {
          // Gone, or removed by another database after the client last took
          // the log (by moves of a row that never stood anywhere else: a
          // chain whose inserts carried nothing).
          DropMove(e, TakenRemoval(e), gone);
          movedToInPacket_[{e.table, e.code2, movedRecno}] = TakenRemoval(e);
          break;
        }
        // The sender's own move back took the row to this key, where it
        // stood once and left, carrying nothing (the row moved on): it leaves
        // the key as if it stood there, and a later move of it from there (a
        // restored sender holds it there again) finds it gone. Not a key the
        // row never stood under here (a chain whose moves carried nothing):
        // a later move from there arrives as the chain's did.
        if (auto made = made_.find({e.table, e.code, e.recno});
            !same && made != made_.end() && made->second.second == e.site &&
            removed_.count({e.table, e.code, e.recno}))
          gone_.insert({e.table, e.code, e.recno});
        // Under a code, a branch's move of a row the central database never
        // had under the old code, while that RECNO stands there under
        // another code: the row was moved on there since (a branch restored
        // from a backup taken before its own move, sent, holds the row under
        // the old code again). That move came first: this one, and the
        // branch's moves of the row on in the same packet, write nothing
        // there (the branch gets the row the central database holds back).
        if (e.site != 0 && e.table == 0 && !same && StandsUnderAnotherCode(e.recno, e.code, e.code2)) {
          DropMove(e, 0, gone);
          movedToInPacket_[{e.table, e.code2, movedRecno}] = 0;
          break;
        }
        if (!gone) {
          Put(e, e.code2, ModelRow{movedRecno, nome});
        } else {
          gone_.erase({e.table, e.code2, movedRecno});  // moved on by the sender's later moves, which arrive after
          made_[{e.table, e.code2, movedRecno}] = {CentralNumber(e), e.site};
        }
        break;
    }
  }

  // The central database's log number of an arriving write: its own when
  // made there, else where its log stood once the client's packet was in.
  int64_t CentralNumber(const Event& e) const { return e.site == 0 ? e.logAfter : centralLog_; }

  void Gone(const Event& e, int64_t key, int64_t recno)
  {
    gone_.insert({e.table, key, recno});
    removed_[{e.table, key, recno}].push_back({CentralNumber(e), e.site});
  }

  // A branch's change of a row that the central database removed (deleted
  // or moved away) and made again under the same key and RECNO: the
  // removal reached the branch after the change was made and before it was
  // sent, so the branch dropped the change with the row (the row made again
  // is a new one). The branch's own moves away and back remove nothing of
  // its own.
  bool RemovedBeforeItArrived(const Event& e) { return TakenRemoval(e) > 0; }

  // The central database's number of the latest removal of the row the
  // write names that the branch took after making it and before sending
  // it (0: none); madeSince: also one the branch had not taken yet.
  int64_t TakenRemoval(const Event& e, bool madeSince = false)
  {
    if (e.site == 0)
      return 0;
    auto removals = removed_.find({e.table, e.code, e.recno});
    if (removals == removed_.end())
      return 0;
    // A removal before the branch's own write made the row there again
    // (its move of the row back, applied after it) is of the row as it was
    // before: the branch's later writes are of the row it made.
    auto made = made_.find({e.table, e.code, e.recno});
    const int64_t madeHere = made != made_.end() && made->second.second == e.site ? made->second.first : 0;
    int64_t taken = 0;
    for (const auto& at : removals->second)
      if (at.second != e.site && at.first > e.seen && at.first > madeHere && (madeSince || at.first <= senderSees_))
        taken = std::max(taken, at.first);
    return taken;
  }

  // A move that writes nothing: the row under its new key is gone for the
  // moves that follow it. When the branch took the removal that dropped it
  // (at the central database's number taken), it deleted the moved row, and
  // its writes to that row made before then write nothing either. So do its
  // writes to that row in the same upload packet made before it took the
  // removal, its moves of the row on included, even from a key the
  // central database's own move took the row to: the first move stands,
  // in whichever order the two meet.
  void DropMove(const Event& e, int64_t taken, bool bare)
  {
    const int64_t movedRecno = e.table == 1 ? e.code2 : e.recno;
    auto there = model_.find({e.table, e.code2});
    const bool held = there != model_.end() && there->second.recno == movedRecno;
    if (!held)
      gone_.insert({e.table, e.code2, movedRecno});
    // The central database logs the deletion of the branch's moved row for
    // that branch (unless it holds that very row there): the branch loses
    // the row when it takes it, its waiting writes of the row with it. Not
    // for a move whose insert carries nothing: the branch holds no row
    // there (it moved the row on, or lost it with its moves dropped there).
    if (!held && !bare && e.site != 0) {
      int64_t& at = deletedForSender_[{e.site, e.table, e.code2, movedRecno}];
      at = std::max(at, CentralNumber(e));
    }
    if (taken > 0 && e.site != 0) {
      int64_t& at = dropped_[{e.site, e.table, e.code2, movedRecno}];
      at = std::max(at, taken);
    }
    if (e.site != 0) {
      auto before = droppedInPacket_.find({e.site, e.table, e.code, e.recno});
      const int64_t removal = std::max({TakenRemoval(e, true), taken,
                                        before == droppedInPacket_.end() ? int64_t(0) : before->second});
      // The removal that dropped a move whose earlier move went in an
      // earlier packet (taken) counts too: the moves on made after the
      // branch took it are of the row it took.
      if (held) {
        // A 0 (no removal known) drops every later move on from there.
        auto on = droppedOn_.emplace(std::make_tuple(e.site, e.table, e.code2, movedRecno), removal);
        if (!on.second && on.first->second != 0)
          on.first->second = removal == 0 ? 0 : std::max(on.first->second, removal);
      }
      if (removal > 0) {
        int64_t& at = droppedInPacket_[{e.site, e.table, e.code2, movedRecno}];
        at = std::max(at, removal);
      }
    }
  }

  // The central database holds that RECNO (table keyed by a code) under a
  // code other than those two.
  bool StandsUnderAnotherCode(int64_t recno, int64_t code, int64_t code2) const
  {
    for (const auto& m : model_)
      if (m.first.first == 0 && m.second.recno == recno && m.first.second != code && m.first.second != code2)
        return true;
    return false;
  }

  // A row made under a key takes the place of the row held there (another
  // RECNO), which is gone from then on, as a deleted one.
  void Put(const Event& e, int64_t key, const ModelRow& row)
  {
    auto held = model_.find({e.table, key});
    if (held != model_.end() && held->second.recno != row.recno)
      Gone(e, key, held->second.recno);
    model_[{e.table, key}] = row;
    gone_.erase({e.table, key, row.recno});
    made_[{e.table, key, row.recno}] = {CentralNumber(e), e.site};
  }

  // The branch's committed writes the central database has applied arrive
  // there, in the order of the branch's log.
  void Arrivals(int b)
  {
    movedToInPacket_.clear();
    Use(Site(0));
    const int64_t applied = Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = " + N(Number(b)));
    centralLog_ = LogGen();
    Use(Site(b));
    senderSees_ = Seen(b);
    droppedInPacket_.clear();
    std::vector<size_t> now;
    for (size_t i = 0; i < events_.size(); ++i) {
      const Event& e = events_[i];
      if (e.site == b && !e.arrived && !e.lost && e.logAfter <= applied &&
          !(heldEvent_[size_t(b)] == int(i)))
        now.push_back(i);
    }
    std::stable_sort(now.begin(), now.end(),
                     [&](size_t x, size_t y) { return events_[x].logAfter < events_[y].logAfter; });
    Use(Site(b));
    for (size_t n = 0; n < now.size(); ++n) {
      const size_t i = now[n];
      const Event& e = events_[i];
      const int64_t key = e.f == 'K' ? e.code2 : e.code;
      const int64_t recno = e.f == 'K' && e.table == 1 ? e.code2 : e.recno;
      // A packet carries the row as it is when the packet is made.
      std::vector<CTovVar> row;
      if (e.f != 'E')
        row = Rows(std::string("SELECT TRIM(NOME) FROM ") + kTables[e.table] + " WHERE " + kKeys[e.table] + " = " +
                   N(key) + " AND RECNO = " + N(recno));
      // A move whose row the sender moved on in what arrives with it carries
      // nothing, though the row stands there again by a move back not yet
      // sent: the row travels with the moves on, to its last one. So too
      // when the move back comes in the same packet: the packet's last
      // insert under the key carries the row, the earlier one nothing.
      bool movedOn = false;
      for (size_t m = n + 1; e.f == 'K' && m < now.size() && !movedOn; ++m) {
        const Event& later = events_[now[m]];
        if (later.table == e.table && (later.f == 'K' || later.f == 'E') && later.code == key && later.recno == recno)
          movedOn = true;
      }
      if (movedOn)
        row.clear();
      Arrive(i, e.f != 'E' && row.empty(), row.empty() ? "" : S(row[0].Item(1)));
    }
    droppedOn_.clear();
    // Those deletions meet the branch's writes sent in later packets.
    for (const auto& d : deletedForSender_) {
      int64_t& at = deletedFor_[d.first];
      at = std::max(at, d.second);
    }
    deletedForSender_.clear();
  }

  // ---- the receiver's rule, stated on its own ----
  //
  // For every entry the applier decides on, the model says what the rule
  // does with it: from what the receiver holds under the key (read before
  // the packet, then kept entry by entry), what its log says last of the
  // row (the model's own marks, from the writes made there and the
  // decisions on what it received) and how far the central database applied
  // the receiver's log (the download's header says; an upload applied moves
  // it). "write" is an insert, a change, a replacement or a write taken
  // back; "delete" a deletion; anything else writes no row.

  struct HeldRow {
    int64_t recno;
    std::string nome;
  };
  struct Check {
    int receiver = -1;
    int sender = 0;
    int64_t ack = 0;          // the receiver's log numbers up to here were applied centrally
    int64_t copiedEnd = 0;    // (a copy of the central database) entries up to here came with the copy
    std::map<std::pair<int, int64_t>, HeldRow> rows;  // (table, key)
    Marks before;             // the receiver's marks before the packet (a failed packet keeps nothing)
    std::vector<std::tuple<int, int64_t, int64_t>> ownDeletions;  // logged here under its own number
  };

  static std::string Decision(const std::string& d)
  {
    if (d == "insert" || d == "update" || d == "replace" || d == "take-back")
      return "write";
    if (d == "delete")
      return "delete";
    return "nothing";
  }

  void BeginCheck(int from, int to, const CTovVar& packet)
  {
    check_ = Check();
    check_.receiver = to;
    check_.sender = Number(from);
    check_.before = marks_[size_t(to)];
    PacketOuter outer;
    bool unreadable = false;
    CTovVar inner;
    if (!ReadPacketOuter(packet, outer, unreadable) && !ReadPacketEntries(outer.body, false, inner, unreadable)) {
      const CTovVar& ack = inner.Item(1).Item(kHeaderAcknowledged);
      check_.ack = ack.IsNumeric() ? ack.ToInt64() : -1;
    }
    if (to == 3 && copyOfCentral_ && from == 0) {
      check_.copiedEnd = copiedAt_;
      check_.ack = std::max(check_.ack, copiedAt_);
    }
    Use(Site(to));
    for (int t = 0; t < 2; ++t)
      for (const CTovVar& r : Rows(std::string("SELECT ") + kKeys[t] + ", RECNO, TRIM(NOME) FROM " + kTables[t]))
        check_.rows[{t, r.Item(1).ToInt64()}] = HeldRow{r.Item(2).ToInt64(), S(r.Item(3))};
  }

  void EndCheck(bool applied)
  {
    const int r = check_.receiver;
    if (!applied) {
      marks_[size_t(r)] = check_.before;
      return;
    }
    // A deletion the receiver took of a row it had written last is logged
    // there under its own station: a change of its own, until sent.
    Use(Site(r));
    Marks& marks = marks_[size_t(r)];
    for (const auto& d : check_.ownDeletions) {
      const int t = std::get<0>(d);
      const int64_t key = std::get<1>(d), recno = std::get<2>(d);
      const int64_t number =
          Count(std::string("SELECT MAX(RECNO) FROM REPLICATION_LOG WHERE FUNCAO = 'E' AND TABELA = '") + kTables[t] +
                "' AND REGISTRO = " + N(key));
      for (LogMark* m : {&marks.row[{t, key, recno}], &marks.key[{t, key}], &marks.madeOrDeleted[{t, key, recno}]})
        if (m->f == 'E' && m->number == kUnnumbered)
          m->number = number;
    }
  }

  void CheckEntry(const CTovVar& e, const char* decision)
  {
    Check& c = check_;
    const int r = c.receiver;
    if (r < 0)
      return;
    const std::string table = S(e.Item(2));
    const int t = table == "Produtos" ? 0 : table == "Clientes" ? 1 : -1;
    const std::string f = S(e.Item(3));
    const int64_t number = e.Item(1).ToInt64();
    const std::string actual = Decision(decision);
    if (t < 0 || f == "X" || f.empty()) {
      if (t >= 0 && actual != "nothing")
        Fail("regra: entrada passada (X) " + table + " " + N(e.Item(4).ToInt64()) + " decidida " + decision);
      return;
    }
    const int64_t key = e.Item(4).ToInt64();
    const CTovVar& pairs = e.Item(7);
    int64_t recno = t == 1 ? key : -1;
    std::string nome;
    bool nomeCarried = false;
    for (int32_t p = 1; pairs.IsList() && p <= pairs.Count(); ++p) {
      std::string col = S(pairs.Item(p).Item(1));
      std::transform(col.begin(), col.end(), col.begin(), ::toupper);
      if (col == "RECNO" && t == 0)
        recno = pairs.Item(p).Item(2).ToInt64();
      if (col == "NOME") {
        nome = S(pairs.Item(p).Item(2));
        while (!nome.empty() && nome.back() == ' ')
          nome.pop_back();
        nomeCarried = true;
      }
    }
    const bool with = pairs.IsList() && pairs.Count() > 0;
    const int station = e.Item(8).ToInt();
    const bool central = r == 0;
    const int own = Number(r);
    Marks& marks = marks_[size_t(r)];
    auto unsent = [&](const LogMark* m) { return !central && m && m->own && m->number > c.ack; };
    auto held = c.rows.find({t, key});
    const bool found = held != c.rows.end();
    const int column = f == "I" ? 0 : f == "A" ? 1 : 2;
    std::string expected = "nothing";
    int cell = 0;
    // Entries a copy of the central database took with the copy are its own
    // business: not held to the rule.
    const bool checked = !(c.copiedEnd > 0 && number <= c.copiedEnd);
    if (found) {
      auto k = marks.key.find({t, key});
      const bool ownUnsent = unsent(k == marks.key.end() ? nullptr : &k->second);
      cell = ownUnsent ? 3 : 2;
      const bool other = recno >= 0 && recno != held->second.recno;
      auto made = marks.madeOrDeleted.find({t, key, held->second.recno});
      const bool madeHere = made != marks.madeOrDeleted.end() && made->second.f == 'I' && unsent(&made->second);
      if (column == 2)
        expected = other || (ownUnsent && madeHere) ? "nothing" : "delete";
      else if (!with)
        expected = "nothing";
      else if (column == 0)
        expected = !ownUnsent || (other && !madeHere) ? "write" : "nothing";
      else
        expected = !ownUnsent && !other ? "write" : "nothing";
      if (checked) {
        if (column == 2 && other)
          cells_.special[0]++;
        if (column == 1 && other)
          cells_.special[1]++;
        if (column == 0 && other)
          cells_.special[2]++;
        if (column == 0 && other && ownUnsent && madeHere)
          cells_.special[3]++;
        if (column == 2 && !other && ownUnsent && madeHere)
          cells_.special[4]++;
      }
    } else {
      const LogMark* last = nullptr;
      if (recno >= 0) {
        auto m = marks.row.find({t, key, recno});
        last = m == marks.row.end() ? nullptr : &m->second;
      } else {
        auto m = marks.key.find({t, key});
        last = m == marks.key.end() ? nullptr : &m->second;
      }
      const bool ownUnsent = unsent(last);
      const bool deleted = last && last->f == 'E';
      cell = ownUnsent ? 4 : deleted ? 1 : 0;
      if (column == 2 || !with || ownUnsent)
        expected = "nothing";
      else if (deleted)
        expected = column == 0 ? "write" : "nothing";
      else
        expected = "write";
    }
    // A write of the receiver's own coming back that it holds as it is
    // writes nothing.
    const bool ownBack = station == own && !central;
    if (checked && ownBack)
      cells_.special[5]++;
    bool agrees = expected == actual;
    if (!agrees && ownBack && expected == "write" && actual == "nothing" && found &&
        (!nomeCarried || nome == held->second.nome) && (recno < 0 || recno == held->second.recno))
      agrees = true;
    if (EnvInt("VANTIRO_RPLMODEL_VERBOSE", 0) > 1)
      std::printf("  %s <- %s: %s %s %lld RECNO %lld%s: célula %d, regra %s, aplicador %s\n", Site(r).name.c_str(),
                  N(c.sender).c_str(), N(number).c_str(), f.c_str(), static_cast<long long>(key),
                  static_cast<long long>(recno), with ? "" : " (sem conteúdo)", cell, expected.c_str(), decision);
    if (checked) {
      ++decisions_;
      cells_.table[cell][column]++;
      if (!agrees)
        Fail("regra: em " + Site(r).name + ", entrada " + N(number) + " de " + N(c.sender) + " (" + f + " " + table +
             " " + N(key) + (recno >= 0 ? " RECNO " + N(recno) : "") + (with ? "" : ", sem conteúdo") +
             ", estação " + N(station) + "): a regra diz " + expected + ", o aplicador fez " + decision);
    } else {
      ++unchecked_;
    }
    // What the receiver holds and its log says from now on, as the applier decided.
    const std::string d = decision;
    if (actual == "write") {
      HeldRow row{recno >= 0 ? recno : found ? held->second.recno : 0, found ? held->second.nome : ""};
      if (nomeCarried)
        row.nome = nome;
      c.rows[{t, key}] = row;
      if (d != "take-back")
        marks.Note(t, key, row.recno, LogMark{d == "update" ? 'A' : 'I', central, 0});
    } else if (actual == "delete") {
      const int64_t gone = recno >= 0 ? recno : held->second.recno;
      c.rows.erase({t, key});
      // Logged under the deleting database's station: one of the
      // receiver's own is a change of its own, unsent until its log number
      // (read once the packet is in) is acknowledged.
      const bool ownDeletion = station == own && !central;
      marks.Note(t, key, gone, LogMark{'E', central || ownDeletion, ownDeletion ? kUnnumbered : 0});
      if (ownDeletion)
        c.ownDeletions.push_back({t, key, gone});
    } else if (d == "log-held-again" && found) {
      marks.Note(t, key, held->second.recno, LogMark{t == 0 ? 'I' : 'A', true, 0});
    } else if (d == "log-deletion" && recno >= 0) {
      marks.Note(t, key, recno, LogMark{'E', true, 0});
    }
  }

  // ---- runs ----

  // Sends from one site to another until nothing is left or maxPackets were
  // applied. False when an apply failed.
  bool Transfer(int from, int to, int maxPackets, bool cutFrame = false, int batch = kBatch)
  {
    const bool upload = from != 0;
    const int fromNumber = Number(from);
    for (int guard = 0; guard < 200; ++guard) {
      if (maxPackets >= 0 && guard >= maxPackets)
        return true;
      Use(Site(to));
      int64_t start = Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = " + N(fromNumber));
      Use(Site(from));
      if (upload) {
        CTovVar failure("");
        if (!CatchUpWithCentral(fromNumber, start, failure)) {
          Fail("CatchUpWithCentral em " + Site(from).name + ": " + S(failure));
          return false;
        }
      }
      CTovVar packet;
      PacketBuildStatus status = PACKET_BUILT;
      CTovVar failure("");
      BuildReplicationPacket(packet, start, upload ? 0 : Number(to), upload ? fromNumber : 0, batch, &status, &failure);
      if (status != PACKET_BUILT && status != PACKET_NOTHING) {
        Fail("pacote não montado em " + Site(from).name + ": " + S(failure));
        return false;
      }
      if (packet.Length() == 0)
        return true;
      if (cutFrame) {
        CTovVar cut(std::string(packet.TextBuffer(), size_t(packet.Length() / 2)).c_str());
        Use(Site(to));
        CTovVar error;
        bool unreadable = false;
        if (ApplyReplicationPacket(cut, false, &error, &unreadable))
          Fail("um quadro cortado foi aplicado em " + Site(to).name);
        return true;
      }
      BeginCheck(from, to, packet);
      Use(Site(to));
      CTovVar error;
      SetAppliedEntryHook(
          [](const CTovVar& entry, const char* decision, void* world) {
            static_cast<World*>(world)->CheckEntry(entry, decision);
          },
          this);
      const bool done = ApplyReplicationPacket(packet, false, &error, nullptr);
      SetAppliedEntryHook(nullptr, nullptr);
      EndCheck(done);
      if (!done) {
        Fail("pacote de " + Site(from).name + " recusado em " + Site(to).name + ": " + S(error));
        return false;
      }
      ++applied_;
      if (upload)
        Arrivals(from);
    }
    Fail("a replicação de " + Site(from).name + " para " + Site(to).name + " não acaba");
    return false;
  }

  void RunBranch(int b, int cut, int batch = kBatch)
  {
    ++runs_;
    switch (cut) {
      case kCutBeforeUpload:
        Transfer(0, b, -1, false, batch);
        return;
      case kCutAfterFirstDownload:
        Transfer(0, b, 1, false, batch);
        return;
      case kCutAfterFirstUpload:
        if (Transfer(0, b, -1, false, batch))
          Transfer(b, 0, 1, false, batch);
        return;
      case kCutAfterCatchUp:
        if (Transfer(0, b, -1, false, batch)) {
          Use(Site(0));
          const int64_t start = Count("SELECT ULT_REGISTRO FROM RPL_DATABASES WHERE NUMERO = " + N(Number(b)));
          Use(Site(b));
          CTovVar failure("");
          if (!CatchUpWithCentral(Number(b), start, failure))
            Fail("CatchUpWithCentral em " + Site(b).name + ": " + S(failure));
        }
        return;
      case kCutLostFrame:
        Transfer(0, b, 1, true, batch);
        return;
      default:
        if (Transfer(0, b, -1, false, batch))
          Transfer(b, 0, -1, false, batch);
    }
  }

  // ---- the end ----

  void Compare()
  {
    for (int t = 0; t < 2; ++t)
      CompareTable(t);
    for (const auto& g : generated_)
      if (g.second.size() > 1)
        Fail("o código gerado " + N(g.first) + " saiu em mais de uma base");
  }

  void CompareTable(int t)
  {
    const std::string table = kTables[t];
    const std::string what = t == 0 ? "código " : "Clientes RECNO ";
    // The central database against the model.
    Use(Site(0));
    std::map<int64_t, std::vector<std::pair<int64_t, std::string>>> central;
    for (const CTovVar& r : Rows(std::string("SELECT ") + kKeys[t] + ", RECNO, TRIM(NOME) FROM " + table + " ORDER BY 1, 2"))
      central[r.Item(1).ToInt64()].push_back({r.Item(2).ToInt64(), S(r.Item(3))});
    for (const auto& m : model_) {
      if (m.first.first != t)
        continue;
      auto it = central.find(m.first.second);
      std::string want = what + N(m.first.second) + " RECNO " + N(m.second.recno) + " '" + m.second.nome + "'";
      if (it == central.end()) {
        Fail("central: falta " + want);
        continue;
      }
      if (it->second.size() != 1 || it->second[0].first != m.second.recno || it->second[0].second != m.second.nome) {
        std::string got;
        for (const auto& r : it->second)
          got += " RECNO " + N(r.first) + " '" + r.second + "'";
        Fail("central: esperado " + want + ", está" + got);
      }
    }
    for (const auto& c : central)
      if (!model_.count({t, c.first})) {
        std::string got;
        for (const auto& r : c.second)
          got += " RECNO " + N(r.first) + " '" + r.second + "'";
        Fail("central: sobra " + what + N(c.first) + ":" + got);
      }
    // Every branch against the central database (the key leads each line).
    auto lines = t == 0 ? rpltest::ProdutosLines : rpltest::ClientesLines;
    std::vector<std::string> there = lines();
    for (size_t b = 1; b < sites_.size(); ++b) {
      Use(Site(int(b)));
      std::vector<std::string> here = lines();
      auto keep = [&](const std::vector<std::string>& all) {
        std::vector<std::string> out;
        for (const std::string& l : all)
          if (!exempt_[b].count({t, std::stoll(l.substr(0, l.find('|')))}))
            out.push_back(l);
        return out;
      };
      std::vector<std::string> mine = keep(here), theirs = keep(there);
      if (mine != theirs) {
        std::string diff;
        for (const std::string& l : theirs)
          if (std::find(mine.begin(), mine.end(), l) == mine.end())
            diff += "\n      falta: " + l;
        for (const std::string& l : mine)
          if (std::find(theirs.begin(), theirs.end(), l) == theirs.end())
            diff += "\n      sobra: " + l;
        Fail(Site(int(b)).name + " difere da central em " + table + ":" + diff);
      }
    }
  }

  bool counting_;
  Check check_;
  std::vector<Marks> marks_ = std::vector<Marks>(5);
  bool copyOfCentral_ = false;
  std::vector<rpltest::Site> sites_;
  std::vector<int> numbers_;
  std::vector<std::unique_ptr<HeldWriter>> held_;
  std::vector<int> heldEvent_;
  std::vector<std::vector<Backup>> backups_;
  std::vector<std::set<size_t>> present_ = std::vector<std::set<size_t>>(5);  // per site: the events its file holds
  std::vector<std::set<std::pair<int, int64_t>>> exempt_;
  std::vector<bool> restored_;
  std::vector<int> lastRestore_;   // per site: the operation that last restored it
  std::vector<int> restoreFloor_;  // per site: restores only from backups taken after this operation
  std::vector<Event> events_;
  std::map<std::pair<int, int64_t>, ModelRow> model_;
  // (table, key, RECNO): rows the central database deleted or moved away.
  std::set<std::tuple<int, int64_t, int64_t>> gone_;
  // (table, key, RECNO): the central database's log numbers where it removed
  // that row, with the site whose write removed it.
  std::map<std::tuple<int, int64_t, int64_t>, std::vector<std::pair<int64_t, int>>> removed_;
  // (table, key, RECNO): the central database's log number where the row
  // was last made there, with the site whose write made it.
  std::map<std::tuple<int, int64_t, int64_t>, std::pair<int64_t, int>> made_;
  // (site, table, key, RECNO): a branch's row moved there whose move was
  // dropped, with the central database's number of the removal it took.
  std::map<std::tuple<int, int, int64_t, int64_t>, int64_t> dropped_;
  // The same for the moves dropped in the upload packet that arrives, with
  // the number of the removal that dropped them, whether or not the branch
  // had taken it.
  std::map<std::tuple<int, int, int64_t, int64_t>, int64_t> droppedInPacket_;
  // (site, table, key, RECNO): where a branch's move dropped in the packet
  // arriving took the row, the central database holding a row there of its
  // own: the branch's later moves of the row on from there, in that packet,
  // are dropped too, those made before it took the removal that dropped
  // the move (the number kept; 0: every one). A move on made after it took
  // that removal moves the row it took, and stands.
  std::map<std::tuple<int, int, int64_t, int64_t>, int64_t> droppedOn_;
  // (site, table, key, RECNO): a branch's moved row whose move was dropped
  // in the packet arriving, the central database not holding that row under
  // the key: the number where it logged the row's deletion for the branch.
  std::map<std::tuple<int, int, int64_t, int64_t>, int64_t> deletedForSender_;
  // The same once that packet is in, for the branch's writes that arrive later.
  std::map<std::tuple<int, int, int64_t, int64_t>, int64_t> deletedFor_;
  // (table, key, RECNO): where the moves dropped in the packet arriving
  // now took their rows.
  // With the central database's number of the removal that dropped the
  // move, when the client had taken it (0: not taken).
  std::map<std::tuple<int, int64_t, int64_t>, int64_t> movedToInPacket_;
  int64_t copiedAt_ = 0;   // the central database's log when the copy numbered 4 was taken
  int64_t centralLog_ = 0;  // while a client's writes arrive: where the central database's log stood
  int64_t senderSees_ = 0;  // and how far that client had applied it
  std::map<int64_t, std::set<int>> generated_;
  int opIndex_ = 0;
  int serial_ = 0;
};

// ---- generating, running, reducing -----------------------------------------------------------------

// Which kinds a generated list may hold.
using KindSet = std::vector<bool>;

// Changes of the key column are refused in a numbered database: no kind of
// operation makes one.
KindSet AllKinds()
{
  KindSet all(kKinds, true);
  all[kChangeCode] = all[kMoveBack] = all[kMoveChain] = false;
  return all;
}

// Every kind but those named in the list (names separated by commas).
KindSet AllKindsBut(const std::string& names)
{
  KindSet allowed = AllKinds();
  for (int k = 0; k < kKinds; ++k)
    if (("," + names + ",").find("," + std::string(kKindNames[k]) + ",") != std::string::npos)
      allowed[size_t(k)] = false;
  return allowed;
}

// Two ways of drawing: the first draws the kinds up to rows written before
// replication, packets of kBatch entries (the fixed seeds of the first tests
// were picked from it and keep their operations); the wider one also changes
// keys back to keys the rows held before, moves one row many times, runs
// that only upload, and packets of other sizes, so that packets end between
// the moves of one chain and uploads reach the central database before the
// branch took its download. The widest draws as the wide one and, from a
// stream of its own (the other draws stay as they were), also copies of a
// branch given number 4, not only copies of the central database.
enum class Drawing { kFirst, kWide, kWidest };

std::vector<Op> Generate(uint32_t seed, int count, const KindSet& allowed, bool recnoOnly = false,
                         Drawing drawing = Drawing::kWide)
{
  std::mt19937 rng(seed);
  std::mt19937 copies(seed ^ 0x9e3779b9u);  // the widest drawing's own
  // Weights: writes most, runs often, the rare events now and then.
  const int first[kMoveBack] = {14, 12, 6, 5, 5, 3, 3, 3, 12, 6, 3, 3, 1, 1};
  const int wide[kKinds] = {14, 12, 6, 5, 8, 3, 4, 3, 12, 6, 3, 3, 1, 1, 6, 4, 4, 0, 0, 0, 0};
  std::vector<Op> ops;
  std::discrete_distribution<int> kind =
      drawing == Drawing::kFirst ? std::discrete_distribution<int>(std::begin(first), std::end(first))
                                 : std::discrete_distribution<int>(std::begin(wide), std::end(wide));
  std::uniform_int_distribution<int> site(0, 3);
  std::uniform_int_distribution<int64_t> any(0, 1 << 20);
  // Packets of the smallest size the builder makes, and a little larger.
  const int sizes[] = {10, 10, 11, 12, 13, 17, 40};
  while (int(ops.size()) < count) {
    Kind k = Kind(kind(rng));
    if (!allowed[size_t(k)])
      continue;
    // Site 3 is the copy numbered 4 once it joined, else the central database.
    int s = site(rng);
    if (k == kRun || k == kCutRun || k == kBackup || k == kRestore || k == kSendOnly)
      s = 1 + s % 3;
    // A third of the writes go to the table keyed by RECNO.
    const int table = recnoOnly || any(rng) % 3 == 0 ? 1 : 0;
    ops.push_back(Op{k, s, any(rng), any(rng), table, ""});
    if (drawing != Drawing::kFirst && (k == kRun || k == kCutRun || k == kSendOnly))
      ops.back().batch = sizes[any(rng) % int64_t(std::size(sizes))];
    if (drawing == Drawing::kWidest && k == kCopyCentral)
      ops.back().copyOf = int(copies() % 3);
    if (drawing == Drawing::kWidest && k == kMoveBack)
      ops.back().othersFirst = copies() % 3 == 0;
    // The widest drawing adds, from its own stream, the kinds the others
    // never draw (so the others' seeds keep their operations).
    if (drawing == Drawing::kWidest && copies() % 12 == 0) {
      static const Kind added[] = {kKeyChange, kKeyChange, kRestoreShapes, kRestoreShapes, kOldGenerator, kLargeRow};
      const Kind extra = added[copies() % std::size(added)];
      if (allowed[size_t(extra)] && int(ops.size()) < count) {
        int where = 1 + int(copies() % 3);
        if (extra == kKeyChange || extra == kOldGenerator)
          where = int(copies() % 4);
        ops.push_back(Op{extra, where, int64_t(copies() % (1 << 20)), int64_t(copies() % (1 << 20)),
                         int(copies() % 2), ""});
      }
    }
  }
  return ops;
}

struct Outcome {
  std::vector<std::string> failures;
  Cells cells;
  long long runs = 0;
  long long decisions = 0, unchecked = 0, refused = 0, letThrough = 0;
  std::vector<Op> ops;  // as executed, with what each did
};

Outcome RunOnce(std::vector<Op> ops, bool counting)
{
  rpltest::Answers user;
  Outcome out;
  {
    World w(counting);
    w.Execute(ops);
    if (w.failures_.empty())
      w.Finish();
    out.failures = w.failures_;
    out.cells = w.cells_;
    out.runs = w.runs_;
    out.decisions = w.decisions_;
    out.unchecked = w.unchecked_;
    out.refused = w.keyChangesRefused_;
    out.letThrough = w.keyChangesLetThrough_;
  }
  // ReuseDatabase tells the administrator it is done; anything else shown is a fault.
  for (const std::string& m : user.Seen())
    if (m != "Base reconfigurada")
      out.failures.push_back("mensagem mostrada: " + m);
  out.ops = ops;
  return out;
}

// Drops operations while the run still fails.
std::vector<Op> Reduce(std::vector<Op> ops, std::chrono::steady_clock::time_point until)
{
  size_t chunk = std::max<size_t>(1, ops.size() / 2);
  while (std::chrono::steady_clock::now() < until) {
    bool dropped = false;
    for (size_t at = 0; at < ops.size() && std::chrono::steady_clock::now() < until;) {
      std::vector<Op> fewer;
      for (size_t i = 0; i < ops.size(); ++i)
        if (i < at || i >= at + chunk)
          fewer.push_back(ops[i]);
      if (!fewer.empty() && !RunOnce(fewer, false).failures.empty()) {
        ops = fewer;
        dropped = true;
      } else {
        at += chunk;
      }
    }
    if (chunk == 1 && !dropped)
      break;
    if (!dropped || chunk > 1)
      chunk = std::max<size_t>(1, chunk / 2);
  }
  // Operations that did nothing are left out of the case too.
  std::vector<Op> acting;
  for (const Op& op : ops)
    if (!op.done.empty() || op.kind == kRun || op.kind == kCutRun)
      acting.push_back(op);
  if (acting.size() < ops.size() && !acting.empty() && !RunOnce(acting, false).failures.empty())
    ops = acting;
  return ops;
}

std::string CaseText(const Outcome& o)
{
  std::string out = "  operações:\n";
  int i = 0;
  for (const Op& op : o.ops) {
    ++i;
    if (!op.done.empty())
      out += "    " + std::to_string(i) + ". " + op.done + "\n";
  }
  out += "    (fim: cada filial replica até nada restar)\n  diferenças:\n";
  for (const std::string& f : o.failures)
    out += "    " + f + "\n";
  return out;
}

int EnvInt(const char* name, int fallback)
{
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

struct Totals {
  long long seeds = 0, ops = 0, runs = 0, differences = 0, decisions = 0, unchecked = 0, refused = 0,
            letThrough = 0;
  Cells cells;
};

// Runs one seed; on a difference reduces it and prints the case. True when
// the seed ends as the model says.
bool Check(uint32_t seed, int count, const KindSet& allowed, Totals& totals, int reduceSeconds,
           Drawing drawing = Drawing::kWide, bool recnoOnly = false)
{
  std::vector<Op> ops =
      Generate(seed, count, allowed, recnoOnly || EnvInt("VANTIRO_RPLMODEL_RECNO_ONLY", 0) != 0, drawing);
  Outcome o = RunOnce(ops, true);
  totals.seeds++;
  totals.ops += count;
  totals.runs += o.runs;
  totals.decisions += o.decisions;
  totals.unchecked += o.unchecked;
  totals.refused += o.refused;
  totals.letThrough += o.letThrough;
  totals.cells.Add(o.cells);
  if (EnvInt("VANTIRO_RPLMODEL_VERBOSE", 0))
    std::printf("semente %u:\n%s", seed, CaseText(o).c_str());
  if (o.failures.empty())
    return true;
  totals.differences++;
  std::printf("semente %u: %zu diferença(s); reduzindo...\n", seed, o.failures.size());
  std::vector<Op> reduced =
      Reduce(o.ops, std::chrono::steady_clock::now() + std::chrono::seconds(reduceSeconds));
  Outcome r = RunOnce(reduced, false);
  if (r.failures.empty())
    r = o;
  std::printf("caso reduzido (semente %u, %zu operações):\n%s", seed, r.ops.size(), CaseText(r).c_str());
  std::fflush(stdout);
  return false;
}

void PrintTotals(const Totals& t)
{
  std::printf("sementes %lld, operações %lld, replicações %lld, sementes com diferença %lld\n"
              "entradas aplicadas conferidas com a regra: %lld (tomadas com a cópia, não conferidas: %lld)\n"
              "mudanças de chave tentadas: %lld recusadas, %lld deixadas passar\n"
              "células da regra alcançadas: %d de %d\n%s",
              t.seeds, t.ops, t.runs, t.differences, t.decisions, t.unchecked, t.refused, t.letThrough,
              t.cells.Reached(), Cells::Total(),
              t.cells.Print().c_str());
  std::fflush(stdout);
}

// The seeds below were picked from runs without changes of the key column:
// drawn with them, their operations would be others.
const char* const kLeftOutOfTheFirstSeeds = "code";

// A few fixed seeds, each of which ended otherwise than the model before the
// rule named rows by key and RECNO in every entry and generated codes were
// drawn from each database's own range: deletions under a code of rows
// entered again elsewhere, a row coming back to a restored branch, one
// generated code handed out by two databases.
TEST(RplModel, FixedSeedsEndAsTheModelSays)
{
  if (EnvInt("VANTIRO_RPLMODEL_SECONDS", 0) > 0 || EnvInt("VANTIRO_RPLMODEL_SEED", 0) > 0)
    GTEST_SKIP() << "a chosen run: see the test below";
  Totals totals;
  const KindSet allowed = AllKindsBut(kLeftOutOfTheFirstSeeds);
  for (uint32_t seed : {6u, 9u, 10u, 11u, 15u}) {
    SCOPED_TRACE(seed);
    EXPECT_TRUE(Check(seed, 60, allowed, totals, 60, Drawing::kFirst)) << "seed " << seed;
  }
  PrintTotals(totals);
}

// Each seed run to the end and held against the model, as the random runs
// draw them (40 operations unless told, every kind; recnoOnly: as
// VANTIRO_RPLMODEL_RECNO_ONLY draws them).
void CheckFixedSeeds(std::initializer_list<uint32_t> seeds, bool recnoOnly = false, int count = 40,
                     Drawing drawing = Drawing::kWide)
{
  Totals totals;
  for (uint32_t seed : seeds) {
    SCOPED_TRACE(seed);
    EXPECT_TRUE(Check(seed, count, AllKinds(), totals, 30, drawing, recnoOnly)) << "seed " << seed;
  }
  PrintTotals(totals);
}

// Short cases written out operation by operation, each run to the end and
// held against the model; every operation must have done something.
struct WrittenCase {
  const char* name;
  std::vector<Op> ops;
};

void CheckWrittenCases(const std::vector<WrittenCase>& cases)
{
  for (const WrittenCase& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = RunOnce(c.ops, false);
    EXPECT_TRUE(o.failures.empty()) << c.name << "\n" << CaseText(o);
    for (const Op& done : o.ops)
      EXPECT_TRUE(!done.done.empty() || done.kind == kRun || done.kind == kSendOnly) << c.name << ": an operation did nothing";
  }
}

// Random seeds for as long as asked (scripts/rpl-model.sh).
TEST(RplModel, RandomSeedsForAWhile)
{
  const int seconds = EnvInt("VANTIRO_RPLMODEL_SECONDS", 0);
  const char* seedText = std::getenv("VANTIRO_RPLMODEL_SEED");
  const uint32_t oneSeed = seedText && *seedText ? uint32_t(std::strtoul(seedText, nullptr, 10)) : 0;
  if (seconds <= 0 && oneSeed <= 0)
    GTEST_SKIP() << "VANTIRO_RPLMODEL_SECONDS or VANTIRO_RPLMODEL_SEED";
  const int count = EnvInt("VANTIRO_RPLMODEL_OPS", 40);
  Totals totals;
  const char* leaveOut = std::getenv("VANTIRO_RPLMODEL_LEAVE_OUT");
  KindSet allowed = AllKindsBut(leaveOut ? leaveOut : "");
  if (oneSeed > 0) {
    EXPECT_TRUE(Check(oneSeed, count, allowed, totals, 120, Drawing::kWidest));
  } else {
    std::random_device rd;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      const uint32_t seed = rd();
      EXPECT_TRUE(Check(seed, count, allowed, totals, 90, Drawing::kWidest)) << "seed " << seed;
    }
  }
  PrintTotals(totals);
}

// A seed of a branch backed up twice around writes it sent, restored from
// the older backup, writing there and sending, and then drawn again to be
// restored: it is restored only from a backup taken since the first
// restore (none here), as the restore procedure asks; from the newer backup
// it would hand out a RECNO its writes after the first restore had taken.
TEST(RplModel, FixedSeedsOfABranchWritingAfterARestoreRestoredOnlyFromLaterBackups)
{
  if (EnvInt("VANTIRO_RPLMODEL_SECONDS", 0) > 0 || EnvInt("VANTIRO_RPLMODEL_SEED", 0) > 0)
    GTEST_SKIP() << "a chosen run: see the test above";
  CheckFixedSeeds({4253340620u}, false, 120);
}

// A branch enters a row, backs up, deletes it and sends that (the row's
// insert carries nothing), and is restored from the backup: its first run
// takes the deletion back, and no database holds the row (seeds drawn under
// RECNO only, and the shape written out, under RECNO and under a code). And
// a seed of 80 operations.
TEST(RplModel, ARestoredBranchsChangeOfARowItDeletedBeforeSendingItEndsAsTheModelSays)
{
  if (EnvInt("VANTIRO_RPLMODEL_SECONDS", 0) > 0 || EnvInt("VANTIRO_RPLMODEL_SEED", 0) > 0)
    GTEST_SKIP() << "a chosen run: see the test above";
  CheckFixedSeeds({2109288235u, 2202773917u}, true);
  CheckFixedSeeds({4217124322u}, false, 80);
  auto op = [](Kind k, int table, int64_t a = 0, int64_t b = 0) { return Op{k, 1, a, b, table, ""}; };
  std::vector<WrittenCase> cases;
  for (int table : {0, 1})
    cases.push_back({table ? "deleted, under RECNO" : "deleted, under a code",
                     {op(kInsert, table), op(kBackup, table), op(kDelete, table), op(kRun, table),
                      op(kRestore, table)}});
  CheckWrittenCases(cases);
}

}  // namespace

namespace {

// The operations only the widest drawing adds, written out: a change of the
// key column tried at a branch and at the central database, a restored
// branch that had deleted a code and entered it again, deleted a row and
// changed rows after its backup, a code generator as an older version left
// it, and rows near the packet limit; each run to the end and every
// applied entry held to the rule.
TEST(RplModel, KeyChangesRestoresOldGeneratorsAndLargeRowsEndAsTheModelSays)
{
  if (EnvInt("VANTIRO_RPLMODEL_SECONDS", 0) > 0 || EnvInt("VANTIRO_RPLMODEL_SEED", 0) > 0)
    GTEST_SKIP() << "a chosen run: see the test above";
  auto op = [](Kind k, int site, int table, int64_t a = 0, int64_t b = 0) { return Op{k, site, a, b, table, ""}; };
  std::vector<WrittenCase> cases = {
      {"key changes tried",
       {op(kInsert, 1, 0), op(kInsert, 1, 1), op(kRun, 1, 0), op(kKeyChange, 1, 0), op(kKeyChange, 1, 1),
        op(kKeyChange, 0, 0), op(kRun, 2, 0)}},
      {"a restore after a code entered again, a row deleted, rows changed",
       {op(kInsert, 2, 0), op(kRun, 2, 0), op(kRestoreShapes, 1, 0, 0, 1), op(kChange, 1, 0), op(kRun, 1, 0)}},
      {"an older version's code generator",
       {op(kGeneratedCode, 1, 0), op(kRun, 1, 0), op(kOldGenerator, 1, 0, 1), op(kGeneratedCode, 1, 0),
        op(kOldGenerator, 0, 0, 2), op(kGeneratedCode, 0, 0), op(kRun, 1, 0), op(kRun, 2, 0)}},
      {"rows near the packet limit",
       {op(kLargeRow, 2, 1, 1), op(kLargeRow, 2, 1, 2), op(kInsert, 2, 1), op(kRun, 2, 1), op(kRun, 1, 1)}},
  };
  CheckWrittenCases(cases);
}

}  // namespace

namespace {

// Seeds of copies of a branch given number 4 whose writes then came to the
// copy: the original's writes are another database's there. Drawn as the
// random runs draw them, with the added kinds.
TEST(RplModel, FixedSeedsOfCopiesOfABranchHoldEveryDecisionToTheRule)
{
  if (EnvInt("VANTIRO_RPLMODEL_SECONDS", 0) > 0 || EnvInt("VANTIRO_RPLMODEL_SEED", 0) > 0)
    GTEST_SKIP() << "a chosen run: see the test above";
  CheckFixedSeeds({704172495u, 4267765080u}, false, 40, Drawing::kWidest);
}

}  // namespace
