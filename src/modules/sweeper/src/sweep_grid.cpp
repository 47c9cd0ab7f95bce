#include "quvane/module_sweeper/sweep_grid.hpp"

#include <algorithm>
#include <cmath>
#include <deque>

#include "quvane/foundation/compiled_regex.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/text.hpp"
#include "quvane/module_sweeper/fenvik_paths.hpp"
#include "quvane/module_sweeper/sweeper_paths.hpp"

namespace quvane {

void checkValidNumPoints(uint64_t count) {
  if (count < 2) {
    QV_THROW(QVAPIException("At least two samples must be recorded in a sweep."));
  }
}

std::vector<double> makeLinearGrid(uint64_t count, double start, double stop) {
  checkValidNumPoints(count);
  const double step = (stop - start) / static_cast<double>(count - 1);
  std::vector<double> grid(count);
  for (uint64_t i = 0; i < count; ++i) {
    grid[i] = static_cast<double>(i) * step + start;
  }
  return grid;
}

std::vector<double> makeLogarithmicGrid(uint64_t count, double start, double stop) {
  checkValidNumPoints(count);
  if (start < 0.0 || stop < 0.0) {
    QV_THROW(QVAPIException("For negative grid values only linear sweeps are supported."));
  }
  const double a = std::log10(std::max(start, 1e-15));
  const double b = std::log10(std::max(stop, 1e-12));
  const double step = (b - a) / static_cast<double>(count - 1);
  std::vector<double> grid(count);
  for (uint64_t i = 0; i < count; ++i) {
    grid[i] = std::pow(10.0, static_cast<double>(i) * step + a);
  }
  return grid;
}

std::vector<double> reverseGrid(std::vector<double> grid) {
  std::reverse(grid.begin(), grid.end());
  return grid;
}

std::vector<double> bidirectionalGrid(std::vector<double> grid) {
  if (grid.size() < 2) {
    return grid;
  }
  const size_t n = grid.size();
  grid.reserve(2 * n - 1);
  for (size_t i = n - 1; i-- > 0;) {
    grid.push_back(grid[i]);
  }
  return grid;
}

std::vector<double> binaryOrderGrid(const std::vector<double>& grid) {
  if (grid.size() <= 2) {
    return grid;
  }
  std::vector<double> result{grid.front(), grid.back()};
  result.reserve(grid.size());
  struct Range {
    size_t first;
    size_t count;
  };
  std::deque<Range> queue{{1, grid.size() - 2}};
  while (!queue.empty()) {
    const Range range = queue.front();
    queue.pop_front();
    const size_t middle = (range.count - 1) / 2;
    result.push_back(grid[range.first + middle]);
    if (middle > 0) {
      queue.push_back({range.first, middle});
    }
    if (range.count - middle - 1 > 0) {
      queue.push_back({range.first + middle + 1, range.count - middle - 1});
    }
  }
  return result;
}

std::vector<double> orderGridForScan(std::vector<double> grid, int64_t scan) {
  switch (static_cast<ScanMode>(scan)) {
    case ScanMode::binary:
      return binaryOrderGrid(grid);
    case ScanMode::bidirectional:
      return bidirectionalGrid(std::move(grid));
    case ScanMode::reverse:
      return reverseGrid(std::move(grid));
    case ScanMode::sequential:
      break;
  }
  return grid;
}

namespace {

const CompiledRegex& multibandGridNodeRegex() {
  static const CompiledRegex regex("multiband/sigins/[0-9]/oscs/[0-9]");
  return regex;
}

// The character after the first occurrence of `marker` (the expression guarantees one digit).
std::string digitAfter(const std::string& path, const std::string& marker) {
  return path.substr(path.find(marker) + marker.size(), 1);
}

GridNodeSettings multibandGridNodeSettings(const std::vector<double>& grid, const std::string& relativeGridNode,
                                           const std::vector<RfBand>& bands) {
  const std::string channel = digitAfter(relativeGridNode, "sigins/");
  const std::string oscillator = digitAfter(relativeGridNode, "oscs/");
  const std::string synthesizerPath = detail::synthesizerCenterFrequencyPath(channel);
  const std::string oscillatorPath = detail::oscFrequencyPath(oscillator);
  const std::string outputPath = detail::rfPathNodePath(detail::RfSignal::output, channel);
  const std::string inputPath = detail::rfPathNodePath(detail::RfSignal::input, channel);

  const auto split = splitFrequencies(grid, bands);
  GridNodeSettings settings;
  settings.reserve(split.size());
  bool rf = false;
  for (size_t i = 0; i < split.size(); ++i) {
    const auto [center, offset] = split[i];
    std::vector<GridNodeSetting> point;
    const auto switchRfPath = [&](uint64_t on) {
      point.push_back({outputPath, on});
      point.push_back({inputPath, on});
      rf = on != 0;
    };
    if (i == 0) {
      switchRfPath(almostEqual(center, 0.0) ? 0 : 1);
      if (rf) point.push_back({synthesizerPath, center});
    } else if (!floatEqual(center, split[i - 1].first)) {
      if (!rf && !almostEqual(center, 0.0)) {
        switchRfPath(1);
      } else if (rf && almostEqual(center, 0.0)) {
        switchRfPath(0);
      }
      if (rf) point.push_back({synthesizerPath, center});
    }
    point.push_back({oscillatorPath, offset});
    settings.push_back(std::move(point));
  }
  return settings;
}

}  // namespace

GridNodeSettings makeGridNodeSettings(const std::vector<double>& grid, const std::string& gridNode,
                                      const std::vector<RfBand>& bands) {
  const std::string relative = relativeNodePath(gridNode);
  if (multibandGridNodeRegex().matchesWhole(relative)) {
    return multibandGridNodeSettings(grid, relative, bands);
  }
  GridNodeSettings settings;
  settings.reserve(grid.size());
  for (const double value : grid) {
    settings.push_back({GridNodeSetting{relative, value}});
  }
  return settings;
}

}  // namespace quvane
