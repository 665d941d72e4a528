// Records written straight into a store for the server benchmarks.
#pragma once

#include <string>
#include <vector>

#include "services.hpp"

namespace trellik::bench {

// A yard with `count` trailers, each standing on a position of its own;
// returns the trailer ids.
std::vector<std::string> seed_trailers_on_positions(Services& services, const std::string& org, int count);

}  // namespace trellik::bench
