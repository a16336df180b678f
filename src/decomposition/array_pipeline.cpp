#include "decomposition/array_pipeline.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <new>

#include <unicode/ustring.h>

#include "decomposition/decompose.hpp"
#include "decomposition/edit_distance.hpp"
#include "decomposition/graph_decompose.hpp"
#include "decomposition/heuristics.hpp"
#include "decomposition/multiplet_split.hpp"

namespace quorvane {
namespace {

constexpr std::string_view MONOMER = "monomer";
constexpr std::string_view FLANK = "flank";

char complement(char c) {
    switch (c) {
        case 'A': case 'a': return 'T';
        case 'C': case 'c': return 'G';
        case 'G': case 'g': return 'C';
        case 'T': case 't': return 'A';
        case 'N': case 'n': return 'N';
        default: return c;
    }
}

// Byte length of the UTF-8 character that starts at text[i]; 1 for a byte that does not begin a
// whole well-formed character, so that any byte string is reversed without losing a byte.
std::size_t utf8_char_length(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t len = lead < 0xC2 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 1;
    if (len == 1 || text.size() - i < len) return 1;
    for (std::size_t k = 1; k < len; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
    }
    return len;
}

// False for a text ICU refuses; running out of memory is not a refusal and ends the work.
bool icu_refused(UErrorCode err) {
    if (err == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    return false;
}

// Appends the upper case of `piece` (at most a few megabytes) to `out` through ICU; false when
// ICU refuses it (text that is not valid UTF-8).
bool append_unicode_upper(std::string_view piece, std::string& out) {
    const auto size = static_cast<int32_t>(piece.size());
    UErrorCode err = U_ZERO_ERROR;
    int32_t wide_len = 0;
    u_strFromUTF8(nullptr, 0, &wide_len, piece.data(), size, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return icu_refused(err);
    std::u16string wide(static_cast<std::size_t>(wide_len), u'\0');
    err = U_ZERO_ERROR;
    u_strFromUTF8(wide.data(), wide_len, nullptr, piece.data(), size, &err);
    if (U_FAILURE(err)) return icu_refused(err);
    // One UTF-16 unit upper-cases to at most three.
    std::u16string upper(wide.size() * 3 + 1, u'\0');
    err = U_ZERO_ERROR;
    const int32_t upper_len =
        u_strToUpper(upper.data(), static_cast<int32_t>(upper.size()), wide.data(), wide_len, "", &err);
    if (U_FAILURE(err)) return icu_refused(err);
    int32_t utf8_len = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &utf8_len, upper.data(), upper_len, &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return icu_refused(err);
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(utf8_len));
    err = U_ZERO_ERROR;
    u_strToUTF8(out.data() + at, utf8_len, nullptr, upper.data(), upper_len, &err);
    if (U_FAILURE(err)) return icu_refused(err);
    return true;
}

// The full Unicode upper-case mapping of the root locale through ICU; false (and `out` left
// alone) when `text` is not valid UTF-8. Long texts go in pieces cut between characters (the
// mapping looks at one character at a time), which keeps ICU's buffers small.
bool unicode_upper(std::string_view text, std::string& out) {
    constexpr std::size_t PIECE = std::size_t{1} << 24;
    std::string result;
    result.reserve(text.size());
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = std::min(text.size(), begin + PIECE);
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        if (!append_unicode_upper(text.substr(begin, end - begin), result)) return false;
        begin = end;
    }
    out = std::move(result);
    return true;
}

// Indices of the "monomer"-type monomers in array order.
std::vector<std::size_t> monomer_indices(const std::vector<MonomerRecord>& monomers) {
    std::vector<std::size_t> idx;
    for (std::size_t i = 0; i < monomers.size(); ++i) {
        if (monomers[i].type == MONOMER) idx.push_back(i);
    }
    return idx;
}

Decomposition classic_decomposition(std::string_view array, const std::optional<std::vector<std::string>>& cuts,
                                    std::size_t depth, bool verbose) {
    if (!cuts) return decompose_by_anchor_graph(array, capped_depth(array.size(), depth), verbose);
    if (cuts->empty()) throw ProcessError("No cut sequences provided");

    const std::string* best = nullptr;
    double best_score = -1.0;
    std::size_t best_mode = 0;
    for (const std::string& cut : *cuts) {
        const std::optional<CutScore> s = score_cut_sequence(array, cut);
        if (s && s->score > best_score) {
            best = &cut;
            best_score = s->score;
            best_mode = s->mode_length;
        }
    }
    if (best == nullptr) return Decomposition{{std::string(array)}, {}, {}, array.size()};
    return Decomposition{decompose_by_cut(array, *best, verbose), *best, {}, best_mode};
}

char iupac_code(bool a, bool c, bool g, bool t) {
    // Indexed by the set of bases as the bits A=1, C=2, G=4, T=8.
    static constexpr char CODES[16] = {'N', 'A', 'C', 'M', 'G', 'R', 'S', 'V',
                                       'T', 'W', 'Y', 'H', 'K', 'D', 'B', 'N'};
    return CODES[(a ? 1 : 0) | (c ? 2 : 0) | (g ? 4 : 0) | (t ? 8 : 0)];
}

double mean_of_present(const std::vector<MonomerRecord>& monomers, std::optional<std::uint64_t> MonomerRecord::*column) {
    double sum = 0.0;
    std::size_t count = 0;
    for (const MonomerRecord& m : monomers) {
        if (m.*column) {
            sum += static_cast<double>(*(m.*column));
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

}  // namespace

std::string reverse_complement(std::string_view text) {
    const std::size_t n = text.size();
    std::string out(n, '\0');
    // Characters, not bytes, are reversed: a multi-byte character keeps its byte order.
    std::size_t i = 0;
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out[n - 1 - i] = complement(text[i]);
            ++i;
            continue;
        }
        const std::size_t len = utf8_char_length(text, i);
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
    if (high >= 0x80) unicode_upper(sequence, upper);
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

std::vector<MonomerRecord> classify_monomers(std::vector<std::string> monomers,
                                             const std::vector<std::string>& labels, std::size_t period,
                                             const std::string& method) {
    const std::size_t n = monomers.size();
    std::vector<MonomerRecord> records(n);
    if (n == 0) return records;

    std::size_t min_len = 0;
    if (period != 0) {
        min_len = static_cast<std::size_t>(0.7 * static_cast<double>(period));
    } else {
        std::size_t total = 0;
        for (const std::string& m : monomers) total += m.size();
        min_len = static_cast<std::size_t>(0.7 * (static_cast<double>(total) / static_cast<double>(n)));
    }

    for (std::size_t i = 0; i < n; ++i) {
        MonomerRecord& r = records[i];
        std::optional<std::string_view> type;
        if (i < labels.size()) {
            const std::string& label = labels[i];
            if (label.find("flank") != std::string::npos) {
                type = FLANK;
            } else if (label == "no_period" || label == "no_anchor") {
                type = MONOMER;
            }
        }
        if (!type) {
            const bool is_end = i == 0 || i == n - 1;
            type = monomers[i].size() >= min_len || !is_end ? MONOMER : FLANK;
        }
        r.type = std::string(*type);
        r.sequence = std::move(monomers[i]);
        if (i < labels.size()) {
            r.source = labels[i];
        } else if (method == "classic") {
            r.source = r.type == FLANK ? "classic" : "anchor_graph";
        } else {
            r.source = "-";
        }
    }
    return records;
}

void annotate_monomers(ArrayResult& result) {
    std::vector<MonomerRecord>& ms = result.monomers;
    const std::vector<std::size_t> idx = monomer_indices(ms);

    std::optional<std::size_t> tmpl;
    if (!idx.empty()) {
        // Position k/2 of a stable sort by length is the k/2-th smallest (length, index) pair.
        std::vector<std::pair<std::size_t, std::size_t>> by_len;
        by_len.reserve(idx.size());
        for (std::size_t i : idx) by_len.emplace_back(ms[i].sequence.size(), i);
        const auto middle = by_len.begin() + static_cast<std::ptrdiff_t>(by_len.size() / 2);
        std::nth_element(by_len.begin(), middle, by_len.end());
        tmpl = middle->second;
    }

    // Every distance the columns need: to the template, and to the next "monomer" neighbour,
    // measured a bounded number at a time so that arrays of millions of monomers need no
    // per-pair bookkeeping for the whole array at once.
    constexpr std::size_t PAIRS_PER_ROUND = 4096;
    struct Slot {
        std::size_t monomer;
        bool to_template;
    };
    std::vector<Slot> slots;
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    slots.reserve(PAIRS_PER_ROUND + 2);
    pairs.reserve(PAIRS_PER_ROUND + 2);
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
    for (std::size_t i : idx) {
        if (i == *tmpl) {
            ms[i].ed_tmpl = 0;
        } else {
            slots.push_back({i, true});
            pairs.emplace_back(ms[*tmpl].sequence, ms[i].sequence);
        }
        if (i + 1 < ms.size() && ms[i + 1].type == MONOMER) {
            slots.push_back({i, false});
            pairs.emplace_back(ms[i].sequence, ms[i + 1].sequence);
        }
        if (pairs.size() >= PAIRS_PER_ROUND) measure_round();
    }
    measure_round();

    result.n_monomers = idx.size();
    result.mean_ed_tmpl = mean_of_present(ms, &MonomerRecord::ed_tmpl);
    result.mean_ed_prev = mean_of_present(ms, &MonomerRecord::ed_prev);
    result.mean_ed_next = mean_of_present(ms, &MonomerRecord::ed_next);

    double mean_len = 0.0;
    for (std::size_t i : idx) mean_len += static_cast<double>(ms[i].sequence.size());
    if (!idx.empty()) mean_len /= static_cast<double>(idx.size());
    result.ed_per_bp = mean_len > 0.0 ? result.mean_ed_prev / mean_len : 0.0;
    result.cv = 0.0;
    if (idx.size() >= 2 && mean_len > 0.0) {
        double ss = 0.0;
        for (std::size_t i : idx) {
            const double d = static_cast<double>(ms[i].sequence.size()) - mean_len;
            ss += d * d;
        }
        result.cv = std::sqrt(ss / static_cast<double>(idx.size())) / mean_len;
    }
}

Consensus compute_consensus(const std::vector<MonomerRecord>& monomers) {
    Consensus out;
    std::vector<std::string_view> seqs;
    for (const MonomerRecord& m : monomers) {
        if (m.type == MONOMER) seqs.push_back(m.sequence);
    }
    if (seqs.size() < 2) return out;
    std::vector<std::size_t> lengths;
    lengths.reserve(seqs.size());
    for (std::string_view s : seqs) lengths.push_back(s.size());
    std::sort(lengths.begin(), lengths.end());
    const std::size_t len = lengths[lengths.size() / 2];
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
    for (std::string_view s : seqs) {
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

ArrayResult process_array(const std::string& array_id, std::string_view sequence,
                          const std::optional<std::vector<std::string>>& cuts, std::size_t depth, bool verbose,
                          const std::string& method) {
    const auto start = std::chrono::steady_clock::now();
    OrientedSequence oriented = orient_sequence(sequence);
    const std::string& array = oriented.sequence;

    ArrayResult result;
    std::vector<std::string> monomers;
    std::vector<std::string> labels;
    if (method == "autocorr") {
        AutocorrDecomposition d = decompose_by_autocorrelation(array, verbose);
        monomers = std::move(d.monomers);
        labels = std::move(d.labels);
        result.period = d.period;
        result.autocorr_period = d.autocorr_period;
        result.autocorr = d.autocorr;
        result.cut_sequence = std::move(d.cut_sequence);
    } else {
        Decomposition d = classic_decomposition(array, cuts, depth, verbose);
        monomers = refine_monomers(d.monomers, d.cut_sequence, d.alternatives, verbose);
        result.period = d.period;
        result.cut_sequence = std::move(d.cut_sequence);
    }

    result.monomers = classify_monomers(std::move(monomers), labels, result.period, method);
    annotate_monomers(result);
    Consensus consensus = compute_consensus(result.monomers);
    result.consensus = std::move(consensus.consensus);
    result.consensus_iupac = std::move(consensus.consensus_iupac);
    result.conservation = std::move(consensus.conservation);

    const auto end = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
    result.time_ms = elapsed > 0 ? static_cast<std::uint64_t>(elapsed) : 0;

    if (result.autocorr) result.autocorr_excess = *result.autocorr - 0.25;
    result.array_id = array_id;
    result.method = method;
    result.array_len = sequence.size();
    result.orientation = oriented.reversed;
    return result;
}

}  // namespace quorvane
