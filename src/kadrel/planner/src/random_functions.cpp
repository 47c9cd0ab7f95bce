// The noise waveform functions. Uniform numbers are formed here from raw engine draws, as the
// language fixes them, so the samples do not depend on how a standard library shapes its
// distributions. The shared engine belongs to the calling thread: two compilations on two
// threads each run their own sequence.

#include <cmath>
#include <memory>

#include "function_support.hpp"
#include "quvane/foundation/callbacks.hpp"
#include "quvane/kadrel_front/global_resources.hpp"
#include "quvane/kadrel_planner/waveform_generator.hpp"

namespace quvane::kadrel {

namespace {

constexpr uint32_t cancelInterval = 65536;

// The minimal standard linear congruential engine; two draws make one uniform number.
class OwnUniform {
 public:
  double operator()() {
    const double d1 = static_cast<double>(draw() - 1);
    const double d2 = static_cast<double>(draw() - 1);
    return (d1 + d2 * range) / (range * range);
  }

 private:
  uint64_t draw() {
    state = state * 48271 % 2147483647;
    return state;
  }
  static constexpr double range = 2147483646.0;
  uint64_t state = 1;
};

// One 64-bit draw of the thread's engine, scaled into [0, 1] with rounding to nearest.
struct SharedUniform {
  double operator()() const { return static_cast<double>(getRandomEngine()()) * 0x1p-64; }
};

// Polar normal deviates with one cached partner value, fresh for every call of a function.
class Normal {
 public:
  Normal(double mean, double deviation) : mean_(mean), deviation_(deviation) {}

  template <class Uniform>
  double operator()(Uniform& uniform) {
    double z;
    if (cached_) {
      z = saved_;
      cached_ = false;
    } else {
      double x;
      double y;
      double s;
      do {
        x = 2 * uniform() - 1;
        y = 2 * uniform() - 1;
        s = x * x + y * y;
      } while (s > 1 || s == 0);
      const double f = std::sqrt(-2 * std::log(s) / s);
      saved_ = y * f;
      cached_ = true;
      z = x * f;
    }
    return z * deviation_ + mean_;
  }

 private:
  double mean_;
  double deviation_;
  double saved_ = 0;
  bool cached_ = false;
};

// Stops when the compilation is cancelled, asked once per 65536 samples.
class CancelCheck {
 public:
  explicit CancelCheck(const std::weak_ptr<CancelCallback>& callback) : callback_(callback.lock()) {}
  bool stop(uint64_t sample) const { return callback_ && sample % cancelInterval == 0 && callback_->cancel(); }

 private:
  std::shared_ptr<CancelCallback> callback_;
};

}  // namespace

Signal WaveformGenerator::normalNoise(const Arguments& args, const std::string& function, bool ownEngine) {
  detail::requireCount(function, args.size(), 3, 3, 4);
  const uint32_t n = toLengthArg(args[0], "1 (length)", 1, function);
  double amplitude = 1.0;
  size_t at = 1;
  if (args.size() == 4) {
    amplitude = toAmplitudeArg(args[1], "2 (amplitude)", function);
    at = 2;
  }
  const double mean = toDoubleArg(args[at], detail::label(at + 1, "mean"), function);
  const double deviation = toDoubleArg(args[at + 1], detail::label(at + 2, "standard deviation"), function);
  Normal normal(mean, deviation);
  std::vector<double> out;
  out.reserve(n);
  if (ownEngine) {
    OwnUniform uniform;
    for (uint32_t i = 0; i < n; ++i) {
      out.push_back(normal(uniform) * amplitude);
    }
    return detail::oneChannel(std::move(out));
  }
  SharedUniform uniform;
  const CancelCheck check(cancelCallback);
  for (uint32_t i = 0; i < n; ++i) {
    if (check.stop(i)) {
      // What was made so far, its length matching its data.
      return detail::oneChannel(std::move(out));
    }
    out.push_back(normal(uniform) * amplitude);
  }
  return detail::oneChannel(std::move(out));
}

Signal WaveformGenerator::rand(const Arguments& args) { return normalNoise(args, "rand", true); }

Signal WaveformGenerator::randomGauss(const Arguments& args) { return normalNoise(args, "randomGauss", false); }

Signal WaveformGenerator::randomUniform(const Arguments& args) {
  const std::string function = "randomUniform";
  detail::requireCount(function, args.size(), 1, 1, 2);
  const uint32_t n = toLengthArg(args[0], "1 (length)", 1, function);
  const double amplitude = args.size() == 2 ? toAmplitudeArg(args[1], "2 (amplitude)", function) : 1.0;
  const double span = amplitude * 2;
  SharedUniform uniform;
  const CancelCheck check(cancelCallback);
  std::vector<double> out;
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (check.stop(i)) {
      // What was made so far, its length matching its data.
      return detail::oneChannel(std::move(out));
    }
    out.push_back(uniform() * span - amplitude);
  }
  return detail::oneChannel(std::move(out));
}

}  // namespace quvane::kadrel
