// Writing demodulator samples as a MAT file against Octave's own `save -v6` of the same struct
// (the same uncompressed Level 5 format), both measured in the same run: octave-cli loads our file
// and times only its save. Prints the ratio ours / Octave; below 1 means faster than Octave.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "demod_write_support.hpp"
#include "quvane/files_mat/mat_interface.hpp"
#include "quvane/files_mat/mat_node_export.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "smoke_run.hpp"

namespace {

namespace fs = boost::filesystem;
using namespace quvane;

uint64_t sampleCount() { return bench::smokeRun() ? 10000 : 10000000; }

/// Seconds Octave's save -v6 takes for the variables of `file` (its start-up and the load are not
/// timed), or a negative value when octave-cli fails.
double octaveSaveSeconds(const fs::path& file, const fs::path& folder) {
  const std::string out = (folder / "octave.mat").string();
  const std::string command = "octave-cli --norc --no-history --no-window-system --eval \"S = load('" + file.string() +
                              "'); t = tic; save('-v6', '" + out + "', '-struct', 'S'); printf('%.6f\\n', toc(t));\" 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  double seconds = -1;
  if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
  if (pclose(pipe) != 0) seconds = -1;
  fs::remove(out);
  return seconds;
}

void BM_MatWriteDemodSamples(benchmark::State& state) {
  // Freed memory stays with the process, as Octave's arrays stay with it after its load: otherwise
  // our side alone would pay the machine's first touch of fresh pages (large on virtual machines).
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 28);
  const uint64_t n = sampleCount();
  const fs::path folder = fs::temp_directory_path() / fs::unique_path("quvane-mat-bench-%%%%-%%%%");
  fs::create_directories(folder);
  CoreNodeTree tree;
  tree["/dev1/demods/0/sample"] = bench::demodNode(n);
  MATInterface writer(folder.string(), "bench", 0, 0, nodeToMAT);
  double ours = 0;
  int64_t runs = 0;
  std::string lastFile;
  for (auto _ : state) {
    state.PauseTiming();
    if (!lastFile.empty()) fs::remove(lastFile);
    lastFile = writer.nextFilePath();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    writer.write(tree);
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
  }
  const double octave = octaveSaveSeconds(lastFile, folder);
  fs::remove_all(folder);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
  state.counters["samples"] = static_cast<double>(n);
  state.counters["ours_s"] = ours / static_cast<double>(runs);
  state.counters["octave_save_v6_s"] = octave;
  if (octave > 0) {
    state.counters["ratio_ours_to_octave"] = ours / static_cast<double>(runs) / octave;
  } else {
    state.SkipWithError("octave-cli did not run");
  }
}
BENCHMARK(BM_MatWriteDemodSamples)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
