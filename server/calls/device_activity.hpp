// The fields that activity records of device requests and decisions carry,
// so the activity log can name the device and the person it belongs to
// without parsing the notes: its name, its platform, and the display name
// of the account that requested it (its e-mail when it has no name).
#pragma once

#include "store/store.hpp"
#include "store/value.hpp"

namespace trellik {

inline std::string device_owner_name(Tx& tx, const DeviceRecord& device) {
    if (!device.requested_by_uid.empty()) {
        if (auto user = tx.get("users", device.requested_by_uid)) {
            for (const char* field : {"displayName", "name", "email"}) {
                std::string value = text_field(user->fields, field);
                if (!value.empty()) return value;
            }
        }
    }
    return device.requested_by;
}

inline Map device_activity_fields(Tx& tx, const DeviceRecord& device) {
    return Map{{"deviceId", device.device_id},
               {"deviceName", device.name},
               {"devicePlatform", device.platform},
               {"deviceOwnerName", device_owner_name(tx, device)}};
}

}  // namespace trellik
