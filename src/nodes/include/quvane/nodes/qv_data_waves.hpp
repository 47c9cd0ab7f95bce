#pragma once

// Containers of the modules' result waves (sweeps, spectra, advisor responses). Modules fill their
// chunks directly; no event type carries them. On a grid a cell takes a whole wave.

#include <cstdint>
#include <vector>

#include "quvane/nodes/core_waves.hpp"
#include "quvane/nodes/grid_copy_rule.hpp"
#include "quvane/nodes/qv_data.hpp"

namespace quvane {

namespace detail {

[[noreturn]] void throwNoWaveEvents();

template <typename W>
struct WaveSampleTraits : WholeSampleGridRule<W> {
  static uint64_t timestamp(const W& w) noexcept { return w.timestamp(); }
  static void setTimestamp(W& w, uint64_t t) noexcept { w.setTimestamp(t); }
  static W defaultSample() { return W(); }
  static void decodeEvent(const QVEvent&, std::vector<W>&) { throwNoWaveEvents(); }
};

}  // namespace detail

template <>
struct SampleTraits<CoreSweeperWave> : detail::WaveSampleTraits<CoreSweeperWave> {};
template <>
struct SampleTraits<CoreSpectrumWave> : detail::WaveSampleTraits<CoreSpectrumWave> {};
template <>
struct SampleTraits<CoreAdvisorWave> : detail::WaveSampleTraits<CoreAdvisorWave> {};

extern template class qvData<CoreSweeperWave>;
extern template class qvData<CoreSpectrumWave>;
extern template class qvData<CoreAdvisorWave>;

}  // namespace quvane
