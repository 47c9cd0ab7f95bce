#include "quvane/module_fft/fftw_plan.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>

#include <fftw3.h>

#include "quvane/foundation/exceptions.hpp"

namespace quvane {

namespace {

std::mutex doublePlanningMutex;
std::mutex floatPlanningMutex;

template <typename Plan>
struct FftwApi;

template <>
struct FftwApi<fftw_plan> {
  static std::mutex& mutex() { return doublePlanningMutex; }
  static void destroy(fftw_plan plan) { fftw_destroy_plan(plan); }
  static void execute(fftw_plan plan) { fftw_execute(plan); }
};

template <>
struct FftwApi<fftwf_plan> {
  static std::mutex& mutex() { return floatPlanningMutex; }
  static void destroy(fftwf_plan plan) { fftwf_destroy_plan(plan); }
  static void execute(fftwf_plan plan) { fftwf_execute(plan); }
};

/// A new aligned buffer of n elements holding the first elements of `old`, the rest zero.
template <typename T>
detail::FftwBuffer<T> resizeAligned(const detail::FftwBuffer<T>& old, uint64_t oldLength, uint64_t n) {
  if (n == 0) {
    return {};
  }
  void* raw = std::is_same_v<T, double> ? static_cast<void*>(fftw_alloc_real(n))
                                        : static_cast<void*>(fftw_alloc_complex(n));
  if (raw == nullptr) {
    throw std::bad_alloc();
  }
  detail::FftwBuffer<T> fresh(static_cast<T*>(raw));
  const uint64_t kept = std::min(oldLength, n);
  if (kept > 0) {
    std::memcpy(static_cast<void*>(fresh.get()), old.get(), kept * sizeof(T));
  }
  std::memset(static_cast<void*>(fresh.get() + kept), 0, (n - kept) * sizeof(T));
  return fresh;
}

}  // namespace

void detail::FftwFree::operator()(void* p) const noexcept { fftw_free(p); }

template <typename Plan>
void FftwPlan<Plan>::setSize(uint64_t n) {
  if (n == size_) {
    return;
  }
  if (n > kMaxLength) {
    QV_THROW(QVAPIException("FFT length " + std::to_string(n) + " exceeds the limit " +
                            std::to_string(kMaxLength) + "."));
  }
  const std::lock_guard<std::mutex> lock(FftwApi<Plan>::mutex());
  if (size_ != 0) {
    FftwApi<Plan>::destroy(plan_);
    plan_ = nullptr;
    size_ = 0;
  }
  plan_ = makePlan(n);
  if (plan_ != nullptr) {
    size_ = n;
  }
}

template <typename Plan>
void FftwPlan<Plan>::execute() {
  if (size_ != 0) {
    FftwApi<Plan>::execute(plan_);
  }
}

template <typename Plan>
FftwPlan<Plan>::~FftwPlan() {
  try {
    const std::lock_guard<std::mutex> lock(FftwApi<Plan>::mutex());
    if (size_ != 0) {
      FftwApi<Plan>::destroy(plan_);
    }
  } catch (...) {
    // A destructor must not throw; a plan left behind costs only memory.
  }
}

template class FftwPlan<fftw_plan>;
template class FftwPlan<fftwf_plan>;

fftw_plan ComplexToComplexDoubleFft::makePlan(uint64_t n) {
  input_ = resizeAligned(input_, length_, n);
  output_ = resizeAligned(output_, length_, n);
  length_ = n;
  if (n == 0) {
    return nullptr;
  }
  return fftw_plan_dft_1d(static_cast<int>(n), reinterpret_cast<fftw_complex*>(input_.get()),
                          reinterpret_cast<fftw_complex*>(output_.get()), FFTW_FORWARD, FFTW_ESTIMATE);
}

fftw_plan RealToComplexDoubleFft::makePlan(uint64_t n) {
  const uint64_t oldBins = outputLength();
  input_ = resizeAligned(input_, length_, n);
  output_ = resizeAligned(output_, oldBins, n == 0 ? 0 : n / 2 + 1);
  length_ = n;
  if (n == 0) {
    return nullptr;
  }
  return fftw_plan_dft_r2c_1d(static_cast<int>(n), input_.get(), reinterpret_cast<fftw_complex*>(output_.get()),
                              FFTW_ESTIMATE);
}

fftwf_plan ComplexToComplexFloatFft::makePlan(uint64_t n) {
  input_.resize(n);
  output_.resize(n);
  if (n == 0) {
    return nullptr;
  }
  return fftwf_plan_dft_1d(static_cast<int>(n), reinterpret_cast<fftwf_complex*>(input_.data()),
                           reinterpret_cast<fftwf_complex*>(output_.data()), FFTW_FORWARD, FFTW_ESTIMATE);
}

fftwf_plan RealToComplexFloatFft::makePlan(uint64_t n) {
  input_.resize(n);
  output_.resize(n == 0 ? 0 : n / 2 + 1);
  if (n == 0) {
    return nullptr;
  }
  return fftwf_plan_dft_r2c_1d(static_cast<int>(n), input_.data(), reinterpret_cast<fftwf_complex*>(output_.data()),
                               FFTW_ESTIMATE);
}

float RealToComplexFloatFft::singleSidedMagnitude(uint64_t i) const {
  const float magnitude = std::abs(output_[i]);
  // DC and the Nyquist bin of an even length have no mirror image among the negative frequencies.
  const bool unpaired = i == 0 || (input_.size() % 2 == 0 && 2 * i == input_.size());
  return unpaired ? magnitude : 2.0f * magnitude;
}

}  // namespace quvane
