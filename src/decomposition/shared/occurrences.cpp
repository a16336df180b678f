#include "decomposition/shared/occurrences.hpp"

#include <string.h>

#include <array>
#include <cstdint>

#include "decomposition/shared/bases.hpp"

namespace quorvane {
namespace {

// Up to eight k-mers of one length k (1 to 32 letters A/C/G/T) as numbers, searched together.
struct KmerBlock {
    static constexpr std::size_t SIZE = 8;
    std::size_t k = 0;
    std::uint64_t mask = 0;
    std::array<std::uint64_t, SIZE> target{};  // unused slots hold a value no window has
    std::array<std::size_t, SIZE> kmer{};      // index into the list of k-mers
    std::array<std::size_t, SIZE> next_start{};  // scan state: where each k-mer's next match may begin
    std::array<std::uint64_t, 64> filter{};    // bit kmer_filter_bit(target) set for every target
    std::size_t size = 0;
};

// A 12-bit hash of a window: a cheap test that rules out almost every position.
inline std::size_t kmer_filter_bit(std::uint64_t window) {
    return static_cast<std::size_t>((window * 0x9E3779B97F4A7C15ULL) >> 52);
}

// The k-mers of 1 to 32 letters A/C/G/T put into blocks of up to eight of one length; the
// others (longer, other letters) are searched one by one right away into `out`.
std::vector<KmerBlock> pack_kmers(std::string_view sequence, const std::vector<std::string_view>& kmers,
                                  std::vector<std::vector<std::size_t>>& out) {
    std::vector<KmerBlock> blocks;
    std::array<std::ptrdiff_t, 33> open_block;  // the block still taking k-mers of each length
    open_block.fill(-1);
    for (std::size_t j = 0; j < kmers.size(); ++j) {
        const std::string_view kmer = kmers[j];
        bool acgt = !kmer.empty() && kmer.size() <= 32;
        std::uint64_t target = 0;
        for (std::size_t i = 0; acgt && i < kmer.size(); ++i) {
            const std::uint8_t code = BASE_CODE[static_cast<unsigned char>(kmer[i])];
            acgt = code < 4;
            target = (target << 2) | (code & 3);
        }
        if (!acgt) {
            if (!kmer.empty()) out[j] = find_occurrences(sequence, kmer);
            continue;
        }
        const std::size_t k = kmer.size();
        if (open_block[k] < 0 || blocks[static_cast<std::size_t>(open_block[k])].size == KmerBlock::SIZE) {
            KmerBlock b;
            b.k = k;
            b.mask = k == 32 ? ~std::uint64_t{0} : (std::uint64_t{1} << (2 * k)) - 1;
            b.target.fill(k == 32 ? 0 : ~std::uint64_t{0});  // above the mask: never equal
            open_block[k] = static_cast<std::ptrdiff_t>(blocks.size());
            blocks.push_back(b);
        }
        KmerBlock& b = blocks[static_cast<std::size_t>(open_block[k])];
        if (k == 32 && b.size == 0) b.target.fill(target);  // a 32-letter block pads with its first k-mer
        b.target[b.size] = target;
        b.kmer[b.size] = j;
        const std::size_t bit = kmer_filter_bit(target);
        b.filter[bit >> 6] |= std::uint64_t{1} << (bit & 63);
        ++b.size;
    }
    return blocks;
}

// One scan of the array with a rolling code of its last 32 letters, appending to `out` the
// non-overlapping occurrences of every k-mer of the blocks, left to right.
void scan_for_blocks(std::string_view sequence, std::vector<KmerBlock>& blocks,
                     std::vector<std::vector<std::size_t>>& out) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(sequence.data());
    std::uint64_t code = 0;  // the last 32 letters, the latest in the low bits
    std::size_t valid = 0;   // A/C/G/T letters since the last other byte
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        const std::uint8_t c = BASE_CODE[bytes[i]];
        code = (code << 2) | (c & 3);
        valid = c < 4 ? valid + 1 : 0;
        for (KmerBlock& b : blocks) {
            if (valid < b.k) continue;
            const std::uint64_t window = code & b.mask;
            const std::size_t bit = kmer_filter_bit(window);
            if (((b.filter[bit >> 6] >> (bit & 63)) & 1) == 0) continue;
            const std::size_t start = i + 1 - b.k;
            for (std::size_t t = 0; t < b.size; ++t) {
                // Non-overlapping: a match must begin behind the previous one.
                if (b.target[t] == window && start >= b.next_start[t]) {
                    out[b.kmer[t]].push_back(start);
                    b.next_start[t] = start + b.k;
                }
            }
        }
    }
}

}  // namespace

std::size_t find_substring(std::string_view text, std::string_view needle, std::size_t from) {
    if (from > text.size() || needle.size() > text.size() - from) return std::string_view::npos;
    if (needle.empty()) return from;
    // glibc's memmem is a two-way search: linear time, fast on long arrays.
    const void* hit = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
    if (hit == nullptr) return std::string_view::npos;
    return static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

std::vector<std::size_t> find_occurrences(std::string_view text, std::string_view cut) {
    std::vector<std::size_t> starts;
    if (cut.empty()) return starts;
    std::size_t pos = find_substring(text, cut, 0);
    while (pos != std::string_view::npos) {
        starts.push_back(pos);
        pos = find_substring(text, cut, pos + cut.size());
    }
    return starts;
}

std::vector<std::size_t> kmer_occurrences(std::string_view sequence, std::string_view kmer) {
    return std::move(kmer_occurrences_many(sequence, {kmer}).front());
}

std::vector<std::vector<std::size_t>> kmer_occurrences_many(std::string_view sequence,
                                                            const std::vector<std::string_view>& kmers) {
    std::vector<std::vector<std::size_t>> out(kmers.size());
    std::vector<KmerBlock> blocks = pack_kmers(sequence, kmers, out);
    if (!blocks.empty()) scan_for_blocks(sequence, blocks, out);
    return out;
}

}  // namespace quorvane
