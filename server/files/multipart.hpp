// The multipart/related upload body the storage SDK sends: a JSON part with
// the object's metadata, then the raw bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace trellik {

// The parts as views into the body: an upload's bytes are copied once, into
// the stored object, and only when it is written.
struct MultipartUpload {
    std::string_view metadata_json;
    std::string content_type;  // of the data part
    std::string_view data;
};

// `content_type` is the request's header ("multipart/related; boundary=…").
// The views stay valid as long as `body` does.
std::optional<MultipartUpload> parse_multipart_upload(std::string_view content_type, std::string_view body);

}  // namespace trellik
