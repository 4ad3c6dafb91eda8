/*
 * Implements a one-shot cancellation flag kept in a State held by a shared pointer, with listeners
 * that each run once when it fires. cancel() marks the state fired and takes the listeners out
 * under the lock. subscribe() on a signal that has already fired runs the listener at once on the
 * caller's thread. unsubscribe() removes a listener by its id.
 */
#include "quorvel/bridge/cancel-signal.h"

#include <mutex>
#include <utility>
#include <vector>

namespace quorvel::bridge {

struct CancelSignal::State {
    std::mutex mutex;
    bool fired = false;
    std::uint64_t nextId = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> listeners;
};

CancelSignal::CancelSignal() : m_state(std::make_shared<State>()) {}

void CancelSignal::cancel() const {
    std::vector<std::pair<std::uint64_t, std::function<void()>>> listeners;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->fired) return;
        m_state->fired = true;
        listeners.swap(m_state->listeners);
    }
    // Listeners run after the lock is released, so a listener may call subscribe or unsubscribe
    // without deadlocking.
    for (auto& [id, listener] : listeners)
        listener();
}

bool CancelSignal::cancelled() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->fired;
}

std::uint64_t CancelSignal::subscribe(std::function<void()> listener) const {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_state->mutex);
        id = m_state->nextId++;
        if (!m_state->fired) {
            m_state->listeners.emplace_back(id, std::move(listener));
            return id;
        }
    }
    listener();
    return id;
}

void CancelSignal::unsubscribe(std::uint64_t id) const {
    std::lock_guard lock(m_state->mutex);
    std::erase_if(m_state->listeners, [id](const auto& entry) { return entry.first == id; });
}

} // namespace quorvel::bridge
