// The multipart/related upload body the storage SDK sends: a JSON part with
// the object's metadata, then the raw bytes.
#pragma once

#include <cstdint>
#include <functional>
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

// The same body read as it arrives, in pieces of any size, so that an
// upload's bytes never wait whole in memory: the metadata part is kept (up
// to a bound), the data part goes to `data` piece by piece as soon as it is
// certain not to be the start of the closing delimiter. It accepts exactly
// what parse_multipart_upload accepts, but for a part head or a metadata
// part over the bounds below (over_bounds() then says so).
class MultipartUploadReader {
  public:
    // Once a body fails to parse, the rest of it is only counted.
    MultipartUploadReader(std::string_view content_type, std::function<void(std::string_view)> data);

    void feed(std::string_view bytes);
    // After the last byte: whether the body was a well-formed upload.
    bool finish();

    const std::string& metadata_json() const { return metadata_; }
    const std::string& data_content_type() const { return data_type_; }
    uint64_t data_size() const { return data_size_; }
    bool over_bounds() const { return over_bounds_; }

    // A metadata part or part head larger than this is refused as malformed.
    static constexpr size_t kMaxMetadataBytes = 1 << 20;
    static constexpr size_t kMaxPartHeadBytes = 16 << 10;

  private:
    enum class State { Open, PartHead, PartData, AfterDelimiter, Closing, Failed };
    void fail() { state_ = State::Failed; }
    void fail_over_bounds() {
        over_bounds_ = true;
        fail();
    }
    void emit(std::string_view bytes);

    std::function<void(std::string_view)> data_;
    std::string open_, delimiter_;
    State state_ = State::Open;
    std::string pending_;  // the opening line, a part head, held-back data or what follows a delimiter
    int parts_ = 0;        // parts whose head has been read
    std::string part_type_;
    std::string metadata_, data_type_;
    uint64_t data_size_ = 0;
    bool over_bounds_ = false;
};

}  // namespace trellik
