#pragma once

// One chunk of a module result as a QVModuleEvent record: the block comes from the module's pointer
// repository, so the C program hands it back there (or the module frees it when it ends).

#include <cstdint>
#include <memory>
#include <string>

#include "quvane/capi/quvane_modules.h"

namespace quvane {

class PointerRepository;
class QvNode;

namespace detail::capi {

/// Fills a record with chunk `chunkIndex` of `node`. A null `event` gets a new block; a block of the
/// repository is reused, or replaced (old contents lost) when too small; another pointer fails with
/// std::bad_alloc. Every refusal comes before the record is touched.
void convertChunk(const std::string& path, QvNode& node, int64_t chunkIndex, QVModuleEvent*& event,
                  PointerRepository& repository);

/// The block size for `dataBytes` of values: the smallest power of two from 1024 that holds the
/// 472 bytes before the value area and the values.
uint64_t moduleEventBlockSize(uint64_t dataBytes);

}  // namespace detail::capi
}  // namespace quvane
