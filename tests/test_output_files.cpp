#include <algorithm>
#include <cstdint>
#include <limits>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "driver/output/output_files.hpp"
#include "e2e_util.hpp"
#include "overlay_mount.hpp"
#include "result_util.hpp"

namespace quorvane {
namespace {

// A hand-made monomer: text, type, source and the three distances.
struct Monomer {
    std::string sequence, type, source;
    std::optional<std::uint64_t> ed_tmpl, ed_prev, ed_next;
};

void set_monomers(ArrayResult& r, const std::vector<Monomer>& monomers) {
    r.monomers.clear();
    r.monomer_text.clear();
    r.sources.clear();
    for (const Monomer& m : monomers) {
        test::add_monomer(r, m.sequence, m.type, m.source, m.ed_tmpl, m.ed_prev, m.ed_next);
    }
}

// An autocorrelation-method array with a flank, a consensus and the reverse orientation.
ArrayResult autocorr_array() {
    ArrayResult r;
    r.scalars.autocorr_period = 10;
    r.scalars.autocorr = 0.61234;
    r.scalars.autocorr_excess = 0.36234;
    r.scalars.time_ms = 1234;
    r.array_id = "chr1_100_200";
    set_monomers(r, {{"GGA", "flank", "left_flank", {}, {}, {}},
                     {"ACGTACGTAA", "monomer", "anchor", 0, {}, 1},
                     {"ACGTACGTAT", "monomer", "split_2x", 1, 1, 2},
                     {"ACGTACGTT", "monomer", "split_2x", 2, 2, {}}});
    r.cut_sequence = "ACGT";
    r.method = "autocorr";
    r.consensus = "ACGTACGTAA";
    r.consensus_iupac = "ACGTACGTAW";
    r.conservation = "9999999965";
    r.scalars.period = 10;
    r.scalars.array_len = 32;
    r.scalars.n_monomers = 3;
    r.scalars.ed_per_bp = 0.15517;
    r.scalars.cv = 0.0471;
    r.scalars.mean_ed_tmpl = 1.0;
    r.scalars.mean_ed_prev = 1.5;
    r.scalars.mean_ed_next = 1.5;
    r.scalars.orientation = true;
    return r;
}

// A classic-method array without a cut, a period of 0 and a single monomer.
ArrayResult classic_array() {
    ArrayResult r;
    r.array_id = "array7";
    set_monomers(r, {{"ACGTA", "monomer", "anchor_graph", 0, {}, {}}});
    r.method = "classic";
    r.scalars.array_len = 5;
    r.scalars.n_monomers = 1;
    return r;
}

// A monomer of length 0 and a distance that was not computed.
ArrayResult odd_array() {
    ArrayResult r;
    r.scalars.time_ms = 1500;
    r.array_id = "chr2_5";
    set_monomers(r, {{"", "monomer", "-", 3, {}, 4}, {"ACGT", "monomer", "-", ED_NOT_COMPUTED, 4, {}}});
    r.method = "both";
    r.consensus = "ACGT";
    r.consensus_iupac = "ACGT";
    r.conservation = "5555";
    r.scalars.period = 4;
    r.scalars.array_len = 4;
    r.scalars.n_monomers = 2;
    r.scalars.ed_per_bp = 2.0;
    r.scalars.cv = 1.0;
    r.scalars.mean_ed_tmpl = 0.25;  // a tie at one decimal: to even
    r.scalars.mean_ed_prev = 4.0;
    r.scalars.mean_ed_next = 0.35;  // just below the tie in binary
    return r;
}

using e2e::DETAIL_HEADER;
using e2e::TIMINGS_HEADER;

struct Written {
    std::string decomposed_fasta, monomer_table, lengths, timings;
};

Written write_arrays(std::vector<ArrayResult> arrays) {
    e2e::TempDir dir;
    const std::string prefix = dir.file("p");
    OutputFiles files = open_output_files(prefix);
    for (ArrayResult& r : arrays) write_array_lines(files, pack_result(std::move(r)));
    close_output_files(files);
    return Written{e2e::read_file(prefix + ".decomposed.fasta"), e2e::read_file(prefix + ".monomers.tsv"),
                   e2e::read_file(prefix + ".lengths"), e2e::read_file(prefix + ".timings.tsv")};
}

// A result in which every field differs from its default, so that a field lost on its way
// through packing shows. The bindings name every field of both records: a field added to either
// stops this from compiling until it is named, set and checked here too.
ArrayResult every_field_set() {
    ArrayResult r = autocorr_array();
    auto& [scalars, array_id, monomers, monomer_text, sources, cut_sequence, method, consensus, consensus_iupac,
           conservation] = r;
    auto& [autocorr_period, autocorr, autocorr_excess, time_ms, period, array_len, n_monomers, ed_per_bp, cv,
           mean_ed_tmpl, mean_ed_prev, mean_ed_next, orientation] = scalars;
    const auto all_set = [](const auto&... fields) {
        return (... && (fields != std::remove_cvref_t<decltype(fields)>{}));
    };
    EXPECT_TRUE(all_set(array_id, monomers, monomer_text, sources, cut_sequence, method, consensus, consensus_iupac,
                        conservation));
    EXPECT_TRUE(all_set(autocorr_period, autocorr, autocorr_excess, time_ms, period, array_len, n_monomers, ed_per_bp,
                        cv, mean_ed_tmpl, mean_ed_prev, mean_ed_next, orientation));
    return r;
}

// The ArrayResult that `p` was packed from, rebuilt from its head and its monomers.
ArrayResult unpack_result(const PackedResult& p) {
    const PackedHead& h = p.head;
    ArrayResult r;
    r.scalars = h.scalars;
    r.array_id = h.array_id;
    r.monomer_text = h.monomer_text;
    r.sources.assign(h.sources.begin(), h.sources.end());
    r.cut_sequence = h.cut_sequence;
    r.method = h.method;
    r.consensus = h.consensus;
    r.consensus_iupac = h.consensus_iupac;
    r.conservation = h.conservation;
    std::uint64_t offset = 0;
    for_each_monomer(p, [&](std::size_t, const PackedMonomer& m) {
        MonomerRecord record;
        record.offset = offset;
        record.length = m.sequence.size();
        record.flank = m.type == "flank" ? 1 : 0;
        record.source = static_cast<std::uint64_t>(std::find(h.sources.begin(), h.sources.end(), m.source) - h.sources.begin());
        record.ed_tmpl = m.ed_tmpl.value_or(ED_ABSENT);
        record.ed_prev = m.ed_prev.value_or(ED_ABSENT);
        record.ed_next = m.ed_next.value_or(ED_ABSENT);
        r.monomers.push_back(record);
        offset += m.sequence.size();
    });
    return r;
}

// Packing keeps every field of the result, each text in its place in the one buffer, and
// outlives the result it was packed from.
TEST(PackResult, RoundTripKeepsEveryField) {
    const ArrayResult original = every_field_set();
    ArrayResult r = original;
    const PackedResult p = pack_result(std::move(r));
    r = ArrayResult{};
    const ArrayResult unpacked = unpack_result(p);
    EXPECT_TRUE(unpacked.scalars == original.scalars);
    EXPECT_TRUE(unpacked == original);
}

// Packing keeps every monomer field, small and large values alike, also across parts.
TEST(PackResult, KeepsEveryMonomerField) {
    std::vector<Monomer> many;
    for (std::size_t i = 0; i < 2 * PART_MONOMERS_MAX + 5; ++i) {
        many.push_back({std::string(1 + i % 3, 'C'), i % 2 == 0 ? "monomer" : "flank", i % 5 == 0 ? "a" : "b", i, {},
                        i * 1000});
    }
    // Parts also end after a megabyte of text.
    std::vector<Monomer> long_texts(3, Monomer{std::string(PART_TEXT_BYTES, 'G'), "monomer", "-", 1, 2, 3});
    const std::vector<std::vector<Monomer>> cases = {
        {{"GGA", "flank", "left_flank", {}, {}, {}}, {"ACGT", "monomer", "anchor", 0, {}, 7},
         {"", "monomer", "split_2x", ED_NOT_COMPUTED, 7, {}}, {"TT", "flank", "right_flank", {}, {}, {}}},
        {{"AC", "monomer", "-", 4294967294ULL, {}, 4294967296ULL},
         {"ACGT", "monomer", "-", ED_NOT_COMPUTED, 18446744073709551614ULL, {}},
         {std::string(300, 'A'), "monomer", "-", 127, 128, 16383}},
        {},
        many,
        long_texts,
    };
    for (const std::vector<Monomer>& monomers : cases) {
        ArrayResult r;
        r.array_id = "x";
        set_monomers(r, monomers);
        const PackedResult p = pack_result(std::move(r));
        ASSERT_EQ(monomer_count(p), monomers.size());
        ASSERT_FALSE(p.parts.empty());
        if (&monomers == &cases[3] || &monomers == &cases[4]) {
            EXPECT_EQ(p.parts.size(), 3u);
        }
        std::size_t visited = 0;
        for_each_monomer(p, [&](std::size_t i, const PackedMonomer& m) {
            ASSERT_EQ(i, visited++);
            EXPECT_EQ(m.sequence, monomers[i].sequence);
            EXPECT_EQ(m.ed_tmpl, monomers[i].ed_tmpl);
            EXPECT_EQ(m.ed_prev, monomers[i].ed_prev);
            EXPECT_EQ(m.ed_next, monomers[i].ed_next);
            EXPECT_EQ(m.type, monomers[i].type);
            EXPECT_EQ(m.source, monomers[i].source);
        });
        EXPECT_EQ(visited, monomers.size());
    }
}

TEST(OutputFiles, HeadersOnlyWithoutArrays) {
    const Written w = write_arrays({});
    EXPECT_EQ(w.decomposed_fasta, "");
    EXPECT_EQ(w.monomer_table, DETAIL_HEADER);
    EXPECT_EQ(w.lengths, "");
    EXPECT_EQ(w.timings, TIMINGS_HEADER);
}

TEST(OutputFiles, EveryRowTypeOfHandMadeArrays) {
    const Written w = write_arrays({autocorr_array(), classic_array(), odd_array()});
    EXPECT_EQ(w.monomer_table,
              std::string(DETAIL_HEADER) +
                  "chr1_100_200\tpred_array\t3\t32\tautocorr\t0.3623\t0\t0\t10\t0.6123\t3\t0\t0\t-\trev\t-\n"
                  "chr1_100_200\tflank\t0\t3\tleft_flank\t0\t0\t0\t10\t0.0000\t1\t0.0000\t0.7000\tACGT\trev\tGGA\n"
                  "chr1_100_200\tmonomer\t1\t10\tanchor\t0\t0\t1\t10\t0.0000\t1\t0.0000\t0.0000\tACGT\trev\tACGTACGTAA\n"
                  "chr1_100_200\tmonomer\t2\t10\tsplit_2x\t1\t1\t2\t10\t0.1000\t1\t0.1000\t0.0000\tACGT\trev\tACGTACGTAT\n"
                  "chr1_100_200\tmonomer\t3\t9\tsplit_2x\t2\t2\t0\t10\t0.2222\t1\t0.2222\t0.1000\tACGT\trev\tACGTACGTT\n"
                  "chr1_100_200\tarray\t3\t32\tautocorr\t1.0\t1.5\t1.5\t10\t0.6123\t3\t0.1552\t0.0471\tACGT\trev\t-\n"
                  "chr1_100_200\tconsensus\t3\t10\t9999999965\t8\t2\t1\t10\t0.6123\t3\t0.1552\t0.0471\tACGTACGTAW\trev\t"
                  "ACGTACGTAA\n"
                  "array7\tpred_array\t-\t5\tclassic\t0\t0\t0\t0\t-\t-\t0\t0\t-\tfwd\t-\n"
                  "array7\tmonomer\t0\t5\tanchor_graph\t0\t0\t0\t0\t0.0000\t1\t0.0000\t0.0000\t\tfwd\tACGTA\n"
                  "array7\tarray\t1\t5\tclassic\t0.0\t0.0\t0.0\t0\t-\t1\t0.0000\t0.0000\t\tfwd\t-\n"
                  "chr2_5\tpred_array\t1\t4\tboth\t0\t0\t0\t0\t-\t1\t0\t0\t-\tfwd\t-\n"
                  "chr2_5\tmonomer\t0\t0\t-\t3\t0\t4\t4\t0.0000\t1\t0.0000\t1.0000\t\tfwd\t\n"
                  "chr2_5\tmonomer\t1\t4\t-\t9223372036854775807\t4\t0\t4\t2305843009213693952.0000\t1\t1.0000\t0.0000\t\t"
                  "fwd\tACGT\n"
                  "chr2_5\tarray\t2\t4\tboth\t0.2\t4.0\t0.3\t4\t-\t2\t2.0000\t1.0000\t\tfwd\t-\n"
                  "chr2_5\tconsensus\t2\t4\t5555\t0\t4\t0\t4\t-\t2\t2.0000\t1.0000\tACGT\tfwd\tACGT\n");
    EXPECT_EQ(w.decomposed_fasta,
              ">chr1_100_200 cut=ACGT orientation=rev n_monomers=3 period=10 method=autocorr\n"
              "GGA ACGTACGTAA ACGTACGTAT ACGTACGTT\n"
              ">array7 cut= orientation=fwd n_monomers=1 period=0 method=classic\n"
              "ACGTA\n"
              ">chr2_5 cut= orientation=fwd n_monomers=2 period=4 method=both\n"
              " ACGT\n");
    EXPECT_EQ(w.lengths,
              ">chr1_100_200 cut=ACGT orientation=rev n_monomers=3 period=10 method=autocorr\n"
              "3 10 10 9\n"
              ">array7 cut= orientation=fwd n_monomers=1 period=0 method=classic\n"
              "5\n"
              ">chr2_5 cut= orientation=fwd n_monomers=2 period=4 method=both\n"
              "0 4\n");
    EXPECT_EQ(w.timings, std::string(TIMINGS_HEADER) +
                             "chr1_100_200\t32\t3\t1.234\n"
                             "array7\t5\t1\t0.000\n"
                             "chr2_5\t4\t2\t1.500\n");
}

TEST(OutputFiles, ManyMonomersPassThroughTheBuffer) {
    ArrayResult r = classic_array();
    std::vector<Monomer> monomers;
    std::string joined;
    std::string lengths;
    for (int i = 0; i < 5000; ++i) {
        // One row longer than the file buffer, the others a few dozen bytes.
        std::string text(i == 2500 ? OUTPUT_BUFFER_SIZE + 100 : static_cast<std::size_t>(1 + i % 37), "ACGT"[i % 4]);
        joined += (i > 0 ? " " : "") + text;
        lengths += (i > 0 ? " " : "") + std::to_string(text.size());
        monomers.push_back({text, "monomer", "anchor_graph", {}, {}, {}});
    }
    set_monomers(r, monomers);
    const Written w = write_arrays({r});
    const std::string long_row = "array7\tmonomer\t2500\t8292\tanchor_graph\t0\t0\t0\t0\t0.0000\t1\t0.0000\t0.0000\t\tfwd\t" +
                                 std::string(OUTPUT_BUFFER_SIZE + 100, 'A') + "\narray7\tmonomer\t2501\t23\t";
    EXPECT_NE(w.monomer_table.find(long_row), std::string::npos);
    EXPECT_EQ(std::count(w.monomer_table.begin(), w.monomer_table.end(), '\n'), 1 + 1 + 5000 + 1);
    EXPECT_EQ(w.decomposed_fasta, ">array7 cut= orientation=fwd n_monomers=1 period=0 method=classic\n" + joined + "\n");
    EXPECT_EQ(w.lengths, ">array7 cut= orientation=fwd n_monomers=1 period=0 method=classic\n" + lengths + "\n");
}

// The widest rows: monomers of length 1, every distance at the not-computed value or at the
// largest that can be stored, the largest period, and reals of every size in the summary rows.
// The lines of a part are written straight into room reserved for all of them: they must come
// out whole and within it, and within what part_lines_size says they take.
TEST(OutputFiles, WidestRowsFitTheirRoom) {
    const struct {
        std::uint64_t distance;
        std::string digits, ratio;
    } cases[] = {
        {ED_NOT_COMPUTED, "9223372036854775807", "9223372036854775808.0000"},
        {ED_ABSENT - 1, "18446744073709551614", "18446744073709551616.0000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digits);
        ArrayResult r;
        r.array_id = "w";
        r.method = "classic";
        r.consensus = r.consensus_iupac = r.conservation = "A";
        ArrayScalars& s = r.scalars;
        s.period = SIZE_MAX;
        s.time_ms = UINT64_MAX;
        s.autocorr = s.autocorr_excess = s.mean_ed_tmpl = s.cv = -std::numeric_limits<double>::max();
        s.mean_ed_prev = s.ed_per_bp = std::numeric_limits<double>::max();
        s.mean_ed_next = std::numeric_limits<double>::denorm_min();
        // One monomer more than a part holds: part 0 ends with its last monomer row.
        for (std::size_t i = 0; i <= PART_MONOMERS_MAX; ++i) {
            test::add_monomer(r, "A", "monomer", "-", c.distance, c.distance, c.distance);
        }
        s.array_len = s.n_monomers = PART_MONOMERS_MAX + 1;
        const PackedResult packed = pack_result(std::move(r));
        ASSERT_EQ(packed.parts.size(), 2U);
        for (std::size_t part = 0; part < packed.parts.size(); ++part) {
            SCOPED_TRACE(part);
            ArrayLines lines;
            format_array_part(lines, packed, part);
            for (const LineBuffer& buffer : lines) EXPECT_LE(buffer.size, buffer.capacity);
            EXPECT_LE(lines_size(lines), part_lines_size(packed, part, LineWidth::widest));
            if (part > 0) continue;
            const std::string text(line_text(lines[MONOMER_TABLE]));
            const auto row = [&](std::size_t i) {
                return "w\tmonomer\t" + std::to_string(i) + "\t1\t-\t" + c.digits + "\t" + c.digits + "\t" +
                       c.digits + "\t18446744073709551615\t" + c.ratio + "\t1\t" + c.ratio + "\t1.0000\t\tfwd\tA\n";
            };
            EXPECT_TRUE(text.ends_with(row(PART_MONOMERS_MAX - 1)));
            EXPECT_NE(text.find(row(0)), std::string::npos);
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + static_cast<std::ptrdiff_t>(PART_MONOMERS_MAX));
        }
    }
}

TEST(OutputFiles, CreationFailuresNameTheFile) {
    e2e::TempDir dir;
    try {
        open_output_files(dir.file("missing/p"));
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to create output file: No such file or directory (os error 2)");
    }
    std::filesystem::create_directory(dir.file("p.lengths"));
    e2e::write_file(dir.file("p.monomers.tsv"), "old run\n");
    try {
        open_output_files(dir.file("p"));
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to create lengths file: Is a directory (os error 21)");
    }
    // The files opened before the failing one are left as they were; a new one stays empty.
    EXPECT_EQ(e2e::read_file(dir.file("p.monomers.tsv")), "old run\n");
    EXPECT_TRUE(e2e::exists(dir.file("p.decomposed.fasta")));
    EXPECT_FALSE(e2e::exists(dir.file("p.timings.tsv")));
}

// Each file is emptied only once all four are open and none is the input: a file that a name
// reaches under another name (here a hard link) keeps its bytes, and so do the others.
TEST(OutputFiles, NoFileIsEmptiedBeforeAllAreKnownNotToBeTheInput) {
    e2e::TempDir dir;
    const std::string input_text = ">a\nACGT\n";
    e2e::write_file(dir.file("in.fa"), input_text);
    const std::optional<FileIdentity> in = file_identity(dir.file("in.fa"));
    ASSERT_TRUE(in);
    const InputIdentity input{dir.file("in.fa"), *in};
    for (const char* suffix : {".decomposed.fasta", ".monomers.tsv", ".lengths", ".timings.tsv"}) {
        SCOPED_TRACE(suffix);
        for (const char* other : {".decomposed.fasta", ".monomers.tsv", ".lengths", ".timings.tsv"}) {
            std::filesystem::remove(dir.file(std::string("p") + other));
            e2e::write_file(dir.file(std::string("p") + other), "old run\n");
        }
        std::filesystem::remove(dir.file(std::string("p") + suffix));
        std::filesystem::create_hard_link(dir.file("in.fa"), dir.file(std::string("p") + suffix));
        try {
            open_output_files(dir.file("p"), input);
            FAIL() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Output file '" + dir.file(std::string("p") + suffix) + "' is the input file '" + dir.file("in.fa") + "'");
        }
        EXPECT_EQ(e2e::read_file(dir.file("in.fa")), input_text);
        for (const char* other : {".decomposed.fasta", ".monomers.tsv", ".lengths", ".timings.tsv"}) {
            if (std::string_view(other) == suffix) continue;
            EXPECT_EQ(e2e::read_file(dir.file(std::string("p") + other)), "old run\n") << other;
        }
    }
    // Without a clash every file is emptied, as creating it would: old content goes, devices stay.
    for (const char* suffix : {".decomposed.fasta", ".monomers.tsv", ".lengths"}) {
        std::filesystem::remove(dir.file(std::string("p") + suffix));
        e2e::write_file(dir.file(std::string("p") + suffix), "old run, longer than what replaces it\n");
    }
    std::filesystem::remove(dir.file("p.timings.tsv"));
    std::filesystem::create_symlink("/dev/null", dir.file("p.timings.tsv"));
    OutputFiles files = open_output_files(dir.file("p"), input);
    close_output_files(files);
    EXPECT_EQ(e2e::read_file(dir.file("p.decomposed.fasta")), "");
    EXPECT_EQ(e2e::read_file(dir.file("p.monomers.tsv")), e2e::DETAIL_HEADER);
    EXPECT_EQ(e2e::read_file(dir.file("p.lengths")), "");
    EXPECT_EQ(e2e::read_file(dir.file("in.fa")), input_text);
}

// Two outputs that reach one regular file fail the opening, naming both, before any file is
// emptied; devices may take several outputs.
TEST(OutputFiles, TwoOutputsInOneFile) {
    const struct {
        const char* first;   // earlier in the creation order
        const char* second;  // made a link to the first
        bool hard;
    } cases[] = {
        {".decomposed.fasta", ".monomers.tsv", false},
        {".decomposed.fasta", ".timings.tsv", true},
        {".lengths", ".timings.tsv", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        e2e::TempDir dir;
        for (const OutputFileNaming& naming : OUTPUT_FILE_NAMING) {
            if (naming.suffix != c.second) e2e::write_file(dir.file("p" + std::string(naming.suffix)), "old run\n");
        }
        const std::string first = dir.file(std::string("p") + c.first);
        const std::string second = dir.file(std::string("p") + c.second);
        if (c.hard) {
            std::filesystem::create_hard_link(first, second);
        } else {
            std::filesystem::create_symlink(first, second);
        }
        try {
            open_output_files(dir.file("p"));
            FAIL() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Output files '" + first + "' and '" + second + "' are the same file");
        }
        for (const OutputFileNaming& naming : OUTPUT_FILE_NAMING) {
            EXPECT_EQ(e2e::read_file(dir.file("p" + std::string(naming.suffix))), "old run\n") << naming.suffix;
        }
    }
    e2e::TempDir dir;
    for (const char* suffix : {".decomposed.fasta", ".lengths", ".timings.tsv"}) {
        std::filesystem::create_symlink("/dev/null", dir.file(std::string("p") + suffix));
    }
    OutputFiles files = open_output_files(dir.file("p"));
    close_output_files(files);
    EXPECT_EQ(e2e::read_file(dir.file("p.monomers.tsv")), e2e::DETAIL_HEADER);
}

// One file or two: the same device and inode that the names show decide, or else the same file
// behind them (a layer's file behind an overlay's merged view). Where one side lies on an
// overlay whose folders cannot be seen, a regular file with the same inode number, size, change
// time, mode and link count on another device is the same file seen through the overlay.
// Nothing less matches.
TEST(OutputFiles, SameFileRule) {
    // A file on device 1: of an overlay's upper or lower folder, or of no overlay.
    const FileIdentity plain{.device = 1, .inode = 42, .mode = S_IFREG | 0644, .links = 1, .size = 30'000'000,
                             .change_sec = 1'700'000'000, .change_nsec = 123'456'789, .file = FileKey{1, 42},
                             .unseen_overlay = false};
    const auto with = [](FileIdentity id, auto change) {
        change(id);
        return id;
    };
    // The merged view of `plain` through an overlay whose folders cannot be seen.
    const FileIdentity unseen = with(plain, [](FileIdentity& id) {
        id.device = 2;
        id.file.reset();
        id.unseen_overlay = true;
    });
    // Views through overlays whose folders are seen: the merged name shows device 2 and, for a
    // file copied up from the lower folder, keeps the lower file's inode number 42 (the upper
    // file is 1/50). Reading a lower file reaches it; writing it copies it up into a new file.
    const FileIdentity copied_up_view = with(unseen, [](FileIdentity& id) {
        id.unseen_overlay = false;
        id.file = FileKey{1, 50};
    });
    const FileIdentity copy = with(plain, [](FileIdentity& id) { id.inode = 50; id.file = FileKey{1, 50}; });
    const FileIdentity lower_read = with(copied_up_view, [](FileIdentity& id) { id.file = FileKey{1, 42}; });
    const FileIdentity lower_written = with(copied_up_view, [](FileIdentity& id) { id.file.reset(); });
    const auto as_device = [](FileIdentity& id) { id.mode = S_IFCHR | 0666; };
    const struct {
        const char* name;
        FileIdentity a, b;
        bool same;
    } cases[] = {
        {"one name twice", plain, plain, true},
        {"same device and inode, whatever the rest",
         plain, with(plain, [](FileIdentity& id) { id.size = 0; id.change_nsec = 0; id.links = 2; }), true},
        {"same device, another inode", plain, with(plain, [](FileIdentity& id) { id.inode = 43; }), false},
        {"an upper file and its merged view, folders out of sight", plain, unseen, true},
        {"the merged view and its upper file, folders out of sight", unseen, plain, true},
        {"views through two overlays out of sight", unseen, with(unseen, [](FileIdentity& id) { id.device = 3; }), true},
        {"another device without an overlay (a snapshot, a copied file system)",
         plain, with(unseen, [](FileIdentity& id) { id.unseen_overlay = false; }), false},
        {"change time a nanosecond apart", plain, with(unseen, [](FileIdentity& id) { ++id.change_nsec; }), false},
        {"change time a second apart", plain, with(unseen, [](FileIdentity& id) { ++id.change_sec; }), false},
        {"another size", plain, with(unseen, [](FileIdentity& id) { ++id.size; }), false},
        {"another inode number", plain, with(unseen, [](FileIdentity& id) { ++id.inode; }), false},
        {"another mode", plain, with(unseen, [](FileIdentity& id) { id.mode = S_IFREG | 0600; }), false},
        {"another link count", plain, with(unseen, [](FileIdentity& id) { id.links = 2; }), false},
        {"devices match only by device and inode", with(plain, as_device), with(unseen, as_device), false},
        {"one device twice", with(plain, as_device), with(plain, as_device), true},
        {"a copied-up file's merged view and its upper file", copied_up_view, copy, true},
        {"a copied-up file's upper file and its merged view", copy, copied_up_view, true},
        {"a lower file read through the merged folder and the lower file", lower_read, plain, true},
        {"a lower file and the merged name that writing copies up", plain, lower_written, false},
        {"two overlays on one lower folder, read through one and written through the other", lower_read,
         with(lower_written, [](FileIdentity& id) { id.device = 3; }), false},
        {"all but the file behind alike, folders seen", plain, with(lower_read, [](FileIdentity& id) {
             id.file = FileKey{7, 42};
         }),
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_file(c.a, c.b), c.same) << c.name;
    }
}

// A file of an overlay's upper folder reached through the upper folder and through the merged
// one (two devices; once copied up from the lower folder, the merged view keeps the lower file's
// inode number) is one file: as the input of one view and an output of the other, or as two
// outputs, it fails the opening before any file is emptied.
TEST(OutputFiles, OverlayViewsOfOneFile) {
    const std::string input_text = ">a\nACGT\n";
    const std::vector<std::string> suffixes = {".decomposed.fasta", ".monomers.tsv", ".lengths", ".timings.tsv"};
    for (const e2e::UpperOrigin origin : e2e::UPPER_ORIGINS) {
        const bool copied_up = origin == e2e::UpperOrigin::copied_up;
        SCOPED_TRACE(copied_up ? "copied up" : "made in the upper folder");
        std::vector<std::pair<std::string, std::string>> lower_files;
        if (copied_up) {
            for (const std::string& suffix : suffixes) lower_files.emplace_back("p" + suffix, "lower\n");
            lower_files.emplace_back("shared", "lower\n");
        }
        e2e::OverlayMount ov(lower_files);
        if (!ov.failure.empty()) GTEST_SKIP() << ov.failure;
        const std::string written = copied_up ? "merged/" : "upper/";
        for (const e2e::OverlayViews& v : e2e::OVERLAY_VIEW_PAIRS) {
            SCOPED_TRACE(v.input);
            for (const std::string& suffix : suffixes) {
                e2e::write_file(ov.file(written + "p" + suffix), suffix == ".lengths" ? input_text : "old run\n");
            }
            const std::string input_path = ov.file(std::string(v.input) + "/p.lengths");
            const std::optional<FileIdentity> in = file_identity(input_path);
            ASSERT_TRUE(in);
            try {
                open_output_files(ov.file(std::string(v.output) + "/p"), InputIdentity{input_path, *in});
                FAIL() << "no failure";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "Output file '" + ov.file(std::string(v.output) + "/p.lengths") +
                                                     "' is the input file '" + input_path + "'");
            }
            for (const std::string& suffix : suffixes) {
                EXPECT_EQ(e2e::read_file(ov.file("upper/p" + suffix)), suffix == ".lengths" ? input_text : "old run\n")
                    << suffix;
            }
        }
        std::filesystem::create_directory(ov.path / "plain");
        e2e::write_file(ov.file(written + "shared"), "old run\n");
        std::filesystem::create_symlink(ov.file("upper/shared"), ov.file("plain/p.lengths"));
        std::filesystem::create_symlink(ov.file("merged/shared"), ov.file("plain/p.timings.tsv"));
        try {
            open_output_files(ov.file("plain/p"));
            FAIL() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Output files '" + ov.file("plain/p.lengths") + "' and '" +
                                                 ov.file("plain/p.timings.tsv") + "' are the same file");
        }
        EXPECT_EQ(e2e::read_file(ov.file("upper/shared")), "old run\n");
    }
}

// Where the mount table names folders that cannot be seen from here (a container's overlay,
// named by the host's paths; here the upper folder moved away after the mount), a file made in
// the upper folder is still told from its merged view by inode number, size, change time, mode
// and link count.
TEST(OutputFiles, OverlayFoldersOutOfSight) {
    e2e::OverlayMount ov;
    if (!ov.failure.empty()) GTEST_SKIP() << ov.failure;
    const std::string input_text = ">a\nACGT\n";
    e2e::write_file(ov.file("upper/p.lengths"), input_text);
    std::filesystem::rename(ov.path / "upper", ov.path / "moved");
    const std::string input_path = ov.file("merged/p.lengths");
    const std::optional<FileIdentity> in = file_identity(input_path);
    ASSERT_TRUE(in);
    EXPECT_TRUE(in->unseen_overlay);
    try {
        open_output_files(ov.file("moved/p"), InputIdentity{input_path, *in});
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Output file '" + ov.file("moved/p.lengths") + "' is the input file '" + input_path + "'");
    }
    EXPECT_EQ(e2e::read_file(ov.file("moved/p.lengths")), input_text);
}

TEST(OutputFiles, FailedFlushIsAFailedWrite) {
    if (!e2e::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    e2e::TempDir dir;
    std::filesystem::create_symlink("/dev/full", dir.file("p.timings.tsv"));
    OutputFiles files = open_output_files(dir.file("p"));  // the header waits in the buffer
    try {
        close_output_files(files);
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to write timings file: No space left on device (os error 28)");
    }
}

}  // namespace
}  // namespace quorvane
