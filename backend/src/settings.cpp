/*
 * Turns the backend's command-line arguments and two environment variables into a BackendSettings,
 * or into an error whose code is "invalid_setting", or "help" when it carries the usage text.
 * parseBackendSettings walks the arguments in flag and value pairs. Numeric flags go through
 * parseInt by way of a small lambda, and the listen address goes through parseListen. Derived
 * defaults and URL checks run only after every flag is seen. Environment values are read last,
 * through the getenv function the caller supplies.
 */
#include "quorvel/backend/settings.h"

#include <fmt/format.h>

#include <charconv>

namespace quorvel::backend {
namespace {

// Accepts only decimal digits with an optional leading minus, and they must fill the whole text,
// so "12abc", " 12", "+12" and "" all fail. So does a value outside [min, max] or too large for
// int. For example, ("--threads", "300", 1, 256) gives "--threads expects a whole number from 1 to
// 256".
Result<int> parseInt(const std::string& flag, const std::string& text, int min, int max) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        return makeError(fmt::format("{} expects a whole number from {} to {}", flag, min, max), "invalid_setting");
    }
    return value;
}

Result<void> parseListen(const std::string& text, BackendSettings& s) {
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return makeError("--listen expects HOST:PORT, for example 127.0.0.1:0", "invalid_setting");
    }
    auto port = parseInt("--listen", text.substr(colon + 1), 0, 65535);
    if (!port) return port.error();
    s.listenHost = text.substr(0, colon);
    // Brackets are stripped only when something lies between them, so "[]" stays as written.
    if (s.listenHost.size() > 2 && s.listenHost.front() == '[' && s.listenHost.back() == ']') {
        s.listenHost = s.listenHost.substr(1, s.listenHost.size() - 2);
    }
    s.listenPort = *port;
    return {};
}

bool validSiteUrl(const std::string& url) {
    return (url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0) && url.find_first_of(" \r\n\t") == std::string::npos;
}

} // namespace

// Default values come from a freshly built BackendSettings, so the text shows whatever the
// struct's initialisers hold.
std::string backendHelpText() {
    BackendSettings d;
    return fmt::format(
        "Usage: quorvel-backend --data DIR [settings]\n"
        "       quorvel-backend --data DIR --grant-admin EMAIL | --revoke-admin EMAIL\n"
        "\n"
        "  --listen HOST:PORT          address to serve on (default {}:{}; port 0 picks a free port)\n"
        "  --data DIR                  data folder: database, JWT secret, anon.key, outbox (required)\n"
        "  --database URL              database (default sqlite:DIR/quorvel.db)\n"
        "  --jwt-secret-file FILE      file holding the JWT signing secret (at least 32 characters);\n"
        "                              or set QUORVEL_JWT_SECRET; default: generated into DIR/jwt.secret\n"
        "  --site-url URL              public web site address used in e-mailed links (default {})\n"
        "  --smtp-url URL              smtp://host:port or smtps://host:port (default: write mail to DIR/outbox)\n"
        "  --smtp-user NAME            SMTP user name; the password comes from QUORVEL_SMTP_PASSWORD\n"
        "  --mail-from ADDRESS         sender of e-mails (default \"{}\")\n"
        "  --threads N                 request threads (default {})\n"
        "  --access-token-ttl SECONDS  lifetime of access tokens (default {})\n"
        "  --recovery-ttl SECONDS      lifetime of password-reset links (default {})\n"
        "  --challenge-ttl SECONDS     lifetime of second-factor challenges (default {}; 0 for tests)\n"
        "  --signin-attempts N         failed sign-ins allowed per address or client per window (default {})\n"
        "  --signin-window SECONDS     length of that window (default {})\n"
        "  --max-body-bytes N          largest request body accepted (default {})\n"
        "  --storage-max-bytes N       largest stored file (default {})\n"
        "  --public-url URL            address of this service in file URLs (default: the request's Host)\n"
        "  --help                      show this text\n",
        d.listenHost, d.listenPort, d.publicSiteUrl, d.smtp.from, d.threads, d.accessTokenSeconds,
        d.recoverySeconds, d.challengeSeconds, d.signInAttempts, d.signInWindowSeconds, d.maxBodyBytes,
        d.storageMaxBytes);
}

Result<BackendSettings> parseBackendSettings(const std::vector<std::string>& args,
                                             const std::function<const char*(const char*)>& getenv) {
    BackendSettings s;
    std::string secretFile;
    // Every flag other than --help and -h consumes the next argument as its value, so "--data
    // --help" takes "--help" as the data folder. A repeated flag overwrites its earlier value.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        // Help is reported as an error with code "help" so the caller can print the text and stop;
        // this happens only when the flag stands in a flag position.
        if (flag == "--help" || flag == "-h") return makeError(backendHelpText(), "help");
        if (i + 1 >= args.size()) return makeError(fmt::format("{} needs a value (see --help)", flag), "invalid_setting");
        const std::string& value = args[++i];
        Result<void> ok;
        // Captures flag and value by reference, so an error names the flag being parsed; the
        // target is written only when the number is in range.
        auto setInt = [&](int& target, int min, int max) {
            auto n = parseInt(flag, value, min, max);
            if (!n) return Result<void>(n.error());
            target = *n;
            return Result<void>();
        };
        if (flag == "--listen") ok = parseListen(value, s);
        else if (flag == "--data") s.dataDir = value;
        else if (flag == "--database") s.databaseUrl = value;
        else if (flag == "--jwt-secret-file") secretFile = value;
        else if (flag == "--site-url") s.publicSiteUrl = value;
        else if (flag == "--smtp-url") s.smtp.url = value;
        else if (flag == "--smtp-user") s.smtp.user = value;
        else if (flag == "--mail-from") s.smtp.from = value;
        else if (flag == "--threads") ok = setInt(s.threads, 1, 256);
        else if (flag == "--access-token-ttl") ok = setInt(s.accessTokenSeconds, 1, 7 * 24 * 3600);
        else if (flag == "--recovery-ttl") ok = setInt(s.recoverySeconds, 1, 7 * 24 * 3600);
        else if (flag == "--challenge-ttl") ok = setInt(s.challengeSeconds, 0, 3600);
        else if (flag == "--signin-attempts") ok = setInt(s.signInAttempts, 1, 1000000);
        else if (flag == "--signin-window") ok = setInt(s.signInWindowSeconds, 1, 24 * 3600);
        else if (flag == "--max-body-bytes") {
            // Read through an int and then widened, which keeps both byte limits between 1024 and
            // 1 << 30 (1073741824).
            int n = 0;
            ok = setInt(n, 1024, 1 << 30);
            s.maxBodyBytes = static_cast<size_t>(n);
        } else if (flag == "--storage-max-bytes") {
            int n = 0;
            ok = setInt(n, 1024, 1 << 30);
            s.storageMaxBytes = static_cast<size_t>(n);
        } else if (flag == "--public-url") {
            s.publicUrl = value;
            while (!s.publicUrl.empty() && s.publicUrl.back() == '/') s.publicUrl.pop_back();
            if (!validSiteUrl(s.publicUrl)) return makeError("--public-url expects an http(s) address", "invalid_setting");
        } else return makeError(fmt::format("Unknown setting {} (see --help)", flag), "invalid_setting");
        if (!ok) return ok.error();
    }
    // Checked only after the loop, so --data may appear anywhere. The database default depends on
    // it: --data /srv/q gives "sqlite:/srv/q/quorvel.db".
    if (s.dataDir.empty()) return makeError("--data DIR is required (see --help)", "invalid_setting");
    if (s.databaseUrl.empty()) s.databaseUrl = "sqlite:" + s.dataDir + "/quorvel.db";
    while (!s.publicSiteUrl.empty() && s.publicSiteUrl.back() == '/') s.publicSiteUrl.pop_back();
    // The site URL is validated even when it was never given, so the built-in default must pass
    // the same test.
    if (!validSiteUrl(s.publicSiteUrl)) return makeError("--site-url expects an http(s) address", "invalid_setting");
    // The sender is used in mail headers, where a line break would begin a new header line.
    if (s.smtp.from.find_first_of("\r\n") != std::string::npos) return makeError("--mail-from must be one line", "invalid_setting");

    // An empty variable counts as unset. The secret file path is only recorded here and its
    // contents are not read. So the 32-character check below covers only a secret taken from
    // QUORVEL_JWT_SECRET.
    if (const char* env = getenv("QUORVEL_JWT_SECRET"); env && *env) s.jwtSecret = env;
    if (!secretFile.empty()) s.jwtSecretFile = secretFile;
    if (const char* env = getenv("QUORVEL_SMTP_PASSWORD"); env && *env) s.smtp.password = env;
    if (!s.jwtSecret.empty() && s.jwtSecret.size() < 32) {
        return makeError("The JWT secret must be at least 32 characters long", "invalid_setting");
    }
    return s;
}

} // namespace quorvel::backend
