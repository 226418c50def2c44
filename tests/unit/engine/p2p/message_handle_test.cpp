/*
 * These tests drive a message handle that runs one dispatch thread. Messages posted from any
 * thread are queued, then handled by calling the matching method on FakeP2pHandle and reporting
 * each result to Receiver; a Reply, when one is given, gets onSuccess or onFailure with the code.
 * Calls and Receiver each lock their own mutex, because the dispatch thread writes while the test
 * thread polls. Each test starts the handle, waits for isLooping, posts, then polls with
 * eventually. Messages posted before start or after stop are dropped, and destruction waits for
 * the thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/p2p/rill_p2p_message_handle.h"

namespace {

using namespace std::chrono_literals;

// Waits up to two seconds for a condition polled every millisecond.
template <typename F>
bool eventually(F&& done) {
    // done is checked before the deadline, so a condition that is already true returns at once.
    // After two seconds of false results the function returns false.
    auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Keeps calls in arrival order. get returns a copy, so the caller can inspect it without holding
// the lock.
struct Calls {
    std::mutex mutex;
    std::vector<std::string> log;
    void add(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(call);
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
};

class FakeP2pHandle : public RillP2pHandle {
  public:
    explicit FakeP2pHandle(Calls& calls) : calls_(calls) {}
    int32_t connectUrl(const char* url) override {
        calls_.add(std::string("connectUrl ") + url);
        // The code 7 for "bad" is expected to reach both Reply::onFailure and the reported result.
        return std::string(url) == "bad" ? 7 : 0;
    }
    void disconnect() override { calls_.add("disconnect"); }
    void startCapture() override { calls_.add("startCapture"); }

  private:
    Calls& calls_;
};

struct Handled {
    int32_t type, uid, result;
};

class Receiver : public RillSysMessageHandleI {
  public:
    // onHandled runs while mutex_ is held, so a hook that called count() or handled() would block
    // forever on this non-recursive mutex.
    void onMessageHandled(const RillSysMessageRecord& message, int32_t result) override {
        std::lock_guard<std::mutex> lock(mutex_);
        handled_.push_back({message.type, message.uid, result});
        if (onHandled) onHandled(message);
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return handled_.size();
    }
    std::vector<Handled> handled() {
        std::lock_guard<std::mutex> lock(mutex_);
        return handled_;
    }
    std::function<void(const RillSysMessageRecord&)> onHandled;

  private:
    std::mutex mutex_;
    std::vector<Handled> handled_;
};

// Writes into the same Calls as the fake handle, so the handle's calls and the replies interleave
// in one sequence.
class Reply : public RillSysMessageI {
  public:
    explicit Reply(Calls& calls) : calls_(calls) {}
    void onSuccess() override { calls_.add("onSuccess"); }
    void onFailure(int32_t code) override { calls_.add("onFailure " + std::to_string(code)); }

  private:
    Calls& calls_;
};

class MessageHandleTest : public testing::Test {
  protected:
    // Uses EXPECT because the function returns a value. Waiting for isLooping keeps the first
    // posts from being dropped.
    std::unique_ptr<RillP2pMessageHandle> makeRunning() {
        auto handle = std::make_unique<RillP2pMessageHandle>(std::make_unique<FakeP2pHandle>(calls), nullptr,
                                                             &receiver);
        EXPECT_EQ(handle->start(), 0);
        EXPECT_TRUE(eventually([&] { return handle->isLooping(); }));
        return handle;
    }
    Calls calls;
    Receiver receiver;
};

TEST_F(MessageHandleTest, DispatchesToTheP2pHandleAndReportsResults) {
    auto handle = makeRunning();
    Reply reply(calls);
    handle->postMessage(nullptr, RILL_MSG_START_CAPTURE, 0, 0);
    handle->postMessage(&reply, RILL_MSG_CONNECT_URL, 0, 0, "webrtc://10.0.0.2/live/s");
    handle->postMessage(&reply, RILL_MSG_CONNECT_URL, 0, 0, "bad");
    // A connect message with no URL makes no connectUrl call, yet it still reports success with
    // result 0.
    handle->postMessage(&reply, RILL_MSG_CONNECT_URL, 0, 0);  // no URL: nothing called
    handle->postMessage(nullptr, RILL_MSG_DISCONNECT, 0, 0);
    // Type 42 matches no action: it still gets onSuccess and result 0, and its uid 9 is passed
    // through to the receiver.
    handle->postMessage(&reply, 42, 9, 0);
    ASSERT_TRUE(eventually([&] { return receiver.count() == 6; }));

    EXPECT_EQ(calls.get(), (std::vector<std::string>{"startCapture", "connectUrl webrtc://10.0.0.2/live/s",
                                                     "onSuccess", "connectUrl bad", "onFailure 7",
                                                     "onSuccess", "disconnect", "onSuccess"}));
    std::vector<Handled> h = receiver.handled();
    const int32_t types[] = {1, 4, 4, 4, 5, 42};
    const int32_t results[] = {0, 0, 7, 0, 0, 0};
    for (size_t i = 0; i < h.size(); ++i) {
        EXPECT_EQ(h[i].type, types[i]);
        EXPECT_EQ(h[i].result, results[i]);
    }
    EXPECT_EQ(h[5].uid, 9);
}

TEST_F(MessageHandleTest, ManyProducersEachMessageOnceInPostingOrder) {
    auto handle = makeRunning();
    constexpr int kProducers = 4, kEach = 500;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i)
                handle->postMessage(nullptr, RILL_MSG_RECV_PEER_ADDED, p * kEach + i, 0);
        });
    for (std::thread& t : producers) t.join();
    ASSERT_TRUE(eventually([&] { return receiver.count() == kProducers * kEach; }));
    // Gives any duplicate dispatches time to show up before the exact size check.
    std::this_thread::sleep_for(10ms);  // nothing more may arrive
    std::vector<Handled> h = receiver.handled();
    ASSERT_EQ(h.size(), size_t{kProducers * kEach});
    std::vector<int> next(kProducers, 0);
    for (const Handled& m : h) {
        int p = m.uid / kEach;
        // For each producer, the indices must appear as 0, 1, 2, … with no gaps or repeats, which
        // proves per-producer order.
        ASSERT_EQ(m.uid % kEach, next[p]) << "producer " << p << " out of order";
        ++next[p];
    }
}

TEST_F(MessageHandleTest, DispatchMayPostAndTheMessageIsHandledInTheSamePass) {
    auto handle = makeRunning();
    RillSysMessagePoster* poster = handle.get();
    // The hook runs on the dispatch thread and posts a second message from there. That message
    // must be handled without any further post from outside.
    receiver.onHandled = [poster](const RillSysMessageRecord& m) {
        if (m.type == RILL_MSG_RECV_PEER_ADDED)
            poster->postMessage(nullptr, RILL_MSG_RECV_PEER_REMOVED, m.uid, 0);
    };
    handle->postMessage(nullptr, RILL_MSG_RECV_PEER_ADDED, 3, 0);
    ASSERT_TRUE(eventually([&] { return receiver.count() == 2; }));
    std::vector<Handled> h = receiver.handled();
    EXPECT_EQ(h[1].type, RILL_MSG_RECV_PEER_REMOVED);
    EXPECT_EQ(h[1].uid, 3);
}

TEST_F(MessageHandleTest, MessagesOutsideTheLoopAreDropped) {
    RillP2pMessageHandle handle(std::make_unique<FakeP2pHandle>(calls), nullptr, &receiver);
    handle.postMessage(nullptr, RILL_MSG_START_CAPTURE, 0, 0);  // before start
    ASSERT_EQ(handle.start(), 0);
    ASSERT_TRUE(eventually([&] { return handle.isLooping(); }));
    handle.postMessage(nullptr, RILL_MSG_DISCONNECT, 0, 0);
    ASSERT_TRUE(eventually([&] { return receiver.count() == 1; }));
    handle.stop();
    ASSERT_TRUE(eventually([&] { return !handle.isStarted(); }));
    // Posted after stop has finished; like the one posted before start, it must never reach the
    // fake handle or the receiver.
    handle.postMessage(nullptr, RILL_MSG_START_CAPTURE, 0, 0);  // after stop
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(calls.get(), std::vector<std::string>{"disconnect"});
    EXPECT_EQ(receiver.count(), 1u);
}

TEST_F(MessageHandleTest, StopWakesTheWaitingThread) {
    auto handle = makeRunning();
    std::this_thread::sleep_for(5ms);  // let it block on the empty queue
    ASSERT_TRUE(handle->isStarted());
    // A second start on a running handle returns -1.
    EXPECT_EQ(handle->start(), -1);  // one thread per handle
    handle->stop();
    EXPECT_TRUE(eventually([&] { return !handle->isStarted(); }));
}

// Teardown while dispatch is busy and messages wait in the queue: the destructor must wait for
// the thread and free everything (checked by the sanitizer build).
TEST_F(MessageHandleTest, DestructionDuringTraffic) {
    auto handle = makeRunning();
    // A 50 µs delay per dispatch makes 2000 messages take long enough that many are still queued
    // when reset destroys the handle.
    receiver.onHandled = [](const RillSysMessageRecord&) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    };
    for (int i = 0; i < 2000; ++i) handle->postMessage(nullptr, RILL_MSG_RECV_PEER_ADDED, i, 0);
    EXPECT_TRUE(eventually([&] { return receiver.count() > 0; }));
    handle.reset();
    // The count read after reset must not change, because no dispatch may run once the destructor
    // has returned.
    const size_t handled = receiver.count();
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(receiver.count(), handled);  // nothing is dispatched once the destructor returned
}

}  // namespace
