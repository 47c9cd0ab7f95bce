#pragma once

// Vector block events written byte by byte from the documented block layout: the 296-byte header
// (timestamp at 0, sequence number at 8, block number at 12, total elements at 16, block offset at 24,
// block elements at 32, flags at 36, element type at 37, information word at 40), then the payload.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "quvane/nodes/qv_event.h"

namespace quvane::test {

inline constexpr size_t kBlockHeaderSize = 296;

/// Element types as the block's type byte holds them.
inline constexpr uint8_t kUint8 = 0;
inline constexpr uint8_t kUint16 = 1;
inline constexpr uint8_t kUint32 = 2;
inline constexpr uint8_t kComplexDouble = 8;

struct Block {
  uint64_t timestamp = 0;
  uint32_t sequence = 0;
  uint32_t number = 0;
  uint64_t total = 0;
  uint64_t offset = 0;
  uint32_t elements = 0;
  uint8_t flags = 0;
  uint8_t type = 0;
  uint32_t info = 0;
  std::vector<uint8_t> payload;
};

template <typename T>
void put(uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof(value));
}

/// Information word: extra-header length in 32-bit words, minor and major version.
inline uint32_t infoWord(uint32_t headerWords, uint32_t minor, uint32_t major, uint32_t topByte = 0) {
  return headerWords | (minor << 16) | (major << 21) | (topByte << 24);
}

/// An event of the given vector type holding the blocks at 296 x i; a block's payload follows its
/// header, so only the last block's payload survives the next block's header.
inline std::unique_ptr<QVEvent> vectorEvent(uint32_t valueType, const std::string& path,
                                            const std::vector<Block>& blocks) {
  auto event = std::make_unique<QVEvent>();
  event->valueType = valueType;
  std::memcpy(event->path, path.data(), std::min(path.size(), sizeof(event->path) - 1));
  event->count = static_cast<uint32_t>(blocks.size());
  event->value = event->data;
  for (size_t i = 0; i < blocks.size(); ++i) {
    uint8_t* h = event->data + i * kBlockHeaderSize;
    std::memset(h, 0, kBlockHeaderSize);
    const Block& b = blocks[i];
    put(h + 0, b.timestamp);
    put(h + 8, b.sequence);
    put(h + 12, b.number);
    put(h + 16, b.total);
    put(h + 24, b.offset);
    put(h + 32, b.elements);
    put(h + 36, b.flags);
    put(h + 37, b.type);
    put(h + 40, b.info);
    if (!b.payload.empty()) {
      std::memcpy(h + kBlockHeaderSize, b.payload.data(), b.payload.size());
    }
  }
  return event;
}

inline std::unique_ptr<QVEvent> vectorEvent(uint32_t valueType, const std::string& path, const Block& block) {
  return vectorEvent(valueType, path, std::vector<Block>{block});
}

/// The transfer of `bytes` (extra header first) cut into blocks of at most `perBlock` elements.
inline std::vector<Block> splitTransfer(const std::vector<uint8_t>& bytes, uint8_t type, size_t elementSize,
                                        size_t perBlock, uint64_t timestamp, uint32_t sequence,
                                        uint32_t info = 0) {
  std::vector<Block> blocks;
  const uint64_t total = bytes.size() / elementSize;
  uint64_t offset = 0;
  uint32_t number = 0;
  do {
    Block b;
    b.timestamp = timestamp;
    b.sequence = sequence;
    b.number = number++;
    b.total = total;
    b.offset = offset;
    b.elements = static_cast<uint32_t>(std::min<uint64_t>(perBlock, total - offset));
    b.type = type;
    b.info = info;
    b.payload.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset * elementSize),
                     bytes.begin() + static_cast<std::ptrdiff_t>((offset + b.elements) * elementSize));
    offset += b.elements;
    blocks.push_back(std::move(b));
  } while (offset < total);
  return blocks;
}

/// One block holding a whole vector.
inline Block wholeVector(uint64_t timestamp, uint8_t type, size_t elementSize, std::vector<uint8_t> bytes,
                         uint32_t info = 0, uint32_t sequence = 1) {
  Block b;
  b.timestamp = timestamp;
  b.sequence = sequence;
  b.total = bytes.size() / elementSize;
  b.elements = static_cast<uint32_t>(b.total);
  b.type = type;
  b.info = info;
  b.payload = std::move(bytes);
  return b;
}

template <typename T>
void appendBytes(std::vector<uint8_t>& out, T value) {
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof(value));
}

/// The bytes of a demodulator vector (element type uint8, extra header version 1.0 of 12 words:
/// first timestamp, interval, scaling) followed by the (in-phase, quadrature) integer parts.
inline std::vector<uint8_t> demodVectorBytes(uint64_t start, uint32_t dt, double scaling,
                                             const std::vector<int64_t>& parts) {
  std::vector<uint8_t> all;
  appendBytes(all, start);
  appendBytes(all, dt);
  all.resize(32, 0);
  appendBytes(all, scaling);
  appendBytes(all, 0.0);
  for (int64_t p : parts) {
    appendBytes(all, p);
  }
  return all;
}

}  // namespace quvane::test
