// Lazy events of a getValues reply: decoded when read, sharing the reply, released on the
// collector's loop.
#include "quvane/capnp/lazy_node_event.hpp"

#include <gtest/gtest.h>
#include <kj/async.h>

#include <memory>

#include "quvane/test/capnp_test_messages.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/qv_event.h"

namespace quvane {
namespace {

using GetValuesResults = quvane_capnp::Session::GetValuesResults;

class LazyNodeEvents : public ::testing::Test {
 protected:
  DestructorCatcher<kj::EventLoop> loop;
  DestructorCatcher<kj::WaitScope> waitScope{*loop};
  kj_asio::GarbageCollector collector;
  std::unique_ptr<QVEvent> event = std::make_unique<QVEvent>();
};

TEST_F(LazyNodeEvents, EachEntryIsDecodedWhenRead) {
  test::ReplyBuilder<GetValuesResults> reply;
  auto results = reply.root().initResults(4);
  test::annotate(results[0].initValue(), "/dev1/a", 5).setInt64(42);
  auto vector = test::annotate(results[1].initValue(), "/dev1/b", 6).initVectorData();
  vector.setValueType(QV_VALUE_TYPE_VECTOR_DATA);
  vector.initData(5000000);
  auto error = results[2].initError();
  error.setCode(0x4003);
  error.setMessage("gone");
  test::setRawTag(results[3], 0, 3);
  auto events = toLazyNodeEvents(std::move(reply).response(), collector);
  ASSERT_EQ(events.size(), 4u);

  EXPECT_TRUE(events[0]->hasMoreData());
  events[0]->fillEvent(*event);
  EXPECT_EQ(event->valueType, QV_VALUE_TYPE_INTEGER_DATA_TS);
  EXPECT_EQ(event->count, 1u);
  EXPECT_STREQ(event->path, "/DEV1/A");
  EXPECT_FALSE(events[0]->hasMoreData());
  events[0].reset();  // the others keep the reply

  events[1]->fillEvent(*event);
  EXPECT_TRUE(events[1]->hasMoreData());
  events[1]->fillEvent(*event);
  EXPECT_FALSE(events[1]->hasMoreData());

  for (int read = 0; read < 2; ++read) {
    event->valueType = 99;
    try {
      events[2]->fillEvent(*event);
      FAIL();
    } catch (const ApiServerException& e) {
      EXPECT_EQ(e.code(), 0x4003);
      EXPECT_NE(std::string(e.what()).find("gone"), std::string::npos);
    }
    EXPECT_EQ(event->valueType, 0u);
    EXPECT_TRUE(events[2]->hasMoreData());
  }
  try {
    events[3]->fillEvent(*event);
    FAIL();
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "Result::Reader contains an unknown union alternative");
  }
  events.clear();
  loop->run();  // the collector releases the reply here
}

TEST_F(LazyNodeEvents, ReplyWithoutResultsIsNonConformant) {
  test::ReplyBuilder<GetValuesResults> none;
  EXPECT_THROW(toLazyNodeEvents(std::move(none).response(), collector), ApiInternalException);
  test::ReplyBuilder<GetValuesResults> empty;
  empty.root().initResults(0);
  EXPECT_TRUE(toLazyNodeEvents(std::move(empty).response(), collector).empty());
}

TEST_F(LazyNodeEvents, ListOfEmptyResultsAllocatesNothing) {
  // Zero-sized elements cost the sender nothing; a hundred million of them must not become events.
  test::ReplyBuilder<GetValuesResults> amplified;
  capnp::AnyStruct::Builder(amplified.root()).getPointerSection()[0].initAsListOfAnyStruct(0, 0, 100000000);
  try {
    toLazyNodeEvents(std::move(amplified).response(), collector);
    FAIL();
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "Malformed reply from the data server: 100000000 results without content");
  }
}

}  // namespace
}  // namespace quvane
