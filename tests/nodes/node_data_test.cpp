#include "quvane/nodes/node_data.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {

namespace {

class DemodOnlyVisitor final : public NodeDataVisitor {
 public:
  using NodeDataVisitor::visit;
  void visit(std::vector<CoreDemodSample>& samples) override {
    ++calls;
    taken = std::move(samples);
  }
  int calls = 0;
  std::vector<CoreDemodSample> taken;
};

class EventVisitor final : public NodeDataVisitor {
 public:
  using NodeDataVisitor::visit;
  void visit(const QVEvent& event) override { seen = &event; }
  const QVEvent* seen = nullptr;
};

std::vector<CoreDemodSample> twoSamples() {
  std::vector<CoreDemodSample> samples(2);
  samples[0].timestamp = 10;
  samples[1].timestamp = 20;
  return samples;
}

TEST(NodeData, VisitorGetsTheRecordsAndMayMoveThemOut) {
  detail::NodeDataHolder<CoreDemodSample> holder("/dev8/demods/0/sample", twoSamples());
  DemodOnlyVisitor visitor;
  NodeData& data = holder;
  data.accept(visitor);
  EXPECT_EQ(visitor.calls, 1);
  ASSERT_EQ(visitor.taken.size(), 2U);
  EXPECT_EQ(visitor.taken[1].timestamp, 20U);
  EXPECT_TRUE(holder.records().empty());
}

TEST(NodeData, VisitorIgnoresAnEventWhenItHandlesOnlySamples) {
  DemodOnlyVisitor visitor;
  auto event = std::make_unique<QVEvent>();
  std::strcpy(event->path, "/dev8/demods/0/sample");
  detail::QvEventHolder raw(*event);
  raw.accept(visitor);
  EXPECT_EQ(visitor.calls, 0);
}

TEST(NodeData, PathIsReturnedUnchanged) {
  const std::unique_ptr<NodeData> data =
      std::make_unique<detail::NodeDataHolder<CoreDemodSample>>("/DEV8/Demods/0/sample//", twoSamples());
  EXPECT_EQ(data->getPath(), "/DEV8/Demods/0/sample//");
}

TEST(QvEventHolder, RefersToTheEventWithItsPathInLowerCase) {
  auto event = std::make_unique<QVEvent>();
  std::strcpy(event->path, "/DEV8/Demods/0/Sample");
  detail::QvEventHolder holder(*event);
  EXPECT_EQ(holder.getPath(), "/dev8/demods/0/sample");
  EventVisitor visitor;
  holder.accept(visitor);
  EXPECT_EQ(visitor.seen, event.get());
}

TEST(QvEventHolder, UnterminatedPathIsRefused) {
  auto event = std::make_unique<QVEvent>();
  std::memset(event->path, 'x', sizeof event->path);
  EXPECT_THROW(detail::QvEventHolder{*event}, QVException);
}

}  // namespace
}  // namespace quvane
