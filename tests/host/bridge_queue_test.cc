#include "host/bridge_queue.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavin::host {
namespace {

// Drives the queue as the window host does: a command runs by replaying
// what arrives while it runs (what the open-file dialog's nested loop
// would let in), then its answer is delivered. The trace tells the order.
class HostLoop {
 public:
  explicit HostLoop(std::map<std::string, std::vector<std::string>> during) : during_(std::move(during)) {}

  // "post NAME" (a message from the page) or "close" (the window's close).
  void arrive(const std::string& event) {
    if (event == "close") {
      note(queue_.close_requested() ? "close" : "close waits");
    } else if (queue_.post(event.substr(std::string("post ").size()))) {
      run();
    }
  }

  const std::string& trace() const { return trace_; }

 private:
  void run() {
    while (std::optional<std::string> message = queue_.next()) {
      note("run " + *message);
      for (const std::string& event : during_[*message]) arrive(event);
      note("answer " + *message);
      if (queue_.answered()) note("close");
    }
  }

  void note(const std::string& step) {
    if (!trace_.empty()) trace_ += ", ";
    trace_ += step;
  }

  BridgeQueue<std::string> queue_;
  std::map<std::string, std::vector<std::string>> during_;
  std::string trace_;
};

TEST(BridgeQueueTest, CommandsRunOneAtATimeAndTheCloseComesAfterTheAnswers) {
  struct Case {
    const char* name;
    std::vector<std::string> events;
    std::map<std::string, std::vector<std::string>> during;
    const char* trace;
  };
  const Case cases[] = {
      {"one after another", {"post a", "post b"}, {}, "run a, answer a, run b, answer b"},
      {"posted during a dialog: in order, after it",
       {"post a"},
       {{"a", {"post b", "post c"}}},
       "run a, answer a, run b, answer b, run c, answer c"},
      {"posted during a waiting one's dialog",
       {"post a"},
       {{"a", {"post b"}}, {"b", {"post c"}}},
       "run a, answer a, run b, answer b, run c, answer c"},
      {"close while idle", {"close"}, {}, "close"},
      {"close during a command", {"post a"}, {{"a", {"close"}}}, "run a, close waits, answer a, close"},
      {"close waits for a message posted before it",
       {"post a"},
       {{"a", {"post b", "close"}}},
       "run a, close waits, answer a, run b, answer b, close"},
      {"close waits for a message posted after it",
       {"post a"},
       {{"a", {"close", "post b"}}},
       "run a, close waits, answer a, run b, answer b, close"},
      {"close during the waiting one's command",
       {"post a"},
       {{"a", {"post b"}}, {"b", {"close"}}},
       "run a, answer a, run b, close waits, answer b, close"},
      {"two requests, one close",
       {"post a"},
       {{"a", {"close", "close"}}},
       "run a, close waits, close waits, answer a, close"},
      {"a close carried out is not repeated",
       {"post a", "post b"},
       {{"a", {"close"}}},
       "run a, close waits, answer a, close, run b, answer b"},
  };
  for (const Case& c : cases) {
    HostLoop loop(c.during);
    for (const std::string& event : c.events) loop.arrive(event);
    EXPECT_EQ(loop.trace(), c.trace) << c.name;
  }
}

TEST(BridgeQueueTest, NothingElseRunsUntilTheAnswer) {
  BridgeQueue<std::string> queue;
  EXPECT_TRUE(queue.post("a"));
  EXPECT_EQ(queue.next(), "a");
  EXPECT_FALSE(queue.post("b"));
  EXPECT_EQ(queue.next(), std::nullopt);
  EXPECT_FALSE(queue.close_requested());
  EXPECT_FALSE(queue.answered());  // the close waits for b
  EXPECT_FALSE(queue.post("c"));   // a run is still under way
  EXPECT_EQ(queue.next(), "b");
  EXPECT_FALSE(queue.answered());
  EXPECT_EQ(queue.next(), "c");
  EXPECT_TRUE(queue.answered());  // the close, now that nothing waits
  EXPECT_EQ(queue.next(), std::nullopt);
  EXPECT_TRUE(queue.post("d"));
  EXPECT_FALSE(queue.close_requested());  // d waits, though nothing runs yet
  EXPECT_EQ(queue.next(), "d");
  EXPECT_TRUE(queue.answered());
}

TEST(BridgeQueueTest, MessagesThatNeverRanAreHandedBackInOrder) {
  // Move-only, as the host's messages are: they own their replies.
  BridgeQueue<std::unique_ptr<std::string>> queue;
  queue.post(std::make_unique<std::string>("a"));
  ASSERT_NE(queue.next(), std::nullopt);
  queue.post(std::make_unique<std::string>("b"));
  queue.post(std::make_unique<std::string>("c"));
  const auto waiting = queue.take_waiting();
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(*waiting[0], "b");
  EXPECT_EQ(*waiting[1], "c");
  EXPECT_FALSE(queue.close_requested());  // a still runs
  EXPECT_TRUE(queue.answered());
  EXPECT_EQ(queue.next(), std::nullopt);
  EXPECT_TRUE(queue.close_requested());
}

}  // namespace
}  // namespace tavin::host
