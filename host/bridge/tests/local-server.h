#pragma once
// A real HTTP server on a free loopback port for tests, counting every request it receives.

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace quorvel::testing {

class LocalServer {
  public:
    LocalServer() {
        // A pool of 24 threads lets many handlers block at the same time, such as the eight
        // gathered requests plus a held one.
        server.new_task_queue = [] { return new httplib::ThreadPool(24); };
        server.set_tcp_nodelay(true);
        server.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
            // Returning Unhandled lets normal routing go on; the hook only counts.
            ++requests;
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;
    ~LocalServer() { stop(); }

    // Call after registering the handlers.
    void start() {
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        // Polls until the listener reports running, so a request sent right after start finds the
        // server listening.
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void stop() {
        // Only a started server is stopped, so a second stop, such as the one from the destructor,
        // does nothing.
        if (thread.joinable()) {
            server.stop();
            thread.join();
        }
    }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
    std::string url(const std::string& path) const { return origin() + path; }

    httplib::Server server;
    int port = 0;
    std::atomic<int> requests{0};

  private:
    std::thread thread;
};

// A loopback port on which nothing listens (bound for a moment, then released).
inline int unusedLoopbackPort() {
    // Binding to port 0 lets the system choose a port, and getsockname reads the choice back.
    // Closing the socket then leaves that port with nothing listening.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

} // namespace quorvel::testing
