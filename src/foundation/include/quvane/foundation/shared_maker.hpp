#pragma once

// The base of classes that are always owned by a std::shared_ptr.

#include <memory>
#include <utility>

namespace quvane {

/// Base of classes that are always owned by a std::shared_ptr: make() sets up the weak
/// self-reference (through std::enable_shared_from_this) and then runs the post-construction
/// hook, where the object may already hand out shared pointers to itself.
template <typename T>
class SharedMaker {
 public:
  template <typename... Args>
  static std::shared_ptr<T> make(Args&&... args) {
    // Not make_shared: T may keep its constructors private and befriend SharedMaker<T>.
    std::shared_ptr<T> object(new T(std::forward<Args>(args)...));
    static_cast<SharedMaker<T>&>(*object).postConstruct();
    return object;
  }

  virtual ~SharedMaker() = default;

 protected:
  virtual void postConstruct() {}
};

}  // namespace quvane
