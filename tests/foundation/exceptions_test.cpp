#include "quvane/foundation/exceptions.hpp"

#include <functional>
#include <memory>
#include <string>

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

namespace quvane {
namespace {

struct ExceptionCase {
  const char* name;
  std::function<QVException()> make;
  const char* what;
  int32_t code;
};

TEST(Exceptions, TextAndCodeOfEveryClass) {
  const ExceptionCase cases[] = {
      {"QVException()", [] { return QVException(); }, "QVException", 0x8000},
      {"QVException(m)", [] { return QVException("m"); }, "m", 0x8000},
      {"QVException(m, c)", [] { return QVException("m", 0x4003); }, "m", 0x4003},
      {"QVAPIException(m)", [] { return QVAPIException("m"); }, "m", 0x8000},
      {"QVAPIException(m, c)", [] { return QVAPIException("m", 0x8010); }, "m", 0x8010},
      {"ClientException(n, c)", [] { return ClientException("Name", 0x800C); },
       "Name with status code: 32780. Connection invalid.", 0x800C},
      {"ClientException(n, c, x)", [] { return ClientException("Name", 0x800C, "x"); },
       "Name with status code: 32780 - Connection invalid. Extended information: x", 0x800C},
      {"ApiNotFoundException", [] { return ApiNotFoundException("/dev1/a"); },
       "QVAPINotFoundException with status code: 16387 - Value or node not found. Extended information: "
       "Path '/dev1/a'.",
       0x4003},
      {"ApiInvalidKeywordException", [] { return ApiInvalidKeywordException("on"); },
       "QVAPIInvalidKeywordException with status code: 16389 - Keyword could not be resolved. Extended "
       "information: Keyword 'on'.",
       0x4005},
      {"ApiTypeMismatchException", [] { return ApiTypeMismatchException("/p"); },
       "QVAPITypeMismatchException with status code: 32796 - Command or provided arguments combination is "
       "not supported within this context. Extended information: Path '/p'.",
       0x801C},
      {"ApiTimeoutException", [] { return ApiTimeoutException(); },
       "QVAPITimeoutException with status code: 32781. Command timed out.", 0x800D},
      {"ApiTimeoutException(x)", [] { return ApiTimeoutException("x"); },
       "QVAPITimeoutException with status code: 32781 - Command timed out. Extended information: x", 0x800D},
      {"ApiInternalException()", [] { return ApiInternalException(); },
       "QVAPIInternalException with status code: 32783. Command failed on the server.", 0x800F},
      {"ApiInternalException(x)", [] { return ApiInternalException("x"); },
       "QVAPIInternalException with status code: 32783 - Command failed on the server. Extended "
       "information: x",
       0x800F},
      {"ApiLengthException()", [] { return ApiLengthException(); },
       "QVAPILengthException with status code: 32784. Provided buffer is too small.", 0x8010},
      {"ApiLengthException(x)", [] { return ApiLengthException("x"); },
       "QVAPILengthException with status code: 32784 - Provided buffer is too small. Extended "
       "information: x",
       0x8010},
      {"ApiServerException(0)", [] { return ApiServerException(0); },
       "QVAPIServerException with status code: 0. Success (no error).", 0},
      {"ApiServerException(-5)", [] { return ApiServerException(-5); },
       "QVAPIServerException with status code: -5. Unknown error code.", -5},
      {"ApiServerException(c, x)", [] { return ApiServerException(0x9012, "x"); },
       "QVAPIServerException with status code: 36882 - The accessed resource is busy (e.g. blocked ELF "
       "upload during waveform download). Extended information: x",
       0x9012},
      {"ApiConnectionException()", [] { return ApiConnectionException(); },
       "QVAPIConnectionException with status code: 32780. Connection invalid.", 0x800C},
      {"ApiConnectionException(x)", [] { return ApiConnectionException("x"); },
       "QVAPIConnectionException with status code: 32780 - Connection invalid. Extended information: x",
       0x800C},
      {"ApiLevelException", [] { return ApiLevelException(); },
       "QVAPILevelException with status code: 32780. Connection invalid.", 0x800C},
      {"ApiCommandException", [] { return ApiCommandException(); },
       "QVAPICommandException with status code: 32782. Command failed internally.", 0x800E},
      {"ApiSampleLossException", [] { return ApiSampleLossException("x"); },
       "QVAPISampleLossException with status code: 32801 - Unknown error code. Extended information: x",
       0x8021},
      {"QVIOException", [] { return QVIOException("m"); }, "m", 0x8000},
      {"QVIOInternalException", [] { return QVIOInternalException("m"); }, "m", 0x8000},
      {"QVIOConnectionResetException", [] { return QVIOConnectionResetException("m"); }, "m", 0x8000},
      {"QVDeviceException", [] { return QVDeviceException("m"); }, "m", 0x8000},
      {"QVSocketException()", [] { return QVSocketException(); }, "QVSocketException", 0x8000},
      {"QVSocketException(m)", [] { return QVSocketException("m"); }, "m", 0x8000},
      {"QVTimeoutException", [] { return QVTimeoutException("m"); }, "m", 0x8000},
      {"QVTypeMismatchException", [] { return QVTypeMismatchException("m"); }, "m", 0x8000},
      {"QVOutOfRangeException()", [] { return QVOutOfRangeException(); }, "QVOutOfRangeException", 0x8000},
      {"QVOutOfRangeException(m)", [] { return QVOutOfRangeException("m"); }, "m", 0x8000},
      {"QVInterruptException()", [] { return QVInterruptException(); }, "QVInterruptException", 0x8000},
      {"QVInterruptException(m)", [] { return QVInterruptException("m"); }, "m", 0x8000},
      {"QVInternalException", [] { return QVInternalException("m"); }, "m", 0x800F},
      {"QVAWGCompilerException", [] { return QVAWGCompilerException("m"); }, "m", 0x8000},
      {"QVVersionException", [] { return QVVersionException("m"); }, "m", 0x8000},
      {"QVIllegalPathException", [] { return QVIllegalPathException("m"); }, "m", 0x8000},
  };
  for (const auto& c : cases) {
    const QVException e = c.make();
    EXPECT_STREQ(e.what(), c.what) << c.name;
    EXPECT_EQ(e.code(), c.code) << c.name;
  }
}

TEST(Exceptions, ClientExceptionsAreApiExceptions) {
  try {
    QV_THROW(ApiNotFoundException("/x"));
  } catch (const QVAPIException& e) {
    EXPECT_EQ(e.code(), 0x4003);
    EXPECT_NE(dynamic_cast<const ClientException*>(&e), nullptr);
  }
}

TEST(Exceptions, ClientExceptionsKeepTheirExtendedTextApart) {
  EXPECT_EQ(ApiNotFoundException("/x").extended(), "Path '/x'.");
  EXPECT_EQ(ApiConnectionException("refused").extended(), "refused");
  EXPECT_EQ(ApiTimeoutException().extended(), "");
}

int throwingLine = 0;
void throwSomething() {
  throwingLine = __LINE__ + 1;
  QV_THROW(QVTimeoutException("late"));
}

TEST(Exceptions, RaisingAttachesTheLocationButNotToTheText) {
  try {
    throwSomething();
    FAIL() << "nothing thrown";
  } catch (const QVTimeoutException& e) {
    EXPECT_STREQ(e.what(), "late");
    const int* line = boost::get_error_info<boost::throw_line>(e);
    const char* const* function = boost::get_error_info<boost::throw_function>(e);
    const char* const* file = boost::get_error_info<boost::throw_file>(e);
    ASSERT_TRUE(line && function && file);
    EXPECT_EQ(*line, throwingLine);
    EXPECT_STREQ(*function, "throwSomething");
    EXPECT_EQ(std::string(*file).rfind("../", 0), 0u) << *file;
    EXPECT_NE(std::string(*file).find("tests/foundation/exceptions_test.cpp"), std::string::npos) << *file;
  }
}

TEST(Exceptions, BuiltButNotRaisedHasNoLocation) {
  const QVException e("m");
  EXPECT_EQ(boost::get_error_info<boost::throw_line>(e), nullptr);
}

}  // namespace
}  // namespace quvane
