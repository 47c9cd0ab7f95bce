// Kadrel compilation through the C interface: the result record and its two buffers live in the
// C allocator's memory so that no C++ exception or allocator crosses the boundary.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "quvane/capi/quvane.h"
#include "quvane/foundation/exception_barrier.hpp"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/kadrel_compiler/compile_kadrel.hpp"

namespace {

void releaseImage(QVCompileResult& result) noexcept {
  std::free(result.elfData);
  result.elfData = nullptr;
  result.elfSize = 0;
}

// Replaces the extra information; throws std::bad_alloc with the record's text cleared.
void storeExtraInfo(QVCompileResult& result, const std::string& text) {
  std::free(result.extraInfo);
  result.extraInfo = nullptr;
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) throw std::bad_alloc();
  std::memcpy(copy, text.c_str(), text.size() + 1);
  result.extraInfo = copy;
}

// The record's image of `bytes` bytes in the C allocator's memory, which the compile writes the
// image into: the record holds the image the compiler wrote, not a copy of it.
char* imageRoom(QVCompileResult& result, std::size_t bytes) {
  if (bytes > std::numeric_limits<uint32_t>::max()) {
    QV_THROW(quvane::QVException("The ELF image has " + std::to_string(bytes) +
                                 " bytes, more than a result record holds (" +
                                 std::to_string(std::numeric_limits<uint32_t>::max()) + ")."));
  }
  releaseImage(result);
  auto* room = static_cast<uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes));
  if (room == nullptr) throw std::bad_alloc();
  result.elfData = room;
  result.elfSize = static_cast<uint32_t>(bytes);
  return reinterpret_cast<char*>(room);
}

}  // namespace

extern "C" {

QVCompileResult* qvAPIAllocateCompileResult(void) {
  return static_cast<QVCompileResult*>(std::calloc(1, sizeof(QVCompileResult)));
}

void qvAPIDeallocateCompileResult(QVCompileResult* result) {
  if (result == nullptr) return;
  std::free(result->elfData);
  std::free(result->extraInfo);
  std::free(result);
}

QVResult_enum qvAPICompileKadrel(const char* sourceString, const char* deviceType, const char* deviceOptions,
                                 uint32_t index, const char* keywordArguments, QVCompileResult* result) {
  if (sourceString == nullptr || deviceType == nullptr || result == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  std::string error;
  const int32_t code = quvane::exceptionBarrier(
      [&] {
        const std::string extraInfo = quvane::kadrel::compileKadrelInto(
            sourceString, deviceType, deviceOptions != nullptr ? deviceOptions : "", index,
            keywordArguments != nullptr ? keywordArguments : "{}",
            [&](std::size_t bytes) { return imageRoom(*result, bytes); });
        storeExtraInfo(*result, extraInfo);
      },
      &error);
  if (!error.empty()) {
    releaseImage(*result);
    try {
      boost::json::object record;
      record["messages"] = "Error: " + error;
      storeExtraInfo(*result, boost::json::serialize(record));
    } catch (...) {
      // Out of memory for the error text: the record is left without one.
    }
  }
  return static_cast<QVResult_enum>(code);
}

}  // extern "C"
