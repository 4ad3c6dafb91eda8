#pragma once
// CancelSignal: a shared, thread-safe flag that a caller fires to abandon work it started, in the way an
// abort controller's signal is used. Copies share one flag; firing is permanent.

#include <cstdint>
#include <functional>
#include <memory>

namespace quorvel::bridge {

class CancelSignal {
  public:
    CancelSignal(); // a fresh signal that has not fired

    // Fires the signal (once; later calls do nothing) and runs every registered listener on this thread.
    void cancel() const;
    bool cancelled() const;

    // Registers `listener` to run once when the signal fires; runs it at once when it already has.
    // Returns an id for unsubscribe(). Listeners run without any lock of the signal held.
    std::uint64_t subscribe(std::function<void()> listener) const;
    // Removes a listener. After this returns the listener will not be started (it may still be running
    // if the signal fired concurrently on another thread).
    void unsubscribe(std::uint64_t id) const;

  private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace quorvel::bridge
