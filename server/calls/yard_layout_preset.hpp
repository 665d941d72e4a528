// The built-in yard layouts the server can install on a yard, read from the
// JSON data embedded at build time (server/layouts/), and their install.
//
// Installing keeps the ids of the yard's existing positions, so trailers stay
// linked to their spots: each built-in position takes the existing position
// of the same name if there is one, then the remaining existing positions in
// order (occupied ones first), and only then is a new position created.
// Existing positions left over are removed when no trailer stands on them and
// kept as they are otherwise. Installing the same layout again changes
// nothing but what was edited since.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/store.hpp"

namespace trellik::calls {

struct PresetPosition {
    std::string name;
    std::string type;  // "parking" or "dock"
    double x = 0, y = 0, width = 0, height = 0, rotation = 0;
    std::string row_name;  // empty for a spot outside any row
    int64_t row_order = 0;
};

struct Preset {
    std::string id;
    double canvas_width = 2400, canvas_height = 1600;
    std::vector<PresetPosition> positions;
    size_t parking_count() const;
    size_t dock_count() const;
};

// The built-in layout with this id, or nullptr.
const Preset* find_preset(std::string_view id);
// Parses a layout file; throws std::runtime_error when it is malformed.
Preset parse_preset(std::string_view json_text);

struct InstallSummary {
    size_t reused = 0;   // existing positions renamed and moved
    size_t created = 0;  // new positions
    size_t removed = 0;  // open positions beyond the layout, removed
    size_t kept = 0;     // occupied positions beyond the layout, left in place
    size_t changed = 0;  // position records written
};

// Installs `preset` on `yard` (a yard of `org`) inside `tx`: writes the
// positions and sets the yard's mapPreset and canvas size. Writes no activity.
InstallSummary install_preset(Tx& tx, std::string_view org, Document& yard, const Preset& preset);

}  // namespace trellik::calls
