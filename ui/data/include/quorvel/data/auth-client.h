#pragma once
// The authentication calls of the backend client: password sign-in and sign-up, sign-out, the current
// user, password reset and change, and second factors (TOTP). Sessions it receives are stored in the
// backend client, whose listeners hear "SIGNED_IN" / "SIGNED_OUT".

#include <optional>
#include <string>
#include <vector>

#include "quorvel/data/backend-client.h"
#include "quorvel/result.h"

namespace quorvel::data {

struct AuthFactor {
    std::string id;
    std::string factorType; // "totp"
    std::string status;     // "unverified" or "verified"
    std::string friendlyName;
};

struct AuthUser {
    std::string id;
    std::string email;
    std::string role;
    std::string userMetadataJson = "{}";
    bool hasIdentities = false; // false: the address was already registered (sign-up answer)
    std::vector<AuthFactor> factors;
    std::string json; // the whole user object
};

struct AuthSessionInfo {
    Session session;
    AuthUser user;
};

struct SignUpResult {
    std::optional<AuthUser> user;
    std::optional<AuthSessionInfo> session; // present when the account is signed in at once
};

struct AssuranceLevel {
    std::string currentLevel; // "aal1" or "aal2" (from the access token)
    std::string nextLevel;    // "aal2" when the user has a verified factor, else the current level
};

struct TotpEnrolment {
    std::string factorId;
    std::string secret;
    std::string uri;
};

struct MfaChallenge {
    std::string id;
    std::int64_t expiresAt = 0;
};

class AuthClient {
  public:
    explicit AuthClient(const BackendClient& backend) : m_backend(backend) {}

    // Signs in with e-mail and password and keeps the session ("SIGNED_IN"). Wrong e-mail or password
    // fails with code "invalid_credentials".
    [[nodiscard]] Result<AuthSessionInfo> signInWithPassword(const std::string& email, const std::string& password) const;
    // Creates an account with user metadata (a JSON object). When the answer carries a session it is kept.
    [[nodiscard]] Result<SignUpResult> signUp(const std::string& email, const std::string& password,
                                              const std::string& metadataJson) const;
    // Ends the session at the backend (best effort) and forgets it here ("SIGNED_OUT").
    [[nodiscard]] Result<void> signOut() const;
    // Ends, at the backend, the session of `accessToken` (which need not be the current one).
    [[nodiscard]] Result<void> revokeSession(const std::string& accessToken) const;
    // The signed-in user as the backend knows it now.
    [[nodiscard]] Result<AuthUser> getUser() const;
    // Changes the signed-in user's password.
    [[nodiscard]] Result<void> updatePassword(const std::string& password) const;
    // Mails a one-time password-reset link leading to `redirectTo`.
    [[nodiscard]] Result<void> resetPasswordForEmail(const std::string& email, const std::string& redirectTo) const;
    // Exchanges a recovery token from that link for a session, which is kept ("SIGNED_IN").
    [[nodiscard]] Result<AuthSessionInfo> verifyRecovery(const std::string& token) const;

    // Second factor. The assurance level is read from the kept session alone (its token's `aal` and its
    // user's verified factors), so it answers offline too.
    [[nodiscard]] Result<AssuranceLevel> getAuthenticatorAssuranceLevel() const;
    [[nodiscard]] Result<std::vector<AuthFactor>> listFactors() const;
    [[nodiscard]] Result<TotpEnrolment> enrollTotp(const std::string& issuer, const std::string& friendlyName = {}) const;
    [[nodiscard]] Result<MfaChallenge> challenge(const std::string& factorId) const;
    [[nodiscard]] Result<void> unenroll(const std::string& factorId) const;

  private:
    Result<AuthSessionInfo> keepSession(const std::string& body, std::string_view event) const;

    const BackendClient& m_backend;
};

// The assurance level of a stored session object (JSON text).
AssuranceLevel assuranceOf(std::string_view sessionJson);
// Reads a user object of the backend.
[[nodiscard]] Result<AuthUser> parseAuthUser(std::string_view json);
// The claims of a JWT's payload as a JSON text (no signature check: the backend checks tokens).
std::string jwtPayload(std::string_view token);

} // namespace quorvel::data
