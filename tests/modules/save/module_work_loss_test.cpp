// The work of every saving module, asked for by the save command and by "save/save", through the
// C++ session and through the C library as a C program calls it, with the data server killed by its
// pid before the request, during it and after it: the save is written from what the module
// gathered before the loss, or (a request the loss overtook) named as not written with the reason;
// "save/save" is back at 0 and the module finished within kRestLimit; and with the server back on
// the same port the module made again runs and saves. The work that is not a save (a calibration,
// a synchronisation, a settings file, a compile or upload, an advice) is asked for by its parameter
// the same two ways and killed the same three times: its flags come to rest within kRestLimit, it
// is done or named as lost, and the module made again does it. The legs run a few at a time, each
// with a server process of its own.

#include <dlfcn.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "quvane/api_session/api_session.hpp"
#include "quvane/capi/quvane_modules.h"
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
constexpr const char* kScopeWave = "/dev2345/scopes/0/wave";
constexpr const char* kReadout = "/dev8047/qas/0/result/data/0/wave";
constexpr const char* kNoFailure = "<no exception>";

/// The calls of a leg, through the C++ session or through the C library. A call that fails throws
/// with the text the caller is given.
class Client {
 public:
  virtual ~Client() = default;
  virtual void connect(uint16_t port) = 0;
  virtual uint64_t create(const std::string& name) = 0;
  virtual void set(uint64_t h, const std::string& path, const std::string& value) = 0;
  virtual void set(uint64_t h, const std::string& path, int64_t value) = 0;
  virtual void set(uint64_t h, const std::string& path, double value) = 0;
  virtual void subscribe(uint64_t h, const std::string& path) = 0;
  virtual void execute(uint64_t h) = 0;
  virtual double progress(uint64_t h) = 0;
  virtual bool finished(uint64_t h) = 0;
  virtual int64_t getInt(uint64_t h, const std::string& path) = 0;
  virtual double getDouble(uint64_t h, const std::string& path) = 0;
  virtual std::string getString(uint64_t h, const std::string& path) = 0;
  virtual void save(uint64_t h, const std::string& name) = 0;
  virtual void clear(uint64_t h) = 0;
  /// Reads the module: whether the read returned `path`.
  virtual bool reads(uint64_t h, const std::string& path) = 0;
  virtual int64_t nodeInt(const std::string& path) = 0;
  virtual double nodeDouble(const std::string& path) = 0;
  virtual void setNode(const std::string& path, int64_t value) = 0;
  virtual void setNodeDouble(const std::string& path, double value) = 0;
  virtual void setNodeVector(const std::string& path, const void* data, QVVectorElementType_enum type,
                             uint64_t count) = 0;
};

class SessionClient final : public Client {
 public:
  void connect(uint16_t port) override { api_.connect("127.0.0.1", port, QV_API_LEVEL6, ""); }
  uint64_t create(const std::string& name) override { return api_.createModule(name); }
  void set(uint64_t h, const std::string& path, const std::string& value) override {
    api_.setModuleParameter<std::string>(h, path, value);
  }
  void set(uint64_t h, const std::string& path, int64_t value) override {
    api_.setModuleParameter<int64_t>(h, path, value);
  }
  void set(uint64_t h, const std::string& path, double value) override {
    api_.setModuleParameter<double>(h, path, value);
  }
  void subscribe(uint64_t h, const std::string& path) override { api_.moduleSubscribe(h, path); }
  void execute(uint64_t h) override { api_.moduleExecute(h); }
  double progress(uint64_t h) override { return api_.moduleProgress(h); }
  bool finished(uint64_t h) override { return api_.moduleFinished(h); }
  int64_t getInt(uint64_t h, const std::string& path) override { return api_.moduleGetInt(h, path); }
  double getDouble(uint64_t h, const std::string& path) override { return api_.moduleGetDouble(h, path); }
  std::string getString(uint64_t h, const std::string& path) override { return api_.moduleGetString(h, path); }
  void save(uint64_t h, const std::string& name) override { api_.moduleSave(h, name); }
  void clear(uint64_t h) override { api_.moduleClear(h); }
  bool reads(uint64_t h, const std::string& path) override {
    CoreNodeTree tree;
    api_.moduleRead(h, tree);
    return tree.find(path) != tree.end();
  }
  int64_t nodeInt(const std::string& path) override { return api_.getInt(path); }
  double nodeDouble(const std::string& path) override { return api_.getDouble(path); }
  void setNode(const std::string& path, int64_t value) override { api_.setInt(path, value); }
  void setNodeDouble(const std::string& path, double value) override { api_.setDouble(path, value); }
  void setNodeVector(const std::string& path, const void* data, QVVectorElementType_enum type,
                     uint64_t count) override {
    api_.setVector(path, data, type, count);
  }

 private:
  ApiSession api_;
};

// A function of the C library by its exported name, typed by its declaration.
#define LIBRARY_FUNCTION(name) function<decltype(&name)>(#name)
#define LIBRARY_CALL(name, ...) call<decltype(&name)>(#name, __VA_ARGS__)

/// The C library, loaded as a C program's own (QUVANE_CAPI_LIBRARY) and called through its
/// exported functions only.
class LibraryClient final : public Client {
 public:
  LibraryClient() : library_(::dlopen(QUVANE_CAPI_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
    if (library_ == nullptr) QV_THROW(QVException(std::string("The C library did not load: ") + ::dlerror()));
    LIBRARY_CALL(qvAPIInit, &handle_);
  }
  ~LibraryClient() override {
    if (handle_ != nullptr) LIBRARY_FUNCTION(qvAPIDestroy)(handle_);
    // Not unloaded: the library's threads and its sanitizer records may outlive the handle.
  }

  void connect(uint16_t port) override {
    LIBRARY_CALL(qvAPIConnectEx, handle_, "127.0.0.1", port, QV_API_LEVEL6, nullptr);
  }
  uint64_t create(const std::string& name) override {
    uint64_t h = 0;
    LIBRARY_CALL(qvAPIModCreate, handle_, &h, name.c_str());
    return h;
  }
  void set(uint64_t h, const std::string& path, const std::string& value) override {
    LIBRARY_CALL(qvAPIModSetString, handle_, h, path.c_str(), value.c_str());
  }
  void set(uint64_t h, const std::string& path, int64_t value) override {
    LIBRARY_CALL(qvAPIModSetIntegerData, handle_, h, path.c_str(), value);
  }
  void set(uint64_t h, const std::string& path, double value) override {
    LIBRARY_CALL(qvAPIModSetDoubleData, handle_, h, path.c_str(), value);
  }
  void subscribe(uint64_t h, const std::string& path) override {
    LIBRARY_CALL(qvAPIModSubscribe, handle_, h, path.c_str());
  }
  void execute(uint64_t h) override { LIBRARY_CALL(qvAPIModExecute, handle_, h); }
  double progress(uint64_t h) override {
    double value = 0;
    LIBRARY_CALL(qvAPIModProgress, handle_, h, &value);
    return value;
  }
  bool finished(uint64_t h) override {
    int64_t value = 0;
    LIBRARY_CALL(qvAPIModFinished, handle_, h, &value);
    return value != 0;
  }
  int64_t getInt(uint64_t h, const std::string& path) override {
    int64_t value = 0;
    LIBRARY_CALL(qvAPIModGetInteger, handle_, h, path.c_str(), &value);
    return value;
  }
  double getDouble(uint64_t h, const std::string& path) override {
    double value = 0;
    LIBRARY_CALL(qvAPIModGetDouble, handle_, h, path.c_str(), &value);
    return value;
  }
  std::string getString(uint64_t h, const std::string& path) override {
    std::vector<char> text(1 << 16);
    uint32_t length = 0;
    LIBRARY_CALL(qvAPIModGetString, handle_, h, path.c_str(), text.data(), &length, static_cast<uint32_t>(text.size()));
    return text.data();
  }
  void save(uint64_t h, const std::string& name) override { LIBRARY_CALL(qvAPIModSave, handle_, h, name.c_str()); }
  void clear(uint64_t h) override { LIBRARY_CALL(qvAPIModClear, handle_, h); }
  bool reads(uint64_t h, const std::string& path) override {
    LIBRARY_CALL(qvAPIModRead, handle_, h, "");
    const auto next = LIBRARY_FUNCTION(qvAPIModNextNode);
    char name[256];
    int32_t valueType = 0;
    uint64_t chunks = 0;
    while (next(handle_, h, name, sizeof name, &valueType, &chunks) == QV_SUCCESS) {
      if (name == path) return true;
    }
    return false;
  }
  int64_t nodeInt(const std::string& path) override {
    int64_t value = 0;
    LIBRARY_CALL(qvAPIGetValueI, handle_, path.c_str(), &value);
    return value;
  }
  double nodeDouble(const std::string& path) override {
    double value = 0;
    LIBRARY_CALL(qvAPIGetValueD, handle_, path.c_str(), &value);
    return value;
  }
  void setNode(const std::string& path, int64_t value) override {
    LIBRARY_CALL(qvAPISetValueI, handle_, path.c_str(), value);
  }
  void setNodeDouble(const std::string& path, double value) override {
    LIBRARY_CALL(qvAPISetValueD, handle_, path.c_str(), value);
  }
  void setNodeVector(const std::string& path, const void* data, QVVectorElementType_enum type,
                     uint64_t count) override {
    LIBRARY_CALL(qvAPISetVector, handle_, path.c_str(), data, static_cast<uint8_t>(type), count);
  }

 private:
  template <typename F>
  F function(const char* name) const {
    void* found = ::dlsym(library_, name);
    if (found == nullptr) QV_THROW(QVException(std::string("The C library exports no ") + name + "."));
    return reinterpret_cast<F>(found);
  }
  /// A result other than success throws with the library's last error and the result.
  template <typename F, typename... A>
  void call(const char* name, A&&... arguments) {
    const QVResult_enum result = function<F>(name)(std::forward<A>(arguments)...);
    if (result == QV_SUCCESS) return;
    char text[4096] = "";
    if (handle_ != nullptr) LIBRARY_FUNCTION(qvAPIGetLastError)(handle_, text, sizeof text);
    QV_THROW(QVException(text, result));
  }

  void* library_;
  QVConnectionProxy* handle_ = nullptr;
};

/// Runs `call`, keeping its failure in `failures`; false when it failed.
template <typename F>
bool noted(std::vector<std::string>& failures, F&& call) {
  bool result = false;
  const std::string failure = messageOf([&] { result = call(); });
  if (failure != kNoFailure) failures.push_back(failure);
  return result;
}

/// The simulated server on `port` (0: a free one), serving what `arguments` ask for.
std::unique_ptr<SimProcess> startServer(uint16_t port, std::vector<std::string> arguments = {}) {
  arguments.insert(arguments.begin(), {"--port", std::to_string(port)});
  return std::make_unique<SimProcess>(DATASERVER_SIM_PROGRAM, std::move(arguments));
}

/// A saving module as a user sets it up, and when it holds something worth saving.
struct ModuleCase {
  const char* name;
  std::function<void(Client&, uint64_t)> setUp;
  /// Once it runs: what the device must do for it to gather anything.
  std::function<void(Client&)> feed;
  /// Given the device's time in seconds as the run began.
  std::function<bool(Client&, uint64_t, double)> gathered;
};

enum class Way { kCommand, kParameter };
enum class Via { kSession, kLibrary };
enum class When { kBefore, kDuring, kAfter };

const char* wayName(Way way) { return way == Way::kCommand ? "save command" : "save/save"; }
const char* viaName(Via via) { return via == Via::kSession ? "the C++ session" : "the C library"; }
const char* whenName(When when) {
  switch (when) {
    case When::kBefore: return "killed before";
    case When::kDuring: return "killed during";
    case When::kAfter: return "killed after";
  }
  return "";
}

double deviceSeconds(Client& client) {
  return static_cast<double>(client.nodeInt("/dev2345/status/time")) *
         client.nodeDouble("/dev2345/system/properties/timebase");
}

std::vector<ModuleCase> modules() {
  const auto progressed = [](double share) {
    return [share](Client& client, uint64_t h, double) { return client.progress(h) >= share; };
  };
  const auto nothing = [](Client&) {};
  return {
      {"dataAcquisitionModule",
       [](Client& client, uint64_t h) {
         client.set(h, "device", std::string("dev2345"));
         client.set(h, "type", int64_t{0});
         client.set(h, "grid/cols", int64_t{16});
         client.set(h, "grid/rows", int64_t{400});
         client.subscribe(h, std::string(kSample) + ".r");
       },
       nothing, progressed(0.05)},
      {"sweep",
       [](Client& client, uint64_t h) {
         client.set(h, "device", std::string("dev2345"));
         client.set(h, "start", 1e4);
         client.set(h, "stop", 2e4);
         client.set(h, "samplecount", int64_t{100});
         client.set(h, "averaging/sample", int64_t{40});
         client.subscribe(h, kSample);
       },
       nothing, progressed(0.1)},
      {"record",
       [](Client& client, uint64_t h) {
         client.set(h, "device", std::string("dev2345"));
         client.set(h, "0/type", int64_t{0});
         client.subscribe(h, kSample);
       },
       // A buffer period (a second) and a half of device time after the run began.
       nothing, [](Client& client, uint64_t, double began) { return deviceSeconds(client) - began >= 1.5; }},
      {"zoomFFT",
       [](Client& client, uint64_t h) {
         client.set(h, "device", std::string("dev2345"));
         client.set(h, "bit", int64_t{8});
         client.subscribe(h, kSample);
       },
       // Its one spectrum done: a result that is finished, not under way.
       nothing, [](Client& client, uint64_t h, double) { return client.finished(h); }},
      {"scopeModule",
       [](Client& client, uint64_t h) {
         client.setNode("/dev2345/scopes/0/length", 256);
         client.set(h, "mode", int64_t{0});
         client.set(h, "historylength", int64_t{5});
         client.subscribe(h, kScopeWave);
       },
       [](Client& client) { client.setNode("/dev2345/scopes/0/enable", 1); },
       [](Client& client, uint64_t h, double) { return client.getInt(h, "records") >= 2; }},
      {"quantumAnalyzerModule", [](Client& client, uint64_t h) { client.subscribe(h, kReadout); },
       // Two readouts, 1 + 0i and 0 + 2i; the read that returns them keeps them for a save.
       [](Client& client) {
         const double readouts[] = {1.0, 0.0, 0.0, 2.0};
         client.setNodeVector(kReadout, readouts, QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE, 2);
       },
       [](Client& client, uint64_t h, double) { return client.reads(h, kReadout); }},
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

std::unique_ptr<Client> makeClient(Via via) {
  if (via == Via::kSession) return std::make_unique<SessionClient>();
  return std::make_unique<LibraryClient>();
}

class Leg {
 public:
  Leg(const ModuleCase& module, Way way, Via via, When when) : module_(module), way_(way), via_(via), when_(when) {
    outcome_.trace = std::string(module.name) + ", " + wayName(way) + " through " + viaName(via) + ", " +
                     whenName(when);
    outcome_.raced = when == When::kDuring;
  }

  LegOutcome run() {
    auto server = startServer(0);
    const uint16_t port = server->port();
    std::unique_ptr<Client> client = makeClient(via_);
    client->connect(port);
    uint64_t handle = start(*client);
    outcome_.gathered = eventually([&] { return module_.gathered(*client, handle, began_); }, kGatherLimit);
    if (!outcome_.gathered) return outcome_;
    if (when_ == When::kBefore) {
      server->killNow();
      finish(*client, handle);
    }
    std::thread killer;
    if (when_ == When::kDuring) killer = std::thread([&] { server->killNow(); });
    ask(*client, handle, "midsave");
    if (killer.joinable()) killer.join();
    outcome_.flagAtRest =
        eventually([&] { return note([&] { return client->getInt(handle, "save/save") == 0; }); }, kRestLimit);
    if (when_ == When::kAfter) server->killNow();
    if (when_ != When::kBefore) finish(*client, handle);
    outcome_.written = writtenWithData(folder_.path(), "midsave");
    note([&] {
      client->clear(handle);
      return true;
    });

    // The server back on the same port: the module made again runs and saves.
    server = startServer(port);
    outcome_.serverBack = server->port() == port;
    if (!outcome_.serverBack) return outcome_;
    note([&] {
      client->connect(port);
      handle = start(*client);
      return true;
    });
    if (!eventually([&] { return note([&] { return module_.gathered(*client, handle, began_); }); }, kGatherLimit)) {
      return outcome_;
    }
    ask(*client, handle, "again");
    eventually([&] { return note([&] { return client->getInt(handle, "save/save") == 0; }); }, kRestLimit);
    outcome_.worksAgain = writtenWithData(folder_.path(), "again");
    note([&] {
      client->clear(handle);
      return true;
    });
    return outcome_;
  }

 private:
  uint64_t start(Client& client) {
    const uint64_t handle = client.create(module_.name);
    // The device first: a sweeper takes its other settings once it knows the device's family.
    module_.setUp(client, handle);
    client.set(handle, "save/directory", folder_.path().string());
    client.set(handle, "save/fileformat", int64_t{1});
    client.execute(handle);
    began_ = deviceSeconds(client);
    module_.feed(client);
    return handle;
  }

  /// Runs `call`, keeping its failure; false when it failed.
  template <typename F>
  bool note(F&& call) {
    return noted(outcome_.failures, std::forward<F>(call));
  }

  void ask(Client& client, uint64_t handle, const std::string& name) {
    if (way_ == Way::kCommand) {
      note([&] {
        client.save(handle, name);
        return true;
      });
      return;
    }
    // A set that fails tells the loss and is not made: the user who reads that makes it again.
    const auto made = [&](auto&& set) { return note(set) || note(set); };
    made([&] {
      client.set(handle, "save/filename", name);
      return true;
    });
    made([&] {
      client.set(handle, "save/save", int64_t{1});
      return true;
    });
  }

  void finish(Client& client, uint64_t handle) {
    outcome_.finishedAfterLoss = eventually([&] { return note([&] { return client.finished(handle); }); }, kRestLimit);
  }

  const ModuleCase& module_;
  const Way way_;
  const Via via_;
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

/// Runs every leg, `atOnce` at a time: a free worker takes the next leg, so long legs overlap the
/// rest. The outcomes in the order of the legs.
template <class LegType>
auto runLegs(const std::vector<std::unique_ptr<LegType>>& legs, size_t atOnce) {
  std::vector<decltype(legs.front()->run())> outcomes(legs.size());
  std::atomic<size_t> next{0};
  std::vector<std::future<void>> workers;
  for (size_t w = 0; w < atOnce; ++w) {
    workers.push_back(std::async(std::launch::async, [&] {
      for (size_t k = next++; k < legs.size(); k = next++) outcomes[k] = legs[k]->run();
    }));
  }
  for (auto& worker : workers) worker.get();
  return outcomes;
}

TEST(ModuleWorkLoss, EverySaveOfEverySavingModuleIsWrittenOrNamedWhenTheServerDies) {
  const std::vector<ModuleCase> cases = modules();
  std::vector<std::unique_ptr<Leg>> legs;
  for (const ModuleCase& module : cases) {
    for (const Via via : {Via::kSession, Via::kLibrary}) {
      for (const Way way : {Way::kCommand, Way::kParameter}) {
        for (const When when : {When::kBefore, When::kDuring, When::kAfter}) {
          legs.push_back(std::make_unique<Leg>(module, way, via, when));
        }
      }
    }
  }
  // A few legs at a time: each one's server streams, and CI has two cores.
  for (const LegOutcome& outcome : runLegs(legs, 6)) check(outcome);
}

// --- Work that is not a save ------------------------------------------------------------------------------

/// A module's work as a user asks for it by a parameter, and how its end is seen.
struct WorkCase {
  const char* module;
  const char* work;
  /// The simulator's arguments besides its port.
  std::vector<std::string> server;
  /// The settings, the execute and what the work needs done first, on the server still there.
  std::function<void(Client&, uint64_t, const fs::path&)> setUp;
  /// The sets that ask for the work.
  std::function<void(Client&, uint64_t)> ask;
  /// Killed during: what makes the work last (by default every reply waits kSlowReplyMs), and when
  /// it has begun (none: the kill follows the request).
  std::function<void(Client&)> slowDown;
  std::function<bool(Client&, uint64_t)> underway;
  /// The work came to its end on a server that is there.
  std::function<bool(Client&, uint64_t)> ended;
  /// After the loss: no flag of the work says that it waits or runs, nor claims what it lost.
  std::function<bool(Client&, uint64_t)> atRest;
  /// What the module publishes about the work's end; none when only its calls tell.
  std::function<std::string(Client&, uint64_t)> told;
  /// The result of the work is there.
  std::function<bool(Client&, uint64_t, const fs::path&)> done;
};

/// Long enough for a kill to come while the module waits for its first reply.
constexpr int64_t kSlowReplyMs = 300;

bool namesLoss(const std::string& text) { return text.find("data server") != std::string::npos; }

/// Checks of one parameter of the module, as the cases take them.
auto getIntIs(const char* path, int64_t value) {
  return [path, value](Client& client, uint64_t h) { return client.getInt(h, path) == value; };
}
auto textOf(const char* path) {
  return [path](Client& client, uint64_t h) { return client.getString(h, path); };
}
bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// --- impedanceModule

void impedanceSetUp(Client& client, uint64_t h, int64_t mode) {
  // Its current (0) and voltage (1) demodulators stream, slowly: the sweeps take as many samples as
  // they need, and the legs' streams would fill the two cores. A short is connected.
  for (const char* demod : {"/dev2345/demods/0/", "/dev2345/demods/1/"}) {
    client.setNodeDouble(std::string(demod) + "rate", 100.0);
    client.setNode(std::string(demod) + "enable", 1);
  }
  client.setNode("/qv/sim/impedance/standard", 1);
  client.set(h, "device", std::string("dev2345"));
  client.set(h, "mode", mode);
  client.set(h, "freq/start", 1000.0);
  client.set(h, "freq/stop", 1900.0);
  client.set(h, "freq/samplecount", int64_t{3});
  client.execute(h);
}

WorkCase impedanceCalibrate() {
  return {"impedanceModule", "calibrate", {"--devices", "dev2345", "--time-scale", "50"},
          [](Client& client, uint64_t h, const fs::path&) { impedanceSetUp(client, h, 3); },
          [](Client& client, uint64_t h) { client.set(h, "calibrate", int64_t{1}); },
          [](Client&) {},
          [](Client& client, uint64_t h) { return client.getDouble(h, "progress") > 0.0; },
          getIntIs("calibrate", 0), getIntIs("calibrate", 0), textOf("message"),
          [](Client& client, uint64_t h, const fs::path&) {
            return client.getInt(h, "status") == 1 && contains(client.getString(h, "message"), "successfully finished");
          }};
}

WorkCase impedanceToDevice() {
  return {"impedanceModule", "todevice", {"--devices", "dev2345", "--time-scale", "50"},
          [](Client& client, uint64_t h, const fs::path&) {
            // Mode 1 takes the short alone: its one step makes the compensation complete.
            impedanceSetUp(client, h, 1);
            client.set(h, "calibrate", int64_t{1});
            if (!eventually([&] { return client.getInt(h, "calibrate") == 0; }, kGatherLimit) ||
                client.getInt(h, "status") != client.getInt(h, "expectedstatus")) {
              QV_THROW(QVException("The compensation before the transfer failed: " + client.getString(h, "message")));
            }
          },
          [](Client& client, uint64_t h) { client.set(h, "todevice", int64_t{1}); },
          nullptr, nullptr, getIntIs("todevice", 0), getIntIs("todevice", 0), textOf("message"),
          [](Client& client, uint64_t h, const fs::path&) {
            return contains(client.getString(h, "message"), "Transfer to device succeeded.");
          }};
}

// --- multiDeviceSyncModule

/// No synchronisation claimed, none waited for.
bool syncAtRest(Client& client, uint64_t h) {
  const int64_t status = client.getInt(h, "status");
  return client.getInt(h, "start") == 0 && client.getInt(h, "phasesync") == 0 && status != 1 && status != 2;
}

void syncSetUp(Client& client, uint64_t h) {
  client.set(h, "group", int64_t{1});
  client.set(h, "devices", std::string("dev3001,dev3002"));
  client.execute(h);
}

bool synchronised(Client& client, uint64_t h, const fs::path&) { return client.getInt(h, "status") == 2; }

WorkCase syncStart() {
  return {"multiDeviceSyncModule", "start", {"--devices", "dev3001,dev3002"},
          [](Client& client, uint64_t h, const fs::path&) { syncSetUp(client, h); },
          [](Client& client, uint64_t h) { client.set(h, "start", int64_t{1}); },
          nullptr, nullptr, getIntIs("status", 2), syncAtRest, textOf("message"), synchronised};
}

// The simulator's devices of a group are of a family whose oscillators the module cannot reset: the
// request ends with the message that says so, the synchronisation kept.
WorkCase syncPhase() {
  return {"multiDeviceSyncModule", "phasesync", {"--devices", "dev3001,dev3002"},
          [](Client& client, uint64_t h, const fs::path&) {
            syncSetUp(client, h);
            client.set(h, "start", int64_t{1});
            if (!eventually([&] { return client.getInt(h, "status") == 2; }, kGatherLimit)) {
              QV_THROW(QVException("The devices were not synchronised: " + client.getString(h, "message")));
            }
          },
          [](Client& client, uint64_t h) { client.set(h, "phasesync", int64_t{1}); },
          nullptr, nullptr, getIntIs("phasesync", 0), syncAtRest, textOf("message"),
          [](Client& client, uint64_t h, const fs::path& folder) {
            return client.getInt(h, "phasesync") == 0 && synchronised(client, h, folder);
          }};
}

// --- deviceSettings

constexpr double kSavedFrequency = 123456.5;

void settingsSetUp(Client& client, uint64_t h, const fs::path& folder, const char* command) {
  client.set(h, "device", std::string("dev2345,dev8047"));
  client.set(h, "path", folder.string());
  client.set(h, "filename", std::string("cut"));
  client.set(h, "command", std::string(command));
}

bool settingsFinished(Client& client, uint64_t h) { return client.getInt(h, "finished") == 1 && client.finished(h); }

WorkCase settings(const char* command) {
  WorkCase c{"deviceSettings", command, {},
             [command](Client& client, uint64_t h, const fs::path& folder) {
               settingsSetUp(client, h, folder, command);
             },
             [](Client& client, uint64_t h) { client.execute(h); },
             nullptr, nullptr, settingsFinished, settingsFinished, textOf("errortext"), nullptr};
  if (std::string(command) == "save") {
    // A file that a cut save left would load as if it were whole.
    c.done = [](Client&, uint64_t, const fs::path& folder) { return fs::exists(folder / "cut.xml"); };
  } else if (std::string(command) == "read") {
    c.done = [](Client& client, uint64_t h, const fs::path&) { return client.reads(h, "/dev2345/oscs/0/freq"); };
  } else {
    c.setUp = [](Client& client, uint64_t h, const fs::path& folder) {
      client.setNodeDouble("/dev2345/oscs/0/freq", kSavedFrequency);
      settingsSetUp(client, h, folder, "save");
      client.execute(h);
      if (!eventually([&] { return settingsFinished(client, h); }, kGatherLimit) || !fs::exists(folder / "cut.xml")) {
        QV_THROW(QVException("The settings to load were not saved: " + client.getString(h, "errortext")));
      }
      client.setNodeDouble("/dev2345/oscs/0/freq", 1000.0);
      client.set(h, "command", std::string("load"));
    };
    c.done = [](Client& client, uint64_t, const fs::path&) {
      return client.nodeDouble("/dev2345/oscs/0/freq") == kSavedFrequency;
    };
  }
  return c;
}

// --- awgModule

/// A program any generation compiles, in the module's source folder.
void awgSetUp(Client& client, uint64_t h, const fs::path& folder, int64_t uploadAfterCompile) {
  fs::create_directories(folder / "awg" / "src");
  std::ofstream(folder / "awg" / "src" / "prog.seq") << "var n = 4;\nrepeat (3) {\n  setUserReg(1, n);\n  wait(100);\n}\n";
  client.set(h, "directory", folder.string());
  client.set(h, "device", std::string("dev7001"));
  client.set(h, "compiler/sourcefile", std::string("prog.seq"));
  client.set(h, "compiler/upload", uploadAfterCompile);
  client.execute(h);
}

/// Neither the compile nor the upload claims to run or to wait.
bool awgAtRest(Client& client, uint64_t h) {
  return client.getInt(h, "compiler/start") == 0 && client.getInt(h, "elf/upload") == 0 &&
         client.getInt(h, "elf/status") != 2;
}

WorkCase awgCompile() {
  return {"awgModule", "compiler/start", {"--devices", "dev7001"},
          [](Client& client, uint64_t h, const fs::path& folder) { awgSetUp(client, h, folder, 1); },
          [](Client& client, uint64_t h) { client.set(h, "compiler/start", int64_t{1}); },
          nullptr, nullptr, awgAtRest, awgAtRest, textOf("compiler/statusstring"),
          [](Client& client, uint64_t h, const fs::path&) {
            return client.getInt(h, "compiler/status") == 0 && client.getInt(h, "elf/status") == 0;
          }};
}

WorkCase awgUpload() {
  const auto atRest = [](Client& client, uint64_t h) {
    return client.getInt(h, "elf/upload") == 0 && client.getInt(h, "elf/status") != 2 &&
           client.getDouble(h, "progress") == (client.getInt(h, "elf/status") == 0 ? 1.0 : client.getDouble(h, "progress"));
  };
  return {"awgModule", "elf/upload", {"--devices", "dev7001"},
          [](Client& client, uint64_t h, const fs::path& folder) {
            awgSetUp(client, h, folder, 0);
            client.set(h, "compiler/start", int64_t{1});
            if (!eventually([&] { return client.getInt(h, "compiler/start") == 0; }, kGatherLimit) ||
                client.getInt(h, "compiler/status") != 0) {
              QV_THROW(QVException("The program to upload was not compiled: " +
                                   client.getString(h, "compiler/statusstring")));
            }
          },
          [](Client& client, uint64_t h) { client.set(h, "elf/upload", int64_t{1}); },
          // The device's progress stays where it is: the module waits for it until it gives up.
          [](Client& client) { client.setNodeDouble("/qv/sim/awg/stuck", 37.5); },
          [](Client& client, uint64_t h) { return client.getDouble(h, "progress") > 0.0; },
          atRest, atRest, textOf("compiler/statusstring"),
          [](Client& client, uint64_t h, const fs::path&) { return client.getInt(h, "elf/status") == 0; }};
}

WorkCase awgEnable() {
  return {"awgModule", "awg/enable", {"--devices", "dev7001"},
          [](Client& client, uint64_t h, const fs::path& folder) { awgSetUp(client, h, folder, 0); },
          [](Client& client, uint64_t h) { client.set(h, "awg/enable", int64_t{1}); },
          nullptr, nullptr, getIntIs("awg/enable", 1),
          // A switch has no state of waiting: at rest once a read of it answers, whichever way the
          // loss left it.
          [](Client& client, uint64_t h) { return client.getInt(h, "awg/enable") >= 0; }, nullptr,
          [](Client& client, uint64_t h, const fs::path&) {
            return client.getInt(h, "awg/enable") == 1 && client.nodeInt("/dev7001/awgs/0/enable") == 1;
          }};
}

// --- The advisors

constexpr double kProportionalGain = 0.25;

void pidSetUp(Client& client, uint64_t h) {
  client.set(h, "device", std::string("dev2345"));
  client.set(h, "auto", int64_t{0});
  // A device under test without gain: the search ends at its first iteration (the cost is the
  // same everywhere), and the advice says that no gains meet the target.
  client.set(h, "pid/mode", int64_t{3});
  client.set(h, "dut/gain", 0.0);
}

WorkCase pidCalculate() {
  return {"pidAdvisor", "calculate", {"--devices", "dev2345"},
          [](Client& client, uint64_t h, const fs::path&) {
            pidSetUp(client, h);
            client.execute(h);
          },
          [](Client& client, uint64_t h) { client.set(h, "calculate", int64_t{1}); },
          nullptr, nullptr, getIntIs("calculate", 0), getIntIs("calculate", 0), nullptr,
          [](Client& client, uint64_t h, const fs::path&) {
            return client.getDouble(h, "progress") == 1.0 && client.getInt(h, "targetfail") == 1;
          }};
}

WorkCase pidToDevice() {
  const auto written = [](Client& client, uint64_t) {
    return client.nodeDouble("/dev2345/pids/0/p") == kProportionalGain;
  };
  return {"pidAdvisor", "todevice", {"--devices", "dev2345"},
          [](Client& client, uint64_t h, const fs::path&) {
            pidSetUp(client, h);
            client.set(h, "pid/p", kProportionalGain);
            client.execute(h);
          },
          [](Client& client, uint64_t h) { client.set(h, "todevice", int64_t{1}); },
          nullptr, nullptr, written, getIntIs("todevice", 0), nullptr,
          [written](Client& client, uint64_t h, const fs::path&) { return written(client, h); }};
}

WorkCase pllCalculate() {
  return {"pllAdvisor", "calculate", {"--devices", "dev2345"},
          [](Client& client, uint64_t h, const fs::path&) { client.execute(h); },
          [](Client& client, uint64_t h) { client.set(h, "calculate", int64_t{1}); },
          nullptr, nullptr, getIntIs("calculate", 0), getIntIs("calculate", 0), nullptr,
          [](Client& client, uint64_t h, const fs::path&) {
            return client.getInt(h, "calculate") == 0 && client.getDouble(h, "pllbw") > 0.0;
          }};
}

/// An AWG wave of 150 samples on two channels, as an upload leaves it.
void putAwgWave(Client& client) {
  const std::string descriptors = R"({"waveforms": [{"channels": 2, "length": 150, "marker_bits": "0;0"}]})";
  client.setNodeVector("/dev8047/awgs/0/waveform/descriptors", descriptors.c_str(), QV_VECTOR_ELEMENT_TYPE_ASCIIZ,
                       descriptors.size() + 1);
  std::vector<int16_t> words;
  for (int16_t i = 0; i < 150; ++i) words.insert(words.end(), {static_cast<int16_t>(10 * i), static_cast<int16_t>(-20 * i)});
  client.setNodeVector("/dev8047/awgs/0/waveform/waves/0", words.data(), QV_VECTOR_ELEMENT_TYPE_UINT16, words.size());
}

WorkCase precompensationLoad() {
  return {"precompensationAdvisor", "wave/input/source", {},
          [](Client& client, uint64_t h, const fs::path&) {
            putAwgWave(client);
            client.execute(h);
          },
          [](Client& client, uint64_t h) {
            client.set(h, "device", std::string("dev8047"));
            client.set(h, "wave/input/source", int64_t{2});
          },
          nullptr, nullptr,
          // A wave shorter than the least length is loaded at that length.
          getIntIs("wave/input/length", 200), [](Client&, uint64_t) { return true; }, nullptr,
          [](Client& client, uint64_t h, const fs::path&) { return client.getInt(h, "wave/input/length") == 200; }};
}

std::vector<WorkCase> works() {
  return {impedanceCalibrate(), impedanceToDevice(), syncStart(),  syncPhase(),    settings("save"),
          settings("load"),     settings("read"),    awgCompile(), awgUpload(),    awgEnable(),
          pidCalculate(),       pidToDevice(),       pllCalculate(), precompensationLoad()};
}

/// One leg of a work: what it saw, checked by the caller's thread.
struct WorkOutcome {
  std::string trace;
  When when = When::kBefore;
  std::vector<std::string> failures;
  bool setUp = false;
  /// Killed after: the work had ended and its result was there.
  bool doneBeforeLoss = false;
  bool atRest = false;
  std::string told;
  bool done = false;
  bool serverBack = false;
  bool worksAgain = false;
};

class WorkLeg {
 public:
  WorkLeg(const WorkCase& work, Via via, When when) : work_(work), via_(via), when_(when) {
    outcome_.trace = std::string(work.module) + " " + work.work + " through " + viaName(via) + ", " + whenName(when);
    outcome_.when = when;
  }

  WorkOutcome run() {
    auto server = startServer(0, work_.server);
    const uint16_t port = server->port();
    std::unique_ptr<Client> client = makeClient(via_);
    uint64_t handle = 0;
    outcome_.setUp = note([&] {
      client->connect(port);
      handle = start(*client);
      return true;
    });
    if (!outcome_.setUp) return outcome_;
    switch (when_) {
      case When::kBefore:
        server->killNow();
        ask(*client, handle);
        break;
      case When::kDuring:
        note([&] {
          (work_.slowDown ? work_.slowDown : slowReplies)(*client);
          return true;
        });
        ask(*client, handle);
        if (work_.underway) {
          eventually([&] { return note([&] { return work_.underway(*client, handle) || work_.ended(*client, handle); }); },
                     kGatherLimit);
        }
        server->killNow();
        break;
      case When::kAfter:
        ask(*client, handle);
        outcome_.doneBeforeLoss =
            eventually([&] { return note([&] { return work_.ended(*client, handle); }); }, kGatherLimit) &&
            note([&] { return work_.done(*client, handle, folder_.path()); });
        server->killNow();
        break;
    }
    outcome_.atRest = eventually([&] { return note([&] { return work_.atRest(*client, handle); }); }, kRestLimit);
    if (work_.told) note([&] {
      outcome_.told = work_.told(*client, handle);
      return true;
    });
    outcome_.done = note([&] { return work_.done(*client, handle, folder_.path()); });
    note([&] {
      client->clear(handle);
      return true;
    });

    // The server back on the same port: the module made again does the work.
    server = startServer(port, work_.server);
    outcome_.serverBack = server->port() == port;
    if (!outcome_.serverBack) return outcome_;
    fs::remove_all(folder_.path() / "cut.xml");
    outcome_.worksAgain = note([&] {
      client->connect(port);
      handle = start(*client);
      ask(*client, handle);
      return eventually([&] { return work_.ended(*client, handle); }, kGatherLimit) &&
             work_.done(*client, handle, folder_.path());
    });
    note([&] {
      client->clear(handle);
      return true;
    });
    return outcome_;
  }

 private:
  static void slowReplies(Client& client) { client.setNode("/qv/sim/faults/replydelay", kSlowReplyMs); }

  uint64_t start(Client& client) {
    const uint64_t handle = client.create(work_.module);
    work_.setUp(client, handle, folder_.path());
    return handle;
  }

  template <typename F>
  bool note(F&& call) {
    return noted(outcome_.failures, std::forward<F>(call));
  }

  void ask(Client& client, uint64_t handle) {
    // A request that fails tells the loss and is not made: the user who reads that asks again.
    const auto asked = [&] {
      work_.ask(client, handle);
      return true;
    };
    if (!note(asked)) note(asked);
  }

  const WorkCase& work_;
  const Via via_;
  const When when_;
  TempDir folder_;
  WorkOutcome outcome_;
};

void check(const WorkOutcome& leg, bool toldByModule) {
  SCOPED_TRACE(leg.trace + "; told: '" + leg.told + "'; failures: " + ::testing::PrintToString(leg.failures));
  ASSERT_TRUE(leg.setUp) << "the module could not be set up for its work";
  if (leg.when == When::kAfter) {
    EXPECT_TRUE(leg.doneBeforeLoss) << "the work was not done before the loss";
  } else {
    // Said by the module where it publishes how its work ended, or by the call that met the loss.
    const bool named = namesLoss(leg.told) || std::any_of(leg.failures.begin(), leg.failures.end(), namesLoss);
    EXPECT_TRUE(leg.done || named) << "the work was neither done nor named as lost";
    EXPECT_FALSE(leg.done && toldByModule && namesLoss(leg.told)) << "told as lost, yet its result is there";
  }
  EXPECT_TRUE(leg.atRest) << "a flag of the work is not at rest after the loss";
  EXPECT_TRUE(leg.serverBack) << "the server did not come back on its port";
  EXPECT_TRUE(leg.worksAgain) << "the module made again after the server came back did not do the work";
}

TEST(ModuleWorkLoss, EveryOtherModulesWorkEndsAtRestAndIsDoneOrNamedWhenTheServerDies) {
  const std::vector<WorkCase> cases = works();
  std::vector<std::unique_ptr<WorkLeg>> legs;
  std::vector<bool> toldByModule;
  for (const WorkCase& work : cases) {
    for (const Via via : {Via::kSession, Via::kLibrary}) {
      for (const When when : {When::kBefore, When::kDuring, When::kAfter}) {
        legs.push_back(std::make_unique<WorkLeg>(work, via, when));
        toldByModule.push_back(static_cast<bool>(work.told));
      }
    }
  }
  // Most legs wait on the module or the server rather than compute: more run at a time than saves;
  // the long impedance sweeps come first, to overlap the rest.
  const std::vector<WorkOutcome> outcomes = runLegs(legs, 8);
  for (size_t k = 0; k < legs.size(); ++k) check(outcomes[k], toldByModule[k]);
}

#undef LIBRARY_CALL
#undef LIBRARY_FUNCTION

}  // namespace
}  // namespace quvane::test
