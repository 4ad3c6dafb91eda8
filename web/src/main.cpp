// quorvel-web: the application behind an HTTP server on the loopback interface, for browsers and
// end-to-end tests.
//   quorvel-web --listen 127.0.0.1:PORT --backend URL --anon-key-file FILE --data DIR

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <pthread.h>
#include <string>
#include <thread>

#include "quorvel/app/app.h"
#include "web-server.h"

namespace {

// Prints the accepted options and their defaults to `out`, which is standard output for --help and
// standard error after an unknown option.
void usage(std::ostream& out) {
    out << "usage: quorvel-web [--listen 127.0.0.1:PORT] [--backend URL] [--anon-key-file FILE] [--data DIR]\n"
           "  --listen         loopback address and port to serve on (port 0 picks a free one; default 127.0.0.1:8080)\n"
           "  --backend        base address of the backend service (default http://127.0.0.1:54321)\n"
           "  --anon-key-file  file holding the backend's anonymous key\n"
           "  --data           the device's data folder (local stores, session)\n";
}

} // namespace

int main(int argc, char** argv) {
    quorvel::web::WebOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Consumes the next argument as this option's value; if the option comes last, it exits
        // with status 2 instead of reading past `argv`.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "quorvel-web: " << arg << " needs a value\n";
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--listen") options.listen = value();
        else if (arg == "--backend") options.backendUrl = value();
        else if (arg == "--anon-key-file") options.anonKeyFile = value();
        else if (arg == "--data") options.dataDir = value();
        else if (arg == "--help" || arg == "-h") {
            usage(std::cout);
            return 0;
        } else {
            std::cerr << "quorvel-web: unknown option " << arg << "\n";
            usage(std::cerr);
            return 2;
        }
    }

    // Signals are taken by one thread so the server stops cleanly on SIGINT/SIGTERM.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // The mask is set before the server and its worker threads exist, so they inherit it and
    // SIGINT/SIGTERM reach only the `sigwait` below.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto server = quorvel::web::WebServer::create(options);
    if (!server) {
        std::cerr << "quorvel-web: " << server.error().message << "\n";
        return 1;
    }
    // Waits for either signal, then calls `stop()`, which makes `run()` return so `main` can exit
    // with 0.
    std::thread stopper([&] {
        int sig = 0;
        sigwait(&signals, &sig);
        (*server)->stop();
    });
    stopper.detach();

    // The bound port is printed, not the requested one; with port 0 this is how a caller learns
    // which port was picked.
    std::printf("listening on http://%s:%d\n", (*server)->host().c_str(), (*server)->port());
    // The flush makes the line visible at once to a parent process reading this program's output
    // through a pipe.
    std::fflush(stdout);
    (*server)->run();
    return 0;
}
