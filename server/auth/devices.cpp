// Device ids, fingerprints and the device record's JSON form.
#include "auth/devices.hpp"

#include <cctype>

#include "tools/clock.hpp"
#include "tools/crypto.hpp"
#include "tools/encoding.hpp"

namespace trellik {

// The line feed keeps the two parts apart: without it, "ab" with "c" and "a" with "bc" would hash
// alike. The PEM text is hashed byte for byte, so even a different line ending gives another
// device id.
std::string compute_device_id(std::string_view org, std::string_view pem) {
    std::string input(org);
    input += '\n';
    input += pem;
    return hex_lower(sha256(input));
}

// A blank goes before every fourth character except the first, so "ab12cd34" becomes "AB12 CD34"
// and a 64-digit id becomes 16 groups, 79 characters long.
std::string key_fingerprint(std::string_view device_id) {
    std::string out;
    for (size_t i = 0; i < device_id.size(); ++i) {
        if (i > 0 && i % 4 == 0) out += ' ';
        out += char(std::toupper(static_cast<unsigned char>(device_id[i])));
    }
    return out;
}

// Undoes key_fingerprint. Only blanks and tabs are skipped; any other character that is not a hex
// digit, such as a dash or line feed, refuses the whole text, as does a count other than 64
// digits.
std::optional<std::string> device_id_from_fingerprint(std::string_view text) {
    std::string id;
    for (char c : text) {
        if (c == ' ' || c == '\t') continue;
        char l = char(std::tolower(static_cast<unsigned char>(c)));
        if (!((l >= '0' && l <= '9') || (l >= 'a' && l <= 'f'))) return std::nullopt;
        id += l;
    }
    if (id.size() != 64) return std::nullopt;
    return id;
}

boost::json::object device_json(const DeviceRecord& d) {
    boost::json::object out{{"deviceId", d.device_id},
                            {"organizationId", d.org},
                            {"name", d.name},
                            {"platform", d.platform},
                            {"status", d.status},
                            {"requestedBy", d.requested_by},
                            {"requestedAt", format_time_us(d.requested_us)}};
    // Left out while decided_us is zero, so readers must treat decidedAt as optional.
    if (d.decided_us > 0) out["decidedAt"] = format_time_us(d.decided_us);
    return out;
}

}  // namespace trellik
