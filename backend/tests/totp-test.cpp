/*
 * Tests the one-time password helpers. Step numbers from Unix time and six-digit codes from a key
 * and a step are checked against the RFC 6238 vectors. Matching against a time and a last used
 * step is checked for one step of drift and for replay, and base32 coding and the otpauth URI are
 * checked against fixed expected strings.
 */
#include "quorvel/backend/totp.h"

#include <gtest/gtest.h>

using namespace quorvel::backend;

namespace {
const std::string kRfcKey = "12345678901234567890"; // the SHA-1 key of RFC 6238's test vectors
}

TEST(BackendTotp, matchesTheRfc6238Vectors) {
    struct Case {
        std::int64_t time;
        const char* code; // the last six digits of the RFC's eight-digit values
    };
    for (Case c : {Case{59, "287082"}, Case{1111111109, "081804"}, Case{1111111111, "050471"},
                   Case{1234567890, "005924"}, Case{2000000000, "279037"}, Case{20000000000, "353130"}}) {
        // totpStep turns the time into a step counter, and hotpCode derives the code for that
        // counter and key.
        EXPECT_EQ(hotpCode(kRfcKey, static_cast<std::uint64_t>(totpStep(c.time))), c.code) << c.time;
    }
}

TEST(BackendTotp, acceptsOneStepOfDriftEachWayAndNoMore) {
    const std::int64_t now = 1111111111;
    const std::int64_t step = totpStep(now);
    // With -1 as the last used step, a match returns the step the code belongs to; codes two steps
    // away fall outside the window.
    EXPECT_EQ(matchTotp(kRfcKey, hotpCode(kRfcKey, step - 1), now, -1), step - 1);
    EXPECT_EQ(matchTotp(kRfcKey, hotpCode(kRfcKey, step + 1), now, -1), step + 1);
    EXPECT_FALSE(matchTotp(kRfcKey, hotpCode(kRfcKey, step - 2), now, -1));
    EXPECT_FALSE(matchTotp(kRfcKey, hotpCode(kRfcKey, step + 2), now, -1));
}

TEST(BackendTotp, refusesACodeOfAStepAlreadyUsed) {
    const std::int64_t now = 1234567890;
    const std::int64_t step = totpStep(now);
    std::string code = hotpCode(kRfcKey, step);
    // The code matches while the last used step is below its own, and is refused once its step is
    // the last used one, which blocks replaying it.
    EXPECT_EQ(matchTotp(kRfcKey, code, now, step - 1), step);
    EXPECT_FALSE(matchTotp(kRfcKey, code, now, step));
}

TEST(BackendTotp, refusesMalformedCodes) {
    for (const char* code : {"", "12345", "1234567", "abcdef", " 28708"}) {
        EXPECT_FALSE(matchTotp(kRfcKey, code, 59, -1)) << code;
    }
}

TEST(BackendBase32, encodesAndDecodesRfc4648Vectors) {
    struct Case {
        const char* plain;
        const char* encoded;
    };
    for (Case c : {Case{"", ""}, Case{"f", "MY"}, Case{"fo", "MZXQ"}, Case{"foo", "MZXW6"}, Case{"foob", "MZXW6YQ"},
                   Case{"fooba", "MZXW6YTB"}, Case{"foobar", "MZXW6YTBOI"}}) {
        EXPECT_EQ(base32Encode(c.plain), c.encoded);
        EXPECT_EQ(base32Decode(c.encoded), std::string(c.plain));
    }
    // Decoding ignores case, spaces and trailing padding; 1 is not in the base32 alphabet, so that
    // input is refused.
    EXPECT_EQ(base32Decode("mzxw 6ytb oi=="), std::string("foobar"));
    EXPECT_FALSE(base32Decode("MZXW1"));
}

TEST(BackendTotp, uriNamesIssuerAndEscapesTheAccount) {
    // The space and & in the account are percent-encoded, while @ is left as it is.
    EXPECT_EQ(totpUri("Quorvel", "a b&c@x.co", "MZXW6YTBOI"),
              "otpauth://totp/Quorvel:a%20b%26c@x.co?secret=MZXW6YTBOI&issuer=Quorvel&algorithm=SHA1&digits=6&period=30");
}
