// Second factor (TOTP) against a real quorvel-backend process, with codes computed independently here.

#include "backend-fixture.h"

#include <chrono>

using namespace quorvel::backend::testing;
using nlohmann::json;

namespace {

long long nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A code that is none of the codes valid around now.
std::string wrongCode(const std::string& secret) {
    // Samples the clock once so the three codes compared below come from one set of time steps; at
    // now = 1000, for example, they are the steps holding 970, 1000 and 1030.
    long long now = nowSeconds();
    // Tries 000000, 000001 and so on, returning the first that matches none of the three codes.
    // The loop has no bound, but three codes can exclude at most three candidates, so it stops by
    // candidate 3 at the latest.
    for (int candidate = 0;; ++candidate) {
        char text[16];
        // "%06d" pads to the six-digit shape of a real code, so 7 becomes "000007"; the 16-byte
        // buffer holds any int.
        std::snprintf(text, sizeof text, "%06d", candidate);
        // Checks the previous, current and next step, so the code stays wrong even if the server
        // accepts a neighbouring step.
        if (text != totpForTest(secret, now - 30) && text != totpForTest(secret, now) &&
            text != totpForTest(secret, now + 30)) {
            return text;
        }
    }
}

// Extends BackendTest with a helper that takes a new account all the way to a verified TOTP
// factor.
class BackendMfa : public BackendTest {
  protected:
    // Returned by enableSecondFactor: the factor id for later challenge, verify and delete calls,
    // the secret that lets a test compute codes, and the token pair from verification.
    struct Enrolled {
        std::string factorId;
        std::string secret;
        std::string accessToken;
        std::string refreshToken;
    };

    // Signs up, enrols a TOTP factor and verifies it: the answer holds the aal2 session.
    Enrolled enableSecondFactor(const std::string& email) {
        // The sign-up session is the one that enrols, so it must exist before any factor call.
        auto created = signUp(email);
        EXPECT_EQ(created.status, 200);
        // value() with a default yields an empty token instead of throwing when the field is
        // missing, so the EXPECT above still gets reported.
        std::string token = created.body.value("access_token", "");
        auto factor = post("/auth/v1/factors", {{"factor_type", "totp"}, {"issuer", "Quorvel"}}, token);
        EXPECT_EQ(factor.status, 200) << factor.raw;
        std::string id = factor.body["id"];
        std::string secret = factor.body["totp"]["secret"];
        // A challenge must come before verify; its id binds the code to this attempt.
        auto challenge = post("/auth/v1/factors/" + id + "/challenge", json::object(), token);
        auto verified = post("/auth/v1/factors/" + id + "/verify",
                             {{"challenge_id", challenge.body["id"]}, {"code", totpForTest(secret, nowSeconds())}}, token);
        EXPECT_EQ(verified.status, 200) << verified.raw;
        // Takes the tokens from the verify answer rather than from sign-up, because only those
        // carry aal2.
        return {id, secret, verified.body.value("access_token", ""), verified.body.value("refresh_token", "")};
    }
};

} // namespace

TEST_F(BackendMfa, enrolmentAndVerificationGiveAnAal2Session) {
    auto created = signUp("ada@example.com");
    std::string token = created.body["access_token"];
    auto factor = post("/auth/v1/factors", {{"factor_type", "totp"}, {"issuer", "Quorvel"}, {"friendly_name", "phone"}}, token);
    ASSERT_EQ(factor.status, 200) << factor.raw;
    EXPECT_EQ(factor.body["type"], "totp");
    std::string secret = factor.body["totp"]["secret"];
    // The returned secret is expected to be exactly 32 characters.
    EXPECT_EQ(secret.size(), 32u);
    std::string uri = factor.body["totp"]["uri"];
    // rfind with start position 0 can only match at 0, so comparing with 0 checks that the URI
    // begins with the issuer, the account label and the secret.
    EXPECT_EQ(uri.rfind("otpauth://totp/Quorvel:ada@example.com?secret=" + secret, 0), 0u) << uri;
    EXPECT_NE(uri.find("issuer=Quorvel"), std::string::npos);

    auto user = get("/auth/v1/user", token);
    // Enrolment alone adds exactly one factor, which stays "unverified" until a correct code is
    // given.
    ASSERT_EQ(user.body["factors"].size(), 1u);
    EXPECT_EQ(user.body["factors"][0]["status"], "unverified");
    EXPECT_EQ(user.body["factors"][0]["factor_type"], "totp");
    EXPECT_EQ(user.body["factors"][0]["friendly_name"], "phone");

    std::string id = factor.body["id"];
    auto challenge = post("/auth/v1/factors/" + id + "/challenge", json::object(), token);
    ASSERT_EQ(challenge.status, 200) << challenge.raw;
    // expires_at is compared with nowSeconds(), so it is expected in Unix seconds and in the
    // future.
    EXPECT_GT(challenge.body["expires_at"].get<long long>(), nowSeconds());
    std::string challengeId = challenge.body["id"];

    // A wrong code gives 422 and leaves the factor unverified, and the same challenge id is reused
    // below, so a failed attempt does not use up the challenge.
    auto wrong = post("/auth/v1/factors/" + id + "/verify", {{"challenge_id", challengeId}, {"code", wrongCode(secret)}}, token);
    EXPECT_EQ(wrong.status, 422);
    EXPECT_EQ(wrong.body["code"], "mfa_verification_failed");
    EXPECT_EQ(get("/auth/v1/factors", token).body[0]["status"], "unverified");

    auto right = post("/auth/v1/factors/" + id + "/verify",
                      {{"challenge_id", challengeId}, {"code", totpForTest(secret, nowSeconds())}}, token);
    ASSERT_EQ(right.status, 200) << right.raw;
    json claims = tokenClaims(right.body["access_token"]);
    EXPECT_EQ(claims["aal"], "aal2");
    EXPECT_EQ(claims["amr"][0]["method"], "totp");
    // Same session_id as the sign-up token: verification raises the existing session to aal2
    // instead of opening a new one.
    EXPECT_EQ(claims["session_id"], tokenClaims(token)["session_id"]);
    EXPECT_EQ(right.body["user"]["factors"][0]["status"], "verified");

    // The session stays at aal2 across a refresh.
    auto refreshed = post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", right.body["refresh_token"]}});
    ASSERT_EQ(refreshed.status, 200);
    EXPECT_EQ(tokenClaims(refreshed.body["access_token"])["aal"], "aal2");
}

TEST_F(BackendMfa, aUsedCodeCannotBeReplayedAndAChallengeWorksOnce) {
    auto created = signUp("bea@example.com");
    std::string token = created.body["access_token"];
    auto factor = post("/auth/v1/factors", {{"factor_type", "totp"}}, token);
    std::string id = factor.body["id"];
    std::string secret = factor.body["totp"]["secret"];
    // Sampled once so every attempt below sends the very same code.
    long long now = nowSeconds();
    std::string code = totpForTest(secret, now);

    auto first = post("/auth/v1/factors/" + id + "/challenge", json::object(), token);
    ASSERT_EQ(post("/auth/v1/factors/" + id + "/verify", {{"challenge_id", first.body["id"]}, {"code", code}}, token).status, 200);
    // A challenge that already succeeded is gone, so reusing it answers 404 rather than 422.
    auto again = post("/auth/v1/factors/" + id + "/verify", {{"challenge_id", first.body["id"]}, {"code", code}}, token);
    EXPECT_EQ(again.status, 404) << again.raw;

    auto second = post("/auth/v1/factors/" + id + "/challenge", json::object(), token);
    // A new challenge with the old code still fails with 422: the code itself is spent, not only
    // the challenge.
    auto replay = post("/auth/v1/factors/" + id + "/verify", {{"challenge_id", second.body["id"]}, {"code", code}}, token);
    EXPECT_EQ(replay.status, 422);
    EXPECT_EQ(replay.body["code"], "mfa_verification_failed");
    // The next time step's code (one step of drift allowed) still works.
    auto next = post("/auth/v1/factors/" + id + "/verify",
                     {{"challenge_id", second.body["id"]}, {"code", totpForTest(secret, now + 30)}}, token);
    EXPECT_EQ(next.status, 200) << next.raw;
}

TEST_F(BackendMfa, anExpiredChallengeIsRefused) {
    // Restarts the backend with a challenge lifetime of zero, so the challenge is already expired
    // when verify arrives and no waiting is needed.
    restartBackend({"--challenge-ttl", "0"});
    auto created = signUp("cy@example.com");
    std::string token = created.body["access_token"];
    auto factor = post("/auth/v1/factors", {{"factor_type", "totp"}}, token);
    std::string id = factor.body["id"];
    auto challenge = post("/auth/v1/factors/" + id + "/challenge", json::object(), token);
    auto late = post("/auth/v1/factors/" + id + "/verify",
                     {{"challenge_id", challenge.body["id"]}, {"code", totpForTest(factor.body["totp"]["secret"], nowSeconds())}},
                     token);
    EXPECT_EQ(late.status, 422);
    // Expiry has its own error code, distinct from a wrong code, and the factor stays unverified.
    EXPECT_EQ(late.body["code"], "mfa_challenge_expired");
    EXPECT_EQ(get("/auth/v1/factors", token).body[0]["status"], "unverified");
}

TEST_F(BackendMfa, signInWithAVerifiedFactorStartsAtAal1UntilTheCodeIsGiven) {
    // Enrols on the sign-up session; the password sign-in that follows opens a separate session
    // that starts at aal1.
    auto enrolled = enableSecondFactor("dee@example.com");
    auto session = signIn("dee@example.com");
    ASSERT_EQ(session.status, 200);
    std::string token = session.body["access_token"];
    EXPECT_EQ(tokenClaims(token)["aal"], "aal1");
    EXPECT_EQ(session.body["user"]["factors"][0]["status"], "verified");

    // A password alone cannot swap the factor: adding or removing verified factors needs aal2.
    EXPECT_EQ(post("/auth/v1/factors", {{"factor_type", "totp"}}, token).body["code"], "insufficient_aal");
    EXPECT_EQ(request("DELETE", "/auth/v1/factors/" + enrolled.factorId, nullptr, token).status, 403);
    // The procedure route also refuses an aal1 caller who has verified factors, with the SQL state
    // 42501 (insufficient privilege).
    auto cleared = post("/rest/v1/rpc/clear_mfa_factors", json::object(), token);
    EXPECT_EQ(cleared.status, 403);
    EXPECT_EQ(cleared.body["code"], "42501");

    auto challenge = post("/auth/v1/factors/" + enrolled.factorId + "/challenge", json::object(), token);
    // Uses the next step's code; it differs from the current-step code that enableSecondFactor may
    // have spent, so it is not refused as a replay.
    auto verified = post("/auth/v1/factors/" + enrolled.factorId + "/verify",
                         {{"challenge_id", challenge.body["id"]}, {"code", totpForTest(enrolled.secret, nowSeconds() + 30)}},
                         token);
    ASSERT_EQ(verified.status, 200) << verified.raw;
    EXPECT_EQ(tokenClaims(verified.body["access_token"])["aal"], "aal2");
    // The aal1 refresh token of this session was replaced.
    EXPECT_EQ(post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", session.body["refresh_token"]}}).status, 400);
}

TEST_F(BackendMfa, clearMfaFactorsRemovesTheCallersFactors) {
    auto enrolled = enableSecondFactor("eve@example.com");
    // A second enrolled user lets the test show that clearing touches only the caller's factors.
    auto other = enableSecondFactor("fay@example.com");
    EXPECT_EQ(post("/rest/v1/rpc/clear_mfa_factors", json::object()).status, 401) << "anonymous callers are refused";
    // An unknown argument name is refused with PGRST202 instead of being ignored.
    EXPECT_EQ(post("/rest/v1/rpc/clear_mfa_factors", {{"unexpected", 1}}, enrolled.accessToken).body["code"], "PGRST202");
    // An unknown procedure answers 404.
    EXPECT_EQ(post("/rest/v1/rpc/no_such_procedure", json::object(), enrolled.accessToken).status, 404);

    auto cleared = post("/rest/v1/rpc/clear_mfa_factors", json::object(), enrolled.accessToken);
    ASSERT_EQ(cleared.status, 200) << cleared.raw;
    EXPECT_EQ(get("/auth/v1/user", enrolled.accessToken).body["factors"], json::array());
    EXPECT_EQ(get("/auth/v1/factors", other.accessToken).body.size(), 1u) << "another user's factor stays";

    // An abandoned set-up (unverified factor) can be cleared from an aal1 session.
    auto fresh = signIn("eve@example.com");
    // After the clear, eve has no verified factor, so this new enrolment is made from an aal1
    // session; compare the 403 for an aal1 session with a verified factor.
    ASSERT_EQ(post("/auth/v1/factors", {{"factor_type", "totp"}}, fresh.body["access_token"]).status, 200);
    EXPECT_EQ(post("/rest/v1/rpc/clear_mfa_factors", json::object(), fresh.body["access_token"]).status, 200);
    EXPECT_EQ(get("/auth/v1/factors", fresh.body["access_token"]).body, json::array());
}

TEST_F(BackendMfa, anotherUsersFactorIsOutOfReach) {
    auto owner = enableSecondFactor("gus@example.com");
    auto stranger = signUp("hal@example.com");
    std::string token = stranger.body["access_token"];
    // Another user's factor answers 404, as if it did not exist, rather than 403.
    EXPECT_EQ(post("/auth/v1/factors/" + owner.factorId + "/challenge", json::object(), token).status, 404);
    EXPECT_EQ(request("DELETE", "/auth/v1/factors/" + owner.factorId, nullptr, token).status, 404);
    auto ownChallenge = post("/auth/v1/factors/" + owner.factorId + "/challenge", json::object(), owner.accessToken);
    // Even with a live challenge created by the owner and a correct code, the stranger's verify
    // answers 404.
    EXPECT_EQ(post("/auth/v1/factors/" + owner.factorId + "/verify",
                   {{"challenge_id", ownChallenge.body["id"]}, {"code", totpForTest(owner.secret, nowSeconds())}}, token)
                  .status,
              404);
    // The owner's factor survives every attempt above.
    EXPECT_EQ(get("/auth/v1/factors", owner.accessToken).body.size(), 1u);
}

TEST_F(BackendMfa, secretIsStoredSealedAndDeletingNeedsAal2) {
    auto enrolled = enableSecondFactor("ida@example.com");
    // Joins the main SQLite file with its write-ahead log, since recent writes may still sit in
    // the -wal file; the plain secret must appear in neither.
    std::string database = readFile(dataDir / "quorvel.db") + readFile(dataDir / "quorvel.db-wal");
    EXPECT_EQ(database.find(enrolled.secret), std::string::npos);
    // The aal2 token from enrolment may delete the factor, unlike the aal1 session in the sign-in
    // test.
    auto removed = request("DELETE", "/auth/v1/factors/" + enrolled.factorId, nullptr, enrolled.accessToken);
    EXPECT_EQ(removed.status, 200) << removed.raw;
    EXPECT_EQ(get("/auth/v1/factors", enrolled.accessToken).body, json::array());
}

TEST_F(BackendMfa, repeatedWrongCodesAreRefusedWithTooManyRequests) {
    // Restarts with a limit of two attempts so the third one hits it.
    restartBackend({"--signin-attempts", "2"});
    auto created = signUp("jay@example.com");
    std::string token = created.body["access_token"];
    auto factor = post("/auth/v1/factors", {{"factor_type", "totp"}}, token);
    std::string id = factor.body["id"];
    std::string secret = factor.body["totp"]["secret"];
    auto challenge = post("/auth/v1/factors/" + id + "/challenge", json::object(), token);
    // The same wrong body is sent twice, using up both allowed attempts.
    json wrong = {{"challenge_id", challenge.body["id"]}, {"code", wrongCode(secret)}};
    EXPECT_EQ(post("/auth/v1/factors/" + id + "/verify", wrong, token).status, 422);
    EXPECT_EQ(post("/auth/v1/factors/" + id + "/verify", wrong, token).status, 422);
    // The third attempt carries a correct code, yet the test expects 429, so once the limit is
    // reached a right code is refused too.
    auto limited = post("/auth/v1/factors/" + id + "/verify",
                        {{"challenge_id", challenge.body["id"]}, {"code", totpForTest(secret, nowSeconds())}}, token);
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.body["code"], "over_request_rate_limit");
}

TEST_F(BackendMfa, abandonedEnrolmentsAreCappedPerUser) {
    auto created = signUp("kai@example.com");
    std::string token = created.body["access_token"];
    // Ten unverified enrolments succeed; the eleventh below is refused.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(post("/auth/v1/factors", {{"factor_type", "totp"}}, token).status, 200);
    auto refused = post("/auth/v1/factors", {{"factor_type", "totp"}}, token);
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(refused.body["code"], "too_many_enrolled_mfa_factors");
    // A factor type other than totp is a validation error, not a count error.
    EXPECT_EQ(post("/auth/v1/factors", {{"factor_type", "sms"}}, token).body["code"], "validation_failed");
    // Clearing the abandoned factors frees the cap, so enrolling works again.
    ASSERT_EQ(post("/rest/v1/rpc/clear_mfa_factors", json::object(), token).status, 200);
    EXPECT_EQ(post("/auth/v1/factors", {{"factor_type", "totp"}}, token).status, 200);
}
