/*
 * Turns a MailMessage into a plain-text RFC 5322 message and delivers it through one of two Mailer
 * implementations, chosen with the factories at the end. OutboxMailer writes each message as an
 * .eml file in a folder, and SmtpMailer sends it with libcurl. Both build the text with
 * formatMessage, which flattens line breaks in header values, encodes a non-ASCII subject as an
 * RFC 2047 word and converts body line ends to CRLF. Failures come back as mail_failed errors: 500
 * for local trouble and 502 when the SMTP exchange fails.
 */
#include "quorvel/backend/mailer.h"

#include "quorvel/backend/crypto.h"
#include "quorvel/backend/settings.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace quorvel::backend {
namespace {

// Header values must stay on one line. Each CR or LF becomes a space, so a value cannot start a
// new header line.
std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return text;
}

bool isAscii(const std::string& text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

// RFC 2047 encoded word for headers that carry non-ASCII text.
std::string headerText(const std::string& text) {
    std::string line = oneLine(text);
    if (isAscii(line)) return line;
    std::string b64(((line.size() + 2) / 3) * 4 + 1, '\0');
    static constexpr char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each group of three bytes becomes four base64 characters, with '=' standing for missing
    // bytes. For example, a 4-byte subject gives one full group, then the last byte as two
    // characters followed by "==".
    for (size_t i = 0; i < line.size(); i += 3) {
        unsigned n = static_cast<unsigned char>(line[i]) << 16;
        if (i + 1 < line.size()) n |= static_cast<unsigned char>(line[i + 1]) << 8;
        if (i + 2 < line.size()) n |= static_cast<unsigned char>(line[i + 2]);
        out += kTable[(n >> 18) & 63];
        out += kTable[(n >> 12) & 63];
        out += i + 1 < line.size() ? kTable[(n >> 6) & 63] : '=';
        out += i + 2 < line.size() ? kTable[n & 63] : '=';
    }
    return "=?UTF-8?B?" + out + "?=";
}

std::string normaliseLineEnds(const std::string& body) {
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        // Every CR is dropped and every LF becomes CRLF. LF and CRLF bodies therefore both end up
        // with CRLF, and a lone CR vanishes, so "a\rb" gives "ab".
        if (body[i] == '\r') continue;
        if (body[i] == '\n') out += "\r\n";
        else out += body[i];
    }
    return out;
}

std::string fileTime(std::int64_t millis) {
    std::time_t secs = static_cast<std::time_t>(millis / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    // Produces YYYYMMDDTHHMMSSmmmZ in UTC, with the milliseconds as the last three digits, so
    // outbox file names sort by send time.
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis % 1000));
}

class OutboxMailer final : public Mailer {
  public:
    OutboxMailer(std::string folder, std::string from) : m_folder(std::move(folder)), m_from(std::move(from)) {}

    Result<void> send(const MailMessage& message) override {
        std::error_code ec;
        std::filesystem::create_directories(m_folder, ec);
        if (ec) return makeError("Cannot create the outbox folder: " + ec.message(), "mail_failed", 500);
        std::string id = randomUuid();
        std::int64_t now = nowMillis();
        std::string text = formatMessage(message, m_from, id + "@quorvel.local", now);
        std::string name = fileTime(now) + "-" + id + ".eml";
        auto final = std::filesystem::path(m_folder) / name;
        // The message is written under a hidden .tmp name and then renamed into place, so anything
        // reading the folder sees either no file or the complete .eml.
        auto temporary = std::filesystem::path(m_folder) / ("." + name + ".tmp");
        {
            // Mails carry one-time links: readable by the service's own user only.
            mode_t old = ::umask(077);
            std::ofstream out(temporary, std::ios::binary);
            ::umask(old);
            out << text;
            out.close();
            // Checked after close, so a failed flush of the buffered text is reported too.
            if (!out) return makeError("Cannot write to the outbox", "mail_failed", 500);
        }
        std::filesystem::rename(temporary, final, ec);
        if (ec) return makeError("Cannot write to the outbox: " + ec.message(), "mail_failed", 500);
        return {};
    }

  private:
    std::string m_folder;
    std::string m_from;
};

struct CurlDeleter {
    // These deleters let unique_ptr free the curl handle and the recipient list on every return
    // path.
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The bare address inside "Name <address>".
std::string bareAddress(const std::string& from) {
    auto open = from.find('<');
    // The '>' is searched for only from the '<' onward. Without both, the whole string is used, so
    // "Name <a@x>" gives "a@x" and "a@x" stays as it is.
    auto close = from.find('>', open == std::string::npos ? 0 : open);
    if (open != std::string::npos && close != std::string::npos) return from.substr(open + 1, close - open - 1);
    return from;
}

class SmtpMailer final : public Mailer {
  public:
    explicit SmtpMailer(SmtpSettings settings) : m_settings(std::move(settings)) {}

    Result<void> send(const MailMessage& message) override {
        std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
        if (!curl) return makeError("Cannot start the mail client", "mail_failed", 500);
        struct Source {
            std::string text;
            size_t offset = 0;
        } source{formatMessage(message, m_settings.from, randomUuid() + "@quorvel.local", nowMillis()), 0};
        // The unary + turns the captureless lambda into a plain function pointer for
        // CURLOPT_READFUNCTION. Each call copies at most size*count bytes and returns 0 once
        // offset reaches the end, which ends the upload.
        auto reader = +[](char* buffer, size_t size, size_t count, void* user) -> size_t {
            auto* s = static_cast<Source*>(user);
            size_t n = std::min(size * count, s->text.size() - s->offset);
            std::memcpy(buffer, s->text.data() + s->offset, n);
            s->offset += n;
            return n;
        };
        // There is exactly one recipient: message.to with its line breaks flattened.
        std::unique_ptr<curl_slist, SlistDeleter> recipients(curl_slist_append(nullptr, oneLine(message.to).c_str()));
        std::string from = "<" + bareAddress(m_settings.from) + ">";
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, m_settings.url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
        // By default TLS is used when the server offers it, and plain SMTP otherwise. Setting
        // credentials below raises this to required.
        curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
        if (!m_settings.user.empty()) {
            curl_easy_setopt(c, CURLOPT_USERNAME, m_settings.user.c_str());
            curl_easy_setopt(c, CURLOPT_PASSWORD, m_settings.password.c_str());
            // Never send a password over a clear connection.
            curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        }
        curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
        curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
        curl_easy_setopt(c, CURLOPT_READFUNCTION, reader);
        curl_easy_setopt(c, CURLOPT_READDATA, &source);
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
        curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
        // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters in a
        // multithreaded process.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        CURLcode rc = curl_easy_perform(c);
        if (rc != CURLE_OK) return makeError(fmt::format("Sending mail failed: {}", curl_easy_strerror(rc)), "mail_failed", 502);
        return {};
    }

  private:
    SmtpSettings m_settings;
};

} // namespace

std::string formatMessage(const MailMessage& message, const std::string& from, const std::string& messageId,
                          std::int64_t unixMillis) {
    std::time_t secs = static_cast<std::time_t>(unixMillis / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char date[64];
    // The weekday and month names come from the current C locale.
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    std::string out;
    out += "From: " + oneLine(from) + "\r\n";
    out += "To: " + oneLine(message.to) + "\r\n";
    out += "Subject: " + headerText(message.subject) + "\r\n";
    out += std::string("Date: ") + date + "\r\n";
    out += "Message-ID: <" + oneLine(messageId) + ">\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: text/plain; charset=utf-8\r\n";
    out += "Content-Transfer-Encoding: 8bit\r\n";
    out += "\r\n";
    out += normaliseLineEnds(message.textBody);
    if (out.size() < 2 || out.substr(out.size() - 2) != "\r\n") out += "\r\n";
    return out;
}

// The factories hide the concrete classes, so callers only ever hold the Mailer interface.
std::unique_ptr<Mailer> makeOutboxMailer(std::string folder, std::string from) {
    return std::make_unique<OutboxMailer>(std::move(folder), std::move(from));
}

std::unique_ptr<Mailer> makeSmtpMailer(const SmtpSettings& settings) { return std::make_unique<SmtpMailer>(settings); }

} // namespace quorvel::backend
