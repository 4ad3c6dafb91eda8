/*
 * Tests the mail path: formatting messages with CRLF lines, blocking header injection, encoding
 * non-ASCII subjects, writing outbox files, and sending over SMTP to a fake server in the same
 * process. FakeSmtpServer listens on a loopback port picked by the kernel and serves one
 * connection on its own thread while the mailer talks to it. The test reads the transcript only
 * after that thread has finished.
 */
#include "quorvel/backend/crypto.h"
#include "quorvel/backend/mailer.h"
#include "quorvel/backend/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace quorvel::backend;

TEST(BackendMail, formatsAnRfc5322MessageWithCrlfLines) {
    MailMessage m{"user@example.com", "Reset your password", "Line one\nLine two"};
    // Passing 0 as the time fixes the Date header at the Unix epoch, so the whole header block can
    // be compared exactly.
    std::string text = formatMessage(m, "Quorvel <no-reply@quorvel.local>", "id-1@quorvel.local", 0);
    EXPECT_EQ(text.rfind("From: Quorvel <no-reply@quorvel.local>\r\nTo: user@example.com\r\n"
                         "Subject: Reset your password\r\nDate: Thu, 01 Jan 1970 00:00:00 +0000\r\n"
                         "Message-ID: <id-1@quorvel.local>\r\n",
                         0),
              0u);
    // A blank CRLF line separates the headers from the body, and each "\n" in the body becomes
    // CRLF.
    EXPECT_NE(text.find("\r\n\r\nLine one\r\nLine two\r\n"), std::string::npos);
}

TEST(BackendMail, headerValuesCannotAddHeaders) {
    MailMessage m{"victim@example.com\r\nBcc: everyone@example.com", "Hi\nX-Evil: 1", "body"};
    std::string text = formatMessage(m, "a@b.co", "x@y", 0);
    // CR and LF inside a recipient or subject must not start a new header line.
    EXPECT_EQ(text.find("\r\nBcc:"), std::string::npos);
    EXPECT_EQ(text.find("\nX-Evil"), std::string::npos);
}

TEST(BackendMail, nonAsciiSubjectsAreEncodedWords) {
    std::string text = formatMessage({"a@b.co", "Caf\xc3\xa9", "x"}, "a@b.co", "x@y", 0);
    // The subject's UTF-8 bytes must appear as a B-encoded word, not as raw 8-bit text.
    EXPECT_NE(text.find("Subject: =?UTF-8?B?Q2Fmw6k=?=\r\n"), std::string::npos);
}

TEST(BackendMail, outboxWritesOneCompleteFilePerMessage) {
    ASSERT_TRUE(initCrypto());
    // The pid in the folder name keeps test processes running at the same time from sharing an
    // outbox.
    auto dir = std::filesystem::temp_directory_path() / ("quorvel-outbox-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    auto mailer = makeOutboxMailer((dir / "outbox").string(), "Quorvel <no-reply@quorvel.local>");
    ASSERT_TRUE(mailer->send({"one@example.com", "First", "1"}).ok());
    ASSERT_TRUE(mailer->send({"two@example.com", "Second", "2"}).ok());
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "outbox")) files.push_back(entry.path());
    // Exactly two entries also shows that no temporary or partial files are left beside the
    // messages.
    ASSERT_EQ(files.size(), 2u);
    for (const auto& f : files) {
        EXPECT_EQ(f.extension(), ".eml");
        std::ifstream in(f);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str().rfind("From: Quorvel", 0), 0u);
        EXPECT_NE(text.str().find("Message-ID: <"), std::string::npos);
    }
    std::filesystem::remove_all(dir);
}

namespace {
// A loopback SMTP listener speaking just enough of RFC 5321 for one message, without STARTTLS.
class FakeSmtpServer {
  public:
    // Binding to port 0 on loopback and then reading the address back with getsockname gives the
    // chosen port before the thread starts accepting.
    FakeSmtpServer() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(m_listener, 1);
        socklen_t len = sizeof addr;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // Shutting down the listener wakes a blocked accept, so the join cannot hang when no client
    // ever connected.
    ~FakeSmtpServer() {
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        if (m_thread.joinable()) m_thread.join();
    }
    int port() const { return m_port; }
    // Joining first means the transcript is read only after the session has ended through QUIT or
    // a closed connection, so the thread no longer writes to it.
    std::string transcript() {
        if (m_thread.joinable()) m_thread.join();
        return m_transcript;
    }

  private:
    // Handles a single connection. In command mode it reads CRLF lines; after DATA it collects the
    // body until CRLF.CRLF and keeps it unchanged, with dot-stuffing and the CRLF before the final
    // dot.
    void serve() {
        int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd < 0) return;
        auto say = [fd](const std::string& line) { (void)::write(fd, line.data(), line.size()); };
        say("220 fake ESMTP\r\n");
        std::string buffer;
        bool inData = false;
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
            buffer.append(chunk, static_cast<size_t>(n));
            for (;;) {
                if (inData) {
                    auto end = buffer.find("\r\n.\r\n");
                    if (end == std::string::npos) break;
                    m_transcript += buffer.substr(0, end + 2);
                    buffer.erase(0, end + 5);
                    inData = false;
                    say("250 queued\r\n");
                    continue;
                }
                auto eol = buffer.find("\r\n");
                if (eol == std::string::npos) break;
                std::string line = buffer.substr(0, eol);
                buffer.erase(0, eol + 2);
                m_transcript += line + "\r\n";
                // EHLO gets a multi-line reply, and every other command except DATA and QUIT gets
                // a plain 250.
                if (line.rfind("EHLO", 0) == 0) say("250-fake\r\n250 8BITMIME\r\n");
                else if (line == "DATA") {
                    say("354 go on\r\n");
                    inData = true;
                } else if (line == "QUIT") {
                    say("221 bye\r\n");
                    ::close(fd);
                    return;
                } else say("250 ok\r\n");
            }
        }
        ::close(fd);
    }

    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    std::string m_transcript;
};
} // namespace

TEST(BackendMail, smtpMailerDeliversTheFormattedMessage) {
    ASSERT_TRUE(initCrypto());
    FakeSmtpServer server;
    SmtpSettings settings;
    settings.url = "smtp://127.0.0.1:" + std::to_string(server.port());
    settings.from = "Quorvel <no-reply@quorvel.local>";
    auto mailer = makeSmtpMailer(settings);
    auto sent = mailer->send({"user@example.com", "Your invoice", "Hello\n.\nBye"});
    ASSERT_TRUE(sent.ok()) << sent.error().message;
    std::string transcript = server.transcript();
    EXPECT_NE(transcript.find("MAIL FROM:<no-reply@quorvel.local>"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("RCPT TO:<user@example.com>"), std::string::npos);
    EXPECT_NE(transcript.find("Subject: Your invoice\r\n"), std::string::npos);
    // The body line holding only "." must arrive as "..", or the server would take it as the end
    // of the data.
    EXPECT_NE(transcript.find("\r\nHello\r\n..\r\nBye\r\n"), std::string::npos) << "a lone dot is escaped";
}

TEST(BackendMail, smtpMailerReportsAnUnreachableServer) {
    SmtpSettings settings;
    // Nothing is expected to listen on loopback port 1, so the connection fails and must come back
    // as mail_failed instead of a crash or a hang.
    settings.url = "smtp://127.0.0.1:1";
    auto sent = makeSmtpMailer(settings)->send({"user@example.com", "x", "y"});
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().code, "mail_failed");
}
