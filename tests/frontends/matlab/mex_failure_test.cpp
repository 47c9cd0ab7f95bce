// What MATLAB reads of a failed statement, for each kind of failure.

#include "quvane/matlab/mex_failure.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/matlab/mx_arrays.hpp"

namespace quvane::detail {
namespace {

struct FailureCase {
  const char* name;
  std::exception_ptr failure;
  std::string identifier;
  std::string message;
};

TEST(MexFailure, EachKindOfFailureKeepsItsCauseApart) {
  const std::string outOfMemory = "qvAPI:error_32770";
  const FailureCase cases[] = {
      {"API exception", std::make_exception_ptr(QVAPIException("Node not found.", 0x4003)), "qvAPI:error_16387",
       "Node not found."},
      {"client exception", std::make_exception_ptr(ApiTimeoutException()), "qvAPI:error_32781",
       "QVAPITimeoutException with status code: 32781. Command timed out."},
      {"out of memory", std::make_exception_ptr(std::bad_alloc()), outOfMemory,
       "Out of memory: qvDAQ could not allocate what the statement needed."},
      {"array too large", std::make_exception_ptr(std::bad_array_new_length()), outOfMemory,
       "Out of memory: qvDAQ could not allocate what the statement needed."},
      {"front end", std::make_exception_ptr(FrontEndError(kBadArgument, "Argument 2 is not a string.")),
       "qvDAQ:badArgument", "Argument 2 is not a string."},
      {"internal exception", std::make_exception_ptr(QVInternalException("internal")), "qvDAQ:failed", "internal"},
      {"standard exception", std::make_exception_ptr(std::runtime_error("plain")), "qvDAQ:failed", "plain"},
      {"anything else", std::make_exception_ptr(42), "qvDAQ:failed", "Unhandled error occured in qvDAQ.\n"},
  };
  for (const auto& c : cases) {
    const MexFailure failure = mexFailureOf(c.failure);
    EXPECT_EQ(failure.identifier, c.identifier) << c.name;
    EXPECT_EQ(failure.message, c.message) << c.name;
  }
}

TEST(MexFailure, AnArrayTooLargeForTheHostIsOutOfMemory) {
  try {
    (void)createNumeric(SIZE_MAX / 2, 3, mxDOUBLE_CLASS);
    FAIL() << "no failure";
  } catch (...) {
    const MexFailure failure = mexFailureOf(std::current_exception());
    EXPECT_EQ(failure.identifier, "qvAPI:error_32770");
    EXPECT_EQ(failure.message, "Out of memory: a MATLAB array could not be created.");
  }
}

}  // namespace
}  // namespace quvane::detail
