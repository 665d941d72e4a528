// File storage as the storage SDK speaks it: multipart upload with content
// type and custom metadata, metadata read, download and delete of the yard
// background images. Reads follow the role's background layers, uploads and
// deletes are the system owner's; everything needs an open device session.
// Refusals are 4xx (the SDK retries 5xx for minutes); a missing object is
// 404, which the page recognises as storage/object-not-found.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "http/message.hpp"
#include "services.hpp"

namespace trellik {

HttpResponse handle_files(Services& services, const HttpRequest& request, std::string_view path);

// The checks an upload can pass or fail on its head alone (bucket, caller,
// object name, upload protocol): the refusal, or nullopt to read the body.
std::optional<HttpResponse> screen_upload(Services& services, const HttpRequest& head, std::string_view path);

// Where an upload's body goes as it arrives: a spool file in the data folder
// (files/upload_spool.hpp), which upload handling then reads instead of the body.
std::shared_ptr<BodySink> open_upload_spool(Services& services, const HttpRequest& head);

// Images the map can draw, told by their first bytes: "image/png",
// "image/jpeg", "image/webp" or "image/gif"; empty for anything else.
std::string_view sniff_image_type(std::string_view data);
// The declared type as one of those four (parameters and case ignored,
// "image/jpg" read as JPEG); empty when it is none of them.
std::string_view drawable_image_type(std::string_view declared);

}  // namespace trellik
