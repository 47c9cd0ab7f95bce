// The help text of a server's node listing, and how deep a listing may nest.

#include "node_help.hpp"

#include <string>

#include <gtest/gtest.h>

#include "quvane/foundation/exceptions.hpp"

namespace quvane::detail {
namespace {

std::string nested(std::size_t levels) {
  return R"({"/dev1/x":{"Node":"/DEV1/X","Description":"d","Extra":)" + std::string(levels - 2, '[') +
         std::string(levels - 2, ']') + "}}";
}

TEST(NodeHelp, ListingsNestedBeyondSixteenLevelsAreRefused) {
  EXPECT_EQ(formatNodeHelp(nested(16)).rfind("/DEV1/X\n", 0), 0u) << formatNodeHelp(nested(16));
  for (const std::size_t levels : {std::size_t{17}, std::size_t{100000}}) {
    try {
      formatNodeHelp(nested(levels));
      ADD_FAILURE() << "no error";
    } catch (const QVAPIException& e) {
      EXPECT_EQ(std::string(e.what()), "The node listing for the help text nests more than 16 levels deep.");
    }
  }
}

}  // namespace
}  // namespace quvane::detail
