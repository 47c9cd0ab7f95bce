#pragma once
// The syntax-tree node: one class for every construct, its kind telling how to read its children.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quvane::kadrel {

class ParserContext;

class Expression {
 public:
  enum Type : int32_t {
    eCOMMAND = 0, eFUNCTION, eFUNCTIONCALL, eVARIABLE, eOPERATOR, eARRAY, eARGLIST, eDECLLIST,
    ePARAMLIST, eSTMTLIST, eLABEL, eVARIABLETYPE, eVALUE
  };
  enum Command : int32_t {
    eIF = 0, eIFELSE, eSWITCH, eCASE, eFOR, eWHILE, eDOWHILE, eREPEAT, eCONDEXPR, eCONTINUE, eBREAK,
    eRETURN, eNEG, ePOS, eINV, eNOT, eNOCMD
  };
  enum Operator : int32_t {
    ePLUS = 0, eMINUS, eMUL, eDIV, eMOD, eRSHIFT, eLSHIFT, eGREATER, eLESS, eLESSEQUAL, eGREATEREQUAL,
    eEQUAL, eNOTEQUAL, eINCREMENT, eDECREMENT, eBITAND, eBITOR, eBITXOR, eLOGAND, eLOGOR, eASSIGN,
    eNOOP
  };
  enum Access : int32_t { IN = 0, OUT = 1, INOUT = 2 };

  Expression() = default;
  Expression(const Expression&) = default;
  Expression& operator=(const Expression&) = default;
  /// Tears a subtree down without recursion, so a degenerate deep tree cannot overflow the stack.
  ~Expression();

  int32_t type = eCOMMAND;
  int32_t mark = 0;
  int32_t line = 0;
  double value = 0.0;
  std::string text;
  std::vector<std::shared_ptr<Expression>> children;
  int32_t operatorType = eNOOP;
  int32_t commandType = eNOCMD;
  int32_t varType = 0;
  int32_t access = INOUT;

  static std::string typeToString(int32_t code);
  static std::string commandToString(int32_t code);
  static std::string operatorToString(int32_t code);

  // Makers called by the grammar; operands are owned by the result afterwards (may be null).
  static Expression* makeNumber(const ParserContext& context, double value);
  static Expression* makeString(const ParserContext& context, const std::string& literal);
  static Expression* makeVariable(const ParserContext& context, const std::string& name);
  static Expression* makeVariableType(const ParserContext& context, int32_t varType);
  static Expression* makeOperator(const ParserContext& context, Expression* left, Expression* right,
                                  int32_t op);
  static Expression* makeCompoundAssignment(const ParserContext& context, Expression* left,
                                            Expression* right, int32_t op);
  static Expression* makeArray(const ParserContext& context, Expression* base, Expression* index);
  static Expression* makeCall(const ParserContext& context, Expression* callee, Expression* arguments);
  static Expression* makeFunction(const ParserContext& context, Expression* declarator, Expression* body,
                                  Expression* typeNode);
  static Expression* makeCommand(const ParserContext& context, int32_t command,
                                 Expression* operand = nullptr);
  static Expression* makeIf(const ParserContext& context, Expression* condition, Expression* statement);
  static Expression* makeIfElse(const ParserContext& context, Expression* condition, Expression* statement,
                                Expression* elseStatement);
  static Expression* makeSwitch(const ParserContext& context, Expression* selector, Expression* body);
  static Expression* makeCase(const ParserContext& context, Expression* value, Expression* statement);
  static Expression* makeConditional(const ParserContext& context, Expression* condition,
                                     Expression* ifTrue, Expression* ifFalse);
  static Expression* makeFor(const ParserContext& context, Expression* init, Expression* condition,
                             Expression* step, Expression* body);
  static Expression* makeWhile(const ParserContext& context, Expression* condition, Expression* body);
  static Expression* makeRepeat(const ParserContext& context, Expression* count, Expression* body);
  static Expression* makeDoWhile(const ParserContext& context, Expression* condition, Expression* body);
  static Expression* appendToList(const ParserContext& context, int32_t listType, Expression* list,
                                  Expression* item);
  static Expression* makeDeclaration(const ParserContext& context, Expression* declarators,
                                     Expression* typeNode);

  static std::shared_ptr<Expression> clone(const std::shared_ptr<Expression>& node);
};

}  // namespace quvane::kadrel
