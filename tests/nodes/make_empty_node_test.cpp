#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/make_empty_node.hpp"
#include "quvane/nodes/qv_data_async_reply.hpp"
#include "quvane/nodes/qv_data_device_samples.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/nodes/qv_data_pwa.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "quvane/nodes/qv_data_scope.hpp"
#include "quvane/nodes/qv_data_string.hpp"
#include "quvane/nodes/qv_data_tree_change.hpp"
#include "quvane/nodes/qv_data_vector.hpp"

namespace quvane {
namespace {

template <typename T>
bool holds(const QvNode& node) {
  return dynamic_cast<const qvData<T>*>(&node) != nullptr;
}

struct TypeCase {
  uint32_t code;
  int apiLevel;
  std::function<bool(const QvNode&)> isExpectedContainer;
  bool timestamped;
};

class MakeEmptyNode : public ::testing::TestWithParam<TypeCase> {};

TEST_P(MakeEmptyNode, MakesTheContainerOfTheCodeWithOneEmptyChunk) {
  const TypeCase& c = GetParam();
  const auto node = makeEmptyNode(c.code, c.apiLevel);
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(c.isExpectedContainer(*node)) << c.code;
  EXPECT_EQ(node->timestamped(), c.timestamped) << c.code;
  EXPECT_EQ(node->chunks(), 1u);
  EXPECT_TRUE(node->allChunksEmpty());
  EXPECT_EQ(node->timeBase(), 4.761904761904762e-9);
  EXPECT_EQ(node->name(), "");
  EXPECT_FALSE(node->chunked());
  EXPECT_FALSE(node->equisampled());
  EXPECT_EQ(node->lastTimestamp(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, MakeEmptyNode,
    ::testing::Values(
        TypeCase{1, 6, holds<CoreDouble>, false}, TypeCase{2, 6, holds<CoreInteger>, false},
        TypeCase{3, 6, holds<CoreDemodSample>, true}, TypeCase{4, 6, holds<CoreScopeWave>, false},
        TypeCase{5, 6, holds<CoreAuxInSample>, true}, TypeCase{6, 6, holds<CoreDioSample>, true},
        TypeCase{7, 6, holds<std::string>, false}, TypeCase{7, 5, holds<std::string>, false},
        TypeCase{8, 6, holds<CorePwaWave>, true}, TypeCase{16, 6, holds<CoreTreeChange>, false},
        TypeCase{32, 6, holds<CoreDouble>, true}, TypeCase{33, 6, holds<CoreInteger>, true},
        TypeCase{34, 6, holds<CoreComplex>, true}, TypeCase{35, 6, holds<CoreScopeWave>, true},
        TypeCase{36, 6, holds<CoreScopeWave>, true}, TypeCase{38, 6, holds<CoreString>, true},
        TypeCase{38, 7, holds<CoreString>, true}, TypeCase{38, 5, holds<std::string>, true},
        TypeCase{46, 6, holds<CoreCounterSample>, true}, TypeCase{47, 6, holds<CoreTriggerSample>, true},
        TypeCase{48, 6, holds<CoreTreeChange>, true}, TypeCase{50, 6, holds<CoreAsyncReply>, true},
        TypeCase{67, 6, holds<CoreVectorData>, true}, TypeCase{68, 6, holds<CoreImpedanceSample>, true},
        TypeCase{69, 6, holds<FenvikWaveformVectorData>, true},
        TypeCase{70, 6, holds<FenvikResultLoggerVectorData>, true},
        TypeCase{71, 6, holds<FenvikScopeVectorData>, true},
        TypeCase{72, 6, holds<FenvikDemodulatorVectorData>, true}));

class UnknownNodeType : public ::testing::TestWithParam<uint32_t> {};

TEST_P(UnknownNodeType, IsRefusedWithItsCode) {
  const uint32_t code = GetParam();
  try {
    makeEmptyNode(code, 6);
    FAIL() << "no exception for " << code;
  } catch (const QVAPIException&) {
    FAIL() << "an API exception for " << code;
  } catch (const QVException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Unknown node type (" + std::to_string(code) + "). Consider to upgrade the Tessora API.");
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, UnknownNodeType, ::testing::Values(0u, 9u, 37u, 49u, 66u, 73u, 0xFFFFFFFFu));

TEST(MakeEmptyNodeFromEvent, UsesTheEventsCode) {
  auto event = std::make_unique<QVEvent>();
  event->valueType = QV_VALUE_TYPE_BYTE_ARRAY_TS;
  EXPECT_TRUE(holds<CoreString>(*makeEmptyNode(*event, 6)));
  EXPECT_TRUE(holds<std::string>(*makeEmptyNode(*event, 5)));
}

}  // namespace
}  // namespace quvane
