#include "quvane/foundation/result_codes.hpp"

#include <gtest/gtest.h>

namespace quvane {
namespace {

struct MessageCase {
  uint32_t code;
  const char* message;
};

TEST(ResultCodes, MessagesOfTheTable) {
  const MessageCase cases[] = {
      {0x0000, "Success (no error)"},
      {0x4000, "Warning (general)"},
      {0x4005, "Keyword could not be resolved"},
      {0x8000, "Error (general)"},
      {0x800D, "Command timed out"},
      {0x8013, "Attempt to set a read-only node"},
      {0x8020, "Attempt to get a write-only node"},
      {0x8014, "Device is not visible to the server"},
      {0x801A, "Data type mismatch. Trying to get data from a poll event with wrong target data type"},
      {0x801D,
       "The maximum number of allowed simultaneous sessions (32) exceeded. Ensure unused sessions are "
       "closed"},
      {0x801F, "Invalid argument received"},
      {0x9000, "No NACK error - this may indicate a problem in FW or SW, please report"},
      {0x900B,
       "Received out-of-sequence frame (may never be reported if we keep the agreement, that the entire "
       "vector transfer has to be ACKed in case its first frame was ACKed)"},
      {0x9015, "The device is busy processing the current request"},
      {0x9101, "NACK without payload"},
      {0x9102, "Too many pending downstream blocks - should not result in error, please report"},
      // Codes without a row, and anything else, fall back to the default text.
      {0x4004, "Unknown error code"},
      {0x8021, "Unknown error code"},
      {0x1234, "Unknown error code"},
      {0x9016, "Unknown error code"},
      {0xFFFFFFFF, "Unknown error code"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(getErrorMessage(c.code), c.message) << std::hex << c.code;
  }
}

TEST(ResultCodes, EveryTabledCodeHasItsOwnMessage) {
  int known = 0;
  for (uint32_t code = 0; code < 0x10000; ++code) {
    known += getErrorMessage(code) != "Unknown error code";
  }
  EXPECT_EQ(known, 63);
}

TEST(ResultCodes, Classes) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 0},           {0x4000, 0x4000}, {0x4004, 0x4000}, {0x4005, 0x4000},
      {0x4006, 0x8000}, {0x3FFF, 0x8000}, {0x8000, 0x8000}, {0x9101, 0x8000},
      {1, 0x8000},      {0xFFFFFFFF, 0x8000},
  };
  for (const auto& [code, expected] : cases) {
    EXPECT_EQ(resultCodeClass(code), expected) << std::hex << code;
  }
}

}  // namespace
}  // namespace quvane
