// Newest-first pages of an organization's records, for stores without an
// index on the time: read everything, order it, cut the page.
#include <algorithm>

#include "store/store.hpp"
#include "tools/clock.hpp"

namespace trellik {

std::string time_sort_key(std::string_view text) {
    // The same rule as the SQLite index expression: the first 19 characters
    // (date and time to the second), a dot, the fraction without its "Z"
    // padded with zeros to nine digits.
    if (text.size() < 20) return {};
    std::string key(text.substr(0, 19));
    key += '.';
    std::string_view fraction = text.size() > 20 ? text.substr(20) : std::string_view{};
    if (!fraction.empty() && fraction.back() == 'Z') fraction.remove_suffix(1);
    std::string digits(fraction.substr(0, 9));
    digits.resize(9, '0');
    return key + digits;
}

void Tx::query_org_newest(std::string_view collection, std::string_view org, std::string_view field,
                          const std::optional<TimeCursor>& after, size_t limit,
                          const std::function<void(RawDocument&&)>& each) {
    struct Keyed {
        std::string key;
        RawDocument doc;
    };
    std::vector<Keyed> all;
    query_org(collection, org, [&](RawDocument&& doc) {
        std::string key;
        if (auto fields = decode_fields(doc.fields_json)) {
            auto found = fields->find(std::string(field));
            if (found != fields->end()) {
                if (auto* t = std::get_if<Timestamp>(&found->second.v)) {
                    key = time_sort_key(format_timestamp(t->seconds, t->nanos));
                }
            }
        }
        all.push_back(Keyed{std::move(key), std::move(doc)});
    });
    auto newer = [](const std::string& key_a, const std::string& id_a, const std::string& key_b,
                    const std::string& id_b) { return key_a != key_b ? key_a > key_b : id_a > id_b; };
    std::sort(all.begin(), all.end(),
              [&](const Keyed& a, const Keyed& b) { return newer(a.key, a.doc.id, b.key, b.doc.id); });
    size_t sent = 0;
    for (auto& item : all) {
        if (sent == limit) break;
        if (after && !newer(after->time_key, after->id, item.key, item.doc.id)) continue;
        each(std::move(item.doc));
        ++sent;
    }
}

}  // namespace trellik
