// Writing demodulator samples to CSV against numpy.savetxt of the same ten columns, in interleaved
// rounds (numpy in one /usr/bin/python3 process that builds its arrays once and times only its
// savetxt call). Prints numpy's seconds / ours per round (above 1: faster than the plain way a user
// would write the file): the median of the warm rounds with min and max, the cold first round, and
// the same ratio of CPU seconds.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "quvane/files_csv/csv_interface.hpp"
#include "quvane/files_writer_interface/save_naming.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "demod_write_support.hpp"
#include "smoke_run.hpp"

namespace {

namespace fs = boost::filesystem;
using namespace quvane;

// numpy.savetxt takes about 3 s per million rows; fewer rows than the other writers keep the
// rounds of both sides within a few minutes.
uint64_t sampleCount() { return bench::smokeRun() ? 10000 : 2000000; }
int roundCount() { return bench::smokeRun() ? 2 : 5; }

/// numpy.savetxt of the same columns into each path it is given, timing only that call.
std::string numpySavetxtScript(uint64_t n) {
  return bench::pythonBaselineScript(
      n,
      "cols = [np.zeros(n), timestamp.astype(np.float64), x, y, frequency, phase, dio.astype(np.float64),\n"
      "        trigger.astype(np.float64), auxin0, auxin1]\n"
      "data = np.column_stack(cols)\n",
      "    np.savetxt(path, data, delimiter=';', comments='',\n"
      "               header='chunk;timestamp;x;y;freq;phase;dio;trigger;auxin0;auxin1',\n"
      "               fmt=['%d', '%d', '%g', '%g', '%.14g', '%g', '%d', '%d', '%g', '%g'])\n");
}

void BM_CsvWriteDemodSamples(benchmark::State& state) {
  const uint64_t n = sampleCount();
  const fs::path folder = fs::temp_directory_path() / fs::unique_path("quvane-csv-bench-%%%%-%%%%");
  fs::create_directories(folder);
  CoreNodeTree tree;
  tree["/dev1/demods/0/sample"] = bench::demodNode(n);
  const fs::path script = folder / "numpy_bench.py";
  bench::writeText(script, numpySavetxtScript(n));
  bench::reportWriteRounds(state, folder, n, "numpy_savetxt", [&](bench::Rounds& rounds) {
    bench::Baseline numpy({"/usr/bin/python3", script.string()}, std::chrono::seconds(300));
    numpy.awaitReady();
    for (auto _ : state) {
      rounds.run(
          roundCount(),
          [&](int k) {
            CSVInterface csv(folder.string(), "bench", static_cast<uint64_t>(k), 0, ";", 0);
            csv.write(tree, "C");
          },
          [&](int k) { fs::remove_all(folder / appendSequenceSuffix("bench", static_cast<uint64_t>(k))); },
          [&](int) {
            const bench::Baseline::Seconds s = numpy.run((folder / "numpy.csv").string());
            fs::remove(folder / "numpy.csv");
            return s;
          });
    }
  });
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_CsvWriteDemodSamples)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
