#pragma once
// The quorvel-backend service: opens the data folder and database, applies migrations, binds, serves.

#include "quorvel/backend/settings.h"
#include "quorvel/result.h"

#include <memory>

namespace quorvel::backend {

struct Services;

class BackendServer {
  public:
    BackendServer();
    ~BackendServer();
    BackendServer(const BackendServer&) = delete;
    BackendServer& operator=(const BackendServer&) = delete;

    // Prepares the data folder, secret, database and routes, binds the listening socket and writes
    // <data>/anon.key. Answers the port actually bound.
    [[nodiscard]] Result<int> start(BackendSettings settings);
    // Serves until stop() is called (from any thread).
    void run();
    void stop();
    bool isRunning() const;

    Services& services();

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace quorvel::backend
