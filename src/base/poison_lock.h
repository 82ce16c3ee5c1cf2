// A mutex around a value that becomes unusable when a holder fails.
//
// If an exception leaves a scope that holds the lock, the value may be half
// changed, so the lock is marked unusable for good. The role guard answers
// that as a text; every other taker treats it as a fatal internal error.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace tavin {

template <class T>
class PoisonLock {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() { release(); }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

    // Lets go of the lock before the end of the scope.
    void release() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_ = true;
      owner_->mutex_.unlock();
      owner_ = nullptr;
    }

   private:
    friend class PoisonLock;
    explicit Guard(PoisonLock* owner) : owner_(owner), exceptions_at_entry_(std::uncaught_exceptions()) {}
    PoisonLock* owner_;
    int exceptions_at_entry_;
  };

  // `name` is what the fatal message calls the lock ("database" gives "the
  // database lock"); it must outlive the lock, as a literal does.
  template <class... Args>
  explicit PoisonLock(std::string_view name, Args&&... args)
      : name_(name), value_(std::forward<Args>(args)...) {}
  PoisonLock(const PoisonLock&) = delete;
  PoisonLock& operator=(const PoisonLock&) = delete;

  // Waits for the lock like lock(), but answers nothing instead of ending
  // the process when an earlier holder left it unusable.
  std::optional<Guard> lock_if_usable() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      return std::nullopt;
    }
    return Guard(this);
  }

  // The lock; an unusable one ends the process with a message naming it.
  Guard lock() {
    std::optional<Guard> guard = lock_if_usable();
    if (!guard) {
      std::fprintf(stderr, "TavinDB: fatal internal error: the %.*s lock is unusable after an earlier failure\n",
                   static_cast<int>(name_.size()), name_.data());
      std::abort();
    }
    return std::move(*guard);
  }


 private:
  const std::string_view name_;
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace tavin
