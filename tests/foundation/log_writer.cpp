// Writes a known sequence of records through the process-wide log, as a front end would:
//   log_writer PREFIX LEVEL RECORDS [PAYLOAD_BYTES [INITS [PAYLOAD_CHARACTER [DIRECTORY]]]]
// INITS sets logging up that many times, as repeated level changes of a front end do; the payload
// is PAYLOAD_CHARACTER ('x' by default) repeated, so that two writers' records can be told apart.
// DIRECTORY replaces the default log directory.
// Lines, in order of their numbers: "writer started" (status, main thread), "hidden info" (info),
// "from worker" (warning, thread "worker"), "from unnamed thread" (error, no name),
// "from long name" (status, thread "a_thread_name_of_20"), then RECORDS records
// "record N <payload>" (status). Logging stops at exit.
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "quvane/foundation/logging.hpp"

int main(int argc, char** argv) {
  using quvane::logging::Severity;
  if (argc < 4) {
    std::cerr << "usage: log_writer PREFIX LEVEL RECORDS [PAYLOAD_BYTES [INITS [PAYLOAD_CHARACTER [DIRECTORY]]]]\n";
    return 2;
  }
  const std::string prefix = argv[1];
  const int level = std::atoi(argv[2]);
  const int records = std::atoi(argv[3]);
  const size_t payloadBytes = argc > 4 ? static_cast<size_t>(std::atoi(argv[4])) : 16;
  const int inits = argc > 5 ? std::atoi(argv[5]) : 1;
  const char payloadCharacter = argc > 6 ? argv[6][0] : 'x';
  const std::string directory = argc > 7 ? argv[7] : "";

  for (int i = 0; i < inits; ++i) {
    if (directory.empty()) {
      quvane::logging::initLogs(prefix);
    } else {
      quvane::logging::initLogging(prefix, directory, true);
    }
    quvane::logging::setLogLevel(static_cast<Severity>(level));
  }

  QV_LOG(status) << "writer started";
  QV_LOG(info) << "hidden info";
  std::thread([] {
    quvane::logging::setThreadName("worker");
    QV_LOG(warning) << "from worker";
  }).join();
  std::thread([] { QV_LOG(error) << "from unnamed thread"; }).join();
  std::thread([] {
    quvane::logging::setThreadName("a_thread_name_of_20");
    QV_LOG(status) << "from long name";
  }).join();

  const std::string payload(payloadBytes, payloadCharacter);
  for (int i = 0; i < records; ++i) {
    QV_LOG(status) << "record " << i << ' ' << payload;
  }
  return 0;
}
