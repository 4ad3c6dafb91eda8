/*
 * Runs the real backend executable as a child process for integration tests, and gives each test a
 * running backend on its own data folder. BackendProcess forks and execs the program with a fixed
 * JWT secret in its environment, reads the port from the first line it prints to standard output,
 * then reads the anon key it wrote into the data folder. BackendTest creates a unique folder in
 * SetUp, starts a process there, and sends HTTP requests that carry that key. The JWT and TOTP
 * helpers compute tokens and codes with their own code, using only OpenSSL's HMAC, so tests can
 * check the backend against them.
 */
#include "backend-fixture.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quorvel::backend::testing {
namespace {

// Encodes without padding by pulling 6 bits at a time from a growing bit buffer; only the low
// `bits` bits of `value` matter, so older bits that shift off the top are harmless. For example,
// "M" (0x4D) gives index 19 ('T'), and the 2 leftover bits shifted left by 4 give 16 ('Q'), so the
// result is "TQ".
std::string base64Url(const std::string& bytes) {
    static constexpr char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        value = (value << 8) | c;
        bits += 8;
        while (bits >= 6) {
            out += kTable[(value >> (bits - 6)) & 63];
            bits -= 6;
        }
    }
    // A tail of 2 or 4 bits is padded with zero bits up to one last character; no '=' is added.
    if (bits > 0) out += kTable[(value << (6 - bits)) & 63];
    return out;
}

// Reverses base64Url, emitting a byte whenever 8 bits have built up. Leftover bits below a byte
// are dropped, and decoding stops at the first character outside the alphabet, such as '=' or '.'.
std::string fromBase64Url(const std::string& text) {
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '-') v = 62;
        else if (c == '_') v = 63;
        else break;
        value = (value << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            out += static_cast<char>((value >> (bits - 8)) & 0xff);
            bits -= 8;
        }
    }
    return out;
}

// Returns the raw MAC bytes, not hex: 32 bytes for SHA-256 and 20 for SHA-1.
std::string hmac(const EVP_MD* md, const std::string& key, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
         out, &len);
    return std::string(reinterpret_cast<char*>(out), len);
}

} // namespace

BackendProcess::~BackendProcess() {
    if (m_pid > 0) stop();
}

::testing::AssertionResult BackendProcess::start(const std::vector<std::string>& extraArgs) {
    // The backend may close a connection while a test still writes to it (an oversized body is refused
    // before it has been read): that must fail the request, not kill the test process.
    std::signal(SIGPIPE, SIG_IGN);
    // The backend is told to use this folder, and its log and anon.key are read from it, so it
    // must exist before the fork.
    std::filesystem::create_directories(m_dataDir);
    int pipeFds[2];
    // Both ends are close-on-exec. dup2 gives the child's stdout a copy without that flag, so only
    // stdout keeps the write end after exec, and the parent's read sees EOF once the child exits.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return ::testing::AssertionFailure() << "pipe failed";
    // Port 0 lets the kernel choose a free port; the backend reports the real one in its first
    // output line.
    std::vector<std::string> args = {QUORVEL_BACKEND_EXE, "--listen", "127.0.0.1:0", "--data", m_dataDir.string()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::string logPath = (m_dataDir / "backend.log").string();
    // The pid is taken before the fork so the child can check, after setting the death signal,
    // that the parent had not already died in the meantime.
    pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive a crashed test
        if (::getppid() != parent) ::_exit(127);
        ::dup2(pipeFds[1], STDOUT_FILENO);
        // O_APPEND means a backend restarted on the same folder adds to the same log instead of
        // replacing it.
        int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (log >= 0) ::dup2(log, STDERR_FILENO);
        ::setenv("QUORVEL_JWT_SECRET", kJwtSecret, 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // Collects output until the first newline, polling in 200 ms steps for up to 30 s. An EOF or
    // read error, for example when the child exits or execv fails, ends the wait early.
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{pipeFds[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buffer[256];
        ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    const std::string prefix = "listening on http://127.0.0.1:";
    if (line.rfind(prefix, 0) != 0) {
        stop();
        return ::testing::AssertionFailure() << "backend did not start; said: " << line << "\nlog:\n" << logText();
    }
    m_port = std::stoi(line.substr(prefix.size()));
    // The key file is read as soon as the line arrives, so the backend must have written it before
    // announcing that it is listening.
    std::ifstream key(m_dataDir / "anon.key");
    std::getline(key, m_anonKey);
    if (m_anonKey.empty()) return ::testing::AssertionFailure() << "no anon.key written";
    return ::testing::AssertionSuccess();
}

int BackendProcess::stop() {
    if (m_pid <= 0) return -1;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // waitpid is retried only when a signal interrupts it; m_pid is then cleared so the destructor
    // and TearDown do not signal the process again.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    // A process killed by a signal counts as -1, so the tests' expectation of 0 means the backend
    // handled SIGTERM and exited normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string BackendProcess::logText() const { return readFile(m_dataDir / "backend.log"); }

void BackendTest::SetUp() {
    // The pid keeps parallel test processes apart, and the counter keeps tests within one process
    // apart; remove_all clears anything left from an earlier run with the same name.
    static std::atomic<int> counter{0};
    dataDir = std::filesystem::temp_directory_path() /
              ("quorvel-backend-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dataDir);
    backend = std::make_unique<BackendProcess>(dataDir);
    // ASSERT in SetUp skips the test body when the backend does not come up.
    ASSERT_TRUE(backend->start());
}

void BackendTest::TearDown() {
    if (backend && backend->running()) {
        // The log is printed for any failure in the test, not just a failed stop.
        EXPECT_EQ(backend->stop(), 0) << "the backend should exit cleanly on SIGTERM";
        if (HasFailure()) std::cerr << "backend log:\n" << backend->logText();
    }
    std::filesystem::remove_all(dataDir);
}

void BackendTest::restartBackend(const std::vector<std::string>& extraArgs) {
    ASSERT_EQ(backend->stop(), 0);
    // A new object on the same dataDir keeps the stored data and anon.key, but gets a new port.
    backend = std::make_unique<BackendProcess>(dataDir);
    ASSERT_TRUE(backend->start(extraArgs));
}

Reply BackendTest::request(const std::string& method, const std::string& path, const nlohmann::json& body,
                           const std::string& token, httplib::Headers headers) {
    // Each call opens a new client, so no connection is reused between requests.
    httplib::Client client("127.0.0.1", backend->port());
    client.set_read_timeout(30, 0);
    headers.emplace("apikey", backend->anonKey());
    // Authorization is added only when the caller did not pass one, so tests can send their own or
    // malformed header.
    if (headers.find("Authorization") == headers.end()) {
        headers.emplace("Authorization", "Bearer " + (token.empty() ? backend->anonKey() : token));
    }
    std::string text = body.is_null() ? std::string() : body.dump();
    // Any method not listed is sent as POST; GET and HEAD carry no body.
    auto result = method == "GET"      ? client.Get(path.c_str(), headers)
                  : method == "HEAD"   ? client.Head(path.c_str(), headers)
                  : method == "PATCH"  ? client.Patch(path.c_str(), headers, text, "application/json")
                  : method == "PUT"    ? client.Put(path.c_str(), headers, text, "application/json")
                  : method == "DELETE" ? client.Delete(path.c_str(), headers, text, "application/json")
                                       : client.Post(path.c_str(), headers, text, "application/json");
    Reply reply;
    // On a transport error the reply stays at status 0 with a null body, and the test is marked
    // failed without stopping.
    if (!result) {
        ADD_FAILURE() << method << " " << path << " failed: " << httplib::to_string(result.error());
        return reply;
    }
    reply.status = result->status;
    reply.raw = result->body;
    reply.headers = result->headers;
    reply.body = nlohmann::json::parse(result->body, nullptr, false);
    // The parse does not throw; text that is not JSON, including an empty body, gives a discarded
    // value, which is turned into null.
    if (reply.body.is_discarded()) reply.body = nullptr;
    return reply;
}

Reply BackendTest::postRaw(const std::string& path, const std::string& body, const std::string& contentType,
                           httplib::Headers headers) {
    // Unlike request, no Authorization header and no read timeout are set, and reply.headers is
    // left empty.
    httplib::Client client("127.0.0.1", backend->port());
    headers.emplace("apikey", backend->anonKey());
    auto result = client.Post(path.c_str(), headers, body, contentType.c_str());
    Reply reply;
    if (!result) {
        ADD_FAILURE() << "POST " << path << " failed: " << httplib::to_string(result.error());
        return reply;
    }
    reply.status = result->status;
    reply.raw = result->body;
    reply.body = nlohmann::json::parse(result->body, nullptr, false);
    if (reply.body.is_discarded()) reply.body = nullptr;
    return reply;
}

Reply BackendTest::signUp(const std::string& email, const std::string& password, const nlohmann::json& data) {
    return post("/auth/v1/signup", {{"email", email}, {"password", password}, {"data", data}});
}

Reply BackendTest::signIn(const std::string& email, const std::string& password) {
    return post("/auth/v1/token?grant_type=password", {{"email", email}, {"password", password}});
}

// The header is taken as given, so tests can forge any "alg". The signature is HMAC-SHA-256 over
// "header.claims" with the same secret the backend gets through its environment.
std::string BackendTest::mintToken(const nlohmann::json& header, const nlohmann::json& claims) {
    std::string input = base64Url(header.dump()) + "." + base64Url(claims.dump());
    return input + "." + base64Url(hmac(EVP_sha256(), BackendProcess::kJwtSecret, input));
}

// Decodes only the middle segment without checking the signature; input that is not JSON gives a
// discarded json value instead of an exception.
nlohmann::json BackendTest::tokenClaims(const std::string& token) {
    auto first = token.find('.');
    auto second = token.find('.', first + 1);
    return nlohmann::json::parse(fromBase64Url(token.substr(first + 1, second - first - 1)), nullptr, false);
}

std::vector<std::filesystem::path> BackendTest::outboxFiles() const {
    std::vector<std::filesystem::path> files;
    // A missing outbox folder means no mail was written, and gives an empty list rather than an
    // error.
    if (!std::filesystem::exists(dataDir / "outbox")) return files;
    for (const auto& entry : std::filesystem::directory_iterator(dataDir / "outbox")) {
        if (entry.path().extension() == ".eml") files.push_back(entry.path());
    }
    // Sorting by path makes the order fixed, since directory_iterator returns entries in no set
    // order.
    std::sort(files.begin(), files.end());
    return files;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string totpForTest(const std::string& base32Secret, long long unixSeconds) {
    std::string key;
    unsigned value = 0;
    int bits = 0;
    // Base32 decode: 'A'..'Z' map to 0..25 and any other character is treated as a digit from
    // '2'..'7', giving 26..31; 5 bits are added per character and a byte is emitted per 8 bits.
    for (char c : base32Secret) {
        int v = c >= 'A' && c <= 'Z' ? c - 'A' : c - '2' + 26;
        value = (value << 5) | static_cast<unsigned>(v);
        bits += 5;
        if (bits >= 8) {
            key += static_cast<char>((value >> (bits - 8)) & 0xff);
            bits -= 8;
        }
    }
    // The time step is 30 s, written as an 8-byte big-endian counter; unixSeconds 59 gives counter
    // 1 and the message 00 00 00 00 00 00 00 01.
    unsigned long long counter = static_cast<unsigned long long>(unixSeconds / 30);
    std::string message(8, '\0');
    for (int i = 7; i >= 0; --i, counter >>= 8) message[i] = static_cast<char>(counter & 0xff);
    std::string mac = hmac(EVP_sha1(), key, message);
    // Dynamic truncation: the low nibble of the last byte (0..15) picks 4 bytes, and with a
    // 20-byte SHA-1 MAC the highest index read is 18. The top bit is cleared so the value fits in
    // 31 bits.
    int offset = mac.back() & 0x0f;
    unsigned long code = ((static_cast<unsigned char>(mac[offset]) & 0x7fUL) << 24) |
                         (static_cast<unsigned long>(static_cast<unsigned char>(mac[offset + 1])) << 16) |
                         (static_cast<unsigned long>(static_cast<unsigned char>(mac[offset + 2])) << 8) |
                         static_cast<unsigned char>(mac[offset + 3]);
    char text[8];
    // Zero-padded to six digits, so code 42 gives "000042"; the 8-byte buffer holds them plus the
    // terminator.
    std::snprintf(text, sizeof text, "%06lu", code % 1000000);
    return text;
}

} // namespace quorvel::backend::testing
