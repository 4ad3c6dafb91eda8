#pragma once
// Settings of quorvel-backend: from the command line, with secrets preferably from the environment
// (QUORVEL_JWT_SECRET, QUORVEL_SMTP_PASSWORD) so that they never show in a process list.

#include "quorvel/result.h"

#include <functional>
#include <string>
#include <vector>

namespace quorvel::backend {

struct SmtpSettings {
    std::string url;      // "smtp://host:port" or "smtps://host:port"; empty: mail goes to the outbox
    std::string user;
    std::string password; // from QUORVEL_SMTP_PASSWORD
    std::string from = "Quorvel <no-reply@quorvel.local>";
};

struct BackendSettings {
    std::string listenHost = "127.0.0.1";
    int listenPort = 54321;
    std::string dataDir;         // required
    std::string databaseUrl;     // default: sqlite:<dataDir>/quorvel.db
    std::string jwtSecret;       // from QUORVEL_JWT_SECRET, else read from jwtSecretFile
    std::string jwtSecretFile;   // default: <dataDir>/jwt.secret, generated on first start
    std::string publicSiteUrl = "http://127.0.0.1:5173";
    SmtpSettings smtp;
    int threads = 8;
    int accessTokenSeconds = 3600;
    int recoverySeconds = 3600;     // lifetime of a password-reset link
    int challengeSeconds = 300;     // lifetime of a second-factor challenge
    int signInAttempts = 10;        // failed sign-ins allowed per address or client in one window
    int signInWindowSeconds = 300;
    size_t maxBodyBytes = 1024 * 1024;
    size_t restBodyBytes = 4 * 1024 * 1024;     // table writes (form data may carry drawn signatures)
    size_t storageMaxBytes = 25 * 1024 * 1024;  // one stored file; only storage routes take bodies this large
    // The address clients reach this service at, for signed and public file URLs; empty: the address the
    // request came to (its Host header).
    std::string publicUrl;
};

// Parses the arguments (argv[0] excluded). `getenv` reads the environment (injectable for tests).
// Asking for --help answers an error with code "help" whose message is the help text.
[[nodiscard]] Result<BackendSettings>
parseBackendSettings(const std::vector<std::string>& args,
                     const std::function<const char*(const char*)>& getenv);

// The --help text: every setting with its default.
std::string backendHelpText();

} // namespace quorvel::backend
