#pragma once

// One FFTW plan that is remade only when the transform length changes, and the four engines that
// own the buffers their plan works on. Outputs are FFTW's unnormalised forward transforms in FFTW's
// bin order (bin k at k · fs / n; complex engines put negative frequencies above n / 2).
// Planning and plan destruction take one process-wide mutex per precision (FFTW's planner is not
// thread-safe); execution takes none.

#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct fftw_plan_s;
struct fftwf_plan_s;

namespace quvane {

template <typename Plan>
class FftwPlan {
 public:
  /// FFTW takes the length as an int.
  static constexpr uint64_t kMaxLength = 2147483647;

  FftwPlan(const FftwPlan&) = delete;
  FftwPlan& operator=(const FftwPlan&) = delete;

  /// Nothing happens for the current length. Otherwise the old plan goes first, then the engine
  /// resizes its buffers (new elements zero) and plans on them; without a plan the size stays 0.
  /// A length above kMaxLength is refused (QVAPIException) and changes nothing.
  void setSize(uint64_t n);
  /// Does nothing without a plan.
  void execute();
  /// The length of the current plan; 0 without one.
  uint64_t size() const noexcept { return size_; }

 protected:
  FftwPlan() = default;
  // Engines are members held by value, never deleted through this base.
  ~FftwPlan();

  /// Sizes the buffers to n and returns FFTW's plan on them (null for n = 0 or when FFTW fails).
  virtual Plan makePlan(uint64_t n) = 0;

 private:
  uint64_t size_ = 0;
  Plan plan_ = nullptr;
};

using FftwDoublePlan = FftwPlan<fftw_plan_s*>;
using FftwFloatPlan = FftwPlan<fftwf_plan_s*>;

namespace detail {
/// Releases memory from FFTW's aligned allocator.
struct FftwFree {
  void operator()(void* p) const noexcept;
};
template <typename T>
using FftwBuffer = std::unique_ptr<T[], FftwFree>;
}  // namespace detail

class ComplexToComplexDoubleFft : public FftwDoublePlan {
 public:
  ComplexToComplexDoubleFft() = default;
  ~ComplexToComplexDoubleFft() = default;

  /// No bounds check.
  void setInput(uint64_t i, double re, double im) { input_[i] = {re, im}; }
  std::span<const std::complex<double>> output() const { return {output_.get(), length_}; }

 protected:
  fftw_plan_s* makePlan(uint64_t n) override;

 private:

  uint64_t length_ = 0;
  detail::FftwBuffer<std::complex<double>> input_;
  detail::FftwBuffer<std::complex<double>> output_;
};

class RealToComplexDoubleFft : public FftwDoublePlan {
 public:
  RealToComplexDoubleFft() = default;
  ~RealToComplexDoubleFft() = default;

  std::span<double> input() { return {input_.get(), length_}; }
  /// No bounds check.
  void setInput(uint64_t i, double value) { input_[i] = value; }
  /// n / 2 + 1 bins.
  std::span<const std::complex<double>> output() const { return {output_.get(), outputLength()}; }

 protected:
  fftw_plan_s* makePlan(uint64_t n) override;

 private:
  uint64_t outputLength() const noexcept { return length_ == 0 ? 0 : length_ / 2 + 1; }

  uint64_t length_ = 0;
  detail::FftwBuffer<double> input_;
  detail::FftwBuffer<std::complex<double>> output_;
};

class ComplexToComplexFloatFft : public FftwFloatPlan {
 public:
  ComplexToComplexFloatFft() = default;
  ~ComplexToComplexFloatFft() = default;

  /// No bounds check.
  void setInput(uint64_t i, float re, float im) { input_[i] = {re, im}; }
  /// |output[i]|; no bounds check.
  float outputMagnitude(uint64_t i) const { return std::abs(output_[i]); }

 protected:
  fftwf_plan_s* makePlan(uint64_t n) override;

 private:

  std::vector<std::complex<float>> input_;
  std::vector<std::complex<float>> output_;
};

class RealToComplexFloatFft : public FftwFloatPlan {
 public:
  RealToComplexFloatFft() = default;
  ~RealToComplexFloatFft() = default;

  /// No bounds check.
  void setInput(uint64_t i, float value) { input_[i] = value; }
  /// The single-sided amplitude of bin i: bins with a mirror image (all but DC and, for an even
  /// length, the Nyquist bin) count twice. No bounds check.
  float singleSidedMagnitude(uint64_t i) const;

 protected:
  fftwf_plan_s* makePlan(uint64_t n) override;

 private:

  std::vector<float> input_;
  std::vector<std::complex<float>> output_;
};

}  // namespace quvane
