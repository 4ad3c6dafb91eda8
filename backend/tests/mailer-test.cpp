#include "quorvel/backend/crypto.h"
#include "quorvel/backend/mailer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace quorvel::backend;

TEST(Mail, formatsAnRfc5322MessageWithCrlfLines) {
    MailMessage m{"user@example.com", "Reset your password", "Line one\nLine two"};
    std::string text = formatMessage(m, "Quorvel <no-reply@quorvel.local>", "id-1@quorvel.local", 0);
    EXPECT_EQ(text.rfind("From: Quorvel <no-reply@quorvel.local>\r\nTo: user@example.com\r\n"
                         "Subject: Reset your password\r\nDate: Thu, 01 Jan 1970 00:00:00 +0000\r\n"
                         "Message-ID: <id-1@quorvel.local>\r\n",
                         0),
              0u);
    EXPECT_NE(text.find("\r\n\r\nLine one\r\nLine two\r\n"), std::string::npos);
}

TEST(Mail, headerValuesCannotAddHeaders) {
    MailMessage m{"victim@example.com\r\nBcc: everyone@example.com", "Hi\nX-Evil: 1", "body"};
    std::string text = formatMessage(m, "a@b.co", "x@y", 0);
    EXPECT_EQ(text.find("\r\nBcc:"), std::string::npos);
    EXPECT_EQ(text.find("\nX-Evil"), std::string::npos);
}

TEST(Mail, nonAsciiSubjectsAreEncodedWords) {
    std::string text = formatMessage({"a@b.co", "Caf\xc3\xa9", "x"}, "a@b.co", "x@y", 0);
    EXPECT_NE(text.find("Subject: =?UTF-8?B?Q2Fmw6k=?=\r\n"), std::string::npos);
}

TEST(Mail, outboxWritesOneCompleteFilePerMessage) {
    ASSERT_TRUE(initCrypto());
    auto dir = std::filesystem::temp_directory_path() / ("quorvel-outbox-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    auto mailer = makeOutboxMailer((dir / "outbox").string(), "Quorvel <no-reply@quorvel.local>");
    ASSERT_TRUE(mailer->send({"one@example.com", "First", "1"}).ok());
    ASSERT_TRUE(mailer->send({"two@example.com", "Second", "2"}).ok());
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "outbox")) files.push_back(entry.path());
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
