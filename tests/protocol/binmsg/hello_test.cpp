#include "quvane/binmsg/hello.hpp"

#include <string>

#include <gtest/gtest.h>

#include "quvane/foundation/exceptions.hpp"

namespace quvane::binmsg {
namespace {

std::string block(const std::string& line) {
  std::string out = line + "\n";
  out.resize(kHelloSize, ' ');
  return out;
}

std::string refusal(const std::string& text) {
  try {
    parseHello(text);
  } catch (const ApiConnectionException& e) {
    return e.what();
  }
  return "accepted";
}

TEST(Hello, BlockIsOneLinePaddedWithBlanksTo256Bytes) {
  ServerHello hello;
  hello.version = Version::current();
  const std::string text = makeHelloBlock(hello);
  ASSERT_EQ(text.size(), 256u);
  EXPECT_EQ(text.substr(0, 48), "binmsg protocol=1 version=0x1702A17A server=nrk\n");
  EXPECT_EQ(text.find_first_not_of(' ', 48), std::string::npos);
}

TEST(Hello, ParsesWhatItMakes) {
  ServerHello hello;
  hello.version = Version(23, 2, 41338);
  hello.brixo = true;
  const ServerHello parsed = parseHello(makeHelloBlock(hello));
  EXPECT_EQ(parsed.protocol, 1u);
  EXPECT_EQ(parsed.version.toPacked(), 0x1702A17Au);
  EXPECT_TRUE(parsed.brixo);
}

TEST(Hello, IgnoresTokensOfLaterRevisions) {
  const ServerHello parsed = parseHello(block("binmsg protocol=1 version=0x1702A17A server=nrk tls=no"));
  EXPECT_FALSE(parsed.brixo);
}

TEST(Hello, RefusesTheCapnProtoGreetingsAsTheOtherProtocol) {
  for (const std::string kind : {"nrk", "orchestrator"}) {
    const std::string line = "{\"kind\": \"" + kind + "\", \"protocol\": \"capnp\"}";
    try {
      parseHello(block(line));
      ADD_FAILURE() << "accepted";
    } catch (const CapnpHelloException& e) {
      EXPECT_EQ(std::string(e.extended()), "Data Server hello string is not recognized: '" + line + "'");
    }
  }
}

TEST(Hello, RefusesMalformedHellos) {
  const std::string lines[] = {
      "",
      "binmsg",
      "binmsg protocol=1 server=nrk",
      "binmsg protocol=1 version=0x1702A17 server=nrk",
      "binmsg protocol=1 version=1702A17A00 server=nrk",
      "binmsg protocol=1 version=0x1702A17G server=nrk",
      "binmsg protocol=x version=0x1702A17A server=nrk",
      "binmsg protocol=1 version=0x1702A17A server=other",
      "binmsg protocol=1 version=0x1702A17A nrk",
      "BINMSG protocol=1 version=0x1702A17A server=nrk",
  };
  for (const auto& line : lines) {
    EXPECT_NE(refusal(block(line)).find("Data Server hello string is not recognized: '"), std::string::npos)
        << line;
  }
}

TEST(Hello, ShowsControlBytesEscapedAndCutsLongLines) {
  EXPECT_NE(refusal(std::string("\x01\xFFhi")).find("not recognized: '\\x01\\xFFhi'"), std::string::npos);
  const std::string text = refusal(std::string(300, 'a'));
  EXPECT_NE(text.find("'" + std::string(80, 'a') + "'"), std::string::npos);
}

TEST(Hello, RefusesOtherProtocolVersions) {
  const std::string text = refusal(block("binmsg protocol=2 version=0x1702A17A server=nrk"));
  EXPECT_NE(text.find("version 2 of the binary message protocol"), std::string::npos) << text;
}

TEST(Hello, RefusesServersOlderThanTheMinimum) {
  ServerHello hello;
  hello.version = Version(22, 1, 65535);
  const std::string text = refusal(makeHelloBlock(hello));
  EXPECT_NE(text.find("version 22.1.65535 is older than 22.2.0"), std::string::npos) << text;
  hello.version = Version(22, 2, 0);
  EXPECT_EQ(refusal(makeHelloBlock(hello)), "accepted");
}

}  // namespace
}  // namespace quvane::binmsg
