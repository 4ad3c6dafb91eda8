#pragma once
// Options of the operations that race their backend call against a time limit.

#include <chrono>
#include <optional>

#include "quorvel/bridge/cancel-signal.h"

namespace quorvel::data {

// The limits of the timed operations. They run on top of the bridge's own 15 s limit on status and
// headers; when one fires, the call is cancelled and fails with its message and code "timeout".
inline constexpr std::chrono::milliseconds kCertificateSaveLimit{5000};   // "Certificate save timed out"
inline constexpr std::chrono::milliseconds kCertificateDeleteLimit{5000}; // "Certificate delete timed out"
inline constexpr std::chrono::milliseconds kUploadLimit{10000};           // "Upload timed out"

struct CallOptions {
    // nullopt: the operation's own limit (above). Tests shorten it.
    std::optional<std::chrono::milliseconds> timeLimit;
    // Fired by the caller to abandon the call (it then fails with code "cancelled").
    bridge::CancelSignal cancel;
};

} // namespace quorvel::data
