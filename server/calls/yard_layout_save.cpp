// saveYardLayout: how the system owner stores a yard's layout. One callable,
// three forms, told apart by the fields sent:
//   - `positions`: the geometry of positions of one yard, all in one
//     transaction (the editor's "Save Layout" sends every position of the
//     yard). Either every listed position is written or none is.
//   - `yardId` + `backgroundFit`: how the yard's background images are fitted
//     to the canvas (`cover`, `contain` or `stretch`).
//   - `yardId` + `preset`: installs a built-in layout on the yard.
// Every form names records of the caller's organization only; a record of
// another organization is treated exactly like a missing one.
#include <set>

#include "calls/handlers.hpp"
#include "calls/yard_layout_preset.hpp"
#include "calls/yard_layout_records.hpp"

namespace trellik::calls {
namespace {

namespace json = boost::json;

boost::json::value save_background_fit(CallContext& ctx) {
    // Reads the full yard record and puts it back with one field replaced, so the other fields are
    // kept. The write and the activity happen even when the fit is the same as before.
    Document yard = own_active_yard(ctx, ctx.text("yardId"));
    std::string fit = ctx.text("backgroundFit");
    std::string old_fit = text_field(yard.fields, "backgroundFit");
    yard.fields["backgroundFit"] = fit;
    ctx.tx.put(yard);
    Map activity{{"yardId", yard.id}, {"newValues", Map{{"backgroundFit", fit}, {"yardId", yard.id}}}};
    // A yard that had no fit yet gets no old values, rather than an empty one.
    if (!old_fit.empty()) activity["oldValues"] = Map{{"backgroundFit", old_fit}, {"yardId", yard.id}};
    ctx.record_activity("YARD_BACKGROUND_FIT_UPDATED", std::move(activity));
    return json::object{{"yardId", yard.id}, {"backgroundFit", fit}};
}

// One entry of `positions`, checked: the position id and its five numbers.
struct Placement {
    std::string position_id;
    // In the order of kGeometryFields, so geometry[2] is the layout width. The 5 here and in the
    // loops below must match the length of that array.
    double geometry[5];
};

Placement read_placement(const json::value& entry, size_t index) {
    const json::object& o = entry.as_object();
    // Counted from 1 for the reader: index 0 is reported as "Position 1 of the layout".
    std::string where = "Position " + std::to_string(index + 1) + " of the layout";
    Placement p;
    const json::value* id = o.if_contains("positionId");
    // The limit of 128 is in bytes. Whether the id names a real position is decided later, in
    // save_geometry.
    if (!id || !id->is_string() || id->as_string().empty() || id->as_string().size() > 128) {
        throw Refusal("INVALID_ARGUMENT", where + " has no position id.");
    }
    p.position_id = std::string(id->as_string());
    for (size_t k = 0; k < 5; ++k) {
        const char* key = kGeometryFields[k];
        const json::value* v = o.if_contains(key);
        std::string what = where + ": " + geometry_label(key);
        if (!v || !v->is_number()) throw Refusal("INVALID_ARGUMENT", what + " must be a number.");
        // Refuses numbers that are not finite or out of range. A width of 0.5 in the third entry
        // gives "Position 3 of the layout: Layout width must be a number between 1 and 100000."
        p.geometry[k] = checked_geometry(key, v->to_number<double>(), what);
    }
    return p;
}

boost::json::value save_geometry(CallContext& ctx) {
    const json::array& list = ctx.input.at("positions").as_array();
    std::vector<Placement> placements;
    placements.reserve(list.size());
    // All entries are checked before the first record is read, so a bad number is refused before
    // anything is put in the transaction. The refusals in the loop below can come after some puts;
    // saving all or nothing then depends on the transaction being dropped when a Refusal leaves
    // this function.
    for (size_t i = 0; i < list.size(); ++i) placements.push_back(read_placement(list[i], i));

    std::string yard_id = ctx.text("yardId");
    std::set<std::string> seen;
    size_t changed = 0;
    for (const auto& p : placements) {
        auto position = own_record(ctx, "yardPositions", p.position_id);
        if (!position) {
            throw Refusal("NOT_FOUND",
                          "A position in this layout was not found. Refresh Trellik and try again.");
        }
        std::string position_yard = text_field(position->fields, "yardId");
        // When no yard id was sent, the first position's yard becomes the yard of the save. If
        // that is yard A and a later position belongs to yard B, the next check refuses the
        // layout.
        if (yard_id.empty()) yard_id = position_yard;
        if (position_yard != yard_id) {
            throw Refusal("INVALID_ARGUMENT", "A layout is saved for one yard at a time.");
        }
        // insert reports false for an id already seen. Without this a repeated position would be
        // written twice, with the later entry winning and both counted.
        if (!seen.insert(p.position_id).second) {
            throw Refusal("INVALID_ARGUMENT", "The layout lists " + position_label(*position) + " twice.");
        }
        Map before = position->fields;
        for (size_t k = 0; k < 5; ++k) position->fields[kGeometryFields[k]] = number_value(p.geometry[k]);
        // Only records whose geometry differs are written, so sending a whole yard after moving
        // one spot writes one record. `saved` in the answer counts the entries listed, `changed`
        // the records written.
        if (position->fields != before) {
            ctx.tx.put(*position);
            ++changed;
        }
    }
    Map activity{{"notes", "Saved the yard layout: " + std::to_string(placements.size()) + " positions, " +
                               std::to_string(changed) + " changed."}};
    // The id is still empty when the list was empty and no yard was sent; the activity then has no
    // yard field instead of a blank one.
    if (!yard_id.empty()) activity["yardId"] = yard_id;
    ctx.record_activity("YARD_LAYOUT_SAVED", std::move(activity));
    return json::object{{"yardId", yard_id}, {"saved", placements.size()}, {"changed", changed}};
}

boost::json::value install_layout(CallContext& ctx) {
    // The preset is looked up first, so an unknown id is refused before the yard is read. The
    // pointer refers to the static layout and needs no freeing.
    const Preset* preset = find_preset(ctx.text("preset"));
    if (!preset) throw Refusal("INVALID_ARGUMENT", "This built-in layout is not known.");
    Document yard = own_active_yard(ctx, ctx.text("yardId"));
    // install_preset writes the positions and the yard but records no activity, so this function
    // does that from the returned counts.
    InstallSummary s = install_preset(ctx.tx, ctx.caller.org, yard, *preset);
    std::string notes = "Installed the built-in layout " + preset->id + ": " +
                        std::to_string(preset->parking_count()) + " parking spots and " +
                        std::to_string(preset->dock_count()) + " docks (" + std::to_string(s.reused) +
                        " existing positions kept their ids, " + std::to_string(s.created) + " created, " +
                        std::to_string(s.removed) + " open positions removed";
    // Mentioned only when some were kept, because those spots are not part of the installed layout
    // and remain on the map beside it.
    if (s.kept > 0) notes += ", " + std::to_string(s.kept) + " occupied positions left in place";
    notes += ").";
    ctx.record_activity("YARD_LAYOUT_SAVED",
                        Map{{"yardId", yard.id},
                            {"notes", notes},
                            {"newValues", Map{{"mapPreset", preset->id}, {"yardId", yard.id}}}});
    return json::object{{"yardId", yard.id},    {"mapPreset", preset->id}, {"reused", s.reused},
                        {"created", s.created}, {"removed", s.removed},    {"kept", s.kept}};
}

}  // namespace

boost::json::value save_yard_layout(CallContext& ctx) {
    // Each form adds 1, so sending positions together with a preset gives 2 and is refused instead
    // of one form silently winning.
    int forms = int(ctx.has("positions")) + int(ctx.has("backgroundFit")) + int(ctx.has("preset"));
    if (forms > 1) {
        throw Refusal("INVALID_ARGUMENT",
                      "Save positions, a background fit or a built-in layout, one at a time.");
    }
    // Comes before the yard id check because save_geometry can take the yard from the positions
    // themselves; the other two forms have nothing else to name it.
    if (ctx.has("positions")) return save_geometry(ctx);
    if (forms == 0) {
        throw Refusal("INVALID_ARGUMENT",
                      "Nothing to save: send the yard's positions or its background fit.");
    }
    if (!ctx.has("yardId")) throw Refusal("INVALID_ARGUMENT", "Yard id is required.");
    // Exactly one form is left at this point and it is not `positions`, so without a preset it
    // must be the background fit.
    return ctx.has("preset") ? install_layout(ctx) : save_background_fit(ctx);
}

}  // namespace trellik::calls
