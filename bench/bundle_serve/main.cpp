// Benchmark: microseconds per request for the page's main script served from
// the embedded bundle, on the first request (which decompresses the Brotli
// stream) and on later requests (which share the cached copy), with the entry
// document for comparison. Prints the median of repeated runs.
#include "bundle/embedded_data.h"
#include "bundle/page_bundle.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace trellik::bundle;
using Clock = std::chrono::steady_clock;

// A fresh bundle over the embedded data, so that its cache starts empty.
std::unique_ptr<PageBundle> fresh_bundle() {
    std::vector<std::string> hashes(embedded::script_hashes().begin(), embedded::script_hashes().end());
    return std::make_unique<PageBundle>(embedded::entries(), std::move(hashes),
                                        std::map<std::string, std::vector<std::string>, std::less<>>{});
}

// The main script: the entry document's first "./assets/….js" reference.
std::string main_script_path() {
    auto entry = serve(embedded_bundle(), "/");
    if (!entry) return {};
    const std::string& html = *entry->body;
    for (std::size_t at = html.find("\"./assets/"); at != std::string::npos;
         at = html.find("\"./assets/", at + 1)) {
        std::size_t end = html.find('"', at + 1);
        std::string path = html.substr(at + 2, end - at - 2);
        if (path.ends_with(".js")) return path;
    }
    return {};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Median microseconds of `runs` timings of `request`, each timing after `setup`.
double time_us(int runs, const std::function<void()>& setup, const std::function<void()>& request) {
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        setup();
        auto start = Clock::now();
        request();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return median(samples);
}

void report(const std::string& url, int cold_runs, int warm_runs) {
    std::unique_ptr<PageBundle> bundle;
    std::size_t bytes = 0;
    auto request = [&] {
        auto served = serve(*bundle, url);
        if (!served) std::abort();
        bytes = served->body->size();
    };
    double first = time_us(
        cold_runs, [&] { bundle = fresh_bundle(); }, request);
    bundle = fresh_bundle();
    request();
    double cached = time_us(
        warm_runs, [] {}, request);
    std::printf("%-40s %9zu bytes   first %10.1f us   cached %8.2f us   ratio %8.0f\n", url.c_str(), bytes,
                first, cached, first / cached);
}

}  // namespace

int main() {
    const std::string script = main_script_path();
    if (script.empty()) {
        std::fprintf(stderr, "bench_bundle_serve: no main script found in the entry document\n");
        return 1;
    }
    std::printf("bundle_serve: median microseconds per request (first = decompress, cached = shared copy)\n");
    report(script, 31, 10001);
    report("/", 101, 10001);
    return 0;
}
