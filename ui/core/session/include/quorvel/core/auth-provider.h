#pragma once
// AuthProvider: who is signed in, that user's profile, and a pending second-factor challenge. One per
// application, shared by every request; thread-safe.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/records.h"
#include "quorvel/data/auth-client.h"
#include "quorvel/result.h"

namespace quorvel::bridge {
class HttpBridge;
}
namespace quorvel::data {
class KeyValueStore;
}

namespace quorvel::core {

// What screens and guards read (`useAuth`).
struct AuthState {
    std::optional<data::AuthUser> user;
    std::optional<UserProfile> profile;
    bool loading = true;
    bool mfaPending = false;
};

struct SignInResult {
    bool mfaRequired = false;
};

struct SignUpRequest {
    std::string email;
    std::string password;
    std::string displayName;
    std::string role = "tradesman";
    std::string country = "GB";
    std::optional<std::string> organisationId; // a join request is sent when chosen
    std::vector<std::string> trades;
    std::optional<std::string> referralCode;
};

// The key-value key under which a referral code waits until sign-up succeeds.
inline constexpr char kReferralCodeKey[] = "quorvel_referral_code";

class AuthProvider {
  public:
    struct Options {
        std::chrono::milliseconds startupLimit{8'000};
        std::chrono::milliseconds mfaStepLimit{3'000};
        std::chrono::milliseconds signOutLimit{5'000};
        std::chrono::milliseconds verifyLimit{60'000}; // code verification is not held to the bridge's 15 s
        std::string publicSiteUrl = "https://quorvel.app";
    };

    AuthProvider(const data::BackendClient& backend, const bridge::HttpBridge& bridge, data::KeyValueStore& store,
                 Options options);
    ~AuthProvider();
    AuthProvider(const AuthProvider&) = delete;
    AuthProvider& operator=(const AuthProvider&) = delete;

    // Reads the persisted session (in the background) and subscribes to session changes.
    void start();
    // Blocks until the start-up read has finished or its limit has passed (tests, first page).
    void waitUntilLoaded(std::chrono::milliseconds limit) const;

    AuthState state() const;

    // Password sign-in. With a second factor due, starts the challenge and answers mfaRequired.
    [[nodiscard]] Result<SignInResult> signIn(const std::string& email, const std::string& password);
    // Completes the pending challenge with a six-digit code.
    [[nodiscard]] Result<void> verifyMfaCode(const std::string& code);
    // The factor-verification request itself: `POST /auth/v1/factors/{id}/verify` with the given access
    // token, not held to the bridge's 15 s limit. Answers the session object the backend returned; a
    // refusal fails with its `msg`, else its `message`, else "Verification failed (" + status + ")".
    [[nodiscard]] Result<std::string> postFactorVerification(const std::string& factorId, const std::string& challengeId,
                                                             const std::string& accessToken, const std::string& code) const;
    // Abandons the pending challenge and signs the half-finished session out.
    void cancelMfa();
    [[nodiscard]] Result<void> signUp(const SignUpRequest& request);
    // Never fails: the state clears at once, the backend gets at most the sign-out limit.
    void signOut();
    [[nodiscard]] Result<void> resetPassword(const std::string& email);
    void refreshProfile();

    const data::AuthClient& auth() const { return m_auth; }
    const data::BackendClient& backend() const { return m_backend; }
    data::KeyValueStore& store() const { return m_store; }

  private:
    struct Shared;
    void onSessionChange(std::string_view event, const std::optional<data::Session>& session);
    std::optional<data::AuthUser> acceptedUser(const data::Session& session, bool signOutWhenDue);
    void loadProfile(const std::string& uid);

    const data::BackendClient& m_backend;
    const bridge::HttpBridge& m_bridge;
    data::KeyValueStore& m_store;
    data::AuthClient m_auth;
    Options m_options;
    std::shared_ptr<Shared> m_shared;
    int m_subscription = 0;
};

// Runs `fn` and waits at most `limit`; past it the call fails with `message` (code "timeout") and the
// work finishes unobserved in the background.
template <class T>
Result<T> runWithLimit(std::chrono::milliseconds limit, const std::string& message, std::function<Result<T>()> fn);

} // namespace quorvel::core
