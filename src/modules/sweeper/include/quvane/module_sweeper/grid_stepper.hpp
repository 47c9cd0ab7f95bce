#pragma once

// Walks a sweep's grid: writes the node settings of one grid point to the device and then
// announces the point through `gridPointIndex`, which runs every part that follows the grid.

#include <cstdint>

namespace quvane {

class ClientSession;

namespace detail {

struct ConstFenvikSweeperParameters;
struct FenvikSweeperParameters;

class GridStepper {
 public:
  /// Applies grid point 0 and announces it.
  GridStepper(ClientSession& session, const ConstFenvikSweeperParameters& constParameters,
              FenvikSweeperParameters& parameters);

  /// Applies the next point unless the last one is done, then announces the next index (the grid
  /// size after the last point).
  void advance();

 private:
  void applyGridPoint(uint64_t index);

  ClientSession* session_;
  const ConstFenvikSweeperParameters* constParameters_;
  FenvikSweeperParameters* parameters_;
};

}  // namespace detail
}  // namespace quvane
