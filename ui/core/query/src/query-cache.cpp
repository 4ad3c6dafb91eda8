/*
 * Implements the query cache around one mutex guarding every entry and the online flag. A reader
 * gets a fresh entry, or waits on the shared future of a query already running for its key, or
 * becomes the runner. The runner publishes a promise, runs the query and its retry outside the
 * lock, then stores the outcome and fulfils the promise. setOnline restarts queries deferred while
 * offline on background threads; the destructor sets m_closing, wakes every wait and joins those
 * threads.
 */
#include "quorvel/core/query-cache.h"

#include <future>

namespace quorvel::core {

struct QueryCache::InFlight {
    std::shared_future<Outcome> result;
};

QueryCache::QueryCache() : QueryCache(Options{}) {}
QueryCache::QueryCache(Options options) : m_options(std::move(options)) {}

QueryCache::~QueryCache() {
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    m_onlineChanged.notify_all();
    for (auto& t : m_background) t.join();
}

bool QueryCache::isFresh(const Entry& e) const {
    // Strict comparison: with freshFor 300000 ms, data stored at t is fresh until t+299999 ms and
    // stale at t+300000. An entry holding an error is never fresh, even with old data kept.
    return e.data && !e.error && !e.invalidated && m_options.now() - e.updatedAt < m_options.freshFor;
}

QueryCache::Outcome QueryCache::fetchErased(const QueryKey& key, std::type_index type, Erased fn) {
    std::promise<Outcome> promise;
    {
        std::unique_lock lock(m_mutex);
        auto& e = m_entries[key];
        if (e.type != type) { // a key reused for another kind of data starts afresh
            e = Entry{};
            e.type = type;
        }
        if (isFresh(e)) return Outcome{e.data, std::nullopt, true};
        if (e.inFlight) {
            auto shared = e.inFlight->result;
            lock.unlock();
            return shared.get();
        }
        // Kept so setOnline can run this query again in the background.
        e.fn = fn;
        e.inFlight = std::make_shared<InFlight>(InFlight{promise.get_future().share()});
    }
    // Runs without the lock, so other keys are not held up; readers of this key wait on the future
    // instead.
    Outcome outcome = run(key, fn);
    promise.set_value(outcome);
    return outcome;
}

QueryCache::Outcome QueryCache::run(const QueryKey& key, const Erased& fn) {
    // Offline-first: the first attempt always runs, whatever the device thinks of its network.
    Result<std::shared_ptr<const void>> result = fn();
    int runs = 1;
    bool deferred = false;
    for (int attempt = 0; !result && attempt < m_options.retries; ++attempt) {
        // With the default offlineWait of 0, an offline device gives up at once and the retry is
        // deferred.
        if (!isOnline() && !waitOnline(m_options.offlineWait)) {
            deferred = true; // try again once the network is back
            break;
        }
        {
            std::unique_lock lock(m_mutex);
            m_onlineChanged.wait_for(lock, m_options.retryDelay, [this] { return m_closing; });
            if (m_closing) break;
        }
        result = fn();
        ++runs;
    }

    std::lock_guard lock(m_mutex);
    auto& e = m_entries[key];
    e.runs += runs;
    // Cleared under the same lock that stores the result, so no reader sees the entry between the
    // two states.
    e.inFlight.reset();
    if (result) {
        e.data = std::move(result).value();
        e.error.reset();
        e.updatedAt = m_options.now();
        e.invalidated = false;
        e.retryWhenOnline = false;
        return Outcome{e.data, std::nullopt, false};
    }
    // A failure keeps the previous data, which readers still get beside the error.
    e.error = result.error();
    e.retryWhenOnline = deferred;
    return Outcome{e.data, e.error, false};
}

bool QueryCache::waitOnline(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    m_onlineChanged.wait_for(lock, limit, [this] { return m_online || m_closing; });
    return m_online && !m_closing;
}

void QueryCache::invalidate(const QueryKey& prefix) {
    std::lock_guard lock(m_mutex);
    for (auto& [key, e] : m_entries)
        if (keyHasPrefix(key, prefix)) e.invalidated = true;
}

void QueryCache::clear() {
    std::lock_guard lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second.inFlight) { // a running query finishes into a blank entry
            it->second.data.reset();
            it->second.invalidated = true;
            ++it;
        } else {
            it = m_entries.erase(it);
        }
    }
}

void QueryCache::setOnline(bool online) {
    std::vector<std::pair<QueryKey, Erased>> pending;
    {
        std::lock_guard lock(m_mutex);
        // Only a change from offline to online restarts deferred queries; repeated online reports
        // do nothing.
        bool cameBack = online && !m_online;
        m_online = online;
        if (cameBack)
            for (auto& [key, e] : m_entries)
                if (e.retryWhenOnline && !e.inFlight && e.fn) {
                    e.retryWhenOnline = false;
                    e.invalidated = true;
                    pending.emplace_back(key, e.fn);
                }
    }
    m_onlineChanged.notify_all();
    for (auto& [key, fn] : pending) {
        std::lock_guard lock(m_mutex);
        // Once the destructor has set m_closing, no further background thread is started.
        if (m_closing) break;
        auto type = m_entries[key].type;
        m_background.emplace_back([this, key, fn, type] { fetchErased(key, type, fn); });
    }
}

bool QueryCache::isOnline() const {
    std::lock_guard lock(m_mutex);
    return m_online;
}

int QueryCache::runCount(const QueryKey& key) const {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(key);
    return it == m_entries.end() ? 0 : it->second.runs;
}

} // namespace quorvel::core
