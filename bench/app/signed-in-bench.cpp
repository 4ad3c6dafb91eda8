// A signed-in page render: a real backend on loopback, one account signed up through the application,
// then the dashboard answered again and again from the session and profile held in memory.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "quorvel/app/app.h"
#include "quorvel/app/services.h"

namespace {

// Owns the forked backend process; the destructor sends SIGTERM and waits for the process, so the
// child is reaped on every return path of the benchmark.
struct Backend {
    pid_t pid = 0;
    std::string url;
    std::string dir;
    ~Backend() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

std::unique_ptr<Backend> startBackend() {
    auto b = std::make_unique<Backend>();
    char dir[] = "/tmp/quorvel-bench-backend-XXXXXX";
    b->dir = mkdtemp(dir);
    int out[2];
    if (pipe(out) != 0) return nullptr;
    b->pid = fork();
    // In the child, standard output goes to the pipe and standard error to /dev/null; _exit(127)
    // is reached only if execl fails.
    if (b->pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        int devnull = open("/dev/null", 0);
        dup2(devnull, STDERR_FILENO);
        // Port 0 lets the system pick a free port, so the URL has to be read back from the child's
        // output.
        execl(QUORVEL_BACKEND_EXE, QUORVEL_BACKEND_EXE, "--listen", "127.0.0.1:0", "--data", b->dir.c_str(), nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    auto at = line.find("http://");
    if (at == std::string::npos) return nullptr;
    b->url = line.substr(at);
    return b;
}

void BM_SignedInDashboard(benchmark::State& state) {
    auto backend = startBackend();
    if (!backend) {
        state.SkipWithError("the backend did not start");
        return;
    }
    // The anon key is read from anon.key in the backend's data folder and is passed to the app
    // together with the backend URL.
    std::ifstream keyFile(backend->dir + "/anon.key");
    std::string key;
    std::getline(keyFile, key);
    char dir[] = "/tmp/quorvel-bench-device-XXXXXX";
    quorvel::app::AppConfig config;
    config.dataDir = mkdtemp(dir);
    config.backend.baseUrl = backend->url;
    config.backend.anonKey = key;
    quorvel::app::App app(config);
    // Waits up to five seconds for the auth service to load before the sign-up request is sent.
    app.services().auth.waitUntilLoaded(std::chrono::seconds(5));

    quorvel::core::HttpRequest signUp;
    signUp.method = "POST";
    signUp.path = "/signup";
    signUp.body = "name=Bench+User&email=bench%40example.com&password=password123&role=tradesman&country=GB";
    // Any status other than 303 skips the benchmark; after a 303 the app holds the new account's
    // session, so each iteration below renders the signed-in page.
    if (app.handle(signUp).status != 303) {
        state.SkipWithError("sign-up failed");
        return;
    }
    quorvel::core::HttpRequest home;
    home.path = "/";
    for (auto _ : state) {
        auto response = app.handle(home);
        benchmark::DoNotOptimize(response.body.data());
    }
}

} // namespace

BENCHMARK(BM_SignedInDashboard)->Unit(benchmark::kMicrosecond);
