// Reading a module's results: the snapshot, the step to the next node, one chunk as a record and
// the record given back.

#include <algorithm>
#include <cstring>
#include <string>

#include "module_events.hpp"
#include "proxy.hpp"
#include "quvane/api_session/api_session.hpp"
#include "quvane/capi/quvane_modules.h"
#include "quvane/foundation/exceptions.hpp"
#include "quvane/nodes/pointer_repository.hpp"
#include "quvane/nodes/qv_node.hpp"

using namespace quvane;
using namespace quvane::capi;

extern "C" {

QVResult_enum qvAPIModRead(QVConnectionProxy* handle, uint64_t moduleHandle, const char* path) {
  if (const QVResult_enum refused = checkArguments(handle, {{"path", path}})) return refused;
  return apiExceptionBarrier(handle,
                             [&](ApiSession& session) { session.moduleReadToResultTree(moduleHandle, path); });
}

QVResult_enum qvAPIModNextNode(QVConnectionProxy* handle, uint64_t moduleHandle, char* path, uint32_t pathBufferSize,
                               int32_t* valueType, uint64_t* chunkCount) {
  if (const QVResult_enum refused =
          checkArguments(handle, {{"path", path}, {"valueType", valueType}, {"chunkCount", chunkCount}})) {
    return refused;
  }
  std::string nodePath;
  int32_t type = 0;
  uint64_t chunks = 0;
  // Running out of nodes is how every loop over the snapshot ends, not a failure: the last error
  // stays empty, as after a successful call.
  bool noNodeLeft = false;
  const QVResult_enum code = apiExceptionBarrier(handle, [&](ApiSession& session) {
    try {
      session.moduleSelectNextNode(moduleHandle, nodePath, type, chunks);
    } catch (const ApiNotFoundException&) {
      noNodeLeft = true;
    }
  });
  if (code != QV_SUCCESS) return code;
  if (noNodeLeft) return QV_WARNING_NOTFOUND;
  *chunkCount = chunks;
  *valueType = type;
  // A path that does not fit arrives truncated, with the type and the chunk count written; a
  // buffer of size 0 gets nothing.
  if (pathBufferSize == 0) return bufferTooSmall(handle, nodePath.size() + 1, 0);
  const size_t copied = std::min<size_t>(nodePath.size(), pathBufferSize - 1);
  std::memcpy(path, nodePath.data(), copied);
  std::memset(path + copied, 0, pathBufferSize - copied);
  return nodePath.size() + 1 > pathBufferSize ? bufferTooSmall(handle, nodePath.size() + 1, pathBufferSize)
                                              : QV_SUCCESS;
}

QVResult_enum qvAPIModGetChunk(QVConnectionProxy* handle, uint64_t moduleHandle, int64_t chunkIndex,
                               QVModuleEvent** event) {
  if (const QVResult_enum refused = checkArguments(handle, {{"event", event}})) return refused;
  QVModuleEvent* record = *event;
  const QVResult_enum code = apiExceptionBarrier(handle, [&](ApiSession& session) {
    const auto [nodePath, node] = session.moduleCurrentNode(moduleHandle);
    PointerRepository& repository = session.modulePointerRepository(moduleHandle);
    if (!node) QV_THROW(ApiCommandException());
    detail::capi::convertChunk(nodePath, *node, chunkIndex, record, repository);
  });
  if (code == QV_SUCCESS) *event = record;
  return code;
}

QVResult_enum qvAPIModEventDeallocate(QVConnectionProxy* handle, uint64_t moduleHandle, QVModuleEvent* event) {
  return apiExceptionBarrier(
      handle, [&](ApiSession& session) { session.modulePointerRepository(moduleHandle).deallocate(event); });
}

}  // extern "C"
