// The organization change log: every write transaction that changes an
// organization's records or files leaves one row per organization, numbered
// by a per-organization sequence kept in the store (so it survives restarts
// and is shared by every instance on one database). A row names what changed
// (collection and ids), never the content; the live feed streams the rows.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trellik {

// One committed change of an organization: its sequence number and the
// changed records as a JSON array [{"collection":"trailers","ids":["T1"]},…].
struct ChangeRow {
    int64_t seq = 0;
    std::string changes_json;
    int64_t at_us = 0;
};

// How many changes the store keeps per organization, and for how long; a
// client that asks from before the oldest kept one re-reads everything.
inline constexpr int64_t kChangesKeptPerOrganization = 10000;
inline constexpr int64_t kChangesKeptMicros = int64_t{24} * 3600 * 1000000;

// Stored files appear in the log under this collection name.
inline constexpr std::string_view kStorageCollection = "storage";

// What one write transaction touched, per organization, as it runs.
class TouchedRecords {
  public:
    void add(std::string_view org, std::string_view collection, std::string_view id);
    // A stored file: its organization is the second part of its name
    // (organizations/<org>/…); other names are not organization data.
    void add_object(std::string_view name);
    bool empty() const { return touched_.empty(); }
    // (organization, changes JSON) in organization order.
    std::vector<std::pair<std::string, std::string>> rows() const;
    std::vector<std::string> organizations() const;
    void clear() { touched_.clear(); }

  private:
    std::map<std::string, std::map<std::string, std::set<std::string>>, std::less<>> touched_;
};

}  // namespace trellik
