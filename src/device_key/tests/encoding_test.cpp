// Base64 forms, the public blob check and the PEM layout. The PEM text is
// compared with OpenSSL's own encoding of the same public key.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <vector>

#include "device_key/encoding.h"
#include "device_key/key_store.h"
#include "test_support.h"

namespace trellik::device_key {
namespace {

// Checks pure conversions, so no key store is involved: bytes to Base64 text, a public blob to
// DER, and that DER to PEM. Base64 and blob cases come from fixed tables, while the PEM test
// builds its blob from a fresh key and follows it through both later steps.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, EncodesBothAlphabets) {
    struct Case {
        std::vector<std::uint8_t> input;
        std::string standard;
        std::string url;
    };
    // The first seven inputs cover each remainder modulo 3, so padding of none, one and two signs
    // occurs. The last two reach the letters that differ: FB FF BF splits into the 6-bit values
    // 62, 63, 62, 63, giving "+/+/" or "-_-_".
    const Case cases[] = {
        {bytes(""), "", ""},
        {bytes("f"), "Zg==", "Zg"},
        {bytes("fo"), "Zm8=", "Zm8"},
        {bytes("foo"), "Zm9v", "Zm9v"},
        {bytes("foob"), "Zm9vYg==", "Zm9vYg"},
        {bytes("fooba"), "Zm9vYmE=", "Zm9vYmE"},
        {bytes("foobar"), "Zm9vYmFy", "Zm9vYmFy"},
        {{0xFB, 0xFF, 0xBF}, "+/+/", "-_-_"},
        {{0xFF, 0xE0}, "/+A=", "_-A"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base64_encode(c.input), c.standard);
        EXPECT_EQ(base64url_encode_unpadded(c.input), c.url);
    }
}

using testing::ecc_public_blob;

TEST(PublicBlob, RefusesAnythingButAP256Blob) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> blob;
        bool accepted;
    };
    // The accepted size is an 8-byte header plus two 32-byte coordinates, 72 bytes. Most refused
    // rows change one thing only, so a check dropped from the code shows up as one named case.
    const Case cases[] = {
        {"P-256", ecc_public_blob(ecdsa_public_p256_magic, 32, 72), true},
        {"one byte short", ecc_public_blob(ecdsa_public_p256_magic, 32, 71), false},
        {"one byte long", ecc_public_blob(ecdsa_public_p256_magic, 32, 73), false},
        {"empty", {}, false},
        {"P-384 magic", ecc_public_blob(ecdsa_public_p384_magic, 32, 72), false},
        {"private blob magic", ecc_public_blob(0x32534345, 32, 72), false},
        {"coordinate length 48", ecc_public_blob(ecdsa_public_p256_magic, 48, 72), false},
        {"P-384 blob", ecc_public_blob(ecdsa_public_p384_magic, 48, 104), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(spki_from_p256_public_blob(c.blob).has_value(), c.accepted) << c.name;
}

TEST(PublicKeyPem, MatchesOpenSslEncodingOfTheSameKey) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    ASSERT_NE(key, nullptr);
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x), 1);
    ASSERT_EQ(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y), 1);
    std::vector<std::uint8_t> p256 = ecc_public_blob(ecdsa_public_p256_magic, 32, 72);
    // x fills bytes 8 to 39 and y bytes 40 to 71. The padded form keeps leading zeros; without it
    // a coordinate below 32 bytes would be written too far left.
    BN_bn2binpad(x, p256.data() + 8, 32);
    BN_bn2binpad(y, p256.data() + 40, 32);
    BN_free(x);
    BN_free(y);

    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The BIO owns the buffer behind data, so the text is copied before BIO_free.
    const std::string expected(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    EVP_PKEY_free(key);

    const auto der = spki_from_p256_public_blob(p256);
    ASSERT_TRUE(der.has_value());
    const std::string pem = public_key_pem(*der);
    EXPECT_EQ(pem, expected);

    // 26 + 1 + 64 + 1 + 60 + 1 + 24 + 1 bytes; LF only, final LF.
    ASSERT_EQ(pem.size(), 178u);
    EXPECT_EQ(pem.find('\r'), std::string::npos);
    EXPECT_EQ(pem.substr(0, 27), "-----BEGIN PUBLIC KEY-----\n");
    // The DER is 91 bytes, which gives 124 Base64 characters: a full line of 64 and one of 60 that
    // ends in two padding signs.
    EXPECT_EQ(pem[27 + 64], '\n');
    EXPECT_EQ(pem.substr(27 + 65 + 58, 3), "==\n");
    EXPECT_EQ(pem.substr(27 + 65 + 61), "-----END PUBLIC KEY-----\n");
}

}  // namespace
}  // namespace trellik::device_key
