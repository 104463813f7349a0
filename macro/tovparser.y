%{
// Grammar of the macro language. Semantic values are plain values (node
// pointers and indexes into the compilation's text and chain arenas): the
// generated parser copies its value stack bytewise.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "macro/interpreter.h"
#include "macro/macrohost.h"
#include "macro/macronode.h"
#include "macro/macrolexer.h"
#include "macro/macrostate.h"
#include "screens/formdata.h"
%}

%code requires {
#include <cstdint>
struct CTovMacroNode;
}

%code provides {
int macrolex(MACROSTYPE* value);
void macroerror(const char* message);
}

%define api.prefix {macro}
%define api.pure full
%define parse.error verbose
%expect 1

%union {
  int32_t text;
  int32_t op;
  int32_t chain;
  CTovMacroNode* node;
}

%token END 0 "$end"
%token VARIAVEL PROCURA MATRIZ ADICIONA PSVOID RETURN
%token <text> NAME NUMBER STRING
%token AND_OP OR_OP INC_OP DEC_OP LT_OP GT_OP LE_OP GE_OP EQ_OP NE_OP
%token EXP_OP MUL_OP DIV_OP MOD_OP PLUS_OP MINUS_OP
%token <op> ASSIGN_OP
%token <text> ONE_CHAR
%token FOR IF ELSE WHILE SWITCH CASE BREAK OTHERWISE

%type <chain> statements argrument_list
%type <node> statement if_statement declaration return_code conditional expression
%type <node> function_call variable number string
%type <op> logic_op

%right ASSIGN_OP
%left OR_OP
%left AND_OP
%right '!'
%left PLUS_OP MINUS_OP
%left MUL_OP DIV_OP MOD_OP
%right UMINUS
%right EXP_OP
%nonassoc IFX
%nonassoc ELSE

%code {
namespace {

// Chains under construction (statements, arguments): first and last node.
std::vector<std::pair<CTovMacroNode*, CTovMacroNode*>> gChains;

int32_t NewChain(CTovMacroNode* node)
{
  gChains.emplace_back(node, node);
  return int32_t(gChains.size() - 1);
}

int32_t Extend(int32_t chain, CTovMacroNode* node)
{
  if (chain < 0)
    return NewChain(node);
  auto& c = gChains[size_t(chain)];
  if (!c.first) {
    c.first = c.second = node;
  } else if (node) {
    c.second->right = node;
    c.second = node;
  }
  return chain;
}

CTovMacroNode* ChainHead(int32_t chain) { return chain < 0 ? nullptr : gChains[size_t(chain)].first; }

CTovMacroNode* Node(int32_t kind, CTovMacroNode* left = nullptr, CTovMacroNode* right = nullptr)
{
  return NewMacroNode(kind, left, right);
}

CTovMacroNode* TextLiteral(const std::string& text)
{
  CTovMacroNode* n = Node(NODE_TEXT);
  if (n) {
    n->literal = LITERAL_TEXT;
    *n->value = CTovVar(BytesToText(text.data(), int32_t(text.size())));
  }
  return n;
}

CTovMacroNode* NumberLiteral(const std::string& text)
{
  CTovMacroNode* n = Node(NODE_NUMBER);
  if (n) {
    n->literal = LITERAL_NUMBER;
    *n->value = CTovVar(CTovVar(text.c_str()).ConvertTo(VAR_DOUBLE).ToDouble());
  }
  return n;
}

// A string token without its quotes, an escaped double quote made plain.
std::string StringBody(const std::string& token)
{
  std::string body = token.size() >= 2 ? token.substr(1, token.size() - 2) : std::string();
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\\' && i + 1 < body.size() && body[i + 1] == '"')
      continue;
    out += body[i];
  }
  return out;
}

CTovMacroNode* Variable(const std::string& name)
{
  CTovMacroNode* n = Node(NODE_VARIABLE);
  if (n)
    BindMacroVariable(n, BytesToText(name.data(), int32_t(name.size())));
  return n;
}

CTovMacroNode* Call(const char* name, CTovMacroNode* firstArgument)
{
  CTovMacroNode* inner = Node(NODE_CALL, firstArgument);
  return Node(NODE_CALL, TextLiteral(name), inner);
}

CTovMacroNode* Declare(CTovMacroNode* variable, CTovMacroNode* expression, int32_t op)
{
  CTovMacroNode* n = Node(NODE_DECLARE, variable, expression);
  if (n)
    n->op = op;
  return n;
}

void MakeList(const std::string& name)
{
  CTForm_Data* table = gMacroState.table;
  table->SetValue(BytesToText(name.data(), int32_t(name.size())), CTovVar(ListDim{0, 1}));
}

void AddToList(const std::string& name, const CTovVar& item)
{
  CTovVar key = BytesToText(name.data(), int32_t(name.size()));
  CTovVar* row = gMacroState.table->FindEntry(key, false);
  if (!row || !row->Item(FD_VALUE).IsList()) {
    MacroRuntimeError(nullptr, Format("Variavel não definida ou não é matriz: %s", key.GetText()).GetText());
    return;
  }
  row->Item(FD_VALUE).Append(item);
}

}  // namespace
}

%%

program
  : bloco
  | program bloco
  ;

bloco
  : ADICIONA '(' NAME ',' NUMBER ')' ';'
      { AddToList(MacroText($3), CTovVar(CTovVar(MacroText($5).c_str()).ConvertTo(VAR_DOUBLE).ToDouble())); }
  | ADICIONA '(' NAME ',' STRING ')' ';'
      {
        const std::string& s = MacroText($5);
        std::string body = s.size() >= 2 ? s.substr(1, s.size() - 2) : std::string();
        AddToList(MacroText($3), BytesToText(body.data(), int32_t(body.size())));
      }
  | MATRIZ '(' NAME ')' ';'                                  { MakeList(MacroText($3)); }
  | VARIAVEL NAME '(' PSVOID ')' '{' statements '}'          { Node(NODE_FUNCTION, TextLiteral(MacroText($2)), ChainHead($7)); }
  | VARIAVEL NAME '(' ')' '{' statements '}'                 { Node(NODE_FUNCTION, TextLiteral(MacroText($2)), ChainHead($6)); }
  | VARIAVEL NAME '(' PSVOID ')' '{' '}'                     { Node(NODE_FUNCTION, TextLiteral(MacroText($2))); }
  | VARIAVEL NAME '(' ')' '{' '}'                            { Node(NODE_FUNCTION, TextLiteral(MacroText($2))); }
  ;

statements
  : statement                       { $$ = NewChain(Node(NODE_SEQUENCE, $1)); }
  | statements statement            { $$ = Extend($1, Node(NODE_SEQUENCE, $2)); }
  ;

statement
  : '{' '}'                         { $$ = nullptr; }
  | ';'                             { $$ = nullptr; }
  | '{' statements '}'              { $$ = ChainHead($2); }
  | SWITCH '(' expression ')' statement   { $$ = Node(NODE_SWITCH, $3, $5); }
  | if_statement                    { $$ = $1; }
  | BREAK ';'                       { $$ = Node(NODE_BREAK); }
  | OTHERWISE ':'                   { $$ = Node(NODE_OTHERWISE); }
  | CASE expression ':'             { $$ = Node(NODE_CASE, $2); }
  | WHILE '(' conditional ')' statement   { $$ = Node(NODE_WHILE, $3, $5); }
  | FOR '(' expression ';' conditional ';' expression ')' statement
      {
        CTovMacroNode* limits = Node(NODE_COUNT);
        if (limits) {
          limits->init = $3;
          limits->condition = $5;
          limits->step = $7;
        }
        $$ = Node(NODE_COUNT, $9, limits);
      }
  | declaration ';'                 { $$ = $1; }
  | return_code ';'                 { $$ = $1; }
  | expression ';'                  { $$ = $1; }
  ;

if_statement
  : IF '(' conditional ')' statement %prec IFX             { $$ = Node(NODE_IF, $3, Node(NODE_BRANCHES, $5)); }
  | IF '(' conditional ')' statement ELSE statement        { $$ = Node(NODE_IF, $3, Node(NODE_BRANCHES, $5, $7)); }
  ;

declaration
  : VARIAVEL variable                          { $$ = Declare($2, nullptr, 0); }
  | VARIAVEL variable ASSIGN_OP expression     { $$ = Declare($2, $4, $3); }
  ;

return_code
  : RETURN expression               { $$ = Node(NODE_RETURN, $2); }
  | RETURN                          { $$ = Node(NODE_RETURN); }
  ;

conditional
  : '!' conditional                         { $$ = Node(NODE_NOT, $2); }
  | conditional AND_OP conditional          { $$ = Node(NODE_AND, $1, $3); }
  | conditional OR_OP conditional           { $$ = Node(NODE_OR, $1, $3); }
  | '(' conditional ')'                     { $$ = $2; }
  | expression logic_op expression          { $$ = Node($2, $1, $3); }
  | expression                              { $$ = Node(NODE_NE, $1, NumberLiteral("0")); }
  ;

logic_op
  : LT_OP   { $$ = NODE_LT; }
  | GT_OP   { $$ = NODE_GT; }
  | LE_OP   { $$ = NODE_LE; }
  | GE_OP   { $$ = NODE_GE; }
  | EQ_OP   { $$ = NODE_EQ; }
  | NE_OP   { $$ = NODE_NE; }
  ;

expression
  : variable ASSIGN_OP expression
      {
        $$ = Node(NODE_ASSIGN, $1, $3);
        if ($$)
          $$->op = $2;
      }
  | variable PROCURA '(' expression ',' expression ')'
      {
        CTovMacroNode* first = Node(NODE_VARIABLE, $1);
        CTovMacroNode* second = Node(NODE_ARGUMENT, $4);
        CTovMacroNode* third = Node(NODE_ARGUMENT, $6);
        if (first)
          first->right = second;
        if (second)
          second->right = third;
        $$ = Call("Procura", first);
      }
  | variable PROCURA '(' expression ')'
      {
        CTovMacroNode* first = Node(NODE_VARIABLE, $1);
        if (first)
          first->right = Node(NODE_ARGUMENT, $4);
        $$ = Call("Procura", first);
      }
  | INC_OP variable                 { $$ = Node(NODE_PRE_INC, $2); }
  | DEC_OP variable                 { $$ = Node(NODE_PRE_DEC, $2); }
  | variable INC_OP                 { $$ = Node(NODE_POST_INC, $1); }
  | variable DEC_OP                 { $$ = Node(NODE_POST_DEC, $1); }
  | '(' expression ')'              { $$ = $2; }
  | expression EXP_OP expression    { $$ = Node(NODE_OR_BITS, $1, $3); }
  | expression MUL_OP expression    { $$ = Node(NODE_MUL, $1, $3); }
  | expression DIV_OP expression    { $$ = Node(NODE_DIV, $1, $3); }
  | expression MOD_OP expression    { $$ = Node(NODE_MOD, $1, $3); }
  | expression PLUS_OP expression   { $$ = Node(NODE_ADD, $1, $3); }
  | expression MINUS_OP expression  { $$ = Node(NODE_SUB, $1, $3); }
  | MINUS_OP expression %prec UMINUS { $$ = Node(NODE_SUB, NumberLiteral("0"), $2); }
  | function_call                   { $$ = $1; }
  | variable                        { $$ = $1; }
  | number                          { $$ = $1; }
  | string                          { $$ = $1; }
  | ONE_CHAR                        { $$ = NumberLiteral(MacroText($1)); }
  ;

function_call
  : NAME '(' argrument_list ')'     { $$ = Call(MacroText($1).c_str(), ChainHead($3)); }
  ;

argrument_list
  : %empty                          { $$ = -1; }
  | expression                      { $$ = NewChain(Node(NODE_ARGUMENT, $1)); }
  | argrument_list ',' expression   { $$ = Extend($1, Node(NODE_ARGUMENT, $3)); }
  ;

variable
  : NAME                            { $$ = Variable(MacroText($1)); }
  | variable '[' expression ']'     { $$ = Node(NODE_ELEMENT, $1, $3); }
  ;

number
  : NUMBER                          { $$ = NumberLiteral(MacroText($1)); }
  ;

string
  : STRING                          { $$ = TextLiteral(StringBody(MacroText($1))); }
  ;

%%

int macrolex(MACROSTYPE* value)
{
  gMacroState.scanner->value = value;
  return gMacroState.scanner->yylex();
}

void macroerror(const char* message)
{
  // An unterminated string already said why the compilation ends.
  if (gMacroState.compileAborted)
    return;
  std::string shown = message;
  if (shown == "syntax error")
    shown = "Erro de sintaxe";
  else if (shown == "memory exhausted")
    shown = "Sem memória";
  CTovVar text = Format("Erro    : %s<br>\nColuna  : %d<br>\nLinha   : %d<br>\nMensagem: '%s'<br>\n",
                        gMacroState.lineText.c_str(), int(gMacroState.column), int(gMacroState.line), shown.c_str());
  AddMacroLog(text.GetText());
}

int32_t ParseMacro()
{
  gChains.clear();
  int r = macroparse();
  gChains.clear();
  gChains.shrink_to_fit();
  if (gMacroState.compileAborted)
    return 1;
  return r;
}
