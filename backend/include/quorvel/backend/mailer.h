#pragma once
// Outgoing e-mail. Every sender (account mails now; quote and invoice mails later) talks to `Mailer`;
// which one is in use is a setting: SMTP when configured, else an outbox folder of the data directory.

#include "quorvel/result.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quorvel::backend {

struct SmtpSettings;

struct MailMessage {
    std::string to;       // one address
    std::string subject;
    std::string textBody; // UTF-8 plain text
};

class Mailer {
  public:
    virtual ~Mailer() = default;
    [[nodiscard]] virtual Result<void> send(const MailMessage& message) = 0;
};

// The message as RFC 5322 text (From, To, Subject, Date, Message-ID, MIME headers, CRLF line ends).
// Header values lose any line breaks, so a recipient or subject cannot add headers.
std::string formatMessage(const MailMessage& message, const std::string& from, const std::string& messageId,
                          std::int64_t unixMillis);

// Writes each message to `folder`/<time>-<id>.eml (written whole, then renamed into place).
std::unique_ptr<Mailer> makeOutboxMailer(std::string folder, std::string from);
// Sends through an SMTP server with libcurl (STARTTLS when the server offers it; smtps:// for TLS).
std::unique_ptr<Mailer> makeSmtpMailer(const SmtpSettings& settings);

} // namespace quorvel::backend
