#pragma once
// The semantic value of a token or of a grammar symbol on the parser's stack.
#include <string>

namespace quvane::kadrel {

class Expression;

union TokenValue {
  double number;
  std::string* text;  // owned: IDENTIFIER and STRING_LITERAL
  Expression* node;   // owned until attached to a parent
};

}  // namespace quvane::kadrel
