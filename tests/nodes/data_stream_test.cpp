#include "quvane/nodes/data_stream.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quvane/nodes/path_dispatcher.hpp"

namespace quvane {
namespace {

using namespace data_stream;

/// A value that reports its destruction.
struct Tracked {
  explicit Tracked(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
  ~Tracked() {
    if (log != nullptr) {
      log->push_back("destroyed " + name);
    }
  }
  Tracked(Tracked&& other) noexcept : log(std::exchange(other.log, nullptr)), name(std::move(other.name)) {}
  std::vector<std::string>* log;
  std::string name;
};

using Value = std::unique_ptr<Tracked>;

/// A sink that records what it receives and when it is destroyed.
struct RecordingSink {
  RecordingSink(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
  RecordingSink(RecordingSink&& other) noexcept : log(std::exchange(other.log, nullptr)), name(other.name) {}
  ~RecordingSink() {
    if (log != nullptr) {
      log->push_back(name + " gone");
    }
  }
  void operator()(Value value) { log->push_back(name + " got " + value->name); }
  std::vector<std::string>* log;
  std::string name;
};

TEST(DataStream, PushIntoAnUnconnectedSourceDestroysTheValue) {
  std::vector<std::string> log;
  SourceDefinition<Value> source;
  EXPECT_FALSE(source.connected());
  source.push(std::make_unique<Tracked>(&log, "v"));
  EXPECT_EQ(log, std::vector<std::string>{"destroyed v"});
}

TEST(DataStream, ConnectedSinkReceivesValues) {
  std::vector<std::string> log;
  SourceDefinition<Value> source;
  ScopedConnection connection = connect(source.handle(), RecordingSink(&log, "sink"));
  source.push(std::make_unique<Tracked>(&log, "v"));
  EXPECT_EQ(log, (std::vector<std::string>{"sink got v", "destroyed v"}));
}

TEST(DataStream, DroppingTheScopedConnectionDestroysTheSinkAtOnce) {
  std::vector<std::string> log;
  SourceDefinition<Value> source;
  { ScopedConnection connection = connect(source.handle(), RecordingSink(&log, "sink")); }
  EXPECT_EQ(log, std::vector<std::string>{"sink gone"});
  source.push(std::make_unique<Tracked>(&log, "v"));
  EXPECT_EQ(log, (std::vector<std::string>{"sink gone", "destroyed v"}));
}

TEST(DataStream, SecondConnectionReplacesTheFirst) {
  std::vector<std::string> log;
  SourceDefinition<Value> source;
  ScopedConnection first = connect(source.handle(), RecordingSink(&log, "first"));
  ScopedConnection second = connect(source.handle(), RecordingSink(&log, "second"));
  // The first connection had no owner but the source.
  EXPECT_EQ(log, std::vector<std::string>{"first gone"});
  source.push(std::make_unique<Tracked>(&log, "v"));
  EXPECT_EQ(log, (std::vector<std::string>{"first gone", "second got v", "destroyed v"}));
}

TEST(DataStream, ResourcesLiveAsLongAsTheConnectionAndGoAfterTheSink) {
  std::vector<std::string> log;
  auto stage = std::shared_ptr<Tracked>(new Tracked(&log, "stage"));
  auto other = std::shared_ptr<Tracked>(new Tracked(&log, "other"));
  SourceDefinition<Value> source;
  {
    SourceHandle<Value> handle = source.handle();
    handle.resources.push_front(other);
    handle.resources.push_front(stage);
    stage.reset();
    other.reset();
    ScopedConnection connection = connect(handle, RecordingSink(&log, "sink"));
    EXPECT_TRUE(handle.resources.empty());
    EXPECT_TRUE(log.empty());
  }
  EXPECT_EQ(log, (std::vector<std::string>{"sink gone", "destroyed stage", "destroyed other"}));
}

TEST(DataStream, ScopedConnectionOutlivingItsSourceReleasesResources) {
  std::vector<std::string> log;
  auto source = std::make_unique<SourceDefinition<Value>>();
  SourceHandle<Value> handle = source->handle();
  handle.resources.push_front(std::shared_ptr<Tracked>(new Tracked(&log, "stage")));
  ScopedConnection connection = connect(handle, RecordingSink(&log, "sink"));
  source.reset();
  EXPECT_EQ(log, std::vector<std::string>{"sink gone"});
  connection = ScopedConnection();
  EXPECT_EQ(log, (std::vector<std::string>{"sink gone", "destroyed stage"}));
}

TEST(DataStream, SinkByReferenceAndSinkExceptionsReachThePusher) {
  int received = 0;
  std::function<void(int)> sink = [&received](int v) {
    if (v < 0) {
      throw std::runtime_error("negative");
    }
    received += v;
  };
  SourceDefinition<int> source;
  ScopedConnection connection = connect(source.handle(), std::ref(sink));
  source.push(5);
  EXPECT_EQ(received, 5);
  EXPECT_THROW(source.push(-1), std::runtime_error);
}

// Node-data path dispatcher

class PathRecord final : public NodeData {
 public:
  using NodeData::NodeData;
  void accept(NodeDataVisitor&) override {}
};

std::unique_ptr<NodeData> record(const std::string& path) { return std::make_unique<PathRecord>(path); }

struct PathLog {
  void operator()(std::unique_ptr<NodeData> data) { log->push_back(name + ":" + data->getPath()); }
  std::vector<std::string>* log;
  std::string name;
};

TEST(NodeDataPathDispatcher, HandsRecordsToTheSourceOfTheirPath) {
  std::vector<std::string> log;
  NodeDataPathDispatcher dispatcher(PathLog{&log, "default"});
  ScopedConnection consumer =
      connect(dispatcher.getSourceDefinition("/dev8/demods/0/sample"), PathLog{&log, "sample"});

  dispatcher.dispatch(record("/dev8/demods/0/sample"));
  dispatcher.dispatch(record("dev8//demods/0/sample/"));
  dispatcher.dispatch(record("/DEV8/demods/0/sample"));
  dispatcher.dispatch(record("/dev8/demods"));  // made on the way, never connected: dropped
  dispatcher.dispatch(record("/"));
  dispatcher.dispatch(record(""));
  EXPECT_EQ(log, (std::vector<std::string>{"sample:/dev8/demods/0/sample", "sample:dev8//demods/0/sample/",
                                           "default:/DEV8/demods/0/sample", "default:/", "default:"}));
}

TEST(NodeDataPathDispatcher, WithoutDefaultConsumerUnknownPathsAreDropped) {
  std::vector<std::string> log;
  NodeDataPathDispatcher dispatcher;
  ScopedConnection consumer = connect(dispatcher.getSourceDefinition("/a/b"), PathLog{&log, "b"});
  dispatcher.dispatch(record("/a/c"));
  dispatcher.dispatch(record("/a/b"));
  EXPECT_EQ(log, std::vector<std::string>{"b:/a/b"});
}

TEST(NodeDataPathDispatcher, AskingTwiceGivesTheSameSource) {
  std::vector<std::string> log;
  NodeDataPathDispatcher dispatcher;
  ScopedConnection first = connect(dispatcher.getSourceDefinition("/a/b"), PathLog{&log, "first"});
  ScopedConnection second = connect(dispatcher.getSourceDefinition("a/b"), PathLog{&log, "second"});
  dispatcher.dispatch(record("/a/b"));
  EXPECT_EQ(log, std::vector<std::string>{"second:/a/b"});
}

TEST(NodeDataPathDispatcher, WorksAsTheSinkOfAnIncomingStream) {
  std::vector<std::string> log;
  NodeDataPathDispatcher dispatcher(
      [](std::unique_ptr<NodeData>) { throw std::runtime_error("unregistered"); });
  ScopedConnection consumer = connect(dispatcher.getSourceDefinition("/a"), PathLog{&log, "a"});
  SourceDefinition<std::unique_ptr<NodeData>> incoming;
  ScopedConnection wired = connect(incoming.handle(), std::ref(dispatcher));
  incoming.push(record("/a"));
  EXPECT_EQ(log, std::vector<std::string>{"a:/a"});
  EXPECT_THROW(incoming.push(record("/b")), std::runtime_error);

  // Moved in by value, as the owner may also connect it.
  SourceDefinition<std::unique_ptr<NodeData>> other;
  ScopedConnection owned = connect(other.handle(), std::move(dispatcher));
  other.push(record("/a"));
  EXPECT_EQ(log, (std::vector<std::string>{"a:/a", "a:/a"}));
}

}  // namespace
}  // namespace quvane
