#include "decomposition/array_pipeline.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "decomposition/classic/cuts.hpp"
#include "decomposition/shared/edit_distance.hpp"
#include "decomposition/classic/graph_decompose.hpp"
#include "decomposition/classic/refinement/heuristics.hpp"
#include "decomposition/autocorr/multiplet_split.hpp"
#include "decomposition/shared/lists.hpp"
#include "decomposition/autocorr/autocorr_method.hpp"
#include "unicode.hpp"

namespace quorvane {
namespace {

constexpr char complement(char c) {
    switch (c) {
        case 'A': case 'a': return 'T';
        case 'C': case 'c': return 'G';
        case 'G': case 'g': return 'C';
        case 'T': case 't': return 'A';
        case 'N': case 'n': return 'N';
        default: return c;
    }
}

constexpr std::array<char, 256> COMPLEMENT = [] {
    std::array<char, 256> t{};
    for (std::size_t b = 0; b < t.size(); ++b) t[b] = complement(static_cast<char>(b));
    return t;
}();

Decomposition classic_decomposition(std::string_view array, const std::optional<std::vector<std::string>>& cuts,
                                    std::size_t depth, bool verbose) {
    if (!cuts) return decompose_by_anchor_graph(array, capped_depth(array.size(), depth), verbose);
    if (cuts->empty()) throw ProcessError("No cut sequences provided");
    return decompose_at_best_cut(array, *cuts, verbose);
}

char iupac_code(bool a, bool c, bool g, bool t) {
    // Indexed by the set of bases as the bits A=1, C=2, G=4, T=8.
    static constexpr char CODES[16] = {'N', 'A', 'C', 'M', 'G', 'R', 'S', 'V',
                                       'T', 'W', 'Y', 'H', 'K', 'D', 'B', 'N'};
    return CODES[(a ? 1 : 0) | (c ? 2 : 0) | (g ? 4 : 0) | (t ? 8 : 0)];
}

double mean_of_present(const std::vector<MonomerRecord>& monomers, std::uint64_t MonomerRecord::*column) {
    double sum = 0.0;
    std::size_t count = 0;
    for (const MonomerRecord& m : monomers) {
        if (m.*column != ED_ABSENT) {
            sum += static_cast<double>(m.*column);
            ++count;
        }
    }
    return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

// edit_distance of every pair: monomer-sized pairs measured side by side, long ones one by one.
std::vector<std::uint64_t> annotation_distances(const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
    // Beyond this length the batched routine's working memory outgrows edlib's.
    constexpr std::size_t BATCH_MAX_LEN = 4096;
    std::vector<std::uint64_t> out(pairs.size(), 0);
    std::vector<std::pair<std::string_view, std::string_view>> batch;
    std::vector<std::size_t> batch_at;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const auto& [a, b] = pairs[k];
        if (a.size() > MAX_ED_LEN || b.size() > MAX_ED_LEN || std::max(a.size(), b.size()) > BATCH_MAX_LEN) {
            out[k] = edit_distance(a, b);
        } else {
            batch.push_back(pairs[k]);
            batch_at.push_back(k);
        }
    }
    const std::vector<std::uint64_t> measured = levenshtein_many(batch);
    for (std::size_t k = 0; k < measured.size(); ++k) out[batch_at[k]] = measured[k];
    return out;
}

// Index of `label` in `sources`, added when new. `last` is the index found the time before:
// neighbouring monomers nearly always share their label.
std::size_t intern_source(std::vector<std::string>& sources, std::string_view label, std::size_t& last) {
    if (last < sources.size() && sources[last] == label) return last;
    std::size_t k = 0;
    while (k < sources.size() && sources[k] != label) ++k;
    if (k == sources.size()) sources.emplace_back(label);
    last = k;
    return k;
}

// The template: the "monomer"-type monomer at position k / 2 of a stable sort by length of the
// k "monomer"-type monomers; none when k is 0.
std::optional<std::size_t> choose_template(const std::vector<MonomerRecord>& ms) {
    // Position k/2 of a stable sort by length is the k/2-th smallest (length, index) pair.
    // Sized up front: on arrays of millions of monomers a growing list would hold half as much
    // again while it moves, at the array's memory peak.
    std::vector<std::pair<std::uint64_t, std::size_t>> by_len;
    by_len.reserve(static_cast<std::size_t>(std::count_if(ms.begin(), ms.end(), is_monomer)));
    for (std::size_t i = 0; i < ms.size(); ++i) {
        if (is_monomer(ms[i])) by_len.emplace_back(ms[i].length, i);
    }
    if (by_len.empty()) return std::nullopt;
    const auto middle = by_len.begin() + static_cast<std::ptrdiff_t>(by_len.size() / 2);
    std::nth_element(by_len.begin(), middle, by_len.end());
    return middle->second;
}

// The three distance columns of the "monomer"-type monomers: to the template, and to the next
// "monomer" neighbour (stored as ed_next of the left one and ed_prev of the right one).
void measure_distances(ArrayResult& result, std::size_t tmpl) {
    std::vector<MonomerRecord>& ms = result.monomers;
    // Measured a bounded number at a time, so that arrays of millions of monomers need no
    // per-pair bookkeeping for the whole array at once.
    constexpr std::size_t PAIRS_PER_ROUND = 4096;
    struct Slot {
        std::size_t monomer;
        bool to_template;
    };
    std::vector<Slot> slots;
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    // A monomer adds at most two pairs. Sized by the array too: a round's full size is
    // 200 KB, which small arrays would take from (and give back to) the shared allocator
    // arena every time, past the threads' own caches.
    const std::size_t round_size = std::min(PAIRS_PER_ROUND, 2 * ms.size()) + 2;
    slots.reserve(round_size);
    pairs.reserve(round_size);
    const auto measure_round = [&] {
        const std::vector<std::uint64_t> distances = annotation_distances(pairs);
        for (std::size_t k = 0; k < slots.size(); ++k) {
            MonomerRecord& m = ms[slots[k].monomer];
            if (slots[k].to_template) {
                m.ed_tmpl = distances[k];
            } else {
                m.ed_next = distances[k];
                ms[slots[k].monomer + 1].ed_prev = distances[k];
            }
        }
        slots.clear();
        pairs.clear();
    };
    const std::string_view template_text = monomer_text(result, ms[tmpl]);
    for (std::size_t i = 0; i < ms.size(); ++i) {
        if (!is_monomer(ms[i])) continue;
        if (i == tmpl) {
            ms[i].ed_tmpl = 0;
        } else {
            slots.push_back({i, true});
            pairs.emplace_back(template_text, monomer_text(result, ms[i]));
        }
        if (i + 1 < ms.size() && is_monomer(ms[i + 1])) {
            slots.push_back({i, false});
            pairs.emplace_back(monomer_text(result, ms[i]), monomer_text(result, ms[i + 1]));
        }
        if (pairs.size() >= PAIRS_PER_ROUND) measure_round();
    }
    measure_round();
}

// n_monomers, the three mean distances, ed_per_bp and the coefficient of variation of the
// "monomer"-type lengths.
void summarize_monomers(ArrayResult& result) {
    const std::vector<MonomerRecord>& ms = result.monomers;
    ArrayScalars& s = result.scalars;
    std::size_t k = 0;
    double mean_len = 0.0;
    for (const MonomerRecord& m : ms) {
        if (!is_monomer(m)) continue;
        ++k;
        mean_len += static_cast<double>(m.length);
    }
    s.n_monomers = k;
    s.mean_ed_tmpl = mean_of_present(ms, &MonomerRecord::ed_tmpl);
    s.mean_ed_prev = mean_of_present(ms, &MonomerRecord::ed_prev);
    s.mean_ed_next = mean_of_present(ms, &MonomerRecord::ed_next);

    if (k > 0) mean_len /= static_cast<double>(k);
    s.ed_per_bp = mean_len > 0.0 ? s.mean_ed_prev / mean_len : 0.0;
    s.cv = 0.0;
    if (k >= 2 && mean_len > 0.0) {
        double ss = 0.0;
        for (const MonomerRecord& m : ms) {
            if (!is_monomer(m)) continue;
            const double d = static_cast<double>(m.length) - mean_len;
            ss += d * d;
        }
        s.cv = std::sqrt(ss / static_cast<double>(k)) / mean_len;
    }
}

}  // namespace

std::string reverse_complement(std::string_view text) {
    const std::size_t n = text.size();
    std::string out(n, '\0');
    // Characters, not bytes, are reversed: a multi-byte character keeps its byte order.
    std::size_t i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time through a table: DNA letters in random order would
        // otherwise mispredict a branch on almost every byte.
        if (i + 8 <= n) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                for (std::size_t k = 0; k < 8; ++k) {
                    out[n - 1 - i - k] = COMPLEMENT[static_cast<unsigned char>(text[i + k])];
                }
                i += 8;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out[n - 1 - i] = COMPLEMENT[c];
            ++i;
            continue;
        }
        // A byte that does not begin a well-formed character moves alone, so that any byte
        // string is reversed without losing a byte.
        const Utf8Step step = decode_utf8(text.substr(i));
        const std::size_t len = step.valid ? step.length : 1;
        text.copy(out.data() + (n - i - len), len, i);
        i += len;
    }
    return out;
}

OrientedSequence orient_sequence(std::string_view sequence) {
    std::string upper(sequence);
    unsigned char high = 0;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        high |= static_cast<unsigned char>(c);
    }
    // Only text beyond ASCII needs the full mapping (which may change its byte length); text
    // that is not UTF-8 keeps its other bytes as they are.
    if (high >= 0x80) upper = to_upper_unicode(sequence);
    std::size_t a = 0, t = 0, c = 0, g = 0;
    for (const char b : upper) {
        a += b == 'A';
        t += b == 'T';
        c += b == 'C';
        g += b == 'G';
    }
    const bool forward = a > t || (a == t && c > g);
    if (forward) return {std::move(upper), false};
    return {reverse_complement(upper), true};
}

std::size_t capped_depth(std::size_t length, std::size_t depth) {
    if (length > 100000) return std::min<std::size_t>(depth, 30);
    if (length > 50000) return std::min<std::size_t>(depth, 50);
    return depth;
}

void classify_monomers(ArrayResult& result, std::vector<std::string> monomers, std::vector<std::string> labels,
                       std::size_t period, Method method, std::string array) {
    result.monomers.clear();
    result.monomer_text.clear();
    result.sources.clear();
    const std::size_t n = monomers.size();
    if (n == 0) return;

    std::size_t min_len = 0;
    if (period != 0) {
        min_len = static_cast<std::size_t>(FLANK_FACTOR * static_cast<double>(period));
    } else {
        std::size_t total = 0;
        for (const std::string& m : monomers) total += m.size();
        min_len = static_cast<std::size_t>(FLANK_FACTOR * (static_cast<double>(total) / static_cast<double>(n)));
    }

    // Length, type and source of every monomer in the bits of MonomerRecord's last word, so that
    // the texts and labels can go before the records are allocated.
    struct Code {
        std::uint64_t length : 40;
        std::uint64_t flank : 1;
        std::uint64_t source : 23;
    };
    static_assert(sizeof(Code) == sizeof(std::uint64_t));
    std::vector<Code> codes(n);
    std::size_t last_source = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::optional<bool> flank;
        if (i < labels.size()) {
            const std::string& label = labels[i];
            if (label.find("flank") != std::string::npos) {
                flank = true;
            } else if (label == "no_period" || label == "no_anchor") {
                flank = false;
            }
        }
        if (!flank) {
            const bool is_end = i == 0 || i == n - 1;
            flank = monomers[i].size() < min_len && is_end;
        }
        std::string_view source = "-";
        if (i < labels.size()) {
            source = labels[i];
        } else if (method == Method::classic) {
            source = *flank ? "classic" : "anchor_graph";
        }
        const std::uint64_t length = monomers[i].size();
        if (length > MONOMER_LENGTH_MAX) throw std::length_error("monomer longer than a record can hold");
        const std::uint64_t source_index = intern_source(result.sources, source, last_source);
        if (source_index >= MONOMER_SOURCES_MAX) {
            throw std::length_error("more source labels than a record can hold");
        }
        codes[i] = Code{length, *flank ? 1U : 0U, source_index};
    }
    labels = std::vector<std::string>();

    if (joins_back(monomers, array)) {
        result.monomer_text = std::move(array);
    } else {
        std::size_t total = 0;
        for (const std::string& m : monomers) total += m.size();
        result.monomer_text.reserve(total);
        for (const std::string& m : monomers) result.monomer_text.append(m);
    }
    array = std::string();
    monomers = std::vector<std::string>();

    result.monomers.resize(n);
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < n; ++i) {
        MonomerRecord& r = result.monomers[i];
        r.offset = offset;
        r.length = codes[i].length;
        r.flank = codes[i].flank;
        r.source = codes[i].source;
        offset += r.length;
    }
}

void annotate_monomers(ArrayResult& result) {
    const std::optional<std::size_t> tmpl = choose_template(result.monomers);
    if (tmpl) measure_distances(result, *tmpl);
    summarize_monomers(result);
}

Consensus compute_consensus(const ArrayResult& result) {
    Consensus out;
    // Only the lengths are listed: the texts are read from the records, so that arrays of
    // millions of monomers hold no second list of them.
    std::vector<std::size_t> lengths;
    lengths.reserve(static_cast<std::size_t>(std::count_if(result.monomers.begin(), result.monomers.end(), is_monomer)));
    for (const MonomerRecord& m : result.monomers) {
        if (is_monomer(m)) lengths.push_back(m.length);
    }
    if (lengths.size() < 2) return out;
    const auto median = lengths.begin() + static_cast<std::ptrdiff_t>(lengths.size() / 2);
    std::nth_element(lengths.begin(), median, lengths.end());
    const std::size_t len = *median;
    std::vector<std::size_t>().swap(lengths);
    if (len == 0) return out;

    // counts[j * 4 + b]: base b (A, C, G, T) in column j.
    std::vector<std::uint32_t> counts(len * 4, 0);
    static constexpr auto BASE_INDEX = [] {
        std::array<std::int8_t, 256> t{};
        t.fill(-1);
        t['A'] = t['a'] = 0;
        t['C'] = t['c'] = 1;
        t['G'] = t['g'] = 2;
        t['T'] = t['t'] = 3;
        return t;
    }();
    for (const MonomerRecord& m : result.monomers) {
        if (!is_monomer(m)) continue;
        const std::string_view s = monomer_text(result, m);
        const std::size_t upto = std::min(len, s.size());
        for (std::size_t j = 0; j < upto; ++j) {
            const std::int8_t b = BASE_INDEX[static_cast<unsigned char>(s[j])];
            if (b >= 0) ++counts[j * 4 + static_cast<std::size_t>(b)];
        }
    }

    out.consensus.reserve(len);
    out.consensus_iupac.reserve(len);
    out.conservation.reserve(len);
    static constexpr char BASES[4] = {'A', 'C', 'G', 'T'};
    for (std::size_t j = 0; j < len; ++j) {
        const std::uint32_t* c = &counts[j * 4];
        const std::uint64_t valid = std::uint64_t{c[0]} + c[1] + c[2] + c[3];
        if (valid == 0) {
            out.consensus.push_back('N');
            out.consensus_iupac.push_back('N');
            out.conservation.push_back('0');
            continue;
        }
        int best = 0;
        for (int b = 1; b < 4; ++b) {
            if (c[b] >= c[best]) best = b;
        }
        out.consensus.push_back(BASES[best]);
        const double frac = std::min(10.0 * static_cast<double>(c[best]) / static_cast<double>(valid), 9.99);
        out.conservation.push_back(static_cast<char>('0' + static_cast<int>(frac)));
        const auto threshold = std::max<std::uint64_t>(static_cast<std::uint64_t>(0.2 * static_cast<double>(valid)), 1);
        out.consensus_iupac.push_back(iupac_code(c[0] >= threshold, c[1] >= threshold, c[2] >= threshold,
                                                 c[3] >= threshold));
    }
    return out;
}

ArrayResult process_array(const std::string& array_id, std::string_view sequence, const ArraySettings& settings) {
    const Method method = settings.method;
    const bool verbose = settings.verbose;
    const auto start = std::chrono::steady_clock::now();
    OrientedSequence oriented = orient_sequence(sequence);
    const std::string& array = oriented.sequence;

    ArrayResult result;
    std::vector<std::string> monomers;
    std::vector<std::string> labels;
    if (method == Method::autocorr) {
        AutocorrDecomposition d = decompose_by_autocorrelation(array, verbose);
        monomers = std::move(d.monomers);
        labels = std::move(d.labels);
        result.scalars.period = d.period;
        result.scalars.autocorr_period = d.autocorr_period;
        result.scalars.autocorr = d.autocorr;
        result.cut_sequence = std::move(d.cut_sequence);
    } else {
        Decomposition d = classic_decomposition(array, settings.cuts, settings.depth, verbose);
        monomers = refine_monomers(std::move(d.monomers), d.cut_sequence, d.alternatives, verbose);
        result.scalars.period = d.period;
        result.cut_sequence = std::move(d.cut_sequence);
    }

    // The oriented text is kept as the monomer text when the monomers join back to it.
    classify_monomers(result, std::move(monomers), std::move(labels), result.scalars.period, method,
                      std::move(oriented.sequence));
    annotate_monomers(result);
    Consensus consensus = compute_consensus(result);
    result.consensus = std::move(consensus.consensus);
    result.consensus_iupac = std::move(consensus.consensus_iupac);
    result.conservation = std::move(consensus.conservation);

    const auto end = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
    result.scalars.time_ms = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;

    if (result.scalars.autocorr) result.scalars.autocorr_excess = *result.scalars.autocorr - 0.25;
    result.array_id = array_id;
    result.method = method_text(method);
    result.scalars.array_len = sequence.size();
    result.scalars.orientation = oriented.reversed;
    return result;
}

}  // namespace quorvane
