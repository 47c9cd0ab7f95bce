// Waveform functions that build a new waveform from registered ones: concatenation, sums and
// products, interleaving, scaling, cutting, reversal, a recursive filter and rotation. They
// read the sources and never change them; a placeholder source reads as zeros.

#include <algorithm>
#include <deque>

#include "function_support.hpp"
#include "quvane/kadrel_planner/waveform_generator.hpp"
#include "quvane/kadrel_waves/wavetable.hpp"

namespace quvane::kadrel {

using detail::holdsNoData;
using detail::label;

namespace {

void orInto(std::vector<uint8_t>& accumulator, const std::vector<uint8_t>& bits) {
  for (size_t c = 0; c < accumulator.size() && c < bits.size(); ++c) {
    accumulator[c] |= bits[c];
  }
}

// The signal's data with a placeholder's zeros spelled out; `storage` keeps such copies alive.
const Signal& materialised(const Signal& signal, std::deque<Signal>& storage) {
  if (!signal.placeholder) return signal;
  storage.push_back(signal);
  storage.back().materialise();
  return storage.back();
}

// A waveform argument of join, add or multiply by name, its file read if it has one.
WaveformPtr listedWave(Wavetable& wavetable, const std::string& name, const std::string& function, size_t p) {
  auto waveform = wavetable.getWaveform(name);
  if (!waveform) {
    throw WaveformGeneratorValueException(ErrorMessages::format(87, function, name), static_cast<int64_t>(p));
  }
  wavetable.loadWaveformFile(waveform);
  return waveform;
}

// The waveforms join, add and multiply collect, with their common channel count and marker bits.
struct WaveList {
  std::vector<WaveformPtr> waves;
  std::vector<size_t> positions;
  uint16_t channels = 0;
  std::vector<uint8_t> accumulator;
  bool allPlaceholders = true;

  // `refixAtSecond`: a first waveform without channels leaves the count to the second (join).
  void add(const WaveformPtr& waveform, size_t p, const std::string& function, bool refixAtSecond) {
    const Signal& signal = waveform->signal;
    if (p == 1 || (refixAtSecond && p == 2 && channels == 0)) {
      channels = signal.channels;
      accumulator.assign(channels, 0);
    } else if (signal.channels != channels) {
      // Also where no channel count is fixed yet: samples without channels cannot be framed.
      throw WaveformGeneratorValueException(
          ErrorMessages::format(223, function, waveform->name, signal.channels, channels), static_cast<int64_t>(p));
    }
    orInto(accumulator, signal.markerBits);
    allPlaceholders = allPlaceholders && signal.placeholder;
    waves.push_back(waveform);
    positions.push_back(p);
  }
};

void warnOnOverflow(const WaveformGenerator& generator, bool overflow, const std::string& function) {
  if (overflow) generator.warningCallback(ErrorMessages::format(81, function));
}

}  // namespace

Signal WaveformGenerator::join(const Arguments& args) {
  const std::string function = "join";
  detail::requireAtLeast(function, args.size(), 2);
  WaveList list;
  uint64_t total = 0;
  uint32_t interpolation = 0;
  for (size_t p = 1; p <= args.size(); ++p) {
    const Value& arg = args[p - 1];
    if (arg.kind() != Value::kindString) {
      if (p <= 2) {
        throw WaveformGeneratorException(ErrorMessages::text(86));
      }
      interpolation = toLengthArg(arg, label(p, "interpolation length"), static_cast<int32_t>(p), function);
      total += interpolation;
      break;
    }
    const auto waveform = listedWave(*wavetable, arg.toString(), function, p);
    total += waveform->signal.length;
    list.add(waveform, p, function, true);
  }
  if (list.allPlaceholders) {
    return Signal::makePlaceholder(total, list.accumulator);
  }
  const auto& waves = list.waves;
  const auto& positions = list.positions;
  Signal out(total, list.accumulator);
  std::deque<Signal> storage;
  for (size_t w = 0; w < waves.size(); ++w) {
    out.append(waves[w]->signal);
    if (interpolation == 0 || w + 1 == waves.size()) continue;
    const size_t c = out.channels;
    // The seam reads the frame before it and the frame after it; both must exist.
    if (c == 0 || out.samples.size() < c) {
      throw WaveformGeneratorValueException(holdsNoData(function, waves[w]->name), static_cast<int64_t>(positions[w]));
    }
    const Signal& next = materialised(waves[w + 1]->signal, storage);
    if (next.length == 0 || next.samples.size() < c) {
      throw WaveformGeneratorValueException(holdsNoData(function, waves[w + 1]->name),
                                            static_cast<int64_t>(positions[w + 1]));
    }
    const auto lastAt = static_cast<std::ptrdiff_t>(out.samples.size() - c);
    const std::vector<double> last(out.samples.begin() + lastAt, out.samples.end());
    const std::vector<uint8_t> lastMarkers(out.markers.begin() + lastAt, out.markers.end());
    const std::vector<double> first(next.samples.begin(), next.samples.begin() + static_cast<std::ptrdiff_t>(c));
    const std::vector<uint8_t> firstMarkers(next.markers.begin(), next.markers.begin() + static_cast<std::ptrdiff_t>(c));
    out.append(Signal::interpolate(interpolation, last, first, firstMarkers, lastMarkers));
  }
  return out;
}

Signal WaveformGenerator::sumOrProduct(const Arguments& args, const std::string& function, bool product) {
  detail::requireAtLeast(function, args.size(), 2);
  WaveList list;
  uint64_t total = 0;
  for (size_t p = 1; p <= args.size(); ++p) {
    const Value& arg = args[p - 1];
    if (arg.kind() != Value::kindString) {
      throw WaveformGeneratorException(ErrorMessages::format(79, function));
    }
    const auto waveform = listedWave(*wavetable, arg.toString(), function, p);
    total = std::max(total, waveform->signal.length);
    list.add(waveform, p, function, false);
  }
  if (list.allPlaceholders) {
    return Signal::makePlaceholder(total, list.accumulator);
  }
  std::deque<Signal> storage;
  std::vector<const Signal*> sources;
  for (const auto& waveform : list.waves) {
    sources.push_back(&materialised(waveform->signal, storage));
  }
  Signal out(total, list.accumulator);
  const uint64_t entries = total * list.channels;
  bool overflow = false;
  for (uint64_t e = 0; e < entries; ++e) {
    double s = product ? 1.0 : 0.0;
    uint8_t m = product ? 1 : 0;
    for (const Signal* source : sources) {
      const bool has = e < source->samples.size();
      if (product) {
        if (has) {
          s = s * source->samples[e];
          m = static_cast<uint8_t>((source->markers[e] * m) % 256);
          overflow = overflow || s > 1 || s < -1;
        } else {
          s = 0.0;
          m = 0;
        }
      } else if (has) {
        s = s + source->samples[e];
        m = static_cast<uint8_t>(m | source->markers[e]);
        overflow = overflow || s > 1 || s < -1;
      }
    }
    out.push(m, s);
  }
  warnOnOverflow(*this, overflow, function);
  return out;
}

Signal WaveformGenerator::add(const Arguments& args) { return sumOrProduct(args, "add", false); }

Signal WaveformGenerator::multiply(const Arguments& args) { return sumOrProduct(args, "multiply", true); }

Signal WaveformGenerator::interleave(const Arguments& args) {
  Signal out = interleaveSignals(args);
  // One channel of every channel's entries: files are read into it.
  if (out.inFiles()) out.materialise();
  const uint8_t firstBits = out.markerBits.empty() ? 0 : out.markerBits.front();
  // A placeholder has no entries to count: its single channel holds every channel's frames.
  out.length = out.placeholder ? out.length * out.channels : out.samples.size();
  out.channels = 1;
  out.markerBits.assign(1, firstBits);
  return out;
}

Signal WaveformGenerator::scale(const Arguments& args) {
  const std::string function = "scale";
  detail::requireCount(function, args.size(), 2, 2, 2);
  const auto waveform = getWaveArg(args[0], "1 (wave)", 1, function);
  const double factor = toDoubleArg(args[1], "2 (factor)", function);
  const Signal& source = waveform->signal;
  if (source.placeholder) {
    return Signal::makePlaceholder(source.length, source.markerBits);
  }
  Signal out(source.length, source.markerBits);
  const uint64_t entries = std::min<uint64_t>(source.length * source.channels, source.samples.size());
  bool overflow = false;
  for (uint64_t e = 0; e < entries; ++e) {
    const double v = source.samples[e] * factor;
    out.push(source.markers[e], v);
    overflow = overflow || v > 1 || v < -1;
  }
  warnOnOverflow(*this, overflow, function);
  return out;
}

Signal WaveformGenerator::cut(const Arguments& args) {
  const std::string function = "cut";
  detail::requireCount(function, args.size(), 3, 3, 3);
  const auto waveform = getWaveArg(args[0], "1 (wave)", 1, function);
  const uint32_t from = toUintArg(args[1], "2 (from)", 2, function);
  const uint32_t to = toUintArg(args[2], "3 (to)", 3, function);
  const Signal& source = waveform->signal;
  const auto frames = static_cast<uint32_t>(source.length);
  if (from >= frames) {
    throw WaveformGeneratorValueException(ErrorMessages::format(85, "2 (from)", function), 2);
  }
  if (to >= frames) {
    throw WaveformGeneratorValueException(ErrorMessages::format(85, "3 (to)", function), 3);
  }
  if (from == to) {
    Signal empty;
    empty.placeholder = source.placeholder;
    return empty;
  }
  const uint32_t low = std::min(from, to);
  const uint32_t high = std::max(from, to);
  if (source.placeholder) {
    return Signal::makePlaceholder(uint64_t{high} - low + 1, source.markerBits);
  }
  const uint64_t c = source.channels;
  const auto begin = static_cast<std::ptrdiff_t>(low * c);
  const auto end = static_cast<std::ptrdiff_t>((uint64_t{high} + 1) * c);
  Signal out(std::vector<double>(source.samples.begin() + begin, source.samples.begin() + end),
             std::vector<uint8_t>(source.markers.begin() + begin, source.markers.begin() + end), source.markerBits);
  return from < to ? out : out.reversed();
}

Signal WaveformGenerator::flip(const Arguments& args) {
  const std::string function = "flip";
  detail::requireCount(function, args.size(), 1, 1, 1);
  return getWaveArg(args[0], "1 (waveform)", 1, function)->signal.reversed();
}

Signal WaveformGenerator::filter(const Arguments& args) {
  const std::string function = "filter";
  // Reading three coefficient and input waves needs three arguments; more are ignored.
  detail::requireAtLeast(function, args.size(), 3);
  const auto bWave = getWaveArg(args[0], "1 (b)", 1, function);
  const auto aWave = getWaveArg(args[1], "2 (a)", 2, function);
  const auto xWave = getWaveArg(args[2], "3 (x)", 3, function);
  std::deque<Signal> storage;
  const std::vector<double>& b = materialised(bWave->signal, storage).samples;
  const std::vector<double>& a = materialised(aWave->signal, storage).samples;
  const Signal& x = materialised(xWave->signal, storage);
  if (a.empty()) throw WaveformGeneratorValueException("wave a needs at least one sample", 0);
  if (a[0] == 0) throw WaveformGeneratorValueException("first element of wave a can't be zero", 0);
  if (b.empty()) throw WaveformGeneratorValueException("wave b needs at least one sample", 0);
  if (x.channels != 1) throw WaveformGeneratorValueException("the filter function just supports one channel waveforms", 0);
  if (x.length == 0) return xWave->signal;
  const size_t n = x.samples.size();
  std::vector<double> y(n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    for (size_t k = 1; k < a.size() && k <= i; ++k) {
      y[i] = y[i] - a[k] * y[i - k];
    }
    for (size_t k = 0; k < b.size() && k <= i; ++k) {
      y[i] = b[k] * x.samples[i - k] + y[i];
    }
    y[i] = y[i] / a[0];
  }
  return Signal(y, 1);
}

Signal WaveformGenerator::circshift(const Arguments& args) {
  const std::string function = "circshift";
  detail::requireCount(function, args.size(), 2, 2, 2);
  const auto waveform = getWaveArg(args[0], "1 (wave)", 1, function);
  const uint32_t n = toUintArg(args[1], "2 (n)", 2, function);
  const Signal& source = waveform->signal;
  if (source.placeholder) {
    return source;
  }
  const uint64_t entries = source.samples.size();
  // Rotating nothing would take the count modulo zero.
  if (entries == 0) {
    throw WaveformGeneratorValueException(holdsNoData(function, waveform->name), 1);
  }
  const uint32_t wrapped = n * static_cast<uint32_t>(source.channels);
  const auto k = static_cast<std::ptrdiff_t>(wrapped % entries);
  std::vector<double> samples(entries);
  std::vector<uint8_t> markers(entries);
  std::rotate_copy(source.samples.begin(), source.samples.begin() + k, source.samples.end(), samples.begin());
  std::rotate_copy(source.markers.begin(), source.markers.begin() + k, source.markers.end(), markers.begin());
  return Signal(samples, markers, source.markerBits);
}

}  // namespace quvane::kadrel
