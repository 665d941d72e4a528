// OpenSSL 3 EVP implementation of the crypto building blocks.
#include "tools/crypto.hpp"

#include "tools/clock.hpp"
#include "tools/encoding.hpp"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace trellik {
namespace {

// Wraps OpenSSL for hashing, random ids and P-256 signatures, and keeps the signing key in a file.
// An EcKey owns one OpenSSL key behind an untyped pointer, which this cast gives back its type.
// Signatures leave sign() as 64 raw bytes, r then s, and verify() takes that form, while OpenSSL
// works with DER, so both convert. Document ids join a time that rises within the process to a
// random tail from a pool kept per thread. Failures of the random generator, of signing or of the
// key file throw; a public key or signature that does not fit yields an empty result or false.
EVP_PKEY* as_pkey(void* p) { return static_cast<EVP_PKEY*>(p); }

// The order n of P-256 and n / 2, big-endian.
constexpr unsigned char kP256Order[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                                          0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
// Rounded down, as n is odd. For any s above this value, n - s is at most this value, so one of
// the two is always low.
constexpr unsigned char kP256HalfOrder[32] = {
    0x7F, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xDE, 0x73, 0x7D, 0x56, 0xD3, 0x8B, 0xCF, 0x42, 0x79, 0xDC, 0xE5, 0x61, 0x7E, 0x31, 0x92, 0xA8};

// Other key types and curves are turned away here, because sign() and verify() assume numbers of
// 32 bytes. OpenSSL reports P-256 under the name prime256v1.
bool is_p256(EVP_PKEY* key) {
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return false;
    char name[64] = {0};
    size_t len = 0;
    if (!EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &len))
        return false;
    return std::string_view(name, len) == "prime256v1";
}

// Copies the text, since the memory belongs to the BIO and goes away with BIO_free.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    return std::string(data, size_t(len));
}

}  // namespace

std::string sha256(std::string_view bytes) {
    std::string out(32, '\0');
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(out.data()), &len, EVP_sha256(),
               nullptr);
    return out;
}

std::string random_bytes(size_t count) {
    std::string out(count, '\0');
    // The count goes to OpenSSL as an int, so it must fit one. A failure throws, so callers never
    // get the zero-filled string.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(count)) != 1) {
        throw std::runtime_error("random number generator failed");
    }
    return out;
}

std::string random_id(size_t length) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    out.reserve(length);
    while (out.size() < length) {
        // Rejected bytes can leave the id short, so the loop draws another batch until it is full.
        std::string bytes = random_bytes(length);
        for (char b : bytes) {
            // 248 = 4 * 62: rejecting higher bytes keeps every character equally likely.
            if (uint8_t(b) < 248 && out.size() < length) out += alphabet[uint8_t(b) % 62];
        }
    }
    return out;
}

namespace {
// In ascending ASCII order, unlike the alphabet of random_id, so that comparing ids as bytes
// compares their times.
constexpr char kOrderedAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// 62^9 microseconds are about 429 years, so the time fits until late in the 24th century; the
// fixed width keeps text order equal to time order.
constexpr size_t kTimeDigits = 9;
constexpr size_t kTailLength = 11;
}  // namespace

std::string document_id_at(int64_t time_us, std::string_view random_tail) {
    std::string out(kTimeDigits, '0');
    uint64_t rest = time_us < 0 ? 0 : uint64_t(time_us);
    // Fills from the last digit to the first, leaving zeros in front: 63 = 1 * 62 + 1 becomes
    // "000000011". A negative time counts as 0.
    for (size_t i = kTimeDigits; i-- > 0; rest /= 62) out[i] = kOrderedAlphabet[rest % 62];
    out.append(random_tail);
    return out;
}

namespace {

// Random bytes for document ids, drawn from OpenSSL a few hundred at a time:
// a call writes several records, and one RAND_bytes per id cost more than
// the id's other work. Each thread keeps its own; a forked child draws anew,
// so that it never hands out its parent's ids.
std::atomic<uint64_t> g_fork_generation{0};

char random_id_character() {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static const bool registered = [] {
        pthread_atfork(nullptr, nullptr, [] { g_fork_generation.fetch_add(1); });
        return true;
    }();
    (void)registered;
    thread_local unsigned char pool[512];
    // Starts as if used up, so that a thread's first call fills the pool.
    thread_local size_t used = sizeof pool;
    thread_local uint64_t generation = 0;
    for (;;) {
        if (used == sizeof pool || generation != g_fork_generation.load(std::memory_order_relaxed)) {
            if (RAND_bytes(pool, int(sizeof pool)) != 1)
                throw std::runtime_error("random number generator failed");
            // Set only after a successful draw: if RAND_bytes fails, the next call finds the pool
            // still spent or outdated and tries again.
            used = 0;
            generation = g_fork_generation.load(std::memory_order_relaxed);
        }
        unsigned char b = pool[used++];
        // 248 = 4 * 62: rejecting higher bytes keeps every character equally likely.
        if (b < 248) return alphabet[b % 62];
    }
}

}  // namespace

std::string new_document_id() {
    // The last time handed out, so that ids of one process are strictly increasing.
    static std::atomic<int64_t> last{0};
    int64_t now = now_us();
    int64_t previous = last.load();
    int64_t time_us = 0;
    do {
        // Goes one past the last time if the clock stands still or steps back: with last 1000 and
        // now 998 the id gets 1001. When another thread gets in first, the failed exchange reloads
        // previous and the time is worked out again.
        time_us = std::max(now, previous + 1);
    } while (!last.compare_exchange_weak(previous, time_us));
    char tail[kTailLength];
    for (char& c : tail) c = random_id_character();
    return document_id_at(time_us, std::string_view(tail, kTailLength));
}

// Gathers the differences of all bytes instead of stopping at the first, so the time taken does
// not tell where two strings differ. Unequal lengths return at once.
bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= uint8_t(a[i]) ^ uint8_t(b[i]);
    return diff == 0;
}

// Takes ownership of the key. A move leaves null in the source, which EVP_PKEY_free ignores, so
// each key is freed once.
EcKey::EcKey(void* pkey, bool has_private) : pkey_(pkey), has_private_(has_private) {}
EcKey::EcKey(EcKey&& o) noexcept : pkey_(o.pkey_), has_private_(o.has_private_) { o.pkey_ = nullptr; }
EcKey& EcKey::operator=(EcKey&& o) noexcept {
    if (this != &o) {
        EVP_PKEY_free(as_pkey(pkey_));
        pkey_ = o.pkey_;
        has_private_ = o.has_private_;
        o.pkey_ = nullptr;
    }
    return *this;
}
EcKey::~EcKey() { EVP_PKEY_free(as_pkey(pkey_)); }

EcKey EcKey::generate() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) throw std::runtime_error("cannot generate a P-256 key");
    return EcKey(key, true);
}

// Throws for unreadable text as well as for a key on another curve; from_public_pem returns
// nullopt in both cases.
EcKey EcKey::from_private_pem(std::string_view pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key || !is_p256(key)) {
        EVP_PKEY_free(key);
        throw std::runtime_error("the signing key file does not hold a P-256 private key");
    }
    return EcKey(key, true);
}

std::optional<EcKey> EcKey::from_public_pem(std::string_view pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key) return std::nullopt;
    if (!is_p256(key)) {
        EVP_PKEY_free(key);
        return std::nullopt;
    }
    return EcKey(key, false);
}

std::string EcKey::private_pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, as_pkey(pkey_), nullptr, nullptr, 0, nullptr, nullptr);
    std::string out = bio_text(bio);
    BIO_free(bio);
    return out;
}

std::string EcKey::public_pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, as_pkey(pkey_));
    std::string out = bio_text(bio);
    BIO_free(bio);
    return out;
}

std::string EcKey::sign(std::string_view message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // The first EVP_DigestSign call only reports the largest possible DER length. The second
    // stores the real one, often shorter, hence the second resize.
    size_t der_len = 0;
    std::string der;
    bool ok = EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, as_pkey(pkey_)) == 1 &&
              EVP_DigestSign(ctx, nullptr, &der_len, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()) == 1;
    if (ok) {
        der.resize(der_len);
        ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(der.data()), &der_len,
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
        der.resize(der_len);
    }
    EVP_MD_CTX_free(ctx);
    if (!ok) throw std::runtime_error("signing failed");
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, long(der.size()));
    if (!sig) throw std::runtime_error("signing failed");
    std::string raw(64, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(raw.data());
    // Pads with leading zeros to 32 bytes; without that a small r or s would not fill its fixed
    // half.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), bytes, 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), bytes + 32, 32);
    ECDSA_SIG_free(sig);
    if (!has_low_s(raw)) {
        // s := n - s, the other valid spelling of the same signature.
        int borrow = 0;
        for (int i = 31; i >= 0; --i) {
            // Long subtraction from the last byte up. If that byte of s is 0x60, 0x51 - 0x60 = -15
            // is stored as 241 and 1 is borrowed from the next.
            int d = int(kP256Order[i]) - int(bytes[32 + i]) - borrow;
            borrow = d < 0;
            bytes[32 + i] = static_cast<unsigned char>(d + (borrow ? 256 : 0));
        }
    }
    return raw;
}

bool has_low_s(std::string_view raw_signature) {
    if (raw_signature.size() != 64) return false;
    // Both numbers are big-endian and equally long, so memcmp orders them by value. Half the order
    // itself still counts as low.
    return std::memcmp(raw_signature.data() + 32, kP256HalfOrder, 32) <= 0;
}

// Rebuilds the DER form that OpenSSL expects. It accepts either spelling of s; whether s is low is
// a separate question for has_low_s.
bool EcKey::verify(std::string_view message, std::string_view raw_signature) const {
    if (raw_signature.size() != 64 || !pkey_) return false;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw_signature.data()), 32, nullptr);
    BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw_signature.data()) + 32, 32, nullptr);
    // The signature object now owns r and s, so freeing it frees them too.
    ECDSA_SIG_set0(sig, r, s);
    unsigned char* der = nullptr;
    int der_len = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    if (der_len <= 0) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, as_pkey(pkey_)) == 1 &&
              EVP_DigestVerify(ctx, der, size_t(der_len),
                               reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    OPENSSL_free(der);
    return ok;
}

// An existing file is used or, if it holds no P-256 key, reported by an exception, but never
// replaced. A new key is written in full and synced under a temporary name before it appears at
// path, so another process cannot read half a key.
EcKey load_or_create_key(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        return EcKey::from_private_pem(text.str());
    }
    EcKey key = EcKey::generate();
    std::string pem = key.private_pem();
    std::string tmp = path + ".tmp-" + std::to_string(getpid());
    // Mode 0600 applies from creation on, so the key is at no moment readable by other users.
    // O_EXCL refuses a temporary file that already exists.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create the signing key file " + path);
    bool ok = ::write(fd, pem.data(), pem.size()) == ssize_t(pem.size()) && ::fsync(fd) == 0;
    ::close(fd);
    // link() fails if another process created the key meanwhile; then use theirs.
    if (ok && ::link(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        // If link() failed for another reason and path cannot be read, the text is empty and
        // from_private_pem throws.
        std::ifstream again(path, std::ios::binary);
        std::stringstream text;
        text << again.rdbuf();
        return EcKey::from_private_pem(text.str());
    }
    ::unlink(tmp.c_str());
    if (!ok) throw std::runtime_error("cannot write the signing key file " + path);
    return key;
}

// Accepts a single spelling of the PEM text, including its line break and final newline. Of the
// 178 characters, 27 and 26 are the frame; the 125 between are 64, a newline and 60.
std::optional<EcKey> parse_device_public_key(std::string_view pem) {
    static constexpr std::string_view begin = "-----BEGIN PUBLIC KEY-----\n";
    static constexpr std::string_view end = "\n-----END PUBLIC KEY-----\n";
    if (pem.size() != 178 || pem.substr(0, begin.size()) != begin ||
        pem.substr(pem.size() - end.size()) != end) {
        return std::nullopt;
    }
    std::string_view body = pem.substr(begin.size(), pem.size() - begin.size() - end.size());
    if (body.size() != 125 || body[64] != '\n') return std::nullopt;
    std::string b64 = std::string(body.substr(0, 64)) + std::string(body.substr(65));
    static constexpr unsigned char prefix[27] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                                 0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                                 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
    auto der = base64_decode(b64);
    // The 124 base64 characters must give 91 bytes: 27 fixed ones and 64 that differ from key to
    // key.
    if (!der || der->size() != 91 ||
        std::string_view(*der).substr(0, 27) != std::string_view(reinterpret_cast<const char*>(prefix), 27)) {
        return std::nullopt;
    }
    // OpenSSL checks that the point lies on the curve.
    return EcKey::from_public_pem(pem);
}

}  // namespace trellik
