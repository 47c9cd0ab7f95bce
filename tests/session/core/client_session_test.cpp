#include "quvane/session/client_session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "quvane/test/fake_connection.hpp"
#include "quvane/command_log/api_command_info.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/qv_result.h"
#include "quvane/session/api_client_kind.hpp"
#include "quvane/session/brixo_read_exclusions.hpp"
#include "quvane/session/compare_natural.hpp"

namespace quvane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// compareNatural ---------------------------------------------------------------------------------

struct NaturalCase {
  const char* a;
  const char* b;
  bool less;
};

class CompareNaturalTest : public ::testing::TestWithParam<NaturalCase> {};

TEST_P(CompareNaturalTest, OrdersAsDocumented) {
  const NaturalCase& c = GetParam();
  EXPECT_EQ(compareNatural(c.a, c.b), c.less) << c.a << " < " << c.b;
}

INSTANTIATE_TEST_SUITE_P(Cases, CompareNaturalTest,
                         ::testing::Values(NaturalCase{"dev2", "dev10", true},
                                           NaturalCase{"dev10", "dev2", false},
                                           NaturalCase{"a01", "a1", false}, NaturalCase{"a1", "a01", false},
                                           NaturalCase{"a1", "ab", true}, NaturalCase{"ab", "a1", false},
                                           NaturalCase{"a", "a1", true}, NaturalCase{"a1", "a", false},
                                           NaturalCase{"", "a", true}, NaturalCase{"a", "", false},
                                           NaturalCase{"x9y", "x10a", true}, NaturalCase{"B", "a", true},
                                           NaturalCase{"demods2rate", "demods2sample", true},
                                           NaturalCase{"same", "same", false}));

TEST(CompareNatural, SortsDeviceNames) {
  std::vector<std::string> names{"dev10", "dev2", "dev1", "demods", "dev02x"};
  std::sort(names.begin(), names.end(), NaturalLess());
  EXPECT_THAT(names, ElementsAre("demods", "dev1", "dev2", "dev02x", "dev10"));
}

// BRIXO read exclusions --------------------------------------------------------------------------

class BrixoExclusionTest : public ::testing::TestWithParam<std::pair<const char*, bool>> {};

TEST_P(BrixoExclusionTest, IsASubstringTest) {
  EXPECT_EQ(isExcludedFromBrixoRead(GetParam().first), GetParam().second) << GetParam().first;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BrixoExclusionTest,
    ::testing::Values(std::pair{"/dev1234/scopes/0/wave", true}, std::pair{"/dev1234/scopes/0/wavex", true},
                      std::pair{"/dev1234/scopes/1/wave", false},
                      std::pair{"/dev1234/status/echowrite", true}, std::pair{"/dev1234/cpus/0/output", true},
                      std::pair{"/qv/trees/dev1234", true}, std::pair{"/qv/mds/groups/0/keepalive", true},
                      std::pair{"/dev1234/status/time", false}, std::pair{"/DEV1234/SCOPES/0/WAVE", false},
                      std::pair{"", false}));

TEST(BrixoExclusion, RemovalKeepsTheOrderOfTheRest) {
  std::vector<std::string> paths{"/dev1234/status/time", "/dev1234/status/echowrite",
                                 "/dev1234/demods/0/rate", "/qv/mds/groups/0/keepalive",
                                 "/dev1234/scopes/1/wave"};
  removeBrixoReadExclusions(paths);
  EXPECT_THAT(paths, ElementsAre("/dev1234/status/time", "/dev1234/demods/0/rate", "/dev1234/scopes/1/wave"));
  std::vector<std::string> excluded{"/dev1/scopes/0/wave"};
  removeBrixoReadExclusions(excluded);
  EXPECT_TRUE(excluded.empty());
}

TEST(ApiClientKind, TheFirstCallWins) {
  setApiClientKindOnce(kApiClientKindMatlab);
  setApiClientKindOnce(kApiClientKindCApi);
  EXPECT_EQ(apiClientKind(), kApiClientKindMatlab);
}

// The client session over a recording connection -------------------------------------------------

/// Keeps the codes of the entries a session logs.
class CodeSink : public ApiCommandInfoSink {
 public:
  void record(const ApiCommandInfo& entry) override {
    if (const auto* basic = dynamic_cast<const BasicApiCommandInfo*>(&entry)) {
      codes.push_back(basic->code());
    } else if (const auto* text = dynamic_cast<const GenericApiCommandInfo<std::string>*>(&entry)) {
      codes.push_back(text->code());
    } else if (const auto* number = dynamic_cast<const GenericApiCommandInfo<double>*>(&entry)) {
      codes.push_back(number->code());
    } else {
      codes.push_back(0);
    }
  }
  std::vector<uint32_t> codes;
};

class ClientSessionTest : public ::testing::Test {
 protected:
  ClientSession& makeSession(QVAPIVersion_enum level = QV_API_LEVEL6) {
    session =
        std::make_unique<ClientSession>(std::make_unique<FakeConnection>(server), "127.0.0.1", 8005, level);
    return *session;
  }
  ClientSession& connected() {
    makeSession().connect();
    server->calls.clear();
    return *session;
  }
  std::vector<FakeCall> callsOf(const std::string& operation) const {
    std::vector<FakeCall> out;
    for (const auto& call : server->calls) {
      if (call.operation == operation) out.push_back(call);
    }
    return out;
  }

  std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
  std::unique_ptr<ClientSession> session;
};

TEST_F(ClientSessionTest, ConnectsOnceAndChecksTheRevision) {
  ClientSession& s = makeSession(QV_API_LEVEL4);
  s.connect();
  s.connect();
  EXPECT_EQ(server->connects, 1);
  EXPECT_THAT(server->operations(), ElementsAre("connect", "getInteger"));
  EXPECT_EQ(server->calls[0].path, "127.0.0.1:8005/4");
  EXPECT_EQ(server->calls[1].path, "/qv/about/revision");
}

TEST_F(ClientSessionTest, SkipsTheRevisionWhenTheConnectionHasNone) {
  server->revisionAvailable = false;
  makeSession().connect();
  EXPECT_THAT(server->operations(), ElementsAre("connect"));
}

TEST_F(ClientSessionTest, RefusesAServerThatIsTooOld) {
  server->revision = 210100000;
  try {
    makeSession().connect();
    FAIL() << "connected";
  } catch (const QVAPIException& e) {
    EXPECT_EQ(e.code(), QV_ERROR_GENERAL);
    EXPECT_THAT(e.what(), HasSubstr("127.0.0.1:8005"));
    EXPECT_THAT(e.what(), HasSubstr("older than"));
  }
  EXPECT_FALSE(session->isConnected());
}

TEST_F(ClientSessionTest, ALinkLostWhileTheRevisionIsReadIsALostConnection) {
  // The link's own code, so that the caller connects again; any other failure is the general one.
  const std::vector<std::pair<std::function<void()>, int32_t>> cases = {
      {[] { QV_THROW(ApiConnectionException("The data server at 127.0.0.1:8005 closed the connection.")); },
       QV_ERROR_CONNECTION},
      {[] { QV_THROW(ApiTimeoutException("Execution of getIntegerData timed out")); }, QV_ERROR_GENERAL},
      {[] { throw std::runtime_error("broken"); }, QV_ERROR_GENERAL},
  };
  for (const auto& [failure, code] : cases) {
    server->revisionFailure = failure;
    try {
      makeSession().connect();
      FAIL() << "connected";
    } catch (const QVAPIException& e) {
      EXPECT_EQ(e.code(), code) << e.what();
      EXPECT_THAT(e.what(), HasSubstr("Unable to read the revision of the data server at 127.0.0.1:8005: "));
    }
    EXPECT_FALSE(session->isConnected());
  }
}

TEST_F(ClientSessionTest, AcceptsTheOldestSupportedRevision) {
  server->revision = kMinimumServerRevision;
  EXPECT_NO_THROW(makeSession().connect());
}

TEST_F(ClientSessionTest, ConnectFailuresNameHostAndPort) {
  server->connectFailure = [] { QV_THROW(ApiConnectionException("refused")); };
  try {
    makeSession().connect();
    FAIL() << "connected";
  } catch (const QVAPIException& e) {
    EXPECT_EQ(e.code(), QV_ERROR_CONNECTION);
    EXPECT_THAT(e.what(), HasSubstr("127.0.0.1:8005"));
    EXPECT_STREQ(e.what(), "Unable to connect to the data server at 127.0.0.1:8005: refused");
  }
  // A reason that names the server already is said once, without the exception's class text.
  server->connectFailure = [] {
    QV_THROW(ApiConnectionException("Unable to connect to the data server at 127.0.0.1:8005: Connection refused."));
  };
  try {
    session->connect();
    FAIL() << "connected";
  } catch (const QVAPIException& e) {
    EXPECT_EQ(e.code(), QV_ERROR_CONNECTION);
    EXPECT_STREQ(e.what(), "Unable to connect to the data server at 127.0.0.1:8005: Connection refused.");
  }
  server->connectFailure = [] { QV_THROW(ApiLevelException()); };
  try {
    session->connect();
    FAIL() << "connected";
  } catch (const QVAPIException& e) {
    EXPECT_EQ(e.code(), QV_ERROR_CONNECTION);
    EXPECT_THAT(e.what(), HasSubstr("API level 6"));
  }
  // The cause's code travels with the text, so that a caller can act on it.
  for (const int32_t code : {QV_ERROR_SOCKET_CONNECT, QV_ERROR_HOSTNAME}) {
    server->connectFailure = [code] { QV_THROW(ClientException("QVAPIConnectionException", code, "no way in")); };
    try {
      session->connect();
      FAIL() << "connected";
    } catch (const QVAPIException& e) {
      EXPECT_EQ(e.code(), code);
      EXPECT_STREQ(e.what(), "Unable to connect to the data server at 127.0.0.1:8005: no way in");
    }
  }
}

TEST_F(ClientSessionTest, TimeBasesComeFromTheDeviceOrTheServerClockAndAreCached) {
  server->doubles["/dev8/system/properties/timebase"] = 1.0 / 60e6;
  server->doubles["/qv/clockbase"] = 1.0e6;
  ClientSession& s = connected();
  EXPECT_DOUBLE_EQ(s.getTimeBase(NodePath("/dev8/demods/0/sample")), 1.0 / 60e6);
  EXPECT_DOUBLE_EQ(s.getTimeBase(NodePath("/DEV8/sigouts/0/on")), 1.0 / 60e6);
  EXPECT_DOUBLE_EQ(s.getTimeBase(NodePath("/qv/about/revision")), 1e-6);
  EXPECT_DOUBLE_EQ(s.getTimeBase(NodePath("/session/x")), 1e-6);
  EXPECT_EQ(callsOf("getDouble").size(), 3u);
  try {
    s.getTimeBase(NodePath("/foo/bar"));
    FAIL();
  } catch (const QVAPIException& e) {
    EXPECT_STREQ(e.what(), "Could not extract base path from '/foo/bar'.");
  }
  EXPECT_THROW(s.getTimeBase(NodePath("/devices/x")), QVAPIException);
}

TEST_F(ClientSessionTest, RefusesTimeBasesThatAreNotPositive) {
  server->doubles["/dev8/system/properties/timebase"] = 0.0;
  server->doubles["/dev8/system/properties/maxdemodrate"] = std::nan("");
  ClientSession& s = connected();
  EXPECT_THROW(s.getTimeBase(NodePath("/dev8/demods/0/sample")), QVAPIException);
  EXPECT_THROW(s.getMaxDemodRate(NodePath("/dev8/demods/0/sample")), QVAPIException);
}

TEST_F(ClientSessionTest, MaxDemodRateIsCachedPerDevice) {
  server->doubles["/dev8/system/properties/maxdemodrate"] = 1.875e6;
  ClientSession& s = connected();
  EXPECT_DOUBLE_EQ(s.getMaxDemodRate(NodePath("/dev8/demods/0/sample")), 1.875e6);
  EXPECT_DOUBLE_EQ(s.getMaxDemodRate(NodePath("/dev8/demods/3/sample")), 1.875e6);
  EXPECT_EQ(callsOf("getDouble").size(), 1u);
  EXPECT_THROW(s.getMaxDemodRate(NodePath("/qv/clockbase")), QVAPIException);
}

TEST_F(ClientSessionTest, AsksForSamplesWithTheirRecordSizesAndTypes) {
  ClientSession& s = connected();
  s.getSample(NodePath("/dev8/demods/0/sample"));
  s.getAuxInSample(NodePath("/dev8/auxins/0/sample"));
  s.getDIO(NodePath("/dev8/dios/0/input"));
  const auto calls = callsOf("getSample");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].value, "64/3");
  EXPECT_EQ(calls[1].value, "24/5");
  EXPECT_EQ(calls[2].value, "16/6");
}

TEST_F(ClientSessionTest, TransactionsWithoutSupportWriteAtOnce) {
  server->transactionSupport = false;
  ClientSession& s = connected();
  s.beginTransaction();
  s.transactionalSetDouble(NodePath("/dev8/a"), 1.5);
  s.transactionalSetInt(NodePath("/dev8/b"), 2);
  s.endTransaction();
  EXPECT_THAT(server->operations(), ElementsAre("setDouble", "setInteger"));
  EXPECT_EQ(server->calls[0].mode, SetValueMode::plain);
  EXPECT_EQ(server->calls[1].mode, SetValueMode::plain);
}

TEST_F(ClientSessionTest, TheEndSendsTheQueuedSetsInOneTransaction) {
  ClientSession& s = connected();
  s.beginTransaction();
  s.transactionalSetDouble(NodePath("/dev8/a"), 1.5);
  s.transactionalSetInt(NodePath("/dev8/b"), -2);
  s.transactionalSetComplex(NodePath("/dev8/c"), 1, -1);
  s.transactionalSetBytes(NodePath("/dev8/d"), {'h', 'i'});
  std::vector<double> values{1, 2, 3};
  s.transactionalSetVector(NodePath("/dev8/e"), values.data(), QV_VECTOR_ELEMENT_TYPE_DOUBLE, values.size());
  values.assign(3, 0.0);  // the session keeps its own copy
  EXPECT_TRUE(server->calls.empty());
  s.endTransaction();
  EXPECT_THAT(server->operations(), ElementsAre("beginTransaction", "setDouble", "setInteger", "setComplex",
                                                "setBytes", "setVector", "endTransaction"));
  for (size_t i = 1; i <= 5; ++i) EXPECT_EQ(server->calls[i].mode, SetValueMode::transactional);
  EXPECT_EQ(server->calls[3].value, "1.000000,-1.000000");
  EXPECT_EQ(server->calls[4].value, "hi");
  EXPECT_EQ(server->calls[5].value, "5/3/");
  EXPECT_FALSE(s.isTransactionOpen());
}

TEST_F(ClientSessionTest, ATransactionalSetWithoutBeginIsSentAtOnce) {
  ClientSession& s = connected();
  s.transactionalSetDouble(NodePath("/dev8/a"), 1.5);
  ASSERT_THAT(server->operations(), ElementsAre("setDouble"));
  EXPECT_EQ(server->calls[0].mode, SetValueMode::transactional);
}

TEST_F(ClientSessionTest, AFailedSetAbandonsTheTransactionSoLaterSetsAreNotSwallowed) {
  ClientSession& s = connected();
  s.beginTransaction();
  s.transactionalSetDouble(NodePath("/dev8/a"), 1.5);
  const double value = 1;
  EXPECT_ANY_THROW(
      s.transactionalSetVector(NodePath("/dev8/v"), &value, static_cast<QVVectorElementType_enum>(9), 1));
  EXPECT_FALSE(s.isTransactionOpen());
  s.transactionalSetDouble(NodePath("/dev8/b"), 2.5);
  ASSERT_THAT(server->operations(), ElementsAre("setDouble"));
  EXPECT_EQ(server->calls[0].path, "/dev8/b");
  s.endTransaction();
  EXPECT_THAT(server->operations(), ElementsAre("setDouble", "beginTransaction", "endTransaction"));
}

TEST_F(ClientSessionTest, ABeginWhileOpenStartsAfresh) {
  ClientSession& s = connected();
  s.beginTransaction();
  s.transactionalSetDouble(NodePath("/dev8/a"), 1.5);
  s.beginTransaction();
  s.transactionalSetDouble(NodePath("/dev8/b"), 2.5);
  s.endTransaction();
  EXPECT_THAT(server->operations(), ElementsAre("beginTransaction", "setDouble", "endTransaction"));
  EXPECT_EQ(server->calls[1].path, "/dev8/b");
}

/// A connection whose sets of one path fail, as a lost connection would.
class FailingSetConnection : public FakeConnection {
 public:
  using FakeConnection::FakeConnection;
  std::optional<double> setDoubleData(const NodePath& path, double value, SetValueMode mode) override {
    if (path.string() == "/dev8/bad") QV_THROW(ApiConnectionException("lost"));
    return FakeConnection::setDoubleData(path, value, mode);
  }
};

TEST_F(ClientSessionTest, AFailureWhileSendingStillEndsTheServersTransaction) {
  session = std::make_unique<ClientSession>(std::make_unique<FailingSetConnection>(server), "127.0.0.1", 8005,
                                            QV_API_LEVEL6);
  session->connect();
  server->calls.clear();
  session->beginTransaction();
  session->transactionalSetDouble(NodePath("/dev8/a"), 1);
  session->transactionalSetDouble(NodePath("/dev8/bad"), 2);
  EXPECT_THROW(session->endTransaction(), ApiConnectionException);
  EXPECT_THAT(server->operations(), ElementsAre("beginTransaction", "setDouble", "endTransaction"));
  EXPECT_FALSE(session->isTransactionOpen());
}

TEST_F(ClientSessionTest, DeviceCommandsNeedAConnection) {
  ClientSession& s = makeSession();
  s.connectDevice("dev8", "USB", "");
  s.disconnectDevice("dev8");
  EXPECT_TRUE(server->calls.empty());
  s.connect();
  server->calls.clear();
  s.connectDevice("dev8", " usb ", "x=1");
  s.disconnectDevice("DEV8");
  s.echoDevice("dev8");
  EXPECT_THAT(server->operations(), ElementsAre("connectDevice", "disconnectDevice", "echoDevice"));
  EXPECT_EQ(server->calls[0].path, "DEV8");
  EXPECT_EQ(server->calls[0].value, "1|x=1");
}

TEST_F(ClientSessionTest, FenvikWaveformsPassThroughTheirPreprocessorOnce) {
  server->texts["/dev8000/features/devtype"] = "FENVIKQA4";
  server->texts["/dev8000/features/options"] = "";
  ClientSession& s = connected();
  const NodePath wave("/dev8000/qachannels/0/generator/waveforms/0/wave");
  const std::vector<std::complex<double>> points{{0.5, -0.5}};
  s.setVector(wave, points.data(), QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, points.size());
  const auto sets = callsOf("setVector");
  ASSERT_EQ(sets.size(), 1u);
  int32_t expected[2] = {65536, -65536};
  EXPECT_EQ(sets[0].value, "2/2/" + std::string(reinterpret_cast<const char*>(expected), sizeof(expected)));
  const std::vector<std::complex<double>> outside{{1.0, 1.0}};
  EXPECT_THROW(s.setVector(wave, outside.data(), QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, 1),
               QVOutOfRangeException);
  EXPECT_EQ(callsOf("setVector").size(), 1u);
  EXPECT_EQ(callsOf("getBytes").size(), 2u);  // type and options, read once
}

TEST_F(ClientSessionTest, OtherVectorsAreSentUnchanged) {
  ClientSession& s = connected();
  const std::vector<uint32_t> words{1, 2};
  s.setVector(NodePath("/dev8/awgs/0/elf/data"), words.data(), QV_VECTOR_ELEMENT_TYPE_UINT32, words.size());
  const auto sets = callsOf("setVector");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].value, "2/2/" + std::string(reinterpret_cast<const char*>(words.data()), 8));
  EXPECT_TRUE(callsOf("getBytes").empty());
}

TEST_F(ClientSessionTest, ReadsWithoutDirectGetSubscribeTheListedNodesButTheExcludedOnes) {
  server->newGet = false;
  server->brixo = true;
  auto connection = std::make_unique<FakeConnection>(server);
  connection->listed = {"/DEV8/STATUS/TIME", "/DEV8/STATUS/ECHOWRITE", "/DEV8/SCOPES/0/WAVE"};
  session = std::make_unique<ClientSession>(std::move(connection), "127.0.0.1", 8005, QV_API_LEVEL6);
  session->connect();
  server->calls.clear();
  const QvNodeList nodes = session->get(NodePaths("/dev8"), 8);
  EXPECT_TRUE(nodes.empty());  // the double never sends a value
  EXPECT_THAT(server->operations(), ElementsAre("listNodes", "subscribe", "unsubscribe"));
  EXPECT_EQ(server->calls[0].value, "15");
  EXPECT_EQ(server->calls[1].path, "/dev8/status/time");
}

TEST_F(ClientSessionTest, OnlyTheSessionWithACommandLogLogs) {
  server->doubles["/dev8/system/properties/timebase"] = 1e-6;
  server->doubles["/dev8/x"] = 1;
  ClientSession& s = connected();
  CodeSink sink;
  s.setCommandLog(&sink);
  s.getDouble(NodePath("/dev8/x"));
  s.getTimeBase(NodePath("/dev8/x"));
  s.setString(NodePath("/dev8/y"), "text");
  s.echoDevice("dev8");
  CoreNodeTree tree;
  s.pollAndAppend(1, tree, 0, 0.0);
  EXPECT_THAT(sink.codes, ElementsAre(ApiCommand::getDouble, ApiCommand::setString, ApiCommand::echoDevice,
                                      ApiCommand::poll));
  std::unique_ptr<ClientSession> copy = s.clone();
  EXPECT_EQ(copy->commandLog(), nullptr);
  EXPECT_EQ(copy->host(), "127.0.0.1");
  EXPECT_EQ(copy->port(), 8005);
  EXPECT_EQ(copy->apiLevel(), QV_API_LEVEL6);
  EXPECT_FALSE(copy->isTransactionOpen());
}

}  // namespace
}  // namespace quvane::test
