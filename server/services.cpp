// Start-up of the shared services: data folder (0700), database (SQLite in
// the data folder, or a shared PostgreSQL database), signing key
// (0600, created on first start) and the callable table, whose duplicate
// names fail here.
#include "services.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "calls/registry.hpp"
#include "calls/yard_visits.hpp"
#include "live/live_feed.hpp"
#include "tools/clock.hpp"
#include "tools/cores.hpp"

namespace trellik {

Services::~Services() {
    if (store) store->set_commit_listener(nullptr);
}

std::unique_ptr<Services> Services::open(ServerConfig config) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(config.data_dir, ec);
    if (ec || !fs::is_directory(config.data_dir)) {
        throw std::runtime_error("cannot create the data folder " + config.data_dir);
    }
    ::chmod(config.data_dir.c_str(), 0700);
    auto services = std::make_unique<Services>();
    services->store = config.database.empty()
                          ? open_sqlite_store((fs::path(config.data_dir) / "trellik.db").string())
                          : open_postgres_store(config.database);
    if (services->store->shared()) {
        services->limiter = SignInLimiter({}, std::make_unique<StoreLimiterCounts>(*services->store));
    }
    services->tokens = std::make_unique<Tokens>(
        load_or_create_key((fs::path(config.data_dir) / "signing-key.pem").string()), config.project_id);
    services->calls = std::make_unique<CallRegistry>(callable_table());
    // Half the cores hash (each check takes 64 MiB); the queue allows a burst of sign-ins, not a flood.
    size_t cores = usable_cores();
    services->hashing = std::make_unique<HashingPool>(std::max<size_t>(1, cores / 2), 32);
    services->config = std::move(config);
    calls::open_missing_visits(*services, now_us(), /*once=*/true);
    LiveSettings live;
    live.max_subscribers = services->config.live_max_subscribers;
    services->live = std::make_unique<LiveFeed>(*services, live);
    services->store->set_commit_listener(
        [feed = services->live.get()](const std::vector<std::string>& organizations) {
            feed->wake(organizations);
        });
    return services;
}

}  // namespace trellik
