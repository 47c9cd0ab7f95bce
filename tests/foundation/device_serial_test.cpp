#include "quvane/foundation/device_serial.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <boost/exception/get_error_info.hpp>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {
namespace {

struct ValidCase {
  std::string text;
  uint32_t number;
  std::string canonical;
  std::string lower;
};

TEST(DeviceSerial, ParsesPrefixInAnyCaseAndBareDigits) {
  const ValidCase cases[] = {
      {"DEV1234", 1234, "DEV1234", "dev1234"},
      {"dev1234", 1234, "DEV1234", "dev1234"},
      {"Dev1234", 1234, "DEV1234", "dev1234"},
      {"1234", 1234, "DEV1234", "dev1234"},
      {"DEV007", 7, "DEV7", "dev7"},
      {"0", 0, "DEV0", "dev0"},
      {"DEV4294967295", 4294967295U, "DEV4294967295", "dev4294967295"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const DeviceSerial serial(c.text);
    EXPECT_EQ(serial.number(), c.number);
    EXPECT_EQ(serial.toString(), c.canonical);
    EXPECT_EQ(serial.toLowerString(), c.lower);
  }
}

struct InvalidCase {
  std::string text;
  std::string message;
  std::string function;
};

TEST(DeviceSerial, RejectsMalformedTextsQuotingTheFaultyText) {
  const InvalidCase cases[] = {
      {"", "Empty device serial supplied.", "checkNumbersOnlySerial"},
      // The empty number part is reported with the whole text.
      {"DEV", "Invalid device serial supplied ('DEV').", "extractFromDevPlusNumbers"},
      {"DEV12a", "Invalid device serial supplied ('DEV12a').", "extractFromDevPlusNumbers"},
      {"12a", "Invalid device serial supplied ('12a').", "checkNumbersOnlySerial"},
      {"de", "Invalid device serial supplied ('de').", "checkNumbersOnlySerial"},
      {"D", "Invalid device serial supplied ('D').", "checkNumbersOnlySerial"},
      {" DEV1", "Invalid device serial supplied (' DEV1').", "checkNumbersOnlySerial"},
      {"DEV1 ", "Invalid device serial supplied ('DEV1 ').", "extractFromDevPlusNumbers"},
      {"DEV\xd9\xa1", "Invalid device serial supplied ('DEV\xd9\xa1').", "extractFromDevPlusNumbers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      DeviceSerial serial(c.text);
      ADD_FAILURE() << "no exception, got " << serial.toString();
    } catch (const QVException& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.code(), 0x8000);
      const auto* function = boost::get_error_info<boost::throw_function>(e);
      ASSERT_NE(function, nullptr);
      EXPECT_EQ(std::string(*function), c.function);
    }
  }
}

TEST(DeviceSerial, NumberAbove32BitsIsAConversionErrorNotAQVException) {
  for (const std::string text : {"DEV4294967296", "4294967296", "dev99999999999999999999"}) {
    SCOPED_TRACE(text);
    bool conversionError = false;
    try {
      DeviceSerial serial(text);
    } catch (const QVException&) {
      ADD_FAILURE() << "QVException raised";
    } catch (const std::bad_cast&) {
      conversionError = true;
    }
    EXPECT_TRUE(conversionError);
  }
}

TEST(DeviceSerial, FromPathTakesTheFirstComponent) {
  EXPECT_EQ(DeviceSerial::fromPath("/dev8/demods/0").number(), 8U);
  EXPECT_EQ(DeviceSerial::fromPath("dev8").number(), 8U);
  EXPECT_EQ(DeviceSerial::fromPath("//DEV12//x").number(), 12U);
}

TEST(DeviceSerial, FromPathFailures) {
  const InvalidCase cases[] = {
      {"///", "Can't extract device serial from path ///", "fromPath"},
      {"", "Can't extract device serial from path ", "fromPath"},
      {"/qv/clockbase", "Invalid device serial supplied ('qv').", "checkNumbersOnlySerial"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      DeviceSerial::fromPath(c.text);
      ADD_FAILURE() << "no exception";
    } catch (const QVException& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.code(), 0x8000);
      const auto* function = boost::get_error_info<boost::throw_function>(e);
      ASSERT_NE(function, nullptr);
      EXPECT_EQ(std::string(*function), c.function);
    }
  }
}

TEST(DeviceSerial, ComparesByNumber) {
  EXPECT_EQ(DeviceSerial("dev5"), DeviceSerial("DEV05"));
  EXPECT_TRUE(DeviceSerial("DEV9") < DeviceSerial("DEV10"));
  EXPECT_FALSE(DeviceSerial("DEV10") < DeviceSerial("DEV9"));
  EXPECT_FALSE(DeviceSerial("DEV9") < DeviceSerial("dev009"));

  std::map<DeviceSerial, int> byDevice;
  byDevice.emplace(DeviceSerial("DEV10"), 1);
  byDevice.emplace(DeviceSerial("DEV9"), 2);
  byDevice.emplace(DeviceSerial("dev0010"), 3);  // same key as DEV10
  ASSERT_EQ(byDevice.size(), 2U);
  EXPECT_EQ(byDevice.begin()->first.toString(), "DEV9");
  EXPECT_EQ(byDevice.at(DeviceSerial("10")), 1);
}

TEST(DeviceSerial, CopiesAreIndependent) {
  DeviceSerial a("DEV1");
  const DeviceSerial b = a;
  a = DeviceSerial("DEV2");
  EXPECT_EQ(b.toString(), "DEV1");
  EXPECT_EQ(a.toString(), "DEV2");
}

TEST(DeviceSerial, TextOfASharedSerialCanBeReadFromManyThreads) {
  const DeviceSerial serial("dev4321");
  std::vector<std::thread> threads;
  std::vector<int> good(8, 0);
  for (std::size_t t = 0; t < good.size(); ++t) {
    threads.emplace_back([&serial, &good, t] {
      for (int i = 0; i < 1000; ++i) {
        good[t] += serial.toString() == "DEV4321" ? 1 : 0;
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (const int count : good) {
    EXPECT_EQ(count, 1000);
  }
}

}  // namespace
}  // namespace quvane
