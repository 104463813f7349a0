// Walking a compiled macro: expressions, conditions, statements and calls.
#include "macro/interpreter.h"

#include <climits>
#include <cmath>
#include <utility>

#include "base/dates.h"
#include "base/format.h"
#include "base/messages.h"
#include "macro/functions.h"
#include "macro/macrohost.h"
#include "macro/macrostate.h"
#include "screens/formdata.h"

namespace {

// Shared by NowMs and Since; when empty both read the library's tick count, otherwise the
// installed clock's milliseconds are used as they are.
MacroTickSource gTickSource;
// Zero turns the step count in Level off; any positive value is compared against
// gMacroState.steps, which Level raises once per accepted nesting.
int64_t gStepBudget = 0;
// Starts at 2^28 bytes; SetMacroTextLimit replaces it, and TooLong, Step and the list built-ins
// read it through MacroTextLimit.
int64_t gTextLimit = int64_t(1) << 28;

const char* const kBadTypes = "Tipos inválidos!";
const char* const kDivisionByZero = "Divisão por zero!";
const char* const kNoMemory = "Memória insuficiente para processar sua função.";

int64_t NowMs() { return gTickSource ? gTickSource() : int64_t(TickCount()); }

// Milliseconds since start; the library's tick count wraps at 2^32.
int64_t Since(int64_t start)
{
  if (gTickSource)
    return gTickSource() - start;
  // Subtracting in 32 bits before widening keeps a wrapped count right: a start of 4294967000 and
  // a current count of 200 give 496 ms.
  return int64_t(uint32_t(TickCount() - uint32_t(start)));
}

// Only the first abort of a run is logged; later ones just keep the flag set, so unwinding a deep
// nesting adds no more lines.
void Abort(const char* line)
{
  if (!gMacroState.aborted)
    AddMacroLog(line);
  gMacroState.aborted = true;
}

// One level of nesting; refuses when the run was ended or the limits are met.
class Level {
 public:
  // The depth is raised even when the level is refused, so the destructor's decrement always
  // balances it; a refused level leaves ok_ false and callers return their fallback at once.
  Level()
  {
    ++gMacroState.depth;
    if (gMacroState.aborted)
      return;
    if (gMacroState.depth > kMacroMaxDepth) {
      Abort("Erro na execução: Limite de profundidade da macro excedido (recursão ou expressão aninhada demais)\n");
      return;
    }
    // Steps are counted only for levels that passed the depth check: with a budget of 5, the sixth
    // accepted level aborts the run.
    if (gStepBudget > 0 && ++gMacroState.steps > gStepBudget) {
      Abort("Erro na execução: Limite de passos da macro excedido\n");
      return;
    }
    ok_ = true;
  }
  ~Level() { --gMacroState.depth; }
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// Fallback handed out by reference when a node is missing or a level is refused; being static, the
// reference outlives any node update.
const CTovVar& Zero()
{
  static const CTovVar zero(0.0);
  return zero;
}

// Whether the value type can compare the two without its fatal error: lists
// are compared element by element until the first difference.
bool Comparable(const CTovVar& a, const CTovVar& b, int depth = 0)
{
  if (!IsCompatible(a, b))
    return false;
  if (a.GetType() != VAR_LIST)
    return true;
  // Lists of different lengths are treated as comparable without looking at their elements.
  if (a.Length() != b.Length())
    return true;
  // Beyond 64 nested lists the pair is refused instead of being recursed into further.
  if (depth > 64)
    return false;
  for (int32_t i = 0; i < a.Length(); ++i) {
    const CTovVar& x = *a.u.list.slots[i];
    const CTovVar& y = *b.u.list.slots[i];
    if (!Comparable(x, y, depth + 1))
      return false;
    // The first differing element decides, so later elements are never checked: [1,"a"] against
    // [2,5] is comparable because 1 and 2 differ.
    if (CompareVars(x, y) != 0)
      return true;
  }
  return true;
}

bool CanAdd(const CTovVar& a, const CTovVar& b)
{
  int ta = a.GetType(), tb = b.GetType();
  if (a.IsNumeric() && b.IsNumeric())
    return true;
  if (ta == VAR_TEXT && tb == VAR_TEXT)
    return true;
  if (ta == VAR_LIST && tb == VAR_LIST)
    return true;
  // The left side's type decides: a date plus a number is allowed, a number plus a date is not.
  return ta == VAR_DATE && (tb == VAR_DATE || b.IsNumeric());
}

bool CanSubtract(const CTovVar& a, const CTovVar& b)
{
  if (a.IsNumeric() && b.IsNumeric())
    return true;
  return a.GetType() == VAR_DATE && (b.GetType() == VAR_DATE || b.IsNumeric());
}

// Joining two texts (or lists) must stay within the text limit.
bool TooLong(const CTovVar& a, const CTovVar& b)
{
  if (a.GetType() != VAR_TEXT || b.GetType() != VAR_TEXT)
    return false;
  // Lengths are widened to 64 bits, so two texts near INT32_MAX cannot overflow the sum.
  return int64_t(a.Length()) + b.Length() > gTextLimit;
}

// An expression whose evaluation changes nothing, so a value read before it
// is still valid after it.
bool PureTree(const CTovMacroNode* n, int depth);

// The tree never changes, so the answer is kept in the node.
bool Pure(CTovMacroNode* n)
{
  if (!n)
    return true;
  // pure holds -1 while unknown and 1 or 0 once known, so each node's tree is walked at most once.
  if (n->pure < 0)
    n->pure = PureTree(n, 0) ? 1 : 0;
  return n->pure == 1;
}

bool PureTree(const CTovMacroNode* n, int depth)
{
  if (!n)
    return true;
  // Trees deeper than 32 are called impure, which only costs a copy in LeftOperand or a late
  // lookup in Assign.
  if (depth > 32)
    return false;
  switch (n->kind) {
    case NODE_NUMBER:
    case NODE_TEXT:
    case NODE_VARIABLE:
      return true;
    case NODE_ELEMENT:
    case NODE_ADD:
    case NODE_SUB:
    case NODE_MUL:
    case NODE_DIV:
    case NODE_MOD:
    case NODE_OR_BITS:
      return PureTree(n->left, depth + 1) && PureTree(n->right, depth + 1);
    default:
      // Calls, assignments and increments can change variables or lists, so they and every other
      // kind count as impure.
      return false;
  }
}

const CTovVar& Eval(CTovMacroNode* n);
bool Condition(CTovMacroNode* n);
void Exec(CTovMacroNode* n, int32_t* brk, const CTovVar* caseValue, int32_t* matched, CTovVar* ret);

// The value a variable or element names, for reading and writing.
CTovVar* Storage(CTovMacroNode* n)
{
  if (!n) {
    // Only a compilation that ran out of memory leaves a hole in the tree.
    static CTovVar scratch;
    // Reset on each use, so a value one caller wrote into the hole is not read by the next.
    scratch = CTovVar();
    return &scratch;
  }
  if (n->kind != NODE_ELEMENT)
    return n->value;
  // The index runs before the list is looked up, so an index expression that replaces the list
  // still yields storage in the new list.
  double index = Eval(n->right).ToDouble();
  CTovVar* s = Storage(n->left);
  if (s->IsList()) {
    // Indices are 1-based over the list's base: index 1 of a list with base 0 is Item(0), and 2.7
    // truncates to 2; the INT32_MAX bound keeps the conversion defined.
    if (index >= 1 && index < double(INT32_MAX) && int64_t(index) <= s->Count())
      return &s->Item(int32_t(s->Base() + int64_t(index) - 1));
    AddMacroLog("Posição inválida\n");
  } else {
    AddMacroLog("Tipo inválido\n");
  }
  // After a bad index or a non-list, the container itself is returned, so the caller still gets
  // valid storage.
  return s;
}

// Each computed node keeps its latest result in its own value; the returned reference holds only
// until that node is evaluated again.
CTovVar& Result(CTovMacroNode* n, CTovVar&& v)
{
  *n->value = std::move(v);
  return *n->value;
}

const CTovVar& Failed(CTovMacroNode* n, const char* text)
{
  // The error is logged and the node's result becomes 0; the run goes on.
  MacroRuntimeError(n, text);
  return Result(n, CTovVar(0));
}

// The left side of a binary node, evaluated first. The right side may change
// what the left one read: the value is copied into `kept` then.
const CTovVar& LeftOperand(CTovMacroNode* n, CTovVar& kept)
{
  const CTovVar& left = Eval(n->left);
  // With a pure right side the reference into the variable or element is kept, avoiding a copy of
  // a possibly large text or list.
  if (Pure(n->right))
    return left;
  kept = left;
  return kept;
}

const CTovVar& Arithmetic(CTovMacroNode* n)
{
  CTovVar kept;
  const CTovVar& a = LeftOperand(n, kept);
  const CTovVar& right = Eval(n->right);
  switch (n->kind) {
    case NODE_ADD:
      if (!CanAdd(a, right))
        return Failed(n, kBadTypes);
      if (TooLong(a, right))
        return Failed(n, kNoMemory);
      return Result(n, a + right);
    case NODE_SUB:
      if (!CanSubtract(a, right))
        return Failed(n, kBadTypes);
      return Result(n, a - right);
    case NODE_MUL:
      if (!a.IsNumeric() || !right.IsNumeric())
        return Failed(n, kBadTypes);
      return Result(n, a * right);
    case NODE_DIV:
      if (!IsCompatible(a, right))
        return Failed(n, kBadTypes);
      if (right.ToDouble() == 0)
        return Failed(n, kDivisionByZero);
      if (!a.IsNumeric())
        return Failed(n, kBadTypes);
      return Result(n, a / right);
    case NODE_MOD: {
      if (!IsCompatible(a, right))
        return Failed(n, kBadTypes);
      // Both operands are converted to integers, and C++ truncating division applies: -7 % 2 gives
      // -1.
      int64_t x = a.ToInt64(), y = right.ToInt64();
      if (y == 0)
        return Failed(n, kDivisionByZero);
      // INT64_MIN % -1 overflows in C++, so that pair is refused.
      if (x == INT64_MIN && y == -1)
        return Failed(n, kBadTypes);
      return Result(n, CTovVar(int64_t(x % y)));
    }
    default:  // NODE_OR_BITS
      // Both sides become 64-bit integers and are ORed as unsigned so negative values stay well
      // defined: 5 | 2 gives 7.
      return Result(n, CTovVar(int64_t(uint64_t(a.ToInt64()) | uint64_t(right.ToInt64()))));
  }
}

const CTovVar& Step(CTovMacroNode* n)
{
  CTovVar* s = Storage(n->left);
  int t = s->GetType();
  // Only numbers, texts and dates are stepped; a value of another type is left unchanged and is
  // still reported as the result.
  bool steps = s->IsNumeric() || t == VAR_TEXT || t == VAR_DATE;
  bool post = n->kind == NODE_POST_INC || n->kind == NODE_POST_DEC;
  bool up = n->kind == NODE_PRE_INC || n->kind == NODE_POST_INC;
  // A postfix form saves the old value before stepping, so a postfix increment on 3 yields 3 and
  // leaves 4.
  if (post)
    *n->value = *s;
  if (t == VAR_TEXT && up && s->Length() >= gTextLimit) {
    MacroRuntimeError(n, kNoMemory);
  } else if (steps) {
    if (up)
      ++*s;
    else
      --*s;
  }
  if (!post)
    *n->value = *s;
  return *n->value;
}

const CTovVar& Assign(CTovMacroNode* n)
{
  // An element is found before the right side runs, unless the right side
  // may replace the list the element lives in: then it is found afterwards.
  bool late = n->left && n->left->kind == NODE_ELEMENT && !Pure(n->right);
  CTovVar* s = late ? nullptr : Storage(n->left);
  const CTovVar& r = Eval(n->right);
  if (late)
    s = Storage(n->left);
  switch (n->op) {
    case '=': {
      // A computed right side is only a cache of its node: its value moves.
      CTovMacroNode* right = n->right;
      // The move is taken only when r is the right node's own cache of a call or of an operator in
      // the kind range NODE_OR_BITS to NODE_SUB; a variable's entry or a lent element is copied,
      // since moving it would empty its source.
      bool computed = right && &r == &right->ownValue && right->value == &right->ownValue &&
                      (right->kind == NODE_CALL || (right->kind >= NODE_OR_BITS && right->kind <= NODE_SUB));
      if (computed) {
        *s = std::move(*right->value);
      } else {
        // Copying first means the right side is fully read before the target is replaced, even
        // when r lives inside the target.
        CTovVar copy(r);
        *s = std::move(copy);
      }
      break;
    }
    case '+':
    case '-': {
      // The value type's -= joins two texts, although - between two texts is refused.
      bool texts = s->GetType() == VAR_TEXT && r.GetType() == VAR_TEXT;
      bool ok = n->op == '+' ? CanAdd(*s, r) : CanSubtract(*s, r) || texts;
      if (!ok) {
        MacroRuntimeError(n, kBadTypes);
      } else if (TooLong(*s, r)) {
        MacroRuntimeError(n, kNoMemory);
      } else if (n->op == '+') {
        *s += r;
      } else {
        *s -= r;
      }
      break;
    }
    case '*':
      if (s->IsNumeric() && r.IsNumeric())
        *s *= r;
      else
        MacroRuntimeError(n, kBadTypes);
      break;
    case '/':
      if (!IsCompatible(*s, r))
        MacroRuntimeError(n, kBadTypes);
      else if (r.ToDouble() == 0)
        MacroRuntimeError(n, kDivisionByZero);
      else if (s->IsNumeric())
        *s /= r;
      else
        MacroRuntimeError(n, kBadTypes);
      break;
    // Unlike the binary %, no compatibility check is made: both values are simply converted to
    // integers.
    case '%': {
      int64_t y = r.ToInt64();
      int64_t x = s->ToInt64();
      if (y == 0)
        MacroRuntimeError(n, kDivisionByZero);
      else if (x == INT64_MIN && y == -1)
        MacroRuntimeError(n, kBadTypes);
      else
        *s = CTovVar(int64_t(x % y));
      break;
    }
    default:
      break;
  }
  // Compound assignments return the updated target, so an assignment used as an expression gives
  // the new value.
  return *s;
}

CTovMacroNode* FindFunction(const char* name)
{
  // A linear scan over all nodes in which the first function of that name wins; Call stores the
  // answer in the call node, so each call site scans once.
  for (int32_t i = 0; i < gMacroState.count; ++i) {
    CTovMacroNode* f = gMacroState.nodes[i];
    if (f && f->kind == NODE_FUNCTION && f->left && f->left->value->TextView() == name)
      return f;
  }
  return nullptr;
}

const CTovVar& Call(CTovMacroNode* n)
{
  if (!n->left)
    return Result(n, CTovVar());
  const CTovVar& name = *n->left->value;
  // Resolution happens on the first call only, and a built-in of the same name takes precedence
  // over a macro function.
  if (!n->resolved) {
    n->builtin = FindMacroFunction(name);
    n->target = n->builtin ? nullptr : FindFunction(name.GetText());
    n->resolved = true;
  }
  CTovMacroNode* first = n->right ? n->right->left : nullptr;
  if (n->builtin) {
    // Arguments: a variable is handed over as its entry, an element as the
    // element itself, anything else as its value.
    CTovMacroNode* lent[16];
    int lentCount = 0;
    for (CTovMacroNode* w = first; w && !gMacroState.aborted; w = w->right) {
      CTovMacroNode* e = w->left;
      if (!e || e->kind == NODE_VARIABLE)
        continue;
      if (e->kind == NODE_ELEMENT) {
        CTovVar* element = Storage(e);
        // Lending points the element node at the element itself while the built-in runs, so the
        // built-in can change it in place; beyond 16, or when the node already points elsewhere,
        // the element is copied in.
        if (e->value == &e->ownValue && lentCount < 16) {
          e->value = element;
          lent[lentCount++] = e;
        } else {
          *e->value = *element;
        }
        continue;
      }
      const CTovVar& v = Eval(e);
      // Every other expression ends up in its node's value, so the built-in reads all arguments
      // the same way.
      if (&v != e->value)
        *e->value = v;
    }
    CTovVar result;
    // When an argument aborted the run, the built-in is skipped and the call yields an empty
    // value.
    CTovVar value = gMacroState.aborted ? CTovVar() : n->builtin(result, first);
    // Lent nodes are pointed back at their own cache, so later evaluations of them do not write
    // into the list.
    for (int i = 0; i < lentCount; ++i)
      lent[i]->value = &lent[i]->ownValue;
    return Result(n, std::move(value));
  }
  if (n->target)
    return Result(n, RunFunction(n->target));
  // An unknown function is only a warning: the call yields an empty value and the run continues.
  AddMacroLog(Format("Cuidado: Função '%s' desconhecida na linha '%d'\n", name.GetText(), int(n->line)).GetText());
  return Result(n, CTovVar());
}

const CTovVar& Eval(CTovMacroNode* n)
{
  if (!n)
    return Zero();
  // Leaves nest nothing: they are read before the depth and step count.
  if (n->kind == NODE_NUMBER || n->kind == NODE_TEXT || n->kind == NODE_VARIABLE)
    return *n->value;
  Level level;
  if (!level.ok())
    return Zero();
  switch (n->kind) {
    case NODE_ELEMENT:
      return *Storage(n);
    case NODE_PRE_INC:
    case NODE_PRE_DEC:
    case NODE_POST_INC:
    case NODE_POST_DEC:
      return Step(n);
    case NODE_ADD:
    case NODE_SUB:
    case NODE_MUL:
    case NODE_DIV:
    case NODE_MOD:
    case NODE_OR_BITS:
      return Arithmetic(n);
    case NODE_ASSIGN:
      return Assign(n);
    case NODE_CALL:
      return Call(n);
    default:
      AddMacroLog(Format("Cuidado: Nó não esperado '%d' na linha '%d' \n", int(n->kind), int(n->line)).GetText());
      // An unexpected kind yields -1 after a warning line.
      return Result(n, CTovVar(-1));
  }
}

bool Condition(CTovMacroNode* n)
{
  if (!n)
    return false;
  Level level;
  if (!level.ok())
    return false;
  switch (n->kind) {
    case NODE_NOT:
      // And and Or short-circuit, so calls on the right run only when the left side leaves the
      // result open.
      return !Condition(n->left);
    case NODE_AND:
      return Condition(n->left) && Condition(n->right);
    case NODE_OR:
      return Condition(n->left) || Condition(n->right);
    case NODE_LT:
    case NODE_GT:
    case NODE_LE:
    case NODE_GE:
    case NODE_EQ:
    case NODE_NE: {
      CTovVar kept;
      const CTovVar& a = LeftOperand(n, kept);
      const CTovVar& b = Eval(n->right);
      // Incomparable values are simply unequal for the equality tests, while ordering them is a
      // type error that gives false.
      if (!Comparable(a, b)) {
        if (n->kind == NODE_EQ)
          return false;
        if (n->kind == NODE_NE)
          return true;
        MacroRuntimeError(n, kBadTypes);
        return false;
      }
      int c = CompareVars(a, b);
      switch (n->kind) {
        case NODE_LT: return c < 0;
        case NODE_GT: return c > 0;
        case NODE_LE: return c <= 0;
        case NODE_GE: return c >= 0;
        case NODE_EQ: return c == 0;
        default: return c != 0;
      }
    }
    default:
      MacroRuntimeError(n, "Erro inesperado em um operando lógico!");
      return false;
  }
}

bool Stopped(int32_t* brk)
{
  // A pending return, an abort or a set break flag each stop statement execution; a null brk never
  // signals a break.
  return gMacroState.returnFlag || gMacroState.aborted || (brk && *brk);
}

void While(CTovMacroNode* n, CTovVar* ret)
{
  int32_t brk = 0;
  const int64_t start = NowMs();
  bool late = false;
  for (uint32_t pass = 1;; ++pass) {
    // The break flag is local, so a break in the body ends only this loop; the condition is
    // checked before every pass, the first included.
    if (!Condition(n->left) || Stopped(&brk))
      return;
    Exec(n->right, &brk, nullptr, nullptr, ret);
    // The steady clock is read every 16th pass until the deadline is near: a
    // question a few passes late is not noticed, the clock in a tight loop is.
    if (!gTickSource && !late && (pass & 15) != 0)
      continue;
    int64_t elapsed = Since(start);
    // The first check past 29 s switches to reading the clock on every pass, so the question comes
    // promptly once 30 s are over.
    if (elapsed > 29000)
      late = true;
    if (elapsed > 30000) {
      MessageBoxArgs box;
      box.message = CTovVar("Loop infinito identificado na macro\nDeseja continuar a execução?");
      box.caption = CTovVar(kMessageCaption);
      box.style = MSG_YES_NO;
      // Start is never reset, so after a yes the question comes again on the next pass.
      if (ShowMessage(box) != ANSWER_YES)
        return;
    }
  }
}

void Count(CTovMacroNode* n, CTovVar* ret)
{
  CTovMacroNode* limits = n->right;
  if (!limits)
    return;
  int32_t brk = 0;
  // The init runs once; a missing condition ends the loop before any pass.
  Eval(limits->init);
  for (;;) {
    if (!limits->condition || !Condition(limits->condition) || Stopped(&brk))
      return;
    Exec(n->left, &brk, nullptr, nullptr, ret);
    // After a break or a return the step is skipped and the loop top evaluates the condition once
    // more before Stopped ends it.
    if (brk || gMacroState.returnFlag)
      continue;
    Eval(limits->step);
  }
}

void Exec(CTovMacroNode* n, int32_t* brk, const CTovVar* caseValue, int32_t* matched, CTovVar* ret)
{
  if (!n || Stopped(brk))
    return;
  Level level;
  if (!level.ok())
    return;
  // Inside a switch, statements are skipped until a case matches; sequences are still walked and
  // case, otherwise and break nodes still run so a later match can be found.
  if (matched && !*matched && n->kind != NODE_CASE && n->kind != NODE_OTHERWISE && n->kind != NODE_BREAK &&
      n->kind != NODE_SEQUENCE)
    return;
  switch (n->kind) {
    case NODE_SEQUENCE:
      // A long chain is walked, not recursed into.
      for (CTovMacroNode* s = n; s; s = s->right) {
        if (Stopped(brk))
          return;
        Exec(s->left, brk, caseValue, matched, ret);
      }
      return;
    case NODE_IF: {
      CTovMacroNode* branches = n->right;
      bool holds = Condition(n->left);
      if (!branches)
        return;
      // Branches run without case state, so a case inside an if never matches the enclosing
      // switch, while a break there still reaches brk.
      Exec(holds ? branches->left : branches->right, brk, nullptr, nullptr, ret);
      return;
    }
    case NODE_WHILE:
      While(n, ret);
      return;
    case NODE_COUNT:
      Count(n, ret);
      return;
    case NODE_SWITCH: {
      // The value is copied so every case compares against it even if a body changes the variable;
      // once matched is 1 it stays so, and later case bodies run too until a break.
      CTovVar value = Eval(n->left);
      int32_t switchBreak = 0, switchMatched = 0;
      Exec(n->right, &switchBreak, &value, &switchMatched, ret);
      return;
    }
    case NODE_CASE:
      if (caseValue && matched) {
        const CTovVar& v = Eval(n->left);
        if (Comparable(v, *caseValue) && CompareVars(v, *caseValue) == 0)
          *matched = 1;
      }
      return;
    case NODE_OTHERWISE:
      if (matched && !*matched)
        *matched = 1;
      return;
    case NODE_BREAK:
      // A break before any match is ignored, so the break of an unmatched earlier case does not
      // end the switch.
      if (brk && (!matched || *matched))
        *brk = 1;
      return;
    case NODE_RETURN:
      if (ret) {
        *ret = CTovVar(0);
        // A bare return gives 0; the flag then stops every enclosing statement until RunFunction
        // clears it.
        if (n->left)
          *ret = Eval(n->left);
      } else if (n->left) {
        Eval(n->left);
      }
      gMacroState.returnFlag = 1;
      return;
    case NODE_DECLARE:
      if (n->right) {
        // The declaration's right side is converted to an int and stored in the named variable.
        int32_t v = Eval(n->right).ToInt();
        *Storage(n->left) = CTovVar(v);
      }
      return;
    default:
      Eval(n);
      return;
  }
}

}  // namespace

void MacroRuntimeError(CTovMacroNode* node, const char* text)
{
  if (node)
    AddMacroLog(Format("Erro na execução na linha: '%d' Erro: %s \n", int(node->line), text).GetText());
  else
    AddMacroLog(Format("Erro na execução: %s", text).GetText());
}

// Returns a copy, so the caller keeps the value after the node's cache changes.
CTovVar EvaluateNode(CTovMacroNode* node) { return Eval(node); }

bool EvaluateCondition(CTovMacroNode* node) { return Condition(node); }

void ExecuteStatement(CTovMacroNode* node, int32_t* breakFlag, const CTovVar* caseValue, int32_t* matched,
                      CTovVar* returnSlot)
{
  Exec(node, breakFlag, caseValue, matched, returnSlot);
}

CTovVar RunFunction(CTovMacroNode* function)
{
  CTovVar result(0);
  if (!function)
    return result;
  Level level;
  if (!level.ok())
    return result;
  // Cleared before and after the body, so a return ends only this function and the calling
  // statement goes on.
  gMacroState.returnFlag = 0;
  Exec(function->right, nullptr, nullptr, nullptr, &result);
  gMacroState.returnFlag = 0;
  return result;
}

void RunEntryFunction(int32_t index)
{
  // An index outside the node table does nothing, not even the trace lines.
  if (index < 0 || index >= gMacroState.count)
    return;
  if (gMacroState.trace)
    AddMacroLog("Criando macro..\n");
  RunFunction(gMacroState.nodes[index]);
  if (gMacroState.trace)
    AddMacroLog("Macro completada.\n");
}

void BindMacroVariable(CTovMacroNode* node, const CTovVar& name)
{
  // The true argument asks for the entry to be created when absent; the node then reads and writes
  // that entry's FD_VALUE item directly.
  CTovVar* row = gMacroState.table->FindEntry(name, true);
  // The name is kept once, so CheckMacroBindings can look the entry up again later.
  if (!node->name)
    node->name = new CTovVar(name);
  node->row = row;
  node->value = &row->Item(FD_VALUE);
}

void CheckMacroBindings()
{
  CTForm_Data* table = gMacroState.table;
  for (int32_t i = 0; i < gMacroState.count; ++i) {
    CTovMacroNode* n = gMacroState.nodes[i];
    // Only variable nodes that were bound, and so have a name, are looked up again.
    if (!n || n->kind != NODE_VARIABLE || !n->name)
      continue;
    // Addresses are only compared: a new entry may reuse the old row's
    // address, but what counts is where its value lives now.
    CTovVar* row = table->FindEntry(*n->name, true);
    CTovVar* value = &row->Item(FD_VALUE);
    n->row = row;
    n->value = value;
  }
}

void SetMacroTickSource(MacroTickSource source) { gTickSource = std::move(source); }

void SetMacroStepBudget(int64_t steps) { gStepBudget = steps; }

int64_t MacroTextLimit() { return gTextLimit; }

// Zero, negative or too large values fall back to INT32_MAX - 1, keeping lengths in 32-bit range:
// 1000 stays 1000, 0 becomes INT32_MAX - 1.
void SetMacroTextLimit(int64_t bytes) { gTextLimit = bytes > 0 && bytes < INT32_MAX - 1 ? bytes : INT32_MAX - 1; }
