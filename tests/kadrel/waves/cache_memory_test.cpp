#include "quvane/kadrel_waves/cache_memory.hpp"

#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/kadrel_waves/waveform.hpp"

namespace quvane::kadrel {
namespace {

class CacheTest : public ::testing::Test {
 protected:
  DeviceConstants constants = getDeviceConstants(4);

  WaveformPtr wave(const std::string& name) {
    return std::make_shared<Waveform>(name, Waveform::originProgram, constants);
  }
};

// The name of the function a caught exception was raised in, or empty when it carries none.
std::string raisingFunction(const CacheException& error) {
  const auto* located = dynamic_cast<const boost::exception*>(&error);
  if (!located) return "";
  const char* const* function = boost::get_error_info<boost::throw_function>(*located);
  return function ? *function : "";
}

TEST_F(CacheTest, AFullCacheIsReportedFromTheBestPositionSearchAndANullPlayPlainly) {
  Cache cache(100, 10, false);
  cache.allocate(wave("a"), 100, 1, true);
  try {
    cache.getBestPosition(10, true);
    ADD_FAILURE() << "placed in a full cache";
  } catch (const CacheException& e) {
    EXPECT_STREQ(e.what(), "cache memory full");
    EXPECT_EQ(raisingFunction(e), "getBestPosition");
  }
  try {
    cache.play(nullptr, 3);
    ADD_FAILURE() << "played a null pointer";
  } catch (const CacheException& e) {
    EXPECT_STREQ(e.what(), "tried to play a NULL pointer");
    EXPECT_EQ(raisingFunction(e), "");
  }
  EXPECT_STREQ(CacheException("").what(), "Cache Exception");
}

TEST_F(CacheTest, CopiesShareTheRecordsButNotTheSequence) {
  auto cache = std::make_shared<Cache>(1000, 10, false);
  auto a = cache->allocate(wave("a"), 100, 1, false);
  auto branch = std::make_shared<Cache>(*cache);
  auto b = branch->allocate(wave("b"), 100, 1, false);
  EXPECT_TRUE(branch->contains(b));
  EXPECT_FALSE(cache->contains(b));
  ASSERT_EQ(cache->getPointers().size(), 1u);

  branch->play(a, 0);
  EXPECT_EQ(cache->getPointers()[0]->state, Cache::Pointer::statePlayingKept);
  EXPECT_EQ(branch->getSize(), 1000u);
}

TEST_F(CacheTest, ContainsAndKeepCompareWaveformNamesNotRecords) {
  Cache cache(1000, 10, false);
  auto a = cache.allocate(wave("a"), 100, 1, false);
  a->state = Cache::Pointer::stateFree;
  auto sameName = std::make_shared<Cache::Pointer>(*a);
  sameName->waveform = wave("a");
  auto otherName = std::make_shared<Cache::Pointer>(*a);
  otherName->waveform = wave("z");
  EXPECT_TRUE(cache.contains(sameName));
  EXPECT_FALSE(cache.contains(otherName));
  EXPECT_FALSE(cache.contains(nullptr));

  cache.keep(otherName);
  EXPECT_EQ(a->state, Cache::Pointer::stateFree);
  cache.keep(sameName);
  EXPECT_EQ(a->state, Cache::Pointer::stateResident);
}

}  // namespace
}  // namespace quvane::kadrel
