#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "quvane/test/log_capture.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/pointer_repository.hpp"

namespace quvane {
namespace {

TEST(PointerRepository, TracksWhatItHandsOut) {
  PointerRepository repository;
  void* block = repository.allocate(64);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xAB, 64);
  EXPECT_TRUE(repository.contains(block));
  EXPECT_EQ(repository.allocatedSize(block), 64u);
  EXPECT_EQ(repository.size(), 1u);
  repository.deallocate(block);
  EXPECT_FALSE(repository.contains(block));
  EXPECT_EQ(repository.allocatedSize(block), 0u);
  EXPECT_EQ(repository.size(), 0u);
}

TEST(PointerRepository, RefusesUntrackedPointers) {
  PointerRepository repository;
  void* block = repository.allocate(8);
  repository.deallocate(block);
  try {
    repository.deallocate(block);
    FAIL();
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "Attempt to free untracked memory.");
  }
  int local = 0;
  EXPECT_THROW(repository.deallocate(&local), QVException);
  EXPECT_THROW(repository.reallocate(&local, 16), QVException);
  EXPECT_EQ(repository.size(), 0u);
}

TEST(PointerRepository, Reallocate) {
  PointerRepository repository;
  void* block = repository.allocate(8);
  void* bigger = repository.reallocate(block, 4096);
  ASSERT_NE(bigger, nullptr);
  std::memset(bigger, 0, 4096);
  EXPECT_TRUE(repository.contains(bigger));
  EXPECT_EQ(repository.allocatedSize(bigger), 4096u);
  EXPECT_EQ(repository.size(), 1u);
  if (bigger != block) {
    EXPECT_FALSE(repository.contains(block));
  }
}

TEST(PointerRepository, FreesLeftoversAndSaysSo) {
  test::LogCapture log;
  {
    PointerRepository repository;
    repository.allocate(1);
    repository.allocate(2);
    repository.allocate(3);
  }
  EXPECT_NE(log.text().find("Memory leak detected: 3 pointers are still in repository on lifecycle end. They will "
                            "be forcibly freed."),
            std::string::npos);
}

TEST(PointerRepository, EmptyRepositoryLogsNothing) {
  test::LogCapture log;
  { PointerRepository repository; }
  EXPECT_EQ(log.text().find("Memory leak"), std::string::npos);
}

}  // namespace
}  // namespace quvane
