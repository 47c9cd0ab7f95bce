// Writing rows into a grid chunk: scan direction, repetition restart, waterfall order, the cell
// operations and preview rows, each against the cells a hand-made grid must show.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "quvane/module_daq/grid_rows.hpp"
#include "quvane/module_daq/signal_selection.hpp"
#include "quvane/module_daq/trigger_metadata.hpp"

namespace quvane::detail {
namespace {

struct Grid {
  Grid(uint64_t rows, uint64_t cols, uint64_t reps) : shape{rows, cols, reps}, acc(rows, cols) {
    acc.reset();
    chunk.samples.assign(rows * cols, CoreDouble{0, std::nan("")});
  }
  /// Writes values 10 * row + column (+ offset) of timestamps 100 + column into grid row `row`.
  bool write(uint64_t row, int32_t direction, bool waterfall, bool writeAll, double offset = 0, bool preview = false) {
    NodeTrigMetaData nodeRow(1, shape.columns);
    nodeRow.setPreview(preview);
    for (uint64_t c = 0; c < shape.columns; ++c) nodeRow.timestamps()[c] = 100 + c;
    const uint64_t out = prepareGridRow(waterfall, writeAll, row, shape, chunk, acc, nodeRow);
    bool done = false;
    for (uint64_t c = 0; c < shape.columns; ++c) {
      done = setGridCell(out, direction, c, shape, chunk, acc, 10.0 * row + c + offset, nodeRow, sig, row, writeAll) ||
             done;
    }
    return done;
  }
  std::vector<double> values() const {
    std::vector<double> out;
    for (const auto& s : chunk.samples) out.push_back(s.value);
    return out;
  }

  GridShape shape;
  GridAccumulator acc;
  qvDataChunk<CoreDouble> chunk;
  DataAcquisitionModuleSigInfo sig;
};

TEST(GridRows, DirectionsPlaceColumns) {
  struct Case {
    int32_t direction;
    std::vector<double> cells;
  };
  const Case cases[] = {
      {0, {0, 1, 2, 10, 11, 12}},
      {1, {2, 1, 0, 12, 11, 10}},
      {2, {0, 1, 2, 12, 11, 10}},  // even rows forward, odd rows reversed
  };
  for (const Case& c : cases) {
    Grid g(2, 3, 1);
    EXPECT_TRUE(g.write(0, c.direction, false, true));
    EXPECT_TRUE(g.write(1, c.direction, false, true));
    EXPECT_EQ(g.values(), c.cells) << "direction " << c.direction;
    // The timestamp follows its value, not the target column.
    EXPECT_EQ(g.chunk.samples[c.direction == 1 ? 2 : 0].timestamp, 100u);
  }
}

TEST(GridRows, OperationsCombineRepetitions) {
  struct Case {
    bool avg, std, pwr;
    double cell0;  // column 0 after values 0, 3, 6 with writeAll
  };
  const Case cases[] = {
      {false, false, false, 6},
      {true, false, false, 3},
      {false, true, false, 3},  // sample deviation of 0, 3, 6
      {false, false, true, 36},
      {true, false, true, 15},  // mean of 0, 9, 36
  };
  for (const Case& c : cases) {
    Grid g(1, 2, 3);
    g.sig.isAvg = c.avg;
    g.sig.isStd = c.std;
    g.sig.isPwr = c.pwr;
    EXPECT_FALSE(g.write(0, 0, false, true, 0));
    EXPECT_FALSE(g.write(0, 0, false, true, 3));
    EXPECT_TRUE(g.write(0, 0, false, true, 6));
    EXPECT_DOUBLE_EQ(g.values()[0], c.cell0) << c.avg << c.std << c.pwr;
    // A fourth pass starts the row over.
    EXPECT_FALSE(g.write(0, 0, false, true, 1));
    EXPECT_EQ(g.acc.statistics()[0].count(), 1u);
  }
}

TEST(GridRows, WithoutWriteAllACellShowsOnlyOnCompletion) {
  Grid g(1, 2, 2);
  g.write(0, 0, false, false, 5);
  EXPECT_TRUE(std::isnan(g.values()[0]));
  g.write(0, 0, false, false, 7);
  EXPECT_EQ(g.values()[0], 7);
}

TEST(GridRows, WaterfallPutsTheNewestCompletedRowOnTop) {
  Grid g(3, 2, 1);
  g.write(0, 0, true, false, 1);
  g.write(0, 0, true, false, 2);
  g.write(0, 0, true, false, 3);
  const std::vector<double> expected{3, 4, 2, 3, 1, 2};
  EXPECT_EQ(g.values(), expected);
}

TEST(GridRows, PreviewRowsNeverAccumulate) {
  Grid g(1, 2, 2);
  EXPECT_FALSE(g.write(0, 0, false, true, 4, true));
  EXPECT_EQ(g.values()[0], 4);
  EXPECT_EQ(g.acc.statistics()[0].count(), 0u);
}

TEST(GridRows, CellsOutsideTheAccumulatorAreRefused) {
  Grid g(1, 2, 1);
  NodeTrigMetaData nodeRow(1, 2);
  EXPECT_FALSE(setGridCell(0, 0, 0, g.shape, g.chunk, g.acc, 1.0, nodeRow, g.sig, 5, true));
  EXPECT_TRUE(std::isnan(g.values()[0]));
}

TEST(GridRows, ARowWritesAsItsCellsDo) {
  // The acquisition writes whole rows; each case runs three passes over two rows both ways and
  // compares cells, timestamps, statistics and the completion answers.
  struct Case {
    int32_t direction;
    uint64_t reps;
    bool avg, std, pwr, writeAll, preview;
    size_t valueCount;  // columns past it are NaN
  };
  const Case cases[] = {
      {0, 1, false, false, false, true, false, 4},  {1, 1, false, false, false, true, false, 4},
      {2, 2, true, false, false, false, false, 4},  {0, 3, false, true, false, true, false, 4},
      {2, 2, false, false, true, false, false, 4},  {0, 2, true, false, false, true, true, 4},
      {1, 2, false, false, false, true, false, 2},  {0, 1, false, false, false, false, false, 0},
  };
  for (const Case& c : cases) {
    Grid byCell(2, 4, c.reps);
    Grid byRow(2, 4, c.reps);
    for (Grid* g : {&byCell, &byRow}) {
      g->sig.isAvg = c.avg;
      g->sig.isStd = c.std;
      g->sig.isPwr = c.pwr;
    }
    for (int pass = 0; pass < 3; ++pass) {
      for (uint64_t row = 0; row < 2; ++row) {
        NodeTrigMetaData nodeRow(1, 4);
        nodeRow.setPreview(c.preview);
        std::vector<double> values;
        for (uint64_t col = 0; col < 4; ++col) {
          nodeRow.timestamps()[col] = 1000 * pass + 10 * row + col;
          if (col < c.valueCount) values.push_back(1.5 * pass + 10.0 * row - static_cast<double>(col));
        }
        const uint64_t outCell = prepareGridRow(false, c.writeAll, row, byCell.shape, byCell.chunk, byCell.acc, nodeRow);
        bool cellDone = false;
        for (uint64_t col = 0; col < 4; ++col) {
          const double v = col < values.size() ? values[col] : std::nan("");
          cellDone = setGridCell(outCell, c.direction, col, byCell.shape, byCell.chunk, byCell.acc, v, nodeRow,
                                 byCell.sig, row, c.writeAll) ||
                     cellDone;
        }
        const uint64_t outRow = prepareGridRow(false, c.writeAll, row, byRow.shape, byRow.chunk, byRow.acc, nodeRow);
        const bool rowDone = setGridRow(outRow, c.direction, byRow.shape, byRow.chunk, byRow.acc, values, nodeRow,
                                        byRow.sig, row, c.writeAll);
        EXPECT_EQ(rowDone, cellDone) << "case " << (&c - cases) << " pass " << pass << " row " << row;
      }
    }
    for (size_t i = 0; i < byCell.chunk.samples.size(); ++i) {
      const CoreDouble& a = byCell.chunk.samples[i];
      const CoreDouble& b = byRow.chunk.samples[i];
      EXPECT_EQ(a.timestamp, b.timestamp) << "case " << (&c - cases) << " cell " << i;
      EXPECT_TRUE(a.value == b.value || (std::isnan(a.value) && std::isnan(b.value)))
          << "case " << (&c - cases) << " cell " << i << ": " << a.value << " vs " << b.value;
      EXPECT_EQ(byCell.acc.statistics()[i].count(), byRow.acc.statistics()[i].count());
    }
  }
}

TEST(TimestampRing, ResizingKeepsTheNewestSnapshotsOldestFirst) {
  // Slot `index` holds the oldest snapshot; the values say their age order (1 oldest).
  struct Case {
    std::vector<uint64_t> ring;
    uint64_t index;
    size_t length;
    std::vector<uint64_t> kept;
    uint64_t indexAfter;
  };
  const Case cases[] = {
      {{30, 40, 10, 20}, 2, 2, {30, 40}, 0},      // 5 buffers to 3, index 2
      {{30, 40, 10, 20}, 2, 1, {40}, 0},
      {{20, 30, 40, 10}, 3, 2, {30, 40}, 0},      // index beyond the new length
      {{10, 20, 30, 40}, 0, 3, {20, 30, 40}, 0},
      {{30, 10, 20}, 1, 5, {30, 10, 20, 1, 1}, 1},  // growing keeps the index
  };
  for (const Case& c : cases) {
    std::vector<uint64_t> ring = c.ring;
    uint64_t index = c.index;
    resizeTimestampRing(ring, index, c.length);
    EXPECT_EQ(ring, c.kept) << "index " << c.index << " length " << c.length;
    EXPECT_EQ(index, c.indexAfter);
  }
}

}  // namespace
}  // namespace quvane::detail
