// Replies of the session protocol into typed results, and replies that break the protocol or
// report a failure into exceptions.
#include "quvane/capnp/reply_decoding.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quvane/test/capnp_test_messages.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/test/log_capture.hpp"

namespace quvane {
namespace {

using test::annotate;
using test::ReplyBuilder;
using test::setRawTag;
using GetValuesResults = quvane_capnp::Session::GetValuesResults;

template <typename F>
std::string failureOf(F&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

/// A getValues reply with one value of /dev1/node, filled by `fill`.
ReplyBuilder<GetValuesResults> oneValue(const std::function<void(quvane_capnp::Value::Builder)>& fill) {
  ReplyBuilder<GetValuesResults> reply;
  fill(annotate(reply.root().initResults(1)[0].initValue(), "/dev1/node", 77));
  return reply;
}

std::string mismatch(const std::string& requested, const std::string& actual) {
  return ApiInternalException("Cannot get the value at path '/dev1/node' as " + requested + " because the node holds " +
                              actual + ".")
      .what();
}

TEST(CapnpReplyDecoding, TypedGettersTakeOnlyTheirAlternative) {
  const std::vector<std::pair<std::string, std::function<void(quvane_capnp::Value::Builder)>>> values = {
      {"an integer", [](auto v) { v.setInt64(-5); }},
      {"a double", [](auto v) { v.setDouble(0.5); }},
      {"a complex number",
       [](auto v) {
         auto c = v.initComplex();
         c.setReal(1);
         c.setImag(-2);
       }},
      {"a text", [](auto v) { v.setString(capnp::Text::Reader("a\0b", 3)); }},
      {"a vector", [](auto v) { v.initVectorData().initData(3); }},
  };
  for (const auto& [actual, fill] : values) {
    auto reply = oneValue(fill);
    const auto reader = reply.root().asReader();
    if (actual == "an integer") {
      EXPECT_EQ(getIntegerValue(reader), std::make_pair(uint64_t{77}, int64_t{-5}));
    } else {
      EXPECT_EQ(failureOf([&] { getIntegerValue(reader); }), mismatch("an integer", actual));
    }
    if (actual == "a double") {
      EXPECT_EQ(getDoubleValue(reader), std::make_pair(uint64_t{77}, 0.5));
    } else {
      EXPECT_EQ(failureOf([&] { getDoubleValue(reader); }), mismatch("a double", actual));
    }
    if (actual == "a complex number") {
      EXPECT_EQ(getComplexValue(reader), std::complex<double>(1, -2));
    } else {
      EXPECT_EQ(failureOf([&] { getComplexValue(reader); }), mismatch("a complex number", actual));
    }
    if (actual == "a text") {
      EXPECT_EQ(getBinaryValue(reader), (std::vector<uint8_t>{'a', 0, 'b'}));
    } else {
      EXPECT_EQ(failureOf([&] { getBinaryValue(reader); }), mismatch("bytes", actual));
    }
  }
}

TEST(CapnpReplyDecoding, ShortValueIsAnInteger) {
  // Two data words would hold the tag; one word holds only the number, none holds nothing.
  for (const uint16_t words : {uint16_t{1}, uint16_t{0}}) {
    ReplyBuilder<GetValuesResults> reply;
    auto annotated = reply.root().initResults(1)[0].initValue();
    annotated.initMetadata().setPath("/dev1/short");
    auto value = test::shortValue(annotated, words);
    if (words == 1) {
      const int64_t number = 41;
      std::memcpy(value.getDataSection().begin(), &number, 8);
    }
    EXPECT_EQ(getIntegerValue(reply.root().asReader()).second, words == 1 ? 41 : 0);
    EXPECT_EQ(failureOf([&] { getDoubleValue(reply.root().asReader()); }),
              ApiInternalException("Cannot get the value at path '/dev1/short' as a double because the node holds "
                                   "an integer.")
                  .what());
  }
}

TEST(CapnpReplyDecoding, UnknownAlternativesAreErrors) {
  auto badValue = oneValue([](auto v) { v.setInt64(1); });
  setRawTag(badValue.root().getResults()[0].getValue().getValue(), 8, 5);
  EXPECT_EQ(failureOf([&] { getIntegerValue(badValue.root().asReader()); }),
            "Value::Reader contains an unknown union alternative");

  auto badResult = oneValue([](auto v) { v.setInt64(1); });
  setRawTag(badResult.root().getResults()[0], 0, 2);
  EXPECT_EQ(failureOf([&] { firstAnnotatedValue(badResult.root().asReader()); }),
            "Result::Reader contains an unknown union alternative");
}

TEST(CapnpReplyDecoding, ServerErrorsBecomeApiServerExceptions) {
  ReplyBuilder<GetValuesResults> reply;
  auto error = reply.root().initResults(1)[0].initError();
  error.setCode(0x4003);
  error.setMessage("no such node");
  try {
    getDoubleValue(reply.root().asReader());
    FAIL();
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.code(), 0x4003);
    EXPECT_NE(std::string(e.what()).find("Extended information: no such node"), std::string::npos) << e.what();
  }
}

TEST(CapnpReplyDecoding, MissingResultsAreNonConformant) {
  test::LogCapture log;
  const std::string nonConformant = ApiInternalException("Received non-conformant response from server.").what();
  ReplyBuilder<quvane_capnp::Session::ListNodesResults> listing;
  EXPECT_EQ(failureOf([&] { toNodePaths(listing.root().asReader()); }), nonConformant);
  EXPECT_TRUE(log.hasLine("warning", "Server returned an empty response, which is not allowed"));
  ReplyBuilder<quvane_capnp::Session::ListNodesJsonResults> json;
  EXPECT_EQ(failureOf([&] { toJsonString(json.root().asReader()); }), nonConformant);
  ReplyBuilder<GetValuesResults> none;
  EXPECT_EQ(failureOf([&] { getIntegerValue(none.root().asReader()); }), nonConformant);
  // A list without a first entry must not be read past its end.
  ReplyBuilder<GetValuesResults> empty;
  empty.root().initResults(0);
  EXPECT_EQ(failureOf([&] { getIntegerValue(empty.root().asReader()); }), nonConformant);
  ReplyBuilder<quvane_capnp::Session::SetValueResults> set;
  EXPECT_EQ(failureOf([&] { checkResult(set.root().asReader()); }), nonConformant);

  ReplyBuilder<quvane_capnp::Session::ListNodesResults> emptyListing;
  emptyListing.root().initPaths(0);
  EXPECT_TRUE(toNodePaths(emptyListing.root().asReader()).empty());
}

TEST(CapnpReplyDecoding, ListingsKeepOrderAndStopAtZeros) {
  ReplyBuilder<quvane_capnp::Session::ListNodesResults> listing;
  auto paths = listing.root().initPaths(3);
  paths.set(0, "/b");
  paths.set(1, "/a");
  paths.set(2, capnp::Text::Reader("/c\0x", 4));
  EXPECT_EQ(toNodePaths(listing.root().asReader()), (std::vector<std::string>{"/b", "/a", "/c"}));
  ReplyBuilder<quvane_capnp::Session::ListNodesJsonResults> json;
  json.root().setJson("{}");
  EXPECT_EQ(toJsonString(json.root().asReader()).string(), "{}");
}

TEST(CapnpReplyDecoding, SetRepliesFailOnlyOnAReportedError) {
  struct Case {
    const char* name;
    std::function<void(quvane_capnp::VoidResult::Builder)> fill;
    int32_t failureCode;  // 0: success
  };
  const std::vector<Case> cases = {
      {"ok", [](auto r) { r.setOk(); }, 0},
      {"error", [](auto r) {
         auto e = r.initError();
         e.setCode(0x8010);
         e.setMessage("too long");
       }, 0x8010},
      {"error tag without record", [](auto r) { setRawTag(r, 0, 1); }, 0},
      {"unknown tag", [](auto r) { setRawTag(r, 0, 2); }, 0},
  };
  for (const auto& c : cases) {
    ReplyBuilder<quvane_capnp::Session::SetValueResults> reply;
    c.fill(reply.root().initResult());
    ReplyBuilder<quvane_capnp::Session::SubscribeResults> subscribe;
    c.fill(subscribe.root().initResult());
    for (const auto& check : std::vector<std::function<void()>>{
             [&] { checkResult(reply.root().asReader()); }, [&] { checkResult(subscribe.root().asReader()); }}) {
      if (c.failureCode == 0) {
        EXPECT_NO_THROW(check()) << c.name;
      } else {
        try {
          check();
          ADD_FAILURE() << c.name;
        } catch (const ApiServerException& e) {
          EXPECT_EQ(e.code(), c.failureCode) << c.name;
        }
      }
    }
  }
  // An error record with an empty data section has the code 0.
  ReplyBuilder<quvane_capnp::Session::SetValueResults> zero;
  setRawTag(zero.root().initResult(), 0, 1);
  capnp::AnyStruct::Builder(zero.root().getResult()).getPointerSection()[0].initAsAnyStruct(0, 1);
  try {
    checkResult(zero.root().asReader());
    FAIL();
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.code(), 0);
  }
}

}  // namespace
}  // namespace quvane
