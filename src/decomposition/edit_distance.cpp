#include "decomposition/edit_distance.hpp"

#include <edlib.h>

#include <algorithm>
#include <climits>

#include "decomposition/records.hpp"

namespace quorvane {

std::size_t MAX_ED_LEN = 10000;

namespace {

// edlib takes int lengths and an int bound (-1 = unbounded); returns -1 when the bound is exceeded.
std::uint64_t run_edlib(std::string_view a, std::string_view b, int bound) {
    if (a.empty()) return b.size();
    if (b.empty()) return a.size();
    EdlibAlignResult r = edlibAlign(a.data(), static_cast<int>(a.size()), b.data(),
                                    static_cast<int>(b.size()),
                                    edlibNewAlignConfig(bound, EDLIB_MODE_NW, EDLIB_TASK_DISTANCE, nullptr, 0));
    const int d = r.editDistance;
    edlibFreeAlignResult(r);
    return d < 0 ? static_cast<std::uint64_t>(bound) + 1 : static_cast<std::uint64_t>(d);
}

}  // namespace

std::uint64_t levenshtein(std::string_view a, std::string_view b) { return run_edlib(a, b, -1); }

std::uint64_t levenshtein_bounded(std::string_view a, std::string_view b, std::uint64_t bound) {
    // The distance never exceeds the longer length, so a larger bound is no bound at all.
    if (bound >= std::max(a.size(), b.size()) || bound >= static_cast<std::uint64_t>(INT_MAX)) {
        return levenshtein(a, b);
    }
    const std::size_t diff = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (diff > bound) return bound + 1;
    return run_edlib(a, b, static_cast<int>(bound));
}

std::uint64_t edit_distance(std::string_view a, std::string_view b) {
    if (a.size() > MAX_ED_LEN || b.size() > MAX_ED_LEN) return ED_NOT_COMPUTED;
    return levenshtein(a, b);
}

}  // namespace quorvane
