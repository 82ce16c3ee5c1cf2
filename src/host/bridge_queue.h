// The order of the page's bridge messages: their commands run one at a time,
// in the order the page posted them, and a close of the window waits until
// every command asked for has answered. The open-file dialog spins a nested
// event loop while its command runs, so further messages and the close can
// arrive in the middle of a command. Kept apart from GTK so that the order
// can be tested; the host runs the commands and delivers their answers.
#pragma once

#include <cassert>
#include <deque>
#include <optional>
#include <utility>

namespace tavin::host {

template <typename Message>
class BridgeQueue {
 public:
  // A message arrived. True when no command runs or waits: the caller is to
  // run the queue now. False: the message waits for the run under way.
  bool post(Message message) {
    const bool idle = !running_ && waiting_.empty();
    waiting_.push_back(std::move(message));
    return idle;
  }

  // The message whose command is to run now, taken off the queue; nothing
  // while a command runs (until answered()) and when none waits.
  std::optional<Message> next() {
    if (running_ || waiting_.empty()) return std::nullopt;
    std::optional<Message> message(std::move(waiting_.front()));
    waiting_.pop_front();
    running_ = true;
    return message;
  }

  // The running command's answer has been delivered. True when the window
  // is to close now: a close was asked for during the run and no message
  // waits any more.
  bool answered() {
    assert(running_);
    running_ = false;
    if (!close_pending_ || !waiting_.empty()) return false;
    close_pending_ = false;
    return true;
  }

  // The window is asked to close. True when it may close now; false while
  // a command runs or waits, and answered() says when.
  bool close_requested() {
    if (!running_ && waiting_.empty()) return true;
    close_pending_ = true;
    return false;
  }

  // The messages that never ran, oldest first, for the host to refuse when
  // the window has gone.
  std::deque<Message> take_waiting() { return std::exchange(waiting_, {}); }

 private:
  std::deque<Message> waiting_;
  bool running_ = false;
  bool close_pending_ = false;
};

}  // namespace tavin::host
