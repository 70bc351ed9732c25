// Observers that may register, leave and be told from any thread.
#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

namespace vandrel {

// Not owned; each observer is kept once, in registration order. Calls go to a copy taken under the lock,
// so an observer may leave (or another join) while it is being told.
template <class T>
class TObserverList {
 public:
  void Add(T* observer) {
    std::lock_guard<std::mutex> g(lock_);
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
      observers_.push_back(observer);
  }
  void Remove(T* observer) {
    std::lock_guard<std::mutex> g(lock_);
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
  }
  void Clear() {
    std::lock_guard<std::mutex> g(lock_);
    observers_.clear();
  }
  bool Empty() const {
    std::lock_guard<std::mutex> g(lock_);
    return observers_.empty();
  }
  // Calls `call(observer)` for each observer registered when it starts.
  template <class F>
  void ForEach(F call) const {
    std::vector<T*> observers;
    {
      std::lock_guard<std::mutex> g(lock_);
      observers = observers_;
    }
    for (T* o : observers) call(*o);
  }

 private:
  mutable std::mutex lock_;
  std::vector<T*> observers_;
};

}  // namespace vandrel
