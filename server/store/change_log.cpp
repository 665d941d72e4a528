/*
 * Collects the ids a transaction touches in nested sorted containers, so repeated writes of one
 * record collapse to a single id; rows() then serializes them per organization, and
 * organizations() names whom to wake after the commit.
 */
#include "store/change_log.hpp"

#include <boost/json.hpp>

namespace trellik {

void TouchedRecords::add(std::string_view org, std::string_view collection, std::string_view id) {
    if (org.empty() || collection.empty()) return;
    touched_[std::string(org)][std::string(collection)].emplace(id);
}

void TouchedRecords::add_object(std::string_view name) {
    constexpr std::string_view prefix = "organizations/";
    if (name.substr(0, prefix.size()) != prefix) return;
    std::string_view rest = name.substr(prefix.size());
    size_t slash = rest.find('/');
    // Skips names with no slash after the organization, or with an empty organization, as in
    // "organizations//a.png".
    if (slash == std::string_view::npos || slash == 0) return;
    // The id is the full name: "organizations/o1/a.png" is filed under "o1" with its prefix
    // intact.
    add(rest.substr(0, slash), kStorageCollection, name);
}

std::vector<std::pair<std::string, std::string>> TouchedRecords::rows() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [org, collections] : touched_) {
        boost::json::array changes;
        for (const auto& [collection, ids] : collections) {
            boost::json::array id_list;
            for (const auto& id : ids) id_list.emplace_back(id);
            changes.emplace_back(
                boost::json::object{{"collection", collection}, {"ids", std::move(id_list)}});
        }
        // An entry exists only once add() has put an id in it, so no array here is empty.
        out.emplace_back(org, boost::json::serialize(changes));
    }
    return out;
}

std::vector<std::string> TouchedRecords::organizations() const {
    std::vector<std::string> out;
    for (const auto& entry : touched_) out.push_back(entry.first);
    return out;
}

}  // namespace trellik
