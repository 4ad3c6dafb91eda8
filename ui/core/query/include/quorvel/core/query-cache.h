#pragma once
// The application-wide query cache: results by key, fresh for five minutes, one request for concurrent
// readers of a key, one retry (which waits for the network when the device is offline), prefix
// invalidation. Thread-safe; shared by every request of the application.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <typeindex>
#include <vector>

#include "quorvel/core/query-keys.h"
#include "quorvel/result.h"

namespace quorvel::core {

// What a reader gets: the data (possibly stale, kept from before a failed refetch) and the error of the
// last attempt, if it failed.
template <class T> struct QueryState {
    std::shared_ptr<const T> data;
    std::optional<Error> error;
    bool fromCache = false; // served without running the query function

    bool hasData() const { return data != nullptr; }
};

class QueryCache {
  public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        std::chrono::milliseconds freshFor{300'000};
        int retries = 1;
        std::chrono::milliseconds retryDelay{1'000};
        // How long a retry waits for the network to return before giving up for now; the query is then
        // run again in the background once the device is back online.
        std::chrono::milliseconds offlineWait{0};
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
    };

    QueryCache();
    explicit QueryCache(Options options);
    ~QueryCache();
    QueryCache(const QueryCache&) = delete;
    QueryCache& operator=(const QueryCache&) = delete;

    // The result for `key`: a fresh cached result as it is, otherwise the outcome of `fn` (shared with any
    // reader of the same key that arrives while it runs).
    template <class T> QueryState<T> fetch(const QueryKey& key, std::function<Result<T>()> fn) {
        Erased erased = [fn = std::move(fn)]() -> Result<std::shared_ptr<const void>> {
            auto r = fn();
            if (!r) return r.error();
            return std::shared_ptr<const void>(std::make_shared<const T>(std::move(r).value()));
        };
        auto outcome = fetchErased(key, typeid(T), std::move(erased));
        QueryState<T> state;
        state.data = std::static_pointer_cast<const T>(outcome.data);
        state.error = std::move(outcome.error);
        state.fromCache = outcome.fromCache;
        return state;
    }

    // Marks every key beginning with `prefix` stale; the next reader runs its query again.
    void invalidate(const QueryKey& prefix);
    // Forgets everything (sign-out).
    void clear();

    // The device's network state. Coming back online refetches, in the background, the queries whose last
    // attempt failed while offline.
    void setOnline(bool online);
    bool isOnline() const;

    // For tests and diagnostics: how many times a key's query function has run.
    int runCount(const QueryKey& key) const;

  private:
    using Erased = std::function<Result<std::shared_ptr<const void>>()>;
    struct Outcome {
        std::shared_ptr<const void> data;
        std::optional<Error> error;
        bool fromCache = false;
    };
    struct InFlight;
    struct Entry {
        std::type_index type = typeid(void);
        std::shared_ptr<const void> data;
        std::optional<Error> error;
        Clock::time_point updatedAt{};
        bool invalidated = false;
        bool retryWhenOnline = false;
        int runs = 0;
        Erased fn;
        std::shared_ptr<InFlight> inFlight;
    };

    Outcome fetchErased(const QueryKey& key, std::type_index type, Erased fn);
    Outcome run(const QueryKey& key, const Erased& fn);
    bool waitOnline(std::chrono::milliseconds limit);
    bool isFresh(const Entry& e) const;

    Options m_options;
    mutable std::mutex m_mutex;
    std::condition_variable m_onlineChanged;
    std::map<QueryKey, Entry> m_entries;
    bool m_online = true;
    std::vector<std::thread> m_background;
    bool m_closing = false;
};

} // namespace quorvel::core
