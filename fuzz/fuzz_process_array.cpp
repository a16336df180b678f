// Feeds arbitrary sequences to every decomposition method and checks the invariants the writer
// relies on: the monomers join back to the oriented array, types and labels are allowed values,
// and n_monomers counts the "monomer"-type monomers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decomposition/array_pipeline.hpp"

namespace {

bool allowed_source(const std::string& s) {
    if (s == "anchor" || s == "left_flank" || s == "even_split" || s == "no_period" || s == "no_anchor" ||
        s == "classic" || s == "anchor_graph" || s == "-") {
        return true;
    }
    if (s.size() < 8 || s.rfind("split_", 0) != 0 || s.back() != 'x') return false;
    for (std::size_t i = 6; i + 1 < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

void check(const quorvane::ArrayResult& r, std::string_view sequence) {
    const std::string oriented = quorvane::orient_sequence(sequence).sequence;
    std::string joined;
    std::size_t n = 0;
    for (const quorvane::MonomerRecord& m : r.monomers) {
        joined += m.sequence;
        if (m.type == "monomer") ++n;
        else if (m.type != "flank") std::abort();
        if (!allowed_source(m.source)) std::abort();
    }
    if (joined != oriented || n != r.n_monomers || r.array_len != sequence.size()) std::abort();
}

}  // namespace

// Layout of an input: byte 0 picks the method and whether a cut list is given; with a cut list,
// the bytes up to the first '|' are the cuts (comma-separated); the rest is the sequence.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0] % 5;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::optional<std::vector<std::string>> cuts;
    if (mode >= 3) {
        cuts.emplace();
        const std::size_t bar = rest.find('|');
        std::string_view list = bar == std::string_view::npos ? std::string_view{} : rest.substr(0, bar);
        if (bar != std::string_view::npos) rest.remove_prefix(bar + 1);
        while (!list.empty()) {
            const std::size_t comma = list.find(',');
            std::string_view item = list.substr(0, comma);
            if (!item.empty()) {
                std::string cut(item);  // start-up hands over upper-cased cuts
                for (char& c : cut) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
                cuts->push_back(std::move(cut));
            }
            list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        }
        if (cuts->empty()) cuts->push_back("ACGT");
    }
    static const char* const METHODS[] = {"autocorr", "classic", "both", "classic", "both"};
    const quorvane::ArrayResult r = quorvane::process_array("fuzz", rest, cuts, 100, false, METHODS[mode]);
    check(r, rest);
    return 0;
}
