// Feeds arbitrary program texts through the Kadrel lexer and parser, and dumps what they accept.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "quvane/kadrel_front/expression.hpp"
#include "quvane/kadrel_front/parser.hpp"
#include "quvane/kadrel_front/parser_context.hpp"
#include "quvane/kadrel_front/syntax_tree_dump.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quvane::kadrel;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ParserContext context;
  context.setMessageCallback([](int32_t, const std::string&) {});
  std::shared_ptr<Expression> root;
  try {
    root = parseProgram(context, text);
  } catch (const std::out_of_range&) {
    // A binary literal wider than 64 bits.
    return 0;
  }
  if (root) {
    std::ostringstream dump;
    printSyntaxTree(dump, root, "");
  }
  return 0;
}
