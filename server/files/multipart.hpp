// The multipart/related upload body the storage SDK sends: a JSON part with
// the object's metadata, then the raw bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace trellik {

struct MultipartUpload {
    std::string metadata_json;
    std::string content_type;  // of the data part
    std::string data;
};

// `content_type` is the request's header ("multipart/related; boundary=…").
std::optional<MultipartUpload> parse_multipart_upload(std::string_view content_type, std::string_view body);

}  // namespace trellik
