// The schemas as the generated code sees them (ids, ordinals, the sizes of the structs the client
// builds), the hellos, and the conversions of the orchestrator's records.
#include <capnp/schema.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quvane/test/capnp_test_messages.hpp"
#include "quvane/capnp/conversions.hpp"
#include "quvane/capnp/hellos.hpp"
#include "quvane/foundation/exceptions.hpp"

namespace quvane {
namespace {

struct StructSize {
  const char* name;
  capnp::StructSchema schema;
  uint16_t dataWords;
  uint16_t pointers;
};

TEST(CapnpSchema, ParameterStructsHaveTheSizesTheClientBuilds) {
  using S = quvane_capnp::Session;
  using O = quvane_capnp::Orchestrator;
  const std::vector<StructSize> cases = {
      {"ListNodesParams", capnp::Schema::from<S::ListNodesParams>(), 1, 2},
      {"ListNodesJsonParams", capnp::Schema::from<S::ListNodesJsonParams>(), 1, 2},
      {"GetValuesParams", capnp::Schema::from<S::GetValuesParams>(), 0, 1},
      {"SetValueParams", capnp::Schema::from<S::SetValueParams>(), 1, 2},
      {"SubscribeParams", capnp::Schema::from<S::SubscribeParams>(), 0, 1},
      {"UnsubscribeParams", capnp::Schema::from<S::UnsubscribeParams>(), 0, 2},
      {"DisconnectDeviceParams", capnp::Schema::from<S::DisconnectDeviceParams>(), 0, 0},
      {"SendValuesParams", capnp::Schema::from<quvane_capnp::StreamingHandle::SendValuesParams>(), 0, 1},
      {"Void", capnp::Schema::from<quvane_capnp::Void>(), 0, 0},
      {"GetKernelInfoParams", capnp::Schema::from<O::GetKernelInfoParams>(), 0, 2},
      {"GetSelfKernelInfoParams", capnp::Schema::from<O::GetSelfKernelInfoParams>(), 0, 0},
  };
  for (const auto& c : cases) {
    const auto node = c.schema.getProto().getStruct();
    EXPECT_EQ(node.getDataWordCount(), c.dataWords) << c.name;
    EXPECT_EQ(node.getPointerCount(), c.pointers) << c.name;
  }
}

TEST(CapnpSchema, InterfacesHaveTheirIdsOrdinalsAndDisplayNames) {
  EXPECT_EQ(capnp::typeId<quvane_capnp::Session>(), 0xb9d445582da4a55cull);
  EXPECT_EQ(capnp::typeId<quvane_capnp::StreamingHandle>(), 0xf51e28a7f5b41574ull);
  EXPECT_EQ(capnp::typeId<quvane_capnp::Orchestrator>(), 0xc4f8eb57ff6a6601ull);
  const std::vector<std::string> session = {"listNodes",        "getValues",     "setValue",   "subscribe",
                                            "disconnectDevice", "listNodesJson", "unsubscribe"};
  const auto methods = capnp::Schema::from<quvane_capnp::Session>().getMethods();
  ASSERT_EQ(methods.size(), session.size());
  for (unsigned i = 0; i < methods.size(); ++i) {
    EXPECT_EQ(methods[i].getOrdinal(), i);
    EXPECT_EQ(methods[i].getProto().getName().cStr(), session[i]);
  }
  EXPECT_STREQ(capnp::Schema::from<quvane_capnp::StreamingHandle>().getProto().getDisplayName().cStr(),
               "quvane/session/session_protocol.capnp:StreamingHandle");
  EXPECT_STREQ(capnp::Schema::from<quvane_capnp::Orchestrator>().getProto().getDisplayName().cStr(),
               "quvane/orchestrator/orchestrator_protocol.capnp:Orchestrator");
}

TEST(CapnpHellos, AreBlockOf256BytesEndingInBlanks) {
  const std::string& session = sessionHello();
  const std::string& orchestrator = orchestratorHello();
  ASSERT_EQ(session.size(), 256u);
  ASSERT_EQ(orchestrator.size(), 256u);
  EXPECT_EQ(session.substr(0, 37), "{\"kind\": \"nrk\", \"protocol\": \"capnp\"}\n");
  EXPECT_EQ(session[37], ' ');
  EXPECT_EQ(session.find_first_not_of(' ', 37), std::string::npos);
  EXPECT_EQ(orchestrator.substr(0, 46), "{\"kind\": \"orchestrator\", \"protocol\": \"capnp\"}\n");
  EXPECT_EQ(orchestrator.find_first_not_of(' ', 46), std::string::npos);
  EXPECT_EQ(&sessionHello(), &session);  // made once
}

TEST(CapnpConversions, InterfaceFlagsBecomeInterfaceKinds) {
  const std::vector<std::pair<uint32_t, uint16_t>> cases = {{1, 1}, {2, 2}, {8, 3}, {0, 0}, {3, 4},
                                                            {7, 4}, {9, 4}, {16, 4}};
  for (const auto& [flags, kind] : cases) {
    EXPECT_EQ(static_cast<uint16_t>(toCapnp(DeviceInterface(flags))), kind) << flags;
  }
}

TEST(CapnpConversions, UuidsTravelAsTheirSixteenBytes) {
  capnp::MallocMessageBuilder message;
  auto descriptor = message.initRoot<quvane_capnp::KernelDescriptor>();
  Uuid uuid{};
  for (unsigned i = 0; i < 16; ++i) uuid.data[i] = static_cast<uint8_t>(0xa0 + i);
  toCapnp(uuid, descriptor.initUid(16));
  EXPECT_EQ(descriptor.getUid()[0], 0xa0);
  EXPECT_EQ(fromCapnp(descriptor.asReader().getUid()), uuid);

  capnp::MallocMessageBuilder shortMessage;
  auto shortDescriptor = shortMessage.initRoot<quvane_capnp::KernelDescriptor>();
  shortDescriptor.initUid(15);
  try {
    fromCapnp(shortDescriptor.asReader().getUid());
    FAIL() << "a 15-byte UUID was accepted";
  } catch (const QVException& e) {
    EXPECT_EQ(e.code(), 0x801F);
    EXPECT_STREQ(e.what(), "Cannot deserialize UUID from capnp. The capnp data is 15 bytes instead of 16");
  }
}

TEST(CapnpConversions, KernelDescriptorReadsShortSectionsAsZero) {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<capnp::AnyPointer>();
  // Built field by field, as a server of its own would.
  auto descriptor = root.initAsAnyStruct(1, 2);
  auto data = descriptor.getDataSection();
  const uint16_t port = 8004, protocol = 1, auxiliary = 7;
  std::memcpy(data.begin(), &port, 2);
  std::memcpy(data.begin() + 2, &protocol, 2);
  std::memcpy(data.begin() + 4, &auxiliary, 2);
  descriptor.getPointerSection()[0].setAs<capnp::Text>("127.0.0.1");
  descriptor.getPointerSection()[1].initAs<capnp::Data>(16);
  const auto full = fromCapnp(root.asReader().getAs<quvane_capnp::KernelDescriptor>());
  EXPECT_EQ(full.host, "127.0.0.1");
  EXPECT_EQ(full.port, 8004);
  EXPECT_EQ(full.wireProtocol, WireProtocol::capnp);
  EXPECT_EQ(full.auxiliary, 7);

  // A data section that ends after the port: protocol binmsg, auxiliary 0.
  capnp::MallocMessageBuilder shortMessage;
  auto shortRoot = shortMessage.initRoot<capnp::AnyPointer>();
  auto shortDescriptor = shortRoot.initAsAnyStruct(0, 2);
  shortDescriptor.getPointerSection()[1].initAs<capnp::Data>(16);
  const auto empty = fromCapnp(shortRoot.asReader().getAs<quvane_capnp::KernelDescriptor>());
  EXPECT_EQ(empty.host, "");
  EXPECT_EQ(empty.port, 0);
  EXPECT_EQ(empty.wireProtocol, WireProtocol::binmsg);
  EXPECT_EQ(empty.auxiliary, 0);
}

TEST(CapnpConversions, UnknownWireProtocolIsRefused) {
  EXPECT_EQ(fromCapnp(static_cast<quvane_capnp::WireProtocol>(0)), WireProtocol::binmsg);
  EXPECT_EQ(fromCapnp(static_cast<quvane_capnp::WireProtocol>(1)), WireProtocol::capnp);
  try {
    fromCapnp(static_cast<quvane_capnp::WireProtocol>(2));
    FAIL();
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "Unknown client wire protocol");
    EXPECT_EQ(e.code(), 0x8000);
  }
}

TEST(CapnpConversions, ComplexReadsMissingPartsAsZero) {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<capnp::AnyPointer>();
  auto oneWord = root.initAsAnyStruct(1, 0);
  const double real = 2.5;
  std::memcpy(oneWord.getDataSection().begin(), &real, 8);
  EXPECT_EQ(complexFromCapnp(root.asReader().getAs<quvane_capnp::Complex>()), std::complex<double>(2.5, 0));
  root.initAsAnyStruct(0, 0);
  EXPECT_EQ(complexFromCapnp(root.asReader().getAs<quvane_capnp::Complex>()), std::complex<double>(0, 0));
}

}  // namespace
}  // namespace quvane
