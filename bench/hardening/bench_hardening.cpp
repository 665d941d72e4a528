// Two measurements of the server under pressure:
//  1. Password sign-ins (Argon2id) from 8 connections at once, beside a
//     single-document read load on 4 more: the latency of both, and of the
//     reads alone. Target: reads keep p99 <= 5 ms while sign-ins run.
//  2. createCustomer in an organization of 5,000 customers against one of
//     a few: median server time of each (in-process, commit included),
//     interleaved so both see the same disk. Target: within 1.2 x.
//
//   bench_hardening [SERVER_BINARY]
// The server binary defaults to the one built beside this benchmark; give
// another build's to compare.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "admin/admin.hpp"
#include "fixture.hpp"
#include "load.hpp"

using namespace trellik;
using namespace trellik::test;
namespace json = boost::json;

namespace {

constexpr int kSignInConnections = 8;
constexpr int kReadConnections = 4;
constexpr double kSeconds = 5.0;
constexpr int kCustomers = 5000;
constexpr int kCalls = 150;

void print(const char* label, const bench::LoadResult& r) {
    std::printf("%-44s %7.0f req/s  p50 %7.2f ms  p99 %7.2f ms  (%zu requests, %zu failed)\n", label,
                r.rate(), r.percentile(50), r.percentile(99), r.requests, r.failures);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const char* binary = argc > 1 ? argv[1] : TRELLIK_SERVER_BIN;
    Fixture fx;
    Services& services = fx.services();
    std::printf("Seeding...\n");
    auto owner = fx.enter(fx.user("system_owner"), EcKey::generate());
    auto yard =
        body_json(fx.call("createYard", json::object{{"name", "Read Me"}, {"address", "1"}}, owner.id_token));
    std::string yard_id(yard.at("result").at("yardId").as_string());
    std::vector<std::string> emails;
    for (int i = 0; i < kSignInConnections; ++i) {
        emails.push_back("signin" + std::to_string(i) + "@bench.example");
        add_user(services, fx.org_a(), emails.back(), "Bench user", "driver", kPassword);
    }

    // 1. Sign-ins beside reads, on a server process of its own.
    {
        bench::ServerProcess server = bench::start_server(binary, {"--data", fx.data_dir().string()});
        std::printf("%s on 127.0.0.1:%u, %.0f s per run\n\n", binary, server.port, kSeconds);
        std::string read_request =
            bench::http_post("/v1/projects/trellik-local/databases/(default)/documents:batchGet",
                             R"({"documents":["projects/trellik-local/databases/(default)/documents/yards/)" +
                                 yard_id + "\"]}",
                             owner.id_token);
        auto alone = bench::run_load(server.port, kReadConnections, kSeconds,
                                     [&](int, size_t) { return read_request; });
        print("reads alone (4 connections)", alone);
        bench::LoadResult sign_ins;
        std::thread signing([&] {
            sign_ins = bench::run_load(server.port, kSignInConnections, kSeconds, [&](int c, size_t) {
                return bench::http_post(
                    "/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword",
                    json::serialize(json::object{
                        {"email", emails[size_t(c)]}, {"password", kPassword}, {"returnSecureToken", true}}),
                    "");
            });
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto beside = bench::run_load(server.port, kReadConnections, kSeconds - 0.4,
                                      [&](int, size_t) { return read_request; });
        signing.join();
        print("reads beside 8 sign-in loops", beside);
        print("password sign-ins (8 connections)", sign_ins);
        kill(server.pid, SIGTERM);
        waitpid(server.pid, nullptr, 0);
    }

    // 2. createCustomer in a large organization and a small one, in-process.
    {
        auto owner_b = fx.enter(fx.user("ownerB"), EcKey::generate());
        {
            auto tx = services.store->write();
            for (int i = 0; i < kCustomers; ++i) {
                Document c{"customers", random_id(20), {}, 0, 0};
                c.fields = Map{{"organizationId", fx.org_a()},
                               {"name", "Seeded customer " + std::to_string(i)},
                               {"active", true}};
                tx->put(c);
            }
            tx->commit();
        }
        std::vector<double> large, small;
        auto timed = [&](const std::string& token, const std::string& name) {
            auto t0 = std::chrono::steady_clock::now();
            auto r = fx.call("createCustomer", json::object{{"name", name}}, token);
            double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (r.status != 200) std::printf("createCustomer failed: %s\n", r.body.c_str());
            return ms;
        };
        for (int i = 0; i < kCalls; ++i) {
            large.push_back(timed(owner.id_token, "Bench customer " + std::to_string(i)));
            small.push_back(timed(owner_b.id_token, "Bench customer " + std::to_string(i)));
        }
        double l = median(large), s = median(small);
        std::printf("\n%-44s %7.2f ms\n", "createCustomer, 5,000 customers (median)", l);
        std::printf("%-44s %7.2f ms\n", "createCustomer, a few customers (median)", s);
        std::printf("%-44s %7.2f x\n", "ratio", l / s);
    }
    return 0;
}
