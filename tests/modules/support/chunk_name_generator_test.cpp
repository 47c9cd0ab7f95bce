#include "quvane/module_support/chunk_name_generator.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <regex>

#include <gtest/gtest.h>

namespace quvane {
namespace {

using Clock = std::chrono::system_clock;

// Local midnight of today plus the given time of day.
Clock::time_point localTime(int h, int m, int s, int micros) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_hour = h;
  local.tm_min = m;
  local.tm_sec = s;
  local.tm_isdst = -1;
  return Clock::from_time_t(std::mktime(&local)) + std::chrono::microseconds(micros);
}

TEST(ChunkNameGenerator, NamesCarryACounterAndTheTimeOfDay) {
  ChunkNameGenerator names;
  EXPECT_EQ(names.getName(0), "") << "timestamp 0 equals the initial one";
  EXPECT_EQ(names.getName(5, localTime(14, 3, 22, 123456)), "000 14:03:22.1234");
  // The same timestamp keeps its name and does not advance the counter.
  EXPECT_EQ(names.getName(5, localTime(15, 0, 0, 0)), "000 14:03:22.1234");
  EXPECT_EQ(names.getName(6, localTime(9, 5, 1, 999999)), "001 09:05:01.9999");
  EXPECT_TRUE(std::regex_match(names.getName(7), std::regex(R"(002 \d\d:\d\d:\d\d\.\d{4})")));
}

TEST(ChunkNameGenerator, TheCounterWrapsAfter999) {
  ChunkNameGenerator names;
  const auto at = localTime(1, 2, 3, 400);
  for (uint64_t t = 1; t <= 1000; ++t) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "%03d 01:02:03.0004", static_cast<int>(t - 1));
    ASSERT_EQ(names.getName(t, at), expected);
  }
  EXPECT_EQ(names.getName(1001, at), "000 01:02:03.0004");
}

}  // namespace
}  // namespace quvane
