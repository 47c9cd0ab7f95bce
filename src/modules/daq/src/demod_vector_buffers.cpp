#include "quvane/module_daq/demod_vector_buffers.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <locale>

#include "quvane/nodes/event_readers.hpp"
#include "quvane/poll/vector_deserializers.hpp"

namespace quvane::detail {

namespace {

bool equalIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) {
    return false;
  }
  const std::locale locale;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(a[i], locale) != std::toupper(b[i], locale)) {
      return false;
    }
  }
  return true;
}

}  // namespace

DemodVectorBuffer::DemodVectorBuffer(PollSession& session) : session_(&session) { appendEmptyVector(); }

void DemodVectorBuffer::appendEmptyVector() { vectors_.emplace_back(); }

void DemodVectorBuffer::add(const QVEvent& event) {
  if (event.valueType != QV_VALUE_TYPE_FENVIK_DEMODULATOR_VECTOR) {
    return;
  }
  for (size_t i = 0; i < event.count; ++i) {
    const VectorBlockRecord block = readVectorBlockRecord(event, i);
    try {
      if (!vectors_.back().addTransferBlock(block)) {
        continue;
      }
      if ((vectors_.back().flags() & CoreVectorData::kTransferFailed) != 0) {
        // A failed transfer holds no samples of its own: handing it out would invent data.
        vectors_.pop_back();
      } else {
        convertDtToTicks(vectors_.back(), getEventPathLower(event), *session_);
      }
    } catch (...) {
      // The vector cannot be handed out without its header or its interval in ticks.
      vectors_.pop_back();
      appendEmptyVector();
      throw;
    }
    appendEmptyVector();
  }
}

bool DemodVectorBuffer::fillEvent(QVEvent& event) {
  if (vectors_.size() < 2) {
    return false;
  }
  const FenvikDemodulatorVectorData& front = vectors_.front();
  const DemodVectorElements samples = front.complexSamples();
  const FenvikDemodulatorExtraHeader& header = front.extraHeader();
  const uint64_t total = samples.size();
  const uint64_t n = std::min(total - consumed_, kMaxSamplesPerEvent);
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  for (uint64_t j = 0; j < n; ++j) {
    const uint64_t i = consumed_ + j;
    const DemodVectorElement element = samples[i];
    const QVDemodSample sample{header.timestamp + i * header.dt,
                               static_cast<double>(element.real) * header.scaling,
                               static_cast<double>(element.imag) * header.scaling,
                               nan,
                               nan,
                               0,
                               0,
                               nan,
                               nan};
    std::memcpy(event.data + j * sizeof(QVDemodSample), &sample, sizeof(sample));
  }
  event.valueType = QV_VALUE_TYPE_DEMOD_SAMPLE;
  event.count = static_cast<uint32_t>(n);
  event.value = event.data;
  consumed_ += n;
  if (consumed_ == total) {
    vectors_.pop_front();
    consumed_ = 0;
  }
  return true;
}

DemodVectorBuffers::DemodVectorBuffers(PollSession& session) : session_(&session) {
  buffers_.max_load_factor(1.0f);
}

void DemodVectorBuffers::addEvent(const QVEvent& event) {
  const std::string path = getEventPath(event);
  auto found = buffers_.find(path);
  if (found == buffers_.end()) {
    found = buffers_.emplace(path, DemodVectorBuffer(*session_)).first;
  }
  found->second.add(event);
}

bool DemodVectorBuffers::nextEvent(QVEvent& event) {
  for (auto& [path, buffer] : buffers_) {
    if (buffer.fillEvent(event)) {
      setEventPath(event, path);
      return true;
    }
  }
  return false;
}

bool DemodVectorBuffers::discardVectorEvent(QVEvent& event) {
  if (event.valueType != QV_VALUE_TYPE_FENVIK_DEMODULATOR_VECTOR) {
    return false;
  }
  clearEvent(event);
  return true;
}

void DemodVectorBuffers::remove(const std::string& path) {
  std::erase_if(buffers_, [&path](const auto& entry) { return equalIgnoringCase(entry.first, path); });
}

void DemodVectorBuffers::clear() { buffers_.clear(); }

}  // namespace quvane::detail
