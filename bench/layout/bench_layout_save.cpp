// saveYardLayout of a yard of 500 positions, as the editor's "Save Layout"
// sends it (every position of the yard), timed through the request handler
// in-process: token and device-session checks, validation, the lookups, the
// writes and the activity record in one durable commit. Two cases: every
// position moved (500 writes) and one position moved (1 write).
// Target: <= 50 ms per save (median of 20 runs).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "fixture.hpp"

using namespace trellik;
using namespace trellik::test;
namespace json = boost::json;

namespace {

constexpr int kPositions = 500;
constexpr int kRuns = 20;

// Averages the two middle values: for 20 samples those at indexes 9 and 10. For an odd count both
// indexes are the same, which gives the plain middle value.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return (v[v.size() / 2] + v[(v.size() - 1) / 2]) / 2;
}

}  // namespace

int main() {
    Fixture fx;
    auto owner = fx.enter(fx.user("system_owner"), EcKey::generate());
    auto yard =
        body_json(fx.call("createYard", json::object{{"name", "Bench"}, {"address", "1"}}, owner.id_token));
    std::string yard_id(yard.at("result").at("yardId").as_string());

    // Holds the ids in seeding order, so that payload can pair ids[i] with the grid place computed
    // from the same i.
    std::vector<std::string> ids;
    {
        auto tx = fx.services().store->write();
        for (int i = 0; i < kPositions; ++i) {
            // Positions lie on a grid of 20 columns: i = 45 falls in column 5 of row 2, at x 500
            // and y 400. payload repeats this arithmetic, so the two must change together.
            Document doc{"yardPositions", random_id(20),
                         Map{{"organizationId", fx.org_a()},
                             {"yardId", yard_id},
                             {"name", "P-" + std::to_string(i)},
                             {"type", "parking"},
                             {"layoutX", 100 * (i % 20)},
                             {"layoutY", 200 * (i / 20)},
                             {"layoutWidth", 90},
                             {"layoutHeight", 170},
                             {"layoutRotation", 0}},
                         0, 0};
            tx->put(doc);
            ids.push_back(doc.id);
        }
        tx->commit();
    }

    // Builds a save of all 500 positions in either case. When all is false only position 0 is
    // shifted and the others carry their seeded layout.
    auto payload = [&](int run, bool all) {
        json::array positions;
        for (int i = 0; i < kPositions; ++i) {
            bool moved = all || i == 0;
            positions.push_back(json::object{{"positionId", ids[size_t(i)]},
                                             {"layoutX", 100 * (i % 20) + (moved ? run + 1 : 0)},
                                             {"layoutY", 200 * (i / 20)},
                                             {"layoutWidth", 90},
                                             {"layoutHeight", 170},
                                             {"layoutRotation", moved ? 0.5 * run : 0.0}});
        }
        return json::object{{"positions", std::move(positions)}};
    };

    for (bool all : {true, false}) {
        std::vector<double> ms;
        for (int run = 0; run < kRuns; ++run) {
            // The offset gives position 0 shifts of 1001 to 1020 in the second pass, clear of the
            // 1 to 20 used in the first. The payload is built before the clock starts, so its cost
            // is not measured.
            json::object data = payload(all ? run : run + 1000, all);
            auto start = std::chrono::steady_clock::now();
            auto response = fx.call("saveYardLayout", data, owner.id_token);
            auto end = std::chrono::steady_clock::now();
            // Checked after the end time is taken. One failed save ends the benchmark with status
            // 1, so the figures cover successful saves only.
            if (response.status != 200) {
                std::fprintf(stderr, "save failed: %s\n", response.body.c_str());
                return 1;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        }
        std::printf(
            "saveYardLayout, %d positions, %s: median %.1f ms, max %.1f ms over %d runs (target <= 50 ms)\n",
            kPositions, all ? "all moved" : "one moved", median(ms), *std::max_element(ms.begin(), ms.end()),
            kRuns);
    }
    return 0;
}
