#include "quvane/binmsg/hello.hpp"

#include <charconv>
#include <cstdio>
#include <optional>
#include <vector>

#include "quvane/binmsg/frame.hpp"
#include "quvane/foundation/exceptions.hpp"

namespace quvane::binmsg {
namespace {

constexpr std::size_t kShownHelloCharacters = 80;

std::string_view firstLine(std::string_view block) {
  const std::size_t end = block.find('\n');
  std::string_view line = end == std::string_view::npos ? block : block.substr(0, end);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\0')) {
    line.remove_suffix(1);
  }
  return line;
}

std::string shown(std::string_view line) {
  std::string out;
  for (std::size_t i = 0; i < line.size() && i < kShownHelloCharacters; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

std::string notRecognizedText(std::string_view line) {
  return "Data Server hello string is not recognized: '" + shown(line) + "'";
}

[[noreturn]] void notRecognized(std::string_view line) { QV_THROW(ApiConnectionException(notRecognizedText(line))); }

std::vector<std::string_view> tokens(std::string_view line) {
  std::vector<std::string_view> out;
  while (!line.empty()) {
    const std::size_t blank = line.find(' ');
    out.push_back(line.substr(0, blank));
    if (blank == std::string_view::npos) {
      break;
    }
    line.remove_prefix(blank + 1);
  }
  return out;
}

template <typename T>
std::optional<T> number(std::string_view text, int base) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

Version minimumServerVersion() noexcept { return Version(22, 2, 0); }

std::string makeHelloBlock(const ServerHello& hello) {
  char line[96];
  std::snprintf(line, sizeof line, "binmsg protocol=%u version=0x%08X server=%s\n", hello.protocol,
                hello.version.toPacked(), hello.brixo ? "brixo" : "nrk");
  std::string block(line);
  block.resize(kHelloSize, ' ');
  return block;
}

ServerHello parseHello(std::string_view block) {
  const std::string_view line = firstLine(block);
  if (line.starts_with('{') && line.find(R"("protocol": "capnp")") != std::string_view::npos) {
    QV_THROW(CapnpHelloException(notRecognizedText(line)));
  }
  const auto parts = tokens(line);
  if (parts.empty() || parts.front() != "binmsg") {
    notRecognized(line);
  }
  std::optional<uint32_t> protocol;
  std::optional<uint32_t> packed;
  std::optional<bool> brixo;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string_view token = parts[i];
    const std::size_t equals = token.find('=');
    if (equals == std::string_view::npos) {
      notRecognized(line);
    }
    const std::string_view key = token.substr(0, equals);
    const std::string_view value = token.substr(equals + 1);
    if (key == "protocol") {
      protocol = number<uint32_t>(value, 10);
      if (!protocol) notRecognized(line);
    } else if (key == "version") {
      if (value.size() != 10 || value.substr(0, 2) != "0x") notRecognized(line);
      packed = number<uint32_t>(value.substr(2), 16);
      if (!packed) notRecognized(line);
    } else if (key == "server") {
      if (value != "nrk" && value != "brixo") notRecognized(line);
      brixo = value == "brixo";
    }
    // Tokens of later protocol revisions are ignored.
  }
  if (!protocol || !packed || !brixo) {
    notRecognized(line);
  }
  ServerHello hello;
  hello.protocol = *protocol;
  hello.version = Version::fromPacked(*packed);
  hello.brixo = *brixo;
  if (hello.protocol != kProtocolVersion) {
    QV_THROW(ApiConnectionException("The data server speaks version " + std::to_string(hello.protocol) +
                                    " of the binary message protocol; this client speaks version " +
                                    std::to_string(kProtocolVersion) + "."));
  }
  if (hello.version < minimumServerVersion()) {
    QV_THROW(ApiConnectionException("The data server's version " + hello.version.toString() +
                                    " is older than " + minimumServerVersion().toString() +
                                    ", the oldest version this client supports."));
  }
  return hello;
}

}  // namespace quvane::binmsg
