/*
 * Keeps the signed-in user, the profile and any pending second-factor challenge in one
 * mutex-guarded Shared block, which the start-up thread, the backend's session callback and the
 * public routines all write to. start() subscribes to session changes and reads the stored session
 * on its own thread. signIn and signUp raise a flag while they run, and session callbacks that
 * carry a session are ignored until it drops. A session whose second factor is due is never kept
 * as the client's session: signIn holds its token as the pending challenge, and verifyMfaCode
 * stores the verified session. Slow backend steps run through runWithLimit, so a caller waits no
 * longer than the configured limit.
 */
#include "quorvel/core/auth-provider.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "quorvel/bridge/http-bridge.h"
#include "quorvel/core/row-mappers.h"
#include "quorvel/data/db.h"
#include "quorvel/data/key-value-store.h"
#include "quorvel/data/referrals.h"

using nlohmann::json;

namespace quorvel::core {

template <class T>
Result<T> runWithLimit(std::chrono::milliseconds limit, const std::string& message, std::function<Result<T>()> fn) {
    // The promise is shared with the detached thread, so that thread can still set a value after
    // the caller has stopped waiting.
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    std::thread([promise, fn = std::move(fn)] { promise->set_value(fn()); }).detach();
    // On timeout the thread keeps running and its eventual result is dropped together with the
    // promise.
    if (future.wait_for(limit) == std::future_status::timeout) return makeError(message, "timeout");
    return future.get();
}

// The template is defined in this file, so the void form is instantiated explicitly for other
// files. The other result types used by signIn are instantiated implicitly here.
template Result<void> runWithLimit<void>(std::chrono::milliseconds, const std::string&, std::function<Result<void>()>);

// What verifyMfaCode and cancelMfa need from a half-finished sign-in: the chosen factor, the
// challenge, and the access token of the session that was cleared locally.
struct PendingChallenge {
    std::string factorId;
    std::string challengeId;
    std::string accessToken;
};

// Held through a shared_ptr, and every field is read or written under `mutex`. `gone` is set by
// the destructor so that late work drops its results. The signingIn and signingUp flags are raised
// by RoutineFlag.
struct AuthProvider::Shared {
    mutable std::mutex mutex;
    mutable std::condition_variable loaded;
    std::optional<data::AuthUser> user;
    std::optional<UserProfile> profile;
    bool loading = true;
    // Reset by start(). state() and waitUntilLoaded measure the start-up limit from this point.
    std::chrono::steady_clock::time_point startedAt = std::chrono::steady_clock::now();
    std::optional<PendingChallenge> pending;
    bool signingIn = false;
    bool signingUp = false;
    bool gone = false;
    std::thread startup;
};

namespace {

// Raises one of the routine flags (signing in, signing up) for as long as the routine runs.
template <class S> class RoutineFlag {
  public:
    // Raises the flag on construction and lowers it in the destructor, so every return path of
    // signIn and signUp lowers it, early error returns included.
    RoutineFlag(S& shared, bool S::*flag) : m_shared(shared), m_flag(flag) { set(true); }
    ~RoutineFlag() { set(false); }
    RoutineFlag(const RoutineFlag&) = delete;
    RoutineFlag& operator=(const RoutineFlag&) = delete;

  private:
    void set(bool on) {
        std::lock_guard lock(m_shared.mutex);
        m_shared.*m_flag = on;
    }
    S& m_shared;
    bool S::*m_flag;
};

} // namespace

AuthProvider::AuthProvider(const data::BackendClient& backend, const bridge::HttpBridge& bridge,
                           data::KeyValueStore& store, Options options)
    : m_backend(backend), m_bridge(bridge), m_store(store), m_auth(backend), m_options(std::move(options)),
      m_shared(std::make_shared<Shared>()) {}

// Unsubscribes first so no further callbacks arrive. It then marks the block gone so the start-up
// thread stops at its next check, and finally joins that thread.
AuthProvider::~AuthProvider() {
    if (m_subscription) const_cast<data::BackendClient&>(m_backend).unsubscribe(m_subscription);
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->gone = true;
    }
    if (m_shared->startup.joinable()) m_shared->startup.join();
}

void AuthProvider::start() {
    m_subscription = const_cast<data::BackendClient&>(m_backend).subscribe(
        [this](std::string_view event, const std::optional<data::Session>& session) { onSessionChange(event, session); });
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->startedAt = std::chrono::steady_clock::now();
    }
    // If a sign-in or sign-up started while the session was being read, this thread leaves without
    // touching user or loading. The routine then decides, and state() still ends the splash at the
    // start-up limit.
    m_shared->startup = std::thread([this] {
        auto session = m_backend.currentSession();
        {
            std::lock_guard lock(m_shared->mutex);
            if (m_shared->gone || m_shared->signingIn || m_shared->signingUp) return;
        }
        std::optional<data::AuthUser> user;
        // Passing true means a stored session whose second factor is still due gets signed out,
        // not restored.
        if (session) user = acceptedUser(*session, true);
        {
            std::lock_guard lock(m_shared->mutex);
            if (m_shared->gone) return;
            m_shared->user = user;
        }
        if (user) loadProfile(user->id);
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->loading = false;
        }
        m_shared->loaded.notify_all();
    });
}

void AuthProvider::waitUntilLoaded(std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_shared->mutex);
    // Waits until the earlier of the caller's limit and the start-up limit. Example: started 5 s
    // ago, startupLimit 8 s, caller limit 10 s, so the wait is at most 3 s.
    auto deadline = std::min(std::chrono::steady_clock::now() + limit, m_shared->startedAt + m_options.startupLimit);
    m_shared->loaded.wait_until(lock, deadline, [this] { return !m_shared->loading; });
}

AuthState AuthProvider::state() const {
    std::lock_guard lock(m_shared->mutex);
    AuthState s;
    s.user = m_shared->user;
    s.profile = m_shared->profile;
    s.mfaPending = m_shared->pending.has_value();
    // The splash lasts until the first answer, or the start-up limit at most.
    s.loading = m_shared->loading && std::chrono::steady_clock::now() - m_shared->startedAt < m_options.startupLimit;
    return s;
}

// Second factor first: a session whose user has a verified factor it has not passed is not accepted.
std::optional<data::AuthUser> AuthProvider::acceptedUser(const data::Session& session, bool signOutWhenDue) {
    auto level = data::assuranceOf(session.json);
    // A second factor is due when the next level is "aal2" and the current level differs. Current
    // "aal1" with next "aal2" is rejected; "aal2" for both is accepted.
    if (level.nextLevel == "aal2" && level.nextLevel != level.currentLevel) {
        // Clears the local session and revokes the token, waiting at most the sign-out limit.
        // verifyMfaCode passes false, so it only reads the user.
        if (signOutWhenDue) {
            (void)m_backend.clearSession();
            std::string token = session.accessToken;
            (void)runWithLimit<void>(m_options.signOutLimit, "signOut timeout",
                                     [this, token] { return m_auth.revokeSession(token); });
        }
        return std::nullopt;
    }
    // Parses without exceptions, so malformed JSON is not an object and yields nullopt.
    auto parsed = json::parse(session.json, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("user")) return std::nullopt;
    auto user = data::parseAuthUser(parsed["user"].dump());
    if (!user) return std::nullopt;
    return *user;
}

// The lookup's value is itself optional. An absent profile row is stored as empty, and recordLogin
// runs only when a row was found.
void AuthProvider::loadProfile(const std::string& uid) {
    auto profile = data::getUserProfile(m_backend, uid);
    if (!profile) {
        std::fprintf(stderr, "Failed to load profile: %s\n", profile.error().message.c_str());
        return; // the profile stays as it was
    }
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->gone) return;
        m_shared->profile = *profile;
    }
    if (*profile) (void)data::recordLogin(m_backend, uid); // a failure here changes nothing
}

void AuthProvider::onSessionChange(std::string_view event, const std::optional<data::Session>& session) {
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->gone) return;
        // Events without a session, such as a sign-out, still apply during a routine.
        if ((m_shared->signingIn || m_shared->signingUp) && session) return; // the routine decides
    }
    std::optional<data::AuthUser> user;
    // A SIGNED_OUT event clears the user even when it carries a session. With no user the profile
    // is reset too.
    if (session && event != "SIGNED_OUT") user = acceptedUser(*session, true);
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->user = user;
        if (!user) m_shared->profile.reset();
    }
    if (user) loadProfile(user->id);
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->loading = false;
    }
    m_shared->loaded.notify_all();
}

Result<SignInResult> AuthProvider::signIn(const std::string& email, const std::string& password) {
    RoutineFlag flag(*m_shared, &Shared::signingIn);

    auto signedIn = m_auth.signInWithPassword(email, password);
    if (!signedIn) return signedIn.error();
    const data::Session session = signedIn->session;

    // Clears the local session, revokes the new token within the sign-out limit, and returns the
    // step's own error. Every failure after the password step therefore leaves nobody signed in.
    auto failAndSignOut = [&](Error error) -> Result<SignInResult> {
        (void)m_backend.clearSession();
        std::string token = session.accessToken;
        (void)runWithLimit<void>(m_options.signOutLimit, "signOut timeout",
                                 [this, token] { return m_auth.revokeSession(token); });
        return error;
    };

    // Each second-factor step (level, factor list, challenge) gets at most mfaStepLimit.
    auto level = runWithLimit<data::AssuranceLevel>(m_options.mfaStepLimit, "MFA check timeout",
                                                    [this] { return m_auth.getAuthenticatorAssuranceLevel(); });
    if (!level) return failAndSignOut(level.error());
    if (level->nextLevel == "aal2" && level->nextLevel != level->currentLevel) {
        auto factors = runWithLimit<std::vector<data::AuthFactor>>(m_options.mfaStepLimit, "MFA list timeout",
                                                                   [this] { return m_auth.listFactors(); });
        if (!factors) return failAndSignOut(factors.error());
        // Prefers the first verified TOTP factor, else the first TOTP factor of any status. With
        // no TOTP factor the sign-in fails and signs out.
        const data::AuthFactor* totp = nullptr;
        for (const auto& f : *factors)
            if (f.factorType == "totp" && f.status == "verified" && !totp) totp = &f;
        if (!totp)
            for (const auto& f : *factors)
                if (f.factorType == "totp" && !totp) totp = &f;
        if (!totp) return failAndSignOut(makeError("Failed to start MFA challenge"));
        std::string factorId = totp->id;
        auto challenge = runWithLimit<data::MfaChallenge>(m_options.mfaStepLimit, "MFA challenge timeout",
                                                          [this, factorId] { return m_auth.challenge(factorId); });
        if (!challenge) return failAndSignOut(challenge.error());
        // The half-finished session is kept only as the pending challenge, never as the client's session.
        (void)m_backend.clearSession();
        std::lock_guard lock(m_shared->mutex);
        // The user is reset, so guards see nobody signed in until the code is verified.
        m_shared->pending = PendingChallenge{factorId, challenge->id, session.accessToken};
        m_shared->user.reset();
        return SignInResult{true};
    }

    {
        // No second factor is due: the user comes straight from the sign-in response and any
        // earlier challenge is dropped.
        std::lock_guard lock(m_shared->mutex);
        m_shared->user = signedIn->user;
        m_shared->pending.reset();
    }
    loadProfile(signedIn->user.id);
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->loading = false;
    }
    m_shared->loaded.notify_all();
    return SignInResult{false};
}

Result<void> AuthProvider::verifyMfaCode(const std::string& code) {
    std::optional<PendingChallenge> pending;
    {
        std::lock_guard lock(m_shared->mutex);
        // Copied under the lock so the network call runs unlocked.
        pending = m_shared->pending;
    }
    if (!pending) return makeError("No MFA challenge pending");

    auto verified = postFactorVerification(pending->factorId, pending->challengeId, pending->accessToken, code);
    // On a refused code the pending challenge is kept, so the user can try another code.
    if (!verified) return verified.error();
    const std::string& text = *verified;
    auto j = json::parse(text, nullptr, false);
    // The session is stored only when the backend answered with an access token. Fields missing
    // from the answer become null, and token_type is always "bearer".
    if (j.is_object() && j.contains("access_token")) {
        json stored{{"access_token", j["access_token"]},
                    {"refresh_token", j.value("refresh_token", json())},
                    {"token_type", "bearer"},
                    {"expires_in", j.value("expires_in", json())},
                    {"expires_at", j.value("expires_at", json())},
                    {"user", j.value("user", json())}};
        if (auto kept = m_backend.setSession(stored.dump()); !kept)
            std::fprintf(stderr, "Failed to store the session: %s\n", kept.error().message.c_str());
    }
    {
        std::lock_guard lock(m_shared->mutex);
        // Cleared once the code was accepted, even if storing the session failed.
        m_shared->pending.reset();
    }
    // What a full reload does: start from the stored session.
    if (auto session = m_backend.currentSession()) {
        // If the stored session still lacks the second factor, the user stays empty rather than
        // being signed out.
        auto user = acceptedUser(*session, false);
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->user = user;
        }
        if (user) loadProfile(user->id);
    }
    return {};
}

Result<std::string> AuthProvider::postFactorVerification(const std::string& factorId, const std::string& challengeId,
                                                         const std::string& accessToken, const std::string& code) const {
    bridge::Request request;
    request.method = "POST";
    // The factor id is encoded before it is placed in the path.
    request.url = m_backend.settings().baseUrl + "/auth/v1/factors/" + data::encodeQueryValue(factorId) + "/verify";
    request.headers = {{"Authorization", "Bearer " + accessToken},
                       {"Content-Type", "application/json"},
                       {"apikey", m_backend.settings().anonKey}};
    request.body = json{{"challenge_id", challengeId}, {"code", code}}.dump();
    bridge::FetchOptions options;
    options.headerTimeout = m_options.verifyLimit;
    auto response = m_bridge.fetch(request, {}, options);
    if (!response) return response.error();
    auto body = response->body.readAll();
    // A body that cannot be read is treated as empty text.
    std::string text = body ? *body : std::string{};
    if (response->status >= 200 && response->status < 300) return text;
    auto j = json::parse(text, nullptr, false);
    // Error text order: "msg", then "message", then the status. Example: a 422 reply with a
    // non-JSON body gives "Verification failed (422)".
    if (j.is_object() && j.contains("msg") && j["msg"].is_string()) return makeError(j["msg"].get<std::string>());
    if (j.is_object() && j.contains("message") && j["message"].is_string())
        return makeError(j["message"].get<std::string>());
    return makeError("Verification failed (" + std::to_string(response->status) + ")");
}

void AuthProvider::cancelMfa() {
    std::optional<PendingChallenge> pending;
    {
        std::lock_guard lock(m_shared->mutex);
        // Swapping takes the challenge out under the lock, so two cancels revoke its token only
        // once. With nothing pending, nothing is sent.
        pending.swap(m_shared->pending);
    }
    if (pending) {
        std::string token = pending->accessToken;
        (void)runWithLimit<void>(m_options.signOutLimit, "signOut timeout",
                                 [this, token] { return m_auth.revokeSession(token); });
    }
}

Result<void> AuthProvider::signUp(const SignUpRequest& r) {
    RoutineFlag flag(*m_shared, &Shared::signingUp);

    json metadata{{"display_name", r.displayName}, {"app", "quorvel"}};
    auto created = m_auth.signUp(r.email, r.password, metadata.dump());
    if (!created) return created.error();
    if (!created->user) return makeError("Sign-up succeeded but no user was returned");
    // A user with no identities means the email already belongs to an account.
    if (!created->user->hasIdentities)
        return makeError("An account with this email already exists. Please sign in instead.");
    const data::AuthUser user = *created->user;

    data::NewUserProfile profile{user.id, r.email, r.displayName, r.role, r.country, r.trades};
    if (auto saved = data::upsertUserProfile(m_backend, profile); !saved) return saved.error();

    // The join request is sent only for a non-empty organisation id, and its failure fails the
    // sign-up.
    if (r.organisationId && !r.organisationId->empty())
        if (auto joined = data::createOrgJoinRequest(m_backend, *r.organisationId, user.id, r.displayName, r.email);
            !joined)
            return joined.error();

    if (r.referralCode && !r.referralCode->empty()) {
        // Referral trouble never stands in the way of a new account.
        auto lookup = data::lookupReferralCode(m_backend, *r.referralCode);
        // setReferredBy runs only after createReferral succeeds, and every referral result is
        // ignored.
        if (lookup.valid && !lookup.referrerUid.empty()) {
            if (data::createReferral(m_backend, lookup.referrerUid, user.id, data::normaliseReferralCode(*r.referralCode)))
                (void)data::setReferredBy(m_backend, user.id, lookup.referrerUid);
        }
    }

    // The profile is built locally from the request rather than loaded. Trades are set only when
    // given, and createdAt is the local time.
    UserProfile p;
    p.uid = user.id;
    p.email = r.email;
    p.displayName = r.displayName;
    p.role = r.role;
    p.country = r.country;
    if (!r.trades.empty()) p.trades = r.trades;
    p.isAdmin = false;
    p.createdAt = currentTime();
    std::lock_guard lock(m_shared->mutex);
    m_shared->user = user;
    m_shared->profile = p;
    m_shared->loading = false;
    return {};
}

void AuthProvider::signOut() {
    std::string token;
    {
        std::lock_guard lock(m_shared->mutex);
        // The state is cleared before any backend call, so screens show the signed-out state at
        // once.
        m_shared->user.reset();
        m_shared->profile.reset();
        m_shared->pending.reset();
    }
    // The token is read before clearSession, and the revoke is skipped when there was no session.
    if (auto session = m_backend.currentSession()) token = session->accessToken;
    (void)m_backend.clearSession();
    m_backend.notify("SIGNED_OUT");
    if (!token.empty())
        (void)runWithLimit<void>(m_options.signOutLimit, "signOut timeout",
                                 [this, token] { return m_auth.revokeSession(token); });
}

Result<void> AuthProvider::resetPassword(const std::string& email) {
    // The reset link points at the public site URL with "/reset-password" appended.
    return m_auth.resetPasswordForEmail(email, m_options.publicSiteUrl + "/reset-password");
}

// Unlike loadProfile, this keeps the current profile when the lookup fails or finds no row, and it
// records no login.
void AuthProvider::refreshProfile() {
    std::optional<std::string> uid;
    {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->user) uid = m_shared->user->id;
    }
    if (!uid) return;
    auto profile = data::getUserProfile(m_backend, *uid);
    if (profile && *profile) {
        std::lock_guard lock(m_shared->mutex);
        m_shared->profile = *profile;
    }
}

} // namespace quorvel::core
