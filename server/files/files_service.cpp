// Storage endpoints under /v0/b/{bucket}/o.
#include "files/files_service.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <openssl/evp.h>

#include "auth/caller.hpp"
#include "auth/roles.hpp"
#include "files/multipart.hpp"
#include "files/object_names.hpp"
#include "tools/clock.hpp"
#include "tools/encoding.hpp"

namespace trellik {
namespace {

namespace json = boost::json;

HttpResponse storage_error(int status, std::string_view message) {
    json::object error{{"code", status}, {"message", message}};
    return HttpResponse{
        status, "application/json; charset=utf-8", {}, json::serialize(json::object{{"error", error}})};
}

std::string md5_base64(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
    return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

json::object metadata_of(const StoredObject& o, std::string_view bucket) {
    boost::system::error_code ec;
    auto custom = json::parse(o.metadata_json, ec);
    std::string file = o.name.substr(o.name.rfind('/') + 1);
    return json::object{{"name", o.name},
                        {"bucket", bucket},
                        {"generation", std::to_string(o.generation)},
                        {"metageneration", "1"},
                        {"contentType", o.content_type},
                        {"size", std::to_string(o.size)},
                        {"timeCreated", format_time_us(o.created_us)},
                        {"updated", format_time_us(o.updated_us)},
                        {"md5Hash", o.md5_base64},
                        {"contentEncoding", "identity"},
                        {"contentDisposition", "inline; filename*=utf-8''" + file},
                        {"metadata", ec || !custom.is_object() ? json::value(json::object{}) : custom}};
}

// Custom metadata: a flat object of short strings.
std::optional<std::string> custom_metadata(const json::object& meta) {
    auto m = meta.if_contains("metadata");
    if (!m || m->is_null()) return std::string("{}");
    if (!m->is_object() || m->as_object().size() > 32) return std::nullopt;
    for (const auto& [key, value] : m->as_object()) {
        if (key.empty() || key.size() > 128 || !value.is_string() || value.as_string().size() > 1024) {
            return std::nullopt;
        }
    }
    return json::serialize(*m);
}

struct Target {
    std::string bucket;
    std::optional<std::string> object;  // decoded name after /o/, if any
};

std::optional<Target> parse_target(std::string_view path) {
    constexpr std::string_view prefix = "/v0/b/";
    if (path.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = path.substr(prefix.size());
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto bucket = percent_decode(rest.substr(0, slash));
    rest = rest.substr(slash);
    if (!bucket) return std::nullopt;
    if (rest == "/o") return Target{*bucket, std::nullopt};
    if (rest.substr(0, 3) != "/o/") return std::nullopt;
    auto name = percent_decode(rest.substr(3));
    if (!name) return Target{*bucket, std::string("\x01")};  // undecodable: fails name checks
    return Target{*bucket, *name};
}

class FileRequest {
  public:
    FileRequest(Services& services, const HttpRequest& request, Caller caller, std::string bucket)
        : services_(services), request_(request), caller_(std::move(caller)), bucket_(std::move(bucket)) {}

    HttpResponse read(const std::string& name, bool media) {
        auto object = authorize(name, false);
        if (!object) return storage_error(403, "Permission denied.");
        auto tx = services_.store->read();
        auto stored = tx->get_object(name, media);
        if (!stored) return storage_error(404, "Not Found.");
        if (!media) {
            return HttpResponse{
                200, "application/json; charset=utf-8", {}, json::serialize(metadata_of(*stored, bucket_))};
        }
        return HttpResponse{
            200, stored->content_type, {{"X-Content-Type-Options", "nosniff"}}, std::move(stored->data)};
    }

    HttpResponse remove(const std::string& name) {
        if (!authorize(name, true)) return storage_error(403, "Permission denied.");
        auto tx = services_.store->write();
        if (!tx->delete_object(name)) return storage_error(404, "Not Found.");
        tx->commit();
        return HttpResponse{204, "", {}, ""};
    }

    HttpResponse upload() {
        if (request_.header("x-goog-upload-protocol") != "multipart") {
            return storage_error(400, "Only multipart uploads are supported.");
        }
        auto parts = parse_multipart_upload(request_.header("content-type"), request_.body);
        if (!parts) return storage_error(400, "The upload body is malformed.");
        boost::system::error_code ec;
        auto meta = json::parse(parts->metadata_json, ec);
        if (ec || !meta.is_object()) return storage_error(400, "The upload metadata is malformed.");
        auto query = parse_query(target_query(request_.target));
        std::string name = query["name"];
        auto meta_name = meta.as_object().if_contains("name");
        if (meta_name && meta_name->is_string()) {
            if (!name.empty() && name != meta_name->as_string())
                return storage_error(400, "The names differ.");
            name = std::string(meta_name->as_string());
        }
        if (!authorize(name, true)) return storage_error(403, "Permission denied.");
        std::string content_type = parts->content_type;
        if (auto ct = meta.as_object().if_contains("contentType"); ct && ct->is_string()) {
            content_type = std::string(ct->as_string());
        }
        if (content_type.rfind("image/", 0) != 0 || content_type.size() > 100) {
            return storage_error(400, "Only image files can be stored.");
        }
        if (parts->data.size() >= services_.config.image_limit) {
            return storage_error(413, "The image must be smaller than 10 MB.");
        }
        auto custom = custom_metadata(meta.as_object());
        if (!custom) return storage_error(400, "The custom metadata is malformed.");
        int64_t now = now_us();
        StoredObject object;
        object.name = name;
        object.org = caller_.org;
        object.content_type = content_type;
        object.metadata_json = *custom;
        object.md5_base64 = md5_base64(parts->data);
        object.size = int64_t(parts->data.size());
        object.generation = now;
        object.created_us = now;
        object.updated_us = now;
        object.data = std::move(parts->data);
        auto tx = services_.store->write();
        tx->put_object(object);
        tx->commit();
        return HttpResponse{
            200, "application/json; charset=utf-8", {}, json::serialize(metadata_of(object, bucket_))};
    }

  private:
    // The object must be a background image of a yard of the caller's
    // organization that the caller's role may read (or, to write, own).
    std::optional<BackgroundObject> authorize(const std::string& name, bool write) {
        auto object = parse_background_object(name);
        if (!object || object->org != caller_.org) return std::nullopt;
        if (write) {
            if (!has_capability(caller_.normalized_role, Capability::IsSystemOwner)) return std::nullopt;
        } else {
            bool offered = false;
            for (const auto& layer : background_layers_for(caller_.normalized_role))
                offered |= layer == object->layer;
            if (!offered) return std::nullopt;
        }
        auto tx = services_.store->read();
        auto yard = tx->get("yards", object->yard);
        if (!yard || text_field(yard->fields, "organizationId") != caller_.org) return std::nullopt;
        return object;
    }

    Services& services_;
    const HttpRequest& request_;
    Caller caller_;
    std::string bucket_;
};

}  // namespace

HttpResponse handle_files(Services& services, const HttpRequest& request, std::string_view path) {
    auto target = parse_target(path);
    const std::string& project = services.config.project_id;
    if (!target ||
        (target->bucket != project + ".appspot.com" && target->bucket != project + ".firebasestorage.app")) {
        return storage_error(404, "Not Found.");
    }
    std::optional<Caller> caller;
    {
        auto tx = services.store->read();
        caller = resolve_caller(services, *tx, bearer_token(request));
    }
    if (!caller) return storage_error(401, "Sign in to continue.");
    if (!caller->has_profile || !caller->device_session_open) return storage_error(403, "Permission denied.");
    FileRequest file(services, request, std::move(*caller), target->bucket);
    if (!target->object) {
        if (request.method == "POST") return file.upload();
        return storage_error(405, "Method not allowed.");
    }
    auto query = parse_query(target_query(request.target));
    if (request.method == "GET") return file.read(*target->object, query["alt"] == "media");
    if (request.method == "DELETE") return file.remove(*target->object);
    return storage_error(405, "Method not allowed.");
}

}  // namespace trellik
