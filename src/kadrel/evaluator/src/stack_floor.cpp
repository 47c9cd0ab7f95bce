#include "quvane/kadrel_evaluator/stack_floor.hpp"

#include <pthread.h>

#include <algorithm>

namespace quvane::kadrel {

void StackFloor::setForThisThread(std::size_t room) {
  floor_ = 0;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
  void* lowest = nullptr;
  std::size_t size = 0;
  // Stacks grow down: the attribute's address is the lowest byte of the stack. A small stack
  // keeps a quarter of itself.
  if (pthread_attr_getstack(&attributes, &lowest, &size) == 0) {
    floor_ = reinterpret_cast<std::uintptr_t>(lowest) + std::min(room, size / 4);
  }
  pthread_attr_destroy(&attributes);
}

}  // namespace quvane::kadrel
