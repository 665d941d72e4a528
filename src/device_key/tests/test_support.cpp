// Test helpers; see test_support.h.
#include "test_support.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "device_key/enrollment.h"

namespace trellik::device_key::testing {
namespace {

// Gives tests a temporary data folder, key material in good and bad forms, and a way to check
// signatures with OpenSSL. TempDataHome redirects the environment while it lives, and the file
// helpers read or plant content at the paths it reports. The verifier decodes the signature text
// to 64 raw bytes, re-encodes them as DER and checks them against the PEM key. Setup failures in
// the folder and key helpers throw, whereas a malformed signature or PEM just makes verification
// return false.
std::vector<unsigned char> base64url_decode(std::string_view text) {
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
        else if (c == '+' || c == '/' || c == '=')
            return {};  // not URL-safe unpadded
    }
    while (standard.size() % 4 != 0) standard += '=';
    std::vector<unsigned char> out(standard.size() / 4 * 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(standard.data()),
                                  static_cast<int>(standard.size()));
    if (n < 0) return {};
    // EVP_DecodeBlock counts the bytes that padding stands for, so they are cut off here: 86
    // characters gain two padding signs, decode to 66 bytes, and leave 64.
    const std::size_t padding = standard.size() - text.size();
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

}  // namespace

// The old value is saved before it is overwritten. An empty optional means the variable was unset,
// which the destructor must tell apart from set but empty.
TempDataHome::TempDataHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "trellik-key-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    // Taken after mkdtemp, which replaces the X characters in the string with the name of the
    // folder it created.
    path_ = pattern;
    if (const char* old = std::getenv("XDG_DATA_HOME")) previous_ = old;
    ::setenv("XDG_DATA_HOME", path_.c_str(), 1);
}

TempDataHome::~TempDataHome() {
    if (previous_)
        ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDataHome::key_file() const {
    return key_folder() / (std::string(device_key_name) + ".key");
}

// A file that is missing or cannot be opened reads as an empty string, so callers that expect
// empty content need a separate check that the file exists.
std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Creates missing parent folders, so a key file can be planted before any store has run; existing
// content is replaced.
void write_file(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The bounds checks allow sizes below the 8-byte header, for truncated blobs: size 6 gives the
// magic and two length bytes. A length of 32 is stored as 20 00 00 00 in hex.
std::vector<std::uint8_t> ecc_public_blob(std::uint32_t magic, std::uint32_t length, std::size_t size) {
    std::vector<std::uint8_t> out(size, 0x5A);
    for (std::size_t i = 0; i < 4 && i < size; ++i) out[i] = static_cast<std::uint8_t>(magic >> (8 * i));
    for (std::size_t i = 0; i < 4 && 4 + i < size; ++i)
        out[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    return out;
}

std::string private_key_pem(std::string_view kind) {
    EVP_PKEY* key = nullptr;
    // The prefix alone selects RSA; the digits after it are not read, and the size is fixed at
    // 2048. It is passed as size_t because the variadic function reads that type. For curves, the
    // text before the first space is the curve name.
    if (kind.starts_with("RSA:"))
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048});
    else
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", std::string(kind.substr(0, kind.find(' '))).c_str());
    if (!key) throw std::runtime_error("key generation failed");
    BIO* bio = BIO_new(BIO_s_mem());
    if (kind.ends_with(" encrypted")) {
        // The 6 passed below is the length of this password.
        char password[] = "secret";
        PEM_write_bio_PKCS8PrivateKey(bio, key, EVP_aes_256_cbc(), password, 6, nullptr, nullptr);
    } else {
        PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // Copies the text out, because data points into memory that BIO_free releases.
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}

bool verify_enrollment_signature(std::string_view pem, std::string_view message, std::string_view signature) {
    const std::vector<unsigned char> raw = base64url_decode(signature);
    // Two 32-byte integers, r then s, are required; this also rejects the empty result of a failed
    // decode.
    if (raw.size() != 64) return false;

    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!key) return false;

    // raw r||s -> DER ECDSA-Sig-Value, the form OpenSSL verifies
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // The set0 call hands both numbers to sig, so freeing sig frees them too.
    ECDSA_SIG_set0(sig, BN_bin2bn(raw.data(), 32, nullptr), BN_bin2bn(raw.data() + 32, 32, nullptr));
    // Starting from null makes i2d_ECDSA_SIG allocate the buffer, which is why it is released with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    const int der_length = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Success is exactly 1 in these calls; 0 and negative results both count as not verified.
    const bool ok =
        der_length > 0 &&
        EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
        EVP_DigestVerify(context.get(), der, static_cast<std::size_t>(der_length),
                         reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    OPENSSL_free(der);
    return ok;
}

}  // namespace trellik::device_key::testing
