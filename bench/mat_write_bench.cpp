// Writing demodulator samples as a MAT file against Octave's own `save -v6` of the same variables
// (the same uncompressed Level 5 format). One octave-cli process loads our first file once, then
// saves its variables whenever asked, timing only the save; its rounds interleave with ours.
// Prints Octave's seconds / ours per round (above 1: faster than Octave): the median of the warm
// rounds with min and max, the cold first round, and the same ratio of CPU seconds. The files go
// to the temporary folder (TMPDIR).
// A control, BM_MatWriteBound: the same file against the plainest write of its values' bytes from
// nine resident columns, with the gather of the records into columns timed alone beside it: what
// Octave, whose variables are columns, does not need to do.

#include <benchmark/benchmark.h>

#include <chrono>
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
int roundCount() { return bench::smokeRun() ? 2 : 9; }

void BM_MatWriteDemodSamples(benchmark::State& state) {
  const uint64_t n = sampleCount();
  const fs::path folder = fs::temp_directory_path() / fs::unique_path("quvane-mat-bench-%%%%-%%%%");
  fs::create_directories(folder);
  CoreNodeTree tree;
  tree["/dev1/demods/0/sample"] = bench::demodNode(n);
  MATInterface writer(folder.string(), "bench", 0, 0, nodeToMAT);
  bench::reportWriteRounds(state, folder, n, "octave_save_v6", [&](bench::Rounds& rounds) {
    // Octave saves the variables it loads from our file: the same names, classes and values.
    const std::string variables = (folder / "variables.mat").string();
    {
      MATInterface first(folder.string(), "variables", 0, 0, nodeToMAT);
      const std::string path = first.nextFilePath();
      first.write(tree);
      fs::rename(path, variables);
    }
    bench::Baseline octave(
        {"octave-cli", "--norc", "--no-history", "--no-window-system", "--eval",
         "S = load('" + variables +
             "'); disp('ready'); fflush(stdout);"
             " while true; p = fgetl(stdin); if ~ischar(p), break; end; if isempty(p), continue; end;"
             " t = tic; c = cputime; save('-v6', p, '-struct', 'S');"
             " printf('%.6f %.6f\\n', toc(t), cputime - c); fflush(stdout); end"},
        std::chrono::seconds(120));
    octave.awaitReady();
    std::string written;
    for (auto _ : state) {
      rounds.run(
          roundCount(),
          [&](int) {
            written = writer.nextFilePath();
            writer.write(tree);
          },
          [&](int) { fs::remove(written); },
          [&](int) {
            const bench::Baseline::Seconds s = octave.run((folder / "octave.mat").string());
            fs::remove(folder / "octave.mat");
            return s;
          });
    }
  });
}
BENCHMARK(BM_MatWriteDemodSamples)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MatWriteBound(benchmark::State& state) {
  const uint64_t n = sampleCount();
  const fs::path folder = fs::temp_directory_path() / fs::unique_path("quvane-mat-bound-%%%%-%%%%");
  fs::create_directories(folder);
  auto node = bench::demodNode(n);
  CoreNodeTree tree;
  tree["/dev1/demods/0/sample"] = node;
  MATInterface writer(folder.string(), "bench", 0, 0, nodeToMAT);
  std::string written;
  // The file's integer fields are 4 bytes wide, as the variables Octave saves.
  bench::runGatherControl(
      state, folder, node->lastChunk().samples, 4, roundCount(),
      [&](int) {
        written = writer.nextFilePath();
        writer.write(tree);
      },
      [&](int) { fs::remove(written); });
}
BENCHMARK(BM_MatWriteBound)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
