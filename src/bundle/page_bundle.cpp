// Lookup in the page bundle: a sorted table searched by binary search, with
// each entry decompressed on its first request and kept for later ones. The
// files are small in number and read many times (every page load asks for the
// same few), so holding the decompressed copies costs little and saves the
// decompression on every request after the first.
#include "page_bundle.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>

namespace trellik::bundle {

struct PageBundle::Slot {
    std::once_flag once;
    std::shared_ptr<const std::string> content;  // null when the stream is damaged
};

namespace {

// Decompresses one stream; nothing unless it yields exactly `file_size` bytes
// and ends where the stored bytes end.
std::shared_ptr<const std::string> decompress(const Entry& entry) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return nullptr;
    auto out = std::make_shared<std::string>(entry.file_size, '\0');
    std::size_t available_in = entry.brotli.size();
    const std::uint8_t* next_in = entry.brotli.data();
    std::size_t available_out = out->size();
    auto* next_out = reinterpret_cast<std::uint8_t*>(out->data());
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    BrotliDecoderDestroyInstance(state);
    // A stream of a larger file stops with "needs more output"; one of a smaller
    // file leaves room unused; bytes after the stream's end are left unread.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0 || available_out != 0) {
        return nullptr;
    }
    return out;
}

}  // namespace

PageBundle::PageBundle(std::span<const Entry> entries, std::vector<std::string> script_hashes,
                       std::map<std::string, std::vector<std::string>, std::less<>> inline_hashes)
    : entries_(entries.begin(), entries.end()),
      slots_(std::make_unique<Slot[]>(entries.size())),
      script_hashes_(std::move(script_hashes)),
      inline_hashes_(std::move(inline_hashes)) {
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.path < b.path; });
}

PageBundle::~PageBundle() = default;

std::optional<std::shared_ptr<const std::string>> PageBundle::lookup(std::string_view request_path) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), request_path,
                               [](const Entry& entry, std::string_view path) { return entry.path < path; });
    if (it == entries_.end() || it->path != request_path) return std::nullopt;
    Slot& slot = slots_[static_cast<std::size_t>(it - entries_.begin())];
    std::call_once(slot.once, [&] { slot.content = decompress(*it); });
    if (!slot.content) return std::nullopt;
    return slot.content;
}

const std::vector<std::string>& PageBundle::script_hashes() const { return script_hashes_; }

std::span<const std::string> PageBundle::inline_script_hashes(std::string_view html_path) const {
    auto it = inline_hashes_.find(html_path);
    if (it == inline_hashes_.end()) return {};
    return it->second;
}

std::vector<std::string_view> PageBundle::paths() const {
    std::vector<std::string_view> out;
    out.reserve(entries_.size());
    for (const Entry& entry : entries_) out.push_back(entry.path);
    return out;
}

}  // namespace trellik::bundle
