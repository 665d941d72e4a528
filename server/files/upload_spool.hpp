// An upload's body kept on disk as it arrives instead of in memory: read as
// multipart on the fly (MultipartUploadReader), the image's bytes written to
// a temporary file in the data folder, hashed (MD5) and counted as they pass.
// The file has no name (O_TMPFILE, or unlinked as soon as it is made where
// the file system has no such files) and goes with the spool: an upload that
// fails, is refused or is cut off leaves nothing behind, and the store only
// ever sees the bytes once all the checks have passed.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "files/multipart.hpp"
#include "http/message.hpp"
#include "store/store.hpp"

namespace trellik {

class UploadSpool final : public BodySink, public ObjectBytes {
  public:
    // Throws std::runtime_error when no file can be made in `dir`.
    UploadSpool(const std::string& dir, std::string_view content_type);
    ~UploadSpool() override;
    UploadSpool(const UploadSpool&) = delete;
    UploadSpool& operator=(const UploadSpool&) = delete;

    void write(std::string_view bytes) override;
    void finish() override;

    // After finish(): whether the body was a well-formed two-part upload, and its parts.
    bool well_formed() const { return well_formed_; }
    const std::string& metadata_json() const { return reader_.metadata_json(); }
    const std::string& data_content_type() const { return reader_.data_content_type(); }
    // The image's first bytes (enough to tell its type) and its MD5, in base64.
    std::string_view first_bytes() const { return first_bytes_; }
    const std::string& md5_base64() const { return md5_; }

    int64_t size() const override { return int64_t(reader_.data_size()); }
    void read(int64_t offset, char* out, size_t n) const override;

  private:
    void keep(std::string_view data);

    int fd_ = -1;
    MultipartUploadReader reader_;
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md5_context_;
    std::string first_bytes_, md5_;
    bool finished_ = false, well_formed_ = false;
};

}  // namespace trellik
