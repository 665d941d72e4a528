// Median time of enrollment_public_key and sign_enrollment_challenge as the
// page sees them (each call opens the key store, reads the stored key, works
// and frees every handle), next to a bare OpenSSL P-256 signature of the same
// digest with a key already in memory. Target: at most 1 ms per operation.
//
// Runs in a throwaway XDG_DATA_HOME, so the user's own key is never touched.
#include <openssl/evp.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "device_key/enrollment.h"
#include "device_key/software_key_store.h"

namespace {

using trellik::device_key::TextResult;

constexpr int rounds = 2000;

double median_microseconds(const std::function<bool()>& call) {
    std::vector<double> samples;
    samples.reserve(rounds);
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = call();
        const auto end = std::chrono::steady_clock::now();
        if (!ok) {
            std::fprintf(stderr, "call failed\n");
            std::exit(1);
        }
        samples.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::nth_element(samples.begin(), samples.begin() + rounds / 2, samples.end());
    return samples[rounds / 2];
}

}  // namespace

int main() {
    std::string folder = (std::filesystem::temp_directory_path() / "trellik-key-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return 1;
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);

    trellik::device_key::SoftwareKeyStore store;
    const std::string message = std::string(trellik::device_key::challenge_prefix) +
                                R"("bench-nonce-0123456789abcdef","device-0123456789abcdef",1767225600000])";
    // The first call creates the key; it is not part of the figures.
    if (!trellik::device_key::enrollment_public_key(store).ok) return 1;

    unsigned char digest[32];
    unsigned digest_length = 0;
    EVP_Digest(message.data(), message.size(), digest, &digest_length, EVP_sha256(), nullptr);
    EVP_PKEY* bare_key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");

    const double public_key =
        median_microseconds([&] { return trellik::device_key::enrollment_public_key(store).ok; });
    const double sign = median_microseconds(
        [&] { return trellik::device_key::sign_enrollment_challenge(store, message).ok; });
    const double bare_sign = median_microseconds([&] {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_pkey(nullptr, bare_key, nullptr);
        unsigned char signature[80];
        std::size_t length = sizeof signature;
        const bool ok = context && EVP_PKEY_sign_init(context) == 1 &&
                        EVP_PKEY_sign(context, signature, &length, digest, sizeof digest) == 1;
        EVP_PKEY_CTX_free(context);
        return ok;
    });
    EVP_PKEY_free(bare_key);

    std::printf("device key operations, median of %d calls each (target: <= 1000 us)\n", rounds);
    std::printf("%-34s %10s %14s\n", "operation", "median us", "x bare sign");
    std::printf("%-34s %10.1f %14.2f\n", "enrollment_public_key", public_key, public_key / bare_sign);
    std::printf("%-34s %10.1f %14.2f\n", "sign_enrollment_challenge", sign, sign / bare_sign);
    std::printf("%-34s %10.1f %14.2f\n", "bare OpenSSL P-256 sign (baseline)", bare_sign, 1.0);

    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;  // figures only, never a verdict
}
