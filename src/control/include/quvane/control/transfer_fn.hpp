#pragma once

// A single-input single-output linear system as a ratio of two polynomials in s (continuous) or z
// (discrete), with its dead time and labels; the loop algebra on such systems.

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace quvane::control {

struct BodeData;
struct ZeroPoleGain;
struct StabilityMargins;

struct TransferFnProps {
  /// Exactly 0 means continuous time.
  double samplingTime = 0.0;
  /// Seconds in continuous time, samples in discrete time.
  double delay = 0.0;
  std::string inputName;
  std::string outputName;
  std::string name;
};

class TransferFn {
 public:
  TransferFn() = default;
  /// Pads the shorter list with leading zeros, then drops the leading positions where both are 0.
  TransferFn(const std::vector<double>& num, const std::vector<double>& den, const TransferFnProps& props);
  /// Normalises again; the copy is always a plain transfer function.
  TransferFn(const TransferFn& other);
  /// Leaves the source with empty lists and names.
  TransferFn(TransferFn&& other) noexcept;
  TransferFn& operator=(const TransferFn& other);
  TransferFn& operator=(TransferFn&& other) noexcept;
  virtual ~TransferFn() = default;

  /// True only for the rational factor that stands in for a dead time.
  virtual bool isPade() const { return false; }

  /// This function to the n-th power, in place; the name is cleared.
  TransferFn& power(uint64_t n);

  // The operations under the names the advisors use.
  static void pow(TransferFn& tf, uint64_t n) { tf.power(n); }
  /// The dead time replaced by its Padé factor (continuous) or by whole samples (discrete).
  static TransferFn pade(const TransferFn& tf);
  static std::complex<double> evaluate(const TransferFn& tf, const std::complex<double>& s);
  static std::vector<std::complex<double>> frequencyResponse(const TransferFn& tf,
                                                             const std::vector<double>& frequencies, bool inHz);
  static BodeData magnitudePhase(const TransferFn& tf, const std::vector<double>& frequencies, bool inHz);
  static double bandwidth(const TransferFn& tf, bool inHz);
  static ZeroPoleGain zerosPolesGain(const TransferFn& tf);
  static StabilityMargins stabilityMargins(const TransferFn& loop);

  std::vector<double> num;
  std::vector<double> den;
  TransferFnProps props;

 private:
  void normalise();
};

/// The series connection a * b; QVException "Sampling times must agree." when they differ.
TransferFn mult(const TransferFn& a, const TransferFn& b);

/// The closed loop g / (1 - sign * g * h); QVException when its denominator vanishes.
TransferFn feedback(const TransferFn& g, const TransferFn& h, double sign = -1.0);

}  // namespace quvane::control
