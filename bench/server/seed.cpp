/*
 * Builds a yard and its occupied parking positions inside one write transaction, so the commit
 * stores the whole set together. The returned ids follow creation order, which lets a caller
 * address trailers by index.
 */
#include "seed.hpp"

#include "tools/crypto.hpp"

namespace trellik::bench {

std::vector<std::string> seed_trailers_on_positions(Services& services, const std::string& org, int count) {
    std::vector<std::string> ids;
    auto tx = services.store->write();
    Document yard{"yards", random_id(20),
                  Map{{"organizationId", org}, {"name", "Bench Yard"}, {"active", true}}, 0, 0};
    tx->put(yard);
    for (int i = 0; i < count; ++i) {
        // Both records are created, ids included, before either gets its fields, because each
        // names the other: the trailer holds the position's id and the position the trailer's.
        Document trailer{"trailers", random_id(20), {}, 0, 0};
        Document position{"yardPositions", random_id(20), {}, 0, 0};
        trailer.fields = Map{{"organizationId", org},
                             {"unitNumber", "TR-" + std::to_string(1000 + i)},
                             {"status", "available"},
                             {"active", true},
                             {"positionId", position.id}};
        position.fields = Map{{"organizationId", org},
                              {"yardId", yard.id},
                              {"name", "P-" + std::to_string(i)},
                              {"type", "parking"},
                              {"occupiedByTrailerId", trailer.id}};
        tx->put(trailer);
        tx->put(position);
        ids.push_back(trailer.id);
    }
    tx->commit();
    return ids;
}

}  // namespace trellik::bench
