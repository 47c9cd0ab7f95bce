// Writing demodulator samples to HDF5 against h5py writing the same nine arrays from memory into
// the same group, both measured in the same run (h5py through /usr/bin/python3, timing its file
// open, dataset creation, writes and close). Two layouts: a chunked node (one fixed contiguous
// dataset per field) and a continuous node (extendible datasets in storage chunks of 100000
// elements). Prints the ratio ours / h5py; below 1 means faster than the plain way a user would
// write the file.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "demod_write_support.hpp"
#include "quvane/files_hdf5/hdf5_interface.hpp"
#include "quvane/modules/save_naming.hpp"
#include "quvane/nodes/chunk.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "smoke_run.hpp"

namespace {

namespace fs = boost::filesystem;
using namespace quvane;

uint64_t sampleCount() { return bench::smokeRun() ? 10000 : 10000000; }

/// Seconds h5py takes for the same datasets, or a negative value when python fails.
double h5pySeconds(uint64_t n, bool extendible, const fs::path& folder) {
  const std::string layout = extendible ? "chunks=(min(max(n, 100), 100000),), maxshape=(None,)" : "";
  const std::string script =
      bench::numpyDemodArrays(n) +
      "import h5py, time, sys\n"
      "fields = {'auxin0': auxin0, 'auxin1': auxin1, 'frequency': frequency, 'phase': phase, 'x': x, 'y': y,\n"
      "          'dio': dio, 'timestamp': timestamp, 'trigger': trigger}\n"
      "t = time.perf_counter()\n"
      "with h5py.File(sys.argv[1], 'w') as f:\n"
      "    g = f.create_group('/000/dev1/demods/0/sample')\n"
      "    for name, values in fields.items():\n"
      "        g.create_dataset(name, data=values" + (layout.empty() ? "" : ", " + layout) + ")\n"
      "print(time.perf_counter() - t)\n";
  const double seconds = bench::pythonSeconds(script, folder, (folder / "h5py.h5").string());
  fs::remove(folder / "h5py.h5");
  return seconds;
}

void BM_Hdf5WriteDemodSamples(benchmark::State& state) {
  const bool extendible = state.range(0) != 0;
  const uint64_t n = sampleCount();
  const fs::path folder = fs::temp_directory_path() / fs::unique_path("quvane-hdf5-bench-%%%%-%%%%");
  fs::create_directories(folder);
  auto node = bench::demodNode(n);
  node->setChunked(!extendible);
  node->lastChunk().header->created_timestamp = 1000;
  CoreNodeTree tree;
  tree["/dev1/demods/0/sample"] = node;
  double ours = 0;
  int64_t runs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    HDF5Interface writer(folder.string(), "bench", static_cast<uint64_t>(runs), "bench", DeviceType(), 0, false, 0);
    writer.write(tree);
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    fs::remove_all(folder / appendSequenceSuffix("bench", static_cast<uint64_t>(runs)));
    ++runs;
    state.ResumeTiming();
  }
  const double h5py = h5pySeconds(n, extendible, folder);
  fs::remove_all(folder);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
  state.counters["samples"] = static_cast<double>(n);
  state.counters["ours_s"] = ours / static_cast<double>(runs);
  state.counters["h5py_s"] = h5py;
  if (h5py > 0) {
    state.counters["ratio_ours_to_h5py"] = ours / static_cast<double>(runs) / h5py;
  } else {
    state.SkipWithError("/usr/bin/python3 with h5py did not run");
  }
}
BENCHMARK(BM_Hdf5WriteDemodSamples)->ArgName("extendible")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
