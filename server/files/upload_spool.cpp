/*
 * Streams an upload body to disk while it is being parsed. write() feeds the multipart reader,
 * which hands the data bytes back to keep(); keep() saves the leading bytes, updates the MD5 and
 * appends to the temporary file. finish() closes both the reader and the digest, so the checks on
 * form and hash have their values only after it. read() uses positioned reads, which leave the
 * write position alone.
 */
#include "files/upload_spool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tools/crypto.hpp"
#include "tools/encoding.hpp"

namespace trellik {
namespace {

constexpr size_t kFirstBytes = 16;

int open_unnamed_file(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // File systems without unnamed files: a named one, unlinked at once.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string path = dir + "/.upload-" + random_id(16);
        fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::unlink(path.c_str());
            return fd;
        }
        // Only a name collision is worth another random name; any other error would repeat, so it
        // ends the loop and is reported.
        if (errno != EEXIST) break;
    }
    throw std::runtime_error("cannot make an upload's temporary file in " + dir + ": " +
                             std::strerror(errno));
}

}  // namespace

UploadSpool::UploadSpool(const std::string& dir, std::string_view content_type)
    : fd_(open_unnamed_file(dir)),
      reader_(content_type, [this](std::string_view data) { keep(data); }),
      md5_context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    // A constructor that throws never gets its destructor run, so the descriptor is closed by hand
    // here.
    if (!md5_context_ || EVP_DigestInit_ex(md5_context_.get(), EVP_md5(), nullptr) != 1) {
        ::close(fd_);
        throw std::runtime_error("cannot hash an upload");
    }
}

UploadSpool::~UploadSpool() {
    if (fd_ >= 0) ::close(fd_);
}

void UploadSpool::write(std::string_view bytes) { reader_.feed(bytes); }

void UploadSpool::keep(std::string_view data) {
    // Pieces can be of any size: after 10 bytes, a second piece of 10 adds only its first 6.
    if (first_bytes_.size() < kFirstBytes)
        first_bytes_.append(data.substr(0, kFirstBytes - first_bytes_.size()));
    EVP_DigestUpdate(md5_context_.get(), data.data(), data.size());
    while (!data.empty()) {
        ssize_t n = ::write(fd_, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error(std::string("cannot keep an upload: ") + std::strerror(errno));
        data.remove_prefix(size_t(n));
    }
}

void UploadSpool::finish() {
    // A second call must not finalize the digest context again, which would overwrite the stored
    // hash.
    if (finished_) return;
    finished_ = true;
    well_formed_ = reader_.finish();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(md5_context_.get(), digest, &length);
    md5_ = base64_encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

void UploadSpool::read(int64_t offset, char* out, size_t n) const {
    while (n > 0) {
        ssize_t got = ::pread(fd_, out, n, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        // Zero means the end of the file, so a range past it throws instead of looping forever.
        if (got <= 0) throw std::runtime_error("cannot read an upload back from its temporary file");
        out += got;
        offset += got;
        n -= size_t(got);
    }
}

}  // namespace trellik
