#include "quvane/kadrel_front/parser_context.hpp"

#include "quvane/foundation/logging.hpp"

namespace quvane::kadrel {

void ParserContext::reset() {
  skipping_ = false;
  inLineComment_ = false;
  inBlockComment_ = false;
  error_ = false;
  line_ = 1;
}

void ParserContext::report(const std::string& text) {
  if (messageCallback_) {
    messageCallback_(line_, text);
    return;
  }
  logging::LogRecord(logging::Severity::warning) << "Line " << line_ << ": Warning not tracked: " << text;
}

void ParserContext::beginBlockComment() {
  if (!inLineComment_) {
    skipping_ = true;
    inBlockComment_ = true;
  }
}

void ParserContext::endBlockComment() {
  if (!inLineComment_) {
    skipping_ = false;
    inBlockComment_ = false;
  }
}

void ParserContext::beginLineComment() {
  if (!inBlockComment_) {
    skipping_ = true;
    inLineComment_ = true;
  }
}

void ParserContext::endLineComment() {
  if (!inBlockComment_) {
    skipping_ = false;
    inLineComment_ = false;
  }
}

}  // namespace quvane::kadrel
