#pragma once
// The loopback HTTP front end of the application.

#include <memory>
#include <string>

#include "quorvel/result.h"

namespace quorvel::web {

struct WebOptions {
    std::string listen = "127.0.0.1:8080";
    std::string backendUrl = "http://127.0.0.1:54321";
    std::string anonKeyFile;
    std::string dataDir;
};

class WebServer {
  public:
    // Binds the listening socket; fails for addresses other than loopback or a port in use.
    static Result<std::unique_ptr<WebServer>> create(const WebOptions& options);
    virtual ~WebServer() = default;

    virtual const std::string& host() const = 0;
    virtual int port() const = 0;
    // Serves until stop() is called.
    virtual void run() = 0;
    virtual void stop() = 0;
};

// The origin (scheme://host[:port]) of an address, or empty when it is not http(s).
std::string originOf(const std::string& url);

} // namespace quorvel::web
