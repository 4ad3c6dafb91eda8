#pragma once
// Races one backend call against a time limit. The call runs on the calling thread with a cancel
// signal of its own; a watchdog fires that signal when the limit passes, so the call ends promptly
// (the bridge abandons the request) and the operation fails with `message` and code "timeout".
// Private to the data layer.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "quorvel/bridge/cancel-signal.h"
#include "quorvel/bridge/http-bridge.h"
#include "quorvel/result.h"

namespace quorvel::data::detail {

template <class Call>
auto raceWithLimit(std::chrono::milliseconds limit, const char* message,
                   const bridge::CancelSignal& callerCancel, Call&& call)
    -> decltype(call(std::declval<const bridge::CancelSignal&>())) {
    bridge::CancelSignal inner;
    auto forward = callerCancel.subscribe([inner] { inner.cancel(); });
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    bool fired = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (wake.wait_for(lock, limit, [&] { return finished; })) return;
        fired = true;
        lock.unlock();
        inner.cancel();
    });
    auto result = call(inner);
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    wake.notify_all();
    watchdog.join();
    callerCancel.unsubscribe(forward);
    // A call that still succeeded keeps its answer; one ended by the watchdog reports the limit.
    if (!result.ok() && fired && !callerCancel.cancelled())
        return makeError(message, std::string(bridge::kTimeout));
    return result;
}

} // namespace quorvel::data::detail
