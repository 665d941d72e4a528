// SHA-256 hash sources for the security policy, computed with OpenSSL.
#include "hash_token.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace trellik::bundle::gen {

// Digests the bytes in one call, then wraps the digest's Base64 text in the quoted policy form.
std::string sha256_token(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    // Room for the largest digest plus the NUL that EVP_EncodeBlock writes but leaves out of its
    // length; 32 bytes give 44 characters.
    unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    int length = EVP_EncodeBlock(base64, digest, static_cast<int>(digest_size));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(base64), static_cast<std::size_t>(length)) +
           "'";
}

}  // namespace trellik::bundle::gen
