#pragma once
// The state the lexer, the parser and the tree makers share during one parse: comment flags,
// the current line, the error flag and the sink of messages.
#include <cstdint>
#include <functional>
#include <string>

namespace quvane::kadrel {

class ParserContext {
 public:
  using MessageCallback = std::function<void(int32_t line, const std::string& text)>;

  void reset();
  void setMessageCallback(MessageCallback callback) { messageCallback_ = std::move(callback); }
  /// To the callback when one is installed; otherwise logged as a warning, error flag untouched.
  void report(const std::string& text);

  void setError() { error_ = true; }
  bool hasError() const { return error_; }
  int32_t line() const { return line_; }
  void nextLine() { ++line_; }
  bool isSkipping() const { return skipping_; }

  void beginBlockComment();
  void endBlockComment();
  void beginLineComment();
  void endLineComment();

 private:
  bool skipping_ = false;
  bool inLineComment_ = false;
  bool inBlockComment_ = false;
  bool error_ = false;
  int32_t line_ = 1;
  MessageCallback messageCallback_;
};

}  // namespace quvane::kadrel
