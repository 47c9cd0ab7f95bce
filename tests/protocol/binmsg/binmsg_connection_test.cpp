#include "quvane/binmsg/binmsg_connection.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <set>
#include <span>
#include <thread>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "quvane/binmsg/event_codec.hpp"
#include "quvane/binmsg/frame.hpp"
#include "quvane/binmsg/hello.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/qv_result.h"
#include "quvane/foundation/text.hpp"
#include "quvane/foundation/version.hpp"
#include "quvane/nodes/event_readers.hpp"
#include "quvane/test/binmsg_sim_fixture.hpp"

namespace quvane::test {
namespace {

using binmsg::MessageCode;

std::vector<uint16_t> codes(const std::vector<sim::RecordedRequest>& requests) {
  std::vector<uint16_t> out;
  for (const auto& request : requests) out.push_back(request.code);
  return out;
}

// A port on which nothing listens: bound once, then released.
uint16_t closedPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

class BinmsgConnectionTest : public SimFixture {
 protected:
  /// Connects, subscribes a sample stream and reads a double whose reply comes only once samples
  /// have been written behind the request: those samples wait in the connection meanwhile.
  void getDoubleWhileSamplesArrive() {
    connect();
    connection.subscribe(NodePath("/dev2345/demods/0/sample"));
    server->holdReplies();
    auto reply = std::async(std::launch::async,
                            [&] { return connection.getDoubleData(NodePath("/dev2345/oscs/0/freq")); });
    ASSERT_TRUE(server->waitForRequest(binmsg::code(MessageCode::getDouble), 10s));
    ASSERT_TRUE(server->waitForPollDataBytes(server->pollDataBytesWritten() + 4 * sizeof(QVDemodSample), 10s));
    server->releaseReplies();
    EXPECT_EQ(reply.get(), 1e5);
  }
};

TEST_F(BinmsgConnectionTest, ConnectsWithEachKnownApiLevel) {
  for (const QVAPIVersion_enum level : {QV_API_LEVEL0, QV_API_LEVEL1, QV_API_LEVEL4, QV_API_LEVEL5, QV_API_LEVEL6}) {
    connect(level);
    EXPECT_TRUE(connection.isConnected());
    EXPECT_EQ(connection.connectionApiLevel(), level);
    EXPECT_FALSE(connection.isBrixoServer());
    EXPECT_TRUE(connection.hasNewGetSupport());
    EXPECT_TRUE(connection.isServerRevisionAvailable());
    EXPECT_EQ(connection.serverVersion().toRevision(), 230241338u);
  }
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests.front().code, binmsg::code(MessageCode::connect));
  EXPECT_EQ(requests.back().argument, "6");
  EXPECT_EQ(server->connectionCount(), 5u);
}

TEST_F(BinmsgConnectionTest, RefusesUnknownApiLevelsBeforeConnecting) {
  EXPECT_THROW(connect(static_cast<QVAPIVersion_enum>(3)), ApiLevelException);
  EXPECT_THROW(connect(static_cast<QVAPIVersion_enum>(7)), ApiLevelException);
  EXPECT_FALSE(connection.isConnected());
  EXPECT_EQ(server->connectionCount(), 0u);
}

TEST_F(BinmsgConnectionTest, ClosedPortIsAClientException) {
  const uint16_t port = closedPort();
  try {
    connection.connect("127.0.0.1", port, QV_API_LEVEL6);
    FAIL();
  } catch (const ClientException& e) {
    EXPECT_EQ(e.code(), QV_ERROR_SOCKET_CONNECT);
    EXPECT_NE(std::string(e.what()).find("Unable to connect to the data server at 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(connection.isConnected());
}

TEST_F(BinmsgConnectionTest, CapnProtoHelloIsRefusedSoThatCallersCanFallBack) {
  sim::SimOptions options;
  options.helloOverride = "{\"kind\": \"nrk\", \"protocol\": \"capnp\"}\n";
  options.helloOverride.resize(256, ' ');
  startServer(options);
  try {
    connect();
    FAIL();
  } catch (const ClientException& e) {
    EXPECT_NE(std::string(e.what()).find(
                  "Data Server hello string is not recognized: '{\"kind\": \"nrk\", \"protocol\": \"capnp\"}'"),
              std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(connection.isConnected());
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(BinmsgConnectionTest, ServerOlderThanTheMinimumIsRefused) {
  sim::SimOptions options;
  options.version = Version(21, 8, 100);
  startServer(options);
  EXPECT_THROW(connect(), ApiConnectionException);
  EXPECT_FALSE(connection.isConnected());
}

TEST_F(BinmsgConnectionTest, ServerWithoutHelloTimesOut) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  BinmsgConnection::Timeouts limits;
  limits.connect = 300ms;
  connection.setTimeouts(limits);
  try {
    connection.connect("127.0.0.1", acceptor.local_endpoint().port(), QV_API_LEVEL6);
    FAIL();
  } catch (const ApiConnectionException& e) {
    EXPECT_NE(std::string(e.what()).find("sent no hello within 300 ms"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(connection.isConnected());
}

TEST_F(BinmsgConnectionTest, OperationsWithoutSessionThrow) {
  EXPECT_THROW(connection.getDoubleData(NodePath("/dev2345/oscs/0/freq")), ApiConnectionException);
  EXPECT_THROW(connection.poll(*event, 10ms), ApiConnectionException);
  EXPECT_THROW(connection.subscribe(NodePath("/dev2345/demods/0/sample")), ApiConnectionException);
  EXPECT_NO_THROW(connection.disconnect());
}

TEST_F(BinmsgConnectionTest, DisconnectAndReconnect) {
  connect(QV_API_LEVEL5);
  connection.disconnect();
  EXPECT_FALSE(connection.isConnected());
  EXPECT_EQ(connection.connectionApiLevel(), QV_API_LEVEL1);
  EXPECT_THROW(connection.getIntegerData(NodePath("/qv/about/revision")), ApiConnectionException);
  connect();
  EXPECT_EQ(connection.getIntegerData(NodePath("/qv/about/revision")), 230241338);
  EXPECT_EQ(server->connectionCount(), 2u);
}

TEST_F(BinmsgConnectionTest, CloneIsUnconnected) {
  connect();
  const auto clone = connection.clone();
  EXPECT_FALSE(clone->isConnected());
  EXPECT_EQ(clone->connectionApiLevel(), QV_API_LEVEL1);
  EXPECT_TRUE(connection.isConnected());
}

TEST_F(BinmsgConnectionTest, ReadsTheValuesTheSessionNeeds) {
  connect();
  EXPECT_EQ(connection.getIntegerData(NodePath("/qv/about/revision")), 230241338);
  EXPECT_EQ(connection.getDoubleData(NodePath("/qv/clockbase")), 60e6);
  EXPECT_DOUBLE_EQ(connection.getDoubleData(NodePath("/dev2345/system/properties/timebase")), 1 / 60e6);
  EXPECT_DOUBLE_EQ(connection.getDoubleData(NodePath("/dev2345/system/properties/maxdemodrate")), 60e6 / 32);
  const auto type = connection.getBinaryData(NodePath("/dev2345/features/devtype"));
  EXPECT_EQ(std::string(type.begin(), type.end()), "DORNIKLI");
  const auto options = connection.getBinaryData(NodePath("/DEV2345/FEATURES/OPTIONS"));
  EXPECT_EQ(std::string(options.begin(), options.end()), "MF\nPID");
  const auto awgType = connection.getBinaryData(NodePath("/dev8047/features/devtype"));
  EXPECT_EQ(std::string(awgType.begin(), awgType.end()), "FENVIKSG4");
}

TEST_F(BinmsgConnectionTest, SetsAndGetsEveryValueType) {
  connect();
  // double, plain and synchronous (the rate is rounded to the clock divided by whole ticks)
  EXPECT_FALSE(connection.setDoubleData(NodePath("/dev2345/sigouts/0/range"), 0.5, SetValueMode::plain));
  EXPECT_EQ(connection.getDoubleData(NodePath("/dev2345/sigouts/0/range")), 0.5);
  EXPECT_EQ(connection.setDoubleData(NodePath("/dev2345/demods/1/rate"), 1000.001, SetValueMode::sync), 1000.0);
  // integer, with the node's limits
  EXPECT_EQ(connection.setIntegerData(NodePath("/dev2345/demods/0/order"), 12, SetValueMode::sync), 8);
  EXPECT_FALSE(connection.setIntegerData(NodePath("/dev2345/demods/0/order"), 4, SetValueMode::plain));
  EXPECT_EQ(connection.getIntegerData(NodePath("/dev2345/demods/0/order")), 4);
  // complex
  const std::complex<double> gain(0.5, -0.25);
  EXPECT_EQ(connection.setComplexData(NodePath("/dev8047/sigouts/1/iqgain"), gain, SetValueMode::sync), gain);
  EXPECT_EQ(connection.getComplexData(NodePath("/dev8047/sigouts/1/iqgain")), gain);
  // string and bytes
  connection.setStringData(NodePath("/dev8047/awgs/0/sequencer/program"), "playWave(w);", SetValueMode::plain);
  const auto program = connection.getBinaryData(NodePath("/dev8047/awgs/0/sequencer/program"));
  EXPECT_EQ(std::string(program.begin(), program.end()), "playWave(w);");
  const std::vector<uint8_t> blob{0, 1, 0xFF, 0, 7};
  connection.setBinaryData(NodePath("/dev8047/awgs/0/commandtable/data"), blob, SetValueMode::plain);
  EXPECT_EQ(connection.getBinaryData(NodePath("/dev8047/awgs/0/commandtable/data")), blob);
  // vector
  const std::vector<uint16_t> wave{1, 2, 3, 65535};
  connection.setVector(NodePath("/dev8047/awgs/1/waveform/waves/2"), wave.data(), QV_VECTOR_ELEMENT_TYPE_UINT16,
                       wave.size(), SetValueMode::plain);
  const auto events = connection.getNodes(NodePaths("/dev8047/awgs/1/waveform/waves/2"), 0);
  ASSERT_EQ(events.size(), 1u);
  events[0]->fillEvent(*event);
  EXPECT_FALSE(events[0]->hasMoreData());
  EXPECT_EQ(event->valueType, 67u);
  QVVectorBlockHeader header;
  std::memcpy(&header, event->data, sizeof header);
  EXPECT_EQ(header.elementType, QV_VECTOR_ELEMENT_TYPE_UINT16);
  EXPECT_EQ(header.blockElements, 4u);
  EXPECT_EQ(std::memcmp(event->data + 296, wave.data(), 8), 0);
}

// The receive buffer starts small and grows with the bytes of a frame as they arrive: replies on
// both sides of its sizes, and a small one after a large one, arrive whole.
TEST_F(BinmsgConnectionTest, RepliesOfEverySizeArriveWhole) {
  connect();
  const NodePath path("/dev8047/awgs/0/commandtable/data");
  for (const size_t size : {0, 65523, 65524, 65536, 65537, 200000, 3 << 20, 10}) {
    std::vector<uint8_t> blob(size);
    for (size_t i = 0; i < size; ++i) {
      blob[i] = static_cast<uint8_t>(i * 7 + size);
    }
    connection.setBinaryData(path, blob, SetValueMode::plain);
    EXPECT_EQ(connection.getBinaryData(path), blob) << size;
  }
}

TEST_F(BinmsgConnectionTest, UnacknowledgedSetsArriveInOrder) {
  connect();
  EXPECT_FALSE(connection.setDoubleData(NodePath("/dev2345/oscs/1/freq"), 1234.5, SetValueMode::async));
  EXPECT_FALSE(connection.setIntegerData(NodePath("/dev2345/demods/2/enable"), 1, SetValueMode::transactional));
  connection.sync();
  EXPECT_EQ(connection.getDoubleData(NodePath("/dev2345/oscs/1/freq")), 1234.5);
  EXPECT_EQ(connection.getIntegerData(NodePath("/dev2345/demods/2/enable")), 1);
  const auto requests = server->requests();
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[1].mode, 2);
  EXPECT_EQ(requests[2].mode, 3);
}

TEST_F(BinmsgConnectionTest, ServerErrorsBecomeClientExceptions) {
  connect();
  try {
    connection.getDoubleData(NodePath("/dev2345/nothing"));
    FAIL();
  } catch (const ApiNotFoundException& e) {
    EXPECT_NE(std::string(e.what()).find("Path '/dev2345/nothing'."), std::string::npos) << e.what();
  }
  try {
    connection.setDoubleData(NodePath("/qv/clockbase"), 1.0, SetValueMode::plain);
    FAIL();
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.code(), 0x8013);
  }
  EXPECT_THROW(connection.getDoubleData(NodePath("/dev2345/features/devtype")), ApiServerException);
  // The connection goes on after refused requests.
  EXPECT_EQ(connection.getDoubleData(NodePath("/dev2345/oscs/0/freq")), 1e5);
}

TEST_F(BinmsgConnectionTest, RefusesBadArgumentsBeforeSending) {
  connect();
  const std::size_t before = server->requests().size();
  try {
    connection.setDoubleData(NodePath("/dev2345/oscs/0/freq"), 1.0, static_cast<SetValueMode>(4));
    FAIL();
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "Unknown SetValueMode");
  }
  uint8_t small[16];
  EXPECT_THROW(connection.getSample(NodePath("/dev2345/demods/0/sample"), small, sizeof small, 3), ApiLengthException);
  EXPECT_THROW(connection.setVector(NodePath("/dev8047/awgs/0/elf/data"), small, static_cast<QVVectorElementType_enum>(9),
                                    1, SetValueMode::plain),
               QVTypeMismatchException);
  connection.sync();
  EXPECT_EQ(server->requests().size(), before + 1);  // the sync only
}

TEST_F(BinmsgConnectionTest, GetsSamplesIntoTheCallersBuffer) {
  connect();
  connection.setDoubleData(NodePath("/dev2345/auxouts/0/offset"), 1.5, SetValueMode::plain);
  connection.setIntegerData(NodePath("/dev2345/dios/0/output"), 0xA5, SetValueMode::plain);
  QVDemodSample demod{};
  connection.getSample(NodePath("/dev2345/demods/0/sample"), &demod, sizeof demod, 3);
  EXPECT_EQ(demod.timestamp % 60000, 0u);  // 1000 samples per second on a 60 MHz clock
  EXPECT_NEAR(std::hypot(demod.x, demod.y), 0.1, 1e-12);
  EXPECT_EQ(demod.frequency, 1e5);
  EXPECT_EQ(demod.auxIn0, 1.5);
  EXPECT_EQ(demod.dioBits, 0xA5u);
  QVAuxInSample aux{};
  connection.getSample(NodePath("/dev2345/auxins/0/sample"), &aux, sizeof aux, 5);
  EXPECT_EQ(aux.ch0, 1.5);
  EXPECT_EQ(aux.ch1, 0.5);
  QVDioSample dio{};
  connection.getSample(NodePath("/dev2345/dios/0/input"), &dio, sizeof dio, 6);
  EXPECT_EQ(dio.bits, 0xA5u);
  EXPECT_THROW(connection.getSample(NodePath("/dev2345/dios/0/input"), &demod, sizeof demod, 3), ApiServerException);
}

TEST_F(BinmsgConnectionTest, ListsNodesWithWildcards) {
  connect();
  struct Case {
    std::string paths;
    uint32_t flags;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"/dev2345/demods/*/rate", 0,
       {"/dev2345/demods/0/rate", "/dev2345/demods/1/rate", "/dev2345/demods/2/rate", "/dev2345/demods/3/rate"}},
      {"/DEV2345/OSCS", 1, {"/dev2345/oscs/0/freq", "/dev2345/oscs/1/freq"}},
      {"/dev*/oscs/0/freq", 0, {"/dev2345/oscs/0/freq", "/dev8047/oscs/0/freq"}},
      {"/dev2345/demods/0/rate,/dev8047/awgs/0/enable", 0, {"/dev2345/demods/0/rate", "/dev8047/awgs/0/enable"}},
      {"/dev2345/demods/*/sample", 16,
       {"/dev2345/demods/0/sample", "/dev2345/demods/1/sample", "/dev2345/demods/2/sample",
        "/dev2345/demods/3/sample"}},
      {"/dev2345/auxins/0", 1 | 8, {"/dev2345/auxins/0/averaging", "/dev2345/auxins/0/rate"}},
      {"/dev2345/nothing*", 0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connection.listNodes(NodePaths(c.paths), c.flags), c.expected) << c.paths;
  }
  const auto children = connection.listNodes(NodePaths("/dev2345/demods/0"), 0);
  EXPECT_NE(std::find(children.begin(), children.end(), "/dev2345/demods/0/rate"), children.end());
  const auto top = connection.listNodes(NodePaths("/"), 0);
  EXPECT_EQ(top, (std::vector<std::string>{"/dev2345", "/dev8047", "/qv"}));
}

TEST_F(BinmsgConnectionTest, ListsNodesAsJson) {
  connect();
  const JsonString json = connection.listNodesJson(NodePaths("/dev2345/demods/0/rate"), 0);
  EXPECT_NE(json.string().find("\"/DEV2345/DEMODS/0/RATE\""), std::string::npos) << json.string();
  EXPECT_NE(json.string().find("\"Read, Write, Setting\""), std::string::npos);
  // No listing is no text; the session makes an empty JSON object of it.
  EXPECT_EQ(connection.listNodesJson(NodePaths("/dev2345/nothing"), 0).string(), "");
}

TEST_F(BinmsgConnectionTest, GetNodesReadsASubtreeLazily) {
  connect();
  connection.setDoubleData(NodePath("/dev2345/demods/3/timeconstant"), 0.125, SetValueMode::plain);
  const auto events = connection.getNodes(NodePaths("/dev2345/demods/3"), 8);
  std::set<std::string> paths;
  for (const auto& lazy : events) {
    lazy->fillEvent(*event);
    paths.insert(getEventPathLower(*event));
    if (getEventPathLower(*event) == "/dev2345/demods/3/timeconstant") {
      EXPECT_EQ(event->valueType, 32u);
      EXPECT_EQ(records<QVDoubleData>(*event).at(0).value, 0.125);
    }
  }
  EXPECT_EQ(paths.count("/dev2345/demods/3/timeconstant"), 1u);
  EXPECT_EQ(paths.count("/dev2345/demods/3/sample"), 0u);  // flag 8: settings only
  EXPECT_THROW(connection.getNodes(NodePaths("/dev2345/nothing"), 0), ApiNotFoundException);
}

TEST_F(BinmsgConnectionTest, StreamsDemodulatorSamplesWithDeviceTimestamps) {
  connect();
  connection.setDoubleData(NodePath("/dev2345/demods/0/rate"), 2000, SetValueMode::plain);
  connection.setDoubleData(NodePath("/dev2345/oscs/0/freq"), 1234.0, SetValueMode::plain);
  const double timebase = connection.getDoubleData(NodePath("/dev2345/system/properties/timebase"));
  const auto step = static_cast<uint64_t>(std::llround(1.0 / (2000 * timebase)));
  ASSERT_EQ(step, 30000u);
  connection.subscribe(NodePath("/dev2345/demods/0/sample"));
  std::vector<QVDemodSample> samples;
  pollUntil([&] { return samples.size() >= 100; },
            [&](const QVEvent& e) {
              ASSERT_EQ(e.valueType, 3u);
              ASSERT_STREQ(e.path, "/DEV2345/DEMODS/0/SAMPLE");
              const auto batch = records<QVDemodSample>(e);
              samples.insert(samples.end(), batch.begin(), batch.end());
            });
  ASSERT_GE(samples.size(), 100u);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const QVDemodSample& s = samples[i];
    EXPECT_EQ(s.timestamp % step, 0u);
    if (i > 0) {
      ASSERT_EQ(s.timestamp - samples[i - 1].timestamp, step) << "sample " << i;
    }
    EXPECT_EQ(s.frequency, 1234.0);
    EXPECT_NEAR(s.phase, expectedPhase(1234.0, s.timestamp, kLockinClockbase), 1e-9);
    EXPECT_NEAR(s.x, 0.1 * std::cos(s.phase), 1e-12);
    EXPECT_NEAR(s.y, 0.1 * std::sin(s.phase), 1e-12);
  }
  EXPECT_EQ(connection.unsubscribe(NodePath("/dev2345/demods/*/sample")),
            std::vector<std::string>{"/dev2345/demods/0/sample"});
  EXPECT_TRUE(connection.unsubscribe(NodePath("/dev2345/demods/0/sample")).empty());
}

TEST_F(BinmsgConnectionTest, StreamsAuxInputDioAndScopeData) {
  connect();
  connection.setDoubleData(NodePath("/dev2345/auxouts/1/offset"), -2.0, SetValueMode::plain);
  connection.setIntegerData(NodePath("/dev2345/dios/0/output"), 0x3C, SetValueMode::plain);
  connection.setIntegerData(NodePath("/dev2345/scopes/0/length"), 1024, SetValueMode::plain);
  connection.setIntegerData(NodePath("/dev2345/scopes/0/enable"), 1, SetValueMode::plain);
  connection.subscribe(NodePath("/dev2345/auxins/0/sample"));
  connection.subscribe(NodePath("/dev2345/dios/0/input"));
  connection.subscribe(NodePath("/dev2345/scopes/0/wave"));
  std::size_t aux = 0;
  std::size_t dio = 0;
  std::size_t waves = 0;
  pollUntil([&] { return aux >= 20 && dio >= 20 && waves >= 1; },
            [&](const QVEvent& e) {
              if (e.valueType == 5) {
                for (const auto& s : records<QVAuxInSample>(e)) {
                  EXPECT_EQ(s.timestamp % 60000, 0u);
                  EXPECT_EQ(s.ch1, -2.0);
                  ++aux;
                }
              } else if (e.valueType == 6) {
                for (const auto& s : records<QVDioSample>(e)) {
                  EXPECT_EQ(s.bits, 0x3Cu);
                  ++dio;
                }
              } else if (e.valueType == QV_VALUE_TYPE_SCOPE_WAVE_EX) {
                // Scope records of this API level carry the segment count after the plain header.
                QVScopeWaveHeader header;
                std::memcpy(&header, e.data, sizeof header);
                EXPECT_EQ(header.sampleCount, 1024u);
                EXPECT_EQ(header.timestamp - header.triggerTimestamp, 1023u);
                EXPECT_DOUBLE_EQ(header.dt, 1 / 60e6);
                ++waves;
              }
            });
  EXPECT_GE(aux, 20u);
  EXPECT_GE(dio, 20u);
  EXPECT_GE(waves, 1u);
}

TEST_F(BinmsgConnectionTest, KeepsPollDataThatArrivesDuringRequests) {
  ASSERT_NO_FATAL_FAILURE(getDoubleWhileSamplesArrive());
  std::vector<uint64_t> timestamps;
  pollUntil([&] { return timestamps.size() >= 200; },
            [&](const QVEvent& e) {
              for (const auto& s : records<QVDemodSample>(e)) timestamps.push_back(s.timestamp);
            });
  ASSERT_GE(timestamps.size(), 200u);
  for (std::size_t i = 1; i < timestamps.size(); ++i) {
    ASSERT_EQ(timestamps[i] - timestamps[i - 1], 60000u) << i;
  }
}

// A server that, once connected, writes the given byte pieces one after the other with a pause
// between them, so that frames arrive split across receives.
class PiecewisePeer {
 public:
  explicit PiecewisePeer(std::vector<std::vector<uint8_t>> pieces)
      : acceptor_(io_, {boost::asio::ip::make_address_v4("127.0.0.1"), 0}), pieces_(std::move(pieces)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~PiecewisePeer() { thread_.join(); }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void serve() {
    boost::asio::ip::tcp::socket socket(io_);
    acceptor_.accept(socket);
    socket.set_option(boost::asio::ip::tcp::no_delay(true));
    binmsg::ServerHello hello;
    hello.version = Version(23, 2, 0);
    boost::asio::write(socket, boost::asio::buffer(binmsg::makeHelloBlock(hello)));
    uint8_t header[binmsg::kFrameHeaderSize];
    boost::asio::read(socket, boost::asio::buffer(header));
    uint16_t reference = 0;
    uint32_t length = 0;
    std::memcpy(&reference, header + 2, 2);
    std::memcpy(&length, header + 4, 4);
    std::vector<uint8_t> request(length);
    boost::asio::read(socket, boost::asio::buffer(request));
    binmsg::FrameBuilder reply(binmsg::replyCode(MessageCode::connect), reference);
    reply.u32(QV_API_LEVEL6);
    boost::asio::write(socket, boost::asio::buffer(std::move(reply).finish()));
    for (const auto& piece : pieces_) {
      std::this_thread::sleep_for(20ms);
      boost::asio::write(socket, boost::asio::buffer(piece));
    }
    // Waits for the client to close, so that nothing it has not read is lost.
    boost::system::error_code ended;
    uint8_t drain[256];
    while (!ended) socket.read_some(boost::asio::buffer(drain), ended);
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::vector<std::vector<uint8_t>> pieces_;
  std::thread thread_;
};

std::vector<uint8_t> pollDataFrame(uint32_t type, uint32_t count, const std::string& path,
                                   std::span<const uint8_t> data) {
  binmsg::FrameBuilder frame(MessageCode::pollData, 0);
  binmsg::writeEvent(frame, type, count, path, data);
  return std::move(frame).finish();
}

std::vector<uint8_t> demodRecords(uint64_t first, size_t n) {
  std::vector<uint8_t> bytes(n * sizeof(QVDemodSample));
  for (size_t i = 0; i < n; ++i) {
    QVDemodSample s{};
    s.timestamp = first + i;
    s.x = static_cast<double>(i);
    s.auxIn1 = -static_cast<double>(i);
    s.dioBits = static_cast<uint32_t>(i * 7);
    std::memcpy(bytes.data() + i * sizeof(s), &s, sizeof(s));
  }
  return bytes;
}

TEST(BinmsgKeptSamplesTest, DemodulatorRecordsStayInTheReceiveBufferEverythingElseFillsTheEvent) {
  const std::string path = "/dev8/demods/0/sample";
  const std::vector<uint8_t> large = demodRecords(1000, 3000);
  const std::vector<uint8_t> small = demodRecords(9000, 2);
  const std::vector<uint8_t> single = demodRecords(9100, 1);
  const QVDoubleData value{77, 2.5};
  const std::vector<uint8_t> valueBytes(reinterpret_cast<const uint8_t*>(&value),
                                        reinterpret_cast<const uint8_t*>(&value) + sizeof value);
  const std::vector<uint8_t> first = pollDataFrame(QV_VALUE_TYPE_DEMOD_SAMPLE, 3000, path, large);
  std::vector<uint8_t> together = pollDataFrame(QV_VALUE_TYPE_DOUBLE_DATA_TS, 1, "/dev8/oscs/0/freq", valueBytes);
  const std::vector<uint8_t> third = pollDataFrame(QV_VALUE_TYPE_DEMOD_SAMPLE, 2, path, small);
  together.insert(together.end(), third.begin(), third.end());
  // The large frame in pieces: inside the frame header, inside the path, inside the records.
  const size_t cuts[] = {5, 24, first.size() / 2, first.size()};
  std::vector<std::vector<uint8_t>> pieces;
  size_t from = 0;
  for (const size_t cut : cuts) {
    pieces.emplace_back(first.begin() + static_cast<std::ptrdiff_t>(from),
                        first.begin() + static_cast<std::ptrdiff_t>(cut));
    from = cut;
  }
  pieces.push_back(together);
  pieces.push_back(pollDataFrame(QV_VALUE_TYPE_DEMOD_SAMPLE, 1, path, single));
  PiecewisePeer peer(std::move(pieces));
  BinmsgConnection connection;
  connection.connect("127.0.0.1", peer.port(), QV_API_LEVEL6);
  auto event = std::make_unique<QVEvent>();

  const auto pollKept = [&] {
    std::memset(event->data, 0xEE, 64);
    std::span<const uint8_t> kept;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    do {
      kept = connection.pollKeepingSamples(*event, 100ms);
    } while (event->count == 0 && std::chrono::steady_clock::now() < deadline);
    return kept;
  };
  const auto unwritten = [&] {
    return std::all_of(event->data, event->data + 64, [](uint8_t b) { return b == 0xEE; });
  };

  std::span<const uint8_t> kept = pollKept();
  EXPECT_EQ(event->valueType, QV_VALUE_TYPE_DEMOD_SAMPLE);
  EXPECT_EQ(event->count, 3000u);
  EXPECT_EQ(lowerAscii(eventPath(*event)), path);
  ASSERT_EQ(kept.size(), large.size());
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), large.begin()));
  EXPECT_TRUE(unwritten());

  kept = pollKept();
  EXPECT_TRUE(kept.empty());
  EXPECT_EQ(event->valueType, QV_VALUE_TYPE_DOUBLE_DATA_TS);
  EXPECT_EQ(lowerAscii(eventPath(*event)), "/dev8/oscs/0/freq");
  EXPECT_EQ(std::memcmp(event->data, &value, sizeof value), 0);

  kept = pollKept();
  EXPECT_EQ(event->count, 2u);
  ASSERT_EQ(kept.size(), small.size());
  EXPECT_TRUE(std::equal(kept.begin(), kept.end(), small.begin()));
  EXPECT_TRUE(unwritten());

  // The ordinary poll still fills the event.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    connection.poll(*event, 100ms);
  } while (event->count == 0 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(event->count, 1u);
  EXPECT_EQ(std::memcmp(event->data, single.data(), single.size()), 0);
  connection.disconnect();
}

TEST_F(BinmsgConnectionTest, PollDataKeptDuringARequestIsHandedOutWholeAlsoWhenRecordsMayStay) {
  ASSERT_NO_FATAL_FAILURE(getDoubleWhileSamplesArrive());
  // The first frame was kept during the request: it comes whole, in the event.
  std::span<const uint8_t> kept;
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  do {
    kept = connection.pollKeepingSamples(*event, 50ms);
  } while (event->count == 0 && std::chrono::steady_clock::now() < deadline);
  ASSERT_GT(event->count, 0u);
  EXPECT_TRUE(kept.empty());
  // Later frames come from the receive buffer: their records stay there, one step after the last.
  uint64_t last = records<QVDemodSample>(*event).back().timestamp;
  bool sawKept = false;
  const auto later = std::chrono::steady_clock::now() + 3s;
  while (!sawKept && std::chrono::steady_clock::now() < later) {
    kept = connection.pollKeepingSamples(*event, 50ms);
    if (event->count == 0) continue;
    std::vector<QVDemodSample> samples(event->count);
    if (kept.empty()) {
      std::memcpy(samples.data(), event->data, samples.size() * sizeof(QVDemodSample));
    } else {
      ASSERT_EQ(kept.size(), samples.size() * sizeof(QVDemodSample));
      std::memcpy(samples.data(), kept.data(), kept.size());
      sawKept = true;
    }
    for (const auto& s : samples) {
      ASSERT_EQ(s.timestamp - last, 60000u);
      last = s.timestamp;
    }
  }
  EXPECT_TRUE(sawKept);
}

TEST_F(BinmsgConnectionTest, PollTimesOutWithAnEmptyEvent) {
  connect();
  event->valueType = 3;
  event->count = 5;
  connection.poll(*event, 20ms);
  EXPECT_EQ(event->valueType, 0u);
  EXPECT_EQ(event->count, 0u);
}

TEST_F(BinmsgConnectionTest, SubscribingSettingsDeliversTheirChanges) {
  connect();
  connection.subscribe(NodePath("/dev2345/oscs/1/freq"));
  connection.setDoubleData(NodePath("/dev2345/oscs/1/freq"), 777.0, SetValueMode::plain);
  std::vector<double> values;
  pollUntil([&] { return values.size() >= 2; },
            [&](const QVEvent& e) {
              ASSERT_EQ(e.valueType, 32u);
              values.push_back(records<QVDoubleData>(e).at(0).value);
            });
  EXPECT_EQ(values, (std::vector<double>{2e5, 777.0}));
  EXPECT_THROW(connection.subscribe(NodePath("/dev2345/nothing")), ApiNotFoundException);
}

TEST_F(BinmsgConnectionTest, AsynchronousRequestsReportThroughPoll) {
  connect();
  EXPECT_TRUE(connection.asyncGetValueAsPollData(NodePath("/dev2345/oscs/0/freq"), 41));
  EXPECT_TRUE(connection.asyncSubscribe(NodePath("/dev2345/nothing"), true, 42));
  std::vector<QVAsyncReply> replies;
  bool valueFirst = false;
  pollUntil([&] { return replies.size() >= 2; },
            [&](const QVEvent& e) {
              if (e.valueType == 32) {
                valueFirst = replies.empty();
                EXPECT_EQ(records<QVDoubleData>(e).at(0).value, 1e5);
              } else if (e.valueType == 50) {
                replies.push_back(records<QVAsyncReply>(e).at(0));
              }
            });
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_TRUE(valueFirst);
  EXPECT_EQ(replies[0].tag, 41u);
  EXPECT_EQ(replies[0].command, 42);
  EXPECT_EQ(replies[0].resultCode, 0);
  EXPECT_EQ(replies[1].tag, 42u);
  EXPECT_EQ(replies[1].command, 36);
  EXPECT_EQ(replies[1].resultCode, 0x4003);
}

TEST_F(BinmsgConnectionTest, GetValueAsPollDataDeliversBeforeItReturns) {
  connect();
  connection.getValueAsPollData(NodePath("/dev2345/demods/0/order"));
  connection.poll(*event, 0ms);
  ASSERT_EQ(event->valueType, 33u);
  EXPECT_STREQ(event->path, "/DEV2345/DEMODS/0/ORDER");
  EXPECT_EQ(records<QVIntegerData>(*event).at(0).value, 3);
}

TEST_F(BinmsgConnectionTest, TransactionsApplyQueuedSetsAtTheirEnd) {
  connect();
  connection.beginTransaction();
  connection.setDoubleData(NodePath("/dev2345/oscs/0/freq"), 5000.0, SetValueMode::transactional);
  connection.setIntegerData(NodePath("/dev2345/demods/1/enable"), 1, SetValueMode::transactional);
  EXPECT_EQ(connection.getDoubleData(NodePath("/dev2345/oscs/0/freq")), 1e5);
  connection.endTransaction();
  EXPECT_EQ(connection.getDoubleData(NodePath("/dev2345/oscs/0/freq")), 5000.0);
  EXPECT_EQ(connection.getIntegerData(NodePath("/dev2345/demods/1/enable")), 1);
  const auto sent = codes(server->requests());
  EXPECT_EQ(sent, (std::vector<uint16_t>{2, 48, 20, 22, 10, 50, 10, 12}));
  EXPECT_TRUE(connection.hasTransactionSupport());
}

TEST_F(BinmsgConnectionTest, TransactionReportsItsFailedSetsAndAppliesTheOthers) {
  connect();
  struct Case {
    std::vector<std::string> failing;
    uint32_t code;
    std::string extended;
  };
  const std::vector<Case> cases = {
      {{"/qv/clockbase"}, 0x8013, "Node /qv/clockbase is read-only."},
      {{"/qv/clockbase", "/dev2345/system/properties/timebase"}, 0x8000,
       "Transaction failed for several paths: \nNode /qv/clockbase is read-only.\n"
       "Node /dev2345/system/properties/timebase is read-only."},
      {{"/dev2345/no/a", "/qv/clockbase", "/dev2345/no/b"}, QV_WARNING_NOTFOUND, "/dev2345/no/a, /dev2345/no/b"},
  };
  double value = 300.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extended);
    connection.beginTransaction();
    for (const std::string& path : c.failing) {
      connection.setDoubleData(NodePath(path), 1.0, SetValueMode::transactional);
    }
    connection.setDoubleData(NodePath("/dev2345/oscs/1/freq"), ++value, SetValueMode::transactional);
    try {
      connection.endTransaction();
      ADD_FAILURE() << "the transaction passed";
    } catch (const ClientException& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_NE(e.extended().find(c.extended), std::string::npos) << e.extended();
    }
    EXPECT_EQ(connection.getDoubleData(NodePath("/dev2345/oscs/1/freq")), value);
  }
}

TEST_F(BinmsgConnectionTest, TransactionEndWaitsOnlyItsTimeLimit) {
  connect();
  connection.beginTransaction();
  BinmsgConnection::Timeouts limits = connection.timeouts();
  limits.transaction = 200ms;
  connection.setTimeouts(limits);
  server->setReplyDelay(1000ms);
  try {
    connection.endTransaction();
    FAIL();
  } catch (const ApiTimeoutException& e) {
    // A client exception: the front ends report it with its result code.
    EXPECT_EQ(e.code(), QV_ERROR_TIMEOUT);
    EXPECT_NE(std::string(e.what()).find("Timed out after 200 ms"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("TRANSACTION_END"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(connection.isConnected());
}

TEST_F(BinmsgConnectionTest, DeviceRequests) {
  connect();
  connection.sync();
  connection.updateDevices();
  connection.echoDevice(DeviceSerial("DEV2345"));
  connection.connectDevice(DeviceSerial("dev8047"), DeviceInterface(DeviceInterface::gbe), "");
  connection.disconnectDevice(DeviceSerial("2345"));
  try {
    connection.connectDevice(DeviceSerial("DEV9999"), DeviceInterface(DeviceInterface::usb), "");
    FAIL();
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.code(), QV_ERROR_COMMAND);
    EXPECT_NE(std::string(e.what()).find("DEV9999"), std::string::npos) << e.what();
  }
  const auto requests = server->requests();
  EXPECT_EQ(requests[3].argument, "DEV2345");
  EXPECT_EQ(requests[4].argument, "DEV8047");
}

TEST_F(BinmsgConnectionTest, ReportsVectorTransferProgressAndCancellation) {
  struct Progress : ProgressCallback {
    void progress(double fraction) override { fractions.push_back(fraction); }
    std::vector<double> fractions;
  };
  struct Cancel : CancelCallback {
    bool cancel() override { return stop; }
    bool stop = false;
  };
  connect();
  const auto progress = std::make_shared<Progress>();
  const auto cancel = std::make_shared<Cancel>();
  connection.setProgressCallback(progress);
  connection.setCancelCallback(cancel);
  const std::vector<uint32_t> elf(600000, 0x12345678);  // 2.4 MB: three parts
  connection.setVector(NodePath("/dev8047/awgs/0/elf/data"), elf.data(), QV_VECTOR_ELEMENT_TYPE_UINT32, elf.size(),
                       SetValueMode::plain);
  ASSERT_EQ(progress->fractions.size(), 3u);
  EXPECT_EQ(progress->fractions.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(progress->fractions.begin(), progress->fractions.end()));
  cancel->stop = true;
  EXPECT_THROW(connection.setVector(NodePath("/dev8047/awgs/0/elf/data"), elf.data(), QV_VECTOR_ELEMENT_TYPE_UINT32,
                                    elf.size(), SetValueMode::plain),
               QVInterruptException);
  const auto events = connection.getNodes(NodePaths("/dev8047/awgs/0/elf/data"), 0);
  ASSERT_EQ(events.size(), 1u);
  events[0]->fillEvent(*event);
  QVVectorBlockHeader header;
  std::memcpy(&header, event->data, sizeof header);
  EXPECT_EQ(header.totalElements, elf.size());
}

class BrixoServerTest : public SimFixture {
 protected:
  void SetUp() override {
    sim::SimOptions options;
    options.brixo = true;
    startServer(options);
    connect();
  }
};

TEST_F(BrixoServerTest, HelloTellsTheServerKind) {
  EXPECT_TRUE(connection.isBrixoServer());
  EXPECT_FALSE(connection.hasNewGetSupport());
  connection.disconnect();
  EXPECT_FALSE(connection.isBrixoServer());
}

TEST_F(BrixoServerTest, AsynchronousRequestsAreCarriedOutAtOnce) {
  EXPECT_FALSE(connection.asyncSubscribe(NodePath("/dev2345/demods/0/sample"), true, 7));
  EXPECT_FALSE(connection.asyncGetValueAsPollData(NodePath("/dev2345/oscs/0/freq"), 8));
  EXPECT_EQ(codes(server->requests()), (std::vector<uint16_t>{2, 32, 40}));
  bool sawReply = false;
  std::size_t events = 0;
  pollUntil([&] { return events >= 5; },
            [&](const QVEvent& e) {
              sawReply = sawReply || e.valueType == 50;
              ++events;
            });
  EXPECT_FALSE(sawReply);
  EXPECT_FALSE(connection.asyncSubscribe(NodePath("/dev2345/demods/0/sample"), false, 9));
}

TEST_F(BrixoServerTest, TransactionsEndInTheAlternativeSetMode) {
  connection.beginTransaction();
  connection.setDoubleData(NodePath("/dev2345/oscs/0/freq"), 42.0, SetValueMode::transactional);
  connection.endTransaction();
  EXPECT_EQ(codes(server->requests()), (std::vector<uint16_t>{2, 48, 20, 53}));
  EXPECT_EQ(connection.getDoubleData(NodePath("/dev2345/oscs/0/freq")), 42.0);
}

}  // namespace
}  // namespace quvane::test
