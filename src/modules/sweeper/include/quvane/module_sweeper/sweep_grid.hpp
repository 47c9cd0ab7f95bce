#pragma once

// The values a sweep visits: linear or logarithmic grids, their reorderings for the scan modes, and
// the device node settings that realise each grid value (several for a multiband oscillator).

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "quvane/module_sweeper/rf_band_plan.hpp"

namespace quvane {

/// One node setting of a grid point; the alternative decides between an integer and a double set.
struct GridNodeSetting {
  /// Relative to the device.
  std::string path;
  std::variant<uint64_t, double> value;

  bool operator==(const GridNodeSetting&) const = default;
};

/// Per grid point, in grid order, the settings applied in order.
using GridNodeSettings = std::vector<std::vector<GridNodeSetting>>;

/// QVAPIException "At least two samples must be recorded in a sweep." below 2.
void checkValidNumPoints(uint64_t count);
std::vector<double> makeLinearGrid(uint64_t count, double start, double stop);
/// Start floored at 1e-15 and stop at 1e-12; a negative bound raises QVAPIException.
std::vector<double> makeLogarithmicGrid(uint64_t count, double start, double stop);
std::vector<double> reverseGrid(std::vector<double> grid);
/// There and back: n points become 2n - 1.
std::vector<double> bidirectionalGrid(std::vector<double> grid);
/// First, last, then breadth-first bisection of the inner points.
std::vector<double> binaryOrderGrid(const std::vector<double>& grid);

/// The scan modes of the "scan" parameter.
enum class ScanMode : int64_t { sequential = 0, binary = 1, bidirectional = 2, reverse = 3 };
/// The grid reordered for a scan mode; other values keep it.
std::vector<double> orderGridForScan(std::vector<double> grid, int64_t scan);

/// One setting (relative grid node, value) per point, or for a grid node
/// multiband/sigins/N/oscs/M the RF path switches, synthesizer centre and oscillator offset that
/// reach each value through the band plan.
GridNodeSettings makeGridNodeSettings(const std::vector<double>& grid, const std::string& gridNode,
                                      const std::vector<RfBand>& bands);

}  // namespace quvane
