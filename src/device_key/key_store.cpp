// Descriptions of the key store statuses, in this program's own words. They
// make the "description (0x...)" error texts readable for the statuses the
// stores of this program return.
#include "device_key/key_store.h"

namespace trellik::device_key {

std::optional<std::string> standard_status_description(Status status) {
    switch (status) {
        case NTE_BAD_KEY:
            return "The key is not valid.";
        case NTE_BAD_DATA:
            return "The key data is not valid.";
        case NTE_BAD_FLAGS:
            return "The flags are not valid.";
        case NTE_BAD_TYPE:
            return "The requested type is not valid for this key.";
        case NTE_BAD_KEY_STATE:
            return "The key is not in a state that allows this operation.";
        case NTE_NO_MEMORY:
            return "There is not enough memory for the operation.";
        case NTE_EXISTS:
            return "The key already exists.";
        case NTE_PERM:
            return "Access to the key was denied.";
        case NTE_NOT_FOUND:
            return "The key was not found.";
        case NTE_BAD_KEYSET:
            return "The key set does not exist.";
        case NTE_FAIL:
            return "An internal error occurred in the key store.";
        case NTE_INVALID_HANDLE:
            return "The handle is not valid.";
        case NTE_INVALID_PARAMETER:
            return "A parameter is not valid.";
        case NTE_BUFFER_TOO_SMALL:
            return "The buffer is too small for the result.";
        case NTE_NOT_SUPPORTED:
            return "The operation is not supported.";
        default:
            return std::nullopt;
    }
}

}  // namespace trellik::device_key
