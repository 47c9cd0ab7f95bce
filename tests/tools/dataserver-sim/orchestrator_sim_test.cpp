// The simulated server as an orchestrator (in process and as the program) and as a data server
// that holds only some of the instruments: what the broker's tests rely on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "quvane/binmsg/binmsg_connection.hpp"
#include "quvane/capnp/conversions.hpp"
#include "quvane/capnp/hellos.hpp"
#include "quvane/capnp/orchestrator_schema.hpp"
#include "quvane/dataserver_sim/capnp_server_sim.hpp"
#include "quvane/dataserver_sim/data_server_sim.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/kj_asio/execution_context.hpp"
#include "quvane/kj_asio/rpc_client.hpp"
#include "quvane/test/sim_process.hpp"

namespace quvane::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr std::array<uint8_t, 16> kUid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

/// The first `size` bytes a server sends on a new connection.
std::string greeting(uint16_t port, std::size_t size) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
  std::string bytes(size, '\0');
  boost::asio::read(socket, boost::asio::buffer(bytes));
  return bytes;
}

/// Asks an orchestrator over Cap'n Proto on this thread's loop.
class OrchestratorClient {
 public:
  explicit OrchestratorClient(uint16_t port)
      : context_(kj_asio::ThreadLocalExecutionContext::getOrCreate()),
        rpc_(kj_asio::RpcClient::launch(context_->network(), "127.0.0.1", port, capnp::ReaderOptions(), 256)
                 .wait(context_->waitScope())),
        orchestrator_(rpc_->bootstrap().castAs<quvane_capnp::Orchestrator>()) {}

  capnp::Response<quvane_capnp::Orchestrator::GetKernelInfoResults> device(const std::string& serial,
                                                                          DeviceInterface how) {
    auto request = orchestrator_.getKernelInfoRequest();
    request.initDevice().setSerial(serial);
    request.initInterface().setInterface(toCapnp(how));
    return request.send().wait(context_->waitScope());
  }

  capnp::Response<quvane_capnp::Orchestrator::GetSelfKernelInfoResults> self() {
    return orchestrator_.getSelfKernelInfoRequest().send().wait(context_->waitScope());
  }

 private:
  kj::Own<kj_asio::ThreadLocalExecutionContext> context_;
  std::unique_ptr<kj_asio::RpcClient> rpc_;
  quvane_capnp::Orchestrator::Client orchestrator_;
};

/// Why the answer's kernel does not convert.
template <typename Response>
std::string conversionFailure(const Response& response) {
  try {
    fromCapnp(response.getResult().getKernel());
  } catch (const QVException& e) {
    return e.what();
  }
  return "<converted>";
}

sim::SimKernel row(const std::string& serial, uint16_t port, sim::OrchestratorFault fault) {
  sim::SimKernel kernel;
  kernel.serial = serial;
  kernel.port = port;
  kernel.uid = kUid;
  kernel.fault = fault;
  return kernel;
}

TEST(OrchestratorSim, AnswersFromItsTableWithTheFaultOfEachRow) {
  using sim::OrchestratorFault;
  sim::CapnpSimOptions options;
  options.orchestratorHello = true;
  options.devices = std::set<std::string>{};
  sim::CapnpServerSim orchestrator(options);
  orchestrator.start();
  sim::SimKernel binmsg = row("DEV2345", 4711, OrchestratorFault::none);
  binmsg.wireProtocol = 0;
  orchestrator.setKernels({binmsg, row("self", 4712, OrchestratorFault::none),
                           row("dev1", 1, OrchestratorFault::error), row("dev2", 1, OrchestratorFault::nullResult),
                           row("dev3", 1, OrchestratorFault::shortUid),
                           row("dev4", 1, OrchestratorFault::unknownWireProtocol)});
  EXPECT_EQ(greeting(orchestrator.port(), 256), orchestratorHello());
  OrchestratorClient client(orchestrator.port());

  const auto found = client.device("DEV2345", DeviceInterface(DeviceInterface::usb));
  ASSERT_TRUE(found.getResult().isKernel());
  const KernelDescriptor kernel = fromCapnp(found.getResult().getKernel());
  EXPECT_EQ(kernel.host, "127.0.0.1");
  EXPECT_EQ(kernel.port, 4711);
  EXPECT_EQ(kernel.wireProtocol, WireProtocol::binmsg);
  EXPECT_TRUE(std::equal(kUid.begin(), kUid.end(), kernel.uid->begin()));

  const auto self = client.self();
  ASSERT_TRUE(self.getResult().isKernel());
  EXPECT_EQ(fromCapnp(self.getResult().getKernel()).port, 4712);
  EXPECT_EQ(fromCapnp(self.getResult().getKernel()).wireProtocol, WireProtocol::capnp);

  const auto refused = client.device("DEV1", DeviceInterface(DeviceInterface::pcie));
  ASSERT_TRUE(refused.getResult().isError());
  EXPECT_STREQ(refused.getResult().getError().getMessage().cStr(), "Simulated orchestrator refuses DEV1.");
  EXPECT_FALSE(client.device("DEV2", DeviceInterface()).hasResult());
  EXPECT_THAT(conversionFailure(client.device("DEV3", DeviceInterface())),
              HasSubstr("Cannot deserialize UUID from capnp. The capnp data is 15 bytes instead of 16"));
  EXPECT_THAT(conversionFailure(client.device("DEV4", DeviceInterface())), HasSubstr("Unknown client wire protocol"));
  const auto unknown = client.device("DEV5", DeviceInterface());
  ASSERT_TRUE(unknown.getResult().isError());
  EXPECT_STREQ(unknown.getResult().getError().getMessage().cStr(), "Device DEV5 is not served by any kernel.");

  // Every query is recorded with its serial, interface code and flag.
  std::vector<std::string> serials;
  std::vector<uint32_t> codes;
  for (const auto& call : orchestrator.calls()) {
    if (call.method != "getKernelInfo") continue;
    serials.push_back(call.paths.at(0));
    codes.push_back(call.flags);
    EXPECT_FALSE(call.interfaceFlag);
  }
  EXPECT_THAT(serials, ElementsAre("DEV2345", "DEV1", "DEV2", "DEV3", "DEV4", "DEV5"));
  EXPECT_THAT(codes, ElementsAre(1u, 3u, 0u, 0u, 0u, 0u));
}

TEST(OrchestratorSim, RowsWithoutUidShareOneUidPerAddress) {
  EXPECT_EQ(sim::kernelUidOf("127.0.0.1", 5000), sim::kernelUidOf("127.0.0.1", 5000));
  EXPECT_NE(sim::kernelUidOf("127.0.0.1", 5000), sim::kernelUidOf("127.0.0.1", 5001));
  EXPECT_NE(sim::kernelUidOf("127.0.0.1", 5000), sim::kernelUidOf("localhost", 5000));
}

TEST(OrchestratorSim, ServersHoldOnlyTheInstrumentsTheyAreGiven) {
  sim::SimOptions binmsgOptions;
  binmsgOptions.devices = std::set<std::string>{"dev2345"};
  sim::DataServerSim lockin(binmsgOptions);
  lockin.start();
  BinmsgConnection connection;
  connection.connect("127.0.0.1", lockin.port(), QV_API_LEVEL6);
  EXPECT_THAT(connection.listNodes(NodePaths("/dev8047/*"), 0), IsEmpty());
  EXPECT_THAT(connection.listNodes(NodePaths("/dev2345/oscs/0/*"), 0), ElementsAre("/dev2345/oscs/0/freq"));
  EXPECT_NO_THROW(connection.sync());
  EXPECT_THROW(connection.getDoubleData(NodePath("/dev8047/oscs/0/freq")), QVException);
  EXPECT_EQ(connection.getDoubleData(NodePath("/qv/clockbase")), 60e6);

  sim::CapnpSimOptions capnpOptions;
  capnpOptions.devices = std::set<std::string>{"dev8047"};
  sim::CapnpServerSim generator(capnpOptions);
  generator.start();
  EXPECT_EQ(greeting(generator.port(), 256), sessionHello());
  OrchestratorClient client(generator.port());
  EXPECT_TRUE(client.device("DEV8047", DeviceInterface()).getResult().isKernel());
  EXPECT_TRUE(client.device("DEV2345", DeviceInterface()).getResult().isError());
}

TEST(OrchestratorSim, TheProgramPrintsEveryQueryItAnswers) {
  SimProcess lockin(DATASERVER_SIM_PROGRAM, {"--port", "0", "--devices", "dev2345"});
  const uint16_t lockinPort = lockin.port();
  ASSERT_NE(lockinPort, 0);
  SimProcess orchestrator(DATASERVER_SIM_PROGRAM,
                          {"--port", "0", "--orchestrator", "--kernel",
                           "serial=dev2345,port=" + std::to_string(lockinPort) + ",protocol=binmsg",
                           "--kernel", "serial=dev9,port=1,fault=shortuid", "--kernel",
                           "serial=self,port=4712,uid=00112233-4455-6677-8899-aabbccddeeff"});
  const uint16_t port = orchestrator.port();
  ASSERT_NE(port, 0);
  {
    OrchestratorClient client(port);
    const auto self = client.self();
    ASSERT_TRUE(self.getResult().isKernel());
    const KernelDescriptor own = fromCapnp(self.getResult().getKernel());
    EXPECT_EQ(own.port, 4712);
    EXPECT_EQ(boost::uuids::to_string(*own.uid), "00112233-4455-6677-8899-aabbccddeeff");
    const auto found = client.device("DEV2345", DeviceInterface(DeviceInterface::gbe));
    ASSERT_TRUE(found.getResult().isKernel());
    const KernelDescriptor kernel = fromCapnp(found.getResult().getKernel());
    EXPECT_EQ(kernel.port, lockinPort);
    EXPECT_EQ(kernel.wireProtocol, WireProtocol::binmsg);
    EXPECT_EQ(found.getResult().getKernel().getUid().size(), 16u);
    EXPECT_EQ(client.device("DEV9", DeviceInterface()).getResult().getKernel().getUid().size(), 15u);
    // The orchestrator holds no instrument of its own.
    EXPECT_TRUE(client.device("DEV8047", DeviceInterface()).getResult().isError());
  }
  EXPECT_EQ(orchestrator.firstLine(std::chrono::seconds(5)), "query getSelfKernelInfo");
  EXPECT_EQ(orchestrator.firstLine(std::chrono::seconds(5)), "query getKernelInfo DEV2345 interface 2 flag 0");
  EXPECT_EQ(orchestrator.firstLine(std::chrono::seconds(5)), "query getKernelInfo DEV9 interface 0 flag 0");
  EXPECT_EQ(orchestrator.firstLine(std::chrono::seconds(5)), "query getKernelInfo DEV8047 interface 0 flag 0");

  // The data server it names is the lock-in's process, which holds that device only.
  BinmsgConnection connection;
  connection.connect("127.0.0.1", lockinPort, QV_API_LEVEL6);
  EXPECT_EQ(connection.getDoubleData(NodePath("/dev2345/oscs/0/freq")), 1e5);
  const auto connected = connection.getBinaryData(NodePath("/qv/devices/connected"));
  EXPECT_EQ(std::string(connected.begin(), connected.end()), "dev2345");
}

TEST(OrchestratorSim, TheProgramRefusesBrokenKernelRows) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--orchestrator", "--kernel", "serial=dev1"},
        std::vector<std::string>{"--orchestrator", "--kernel", "port=5"},
        std::vector<std::string>{"--orchestrator", "--kernel", "serial=dev1,port=70000"},
        std::vector<std::string>{"--orchestrator", "--kernel", "serial=dev1,port=5,protocol=http"},
        std::vector<std::string>{"--orchestrator", "--kernel", "serial=dev1,port=5,fault=slow"},
        std::vector<std::string>{"--kernel", "serial=dev1,port=5"},
        std::vector<std::string>{"--orchestrator", "--capnp-only"}}) {
    SimProcess sim(DATASERVER_SIM_PROGRAM, args);
    ASSERT_TRUE(sim.waitForExit(std::chrono::seconds(5)));
    EXPECT_EQ(WEXITSTATUS(sim.status()), 2) << args.back();
  }
}

}  // namespace
}  // namespace quvane::test
