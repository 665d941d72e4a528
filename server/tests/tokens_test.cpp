// ID and custom tokens with claims no honest issuer writes: times out of any
// range, lifetimes that only overflow makes short, and the second spelling
// of an ECDSA signature. Signed with the server's own key, so nothing but
// these checks stands between such a token and a request.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <openssl/bn.h>

#include <cstdint>
#include <limits>

#include "auth/tokens.hpp"
#include "tools/encoding.hpp"
#include "tools/jwt.hpp"

namespace trellik::test {
namespace {

namespace json = boost::json;

// The clock handed to every issue and verify call below, so no result depends on when the test
// runs; the other times are offsets from it or the ends of the integer range.
constexpr int64_t kNow = 1'800'000'000;

// GoogleTest builds a new fixture for each test, so each one gets its own freshly generated key.
struct TokensTest : ::testing::Test {
    Tokens tokens{EcKey::generate(), "trellik-local"};

    // auth_time follows iat, so an extreme iat moves both claims; a case about one claim alone has
    // to replace it afterwards.
    json::object id_claims(int64_t iat, int64_t exp) {
        return json::object{{"iss", "https://securetoken.google.com/trellik-local"},
                            {"aud", "trellik-local"},
                            {"sub", "u1"},
                            {"auth_time", iat},
                            {"iat", iat},
                            {"exp", exp}};
    }
    // Uses the key and key id of the verifying Tokens object, so the signature holds and a refusal
    // comes from the claims.
    std::string sign(const json::object& claims) { return jwt_sign(claims, tokens.key(), tokens.key_id()); }
};

TEST_F(TokensTest, IdTokenTimesOutOfRangeOrLivingTooLongAreRefused) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // Starts from times that are in order, issued 10 seconds ago with 3000 left, a life of 3010
    // seconds, and replaces one claim, so a refusal points at that claim.
    auto with = [&](const char* name, json::value value) {
        auto claims = id_claims(kNow - 10, kNow + 3000);
        claims[name] = std::move(value);
        return claims;
    };
    auto without = [&](const char* name) {
        auto claims = id_claims(kNow - 10, kNow + 3000);
        claims.erase(name);
        return claims;
    };
    // The first two rows pin the limit from both sides: a life of exactly kIdTokenSeconds passes,
    // one second more does not. In the row from kMin to kMax, exp - iat would wrap to -1 in 64
    // bits and look like a short life.
    const struct {
        const char* what;
        json::object claims;
        bool accepted;
    } cases[] = {
        {"an hour from now", id_claims(kNow, kNow + kIdTokenSeconds), true},
        {"an hour and a second", id_claims(kNow, kNow + kIdTokenSeconds + 1), false},
        {"issued at the least int64, ten years to go", id_claims(kMin, kNow + 10 * 365 * 86400), false},
        {"issued at the least int64, expiring at the largest", id_claims(kMin, kMax), false},
        {"expiring at the largest int64", id_claims(kNow, kMax), false},
        {"expiring past int64", with("exp", json::value(std::numeric_limits<uint64_t>::max())), false},
        {"issued before 1970", id_claims(-1, kNow + 10), false},
        {"expiring before it was issued", id_claims(kNow + 200, kNow + 100), false},
        {"a time as a fraction", with("exp", 1.0 * (kNow + 100)), false},
        {"a time as text", with("exp", json::value(std::to_string(kNow + 100))), false},
        {"an authentication time past int64",
         with("auth_time", json::value(std::numeric_limits<uint64_t>::max())), false},
        {"no issue time", without("iat"), false},
        {"no expiry", without("exp"), false},
    };
    for (const auto& c : cases) {
        auto verified = tokens.verify_id_token(sign(c.claims), kNow);
        EXPECT_EQ(verified.has_value(), c.accepted) << c.what;
    }
    // Times at the ends of what the checks compare: refused, and nothing overflows.
    EXPECT_FALSE(tokens.verify_id_token(sign(id_claims(kNow, kNow + 100)), kMax));
    EXPECT_FALSE(tokens.verify_id_token(sign(id_claims(kNow, kNow + 100)), kMin));
}

TEST_F(TokensTest, CustomTokenTimesAreCheckedAsStrictly) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // Takes JSON values rather than int64_t so that a caller can also pass an unsigned number
    // above the int64 range.
    auto custom = [&](json::value iat, json::value exp) {
        return sign(json::object{{"iss", "https://securetoken.google.com/trellik-local"},
                                 {"aud", "trellik-custom-token"},
                                 {"uid", "u1"},
                                 {"jti", "j1"},
                                 {"iat", iat},
                                 {"exp", exp}});
    };
    EXPECT_TRUE(tokens.verify_custom_token(tokens.issue_custom_token({"u1", "j1", ""}, kNow), kNow));
    // Shows that the hand-built claims are acceptable with good times, so the refusals below are
    // down to iat and exp alone.
    EXPECT_TRUE(tokens.verify_custom_token(custom(kNow, kNow + kCustomTokenSeconds), kNow));
    EXPECT_FALSE(tokens.verify_custom_token(custom(kMin, kMax), kNow));
    EXPECT_FALSE(tokens.verify_custom_token(custom(kNow, kNow + 10 * 365 * 86400), kNow))
        << "lives ten years";
    // Converted to int64_t without a range check, this exp would become -1.
    EXPECT_FALSE(
        tokens.verify_custom_token(custom(kNow, json::value(std::numeric_limits<uint64_t>::max())), kNow));
}

// s := n - s on the raw signature of a token.
std::string high_s_spelling(std::string_view token) {
    // The signature follows the last dot; the text before that dot is what was signed.
    size_t dot = token.rfind('.');
    std::string raw = *base64url_decode(token.substr(dot + 1));
    BIGNUM* n = nullptr;
    BN_hex2bn(&n, "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
    // The raw signature is 64 bytes, r and then s, 32 each, so s starts at offset 32.
    BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + 32, 32, nullptr);
    BN_sub(s, n, s);
    // Pads with leading zeros to 32 bytes, so a small s still fills its half and r stays
    // untouched.
    BN_bn2binpad(s, reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
    BN_free(s);
    BN_free(n);
    return std::string(token.substr(0, dot + 1)) + base64url_encode(raw);
}

TEST_F(TokensTest, OnlyTheLowSSpellingOfASignatureIsAccepted) {
    // Without normalising, a signer yields a high s about half the time, so one lucky pass proves
    // little; 32 low ones in a row by chance would be about 1 in 4 billion.
    for (int i = 0; i < 32; ++i) {
        std::string token = tokens.issue_custom_token({"u1", "j" + std::to_string(i), ""}, kNow);
        size_t dot = token.rfind('.');
        EXPECT_TRUE(has_low_s(*base64url_decode(token.substr(dot + 1)))) << "signed in the low form";
        // n is odd, so s and n - s always differ and exactly one of them is in the lower half;
        // flipping a low s therefore gives a high one.
        std::string other = high_s_spelling(token);
        // Both are valid ECDSA signatures of the same text ...
        EXPECT_TRUE(tokens.key().verify(token.substr(0, dot), *base64url_decode(other.substr(dot + 1))));
        // ... but a token has one spelling.
        EXPECT_TRUE(tokens.verify_custom_token(token, kNow));
        EXPECT_FALSE(tokens.verify_custom_token(other, kNow));
        // ID tokens go through their own verify call, so the rule is checked there too.
        std::string id = sign(id_claims(kNow, kNow + 100));
        EXPECT_TRUE(tokens.verify_id_token(id, kNow));
        EXPECT_FALSE(tokens.verify_id_token(high_s_spelling(id), kNow));
    }
}

}  // namespace
}  // namespace trellik::test
