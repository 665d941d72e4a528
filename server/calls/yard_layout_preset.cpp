// The built-in yard layouts and their install (see yard_layout_preset.hpp).
#include "calls/yard_layout_preset.hpp"

#include <boost/json/parse.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "calls/fleet_records.hpp"
#include "calls/registry.hpp"
#include "calls/yard_layout_records.hpp"

namespace trellik::layouts {
// The explicit `extern` gives this const view external linkage; without it the line would define a
// separate view local to this file.
extern const std::string_view kLarkfield2025v1;
}

namespace trellik::calls {
namespace {

namespace json = boost::json;

// Accepts integers and doubles alike and throws when the number is missing or not finite, so a
// parsed layout never holds a silent zero. text_at returns "" instead and leaves the decision to
// its caller.
double number_at(const json::object& o, std::string_view key) {
    const json::value* v = o.if_contains(key);
    if (!v || !v->is_number()) throw std::runtime_error("layout entry without a number " + std::string(key));
    double d = v->to_number<double>();
    if (!std::isfinite(d)) throw std::runtime_error("layout entry with a bad number " + std::string(key));
    return d;
}

std::string text_at(const json::object& o, std::string_view key) {
    const json::value* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string{};
}

// The row id of a built-in row on one yard: the same on every install, so a
// second install leaves the rows as they are.
std::string row_id_for(const Preset& preset, std::string_view yard_id, std::string_view row_name) {
    // Lowercases ASCII letters, keeps digits and turns each run of other characters into one dash,
    // dropping a leading run: "Row A  1" becomes "row-a-1". Names that differ only in case or
    // punctuation get the same id. Changing this rule would give the rows new ids on the next
    // install.
    std::string slug;
    for (char c : row_name) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            slug += c;
        else if (c >= 'A' && c <= 'Z')
            slug += char(c - 'A' + 'a');
        else if (!slug.empty() && slug.back() != '-')
            slug += '-';
    }
    // The yard id is part of the row id so that the same layout on two yards does not join their
    // rows.
    return preset.id + "-" + slug + "-" + std::string(yard_id);
}

}  // namespace

size_t Preset::parking_count() const {
    return size_t(std::count_if(positions.begin(), positions.end(),
                                [](const PresetPosition& p) { return p.type == "parking"; }));
}

// Counting docks as the remainder works because parse_preset admits no type but "parking" and
// "dock".
size_t Preset::dock_count() const { return positions.size() - parking_count(); }

Preset parse_preset(std::string_view json_text) {
    json::value root = json::parse(json_text);
    const json::object& o = root.as_object();
    Preset preset;
    preset.id = text_at(o, "id");
    if (preset.id.empty()) throw std::runtime_error("layout without an id");
    // Without a canvas entry the defaults of Preset stay, 2400 by 1600. When the entry is there,
    // both sizes are required.
    if (const json::value* canvas = o.if_contains("canvas")) {
        preset.canvas_width = number_at(canvas->as_object(), "width");
        preset.canvas_height = number_at(canvas->as_object(), "height");
    }
    for (const auto& entry : o.at("positions").as_array()) {
        const json::object& e = entry.as_object();
        PresetPosition p;
        p.name = text_at(e, "name");
        p.type = text_at(e, "type");
        if (p.name.empty() || (p.type != "parking" && p.type != "dock"))
            throw std::runtime_error("layout entry without a name or with an unknown type");
        p.x = number_at(e, "layoutX");
        p.y = number_at(e, "layoutY");
        p.width = number_at(e, "layoutWidth");
        p.height = number_at(e, "layoutHeight");
        p.rotation = number_at(e, "layoutRotation");
        p.row_name = text_at(e, "rowName");
        // The order is demanded only for a spot in a row; otherwise it stays 0 and install_preset
        // does not store it.
        if (!p.row_name.empty()) p.row_order = int64_t(number_at(e, "rowOrder"));
        preset.positions.push_back(std::move(p));
    }
    return preset;
}

const Preset* find_preset(std::string_view id) {
    // Parsed once, on the first call, and kept until the program ends, so callers may hold the
    // returned pointer. If parsing throws, the next call tries again.
    static const Preset larkfield = parse_preset(layouts::kLarkfield2025v1);
    return id == larkfield.id ? &larkfield : nullptr;
}

InstallSummary install_preset(Tx& tx, std::string_view org, Document& yard, const Preset& preset) {
    InstallSummary summary;
    std::vector<Document> existing = tx.query_org_documents_where("yardPositions", org, "yardId", yard.id);
    std::vector<bool> claimed(existing.size(), false);
    // `taken_by[i]` is the index in `existing` that built-in position i takes over, or -1 for
    // none. Together with `claimed` it keeps one record from being given to two built-in
    // positions.
    std::vector<int> taken_by(preset.positions.size(), -1);

    // 1. The existing position of the same name.
    for (size_t i = 0; i < preset.positions.size(); ++i) {
        std::string name = fold_case(preset.positions[i].name);
        for (size_t j = 0; j < existing.size(); ++j) {
            if (!claimed[j] && fold_case(text_field(existing[j].fields, "name")) == name) {
                claimed[j] = true;
                taken_by[i] = int(j);
                break;
            }
        }
    }
    // 2. The rest in order, occupied ones first, so no trailer loses its spot
    //    while an open position could have been removed instead.
    auto occupied = [&](const Document& d) {
        if (!text_field(d.fields, "occupiedByTrailerId").empty()) return true;
        for (const auto& t : tx.query_org_documents_where("trailers", org, "positionId", d.id)) {
            if (active_unless_false(t.fields)) return true;
        }
        return false;
    };
    std::vector<size_t> rest_occupied, rest_open;
    for (size_t j = 0; j < existing.size(); ++j) {
        if (!claimed[j]) (occupied(existing[j]) ? rest_occupied : rest_open).push_back(j);
    }
    // Say records 1 and 2 of six matched by name and only 5 of the others is occupied: `rest` is
    // 5, 0, 3, 4. With two built-in positions still free, they take 5 and 0, and the open 3 and 4
    // are left for step 4.
    std::vector<size_t> rest = rest_occupied;
    rest.insert(rest.end(), rest_open.begin(), rest_open.end());
    size_t next = 0;
    for (size_t i = 0; i < preset.positions.size() && next < rest.size(); ++i) {
        if (taken_by[i] >= 0) continue;
        claimed[rest[next]] = true;
        taken_by[i] = int(rest[next++]);
    }

    // 3. Write every built-in position onto its record.
    for (size_t i = 0; i < preset.positions.size(); ++i) {
        const PresetPosition& p = preset.positions[i];
        Document doc;
        if (taken_by[i] >= 0) {
            // Starts from the whole stored record, so fields the layout does not set, such as the
            // occupying trailer, survive the renaming and moving.
            doc = existing[size_t(taken_by[i])];
            ++summary.reused;
        } else {
            doc.collection = "yardPositions";
            doc.id = CallContext::new_id();
            doc.fields["organizationId"] = std::string(org);
            doc.fields["yardId"] = yard.id;
            ++summary.created;
        }
        Map before = doc.fields;
        doc.fields["name"] = p.name;
        doc.fields["type"] = p.type;
        doc.fields["layoutX"] = number_value(p.x);
        doc.fields["layoutY"] = number_value(p.y);
        doc.fields["layoutWidth"] = number_value(p.width);
        doc.fields["layoutHeight"] = number_value(p.height);
        doc.fields["layoutRotation"] = number_value(p.rotation);
        if (p.row_name.empty()) {
            // Clears the row the record may have belonged to before; otherwise a reused spot would
            // still count as part of it.
            leave_row(doc.fields);
        } else {
            doc.fields["rowId"] = row_id_for(preset, yard.id, p.row_name);
            doc.fields["rowName"] = p.row_name;
            doc.fields["rowOrder"] = p.row_order;
        }
        // An unchanged record is not written, so a repeated install can report zero changes.
        // number_value helps here: 120.0 becomes the integer 120 on every install and compares
        // equal. New records are always written.
        if (taken_by[i] < 0 || doc.fields != before) {
            tx.put(doc);
            ++summary.changed;
        }
    }

    // 4. Positions beyond the layout.
    for (size_t j = 0; j < existing.size(); ++j) {
        if (claimed[j]) continue;
        // An occupied record is left over only when every built-in position already has a record,
        // since occupied ones were handed out first.
        if (occupied(existing[j])) {
            ++summary.kept;
        } else {
            tx.remove("yardPositions", existing[j].id);
            ++summary.removed;
        }
    }

    Map before = yard.fields;
    yard.fields["mapPreset"] = preset.id;
    yard.fields["mapCanvasWidth"] = number_value(preset.canvas_width);
    yard.fields["mapCanvasHeight"] = number_value(preset.canvas_height);
    // `yard` is the caller's own document, so it carries the new preset and canvas size after the
    // call whether or not a write was needed.
    if (yard.fields != before) tx.put(yard);
    return summary;
}

}  // namespace trellik::calls
