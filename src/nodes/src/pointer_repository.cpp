#include "quvane/nodes/pointer_repository.hpp"

#include <new>

#include "quvane/foundation/exceptions.hpp"
#include "quvane/foundation/logging.hpp"

namespace quvane {

PointerRepository::~PointerRepository() {
  if (!blocks_.empty()) {
    try {
      QV_LOG(info) << "Memory leak detected: " << blocks_.size()
                   << " pointers are still in repository on lifecycle end. They will be forcibly freed.";
    } catch (...) {
    }
  }
  for (const auto& [block, size] : blocks_) {
    ::operator delete(block);
  }
}

void* PointerRepository::allocate(size_t size) {
  void* block = ::operator new(size);
  try {
    blocks_.emplace(block, size);
  } catch (...) {
    ::operator delete(block);
    throw;
  }
  return block;
}

void PointerRepository::deallocate(void* pointer) {
  const auto it = blocks_.find(pointer);
  if (it == blocks_.end()) {
    QV_THROW(QVException("Attempt to free untracked memory."));
  }
  blocks_.erase(it);
  ::operator delete(pointer);
}

void* PointerRepository::reallocate(void* pointer, size_t size) {
  deallocate(pointer);
  return allocate(size);
}

bool PointerRepository::contains(const void* pointer) const {
  return blocks_.find(const_cast<void*>(pointer)) != blocks_.end();
}

size_t PointerRepository::allocatedSize(const void* pointer) const {
  const auto it = blocks_.find(const_cast<void*>(pointer));
  return it == blocks_.end() ? 0 : it->second;
}

}  // namespace quvane
