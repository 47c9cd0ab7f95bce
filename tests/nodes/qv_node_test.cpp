#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "quvane/test/container_test_support.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/core_node_visitor.hpp"
#include "quvane/nodes/qv_node.hpp"
#include "quvane/test/exception_text.hpp"

namespace quvane {
namespace {

// Records which operation was called, by number.
class RecordingVisitor : public CoreNodeVisitor {
 public:
  void visit(QvNodeNone&) override { calls.push_back(0); }
  void visit(qvData<CoreString>&) override { calls.push_back(1); }
  void visit(qvData<CoreInteger>&) override { calls.push_back(3); }
  void visit(qvData<CoreDouble>&) override { calls.push_back(8); }
  void visit(qvData<CoreDemodSample>&) override { calls.push_back(5); }
  std::vector<int> calls;
};

using test::messageOf;

TEST(QvNode, CheckAppendOriginIgnoresCase) {
  QvNodeNone node;
  node.setName("/dev1/demods/0/sample");
  EXPECT_NO_THROW(node.checkAppendOrigin("/DEV1/DEMODS/0/SAMPLE"));
  EXPECT_NO_THROW(node.checkAppendOrigin(std::string("/Dev1/Demods/0/Sample")));
}

TEST(QvNode, CheckAppendOriginRefusesOtherPaths) {
  QvNodeNone node;
  node.setName("/dev1/demods/0/sample");
  EXPECT_EQ(messageOf([&] { node.checkAppendOrigin("/dev1/demods/1/sample"); }),
            "Attempting to append data from node `/dev1/demods/1/sample' to node '/dev1/demods/0/sample'.");
  EXPECT_EQ(messageOf([&] { node.checkAppendOrigin(std::string()); }),
            "Attempting to append data to node '/dev1/demods/0/sample' from unspecified origin.");
  EXPECT_EQ(messageOf([&] { node.checkAppendOrigin(static_cast<const char*>(nullptr)); }),
            "Attempting to append data to node '/dev1/demods/0/sample' from unspecified origin.");
  // A prefix is another path.
  EXPECT_THROW(node.checkAppendOrigin("/dev1/demods/0/sample/x"), QVException);
  EXPECT_EQ(node.name(), "/dev1/demods/0/sample");
}

TEST(QvNode, TakeAppendOriginNamesTheNodeAfterTheEventsPathInLowerCase) {
  struct Case {
    const char* name;  // before; empty for a node without name
    const char* path;
    const char* after;  // the name after; the name before when the path is refused
    bool refused;
  };
  const Case cases[] = {
      {"", "/DEV1/Demods/0/Sample", "/dev1/demods/0/sample", false},
      {"", "/dev1/demods/0/sample", "/dev1/demods/0/sample", false},
      {"/dev1/demods/0/sample", "/dev1/demods/0/sample", "/dev1/demods/0/sample", false},
      {"/dev1/demods/0/sample", "/DEV1/DEMODS/0/SAMPLE", "/dev1/demods/0/sample", false},
      {"/dev1/demods/0/sample", "/dev1/demods/1/sample", "/dev1/demods/0/sample", true},
      {"/dev1/demods/0/sample", "/dev1/demods/0/sample/x", "/dev1/demods/0/sample", true},
      {"/dev1/demods/0/sample", "", "/dev1/demods/0/sample", true},
      {"", "", "", false},
      {"/dev1/x\xc4", "/DEV1/X\xc4", "/dev1/x\xc4", false},
      {"/dev1/xa", "/DEV1/XB", "/dev1/xa", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " <- " + c.path);
    QvNodeNone node;
    if (*c.name != '\0') node.setName(c.name);
    if (c.refused) {
      EXPECT_THROW(node.takeAppendOrigin(c.path), QVException);
    } else {
      node.takeAppendOrigin(c.path);
    }
    EXPECT_EQ(node.name(), c.after);
  }
}

TEST(QvNode, CheckAppendOriginPassesWithoutName) {
  QvNodeNone node;
  EXPECT_NO_THROW(node.checkAppendOrigin("/anything"));
  EXPECT_NO_THROW(node.checkAppendOrigin(""));
}

TEST(QvNode, SetNameLowerCases) {
  QvNodeNone node;
  node.setName("/DEV1/Demods/0/Sample");
  EXPECT_EQ(node.name(), "/dev1/demods/0/sample");
  node.setName(std::string("/QV/Clockbase"));
  EXPECT_EQ(node.name(), "/qv/clockbase");
}

TEST(QvNode, Defaults) {
  QvNodeNone node;
  EXPECT_DOUBLE_EQ(node.timeBase(), 4.761904761904762e-9);
  EXPECT_TRUE(node.name().empty());
  EXPECT_FALSE(node.chunked());
  EXPECT_FALSE(node.equisampled());
  EXPECT_FALSE(node.timestamped());
}

TEST(QvNodeNone, VisitedAsOperationZero) {
  QvNodeNone node;
  RecordingVisitor visitor;
  node.accept(visitor);
  EXPECT_EQ(visitor.calls, std::vector<int>{0});
}

TEST(QvNodeNone, AnswersLikeAnEmptyNode) {
  QvNodeNone node;
  EXPECT_EQ(node.chunks(), 0u);
  EXPECT_TRUE(node.empty());
  EXPECT_TRUE(node.allChunksEmpty());
  EXPECT_TRUE(std::isnan(node.lastValue()));
  EXPECT_EQ(node.lastTimestamp(), 0u);
  EXPECT_EQ(node.lastMinDelta(), 0u);
  EXPECT_EQ(node.copySince(0), nullptr);
  uint64_t ts = 77;
  EXPECT_TRUE(node.alignToTimestamp(ts));
  EXPECT_EQ(ts, 77u);
  const auto header = node.lastChunkHeader();
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->created_timestamp, 0u);
  EXPECT_NE(node.chunkHeader(5), nullptr);
  node.stampLastSample(5);
  node.setLastTimestamp(5);
  EXPECT_EQ(node.lastTimestamp(), 0u);
}

TEST(QvNodeNone, EmptyCopyKeepsFlagsWithoutName) {
  QvNodeNone node;
  node.setChunked(true);
  node.setTimeBase(1e-6);
  node.setName("/dev1/x");
  for (const auto& copy : {node.makeEmptyCopy(), node.makeLastChunkCopy()}) {
    ASSERT_NE(dynamic_cast<QvNodeNone*>(copy.get()), nullptr);
    EXPECT_TRUE(copy->chunked());
    EXPECT_FALSE(copy->equisampled());
    EXPECT_FALSE(copy->timestamped());
    EXPECT_DOUBLE_EQ(copy->timeBase(), 1e-6);
    EXPECT_TRUE(copy->name().empty());
  }
}

TEST(QvNodeNone, RefusesData) {
  QvNodeNone node;
  auto event = test::plainDoubles("/dev1/x", {1.0});
  EXPECT_EQ(messageOf([&] { node.appendData(*event); }), "Cannot assign data to QvNode.");
  EXPECT_EQ(messageOf([&] { node.growBy(1); }), "qvNodeNone cannot grow.");
  std::shared_ptr<QvNode> target = test::doubleNode();
  ResampleGrid grid;
  std::vector<std::shared_ptr<QvNode>> out;
  const std::vector<std::function<void()>> operations = {
      [&] { node.setLastChunkHeader(std::make_shared<ChunkHeader>()); },
      [&] { node.setLastContinuousTime(ContinuousTime{}); },
      [&] { node.shiftBuffer(); },
      [&] { node.clearLastBuffer(); },
      [&] { node.split(out, {SplitRecord{}}, "dev1"); },
      [&] { node.copyTo(target, 0); },
      [&] { node.copySelectedTo(target, 0); },
      [&] { node.transfer(target, 1); },
      [&] { node.transferRecycle(target, 1); },
      [&] { node.transferAndClear(target, 1); },
      [&] { node.moveFirstChunkData(target); },
      [&] { node.removeEmptyChunks(); },
      [&] { node.removeUnfinishedChunks(); },
      [&] { node.removeChunk(0); },
      [&] { node.makeDataChunk(target.get(), 0, 10, 0, false); },
      [&] { node.makeDataChunkResampled(target.get(), grid, 0, 1, 0, 1, 0, 0, false, 0, 1, 0); },
      [&] { node.appendToDataChunk(target.get(), 0, 10, 0, false); },
  };
  for (const auto& operation : operations) {
    EXPECT_EQ(messageOf(operation), "qvNodeNone does not contain data chunks.");
  }
}

TEST(QvNode, PushBackIsRefusedByEveryContainer) {
  QvNodeNone none;
  auto doubles = test::doubleNode();
  for (QvNode* node : std::vector<QvNode*>{&none, doubles.get()}) {
    EXPECT_EQ(messageOf([&] { node->push_back(1.0); }), "Illegal mixing of types.");
    EXPECT_EQ(messageOf([&] { node->push_back(int64_t{1}); }), "Illegal mixing of types.");
    EXPECT_EQ(messageOf([&] { node->push_back(std::complex<double>(1, 2)); }), "Illegal mixing of types.");
    EXPECT_EQ(messageOf([&] { node->push_back(std::string("a")); }), "Illegal mixing of types.");
  }
}

TEST(QvNode, ChunkErrorsAreApiExceptions) {
  try {
    throwLastDataChunkNotFound();
    FAIL();
  } catch (const QVAPIException& e) {
    EXPECT_STREQ(e.what(), "Accessing last data chunk on empty data.");
    EXPECT_EQ(e.code(), 0x8000);
  }
  try {
    throwExceptionIllegalIndex(119);
    FAIL();
  } catch (const QVAPIException& e) {
    EXPECT_STREQ(e.what(), "Illegal signal index 119.");
  }
}

TEST(QvData, VisitedWithItsOwnOperation) {
  auto node = test::doubleNode();
  RecordingVisitor visitor;
  node->accept(visitor);
  EXPECT_EQ(visitor.calls, std::vector<int>{8});
}

}  // namespace
}  // namespace quvane
