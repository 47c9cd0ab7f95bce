#pragma once

// Entries by key, handed to consumers one at a time and the keys in turn: after a key has been
// served, the next pop takes the smallest key after it, wrapping around. A key has at most one
// entry, so a producer that pushes the same key again does not get ahead of the others. Waiting
// consumers are served in the order they started waiting. Lives on one KJ event loop, no lock.

#include <list>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <kj/async.h>

namespace quvane::kj_asio {

template <typename K, typename V>
class ProducerConsumerMap {
 public:
  ProducerConsumerMap() = default;
  ProducerConsumerMap(const ProducerConsumerMap&) = delete;
  ProducerConsumerMap& operator=(const ProducerConsumerMap&) = delete;
  ~ProducerConsumerMap() {
    for (Waiter* waiter : waiters_) {
      waiter->map = nullptr;
    }
  }

  /// Hands the entry to the consumer that has waited longest, or keeps it (an entry already kept
  /// under the key stays as it is).
  void push(K key, V value) {
    while (!waiters_.empty()) {
      Waiter& waiter = *waiters_.front();
      waiters_.pop_front();
      waiter.queued = false;
      if (waiter.fulfiller->isWaiting()) {
        waiter.handed.emplace(std::move(key), std::move(value));
        waiter.fulfiller->fulfill();
        return;
      }
    }
    entries_.try_emplace(std::move(key), std::move(value));
  }

  /// The entry after the one served last, or the first one; when there is none, the next one
  /// pushed. An entry handed to a consumer whose promise is dropped before it took the entry goes
  /// back into the map.
  kj::Promise<V> pop() {
    if (!entries_.empty()) {
      auto at = lastKey_ ? entries_.upper_bound(*lastKey_) : entries_.begin();
      if (at == entries_.end()) {
        at = entries_.begin();
      }
      lastKey_ = at->first;
      V value = std::move(at->second);
      entries_.erase(at);
      return kj::Promise<V>(std::move(value));
    }
    auto paf = kj::newPromiseAndFulfiller<void>();
    auto waiter = kj::heap<Waiter>(*this, kj::mv(paf.fulfiller));
    return paf.promise.then([waiter = kj::mv(waiter)]() mutable {
      auto [key, value] = std::move(*waiter->handed);
      waiter->handed.reset();
      waiter->map->lastKey_ = std::move(key);
      return std::move(value);
    });
  }

  /// Pops until an entry satisfies `accept`; the others are dropped.
  template <typename Predicate>
  kj::Promise<V> popUntil(Predicate accept) {
    return pop().then([this, accept = std::move(accept)](V value) mutable -> kj::Promise<V> {
      if (accept(value)) {
        return kj::Promise<V>(std::move(value));
      }
      return popUntil(std::move(accept));
    });
  }

  bool empty() const noexcept { return entries_.empty(); }
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  struct Waiter {
    Waiter(ProducerConsumerMap& owner, kj::Own<kj::PromiseFulfiller<void>> f)
        : map(&owner), fulfiller(kj::mv(f)), at(owner.waiters_.insert(owner.waiters_.end(), this)) {}
    ~Waiter() {
      if (map == nullptr) {
        return;
      }
      if (queued) {
        map->waiters_.erase(at);
      } else if (handed) {
        map->push(std::move(handed->first), std::move(handed->second));
      }
    }

    ProducerConsumerMap* map;
    kj::Own<kj::PromiseFulfiller<void>> fulfiller;
    typename std::list<Waiter*>::iterator at;
    bool queued = true;
    std::optional<std::pair<K, V>> handed;
  };

  std::map<K, V> entries_;
  std::optional<K> lastKey_;
  std::list<Waiter*> waiters_;
};

}  // namespace quvane::kj_asio
