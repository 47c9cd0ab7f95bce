// The work of every saving module, asked for by the save command and by "save/save", with the data
// server killed by its pid before the request, during it and after it: the save is written from
// what the module gathered before the loss, or (a request the loss overtook) named as not written
// with the reason; "save/save" is back at 0 and the module finished within kRestLimit; and with
// the server back on the same port the module made again runs and saves. The legs run a few at a
// time, each with a server process of its own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "quvane/api_session/api_session.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/test/eventually.hpp"
#include "quvane/test/exception_text.hpp"
#include "quvane/test/sim_process.hpp"
#include "quvane/test/temp_dir.hpp"

namespace quvane::test {
namespace {

namespace fs = boost::filesystem;

/// How long a flag may take to return to rest once the server is gone: the module thread's end
/// after the loss (a few hundred milliseconds) and the writes, with room for a loaded 2-core run.
constexpr auto kRestLimit = std::chrono::seconds(15);
constexpr auto kGatherLimit = std::chrono::seconds(60);
constexpr const char* kSample = "/dev2345/demods/0/sample";
constexpr const char* kNoFailure = "<no exception>";

/// A saving module as a user sets it up, and when it holds something worth saving.
struct ModuleCase {
  const char* name;
  std::function<void(ApiSession&, uint64_t)> setUp;
  /// Given the device's time in seconds as the run began.
  std::function<bool(ApiSession&, uint64_t, double)> gathered;
};

enum class Way { kCommand, kParameter };
enum class When { kBefore, kDuring, kAfter };

const char* wayName(Way way) { return way == Way::kCommand ? "save command" : "save/save"; }
const char* whenName(When when) {
  switch (when) {
    case When::kBefore: return "killed before";
    case When::kDuring: return "killed during";
    case When::kAfter: return "killed after";
  }
  return "";
}

double deviceSeconds(ApiSession& api) {
  return static_cast<double>(api.getInt("/dev2345/status/time")) * api.getDouble("/dev2345/system/properties/timebase");
}

std::vector<ModuleCase> modules() {
  const auto progressed = [](double share) {
    return [share](ApiSession& api, uint64_t h, double) { return api.moduleProgress(h) >= share; };
  };
  return {
      {"dataAcquisitionModule",
       [](ApiSession& api, uint64_t h) {
         api.setModuleParameter<std::string>(h, "device", "dev2345");
         api.setModuleParameter<int64_t>(h, "type", 0);
         api.setModuleParameter<int64_t>(h, "grid/cols", 16);
         api.setModuleParameter<int64_t>(h, "grid/rows", 400);
         api.moduleSubscribe(h, std::string(kSample) + ".r");
       },
       progressed(0.05)},
      {"sweep",
       [](ApiSession& api, uint64_t h) {
         api.setModuleParameter<std::string>(h, "device", "dev2345");
         api.setModuleParameter<double>(h, "start", 1e4);
         api.setModuleParameter<double>(h, "stop", 2e4);
         api.setModuleParameter<int64_t>(h, "samplecount", 100);
         api.setModuleParameter<int64_t>(h, "averaging/sample", 40);
         api.moduleSubscribe(h, kSample);
       },
       progressed(0.1)},
      {"record",
       [](ApiSession& api, uint64_t h) {
         api.setModuleParameter<std::string>(h, "device", "dev2345");
         api.setModuleParameter<int64_t>(h, "0/type", 0);
         api.moduleSubscribe(h, kSample);
       },
       // A buffer period (a second) and a half of device time after the run began.
       [](ApiSession& api, uint64_t, double began) { return deviceSeconds(api) - began >= 1.5; }},
      {"zoomFFT",
       [](ApiSession& api, uint64_t h) {
         api.setModuleParameter<std::string>(h, "device", "dev2345");
         api.setModuleParameter<int64_t>(h, "bit", 8);
         api.moduleSubscribe(h, kSample);
       },
       // Its one spectrum done: a result that is finished, not under way.
       [](ApiSession& api, uint64_t h, double) { return api.moduleFinished(h); }},
  };
}

/// The files under `folder` whose names start with `name`, and whether one of them holds data.
bool writtenWithData(const fs::path& folder, const std::string& name) {
  boost::system::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // The save's own folder or file carries its name.
    const std::string relative = fs::relative(it->path(), folder).string();
    if (!fs::is_regular_file(it->path()) || relative.rfind(name, 0) != 0) continue;
    std::ifstream in(it->path().string());
    std::string line;
    int lines = 0;
    while (std::getline(in, line) && lines < 2) lines += line.empty() ? 0 : 1;
    // A CSV file of a node: its header line and at least one line of values.
    if (lines >= 2) return true;
  }
  return false;
}

/// One leg: what it saw, checked by the caller's thread.
struct LegOutcome {
  std::string trace;
  /// The loss came as the save was asked for, and may have overtaken the request.
  bool raced = false;
  bool gathered = false;
  std::vector<std::string> failures;
  bool flagAtRest = false;
  bool written = false;
  bool finishedAfterLoss = false;
  bool serverBack = false;
  bool worksAgain = false;
};

class Leg {
 public:
  Leg(const ModuleCase& module, Way way, When when) : module_(module), way_(way), when_(when) {
    outcome_.trace = std::string(module.name) + ", " + wayName(way) + ", " + whenName(when);
    outcome_.raced = when == When::kDuring;
  }

  LegOutcome run() {
    auto server = std::make_unique<SimProcess>(DATASERVER_SIM_PROGRAM, std::vector<std::string>{"--port", "0"});
    const uint16_t port = server->port();
    ApiSession api;
    api.connect("127.0.0.1", port, QV_API_LEVEL6, "");
    uint64_t handle = start(api);
    outcome_.gathered = eventually([&] { return module_.gathered(api, handle, began_); }, kGatherLimit);
    if (!outcome_.gathered) return outcome_;
    if (when_ == When::kBefore) {
      server->killNow();
      finish(api, handle);
    }
    std::thread killer;
    if (when_ == When::kDuring) killer = std::thread([&] { server->killNow(); });
    ask(api, handle, "midsave");
    if (killer.joinable()) killer.join();
    outcome_.flagAtRest = eventually([&] { return note([&] { return api.moduleGetInt(handle, "save/save") == 0; }); },
                                     kRestLimit);
    if (when_ == When::kAfter) server->killNow();
    if (when_ != When::kBefore) finish(api, handle);
    outcome_.written = writtenWithData(folder_.path(), "midsave");
    note([&] {
      api.moduleClear(handle);
      return true;
    });

    // The server back on the same port: the module made again runs and saves.
    server = std::make_unique<SimProcess>(DATASERVER_SIM_PROGRAM,
                                          std::vector<std::string>{"--port", std::to_string(port)});
    outcome_.serverBack = server->port() == port;
    if (!outcome_.serverBack) return outcome_;
    note([&] {
      api.connect("127.0.0.1", port, QV_API_LEVEL6, "");
      handle = start(api);
      return true;
    });
    if (!eventually([&] { return note([&] { return module_.gathered(api, handle, began_); }); }, kGatherLimit)) return outcome_;
    ask(api, handle, "again");
    eventually([&] { return note([&] { return api.moduleGetInt(handle, "save/save") == 0; }); }, kRestLimit);
    outcome_.worksAgain = writtenWithData(folder_.path(), "again");
    note([&] {
      api.moduleClear(handle);
      return true;
    });
    return outcome_;
  }

 private:
  uint64_t start(ApiSession& api) {
    const uint64_t handle = api.createModule(module_.name);
    // The device first: a sweeper takes its other settings once it knows the device's family.
    module_.setUp(api, handle);
    api.setModuleParameter<std::string>(handle, "save/directory", folder_.path().string());
    api.setModuleParameter<int64_t>(handle, "save/fileformat", 1);
    api.moduleExecute(handle);
    began_ = deviceSeconds(api);
    return handle;
  }

  /// Runs `call`, keeping its failure; false when it failed.
  template <typename F>
  bool note(F&& call) {
    bool result = false;
    const std::string failure = messageOf([&] { result = call(); });
    if (failure != kNoFailure) outcome_.failures.push_back(failure);
    return result;
  }

  void ask(ApiSession& api, uint64_t handle, const std::string& name) {
    if (way_ == Way::kCommand) {
      note([&] {
        api.moduleSave(handle, name);
        return true;
      });
      return;
    }
    note([&] {
      api.setModuleParameter<std::string>(handle, "save/filename", name);
      api.setModuleParameter<int64_t>(handle, "save/save", 1);
      return true;
    });
  }

  void finish(ApiSession& api, uint64_t handle) {
    outcome_.finishedAfterLoss =
        eventually([&] { return note([&] { return api.moduleFinished(handle); }); }, kRestLimit);
  }

  const ModuleCase& module_;
  const Way way_;
  const When when_;
  TempDir folder_;
  LegOutcome outcome_;
  double began_ = 0;
};

void check(const LegOutcome& leg) {
  SCOPED_TRACE(leg.trace + "; failures: " + ::testing::PrintToString(leg.failures));
  ASSERT_TRUE(leg.gathered) << "the module gathered nothing to save";
  EXPECT_TRUE(leg.flagAtRest) << "save/save still reads 1";
  EXPECT_TRUE(leg.finishedAfterLoss) << "the module never finished after the loss";
  const bool named = std::any_of(leg.failures.begin(), leg.failures.end(), [](const std::string& f) {
    return f.find("midsave") != std::string::npos;
  });
  EXPECT_TRUE(leg.written || named) << "the save was neither written nor named";
  // A request that the module took before the loss, or that came after its thread's end, writes
  // what it gathered; only one that the loss overtook may be named instead.
  if (!leg.raced) {
    EXPECT_TRUE(leg.written) << "what the module gathered before the loss was not saved";
  }
  EXPECT_TRUE(leg.serverBack) << "the server did not come back on its port";
  EXPECT_TRUE(leg.worksAgain) << "the module made again after the server came back did not save";
}

TEST(ModuleWorkLoss, EverySaveOfEverySavingModuleIsWrittenOrNamedWhenTheServerDies) {
  const std::vector<ModuleCase> cases = modules();
  std::vector<std::unique_ptr<Leg>> legs;
  for (const ModuleCase& module : cases) {
    for (const Way way : {Way::kCommand, Way::kParameter}) {
      for (const When when : {When::kBefore, When::kDuring, When::kAfter}) {
        legs.push_back(std::make_unique<Leg>(module, way, when));
      }
    }
  }
  // A few legs at a time: each one's server streams, and CI has two cores.
  constexpr size_t kAtOnce = 4;
  for (size_t first = 0; first < legs.size(); first += kAtOnce) {
    std::vector<std::future<LegOutcome>> running;
    for (size_t k = first; k < std::min(first + kAtOnce, legs.size()); ++k) {
      running.push_back(std::async(std::launch::async, [&leg = *legs[k]] { return leg.run(); }));
    }
    for (auto& outcome : running) check(outcome.get());
  }
}

}  // namespace
}  // namespace quvane::test
