// Requests racing links that drop, through the C interface as a user's threads call it: each worker
// has a handle of its own and loops every routed request kind (gets, sets, subscribes and
// unsubscribes of streams and wildcards, reads as events, listings, polls, syncs, a module's
// subscription), reconnecting after 0x800C; a dropper's handle asks the server to drop every link
// (/qv/sim/faults/drop) at random intervals; with --leavers, further threads disconnect busy worker
// handles from outside, as a user who closes a session while its reply is on the way. After
// --seconds the calls in progress end and one line of JSON tells the counts. The exit code is 0
// only when every call ended with 0 or a code that the call documents, 3 when a call did not end
// within the grace after the budget.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quvane/capi/quvane.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Options {
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  double seconds = 10;
  int workers = 4;
  int leavers = 0;
  unsigned seed = 1;
  int dropMinMs = 50;
  int dropMaxMs = 400;
  int leaveMaxMs = 400;
  bool modules = true;
  std::string device = "dev2345";
};

// What every call may end with besides its own codes: success, and a lost or closed connection.
constexpr QVResult_enum kLost = QV_ERROR_CONNECTION;
// A call on a handle that another thread is disconnecting at that moment.
constexpr QVResult_enum kBusy = QV_ERROR_NOT_SUPPORTED;
// A call on a module whose thread met the lost server: the first call after it told that loss,
// the later ones refuse in these words with the general code.
constexpr const char* kModuleStopped = "module stopped after an error on its thread";

/// A code a call documents beside the lost connection; with a mark, only when its text holds it.
struct Allowed {
  QVResult_enum code;
  const char* mark = nullptr;
};

std::string hex(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", code);
  return text;
}

std::string jsonText(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string lastError(QVConnectionProxy* handle) {
  std::vector<char> buffer(4096, '\0');
  if (qvAPIGetLastError(handle, buffer.data(), static_cast<uint32_t>(buffer.size())) != QV_SUCCESS) return {};
  return buffer.data();
}

/// The outcomes of one thread's calls, merged into the report at the end.
struct Tally {
  std::map<std::string, std::map<uint32_t, uint64_t>> byCall;
  // The first text seen for each call and code that is not success.
  std::map<std::pair<std::string, uint32_t>, std::string> texts;
  std::vector<std::string> unexpected;
  uint64_t drops = 0;
  uint64_t leaves = 0;
  uint64_t connects = 0;
};

class Race {
 public:
  explicit Race(Options options) : options_(std::move(options)) {}

  int run();

 private:
  struct Worker;

  bool over() const { return Clock::now() >= deadline_; }
  void sleepFor(milliseconds span) const {
    const auto until = std::min(Clock::now() + span, deadline_);
    std::this_thread::sleep_until(until);
  }

  /// Records one call's code, and as unexpected a code that the call does not document.
  void note(Tally& tally, QVConnectionProxy* handle, const std::string& call, QVResult_enum code,
            const std::vector<Allowed>& own = {}) const;
  bool connect(Tally& tally, QVConnectionProxy* handle) const;
  void work(Worker& worker);
  void moduleCycle(Worker& worker);
  void drop(Tally& tally, std::mt19937& random);
  void leave(Worker& target, Tally& tally, std::mt19937& random);
  std::string report(const std::vector<Tally*>& tallies, double elapsed) const;

  Options options_;
  Clock::time_point deadline_;
};

struct Race::Worker {
  QVConnectionProxy* handle = nullptr;
  QVEvent* event = nullptr;
  std::mt19937 random;
  Tally tally;
  bool connected = false;
  // What the worker is doing, for the report of a call that does not end.
  std::atomic<const char*> current{"idle"};
};

void Race::note(Tally& tally, QVConnectionProxy* handle, const std::string& call, QVResult_enum code,
                const std::vector<Allowed>& own) const {
  ++tally.byCall[call][code];
  if (code == QV_SUCCESS) return;
  const std::string text = lastError(handle);
  tally.texts.try_emplace({call, static_cast<uint32_t>(code)}, text);
  const bool documented =
      code == kLost || (options_.leavers > 0 && code == kBusy) ||
      std::any_of(own.begin(), own.end(), [&](const Allowed& allowed) {
        return allowed.code == code && (allowed.mark == nullptr || text.find(allowed.mark) != std::string::npos);
      });
  if (!documented && tally.unexpected.size() < 20) {
    tally.unexpected.push_back(call + " " + hex(code) + ": " + text);
  }
}

bool Race::connect(Tally& tally, QVConnectionProxy* handle) const {
  const QVResult_enum code = qvAPIConnectEx(handle, options_.host.c_str(), options_.port, QV_API_LEVEL6, nullptr);
  ++tally.connects;
  // A server that is closing every link may drop the new one too: the lost connection. It never
  // refuses one (it listens all along), and a connect that waits out its time limit is one that
  // met a link's loss and never heard of it.
  note(tally, handle, "connect", code);
  return code == QV_SUCCESS;
}

void Race::moduleCycle(Worker& worker) {
  QVConnectionProxy* h = worker.handle;
  Tally& tally = worker.tally;
  uint64_t module = 0;
  worker.current = "qvAPIModCreate";
  QVResult_enum code = qvAPIModCreate(h, &module, "dataAcquisitionModule");
  note(tally, h, "modCreate", code);
  if (code != QV_SUCCESS) {
    worker.connected = code != kLost;
    return;
  }
  const std::string signal = "/" + options_.device + "/demods/0/sample.r";
  struct Step {
    const char* name;
    std::function<QVResult_enum()> call;
  };
  int64_t finished = 0;
  const Step steps[] = {
      {"modSetString", [&] { return qvAPIModSetString(h, module, "device", options_.device.c_str()); }},
      {"modSetInteger", [&] { return qvAPIModSetIntegerData(h, module, "grid/cols", 16); }},
      {"modSubscribe", [&] { return qvAPIModSubscribe(h, module, signal.c_str()); }},
      {"modExecute", [&] { return qvAPIModExecute(h, module); }},
      {"modFinished", [&] { return qvAPIModFinished(h, module, &finished); }},
      {"modRead", [&] { return qvAPIModRead(h, module, ""); }},
      {"modUnSubscribe", [&] { return qvAPIModUnSubscribe(h, module, "*"); }},
  };
  for (const Step& step : steps) {
    worker.current = step.name;
    note(tally, h, step.name, step.call(), {{QV_ERROR_SAMPLE_LOSS}, {QV_ERROR_GENERAL, kModuleStopped}});
    if (step.name == std::string_view("modExecute")) sleepFor(milliseconds(worker.random() % 40));
  }
  worker.current = "qvAPIModClear";
  note(tally, h, "modClear", qvAPIModClear(h, module), {{QV_ERROR_SAMPLE_LOSS}, {QV_ERROR_GENERAL, kModuleStopped}});
}

void Race::work(Worker& worker) {
  QVConnectionProxy* h = worker.handle;
  Tally& tally = worker.tally;
  const std::string dev = "/" + options_.device;
  const std::string stream = dev + "/demods/0/sample";
  const std::string wildcard = dev + "/demods/*/sample";
  const std::string setting = dev + "/oscs/0/freq";
  const std::string flag = dev + "/demods/1/enable";
  std::vector<char> listing(1 << 16);
  struct Kind {
    const char* name;
    std::function<QVResult_enum()> call;
    std::vector<Allowed> own;
  };
  double real = 0;
  int64_t integer = 0;
  const std::vector<Kind> kinds = {
      {"getDouble", [&] { return qvAPIGetValueD(h, setting.c_str(), &real); }, {}},
      {"getInteger", [&] { return qvAPIGetValueI(h, flag.c_str(), &integer); }, {}},
      {"setDouble", [&] { return qvAPISetValueD(h, setting.c_str(), 1e5 + worker.random() % 1000); }, {}},
      {"setInteger", [&] { return qvAPISetValueI(h, flag.c_str(), worker.random() % 2); }, {}},
      {"syncSetDouble",
       [&] {
         real = 2e5;
         return qvAPISyncSetValueD(h, setting.c_str(), &real);
       },
       {}},
      {"asyncSetInteger", [&] { return qvAPIAsyncSetIntegerData(h, flag.c_str(), 1); }, {}},
      {"subscribe", [&] { return qvAPISubscribe(h, stream.c_str()); }, {}},
      {"subscribeWildcard", [&] { return qvAPISubscribe(h, wildcard.c_str()); }, {}},
      {"unsubscribe", [&] { return qvAPIUnSubscribe(h, stream.c_str()); }, {}},
      {"unsubscribeWildcard", [&] { return qvAPIUnSubscribe(h, wildcard.c_str()); }, {}},
      {"unsubscribeAll", [&] { return qvAPIUnSubscribe(h, "*"); }, {}},
      {"asyncSubscribe", [&] { return qvAPIAsyncSubscribe(h, wildcard.c_str(), 7); }, {}},
      {"asyncUnSubscribe", [&] { return qvAPIAsyncUnSubscribe(h, wildcard.c_str(), 8); }, {}},
      {"getAsEvent", [&] { return qvAPIGetValueAsPollData(h, (dev + "/demods/0/*").c_str()); }, {}},
      {"asyncGetAsEvent", [&] { return qvAPIAsyncGetValueAsPollData(h, setting.c_str(), 9); }, {}},
      {"listNodes",
       [&] { return qvAPIListNodes(h, (dev + "/demods").c_str(), listing.data(), uint32_t(listing.size()), 0); },
       {}},
      {"listNodesJSON",
       [&] {
         return qvAPIListNodesJSON(h, (dev + "/demods/0").c_str(), listing.data(), uint32_t(listing.size()), 0);
       },
       {}},
      {"poll", [&] { return qvAPIPollDataEx(h, worker.event, 5); }, {{QV_ERROR_SAMPLE_LOSS}}},
      {"sync", [&] { return qvAPISync(h); }, {}},
  };
  while (!over()) {
    if (!worker.connected) {
      worker.current = "qvAPIConnectEx";
      worker.connected = connect(tally, h);
      if (!worker.connected) sleepFor(milliseconds(20));
      continue;
    }
    const std::size_t pick = worker.random() % (kinds.size() + (options_.modules ? 1 : 0));
    if (pick == kinds.size()) {
      moduleCycle(worker);
      continue;
    }
    const Kind& kind = kinds[pick];
    worker.current = kind.name;
    const QVResult_enum code = kind.call();
    note(tally, h, kind.name, code, kind.own);
    if (code == kLost) worker.connected = false;
  }
  worker.current = "done";
}

void Race::drop(Tally& tally, std::mt19937& random) {
  QVConnectionProxy* h = nullptr;
  qvAPIInit(&h);
  std::uniform_int_distribution<int> pause(options_.dropMinMs, options_.dropMaxMs);
  bool connected = false;
  while (!over()) {
    sleepFor(milliseconds(pause(random)));
    if (over()) break;
    if (!connected && !(connected = connect(tally, h))) continue;
    const QVResult_enum code = qvAPISetValueI(h, "/qv/sim/faults/drop", 1);
    note(tally, h, "drop", code);
    if (code == QV_SUCCESS) ++tally.drops;
    // The server closes this link too, after its reply.
    connected = false;
  }
  qvAPIDestroy(h);
}

void Race::leave(Worker& target, Tally& tally, std::mt19937& random) {
  std::uniform_int_distribution<int> pause(0, options_.leaveMaxMs);
  while (!over()) {
    sleepFor(milliseconds(pause(random)));
    if (over()) break;
    const QVResult_enum code = qvAPIDisconnect(target.handle);
    note(tally, target.handle, "leave", code);
    ++tally.leaves;
  }
}

std::string Race::report(const std::vector<Tally*>& tallies, double elapsed) const {
  std::map<std::string, std::map<uint32_t, uint64_t>> byCall;
  std::map<uint32_t, uint64_t> codes;
  std::map<std::pair<std::string, uint32_t>, std::string> texts;
  std::vector<std::string> unexpected;
  uint64_t calls = 0, drops = 0, leaves = 0, connects = 0;
  for (const Tally* tally : tallies) {
    for (const auto& [call, counts] : tally->byCall) {
      for (const auto& [code, count] : counts) {
        byCall[call][code] += count;
        codes[code] += count;
        calls += count;
      }
    }
    for (const auto& [key, text] : tally->texts) texts.try_emplace(key, text);
    unexpected.insert(unexpected.end(), tally->unexpected.begin(), tally->unexpected.end());
    drops += tally->drops;
    leaves += tally->leaves;
    connects += tally->connects;
  }
  // The JSON of a map whose members the caller writes as "key": value texts.
  const auto object = [](const auto& members, const auto& member) {
    std::string out = "{";
    for (const auto& entry : members) out += (out.size() > 1 ? ", " : "") + member(entry);
    return out + "}";
  };
  const auto countsOf = [&](const std::map<uint32_t, uint64_t>& counts) {
    return object(counts, [](const auto& entry) { return jsonText(hex(entry.first)) + ": " + std::to_string(entry.second); });
  };
  std::string lines = "[";
  for (const std::string& line : unexpected) lines += (lines.size() > 1 ? ", " : "") + jsonText(line);
  return "{\"seconds\": " + std::to_string(elapsed) + ", \"calls\": " + std::to_string(calls) +
         ", \"drops\": " + std::to_string(drops) + ", \"leaves\": " + std::to_string(leaves) +
         ", \"connects\": " + std::to_string(connects) + ", \"codes\": " + countsOf(codes) + ", \"by_call\": " +
         object(byCall, [&](const auto& entry) { return jsonText(entry.first) + ": " + countsOf(entry.second); }) +
         ", \"texts\": " + object(texts, [](const auto& entry) {
           return jsonText(entry.first.first + " " + hex(entry.first.second)) + ": " + jsonText(entry.second);
         }) + ", \"unexpected\": " + lines + "]}";
}

int Race::run() {
  const auto start = Clock::now();
  deadline_ = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.seconds));
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < options_.workers; ++i) {
    auto worker = std::make_unique<Worker>();
    if (qvAPIInit(&worker->handle) != QV_SUCCESS) {
      std::fprintf(stderr, "link_race: qvAPIInit failed\n");
      return 2;
    }
    worker->event = qvAPIAllocateEventEx();
    worker->random.seed(options_.seed * 1000 + static_cast<unsigned>(i));
    workers.push_back(std::move(worker));
  }
  Tally dropTally;
  std::vector<Tally> leaveTallies(static_cast<std::size_t>(std::min(options_.leavers, options_.workers)));
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
  std::vector<std::thread> threads;
  const auto spawn = [&](std::function<void()> body) {
    {
      std::lock_guard lock(mutex);
      ++running;
    }
    threads.emplace_back([&, body = std::move(body)] {
      body();
      std::lock_guard lock(mutex);
      --running;
      ended.notify_all();
    });
  };
  for (auto& worker : workers) spawn([this, &worker] { work(*worker); });
  spawn([this, &dropTally] {
    std::mt19937 random(options_.seed * 7919);
    drop(dropTally, random);
  });
  for (std::size_t i = 0; i < leaveTallies.size(); ++i) {
    spawn([this, &workers, &leaveTallies, i] {
      std::mt19937 random(options_.seed * 104729 + static_cast<unsigned>(i));
      leave(*workers[i], leaveTallies[i], random);
    });
  }
  // A call ends within the adapters' time limit of 20 s; twice that is a call that never ends.
  const auto grace = deadline_ + std::chrono::seconds(40);
  {
    std::unique_lock lock(mutex);
    if (!ended.wait_until(lock, grace, [&] { return running == 0; })) {
      for (std::size_t i = 0; i < workers.size(); ++i) {
        std::fprintf(stderr, "link_race: worker %zu did not end its call %s\n", i, workers[i]->current.load());
      }
      std::fflush(stderr);
      std::_Exit(3);
    }
  }
  for (std::thread& thread : threads) thread.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<Tally*> tallies;
  for (auto& worker : workers) tallies.push_back(&worker->tally);
  tallies.push_back(&dropTally);
  for (Tally& tally : leaveTallies) tallies.push_back(&tally);
  const std::string summary = report(tallies, elapsed);
  for (auto& worker : workers) {
    qvAPIDeallocateEventEx(worker->event);
    qvAPIDestroy(worker->handle);
  }
  std::printf("%s\n", summary.c_str());
  std::fflush(stdout);
  bool clean = true;
  for (const Tally* tally : tallies) clean = clean && tally->unexpected.empty();
  return clean ? 0 : 1;
}

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--host") {
      options.host = value;
    } else if (name == "--port") {
      options.port = static_cast<uint16_t>(std::atoi(value));
    } else if (name == "--seconds") {
      options.seconds = std::atof(value);
    } else if (name == "--workers") {
      options.workers = std::max(1, std::atoi(value));
    } else if (name == "--leavers") {
      options.leavers = std::max(0, std::atoi(value));
    } else if (name == "--seed") {
      options.seed = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
    } else if (name == "--drop-ms") {
      if (std::sscanf(value, "%d-%d", &options.dropMinMs, &options.dropMaxMs) != 2) return false;
    } else if (name == "--leave-ms") {
      options.leaveMaxMs = std::atoi(value);
    } else if (name == "--modules") {
      options.modules = std::atoi(value) != 0;
    } else if (name == "--device") {
      options.device = value;
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && options.port != 0 && options.dropMinMs <= options.dropMaxMs;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: capi_link_race --port N [--host H] [--seconds S] [--workers N] [--leavers N] [--seed N]\n"
                 "                      [--drop-ms MIN-MAX] [--leave-ms MAX] [--modules 0|1] [--device NAME]\n");
    return 2;
  }
  return Race(options).run();
}
