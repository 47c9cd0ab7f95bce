#pragma once
// Text to syntax tree: the scanner over one program text and the LALR(1) parser that drives it.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace quvane::kadrel {

class Expression;
class ParserContext;
union TokenValue;

/// One scanner per parse; all its state lives in the instance.
class Scanner {
 public:
  /// Null when the scanner cannot be set up (no memory).
  static std::unique_ptr<Scanner> create(ParserContext& context);
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  /// Scans a copy of the text up to its first NUL.
  void scanString(const std::string& text);
  /// The next token kind (0 at the end of the text); owned texts go to `value`.
  int nextToken(TokenValue& value);
  ParserContext& context() { return context_; }
  void holdFailure(std::exception_ptr failure) { failure_ = std::move(failure); }
  void rethrowFailure();

 private:
  explicit Scanner(ParserContext& context) : context_(context) {}
  ParserContext& context_;
  void* state_ = nullptr;
  void* buffer_ = nullptr;
  std::exception_ptr failure_;
};

class Parser {
 public:
  /// What a program gets whose constructs open inside one another fill the parser's 10000 stack
  /// entries. A long chain of one operator (a + b + c ...) takes no more entries than a short one.
  static constexpr const char* kNestingMessage =
      "program nested too deeply here: more than 10000 brackets, operators and statements are open at once";

  /// 0 accepted (root set, null for an empty program), 1 syntax error, 2 nesting beyond the
  /// parser's stack. Messages go to the context, which also gets its error flag on 1 and 2.
  static int parse(ParserContext& context, Expression*& root, Scanner& scanner);
};

/// Normalises line ends, parses, and returns the root (null for an empty program). The caller
/// checks `context.hasError()`; a binary literal of more than 64 bits throws std::out_of_range,
/// and a scanner that cannot be set up throws CompilerException.
std::shared_ptr<Expression> parseProgram(ParserContext& context, const std::string& text);

}  // namespace quvane::kadrel
