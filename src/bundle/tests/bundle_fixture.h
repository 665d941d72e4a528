// A small page bundle built in memory with the generator's own compression and
// hashing, for tests of lookup and serving without the real page build.
#pragma once

#include "bundle/gen/bundle_data.h"
#include "bundle/page_bundle.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace trellik::bundle::testing {

class BundleFixture {
  public:
    // `damage` may change the stored stream or recorded size of any file.
    explicit BundleFixture(std::vector<gen::PageFile> files,
                           const std::function<void(gen::CompressedFile&)>& damage = {})
        : files_(std::move(files)), data_(gen::build_bundle_data(files_)) {
        for (gen::CompressedFile& file : data_.files) {
            if (damage) damage(file);
            entries_.push_back(
                {file.request_path,
                 {reinterpret_cast<const unsigned char*>(file.brotli.data()), file.brotli.size()},
                 file.file_size});
        }
        std::map<std::string, std::vector<std::string>, std::less<>> inline_hashes(
            data_.inline_hashes.begin(), data_.inline_hashes.end());
        bundle_ = std::make_unique<PageBundle>(entries_, data_.script_hashes, std::move(inline_hashes));
    }

    const PageBundle& bundle() const { return *bundle_; }
    const gen::BundleData& data() const { return data_; }

    // The original content of a file of the fixture.
    std::string content(std::string_view request_path) const {
        for (const gen::PageFile& file : files_) {
            if (file.request_path == request_path) return file.content;
        }
        return "<no such fixture file>";
    }

  private:
    std::vector<gen::PageFile> files_;
    gen::BundleData data_;
    std::vector<Entry> entries_;
    std::unique_ptr<PageBundle> bundle_;
};

}  // namespace trellik::bundle::testing
