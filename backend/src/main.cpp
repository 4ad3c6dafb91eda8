// quorvel-backend: see --help.

#include "quorvel/backend/admin-command.h"
#include "quorvel/backend/server.h"
#include "quorvel/backend/settings.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <thread>

int main(int argc, char** argv) {
    using namespace quorvel::backend;
    std::vector<std::string> args(argv + 1, argv + argc);
    // Operator commands: --grant-admin EMAIL / --revoke-admin EMAIL act on the data folder and exit.
    std::string adminEmail;
    bool grant = true;
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "--grant-admin" || args[i] == "--revoke-admin") {
            grant = args[i] == "--grant-admin";
            adminEmail = args[i + 1];
            args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
            break;
        }
    auto settings = parseBackendSettings(args, [](const char* name) { return std::getenv(name); });
    if (!settings) {
        if (settings.error().code == "help") {
            std::fputs(settings.error().message.c_str(), stdout);
            return 0;
        }
        std::fprintf(stderr, "quorvel-backend: %s\n", settings.error().message.c_str());
        return 2;
    }
    if (!adminEmail.empty()) return runAdminCommand(*settings, adminEmail, grant);
    std::string host = settings->listenHost.find(':') != std::string::npos ? "[" + settings->listenHost + "]"
                                                                           : settings->listenHost;

    // SIGINT and SIGTERM are taken by one waiting thread; every other thread keeps them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    BackendServer server;
    auto port = server.start(std::move(*settings));
    if (!port) {
        std::fprintf(stderr, "quorvel-backend: %s\n", port.error().message.c_str());
        return 1;
    }
    std::atomic<bool> finished{false};
    std::thread waiter([&server, &stopSignals, &finished] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        // A signal that comes before serving has begun waits for it, so stop() is never lost.
        while (!finished) {
            if (server.isRunning()) {
                server.stop();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::printf("listening on http://%s:%d\n", host.c_str(), *port);
    std::fflush(stdout);
    server.run();
    finished = true;
    pthread_kill(waiter.native_handle(), SIGTERM); // wakes the waiter when serving ended on its own
    waiter.join();
    std::fputs("{\"event\":\"stopped\"}\n", stderr);
    return 0;
}
