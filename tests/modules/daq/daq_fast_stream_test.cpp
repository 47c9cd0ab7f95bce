// A stream that brings device time faster than wall time (a client catching up after a stall, a
// sender replaying from memory): the continuous rows that lie behind the history are cut, not
// dropped as a backlog, so that the grids fill and the acquisition finishes. A loaded machine may
// still have to drop rows to keep up; a grid with such a gap must then say so with its data-loss
// flag, never look contiguous.

#include <chrono>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "quvane/api_session/api_session.hpp"
#include "quvane/nodes/core_node_tree.hpp"
#include "quvane/nodes/qv_data.hpp"
#include "quvane/nodes/qv_data_double.hpp"
#include "quvane/test/eventually.hpp"
#include "replay_sender.hpp"

namespace quvane::test {
namespace {

TEST(DaqFastStream, ContinuousGridsFillFromAStreamFasterThanWallTime) {
  // 2048 ticks at 60 MHz apart: even a slow client receives tens of device seconds per second.
  constexpr uint64_t kTicks = 2048;
  constexpr int64_t kRows = 64;
  constexpr int64_t kCols = 16;
  constexpr int64_t kGrids = 2;
  bench::ReplaySender sender(4096, kTicks);
  ApiSession api;
  api.connect("127.0.0.1", sender.port(), QV_API_LEVEL6, "");
  const uint64_t handle = api.createModule("dataAcquisitionModule");
  const std::string signal = bench::ReplaySender::samplePath(0) + ".x";
  api.setModuleParameter<std::string>(handle, "device", "dev2345");
  api.setModuleParameter<int64_t>(handle, "type", 0);
  api.setModuleParameter<int64_t>(handle, "grid/cols", kCols);
  api.setModuleParameter<int64_t>(handle, "grid/rows", kRows);
  api.setModuleParameter<int64_t>(handle, "count", kGrids);
  api.setModuleParameter<int64_t>(handle, "historylength", kGrids);
  api.moduleSubscribe(handle, signal);
  api.moduleExecute(handle);
  ASSERT_TRUE(eventually([&] { return api.moduleFinished(handle); }, std::chrono::seconds(30)))
      << "the acquisition did not finish; progress " << api.moduleProgress(handle);

  CoreNodeTree tree;
  api.moduleRead(handle, tree);
  const auto found = tree.find(signal);
  ASSERT_NE(found, tree.end());
  const auto& grids = dynamic_cast<qvData<CoreDouble>&>(*found->second).chunkList();
  ASSERT_EQ(grids.size(), static_cast<size_t>(kGrids));
  size_t g = 0;
  int marked = 0;
  int gaps = 0;
  const CoreDouble* lastCell = nullptr;
  for (const auto& grid : grids) {
    marked += grid->continuousTime.data_loss ? 1 : 0;
    bool gap = lastCell != nullptr && grid->samples.front().timestamp - lastCell->timestamp != kTicks;
    for (size_t i = 1; i < grid->samples.size(); ++i) {
      gap = gap || grid->samples[i].timestamp - grid->samples[i - 1].timestamp != kTicks;
    }
    gaps += gap ? 1 : 0;
    lastCell = &grid->samples.back();
    ASSERT_EQ(grid->samples.size(), static_cast<size_t>(kRows * kCols));
    // Every cell is a sample, one column spacing after the one before, across the rows; a gap is
    // allowed only in a grid flagged with data loss.
    for (size_t i = 1; i < grid->samples.size(); ++i) {
      const uint64_t step = grid->samples[i].timestamp - grid->samples[i - 1].timestamp;
      if (step != kTicks) {
        ASSERT_TRUE(grid->continuousTime.data_loss)
            << "grid " << g << " has a gap of " << step << " ticks before cell " << i << " but no data loss";
        break;
      }
    }
    ++g;
  }
  // How often a loaded machine sheds rows here shows in the XML report.
  RecordProperty("grids_marked_with_data_loss", marked);
  RecordProperty("grids_with_a_gap", gaps);
  api.moduleClear(handle);
}

}  // namespace
}  // namespace quvane::test
