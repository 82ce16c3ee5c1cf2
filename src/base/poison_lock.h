// A mutex around a value that becomes unusable when a holder fails.
//
// If an exception leaves a scope that holds the lock, the value may be half
// changed, so the lock is marked unusable for good. The role guard answers
// that as a text; every other taker treats it as a fatal internal error.
//
// Running out of memory need not leave the value half changed: where the
// holders mark their changes (Guard::Change) and put back what they changed
// before std::bad_alloc leaves a change, a lock that such a failure left
// outside any change may be used again. An OutOfMemoryVerdict scope lets a
// handler of std::bad_alloc say so; the commands' dispatcher runs every
// command in one.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace tavin {

namespace poison_lock_detail {

// A lock that a failure marked unusable outside any change, while an
// OutOfMemoryVerdict scope was open on this thread.
struct Mark {
  void* lock;
  void (*lift)(void* lock);
};

inline constexpr int kMostMarks = 8;

// Only touched by the thread that owns them, and never allocating: they
// are written while an exception unwinds.
struct Marks {
  int scopes = 0;
  int count = 0;
  Mark marks[kMostMarks];
};

inline thread_local Marks marks;

}  // namespace poison_lock_detail

// While one lives on a thread, a lock that a failure left outside any
// change on this thread is marked unusable until the handler of that
// failure decides: lift_marks() in a handler of std::bad_alloc, whose
// throwers put back what they changed, makes those locks usable again; any
// other failure leaves them unusable, as without the scope.
class OutOfMemoryVerdict {
 public:
  OutOfMemoryVerdict() : count_at_entry_(poison_lock_detail::marks.count) { ++poison_lock_detail::marks.scopes; }
  ~OutOfMemoryVerdict() {
    --poison_lock_detail::marks.scopes;
    poison_lock_detail::marks.count = count_at_entry_;
  }
  OutOfMemoryVerdict(const OutOfMemoryVerdict&) = delete;
  OutOfMemoryVerdict& operator=(const OutOfMemoryVerdict&) = delete;

  // Makes usable again the locks marked since the scope opened.
  void lift_marks() {
    poison_lock_detail::Marks& marks = poison_lock_detail::marks;
    while (marks.count > count_at_entry_) {
      const poison_lock_detail::Mark& mark = marks.marks[--marks.count];
      mark.lift(mark.lock);
    }
  }

 private:
  int count_at_entry_;
};

template <class T>
class PoisonLock {
 public:
  class Guard {
   public:
    // The span in which a holder changes the value: an exception that
    // leaves it marks the lock unusable for good, whatever the failure.
    // end() closes it early, once the value is whole again (after an undo,
    // say). The guard must stay where it is while a change is open.
    class Change {
     public:
      Change(const Change&) = delete;
      Change& operator=(const Change&) = delete;
      ~Change() { end(); }

      void end() {
        if (!guard_) return;
        if (std::uncaught_exceptions() > exceptions_at_entry_ && guard_->owner_) guard_->owner_->poisoned_ = true;
        --guard_->changes_open_;
        guard_ = nullptr;
      }

     private:
      friend class Guard;
      explicit Change(Guard& guard) : guard_(&guard), exceptions_at_entry_(std::uncaught_exceptions()) {
        ++guard_->changes_open_;
      }
      Guard* guard_;
      int exceptions_at_entry_;
    };

    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          exceptions_at_entry_(other.exceptions_at_entry_),
          changes_open_(std::exchange(other.changes_open_, 0)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() { release(); }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

    // Marks the start of a change; see Change. Only while the lock is held.
    [[nodiscard]] Change change() { return Change(*this); }

    // Lets go of the lock before the end of the scope. A change still open
    // is one nobody can finish: the lock is marked unusable for good.
    void release() {
      if (!owner_) return;
      if (changes_open_ > 0) {
        owner_->poisoned_ = true;
      } else if (std::uncaught_exceptions() > exceptions_at_entry_ && !owner_->poisoned_) {
        owner_->poisoned_ = true;
        owner_->leave_mark();
      }
      owner_->mutex_.unlock();
      owner_ = nullptr;
    }

   private:
    friend class PoisonLock;
    explicit Guard(PoisonLock* owner) : owner_(owner), exceptions_at_entry_(std::uncaught_exceptions()) {}
    PoisonLock* owner_;
    int exceptions_at_entry_;
    int changes_open_ = 0;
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
  // Under an OutOfMemoryVerdict, notes the unusable mark just made so that
  // the verdict can lift it. Called with the mutex held.
  void leave_mark() {
    poison_lock_detail::Marks& marks = poison_lock_detail::marks;
    if (marks.scopes == 0 || marks.count == poison_lock_detail::kMostMarks) return;
    marks.marks[marks.count++] = poison_lock_detail::Mark{this, &PoisonLock::lift_mark};
  }
  static void lift_mark(void* lock) {
    auto* self = static_cast<PoisonLock*>(lock);
    std::lock_guard<std::mutex> hold(self->mutex_);
    self->poisoned_ = false;
  }

  const std::string_view name_;
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace tavin
