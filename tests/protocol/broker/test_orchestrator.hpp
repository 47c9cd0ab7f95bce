#pragma once

// An orchestrator of the test's own on the test thread's KJ loop (127.0.0.1 only): it greets with
// the 256-byte orchestrator hello and answers GetKernelInfo from a table by serial and
// GetSelfKernelInfo with one entry, including broken answers, records every query and counts the
// calls it refuses.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <kj/async-io.h>

namespace quvane::test {

struct OrchestratorAnswer {
  enum class Kind { kernel, error, noResult, noKernel };
  Kind kind = Kind::kernel;
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  /// The uid's bytes as sent (16 for a valid one).
  std::string uid;
  uint16_t wireProtocol = 1;
  std::string message;

  static OrchestratorAnswer kernel(uint16_t port, uint8_t uidByte, uint16_t wireProtocol = 1) {
    OrchestratorAnswer answer;
    answer.port = port;
    answer.uid = std::string(16, static_cast<char>(uidByte));
    answer.wireProtocol = wireProtocol;
    return answer;
  }
  static OrchestratorAnswer error(std::string text) {
    OrchestratorAnswer answer;
    answer.kind = Kind::error;
    answer.message = std::move(text);
    return answer;
  }
};

struct OrchestratorQuery {
  std::string method;
  std::string serial;
  uint16_t interfaceCode = 0;
  bool flag = false;
};

class TestOrchestrator {
 public:
  TestOrchestrator(kj::Network& network, kj::WaitScope& waitScope);
  ~TestOrchestrator();

  uint16_t port() const;
  /// The answer to GetSelfKernelInfo.
  void answerSelf(OrchestratorAnswer answer);
  /// The answer to GetKernelInfo for the serial as sent (upper case); unknown serials get an error.
  void answerDevice(const std::string& serial, OrchestratorAnswer answer);
  const std::vector<OrchestratorQuery>& queries() const;
  std::size_t queriesOf(const std::string& method) const;
  /// Calls of methods the orchestrator does not have, which it refuses.
  std::size_t refusedCalls() const;
  /// Closes every connection; new ones are still accepted.
  void dropConnections();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quvane::test
