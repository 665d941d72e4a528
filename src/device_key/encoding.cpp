// Encoders for the device public key and the enrollment signature; see encoding.h.
#include "device_key/encoding.h"

#include <algorithm>
#include <string_view>

#include "device_key/key_store.h"

namespace trellik::device_key {
namespace {

// Turns a raw P-256 public key blob into the fixed text form of the key. The blob is checked and
// rewrapped as DER by spki_from_p256_public_blob, and public_key_pem then encodes those bytes as
// Base64 and breaks them into lines. Both public Base64 functions go through one encoder and
// differ only in alphabet and padding. Nothing is kept between calls.
constexpr std::string_view standard_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Differs from the standard alphabet only in its last two characters, for the values 62 and 63.
constexpr std::string_view url_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
    std::string out;
    // Four characters for every started group of three bytes: 91 bytes make 31 groups, so 124.
    // Without padding this is an upper bound.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as an addition because size() - 3 would wrap around for inputs shorter than three
    // bytes.
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // At most two bytes remain. One byte gives two characters and "==", two give three and "=":
    // the single byte 0x4D becomes "TQ==", or "TQ" unpadded.
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (rest == 2) out += alphabet[(v >> 6) & 63];
        if (pad) out.append(3 - rest, '=');
    }
    return out;
}

// Builds the value byte by byte, so the host's byte order does not matter. The caller must make
// sure that four bytes exist from `at` on.
std::uint32_t read_le32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) |
           (std::uint32_t{bytes[at + 2]} << 16) | (std::uint32_t{bytes[at + 3]} << 24);
}

// SEQUENCE(89) { SEQUENCE(19) { OID id-ecPublicKey, OID prime256v1 },
//                BIT STRING(66, no unused bits) { 04 (uncompressed point) ... } }
constexpr std::array<std::uint8_t, 27> p256_spki_prefix = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01, 0x06,
    0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    return encode(bytes, standard_alphabet, true);
}

std::string base64url_encode_unpadded(std::span<const std::uint8_t> bytes) {
    return encode(bytes, url_alphabet, false);
}

std::optional<P256SpkiDer> spki_from_p256_public_blob(std::span<const std::uint8_t> blob) {
    // The size is tested first, and the short circuit keeps both reads inside the blob.
    if (blob.size() != p256_public_blob_bytes || read_le32(blob, 0) != ecdsa_public_p256_magic ||
        read_le32(blob, 4) != p256_coordinate_bytes)
        return std::nullopt;
    P256SpkiDer der{};
    // The 27 prefix bytes and the 64 coordinate bytes fill the 91-byte array exactly; `next`
    // points just behind the prefix.
    const auto next = std::copy(p256_spki_prefix.begin(), p256_spki_prefix.end(), der.begin());
    std::copy(blob.begin() + 8, blob.end(), next);  // X then Y, both big-endian already
    return der;
}

std::string public_key_pem(std::span<const std::uint8_t> der) {
    constexpr std::size_t line_length = 64;
    const std::string body = base64_encode(der);
    std::string pem = "-----BEGIN PUBLIC KEY-----\n";
    // append stops at the end of the text, so the last line may be shorter: 124 characters give
    // lines of 64 and 60. A length that is a multiple of 64 adds no blank line.
    for (std::size_t at = 0; at < body.size(); at += line_length) {
        pem.append(body, at, line_length);
        pem += '\n';
    }
    pem += "-----END PUBLIC KEY-----\n";
    return pem;
}

}  // namespace trellik::device_key
