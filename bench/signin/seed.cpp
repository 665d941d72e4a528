// Writes documents straight into a trellik-server data folder's store, for
// the sign-in benchmark: one JSON object per line on standard input,
// {"collection": C, "id": I, "fields": {wire-encoded fields}}, all in one
// write transaction. Run it while no server uses the folder.
//   bench_signin_seed DATA_DIR < documents.jsonl
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <filesystem>
#include <iostream>
#include <string>

#include "store/store.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: bench_signin_seed DATA_DIR < documents.jsonl\n";
        return 2;
    }
    try {
        auto store = trellik::open_sqlite_store((std::filesystem::path(argv[1]) / "trellik.db").string());
        auto tx = store->write();
        std::string line;
        size_t count = 0;
        while (std::getline(std::cin, line)) {
            if (line.empty()) continue;
            auto value = boost::json::parse(line).as_object();
            auto fields = trellik::decode_fields(boost::json::serialize(value.at("fields")));
            if (!fields)
                throw std::runtime_error("line " + std::to_string(count + 1) + ": fields cannot be read");
            trellik::Document doc{std::string(value.at("collection").as_string()),
                                  std::string(value.at("id").as_string()), std::move(*fields)};
            tx->put(doc);
            ++count;
        }
        tx->commit();
        std::cout << count << " documents written\n";
    } catch (const std::exception& e) {
        std::cerr << "bench_signin_seed: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
