// Measures, on this machine: the cost of one password hash, sign-in latency, and token refreshes per
// second. The backend runs in this process on a loopback port with a temporary data folder.
//
//   quorvel-backend-bench [--signins N] [--seconds S] [--clients C] [--threads T]

#include "quorvel/backend/crypto.h"
#include "quorvel/backend/server.h"
#include "quorvel/backend/services.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quorvel::backend;
using Clock = std::chrono::steady_clock;

namespace {

// Returns the time elapsed since start in milliseconds, as a fraction.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the vector by value and sorts the copy. The index is p times the size, capped at the last
// element: p 0.9 of 10 values gives index 9, and p 0.5 of 40 values gives index 20.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

// One keep-alive HTTP client to the loopback server, sending the anon key both as apikey and as
// the bearer token.
struct Api {
    httplib::Client client;
    httplib::Headers headers;
    Api(int port, const std::string& key) : client("127.0.0.1", port) {
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);
        headers = {{"apikey", key}, {"Authorization", "Bearer " + key}};
    }
    // Posts the JSON body and returns the parsed reply. When no response arrives, status gets -1
    // and the result is null; a body that is not JSON parses to a discarded value instead of
    // throwing.
    nlohmann::json post(const std::string& path, const nlohmann::json& body, int* status = nullptr) {
        auto r = client.Post(path.c_str(), headers, body.dump(), "application/json");
        if (status) *status = r ? r->status : -1;
        if (!r) return nullptr;
        return nlohmann::json::parse(r->body, nullptr, false);
    }
};

} // namespace

int main(int argc, char** argv) {
    int signins = 40, seconds = 5, clients = 4, threads = 8;
    // Flags are read in pairs: a trailing flag without a value is ignored, an unknown flag is
    // skipped, and atoi gives 0 for a value that is not a number.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string flag = argv[i];
        int value = std::atoi(argv[i + 1]);
        if (flag == "--signins") signins = value;
        else if (flag == "--seconds") seconds = value;
        else if (flag == "--clients") clients = value;
        else if (flag == "--threads") threads = value;
    }
    // Crypto is initialised before any hash is made, and the program exits with 1 if that fails.
    if (!initCrypto()) return 1;

    // 1. One password hash (Argon2id, interactive limits), the floor under every sign-in and sign-up.
    std::vector<double> hashMs;
    // Ten timings of one hash each; a failed hash ends the run with 1.
    for (int i = 0; i < 10; ++i) {
        auto start = Clock::now();
        auto hash = hashPassword("a password of usual length");
        hashMs.push_back(msSince(start));
        if (!hash) return 1;
    }

    auto dir = std::filesystem::temp_directory_path() / ("quorvel-backend-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    BackendSettings settings;
    // Port 0 lets the system pick a free port, and start returns the chosen port.
    settings.listenPort = 0;
    settings.dataDir = dir.string();
    settings.databaseUrl = "sqlite:" + (dir / "quorvel.db").string();
    settings.threads = threads;
    // The limit is set very high so that the repeated sign-ins below are not refused by it.
    settings.signInAttempts = 1000000;
    BackendServer server;
    auto port = server.start(settings);
    if (!port) {
        std::fprintf(stderr, "cannot start: %s\n", port.error().message.c_str());
        return 1;
    }
    // run serves requests until stop is called below, so it runs on its own thread.
    std::thread serving([&] { server.run(); });
    std::string key = server.services().anonKey;

    // 2. Sign-in latency, one request after another.
    Api api(*port, key);
    int status = 0;
    // One account is made first, and every sign-in and worker session uses it; any answer other
    // than 200 ends the run with 1.
    api.post("/auth/v1/signup", {{"email", "bench@example.com"}, {"password", "bench password"}}, &status);
    if (status != 200) return 1;
    std::vector<double> signInMs;
    for (int i = 0; i < signins; ++i) {
        auto start = Clock::now();
        api.post("/auth/v1/token?grant_type=password", {{"email", "bench@example.com"}, {"password", "bench password"}}, &status);
        signInMs.push_back(msSince(start));
        if (status != 200) return 1;
    }

    // 3. Refresh throughput: each client follows its own session's rotating refresh token.
    std::atomic<long> refreshes{0}, failures{0};
    std::vector<std::thread> workers;
    auto until = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
    for (int c = 0; c < clients; ++c) {
        // Each worker signs in for its own session and client, then takes the refresh token from
        // each reply, so every request uses a token that has not been spent yet. A failure is
        // counted once and ends that worker.
        workers.emplace_back([&, c] {
            Api mine(*port, key);
            int st = 0;
            auto session = mine.post("/auth/v1/token?grant_type=password",
                                     {{"email", "bench@example.com"}, {"password", "bench password"}}, &st);
            if (st != 200) {
                ++failures;
                return;
            }
            std::string refresh = session["refresh_token"];
            while (Clock::now() < until) {
                auto start = Clock::now();
                auto next = mine.post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", refresh}}, &st);
                // Each worker writes only its own latency vector, so no lock is needed; the
                // vectors are merged after the joins.
                latencies[static_cast<size_t>(c)].push_back(msSince(start));
                if (st != 200) {
                    ++failures;
                    return;
                }
                refresh = next["refresh_token"];
                ++refreshes;
            }
        });
    }
    auto refreshStart = Clock::now();
    for (auto& w : workers) w.join();
    // The clock starts after all workers are created and stops at the last join, so the span can
    // include the workers' initial sign-ins.
    double elapsed = msSince(refreshStart) / 1000.0;
    std::vector<double> refreshMs;
    for (auto& l : latencies) refreshMs.insert(refreshMs.end(), l.begin(), l.end());

    server.stop();
    serving.join();
    std::filesystem::remove_all(dir);

    std::printf("machine: %u hardware threads; server threads %d\n", std::thread::hardware_concurrency(), threads);
    std::printf("password hash (Argon2id interactive): median %.1f ms, p90 %.1f ms (n=%zu)\n", percentile(hashMs, 0.5),
                percentile(hashMs, 0.9), hashMs.size());
    std::printf("sign-in latency: median %.1f ms, p95 %.1f ms (n=%d, sequential)\n", percentile(signInMs, 0.5),
                percentile(signInMs, 0.95), signins);
    // The refresh line is printed only when some latency was recorded.
    if (!refreshMs.empty()) {
        std::printf("token refresh: %.0f requests/s with %d clients over %.1f s; median %.2f ms, p95 %.2f ms; failures %ld\n",
                    static_cast<double>(refreshes) / elapsed, clients, elapsed, percentile(refreshMs, 0.5),
                    percentile(refreshMs, 0.95), failures.load());
    }
    // The exit code is 1 if any worker failed.
    return failures == 0 ? 0 : 1;
}
