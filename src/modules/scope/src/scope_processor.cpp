#include "quvane/module_scope/scope_processor.hpp"

#include <algorithm>
#include <cmath>

#include "quvane/foundation/logging.hpp"
#include "quvane/module_support/chunk_name_generator.hpp"

namespace quvane::detail {
namespace {

constexpr auto kPublishInterval = std::chrono::nanoseconds(10'000'000'000);

template <typename T>
void readRaw(const CoreScopeWave& wave, std::span<const T> all, uint32_t q, std::vector<float>& out) {
  const uint64_t k = wave.sampleCount();
  const bool interleaved = wave.isInterleaved();
  const uint64_t stride = interleaved ? std::max<uint32_t>(wave.channelCount, 1) : 1;
  const uint64_t first = interleaved ? q : q * k;
  out.clear();
  for (uint64_t i = 0; i < k; ++i) {
    const uint64_t at = first + i * stride;
    if (at >= all.size()) break;  // a wave shorter than its header says gives what it holds
    out.push_back(static_cast<float>(all[at]));
  }
}

template <typename T>
std::span<const T> samplesOf(const std::vector<T, AlignedAllocator<T>>& owned, std::span<const T> view) {
  return owned.empty() ? view : std::span<const T>(owned.data(), owned.size());
}

}  // namespace

void applyDefaultScaling(CoreScopeWave& wave, double externalscaling) {
  const double divisor = wave.sampleFormat() == kScopeFormatInt16   ? 32768.0
                         : wave.sampleFormat() == kScopeFormatInt32 ? 2147483648.0
                                                                    : 1.0;
  const auto d = static_cast<float>(externalscaling / divisor);
  for (size_t c = 0; c < 4; ++c) {
    if (wave.channelenable[c] != 0 && std::isnan(wave.channelscaling[c])) wave.channelscaling[c] = d;
  }
}

uint32_t enabledBefore(const CoreScopeWave& wave, int c) {
  uint32_t q = 0;
  for (int i = 0; i < c; ++i) q += wave.channelenable[i] != 0 ? 1 : 0;
  return q;
}

void readChannelRaw(const CoreScopeWave& wave, int c, std::vector<float>& out) {
  const uint32_t q = enabledBefore(wave, c);
  switch (wave.sampleFormat()) {
    case kScopeFormatInt16: readRaw(wave, samplesOf(wave.int16Samples, wave.int16View), q, out); break;
    case kScopeFormatInt32: readRaw(wave, samplesOf(wave.int32Samples, wave.int32View), q, out); break;
    case kScopeFormatFloat: readRaw(wave, samplesOf(wave.floatSamples, wave.floatView), q, out); break;
    default: out.clear(); break;
  }
}

float channelScale(const CoreScopeWave& wave, int c) {
  const float scaling = wave.channelscaling[c];
  return std::isnan(scaling) ? static_cast<float>(scopeSampleScale(wave.sampleFormat())) : scaling;
}

// ---- ScopeProcessor ----

ScopeProcessor::ScopeProcessor(ScopeModuleSettings* settings, std::shared_ptr<ScopeHistory> result,
                               std::shared_ptr<ChunkNameGenerator> chunkNames, std::shared_ptr<TimeTracker> tracker)
    : settings_(settings),
      result_(std::move(result)),
      chunkNames_(std::move(chunkNames)),
      tracker_(tracker->shared_from_this()),
      publishTimeout_(*tracker_, kPublishInterval) {}

ScopeProcessor::~ScopeProcessor() = default;

void ScopeProcessor::touchTimestamp(uint64_t timestamp, bool force) {
  if (!force && !publishTimeout_.expired()) return;
  publishTimeout_.restart();
  if (!result_->empty()) result_->setLastTimestamp(timestamp);
}

void ScopeProcessor::applyDefaultScaling(CoreScopeWave& wave) const {
  detail::applyDefaultScaling(wave, settings_->externalscaling);
}

namespace {
uint64_t footprint(const ScopeChunk& chunk) {
  uint64_t bytes = 0;
  for (const auto& wave : chunk.samples) bytes += wave.sizeInBytes();
  return bytes;
}
}  // namespace

// A length of 0 or 1 kept every entry, and no length bounded the bytes: shots nobody read piled up.
void dropOldestEntries(ScopeHistory& history, uint64_t historyLength, uint64_t maxBytes) {
  auto& chunks = history.chunkList();
  const uint64_t room = std::max<uint64_t>(historyLength, 1) - 1;
  while (chunks.size() > room) chunks.pop_front();
  if (chunks.empty()) return;
  // The next entry is taken to be as large as the newest.
  uint64_t bytes = footprint(*chunks.back());
  size_t fitting = 0;
  for (auto it = chunks.rbegin(); it != chunks.rend(); ++it, ++fitting) {
    bytes += footprint(**it);
    if (bytes > maxBytes) break;
  }
  while (chunks.size() > fitting) chunks.pop_front();
}

ScopeChunkPtr ScopeProcessor::appendResultChunk(const std::shared_ptr<ChunkHeader>& header) {
  dropOldestEntries(*result_, settings_->historylength, kMaxScopeHistoryBytes);
  auto& chunks = result_->chunkList();
  result_->growBy(1);
  chunks.back()->header = header;
  return chunks.back();
}

void ScopeProcessor::finishShot() {
  result_->lastChunkHeader()->flags |= ChunkHeader::kFinished;
  ++finishedShots_;
}

// ---- InPlaceScopeProcessor ----

InPlaceScopeProcessor::InPlaceScopeProcessor(ScopeModuleSettings* settings, std::shared_ptr<ScopeHistory> result,
                                             std::shared_ptr<ChunkNameGenerator> chunkNames,
                                             std::shared_ptr<TimeTracker> tracker)
    : ScopeProcessor(settings, std::move(result), std::move(chunkNames), std::move(tracker)),
      shotChunk_(std::make_shared<ScopeChunk>()) {}

void InPlaceScopeProcessor::reset() {
  startRecord_ = true;
  expectedSegment_ = 0;
  skipping_ = false;
  clearFinishedShots();
}

ScopeChunkPtr InPlaceScopeProcessor::prepareShot(const CoreScopeWave& firstBlock) {
  shotChunk_->header = std::make_shared<ChunkHeader>(firstBlock.startTimestamp, std::string());
  if (shotChunk_->samples.empty()) {
    shotChunk_->samples.emplace_back(firstBlock, CoreScopeWave::HeaderOnly{});
  } else {
    shotChunk_->samples.back().copyHeaderFrom(firstBlock);
  }
  return shotChunk_;
}

CoreScopeWave& InPlaceScopeProcessor::resultWave() { return result_->lastChunk().samples.back(); }

bool InPlaceScopeProcessor::checkSegment(const ScopeChunkPtr& shot, uint64_t n) {
  CoreScopeWave& w = shot->samples.back();
  const uint32_t s = w.segmentnumber;
  const uint32_t total = w.totalsegments;
  bool matched = false;
  bool ok = false;
  if (s == expectedSegment_) {
    matched = true;
  } else if (!skipping_) {
    QV_LOG(warning) << "Segments lost: received segment " << s << ", expected " << expectedSegment_;
    expectedSegment_ = s;
  }
  if (matched || !skipping_) {
    skipping_ = false;
    expectedSegment_ = s + 1 < total ? s + 1 : 0;
    ok = true;
  }
  if (s >= total) {
    QV_LOG(warning) << "Scope segment number higher than configured segments - skipping until next record. "
                    << "Using API level larger than 4 may resolve this issue.";
    expectedSegment_ = 0;
    skipping_ = true;
    ok = false;
  }
  if (w.flags != 0) {
    logging::ThrottledLogRecord(logging::Severity::warning, 5) << "Invalid scope segment - skipping";
    settings_->error = w.flags;
    settings_->errorChanged = true;
    ok = false;
  }
  applyDefaultScaling(w);
  if (!settings_->lastreplace && s == 0) startRecord_ = true;
  if (startRecord_) {
    auto chunk = appendResultChunk(shot->header);
    shot->header->history_name = chunkNames_->getName(shot->header->created_timestamp);
    chunk->samples.emplace_back(w, CoreScopeWave::HeaderOnly{});
  }
  auto& chunk = *result_->chunkList().back();
  CoreScopeWave& r = chunk.samples.back();
  if (startRecord_) {
    r.sampleformat = kScopeFormatFloat;
    r.flags |= kScopeUsesTotalSamples;
    r.floatSamples.resize(static_cast<size_t>(w.channelCount) * total * n, 0.0f);
    r.totalsamples = static_cast<uint64_t>(total) * n;
    r.samplecount = 0;
    chunk.header->grid_columns = total;
    chunk.header->grid_rows = static_cast<uint32_t>(n);
    chunk.header->chunk_size_bytes = footprint(chunk);
    startRecord_ = false;
    settings_->error = w.flags;
    settings_->errorChanged = true;
  } else if (s == 0) {
    r.flags = kScopeUsesTotalSamples;
    settings_->error = w.flags;
    settings_->errorChanged = true;
    chunk.header->flags &= ~ChunkHeader::kFinished;
  }
  r.timestamp = w.timestamp;
  r.startTimestamp = w.startTimestamp;
  r.triggertimestamp = w.triggertimestamp;
  r.segmentnumber = w.segmentnumber;
  r.sequencenumber = w.sequencenumber;
  r.flags |= w.flags | (matched ? 0 : 0x1);
  progress_ = records() > 0 ? 1.0 : static_cast<double>(r.segmentnumber + 1) / std::max<uint32_t>(r.totalsegments, 1);
  return ok;
}

void InPlaceScopeProcessor::publishShot(const ScopeChunkPtr& shot) {
  touchTimestamp(shot->samples.back().timestamp, true);
  const CoreScopeWave& r = resultWave();
  if (r.segmentnumber + 1 >= r.totalsegments) finishShot();
}

// ---- PassThroughScopeProcessor ----

ScopeChunkPtr PassThroughScopeProcessor::prepareShot(const CoreScopeWave& firstBlock) {
  auto header = std::make_shared<ChunkHeader>(firstBlock.startTimestamp,
                                              chunkNames_->getName(firstBlock.startTimestamp));
  auto chunk = appendResultChunk(header);
  chunk->samples.emplace_back(firstBlock, CoreScopeWave::HeaderOnly{});
  progress_ = 0.0;
  return chunk;
}

void PassThroughScopeProcessor::processPartialShot(const ScopeChunkPtr& shot) {
  CoreScopeWave& w = shot->samples.back();
  applyDefaultScaling(w);
  shot->header->chunk_size_bytes = footprint(*shot);
  touchTimestamp(w.timestamp, false);
  progress_ = records() > 0 || w.totalsamples == 0 ? 1.0
                                                    : static_cast<double>(w.samplecount) / w.totalsamples;
}

void PassThroughScopeProcessor::processShot(const ScopeChunkPtr&) {
  finishShot();
  progress_ = 1.0;
}

}  // namespace quvane::detail
