#include "quvane/kadrel_backend/delay.hpp"

#include <locale>
#include <sstream>

#include "quvane/foundation/logging.hpp"

namespace quvane::kadrel {

namespace {

bool isBound(int32_t kind) { return kind == delayAbout || kind == delayAtLeast; }

}  // namespace

Delay operator+(const Delay& x, const Delay& y) {
  const int64_t sum = x.min + y.min;
  if (x.kind == y.kind) {
    return {sum, x.max + y.max, x.kind};
  }
  if (x.kind == delayRange && (y.kind == delayExact || y.kind == delayAtLeast)) {
    return {sum, x.max + y.min, delayRange};
  }
  // The upper end of the sum is taken from x's min: an exact or open-ended start adds no
  // spread of its own to the range that follows.
  if (y.kind == delayRange && (x.kind == delayExact || x.kind == delayAtLeast)) {
    return {sum, x.min + y.max, delayRange};
  }
  if (x.kind == delayExact && isBound(y.kind)) {
    return {sum, 0, y.kind};
  }
  if (isBound(x.kind) && y.kind == delayExact) {
    return {sum, 0, x.kind};
  }
  if (isBound(x.kind) && isBound(y.kind)) {
    return {sum, 0, delayAbout};
  }
  // An estimate swallows a range at its middle.
  if (x.kind == delayAbout && y.kind == delayRange) {
    return {x.min + (y.min + y.max) / 2, 0, delayAbout};
  }
  if (x.kind == delayRange && y.kind == delayAbout) {
    return {y.min + (x.min + x.max) / 2, 0, delayAbout};
  }
  QV_LOG(debug) << "Delay + Delay: unexpected combination";
  return {};
}

std::string formatCycles(int64_t cycles, int32_t cyclePicoseconds) {
  const int64_t t = cycles * static_cast<int64_t>(cyclePicoseconds);
  if (t <= 999) {
    return std::to_string(t) + " ps";
  }
  struct Unit {
    int64_t upTo;
    double scale;
    const char* name;
  };
  static constexpr Unit units[] = {
      {999'999, 1e3, " ns"}, {999'999'999, 1e6, " us"}, {999'999'999'999, 1e9, " ms"}};
  double scale = 1e12;
  const char* name = " s";
  for (const Unit& unit : units) {
    if (t <= unit.upTo) {
      scale = unit.scale;
      name = unit.name;
      break;
    }
  }
  // The classic locale: a program-wide locale with a decimal comma must not reach the image.
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text.precision(3);
  text << static_cast<double>(t) / scale << name;
  return text.str();
}

std::optional<std::string> delayText(int64_t min, int64_t max, int64_t kind, int32_t cyclePicoseconds) {
  switch (kind) {
    case delayExact:
      return formatCycles(min, cyclePicoseconds);
    case delayRange:
      return formatCycles(min, cyclePicoseconds) + ".." + formatCycles(max, cyclePicoseconds);
    case delayAbout:
      return "~" + formatCycles(min, cyclePicoseconds);
    case delayAtLeast:
      return ">=" + formatCycles(min, cyclePicoseconds);
    default:
      return std::nullopt;
  }
}

}  // namespace quvane::kadrel
