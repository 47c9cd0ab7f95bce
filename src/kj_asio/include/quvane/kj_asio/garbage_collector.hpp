#pragma once

// Objects used from other threads that must be destroyed on their own event loop's thread.

#include <memory>
#include <type_traits>
#include <utility>

#include <kj/async.h>

#include "quvane/kj_asio/destructor_catcher.hpp"

namespace quvane::kj_asio {

/// A pointer to an object in the custody of a GarbageCollector. It may be moved to and released
/// on any thread; the object itself is then destroyed on the collector's event loop.
template <typename T>
class CrossThreadUniquePtr {
 public:
  CrossThreadUniquePtr(T* object, kj::Own<kj::CrossThreadPromiseFulfiller<void>> release)
      : object_(object), release_(kj::mv(release)) {}
  CrossThreadUniquePtr(CrossThreadUniquePtr&& other) noexcept
      : object_(std::exchange(other.object_, nullptr)), release_(kj::mv(*other.release_)) {}
  CrossThreadUniquePtr& operator=(CrossThreadUniquePtr&& other) noexcept {
    if (this != &other) {
      CrossThreadUniquePtr released(std::move(*this));
      object_ = std::exchange(other.object_, nullptr);
      *release_ = kj::mv(*other.release_);
    }
    return *this;
  }
  CrossThreadUniquePtr(const CrossThreadUniquePtr&) = delete;
  CrossThreadUniquePtr& operator=(const CrossThreadUniquePtr&) = delete;
  // Dropping the fulfiller unfulfilled breaks the custody task on the collector's loop, which
  // then destroys the object there. The fulfiller's own destruction is guarded.
  ~CrossThreadUniquePtr() = default;

  T* get() const noexcept { return object_; }
  T& operator*() const noexcept { return *object_; }
  T* operator->() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  T* object_;
  DestructorCatcher<kj::Own<kj::CrossThreadPromiseFulfiller<void>>> release_;
};

/// Keeps objects that must die on this event loop's thread while other threads use them.
/// Belongs to one event loop; destroying it destroys every object still in custody.
class GarbageCollector {
 public:
  class ErrorHandler : public kj::TaskSet::ErrorHandler {
   public:
    void taskFailed(kj::Exception&& exception) override;
  };

  GarbageCollector();

  /// Takes the object over (a std::unique_ptr or kj::Own) and returns a pointer that releases
  /// it, from any thread, back to this loop.
  template <typename Holder>
  auto doTakeIntoCustody(Holder object) {
    using T = std::remove_reference_t<decltype(*object)>;
    T* pointer = &*object;
    auto paf = kj::newPromiseAndCrossThreadFulfiller<void>();
    tasks_->add(paf.promise.then([]() {}, [](kj::Exception&&) {}).attach(kj::mv(object)));
    return CrossThreadUniquePtr<T>(pointer, kj::mv(paf.fulfiller));
  }

 private:
  ErrorHandler errorHandler_;
  DestructorCatcher<kj::TaskSet> tasks_;
};

}  // namespace quvane::kj_asio
