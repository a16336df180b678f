// Feeds arbitrary sequences to every decomposition method and checks what the writer and the
// user rely on: the monomers join back to the oriented array; types, sources and the three
// distance columns follow the typing rules; the summaries and consensus texts agree with the
// monomers; a second call on the same input, with --verbose flipped, gives the same result;
// and nothing is written to standard error without --verbose (the only such lines report a
// broken invariant).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decomposition/array_pipeline.hpp"
#include "decomposition/shared/edit_distance.hpp"

namespace {

// Reports a broken invariant with the input that caused it and aborts, so that libFuzzer keeps
// the input as a crash.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stdout, "invariant broken: %s\n", what);
    std::fflush(stdout);
    std::abort();
}

void require(bool ok, const char* what) {
    if (!ok) fail(what);
}

bool is_split_label(const std::string& s) {
    if (s.size() < 8 || s.rfind("split_", 0) != 0 || s.back() != 'x') return false;
    for (std::size_t i = 6; i + 1 < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return s[6] != '0' && !(s.size() == 8 && s[6] == '1');  // a copy number of at least 2
}

// Source label and type agree with the method that made the monomer.
void check_source(const quorvane::ArrayResult& r, const quorvane::MonomerRecord& m, const std::string& method) {
    const std::string& s = quorvane::monomer_source(r, m);
    const std::string_view type = quorvane::is_monomer(m) ? "monomer" : "flank";
    if (method == "autocorr") {
        require(s == "anchor" || s == "left_flank" || s == "even_split" || s == "no_period" || is_split_label(s),
                "autocorr source label");
        if (s == "left_flank") require(type == "flank", "left_flank is a flank");
        if (s == "no_period") require(type == "monomer", "no_period is a monomer");
    } else if (method == "classic") {
        require(s == (type == "flank" ? "classic" : "anchor_graph"), "classic source label");
    } else {
        require(s == "-", "both source label");
    }
}

void check_result(const quorvane::ArrayResult& r, std::string_view sequence, const std::string& method,
                  const std::optional<std::vector<std::string>>& cuts) {
    const quorvane::OrientedSequence oriented = quorvane::orient_sequence(sequence);
    require(r.scalars.array_len == sequence.size(), "array_len");
    require(r.scalars.orientation == oriented.reversed, "orientation");
    require(r.method == method, "method");
    require(r.array_id == "fuzz", "array_id");

    std::string joined;
    std::size_t typed_monomers = 0;
    const std::size_t n = r.monomers.size();
    for (std::size_t i = 0; i < n; ++i) {
        const quorvane::MonomerRecord& m = r.monomers[i];
        joined += quorvane::monomer_text(r, m);
        check_source(r, m, method);
        if (!quorvane::is_monomer(m)) {
            require(m.ed_tmpl == quorvane::ED_ABSENT && m.ed_prev == quorvane::ED_ABSENT &&
                        m.ed_next == quorvane::ED_ABSENT,
                    "a flank has no distances");
            continue;
        }
        ++typed_monomers;
        require(m.ed_tmpl != quorvane::ED_ABSENT, "a monomer has ed_tmpl");
        const bool prev_monomer = i > 0 && quorvane::is_monomer(r.monomers[i - 1]);
        const bool next_monomer = i + 1 < n && quorvane::is_monomer(r.monomers[i + 1]);
        require((m.ed_prev != quorvane::ED_ABSENT) == prev_monomer, "ed_prev present exactly after a monomer");
        require((m.ed_next != quorvane::ED_ABSENT) == next_monomer, "ed_next present exactly before a monomer");
        if (next_monomer) require(m.ed_next == r.monomers[i + 1].ed_prev, "neighbour distance stored twice");
    }
    require(joined == oriented.sequence, "monomers join back to the oriented array");
    require(typed_monomers == r.scalars.n_monomers, "n_monomers counts monomer-type monomers");

    std::size_t templates = 0;
    for (const quorvane::MonomerRecord& m : r.monomers) templates += m.ed_tmpl == std::uint64_t{0} ? 1 : 0;
    require(r.scalars.n_monomers == 0 || templates >= 1, "the template has ed_tmpl 0");

    require(r.consensus.size() == r.consensus_iupac.size() && r.consensus.size() == r.conservation.size(),
            "consensus texts of one length");
    if (r.scalars.n_monomers < 2) require(r.consensus.empty(), "no consensus with fewer than two monomers");
    for (const char c : r.conservation) require(c >= '0' && c <= '9', "conservation digits");
    for (const char c : r.consensus) require(c == 'A' || c == 'C' || c == 'G' || c == 'T' || c == 'N', "consensus");
    require(r.consensus_iupac.find_first_not_of("ACGTMRWSYKVHDBN") == std::string::npos, "IUPAC codes");
    require(r.scalars.ed_per_bp >= 0.0 && r.scalars.cv >= 0.0 && r.scalars.mean_ed_tmpl >= 0.0, "summaries are not negative");

    require(r.scalars.autocorr.has_value() == r.scalars.autocorr_period.has_value(), "autocorr with its period");
    require(r.scalars.autocorr_excess.has_value() == r.scalars.autocorr.has_value(), "autocorr_excess with autocorr");
    if (method != "autocorr") {
        require(!r.scalars.autocorr, "no autocorrelation values on the classic path");
        if (cuts) {
            bool listed = r.cut_sequence.empty();
            for (const std::string& c : *cuts) listed = listed || c == r.cut_sequence;
            require(listed, "the cut is one of the listed cuts");
            if (r.cut_sequence.empty()) {
                require(n == 1, "no cut: the whole array as one monomer");
                require(r.scalars.period == oriented.sequence.size(), "no cut: period is the array length");
            }
        }
    } else if (!r.scalars.autocorr) {
        require(n == 1 && r.scalars.period == sequence.size() && r.cut_sequence.empty(), "no period: one monomer");
    }
    if (!r.cut_sequence.empty()) {
        require(oriented.sequence.find(r.cut_sequence) != std::string::npos, "the cut occurs in the array");
    }
}

// Everything of two results but the elapsed time.
bool same_result(const quorvane::ArrayResult& a, const quorvane::ArrayResult& b) {
    if (a.monomers.size() != b.monomers.size()) return false;
    for (std::size_t i = 0; i < a.monomers.size(); ++i) {
        const quorvane::MonomerRecord& x = a.monomers[i];
        const quorvane::MonomerRecord& y = b.monomers[i];
        if (quorvane::monomer_text(a, x) != quorvane::monomer_text(b, y) || x.flank != y.flank ||
            quorvane::monomer_source(a, x) != quorvane::monomer_source(b, y) || x.ed_tmpl != y.ed_tmpl ||
            x.ed_prev != y.ed_prev || x.ed_next != y.ed_next) {
            return false;
        }
    }
    const auto same_real = [](double p, double q) { return p == q || (p != p && q != q); };
    const quorvane::ArrayScalars& x = a.scalars;
    const quorvane::ArrayScalars& y = b.scalars;
    return x.autocorr_period == y.autocorr_period && x.autocorr.has_value() == y.autocorr.has_value() &&
           (!x.autocorr || same_real(*x.autocorr, *y.autocorr)) && a.cut_sequence == b.cut_sequence &&
           a.consensus == b.consensus && a.consensus_iupac == b.consensus_iupac && a.conservation == b.conservation &&
           x.period == y.period && x.n_monomers == y.n_monomers && same_real(x.ed_per_bp, y.ed_per_bp) &&
           same_real(x.cv, y.cv) && same_real(x.mean_ed_tmpl, y.mean_ed_tmpl) &&
           same_real(x.mean_ed_prev, y.mean_ed_prev) && same_real(x.mean_ed_next, y.mean_ed_next) &&
           x.orientation == y.orientation;
}

// Standard error of the library goes into memory for the length of one call, so that the
// diagnostics can be checked (and do not flood the fuzzer's own output, which uses its own
// stream and raw writes).
struct CapturedStderr {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* saved = stderr;
    bool open = false;

    CapturedStderr() {
        FILE* memory = open_memstream(&text, &size);
        if (memory == nullptr) fail("open_memstream");
        stderr = memory;
        open = true;
    }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;
    ~CapturedStderr() { finish(); }

    // What was written; stderr is restored.
    std::string finish() {
        if (!open) return "";
        open = false;
        std::fclose(stderr);
        stderr = saved;
        std::string captured(text == nullptr ? "" : text, size);
        std::free(text);
        text = nullptr;
        return captured;
    }
};

quorvane::ArrayResult run(const std::string& method, std::string_view sequence,
                          const std::optional<std::vector<std::string>>& cuts, std::size_t depth, bool verbose) {
    CapturedStderr capture;
    const quorvane::ArraySettings settings{cuts, depth, verbose, *quorvane::parse_method(method)};
    quorvane::ArrayResult r = quorvane::process_array("fuzz", sequence, settings);
    const std::string err = capture.finish();
    if (!verbose) require(err.empty(), "a line on standard error without --verbose");
    for (const char* broken : {"ERROR: Sequence changed", "Reconstruction failed"}) {
        require(err.find(broken) == std::string::npos, broken);
    }
    return r;
}

}  // namespace

// Layout of an input: byte 0 picks the method and whether a cut list is given (value % 5),
// verbosity ((value / 5) % 2), the edit-distance length limit ((value / 10) % 4) and the depth
// ((value / 40) % 4). With a cut list, the bytes up to the first '|' are the cuts
// (comma-separated, trimmed of blanks, upper-cased as start-up does); the rest is the sequence.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t control = data[0];
    const unsigned mode = control % 5;
    const bool verbose = (control / 5) % 2 == 1;
    static const std::size_t ED_LIMITS[] = {10000, 0, 3, 50};
    static const std::size_t DEPTHS[] = {100, 0, 3, std::numeric_limits<std::size_t>::max()};
    quorvane::MAX_ED_LEN = ED_LIMITS[(control / 10) % 4];
    const std::size_t depth = DEPTHS[(control / 40) % 4];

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
            while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
            while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
            if (!item.empty()) {
                std::string cut(item);
                for (char& c : cut) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
                cuts->push_back(std::move(cut));
            }
            list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        }
    }
    static const char* const METHODS[] = {"autocorr", "classic", "both", "classic", "both"};
    const std::string method = METHODS[mode];

    if (cuts && cuts->empty()) {
        // An empty list under the classic method is refused, and nothing is decomposed.
        try {
            run(method, rest, cuts, depth, verbose);
        } catch (const quorvane::ProcessError& e) {
            require(std::string_view(e.what()) == "No cut sequences provided", "empty cut list message");
            return 0;
        }
        fail("an empty cut list was accepted");
    }

    const quorvane::ArrayResult first = run(method, rest, cuts, depth, verbose);
    check_result(first, rest, method, cuts);
    // The second call flips --verbose: verbose runs take other paths through the merge stages,
    // and must still give the same result.
    const quorvane::ArrayResult second = run(method, rest, cuts, depth, !verbose);
    require(same_result(first, second), "the same input gives the same result, verbose or quiet");
    return 0;
}
