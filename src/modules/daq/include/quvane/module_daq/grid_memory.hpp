#pragma once

// What the data acquisition module's grids take, all signals and the history together, and the
// bound they are held to. The figures per cell and per column were measured on a whole
// acquisition read through the C library with saving on read: the grid, its accumulator, the copy
// a read leaves and the reader's own, the save's copy and the writer's arrays for every cell of
// every signal; the samples of a row's span and the row records on their way to the grid for every
// column of every node.

#include <cstdint>
#include <string>

namespace quvane::daq {

/// What the module's grids may take together.
inline constexpr uint64_t kMaxGridMemoryBytes = uint64_t{1} << 31;
/// One cell of one signal's grid while it is filled, read and saved.
inline constexpr uint64_t kGridCellBytes = 176;
/// One more grid kept in the history: its cells, the reader's copy and the save's.
inline constexpr uint64_t kHistoryCellBytes = 112;
/// One column of one recorded node: its samples and its row records.
inline constexpr uint64_t kNodeColumnBytes = 320;

/// What is recorded into the grids: user signals and the nodes they come from.
struct GridLoad {
  uint64_t signals = 0;
  uint64_t nodes = 0;
};

/// The memory of a grid of `rows` × `columns` for the load (at least one signal of one node);
/// saturates instead of wrapping.
uint64_t gridMemoryBytes(uint64_t rows, uint64_t columns, GridLoad load);

/// Grids the history can keep, the one being filled included, within kMaxGridMemoryBytes: at least 1.
uint64_t gridsWithinMemory(uint64_t rows, uint64_t columns, GridLoad load);

/// Rows cut and on their way to the grids at once, at least 5: their records (a timestamp and a
/// value of every signal for every column of every node) take at most an eighth of
/// kMaxGridMemoryBytes, which the columns' bytes above count on.
uint64_t rowsWithinMemory(uint64_t columns, GridLoad load);

/// QVAPIException (0x801F) when the grid takes more than kMaxGridMemoryBytes, naming the rows and
/// columns parameters with their values, the signals and the bytes.
void refuseOversizedGrids(uint64_t rows, uint64_t columns, GridLoad load);

}  // namespace quvane::daq
