// Writing demodulator samples to CSV against numpy.savetxt of the same ten columns, both measured
// in the same run (numpy through /usr/bin/python3, timing only its savetxt call). Prints the
// ratio ours / numpy; below 1 means faster than the plain way a user would write the file.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "quvane/files_csv/csv_interface.hpp"
#include "quvane/files_writer_interface/save_naming.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_data_scalar.hpp"
#include "demod_write_support.hpp"
#include "smoke_run.hpp"

namespace {

namespace fs = boost::filesystem;
using namespace quvane;

uint64_t sampleCount() { return bench::smokeRun() ? 10000 : 10000000; }

/// Seconds numpy.savetxt takes for the same columns, or a negative value when python fails.
double numpySavetxtSeconds(uint64_t n, const fs::path& folder) {
  const std::string script =
      bench::numpyDemodArrays(n) +
      "import time, sys\n"
      "cols = [np.zeros(n), timestamp.astype(np.float64), x, y, frequency, phase, dio.astype(np.float64),\n"
      "        trigger.astype(np.float64), auxin0, auxin1]\n"
      "data = np.column_stack(cols)\n"
      "t = time.perf_counter()\n"
      "np.savetxt(sys.argv[1], data, delimiter=';', comments='',\n"
      "           header='chunk;timestamp;x;y;freq;phase;dio;trigger;auxin0;auxin1',\n"
      "           fmt=['%d', '%d', '%g', '%g', '%.14g', '%g', '%d', '%d', '%g', '%g'])\n"
      "print(time.perf_counter() - t)\n";
  const double seconds = bench::pythonSeconds(script, folder, (folder / "numpy.csv").string());
  fs::remove(folder / "numpy.csv");
  return seconds;
}

void BM_CsvWriteDemodSamples(benchmark::State& state) {
  const uint64_t n = sampleCount();
  const fs::path folder = fs::temp_directory_path() / fs::unique_path("quvane-csv-bench-%%%%-%%%%");
  fs::create_directories(folder);
  CoreNodeTree tree;
  tree["/dev1/demods/0/sample"] = bench::demodNode(n);
  double ours = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    CSVInterface csv(folder.string(), "bench", static_cast<uint64_t>(runs), 0, ";", 0);
    csv.write(tree, "C");
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    fs::remove_all(folder / appendSequenceSuffix("bench", static_cast<uint64_t>(runs)));
    ++runs;
    state.ResumeTiming();
  }
  const double numpy = numpySavetxtSeconds(n, folder);
  fs::remove_all(folder);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
  state.counters["samples"] = static_cast<double>(n);
  state.counters["ours_s"] = ours / static_cast<double>(runs);
  state.counters["numpy_savetxt_s"] = numpy;
  if (numpy > 0) {
    state.counters["ratio_ours_to_numpy"] = ours / static_cast<double>(runs) / numpy;
  } else {
    state.SkipWithError("/usr/bin/python3 with numpy did not run");
  }
}
BENCHMARK(BM_CsvWriteDemodSamples)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
