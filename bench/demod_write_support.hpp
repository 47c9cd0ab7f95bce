// Shared by the file-writer benchmarks: a demodulator node of n samples in one chunk, the same
// samples as numpy arrays in a Python snippet, a baseline process kept alive between rounds, and
// the figures of interleaved rounds.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "quvane/nodes/qv_data_scalar.hpp"
#include "measure.hpp"
#include "round_stats.hpp"

namespace quvane::bench {

inline std::shared_ptr<qvData<CoreDemodSample>> demodNode(uint64_t n) {
  auto node = std::make_shared<qvData<CoreDemodSample>>(true);
  node->growBy(1);
  auto& samples = node->lastChunk().samples;
  samples.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    CoreDemodSample s;
    s.timestamp = 1000 + 448 * i;
    s.x = 1e-3 * static_cast<double>(i % 1000) + 1e-7;
    s.y = -2e-5 * static_cast<double>(i % 777);
    s.frequency = 1234567.891234;
    s.phase = 0.001 * static_cast<double>(i % 6283);
    s.bits = static_cast<uint32_t>(i & 0xff);
    s.trigger = 0;
    s.auxin0 = 0.5;
    s.auxin1 = -0.25;
    samples.push_back(s);
  }
  return node;
}

/// Python lines that build the fields of `demodNode(n)` as numpy arrays: i, timestamp, x, y,
/// frequency, phase, dio, trigger, auxin0, auxin1.
inline std::string numpyDemodArrays(uint64_t n) {
  return "import numpy as np\n"
         "n = " + std::to_string(n) + "\n"
         "i = np.arange(n, dtype=np.uint64)\n"
         "timestamp = (1000 + 448 * i).astype(np.uint64)\n"
         "x = 1e-3 * (i % 1000) + 1e-7\n"
         "y = -2e-5 * (i % 777)\n"
         "frequency = np.full(n, 1234567.891234)\n"
         "phase = 0.001 * (i % 6283)\n"
         "dio = (i & 0xff).astype(np.uint64)\n"
         "trigger = np.zeros(n, dtype=np.uint64)\n"
         "auxin0 = np.full(n, 0.5)\n"
         "auxin1 = np.full(n, -0.25)\n";
}

/// A Python baseline for Baseline: `prepare` (lines that build its data, after the numpy arrays of
/// `numpyDemodArrays(n)`), then for each path it is given `write` (lines indented by four spaces
/// that write the file named `path`), answering with its wall-clock and CPU seconds for it.
inline std::string pythonBaselineScript(uint64_t n, const std::string& prepare, const std::string& write) {
  return numpyDemodArrays(n) + "import time, sys\n" + prepare +
         "print('ready', flush=True)\n"
         "for line in sys.stdin:\n"
         "    if not line.strip():\n"
         "        continue\n"
         "    path = line.rstrip('\\n')\n"
         "    t = time.perf_counter()\n"
         "    c = time.process_time()\n" +
         write + "    print(time.perf_counter() - t, time.process_time() - c, flush=True)\n";
}

inline void writeText(const boost::filesystem::path& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) throw std::runtime_error("cannot write " + path.string());
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

/// A baseline program that prepares its data once, then answers each file path written to it with
/// one line (the seconds it took for that file), so that its rounds interleave with
/// ours. Every answer has a deadline: a baseline that hangs fails the benchmark with a message.
class Baseline {
 public:
  Baseline(std::vector<std::string> argv, std::chrono::seconds deadline) : deadline_(deadline) {
    // A baseline that died shows as its missing answer, not as our death on a write.
    ::signal(SIGPIPE, SIG_IGN);
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
      throw std::runtime_error("no pipe for " + argv.front());
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int error = posix_spawnp(&pid_, args.front(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    if (error != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + argv.front());
    }
    name_ = argv.front();
  }
  Baseline(const Baseline&) = delete;
  Baseline& operator=(const Baseline&) = delete;
  ~Baseline() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      // Closing its input ends it; a baseline that does not end by the deadline is killed.
      const auto end = std::chrono::steady_clock::now() + deadline_;
      int status = 0;
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        ::usleep(10000);
      }
    }
    if (out_ >= 0) ::close(out_);
  }

  /// The first line the baseline prints once its data is ready.
  void awaitReady() { (void)readLine("preparing its data"); }

  struct Seconds {
    double wall = 0;
    double cpu = 0;
  };

  /// Seconds the baseline reports for writing `path`: wall-clock time, then its process's CPU time.
  Seconds run(const std::string& path) {
    // An empty line after the path: Octave's fgetl returns a line only once it has seen the next
    // character. Baselines skip empty lines.
    const std::string line = path + "\n\n";
    if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error(name_ + " stopped reading its commands");
    }
    const std::string answer = readLine("writing " + path);
    Seconds seconds;
    if (std::sscanf(answer.c_str(), "%lf %lf", &seconds.wall, &seconds.cpu) != 2) {
      throw std::runtime_error(name_ + " answered \"" + answer + "\" for " + path);
    }
    return seconds;
  }

 private:
  std::string readLine(const std::string& what) {
    const auto end = std::chrono::steady_clock::now() + deadline_;
    for (;;) {
      if (const size_t at = buffer_.find('\n'); at != std::string::npos) {
        std::string line = buffer_.substr(0, at);
        buffer_.erase(0, at + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
        throw std::runtime_error(name_ + " gave no answer within " + std::to_string(deadline_.count()) + " s while " +
                                 what);
      }
      char chunk[256];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error(name_ + " ended while " + what);
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  std::chrono::seconds deadline_;
  std::string name_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

/// Seconds per round of ours and of the baseline, wall-clock and CPU, the two interleaved: even
/// rounds run ours first, odd rounds the baseline first, so that neither always follows the
/// other's writeback. The first round is the cold one (the first file of this size either side
/// writes); ratios are baseline seconds / ours, so that above 1 means faster than the baseline.
/// The CPU figure holds on a loaded machine, where the wall-clock one follows the other loads.
struct Rounds {
  std::vector<double> ours;
  std::vector<double> baseline;
  std::vector<double> oursCpu;
  std::vector<double> baselineCpu;

  /// `oursRound(k)` is timed here; `oursCleanup(k)` after it, untimed; `baselineRound(k)` returns
  /// the baseline's own figures.
  template <typename Ours, typename Cleanup, typename Base>
  void run(int count, Ours&& oursRound, Cleanup&& oursCleanup, Base&& baselineRound) {
    for (int k = 0; k < count; ++k) {
      auto timedOurs = [&] {
        const double cpu = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        oursRound(k);
        ours.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        oursCpu.push_back(processCpuSeconds() - cpu);
        oursCleanup(k);
      };
      auto timedBaseline = [&] {
        const Baseline::Seconds s = baselineRound(k);
        baseline.push_back(s.wall);
        baselineCpu.push_back(s.cpu);
      };
      if (k % 2 == 0) {
        timedOurs();
        timedBaseline();
      } else {
        timedBaseline();
        timedOurs();
      }
    }
  }

  static std::vector<double> warmRatios(const std::vector<double>& base, const std::vector<double>& ours) {
    std::vector<double> r;
    for (size_t k = 1; k < ours.size(); ++k) r.push_back(base[k] / ours[k]);
    return r;
  }
  void report(benchmark::State& state, const std::string& baselineName) const {
    const std::vector<double> warm = warmRatios(baseline, ours);
    const std::vector<double> warmCpu = warmRatios(baselineCpu, oursCpu);
    state.counters["ours_p50_s"] = median(warmRounds(ours));
    state.counters[baselineName + "_p50_s"] = median(warmRounds(baseline));
    state.counters["ratio_p50"] = median(warm);
    state.counters["ratio_min"] = *std::min_element(warm.begin(), warm.end());
    state.counters["ratio_max"] = *std::max_element(warm.begin(), warm.end());
    state.counters["ratio_cold"] = baseline.front() / ours.front();
    state.counters["cpu_ratio_p50"] = median(warmCpu);
    state.counters["cpu_ratio_min"] = *std::min_element(warmCpu.begin(), warmCpu.end());
    state.counters["cpu_ratio_max"] = *std::max_element(warmCpu.begin(), warmCpu.end());
    state.counters["cpu_ratio_cold"] = baselineCpu.front() / oursCpu.front();
    state.counters["warm_rounds"] = static_cast<double>(warm.size());
  }
};

/// Runs `body(rounds)` (which loops over `state`) and reports its rounds against `baselineName`;
/// the bench's folder goes in every case, and a failure skips the bench with its reason.
template <typename Body>
void reportWriteRounds(benchmark::State& state, const boost::filesystem::path& folder, uint64_t samples,
                       const std::string& baselineName, Body&& body) {
  Rounds rounds;
  try {
    body(rounds);
  } catch (const std::exception& e) {
    boost::filesystem::remove_all(folder);
    state.SkipWithError(e.what());
    return;
  }
  boost::filesystem::remove_all(folder);
  state.counters["samples"] = static_cast<double>(samples);
  rounds.report(state, baselineName);
}

/// A file's values already laid out as columns and resident, as numpy's or Octave's arrays are:
/// the nine fields of a demodulator sample, the integer ones `integerBytes` wide.
struct ResidentColumns {
  ResidentColumns(uint64_t n, size_t integerBytes) : samples(n) {
    for (const size_t bytes : {size_t{8}, size_t{8}, size_t{8}, size_t{8}, size_t{8}, size_t{8}, size_t{8},
                               integerBytes, integerBytes}) {
      columns.emplace_back(n * bytes, static_cast<unsigned char>(0x3f));
    }
  }
  uint64_t samples;
  std::vector<std::vector<unsigned char>> columns;
};

/// The plainest write of the columns' bytes: one after the other into a new file, each by one
/// pwrite, as the libraries do for resident arrays.
inline Baseline::Seconds plainColumnWrite(const boost::filesystem::path& path, const ResidentColumns& resident) {
  const double cpu = processCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));
  off_t at = 0;
  for (const std::vector<unsigned char>& column : resident.columns) {
    for (size_t done = 0; done < column.size();) {
      const ssize_t w = ::pwrite(fd, column.data() + done, column.size() - done, at);
      if (w <= 0) {
        ::close(fd);
        throw std::runtime_error("cannot write " + path.string());
      }
      done += static_cast<size_t>(w);
      at += w;
    }
  }
  ::close(fd);
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          processCpuSeconds() - cpu};
}

/// Seconds of the gather alone, on one thread: the records' fields copied into the resident
/// columns, the work a writer of records does that a writer of columns does not.
inline double gatherSeconds(const std::vector<CoreDemodSample>& records, ResidentColumns& resident) {
  auto column = [&](size_t c) { return resident.columns[c].data(); };
  auto* ts = reinterpret_cast<uint64_t*>(column(0));
  double* doubles[6];
  for (size_t c = 0; c < 6; ++c) doubles[c] = reinterpret_cast<double*>(column(c + 1));
  const size_t integerBytes = resident.columns[7].size() / std::max<uint64_t>(resident.samples, 1);
  const auto start = std::chrono::steady_clock::now();
  for (size_t k = 0; k < records.size(); ++k) {
    const CoreDemodSample& s = records[k];
    ts[k] = s.timestamp;
    doubles[0][k] = s.x;
    doubles[1][k] = s.y;
    doubles[2][k] = s.frequency;
    doubles[3][k] = s.phase;
    doubles[4][k] = s.auxin0;
    doubles[5][k] = s.auxin1;
    if (integerBytes == 8) {
      reinterpret_cast<uint64_t*>(column(7))[k] = s.bits;
      reinterpret_cast<uint64_t*>(column(8))[k] = s.trigger;
    } else {
      reinterpret_cast<uint32_t*>(column(7))[k] = s.bits;
      reinterpret_cast<uint32_t*>(column(8))[k] = s.trigger;
    }
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// The control of a writer of records: rounds of ours against a plain write of the same bytes
/// from resident columns (ratio: the write's seconds / ours), and beside each round the gather
/// alone, reported as (write + gather) / ours and gather / ours. A writer of columns, as the
/// baselines are, costs the write; one of records costs the gather besides, all of it when the
/// second ratio is 1, none of it when the first is.
template <typename Ours, typename Cleanup>
void runGatherControl(benchmark::State& state, const boost::filesystem::path& folder,
                      const std::vector<CoreDemodSample>& records, size_t integerBytes, int roundCount,
                      Ours&& oursRound, Cleanup&& oursCleanup) {
  ResidentColumns resident(records.size(), integerBytes);
  std::vector<double> gather;
  std::vector<double> both;
  std::vector<double> alone;
  reportWriteRounds(state, folder, records.size(), "plain_pwrite", [&](Rounds& rounds) {
    for (auto _ : state) {
      rounds.run(roundCount, oursRound, oursCleanup, [&](int) {
        const Baseline::Seconds s = plainColumnWrite(folder / "plain.bin", resident);
        boost::filesystem::remove(folder / "plain.bin");
        gather.push_back(gatherSeconds(records, resident));
        return s;
      });
    }
    for (size_t k = 0; k < gather.size(); ++k) {
      both.push_back((rounds.baseline[k] + gather[k]) / rounds.ours[k]);
      alone.push_back(gather[k] / rounds.ours[k]);
    }
  });
  // A skipped benchmark has no rounds.
  if (both.empty()) return;
  state.counters["gather_alone_p50_s"] = median(warmRounds(gather));
  reportSpread(state, "write_and_gather_over_ours", warmRounds(both));
  state.counters["write_and_gather_over_ours_cold"] = both.front();
  reportSpread(state, "gather_alone_over_ours", warmRounds(alone));
  state.counters["gather_alone_over_ours_cold"] = alone.front();
}

}  // namespace quvane::bench
