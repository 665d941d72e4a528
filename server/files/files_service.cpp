// Storage endpoints under /v0/b/{bucket}/o.
#include "files/files_service.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <openssl/evp.h>

#include <cctype>
#include <semaphore>
#include <variant>

#include "auth/caller.hpp"
#include "auth/roles.hpp"
#include "files/multipart.hpp"
#include "files/object_names.hpp"
#include "files/upload_spool.hpp"
#include "tools/clock.hpp"
#include "tools/encoding.hpp"

namespace trellik {
namespace {

namespace json = boost::json;

// Unlike doc_error, the body has no textual status: a missing object gives
// {"error":{"code":404,"message":"Not Found."}}.
HttpResponse storage_error(int status, std::string_view message) {
    json::object error{{"code", status}, {"message", message}};
    return HttpResponse{
        status, "application/json; charset=utf-8", {}, json::serialize(json::object{{"error", error}})};
}

// Encodes the raw 16 digest bytes, not their hexadecimal form, which gives 24 characters. Only
// uploads held in memory come through here; a spooled upload supplies its own digest.
std::string md5_base64(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
    return base64_encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

// What a stored object is served as: one of the drawable image types, or,
// for anything stored before the type was checked, plain bytes.
std::string served_type(const StoredObject& o) {
    // Only a type already in its normalized spelling is kept. "image/jpeg" maps to itself and is
    // served so, while a stored "image/jpg" maps to "image/jpeg", differs and goes out as plain
    // bytes. upload() stores the normalized form, so its objects keep their type.
    std::string_view type = drawable_image_type(o.content_type);
    return type == o.content_type ? std::string(type) : std::string("application/octet-stream");
}

// Builds the JSON description that a metadata read and a finished upload both return. It does not
// touch the object's data, so it can be called when the bytes were released or not loaded.
json::object metadata_of(const StoredObject& o, std::string_view bucket) {
    boost::system::error_code ec;
    // Stored metadata that does not parse, or is not an object, is shown as {} rather than failing
    // the whole request.
    auto custom = json::parse(o.metadata_json, ec);
    // Takes the last segment: "a/b/c.png" gives "c.png". Without a slash rfind returns npos,
    // adding 1 wraps to 0, and the full name is used.
    std::string file = o.name.substr(o.name.rfind('/') + 1);
    // The generation and size are 64-bit values sent as decimal strings, since a JavaScript number
    // holds integers exactly only up to 2^53.
    return json::object{{"name", o.name},
                        {"bucket", bucket},
                        {"generation", std::to_string(o.generation)},
                        {"metageneration", "1"},
                        {"contentType", served_type(o)},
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
    // Absent and null both mean no metadata and give "{}". nullopt is kept for malformed input,
    // which upload() answers with 400.
    auto m = meta.if_contains("metadata");
    if (!m || m->is_null()) return std::string("{}");
    if (!m->is_object() || m->as_object().size() > 32) return std::nullopt;
    for (const auto& [key, value] : m->as_object()) {
        // Lengths are in bytes: 1 to 128 for a key and at most 1024 for a value. An empty value is
        // allowed, an empty key is not, and nested values are refused.
        if (key.empty() || key.size() > 128 || !value.is_string() || value.as_string().size() > 1024) {
            return std::nullopt;
        }
    }
    return json::serialize(*m);
}

// An empty `object` means the path ended at /o, the place uploads are posted to; otherwise the
// request is about one named object.
struct Target {
    std::string bucket;
    std::optional<std::string> object;  // decoded name after /o/, if any
};

// Example: "/v0/b/p.appspot.com/o/a%2Fb.png" gives the bucket "p.appspot.com" and the object
// "a/b.png". nullopt means the path has another shape or its bucket cannot be decoded, which
// open_request turns into a 404.
std::optional<Target> parse_target(std::string_view path) {
    constexpr std::string_view prefix = "/v0/b/";
    if (path.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = path.substr(prefix.size());
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // The path is split before decoding, so an encoded slash inside the bucket part cannot move
    // the boundary.
    auto bucket = percent_decode(rest.substr(0, slash));
    rest = rest.substr(slash);
    if (!bucket) return std::nullopt;
    if (rest == "/o") return Target{*bucket, std::nullopt};
    if (rest.substr(0, 3) != "/o/") return std::nullopt;
    auto name = percent_decode(rest.substr(3));
    if (!name) return Target{*bucket, std::string("\x01")};  // undecodable: fails name checks
    return Target{*bucket, *name};
}

// A turn to write an upload's bytes; see FileRequest::upload.
class UploadTurn {
  public:
    // Blocks the calling thread until one of the slots is free. The destructor gives the slot back
    // on every way out of the scope, including an exception from the store.
    UploadTurn() { turns().acquire(); }
    ~UploadTurn() { turns().release(); }
    // A copy would release a slot it never acquired and let more uploads in than intended.
    UploadTurn(const UploadTurn&) = delete;
    UploadTurn& operator=(const UploadTurn&) = delete;

  private:
    static std::counting_semaphore<>& turns() {
        // A function-local static makes one semaphore for the whole process, created on first use.
        // Its count of 2 is the number of uploads that may write at once.
        static std::counting_semaphore<> writing(2);
        return writing;
    }
};

// Handles one request for a caller who has passed open_request. The services and the request are
// held by reference and must outlive it; the caller and bucket are owned. Each operation calls
// authorize() before it opens the transaction that touches the object.
class FileRequest {
  public:
    FileRequest(Services& services, const HttpRequest& request, Caller caller, std::string bucket)
        : services_(services), request_(request), caller_(std::move(caller)), bucket_(std::move(bucket)) {}

    // The right is checked before existence, so a caller without it gets 403 whether or not the
    // object is stored. Only the media answer carries the bytes; the other returns the description
    // from metadata_of.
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
        // Never a document of our origin: no sniffing, no scripts, and
        // anything but a drawable image only as a download.
        std::string type = served_type(*stored);
        std::vector<std::pair<std::string, std::string>> headers{
            {"X-Content-Type-Options", "nosniff"},
            {"Content-Security-Policy", "default-src 'none'; sandbox"}};
        if (type == "application/octet-stream") headers.emplace_back("Content-Disposition", "attachment");
        return HttpResponse{200, std::move(type), std::move(headers), std::move(stored->data)};
    }

    HttpResponse remove(const std::string& name) {
        if (!authorize(name, true)) return storage_error(403, "Permission denied.");
        auto tx = services_.store->write();
        // With nothing deleted, the method returns without committing. A second delete of the same
        // name therefore gets 404, not 204.
        if (!tx->delete_object(name)) return storage_error(404, "Not Found.");
        tx->commit();
        return HttpResponse{204, "", {}, ""};
    }

    // All checks come before the turn and the write transaction, so a refused upload holds up no
    // other writer. The name, type, size and content must pass before anything is stored.
    HttpResponse upload() {
        if (request_.header("x-goog-upload-protocol") != "multipart") {
            return storage_error(400, "Only multipart uploads are supported.");
        }
        // The parts: from the spool file the body went to as it arrived, or
        // from the body in memory (requests handled without a connection).
        auto* spool = dynamic_cast<UploadSpool*>(request_.body_sink.get());
        // Declared outside the branch because the views below may point into it and its data is
        // read again when the object is stored. It stays empty for a spooled upload.
        std::optional<MultipartUpload> parts;
        std::string_view metadata_json, part_type, first_bytes;
        size_t size = 0;
        if (spool) {
            if (!spool->well_formed()) return storage_error(400, "The upload body is malformed.");
            metadata_json = spool->metadata_json();
            part_type = spool->data_content_type();
            first_bytes = spool->first_bytes();
            size = size_t(spool->size());
        } else {
            parts = parse_multipart_upload(request_.header("content-type"), request_.body);
            if (!parts) return storage_error(400, "The upload body is malformed.");
            metadata_json = parts->metadata_json;
            part_type = parts->content_type;
            first_bytes = parts->data;
            size = parts->data.size();
        }
        boost::system::error_code ec;
        auto meta = json::parse(metadata_json, ec);
        if (ec || !meta.is_object()) return storage_error(400, "The upload metadata is malformed.");
        auto query = parse_query(target_query(request_.target));
        // The name may come from the query, the metadata or both. If both give one they must
        // agree; a name in only one place is used as it is.
        std::string name = query["name"];
        auto meta_name = meta.as_object().if_contains("name");
        if (meta_name && meta_name->is_string()) {
            if (!name.empty() && name != meta_name->as_string())
                return storage_error(400, "The names differ.");
            name = std::string(meta_name->as_string());
        }
        // screen() could look only at the name in the query. The name is final only here, where
        // the metadata has been read, so the right is checked against the one that will be
        // written.
        if (!authorize(name, true)) return storage_error(403, "Permission denied.");
        std::string content_type(part_type);
        // A contentType in the metadata takes precedence over the header of the data part.
        if (auto ct = meta.as_object().if_contains("contentType"); ct && ct->is_string()) {
            content_type = std::string(ct->as_string());
        }
        std::string_view declared = drawable_image_type(content_type);
        if (declared.empty()) return storage_error(400, "Only PNG, JPEG, WebP and GIF images can be stored.");
        // A size equal to image_limit is refused too, in line with the wording "smaller than".
        if (size >= services_.config.image_limit) {
            return storage_error(413, "The image must be smaller than 10 MB.");
        }
        // Both sides use the same normalized names, so plain equality is enough. A file declared
        // as "image/jpg" is compared as "image/jpeg" and matches a JPEG signature.
        if (sniff_image_type(first_bytes) != declared) {
            return storage_error(400, "The file is not the image type it claims to be.");
        }
        // Storing the normalized spelling is what lets served_type return it later; the declared
        // spelling could be served as plain bytes.
        content_type = std::string(declared);
        auto custom = custom_metadata(meta.as_object());
        if (!custom) return storage_error(400, "The custom metadata is malformed.");
        StoredObject object;
        object.name = name;
        // The organization comes from the resolved caller, and authorize() has already required
        // the one in the name to be equal to it.
        object.org = caller_.org;
        object.content_type = content_type;
        object.metadata_json = *custom;
        object.md5_base64 = spool ? spool->md5_base64() : md5_base64(parts->data);
        object.size = int64_t(size);
        // Two uploads write at a time: the embedded store has one writer
        // anyway, and on PostgreSQL each one being written keeps the database
        // busy with megabytes. A spooled upload's bytes go from its file to
        // the store a piece at a time; one held in memory is copied out of the
        // body only once its turn has come, and dropped once written.
        UploadTurn turn;
        // `turn` is declared before `tx`, so it is destroyed after it: the slot is freed only when
        // the transaction object is gone. Swapping the two would let the next upload start while
        // this transaction still exists.
        auto tx = services_.store->write();
        // Read after the wait for a turn, so the times reflect the write and not the arrival. The
        // same microsecond value serves as the generation.
        int64_t now = now_us();
        object.generation = now;
        object.created_us = now;
        object.updated_us = now;
        if (spool) {
            tx->put_object(object, *spool);
        } else {
            object.data.assign(parts->data);
            tx->put_object(object);
            // Swapping with an empty string gives the memory back, whereas clear() may keep the
            // capacity. The copy is then gone before the commit.
            std::string().swap(object.data);
        }
        tx->commit();
        return HttpResponse{
            200, "application/json; charset=utf-8", {}, json::serialize(metadata_of(object, bucket_))};
    }

    // The checks that need no body: the upload protocol and the right to
    // write the object named in the query.
    std::optional<HttpResponse> screen() {
        // upload() repeats this test, because handle_files can reach it without screen() having
        // run first.
        if (request_.header("x-goog-upload-protocol") != "multipart") {
            return storage_error(400, "Only multipart uploads are supported.");
        }
        auto query = parse_query(target_query(request_.target));
        if (!authorize(query["name"], true)) return storage_error(403, "Permission denied.");
        // An empty result means there is no objection and the body may be received.
        return std::nullopt;
    }

  private:
    // The object must be a background image of a yard of the caller's
    // organization that the caller's role may read (or, to write, own).
    std::optional<BackgroundObject> authorize(const std::string& name, bool write) {
        auto object = parse_background_object(name);
        // The organization written in the name must be the caller's; this is settled without
        // reading the store.
        if (!object || object->org != caller_.org) return std::nullopt;
        if (write) {
            if (!has_capability(caller_.normalized_role, Capability::IsSystemOwner)) return std::nullopt;
        } else {
            bool offered = false;
            // The comparison binds tighter than |=, so `offered` becomes true once any layer open
            // to the role equals the object's layer.
            for (const auto& layer : background_layers_for(caller_.normalized_role))
                offered |= layer == object->layer;
            if (!offered) return std::nullopt;
        }
        auto tx = services_.store->read();
        // The name only claims that the yard belongs to the organization. The stored record has to
        // confirm it, so objects of a deleted yard can no longer be read, written or removed here.
        auto yard = tx->get("yards", object->yard);
        if (!yard || text_field(yard->fields, "organizationId") != caller_.org) return std::nullopt;
        return object;
    }

    Services& services_;
    const HttpRequest& request_;
    Caller caller_;
    std::string bucket_;
};

// The bucket and the caller, which every request must pass first.
std::variant<HttpResponse, FileRequest> open_request(Services& services, const HttpRequest& request,
                                                     const std::optional<Target>& target) {
    const std::string& project = services.config.project_id;
    // Two bucket spellings are accepted: for project "p" they are "p.appspot.com" and
    // "p.firebasestorage.app". The missing target is tested first, since the other comparisons
    // dereference it.
    if (!target ||
        (target->bucket != project + ".appspot.com" && target->bucket != project + ".firebasestorage.app")) {
        return storage_error(404, "Not Found.");
    }
    // Declared outside the block so that it survives it. The block ends the read transaction
    // before FileRequest opens transactions of its own.
    std::optional<Caller> caller;
    {
        auto tx = services.store->read();
        caller = resolve_caller(services, *tx, bearer_token(request));
    }
    if (!caller) return storage_error(401, "Sign in to continue.");
    if (!caller->has_profile || !caller->device_session_open) return storage_error(403, "Permission denied.");
    return FileRequest(services, request, std::move(*caller), target->bucket);
}

}  // namespace

std::string_view sniff_image_type(std::string_view d) {
    // The length is tested before substr, which throws when the offset lies past the end. A
    // three-byte input therefore just fails the WEBP test at offset 8.
    auto starts = [&](std::string_view prefix, size_t at = 0) {
        return d.size() >= at + prefix.size() && d.substr(at, prefix.size()) == prefix;
    };
    if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts("\xff\xd8\xff")) return "image/jpeg";
    if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
    // RIFF also heads other formats such as WAV, so the form name at offset 8 decides. Bytes 4 to
    // 7 hold a length and are not looked at.
    if (starts("RIFF") && starts("WEBP", 8)) return "image/webp";
    return {};
}

// Reduces a declared type to one of four normalized names, or to an empty view if it is none of
// them. " Image/JPG ; q=1" loses its parameter and blanks, is lowercased and becomes "image/jpeg".
// The results point to string literals, so they stay valid after `lower` is gone.
std::string_view drawable_image_type(std::string_view declared) {
    declared = declared.substr(0, declared.find(';'));
    while (!declared.empty() && (declared.back() == ' ' || declared.back() == '\t'))
        declared.remove_suffix(1);
    while (!declared.empty() && (declared.front() == ' ' || declared.front() == '\t'))
        declared.remove_prefix(1);
    // The longest accepted name, "image/pjpeg", has 11 characters, so anything over 20 cannot
    // match and is not copied.
    if (declared.size() > 20) return {};
    std::string lower(declared);
    // tolower is undefined for negative values, which a plain char from 0x80 up may have; hence
    // the cast.
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "image/png") return "image/png";
    if (lower == "image/jpeg" || lower == "image/jpg" || lower == "image/pjpeg") return "image/jpeg";
    if (lower == "image/webp") return "image/webp";
    if (lower == "image/gif") return "image/gif";
    return {};
}

// Needs only the request head, whose content type is handed to the spool. upload() recognizes the
// spool later by its type, when it is set as the request's body_sink.
std::shared_ptr<BodySink> open_upload_spool(Services& services, const HttpRequest& head) {
    return std::make_shared<UploadSpool>(services.config.data_dir, head.header("content-type"));
}

// Uses the same open_request as handle_files, so an early refusal for the bucket or the caller is
// the one the full request would get. An empty result means the upload may go on.
std::optional<HttpResponse> screen_upload(Services& services, const HttpRequest& head,
                                          std::string_view path) {
    auto target = parse_target(path);
    auto opened = open_request(services, head, target);
    if (auto* refusal = std::get_if<HttpResponse>(&opened)) return std::move(*refusal);
    if (target->object) return storage_error(405, "Method not allowed.");
    return std::get<FileRequest>(opened).screen();
}

// Bucket and caller are checked before the method, so an unknown caller gets 401 even for a method
// that is not supported. Without an object name only POST is accepted; with one, only GET and
// DELETE.
HttpResponse handle_files(Services& services, const HttpRequest& request, std::string_view path) {
    auto target = parse_target(path);
    auto opened = open_request(services, request, target);
    if (auto* refusal = std::get_if<HttpResponse>(&opened)) return std::move(*refusal);
    FileRequest& file = std::get<FileRequest>(opened);
    if (!target->object) {
        if (request.method == "POST") return file.upload();
        return storage_error(405, "Method not allowed.");
    }
    auto query = parse_query(target_query(request.target));
    // Only alt=media returns the image bytes. With any other value, or none, the JSON description
    // is returned.
    if (request.method == "GET") return file.read(*target->object, query["alt"] == "media");
    if (request.method == "DELETE") return file.remove(*target->object);
    return storage_error(405, "Method not allowed.");
}

}  // namespace trellik
