/*
 * Starts the backend executable as a child process with its stdout on a pipe and its stderr
 * appended to backend.log in the data folder. It then reads the pipe until a full line arrives or
 * 30 seconds pass. The port comes from that "listening on" line and the anon key from the anon.key
 * file the backend writes; the destructor sends SIGTERM and reaps the child.
 */
#include "backend-process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quorvel::testing {

BackendProcess::BackendProcess(const std::string& executable, std::filesystem::path dataDir)
    : m_dataDir(std::move(dataDir)) {
    std::filesystem::create_directories(m_dataDir);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {executable, "--listen", "127.0.0.1:0", "--data", m_dataDir.string()};
    std::string logPath = (m_dataDir / "backend.log").string();
    pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal is set only after fork; if the parent had already died, getppid no
        // longer matches and the child exits instead of running unwatched.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(fds[1], STDOUT_FILENO);
        int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (log >= 0) ::dup2(log, STDERR_FILENO);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent has closed its write end, so read returns 0 once the child exits, and that ends
    // the loop.
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // poll waits at most 200 ms, so the deadline is rechecked even while the child prints
        // nothing.
        if (::poll(&p, 1, 200) <= 0) continue;
        char buffer[256];
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    const std::string prefix = "listening on http://127.0.0.1:";
    if (line.rfind(prefix, 0) != 0)
        throw std::runtime_error("the backend did not start: " + line + "\n" + logText());
    // stoi stops at the first non-digit, so the trailing newline is ignored.
    m_port = std::stoi(line.substr(prefix.size()));
    std::ifstream key(m_dataDir / "anon.key");
    std::getline(key, m_anonKey);
    if (m_anonKey.empty()) throw std::runtime_error("the backend wrote no anon.key");
}

BackendProcess::~BackendProcess() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // waitpid is retried when a signal interrupts it, so the child is always reaped.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::string BackendProcess::logText() const {
    std::ifstream in(m_dataDir / "backend.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace quorvel::testing
