// Byte layouts of the device public key and the enrollment signature: the
// platform's ECC public blob, the DER SubjectPublicKeyInfo (RFC 5480), the
// PEM text (RFC 7468) and both Base64 alphabets (RFC 4648 sections 4 and 5).
//
// The device id that the backend and the page derive is a hash of the PEM
// text, so every byte produced here is fixed: LF line ends only, 64-character
// lines, one final LF.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace trellik::device_key {

constexpr std::size_t p256_coordinate_bytes = 32;
constexpr std::size_t p256_public_blob_bytes = 8 + 2 * p256_coordinate_bytes;  // 72
constexpr std::size_t p256_spki_der_bytes = 27 + 2 * p256_coordinate_bytes;    // 91

using P256SpkiDer = std::array<std::uint8_t, p256_spki_der_bytes>;

// Standard alphabet with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// URL-safe alphabet ("-", "_"), no padding.
std::string base64url_encode_unpadded(std::span<const std::uint8_t> bytes);

// The SubjectPublicKeyInfo of a P-256 key, when `blob` is a P-256 ECDSA public
// blob: exactly 72 bytes, magic "ECS1", coordinate length 32. Otherwise none.
std::optional<P256SpkiDer> spki_from_p256_public_blob(std::span<const std::uint8_t> blob);

// "-----BEGIN PUBLIC KEY-----\n" + Base64 in lines of 64 + "\n-----END PUBLIC KEY-----\n".
std::string public_key_pem(std::span<const std::uint8_t> der);

}  // namespace trellik::device_key
