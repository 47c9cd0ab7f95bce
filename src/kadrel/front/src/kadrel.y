/* Kadrel grammar: LALR(1), no error recovery; the first syntax error ends the parse. */
%require "3.8"
%define api.pure full
%define api.prefix {kadrel_yy}
%define api.value.type {quvane::kadrel::TokenValue}
%define parse.error custom
%expect 66

%code requires {
#include "quvane/kadrel_front/token_value.hpp"
namespace quvane::kadrel {
class Expression;
class ParserContext;
class Scanner;
}
}

%code {
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "quvane/kadrel_front/compiler_exception.hpp"
#include "quvane/kadrel_front/expression.hpp"
#include "quvane/kadrel_front/parser.hpp"
#include "quvane/kadrel_front/parser_context.hpp"

using quvane::kadrel::Expression;

namespace {

// A scanner failure (a binary literal beyond 64 bits) is held while the parser unwinds its stacks,
// so the nodes on them are freed, and is thrown again once the parse has ended.
int kadrel_yylex(KADREL_YYSTYPE* value, quvane::kadrel::ParserContext&, Expression*&,
                 quvane::kadrel::Scanner& scanner) {
  try {
    return scanner.nextToken(*value);
  } catch (...) {
    scanner.holdFailure(std::current_exception());
    return KADREL_YYerror;
  }
}

Expression* markWritten(Expression* node) {
  if (node != nullptr) {
    node->access = Expression::IN;
    node->mark = 1;
  }
  return node;
}

std::string takeText(std::string* text) {
  std::unique_ptr<std::string> owned(text);
  return owned ? std::move(*owned) : std::string();
}

}  // namespace

static void kadrel_yyerror(quvane::kadrel::ParserContext& context, Expression*&, quvane::kadrel::Scanner&,
                           const char* message);

#define CTX context
}

%param {quvane::kadrel::ParserContext& context} {quvane::kadrel::Expression*& root} {quvane::kadrel::Scanner& scanner}

%token <number> CONSTANT
%token <text> IDENTIFIER STRING_LITERAL
%token INC_OP DEC_OP LSH_OP RSH_OP LE_OP GE_OP EQ_OP NE_OP AND_OP OR_OP
%token MUL_ASSIGN DIV_ASSIGN MOD_ASSIGN ADD_ASSIGN SUB_ASSIGN LSH_ASSIGN RSH_ASSIGN AND_ASSIGN
%token XOR_ASSIGN OR_ASSIGN
%token KW_CONST KW_CVAR KW_STRING KW_VAR KW_VOID KW_WAVE KW_CASE KW_DEFAULT KW_IF KW_ELSE KW_SWITCH
%token KW_WHILE KW_DO KW_FOR KW_CONTINUE KW_BREAK KW_RETURN KW_REPEAT
%token '(' ')' '[' ']' ',' '-' '+' '~' '!' '*' '/' '%' '<' '>' '&' '^' '|' '?' ':' '=' ';' '{' '}'

%type <node> primary_expression postfix_expression argument_expression_list unary_expression
%type <node> multiplicative_expression additive_expression shift_expression relational_expression
%type <node> equality_expression and_expression exclusive_or_expression inclusive_or_expression
%type <node> logical_and_expression logical_or_expression conditional_expression
%type <node> assignment_expression expression constant_expression declaration init_declarator_list
%type <node> init_declarator type_specifier declarator function_declarator parameter_list
%type <node> parameter_declaration identifier initializer statement unlabeled_statement
%type <node> labeled_statement compound_statement compound_body statement_list expression_statement
%type <node> selection_statement iteration_statement jump_statement translation_unit
%type <node> external_declaration_list external_declaration function_definition

%destructor { delete $$; } <text> <node>

%start translation_unit

%%

primary_expression
  : identifier { $$ = $1; }
  | CONSTANT { $$ = Expression::makeNumber(CTX, $1); }
  | STRING_LITERAL { $$ = Expression::makeString(CTX, takeText($1)); }
  | '(' expression ')' { $$ = $2; }
  ;

postfix_expression
  : primary_expression { $$ = $1; }
  | postfix_expression '[' expression ']' { $$ = Expression::makeArray(CTX, $1, $3); }
  | postfix_expression '(' ')' { $$ = Expression::makeCall(CTX, $1, nullptr); }
  | postfix_expression '(' argument_expression_list ')' { $$ = Expression::makeCall(CTX, $1, $3); }
  | postfix_expression INC_OP { $$ = Expression::makeOperator(CTX, $1, nullptr, Expression::eINCREMENT); }
  | postfix_expression DEC_OP { $$ = Expression::makeOperator(CTX, $1, nullptr, Expression::eDECREMENT); }
  ;

argument_expression_list
  : assignment_expression { $$ = $1; }
  | argument_expression_list ',' assignment_expression
    { $$ = Expression::appendToList(CTX, Expression::eARGLIST, $1, $3); }
  ;

unary_expression
  : postfix_expression { $$ = $1; }
  | INC_OP unary_expression { $$ = Expression::makeOperator(CTX, nullptr, $2, Expression::eINCREMENT); }
  | DEC_OP unary_expression { $$ = Expression::makeOperator(CTX, nullptr, $2, Expression::eDECREMENT); }
  | '-' unary_expression { $$ = Expression::makeCommand(CTX, Expression::eNEG, $2); }
  | '+' unary_expression { $$ = Expression::makeCommand(CTX, Expression::ePOS, $2); }
  | '~' unary_expression { $$ = Expression::makeCommand(CTX, Expression::eINV, $2); }
  | '!' unary_expression { $$ = Expression::makeCommand(CTX, Expression::eNOT, $2); }
  ;

multiplicative_expression
  : unary_expression { $$ = $1; }
  | multiplicative_expression '*' unary_expression { $$ = Expression::makeOperator(CTX, $1, $3, 2); }
  | multiplicative_expression '/' unary_expression { $$ = Expression::makeOperator(CTX, $1, $3, 3); }
  | multiplicative_expression '%' unary_expression { $$ = Expression::makeOperator(CTX, $1, $3, 4); }
  ;

additive_expression
  : multiplicative_expression { $$ = $1; }
  | additive_expression '+' multiplicative_expression { $$ = Expression::makeOperator(CTX, $1, $3, 0); }
  | additive_expression '-' multiplicative_expression { $$ = Expression::makeOperator(CTX, $1, $3, 1); }
  ;

shift_expression
  : additive_expression { $$ = $1; }
  | shift_expression LSH_OP additive_expression { $$ = Expression::makeOperator(CTX, $1, $3, 6); }
  | shift_expression RSH_OP additive_expression { $$ = Expression::makeOperator(CTX, $1, $3, 5); }
  ;

relational_expression
  : shift_expression { $$ = $1; }
  | relational_expression '<' shift_expression { $$ = Expression::makeOperator(CTX, $1, $3, 8); }
  | relational_expression '>' shift_expression { $$ = Expression::makeOperator(CTX, $1, $3, 7); }
  | relational_expression LE_OP shift_expression { $$ = Expression::makeOperator(CTX, $1, $3, 9); }
  | relational_expression GE_OP shift_expression { $$ = Expression::makeOperator(CTX, $1, $3, 10); }
  ;

equality_expression
  : relational_expression { $$ = $1; }
  | equality_expression EQ_OP relational_expression { $$ = Expression::makeOperator(CTX, $1, $3, 11); }
  | equality_expression NE_OP relational_expression { $$ = Expression::makeOperator(CTX, $1, $3, 12); }
  ;

and_expression
  : equality_expression { $$ = $1; }
  | and_expression '&' equality_expression { $$ = Expression::makeOperator(CTX, $1, $3, 15); }
  ;

exclusive_or_expression
  : and_expression { $$ = $1; }
  | exclusive_or_expression '^' and_expression { $$ = Expression::makeOperator(CTX, $1, $3, 17); }
  ;

inclusive_or_expression
  : exclusive_or_expression { $$ = $1; }
  | inclusive_or_expression '|' exclusive_or_expression { $$ = Expression::makeOperator(CTX, $1, $3, 16); }
  ;

logical_and_expression
  : inclusive_or_expression { $$ = $1; }
  | logical_and_expression AND_OP inclusive_or_expression { $$ = Expression::makeOperator(CTX, $1, $3, 18); }
  ;

logical_or_expression
  : logical_and_expression { $$ = $1; }
  | logical_or_expression OR_OP logical_and_expression { $$ = Expression::makeOperator(CTX, $1, $3, 19); }
  ;

conditional_expression
  : logical_or_expression { $$ = $1; }
  | logical_or_expression '?' expression ':' conditional_expression
    { $$ = Expression::makeConditional(CTX, $1, $3, $5); }
  ;

assignment_expression
  : conditional_expression { $$ = $1; }
  | unary_expression '=' assignment_expression
    { $$ = Expression::makeOperator(CTX, $1, $3, 20); markWritten($1); }
  | unary_expression ADD_ASSIGN assignment_expression
    { $$ = Expression::makeCompoundAssignment(CTX, $1, $3, 0); markWritten($1); }
  | unary_expression SUB_ASSIGN assignment_expression
    { $$ = Expression::makeCompoundAssignment(CTX, $1, $3, 1); markWritten($1); }
  | unary_expression MUL_ASSIGN assignment_expression
    { $$ = Expression::makeCompoundAssignment(CTX, $1, $3, 2); markWritten($1); }
  | unary_expression DIV_ASSIGN assignment_expression
    { $$ = Expression::makeCompoundAssignment(CTX, $1, $3, 3); markWritten($1); }
  | unary_expression MOD_ASSIGN assignment_expression
    { $$ = Expression::makeCompoundAssignment(CTX, $1, $3, 4); markWritten($1); }
  | unary_expression AND_ASSIGN assignment_expression
    { $$ = Expression::makeCompoundAssignment(CTX, $1, $3, 15); markWritten($1); }
  | unary_expression XOR_ASSIGN assignment_expression
    { $$ = Expression::makeCompoundAssignment(CTX, $1, $3, 17); markWritten($1); }
  | unary_expression OR_ASSIGN assignment_expression
    { $$ = Expression::makeCompoundAssignment(CTX, $1, $3, 16); markWritten($1); }
  | unary_expression LSH_ASSIGN assignment_expression
    { $$ = Expression::makeCompoundAssignment(CTX, $1, $3, 6); markWritten($1); }
  | unary_expression RSH_ASSIGN assignment_expression
    { $$ = Expression::makeCompoundAssignment(CTX, $1, $3, 5); markWritten($1); }
  ;

expression
  : assignment_expression { $$ = $1; }
  ;

constant_expression
  : conditional_expression { $$ = $1; }
  ;

declaration
  : type_specifier init_declarator_list ';' { $$ = Expression::makeDeclaration(CTX, $2, $1); }
  ;

init_declarator_list
  : init_declarator { $$ = $1; }
  | init_declarator_list ',' init_declarator
    { $$ = Expression::appendToList(CTX, Expression::eDECLLIST, $1, $3); }
  ;

init_declarator
  : declarator { $$ = $1; }
  | declarator '=' initializer { $$ = Expression::makeOperator(CTX, $1, $3, 20); markWritten($1); }
  ;

type_specifier
  : KW_VOID { $$ = Expression::makeVariableType(CTX, 1); }
  | KW_VAR { $$ = Expression::makeVariableType(CTX, 2); }
  | KW_STRING { $$ = Expression::makeVariableType(CTX, 3); }
  | KW_CONST { $$ = Expression::makeVariableType(CTX, 4); }
  | KW_CVAR { $$ = Expression::makeVariableType(CTX, 6); }
  | KW_WAVE { $$ = Expression::makeVariableType(CTX, 5); }
  ;

declarator
  : identifier { $$ = $1; }
  | declarator '[' constant_expression ']' { $$ = Expression::makeArray(CTX, $1, $3); }
  | declarator '[' ']' { $$ = Expression::makeArray(CTX, $1, nullptr); }
  ;

function_declarator
  : declarator '(' parameter_list ')' { $$ = Expression::makeCall(CTX, $1, $3); }
  | declarator '(' ')' { $$ = Expression::makeCall(CTX, $1, nullptr); }
  ;

parameter_list
  : parameter_declaration { $$ = $1; }
  | parameter_list ',' parameter_declaration
    { $$ = Expression::appendToList(CTX, Expression::ePARAMLIST, $1, $3); }
  ;

parameter_declaration
  : type_specifier declarator { $$ = Expression::makeDeclaration(CTX, $2, $1); }
  | type_specifier { $$ = $1; }
  ;

identifier
  : IDENTIFIER { $$ = Expression::makeVariable(CTX, takeText($1)); }
  ;

initializer
  : assignment_expression { $$ = $1; }
  ;

statement
  : labeled_statement { $$ = $1; }
  | unlabeled_statement { $$ = $1; }
  ;

unlabeled_statement
  : compound_statement { $$ = $1; }
  | expression_statement { $$ = $1; }
  | selection_statement { $$ = $1; }
  | iteration_statement { $$ = $1; }
  | jump_statement { $$ = $1; }
  ;

labeled_statement
  : KW_CASE constant_expression ':' unlabeled_statement { $$ = Expression::makeCase(CTX, $2, $4); }
  | KW_DEFAULT ':' unlabeled_statement { $$ = Expression::makeCase(CTX, nullptr, $3); }
  | KW_CASE constant_expression ':' { $$ = Expression::makeCase(CTX, $2, nullptr); }
  | KW_DEFAULT ':' { $$ = Expression::makeCase(CTX, nullptr, nullptr); }
  ;

compound_statement
  : '{' '}' { $$ = nullptr; }
  | '{' compound_body '}' { $$ = $2; }
  ;

compound_body
  : declaration { $$ = $1; }
  | statement { $$ = $1; }
  | compound_body declaration { $$ = Expression::appendToList(CTX, Expression::eSTMTLIST, $1, $2); }
  | compound_body statement { $$ = Expression::appendToList(CTX, Expression::eSTMTLIST, $1, $2); }
  ;

statement_list
  : statement { $$ = $1; }
  | statement_list statement { $$ = Expression::appendToList(CTX, Expression::eSTMTLIST, $1, $2); }
  ;

expression_statement
  : ';' { $$ = nullptr; }
  | expression ';' { $$ = $1; }
  ;

selection_statement
  : KW_IF '(' expression ')' statement { $$ = Expression::makeIf(CTX, $3, $5); }
  | KW_IF '(' expression ')' statement KW_ELSE statement { $$ = Expression::makeIfElse(CTX, $3, $5, $7); }
  | KW_SWITCH '(' expression ')' compound_statement { $$ = Expression::makeSwitch(CTX, $3, $5); }
  ;

iteration_statement
  : KW_WHILE '(' expression ')' statement { $$ = Expression::makeWhile(CTX, $3, $5); }
  | KW_DO statement KW_WHILE '(' expression ')' ';' { $$ = Expression::makeDoWhile(CTX, $5, $2); }
  | KW_FOR '(' declaration expression_statement ')' statement
    { $$ = Expression::makeFor(CTX, $3, $4, nullptr, $6); }
  | KW_FOR '(' expression_statement expression_statement ')' statement
    { $$ = Expression::makeFor(CTX, $3, $4, nullptr, $6); }
  | KW_FOR '(' declaration expression_statement expression ')' statement
    { $$ = Expression::makeFor(CTX, $3, $4, $5, $7); }
  | KW_FOR '(' expression_statement expression_statement expression ')' statement
    { $$ = Expression::makeFor(CTX, $3, $4, $5, $7); }
  | KW_REPEAT '(' expression ')' statement { $$ = Expression::makeRepeat(CTX, $3, $5); }
  ;

jump_statement
  : KW_CONTINUE ';' { $$ = Expression::makeCommand(CTX, Expression::eCONTINUE); }
  | KW_BREAK ';' { $$ = Expression::makeCommand(CTX, Expression::eBREAK); }
  | KW_RETURN ';' { $$ = Expression::makeCommand(CTX, Expression::eRETURN); }
  | KW_RETURN expression ';' { $$ = Expression::makeCommand(CTX, Expression::eRETURN, $2); }
  ;

translation_unit
  : %empty { $$ = nullptr; root = nullptr; }
  | external_declaration_list { $$ = nullptr; root = $1; }
  ;

external_declaration_list
  : external_declaration { $$ = $1; }
  | external_declaration_list external_declaration
    { $$ = Expression::appendToList(CTX, Expression::eSTMTLIST, $1, $2); }
  ;

external_declaration
  : function_definition { $$ = $1; }
  | declaration { $$ = $1; }
  | statement_list { $$ = $1; }
  ;

function_definition
  : type_specifier function_declarator compound_statement { $$ = Expression::makeFunction(CTX, $2, $3, $1); }
  ;

%%

namespace {

// Expected tokens listed in messages; more than this and only the unexpected token is named.
constexpr int kMaxExpected = 4;

// The names users see; bison's own texts for these two differ from them.
const char* tokenName(yysymbol_kind_t symbol) {
  switch (symbol) {
    case YYSYMBOL_YYEOF: return "$end";
    case YYSYMBOL_YYUNDEF: return "$undefined";
    default: return yysymbol_name(symbol);
  }
}

}  // namespace

static int yyreport_syntax_error(const yypcontext_t* parseContext, quvane::kadrel::ParserContext& context,
                                 Expression*&, quvane::kadrel::Scanner&) {
  const yysymbol_kind_t lookahead = yypcontext_token(parseContext);
  std::string text = "syntax error";
  if (lookahead != YYSYMBOL_YYEMPTY) {
    text += ", unexpected ";
    text += tokenName(lookahead);
    yysymbol_kind_t expected[kMaxExpected];
    const int count = yypcontext_expected_tokens(parseContext, expected, kMaxExpected);
    for (int i = 0; i < count; ++i) {
      text += i == 0 ? ", expecting " : " or ";
      text += tokenName(expected[i]);
    }
  }
  context.report(text);
  context.setError();
  return 0;
}

// Syntax errors go through yyreport_syntax_error; what comes here is the parser's stack grown to
// its bound, which only constructs open inside one another can do: said in the user's words, at
// the line of the token that would have nested once more.
static void kadrel_yyerror(quvane::kadrel::ParserContext& context, Expression*&, quvane::kadrel::Scanner&,
                           const char*) {
  context.report(quvane::kadrel::Parser::kNestingMessage);
  context.setError();
}

namespace quvane::kadrel {

int Parser::parse(ParserContext& context, Expression*& root, Scanner& scanner) {
  root = nullptr;
  const int result = kadrel_yyparse(context, root, scanner);
  if (result != 0) {
    // A tree reduced before a later error is no result.
    delete root;
    root = nullptr;
  }
  scanner.rethrowFailure();
  return result;
}

std::shared_ptr<Expression> parseProgram(ParserContext& context, const std::string& text) {
  std::string normalised = text;
  if (normalised.find("\r\n") != std::string::npos) {
    std::string out;
    out.reserve(normalised.size());
    for (size_t i = 0; i < normalised.size(); ++i) {
      if (normalised[i] == '\r' && i + 1 < normalised.size() && normalised[i + 1] == '\n') {
        continue;
      }
      out.push_back(normalised[i]);
    }
    normalised = std::move(out);
  } else {
    std::replace(normalised.begin(), normalised.end(), '\r', '\n');
  }
  context.reset();
  std::unique_ptr<Scanner> scanner = Scanner::create(context);
  if (!scanner) {
    throw CompilerException("Lexer error while parsing sequence");
  }
  scanner->scanString(normalised);
  Expression* root = nullptr;
  Parser::parse(context, root, *scanner);
  return std::shared_ptr<Expression>(root);
}

}  // namespace quvane::kadrel
