// Writing demodulator samples to HDF5 against h5py writing the same nine arrays from memory into
// the same group. h5py runs in one /usr/bin/python3 process that builds its arrays once, like our
// node, and then writes a file whenever asked, timing its file open, dataset creation, writes and
// close; its rounds interleave with ours. Two layouts: a chunked node (one fixed contiguous
// dataset per field) and a continuous node (extendible datasets in storage chunks of 100000
// elements). Prints h5py's seconds / ours per round (above 1: faster than the plain way a user
// would write the file): the median of the warm rounds with min and max, the cold first round,
// and the same ratio of CPU seconds. The files go to the temporary folder (TMPDIR).
// A control, BM_Hdf5WriteBound: the same fixed file against the plainest write of its bytes, nine
// resident columns handed to pwrite in this process, as the library does for h5py's arrays, with
// the gather of the records into columns timed alone beside it: the system's write of the bytes
// is what h5py costs, and the gather is what ours must do besides, which numpy's arrays do not.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "demod_write_support.hpp"
#include "quvane/files_hdf5/hdf5_interface.hpp"
#include "quvane/files_writer_interface/save_naming.hpp"
#include "quvane/nodes/chunk.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "smoke_run.hpp"

namespace {

namespace fs = boost::filesystem;
using namespace quvane;

uint64_t sampleCount() { return bench::smokeRun() ? 10000 : 10000000; }
int roundCount() { return bench::smokeRun() ? 2 : 9; }

std::string h5pyScript(uint64_t n, bool extendible) {
  const std::string layout = extendible ? ", chunks=(min(max(n, 100), 100000),), maxshape=(None,)" : "";
  return bench::pythonBaselineScript(
      n,
      "import h5py\n"
      "fields = {'auxin0': auxin0, 'auxin1': auxin1, 'frequency': frequency, 'phase': phase, 'x': x, 'y': y,\n"
      "          'dio': dio, 'timestamp': timestamp, 'trigger': trigger}\n",
      "    with h5py.File(path, 'w') as f:\n"
      "        g = f.create_group('/000/dev1/demods/0/sample')\n"
      "        for name, values in fields.items():\n"
      "            g.create_dataset(name, data=values" + layout + ")\n");
}

// One round of ours: the file of round k, and its removal.
void writeFile(const fs::path& folder, CoreNodeTree& tree, int k) {
  HDF5Interface writer(folder.string(), "bench", static_cast<uint64_t>(k), "bench", DeviceType(), 0, false, 0);
  writer.write(tree);
}

void removeFile(const fs::path& folder, int k) {
  fs::remove_all(folder / appendSequenceSuffix("bench", static_cast<uint64_t>(k)));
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
  const fs::path script = folder / "h5py_bench.py";
  bench::writeText(script, h5pyScript(n, extendible));
  bench::reportWriteRounds(state, folder, n, "h5py", [&](bench::Rounds& rounds) {
    bench::Baseline h5py({"/usr/bin/python3", script.string()}, std::chrono::seconds(120));
    h5py.awaitReady();
    for (auto _ : state) {
      rounds.run(
          roundCount(), [&](int k) { writeFile(folder, tree, k); }, [&](int k) { removeFile(folder, k); },
          [&](int) {
            const bench::Baseline::Seconds s = h5py.run((folder / "h5py.h5").string());
            fs::remove(folder / "h5py.h5");
            return s;
          });
    }
  });
}
BENCHMARK(BM_Hdf5WriteDemodSamples)->ArgName("extendible")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Hdf5WriteBound(benchmark::State& state) {
  const uint64_t n = sampleCount();
  const fs::path folder = fs::temp_directory_path() / fs::unique_path("quvane-hdf5-bound-%%%%-%%%%");
  fs::create_directories(folder);
  auto node = bench::demodNode(n);
  node->setChunked(true);
  node->lastChunk().header->created_timestamp = 1000;
  CoreNodeTree tree;
  tree["/dev1/demods/0/sample"] = node;
  // The file's integer fields are 8 bytes wide, as h5py's arrays.
  bench::runGatherControl(
      state, folder, node->lastChunk().samples, 8, roundCount(), [&](int k) { writeFile(folder, tree, k); },
      [&](int k) { removeFile(folder, k); });
}
BENCHMARK(BM_Hdf5WriteBound)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
