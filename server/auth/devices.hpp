// Device ids and key fingerprints, computed exactly as the page computes
// them: the device id is the lower-case hex SHA-256 of the organization id,
// a line feed and the device public key's PEM text; the fingerprint is that
// id in upper case, in groups of four separated by single blanks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "store/store.hpp"

namespace trellik {

std::string compute_device_id(std::string_view org, std::string_view public_key_pem);
std::string key_fingerprint(std::string_view device_id);
// Accepts a fingerprint with or without blanks, in any case.
std::optional<std::string> device_id_from_fingerprint(std::string_view text);

// The device record as callables return it.
boost::json::object device_json(const DeviceRecord& device);

}  // namespace trellik
