#pragma once

// The arithmetic of the precompensation advisor, apart from the module so that it can be checked
// without a thread or a server: how settings become the coefficients an AWG output can hold, the
// model of each filter stage as the hardware applies it (forward), the inverse of each stage
// (backward), and the latency of the enabled stages. Signals are filtered in place.

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace quvane::precompensation {

/// Samples the hardware handles per block.
inline constexpr uint64_t kBlockLength = 8;
/// Interleaved low-pass states of an exponential stage.
inline constexpr uint64_t kStateCount = 2;
inline constexpr uint64_t kFirLength = 40;
inline constexpr int kExponentialCount = 8;
/// Longest bounce delay the hardware holds, in samples.
inline constexpr int64_t kMaxBounceSamples = 248;

/// Latency in samples of each stage, and of the chain once any stage is on.
inline constexpr int64_t kBaseLatency = 72;
inline constexpr int64_t kExponentialLatency = 88;
inline constexpr int64_t kHighpassLatency = 96;
inline constexpr int64_t kBounceLatency = 32;
inline constexpr int64_t kFirLatency = 136;

/// Feed-forward (`numerator`, index j multiplies the input j samples back) and feedback
/// (`denominator`, index 0 normalises) coefficients of one linear stage.
struct FilterCoefficients {
  std::vector<double> numerator;
  std::vector<double> denominator;
};

/// The settings of one exponential stage.
struct ExponentialSetting {
  bool enabled = false;
  double timeConstant = 1e-6;
  double amplitude = 0.0;
};

/// Half away from zero, the way the hardware tools round.
double roundHalfAway(double value);

/// The nearest value m / 2^s with an 18-bit signed mantissa m and a shift s of 17, 21, 25 or 29
/// chosen by the magnitude. A NaN gives 0.
double quantizeCoefficient(double value);

/// The hardware pair (alpha, k) of one exponential stage.
std::pair<double, double> quantizeExponential(double timeConstant, double amplitude, double fs);

/// The time constant and amplitude that the quantised coefficients of a stage realise.
std::pair<double, double> realisedExponential(double timeConstant, double amplitude, double fs);

/// The high-pass time constant its quantised coefficient realises.
double quantizeHighpassTimeConstant(double timeConstant, double fs);

/// The bounce delay in whole samples, 0 to 248.
int64_t bounceDelaySamples(double delay, double fs);

/// 40 coefficients (cut or padded with 0), each a multiple of 2^-15 within [-4, 4]; NaN gives 0.
std::vector<double> normaliseFirCoefficients(const std::vector<double>& coefficients);

/// The 72 taps of the FIR stage: the first 8 coefficients once, every later one twice in a row.
std::vector<double> firTaps(const std::vector<double>& coefficients);

// Forward models, in place.
void applyExponential(std::vector<double>& signal, double timeConstant, double amplitude, double fs);
void applyHighpass(std::vector<double>& signal, double timeConstant, double fs);
void applyBounce(std::vector<double>& signal, double delay, double amplitude, double fs);

// Inverse stages.
FilterCoefficients exponentialInverseFilter(double timeConstant, double amplitude, double fs);
FilterCoefficients highpassInverseFilter(double timeConstant, double fs);
FilterCoefficients bounceInverseFilter(double delay, double amplitude, double fs);

/// Direct-form filtering with zero initial state; a leading denominator coefficient other than 1
/// and 0 normalises both lists first.
void filterSignal(std::vector<double> denominator, std::vector<double> numerator, std::vector<double>& signal);

/// The settings of every stage, as the advisor's parameters hold them.
struct FilterSettings {
  double fs = 2.4e9;
  std::array<ExponentialSetting, kExponentialCount> exponentials;
  bool highpassEnabled = false;
  double highpassTimeConstant = 1e-6;
  bool bounceEnabled = false;
  double bounceDelay = 5e-9;
  double bounceAmplitude = 0.0;
  bool firEnabled = false;
  std::vector<double> firCoefficients;
};

/// Total latency in samples of the enabled stages (0 when none is).
int64_t latencySamples(const FilterSettings& settings);
/// The input through the enabled stages: high-pass, bounce, exponentials 0 to 7, FIR.
std::vector<double> forwardChain(const FilterSettings& settings, std::vector<double> signal);
/// The input through the inverse stages: exponentials 0 to 7, high-pass, bounce, FIR.
std::vector<double> backwardChain(const FilterSettings& settings, std::vector<double> signal);

}  // namespace quvane::precompensation
