// What hosts see of the macro language: compile, run, free, the macro log,
// the print channel and the saved state for nesting.
#include "macro/macrohost.h"

#include <sys/mman.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "base/dbhelpers.h"
#include "base/format.h"
#include "base/messages.h"
#include "base/text.h"
#include "macro/interpreter.h"
#include "macro/macrolexer.h"
#include "macro/macronode.h"
#include "macro/macrostate.h"
#include "screens/formdata.h"

CTovMacroState gMacroState;

CTForm_Data* MacroScratchTable()
{
  // Never destroyed: compiled macros bound to it may outlive static destruction.
  static CTForm_Data* table = new CTForm_Data;
  return table;
}

// ---- the node vector -------------------------------------------------------------

namespace {

// Nodes are made in blocks, in the order of the vector; the first node of a
// block says how the block was made. Blocks grow with the program, up to blocks of 2 MB that
// ask for huge pages: a program of megabytes makes millions of nodes, and
// touching their memory a small page at a time costs more than building
// them.
constexpr size_t kHugeBlockBytes = size_t(2) << 20;
constexpr int32_t kFirstBlockNodes = 64;
constexpr int32_t kLargestBlockNodes = int32_t(kHugeBlockBytes / sizeof(CTovMacroNode));

// The free places of the block the last node came from.
CTovMacroNode* gBlockNext = nullptr;
CTovMacroNode* gBlockEnd = nullptr;

void AddNodeMemoryLog() { AddMacroLog("Memória insuficiente para processar sua função."); }

// 2 MB on a 2 MB boundary, mapped on its own so that a huge page covers it
// and nothing else; null when there is no memory.
void* MapHugeBlock()
{
  const size_t span = 2 * kHugeBlockBytes;
  void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED)
    return nullptr;
  const uintptr_t start = uintptr_t(mapped);
  const uintptr_t aligned = (start + kHugeBlockBytes - 1) & ~uintptr_t(kHugeBlockBytes - 1);
  if (aligned > start)
    munmap(mapped, aligned - start);
  if (aligned + kHugeBlockBytes < start + span)
    munmap(reinterpret_cast<void*>(aligned + kHugeBlockBytes), start + span - aligned - kHugeBlockBytes);
  madvise(reinterpret_cast<void*>(aligned), kHugeBlockBytes, MADV_HUGEPAGE);  // only a hint
  return reinterpret_cast<void*>(aligned);
}

// A new block for about as many nodes as the vector holds: how it was made,
// or NODE_BLOCK_NONE when there is no memory.
MacroNodeBlock NewNodeBlock(int32_t count)
{
  int32_t nodes = count < kFirstBlockNodes ? kFirstBlockNodes : count;
  void* block;
  MacroNodeBlock kind = NODE_BLOCK_HEAP;
  if (nodes >= kLargestBlockNodes) {
    nodes = kLargestBlockNodes;
    block = MapHugeBlock();
    kind = NODE_BLOCK_MAPPED;
  } else {
    block = std::malloc(size_t(nodes) * sizeof(CTovMacroNode));
  }
  if (!block)
    return NODE_BLOCK_NONE;
  gBlockNext = static_cast<CTovMacroNode*>(block);
  gBlockEnd = gBlockNext + nodes;
  return kind;
}

void FreeNodeBlock(CTovMacroNode* first)
{
  if (!first)
    return;
  if (first->block == NODE_BLOCK_MAPPED)
    munmap(first, kHugeBlockBytes);
  else
    std::free(first);
}

}  // namespace

CTovMacroNode* NewMacroNode(int32_t kind, CTovMacroNode* left, CTovMacroNode* right)
{
  CTovMacroState& s = gMacroState;
  if (s.count >= s.capacity) {
    // Doubling: a program of millions of nodes is copied a few times, not once
    // for every few nodes.
    constexpr int64_t kLargest = INT32_MAX / int64_t(sizeof(CTovMacroNode*));
    int64_t wanted = s.capacity < 256 ? 256 : int64_t(s.capacity) * 2;
    if (wanted > kLargest)
      wanted = kLargest;
    void* grown = wanted > s.capacity ? std::realloc(s.nodes, size_t(wanted) * sizeof(CTovMacroNode*)) : nullptr;
    if (!grown) {
      AddNodeMemoryLog();
      return nullptr;
    }
    s.nodes = static_cast<CTovMacroNode**>(grown);
    s.capacity = int32_t(wanted);
  }
  // A vector begins with a block of its own, and only ever adds to the block
  // its last node came from.
  MacroNodeBlock block = NODE_BLOCK_NONE;
  if (s.count == 0 || gBlockNext == gBlockEnd || s.nodes[s.count - 1] + 1 != gBlockNext) {
    block = NewNodeBlock(s.count);
    if (block == NODE_BLOCK_NONE) {
      AddNodeMemoryLog();
      return nullptr;
    }
  }
  CTovMacroNode* n = new (gBlockNext++) CTovMacroNode;
  n->block = block;
  n->kind = kind;
  n->line = s.line;
  n->left = left;
  n->right = right;
  n->value = &n->ownValue;
  s.nodes[s.count++] = n;
  return n;
}

namespace {

void FreeNodes(CTovMacroNode** nodes, int32_t count)
{
  // A block goes once every node in it is gone: its nodes follow its first.
  CTovMacroNode* first = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    CTovMacroNode* n = nodes[i];
    if (n->block != NODE_BLOCK_NONE) {
      FreeNodeBlock(first);
      first = n;
    }
    if (n->kind == NODE_VARIABLE)
      delete n->name;
    n->~CTovMacroNode();
  }
  FreeNodeBlock(first);
  std::free(nodes);
}

void Forget()
{
  gMacroState.nodes = nullptr;
  gMacroState.count = 0;
  gMacroState.capacity = 0;
}

const char* KindName(int32_t kind)
{
  switch (kind) {
    case NODE_FUNCTION: return "Funcao";
    case NODE_SEQUENCE: return "Sequencia";
    case NODE_CALL: return "Chamada";
    case NODE_ARGUMENT: return "Argumento";
    case NODE_PRE_INC: return "++Pre";
    case NODE_PRE_DEC: return "--Pre";
    case NODE_POST_INC: return "Pos++";
    case NODE_POST_DEC: return "Pos--";
    case NODE_NUMBER: return "Numero";
    case NODE_TEXT: return "Texto";
    case NODE_VARIABLE: return "Variavel";
    case NODE_BRANCHES: return "Ramos";
    case NODE_COUNT: return "Contar";
    case NODE_IF: return "Se";
    case NODE_RETURN: return "Retornar";
    case NODE_WHILE: return "Enquanto";
    case NODE_DECLARE: return "Declaracao";
    case NODE_OR_BITS: return "^";
    case NODE_MUL: return "*";
    case NODE_MOD: return "%";
    case NODE_DIV: return "/";
    case NODE_ADD: return "+";
    case NODE_SUB: return "-";
    case NODE_NOT: return "!";
    case NODE_AND: return "E";
    case NODE_OR: return "OU";
    case NODE_LT: return "<";
    case NODE_GT: return ">";
    case NODE_LE: return "<=";
    case NODE_GE: return ">=";
    case NODE_EQ: return "==";
    case NODE_NE: return "!=";
    case NODE_ASSIGN: return "Atribuicao";
    case NODE_BREAK: return "Parar";
    case NODE_ELEMENT: return "Elemento";
    case NODE_SWITCH: return "Escolha";
    case NODE_CASE: return "Caso";
    case NODE_OTHERWISE: return "NenhumDestes";
    default: return "?";
  }
}

void Dump(const CTovMacroNode* n, const char* label, int depth)
{
  if (!n)
    return;
  std::string indent(size_t(depth) * 2, ' ');
  if (depth > 200) {
    AddMacroLogFormat("%s...\n", indent.c_str());
    return;
  }
  std::string extra;
  if (n->kind == NODE_VARIABLE && n->name)
    extra = std::string(" ") + n->name->GetText();
  else if (n->literal == LITERAL_TEXT)
    extra = std::string(" \"") + n->value->GetText() + "\"";
  else if (n->literal == LITERAL_NUMBER)
    extra = Format(" %g", n->value->ToDouble()).GetText();
  else if (n->op)
    extra = std::string(" ") + char(n->op);
  AddMacroLogFormat("%s%s%s (%d) linha %d%s\n", indent.c_str(), label, KindName(n->kind), int(n->kind),
                    int(n->line), extra.c_str());
  if (n->kind == NODE_SEQUENCE) {
    for (const CTovMacroNode* s = n; s; s = s->right)
      Dump(s->left, "", depth + 1);
    return;
  }
  if (n->kind == NODE_VARIABLE && n->name)
    return;
  Dump(n->left, "esq: ", depth + 1);
  Dump(n->right, "dir: ", depth + 1);
  // Only a Contar node has these: other kinds keep other fields there.
  if (n->kind == NODE_COUNT) {
    Dump(n->init, "inicio: ", depth + 1);
    Dump(n->condition, "condicao: ", depth + 1);
    Dump(n->step, "passo: ", depth + 1);
  }
}

// The entry: the first function named "Inicio", else the first function.
int32_t EntryIndex()
{
  int32_t first = -1;
  for (int32_t i = 0; i < gMacroState.count; ++i) {
    CTovMacroNode* n = gMacroState.nodes[i];
    if (!n || n->kind != NODE_FUNCTION)
      continue;
    if (first < 0)
      first = i;
    if (n->left && n->left->value->TextView() == "Inicio")
      return i;
  }
  return first;
}

// Marks the state in use for one operation and frees it again on the way out.
class Busy {
 public:
  Busy() : ok_(!gMacroState.busy) { gMacroState.busy = true; }
  ~Busy()
  {
    if (ok_)
      gMacroState.busy = false;
  }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

const char* const kRefused = "Erro na execução: outra macro já está em andamento; pedido recusado\n";

// Compiles into the state's node vector (the caller holds the state).
void Compile(const CTovVar& text, CTForm_Data* table)
{
  CTovMacroState& s = gMacroState;
  s.table = table ? table : MacroScratchTable();
  Forget();
  s.line = 0;
  s.column = 0;
  s.lineText.clear();
  s.compileAborted = false;
  CTovVar converted = text.IsText() ? CTovVar() : text.ConvertTo(VAR_TEXT);
  std::string_view source = text.IsText() ? text.TextView() : converted.TextView();
  // A macro text is a C string: it ends at its first NUL, which is also how
  // the scanner tells the end of the input inside a comment.
  source = source.substr(0, source.find('\0'));
  std::ostringstream out;
  MacroLexer lexer(source, &out);
  s.input = &lexer.Stream();
  s.output = &out;
  s.scanner = &lexer;
  try {
    ParseMacro();
  } catch (const MacroLexerFailure& failure) {
    MessageBoxArgs box;
    box.message = CTovVar(failure.what());
    box.caption = CTovVar("Erro no processamento da macro");
    ShowMessage(box);
  } catch (const std::bad_alloc&) {
    AddMacroLog("Memória insuficiente para processar sua função.");
  }
  s.scanner = nullptr;
  s.input = nullptr;
  s.output = nullptr;
  ClearMacroTexts();
}

// Runs the entry of the installed vector.
void RunInstalled(int32_t entry)
{
  CTovMacroState& s = gMacroState;
  s.aborted = false;
  s.depth = 0;
  s.steps = 0;
  s.returnFlag = 0;
  if (s.count == 0 || entry < 0)
    return;
  try {
    RunEntryFunction(entry);
  } catch (const std::bad_alloc&) {
    AddMacroLog("Memória insuficiente para processar sua função.");
  }
  s.returnFlag = 0;
}

}  // namespace

void FreeMacroTree()
{
  FreeNodes(gMacroState.nodes, gMacroState.count);
  Forget();
  gMacroState.table = nullptr;
}

void DumpMacroTree()
{
  for (int32_t i = 0; i < gMacroState.count; ++i) {
    CTovMacroNode* n = gMacroState.nodes[i];
    if (n && n->kind == NODE_FUNCTION)
      Dump(n, "", 0);
  }
}

CTovVar CompileMacro(const CTovVar& text, CTForm_Data* table)
{
  Busy busy;
  if (!busy.ok()) {
    AddMacroLog(kRefused);
    return CTovVar("");
  }
  gMacroState.log = CTovVar("");
  Compile(text, table);
  CTovVar compiled(MakePtrArrayHeader(gMacroState.nodes, gMacroState.count, gMacroState.capacity, EntryIndex()));
  Forget();
  return compiled;
}

CTovVar RunMacro(const CTovVar& compiled, CTForm_Data* table)
{
  if (compiled.GetType() != VAR_PTRARRAY)
    return CTovVar("Variavel não é macro");
  Busy busy;
  if (!busy.ok()) {
    AddMacroLog(kRefused);
    return CTovVar(kRefused);
  }
  CTovMacroState& s = gMacroState;
  PtrArrayHeader h = compiled.GetPtrArray();
  s.table = table ? table : MacroScratchTable();
  s.nodes = static_cast<CTovMacroNode**>(h.items);
  s.count = h.count;
  s.capacity = h.capacity;
  s.log = CTovVar("");
  CheckMacroBindings();
  RunInstalled(h.step);
  Forget();
  s.line = 0;
  return s.log;
}

CTovVar CompileAndRunMacro(const CTovVar& text, CTForm_Data* table)
{
  Busy busy;
  if (!busy.ok()) {
    AddMacroLog(kRefused);
    return CTovVar(kRefused);
  }
  gMacroState.log = CTovVar("");
  Compile(text, table);
  RunInstalled(EntryIndex());
  FreeMacroTree();
  return gMacroState.log;
}

CTovVar RunMacroText(const CTovVar& body, CTForm_Data* table)
{
  CTovVar text("Variavel Inicio(Nulo){");
  text += body.IsText() ? body : body.ConvertTo(VAR_TEXT);
  text += CTovVar("}");
  return CompileAndRunMacro(text, table);
}

void FreeMacro(CTovVar& compiled)
{
  if (compiled.GetType() != VAR_PTRARRAY)
    return;
  PtrArrayHeader h = compiled.GetPtrArray();
  if (gMacroState.busy && h.items && h.items == gMacroState.nodes) {
    AddMacroLog("Erro na execução: a macro em andamento não pode ser liberada\n");
    return;
  }
  FreeNodes(static_cast<CTovMacroNode**>(h.items), h.count);
  compiled = CTovVar("");
}

CTovVar GetMacroLog() { return gMacroState.log; }

void AddMacroLog(const char* text)
{
  CTovVar& log = gMacroState.log;
  if (log.IsNull())
    log = CTovVar("");
  // Output that built-ins made binary takes no text lines.
  if (!log.IsText() || !text)
    return;
  log.SetBlockGrowth(true);
  log.AppendText(text, int32_t(std::strlen(text)));
}

void AddMacroLogFormat(const char* format, ...)
{
  char buffer[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  AddMacroLog(buffer);
}

void SetMacroPrinter(MacroPrintCallback callback, void* printer)
{
  gMacroState.printCallback = callback;
  gMacroState.printer = printer;
}

void SendToMacroPrinter(const CTovVar& data, bool strip)
{
  if (!gMacroState.printCallback)
    return;
  if (!strip) {
    gMacroState.printCallback(gMacroState.printer, data);
    return;
  }
  CTovVar text = data.IsText() ? data : data.ConvertTo(VAR_TEXT);
  std::string_view in = text.TextView();
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    if (in[i] == 27 && i + 1 < in.size()) {
      size_t countAt = i + 1;
      size_t c = uint8_t(in[countAt]);
      if (countAt + c <= in.size()) {
        if (c > 1)
          out.append(in.substr(countAt + 1, c - 1));
        i = countAt + (c ? c : 1);
        continue;
      }
      // A block running past the end goes out as it is, with what follows.
      out.append(in.substr(i));
      break;
    }
    out += in[i++];
  }
  gMacroState.printCallback(gMacroState.printer, BytesToText(out.data(), int32_t(out.size())));
}

namespace {

// The state beyond the saved record (in use, ended, depth and steps of a run)
// rides in the reserved block, little-endian.
void PackRunFlags(char* block)
{
  std::memset(block, 0, 64);
  block[0] = gMacroState.busy ? 1 : 0;
  block[1] = gMacroState.aborted ? 1 : 0;
  block[2] = gMacroState.compileAborted ? 1 : 0;
  uint32_t depth = uint32_t(gMacroState.depth);
  for (int k = 0; k < 4; ++k)
    block[4 + k] = char((depth >> (8 * k)) & 0xFF);
  uint64_t steps = uint64_t(gMacroState.steps);
  for (int k = 0; k < 8; ++k)
    block[8 + k] = char((steps >> (8 * k)) & 0xFF);
}

void UnpackRunFlags(const char* block)
{
  gMacroState.busy = block[0] != 0;
  gMacroState.aborted = block[1] != 0;
  gMacroState.compileAborted = block[2] != 0;
  uint32_t depth = 0;
  for (int k = 0; k < 4; ++k)
    depth |= uint32_t(uint8_t(block[4 + k])) << (8 * k);
  uint64_t steps = 0;
  for (int k = 0; k < 8; ++k)
    steps |= uint64_t(uint8_t(block[8 + k])) << (8 * k);
  gMacroState.depth = int32_t(depth);
  gMacroState.steps = int64_t(steps);
}

}  // namespace

CTovVar SaveMacroState()
{
  CTovMacroState& s = gMacroState;
  CTovVar saved(ListDim{12, 1});
  saved.Item(1) = CTovVar(MakePtrArrayHeader(s.nodes, s.count, s.capacity, 0));
  saved.Item(2) = s.log;
  saved.Item(3) = CTovVar(int32_t(s.returnFlag));
  saved.Item(4) = CTovVar(s.trace);
  saved.Item(5) = CTovVar(static_cast<void*>(s.input));
  saved.Item(6) = CTovVar(static_cast<void*>(s.scanner));
  saved.Item(7) = CTovVar(static_cast<void*>(s.table));
  saved.Item(8) = CTovVar(s.printer);
  saved.Item(9) = CTovVar(reinterpret_cast<void*>(s.printCallback));
  saved.Item(10) = CTovVar(s.line);
  PackRunFlags(s.reserved);
  saved.Item(11) = BytesToText(s.reserved, 64);
  saved.Item(12) = CTovVar(static_cast<void*>(s.output));
  Forget();
  // The saved operation is suspended: another may run until it is restored.
  s.busy = false;
  s.aborted = false;
  s.depth = 0;
  return saved;
}

void RestoreMacroState(const CTovVar& saved)
{
  if (!saved.IsList() || saved.Count() < 12)
    return;
  CTovMacroState& s = gMacroState;
  PtrArrayHeader h = saved.Item(1).GetPtrArray();
  s.nodes = static_cast<CTovMacroNode**>(h.items);
  s.count = h.count;
  s.capacity = h.capacity;
  s.log = saved.Item(2);
  s.returnFlag = saved.Item(3).ToInt() != 0 ? 1 : 0;
  s.trace = saved.Item(4).ToInt();
  s.input = static_cast<std::istream*>(saved.Item(5).GetPointer());
  s.scanner = static_cast<MacroLexer*>(saved.Item(6).GetPointer());
  s.table = static_cast<CTForm_Data*>(saved.Item(7).GetPointer());
  s.printer = saved.Item(8).GetPointer();
  s.printCallback = reinterpret_cast<MacroPrintCallback>(saved.Item(9).GetPointer());
  s.line = saved.Item(10).ToInt();
  std::string_view block = saved.Item(11).TextView();
  std::memset(s.reserved, 0, sizeof s.reserved);
  std::memcpy(s.reserved, block.data(), block.size() < 64 ? block.size() : 64);
  UnpackRunFlags(s.reserved);
  s.output = static_cast<std::ostream*>(saved.Item(12).GetPointer());
}

CTovVar* NewVarCopy(const CTovVar& value) { return new CTovVar(value); }
