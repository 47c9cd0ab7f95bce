// How far down its thread's stack the evaluation of a program may go. The evaluation recurses as
// deep as the program nests; the nesting bound keeps that within a main thread's stack, and this
// floor within the stack of whatever thread compiles.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quvane::kadrel {

class StackFloor {
 public:
  /// The floor lies `room` bytes (at most a quarter of the stack) above the end of the calling
  /// thread's stack; there is none when the system does not tell where that end is.
  void setForThisThread(std::size_t room);
  /// True once the caller's frame lies below the floor.
  bool nearlyReached() const {
    return floor_ != 0 && reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < floor_;
  }

 private:
  std::uintptr_t floor_ = 0;
};

}  // namespace quvane::kadrel
