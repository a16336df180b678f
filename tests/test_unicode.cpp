// Unicode texts as the Unicode Character Database gives them: UTF-8 decoding, the full upper-case
// mapping of cut items and sequences, White_Space trimming of cut items and sequence lines, the
// escapes of the cut-list line, and reverse complements that keep multi-byte characters whole.
// Expected values are written out from the database, not derived from the code under test.
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "decomposition/array_pipeline.hpp"
#include "driver/cli/startup.hpp"
#include "unicode.hpp"

namespace quorvane {
namespace {

struct UpperCase {
    const char* name;
    std::string lower;
    std::string upper;
};

// Letters from several blocks, with the one-to-many mappings among them.
const std::vector<UpperCase> UPPER_CASES = {
    {"ASCII", "acgt", "ACGT"},
    {"Latin-1", "\xC3\xA9", "\xC3\x89"},                                   // é -> É
    {"sharp s", "stra\xC3\x9F" "e", "STRASSE"},                             // ß -> SS
    {"IPA", "\xC9\x90", "\xE2\xB1\xAF"},                                   // ɐ -> Ɐ
    {"Latin Extended-B", "\xC8\xBF", "\xE2\xB1\xBE"},                      // ȿ -> Ȿ
    {"Latin Extended-D", "\xEA\x9C\xA3", "\xEA\x9C\xA2"},                  // ꜣ -> Ꜣ
    {"Greek yot", "\xCF\xB3", "\xCD\xBF"},                                 // ϳ -> Ϳ
    {"Greek Extended", "\xE1\xBC\x80", "\xE1\xBC\x88"},                    // ἀ -> Ἀ
    {"Greek with ypogegrammeni", "\xE1\xBE\xB3", "\xCE\x91\xCE\x99"},      // ᾳ -> ΑΙ
    {"Cyrillic Extended-B", "\xEA\x99\x81", "\xEA\x99\x80"},               // ꙁ -> Ꙁ
    {"Armenian ligature", "\xEF\xAC\x93", "\xD5\x84\xD5\x86"},             // ﬓ -> ՄՆ
    {"Armenian ech yiwn", "\xD6\x87", "\xD4\xB5\xD5\x92"},                 // և -> ԵՒ
    {"n preceded by apostrophe", "\xC5\x89", "\xCA\xBC" "N"},              // ŉ -> ʼN
    {"no case", "\xE4\xB8\xAD" "1-", "\xE4\xB8\xAD" "1-"},                 // 中 unchanged
};

TEST(UnicodeUpperCase, FullMappingOfTheRootLocale) {
    for (const UpperCase& c : UPPER_CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_upper_unicode(c.lower), c.upper);
        // Cut items and sequences get the same mapping.
        EXPECT_EQ(clean_cuts(" " + c.lower + " "), std::vector<std::string>{c.upper});
        EXPECT_EQ(orient_sequence("A" + c.lower).sequence, "A" + c.upper);
    }
    // Long texts go through ICU in pieces: a character across a piece boundary stays whole.
    const std::size_t piece = std::size_t{1} << 24;
    const std::string long_lower = std::string(piece - 1, 'a') + "\xC3\xA9\xC3\x9F";
    const std::string long_upper = std::string(piece - 1, 'A') + "\xC3\x89SS";
    EXPECT_TRUE(to_upper_unicode(long_lower) == long_upper);
    EXPECT_TRUE(orient_sequence(long_lower).sequence == long_upper);
    // Bytes that are not UTF-8 keep their value; only ASCII letters change.
    EXPECT_EQ(to_upper_unicode("a\xFF" "b"), "A\xFF" "B");
    EXPECT_EQ(orient_sequence("aa\xC3").sequence, "AA\xC3");
}

TEST(UnicodeEscapes, NotPrintableAndCombiningMarksAreEscaped) {
    struct Case {
        const char* name;
        std::string item;
        std::string shown;  // between the quotes of the debug form
    };
    const std::vector<Case> cases = {
        {"nonspacing mark (Bengali)", "A\xE0\xA6\x81", "A\\u{981}"},
        {"nonspacing mark (Thaana)", "\xDE\xA6", "\\u{7a6}"},
        {"spacing mark", "\xE0\xA4\x83", "\\u{903}"},
        {"enclosing mark (Cyrillic)", "\xEA\x99\xB0", "\\u{a670}"},
        {"enclosing mark (circle)", "\xE2\x83\x9D", "\\u{20dd}"},
        {"unassigned (Greek block)", "\xCD\xB8", "\\u{378}"},
        {"unassigned (punctuation block)", "\xE2\x81\xA5", "\\u{2065}"},
        {"noncharacter", "\xEF\xBF\xBF", "\\u{ffff}"},
        {"C0 control", "\x1B", "\\u{1b}"},
        {"C1 control", "\xC2\x85", "\\u{85}"},
        {"format: soft hyphen", "\xC2\xAD", "\\u{ad}"},
        {"format: language tag", "\xF3\xA0\x80\x81", "\\u{e0001}"},
        {"private use", "\xEE\x80\x80", "\\u{e000}"},
        {"line separator", "\xE2\x80\xA8", "\\u{2028}"},
        {"paragraph separator", "\xE2\x80\xA9", "\\u{2029}"},
        {"ideographic space", "\xE3\x80\x80", "\\u{3000}"},
        {"the blank is printed", "A C", "A C"},
        {"printable letters and symbols", "\xC3\x89\xCE\xA3\xE4\xB8\xAD\xF0\x9F\xA7\xAC",
         "\xC3\x89\xCE\xA3\xE4\xB8\xAD\xF0\x9F\xA7\xAC"},
        {"short escapes", std::string("\"\\\t\r\n\0", 6), "\\\"\\\\\\t\\r\\n\\0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(debug_list({c.item}), "[\"" + c.shown + "\"]");
    }
}

TEST(UnicodeReverseComplement, CharactersKeepTheirBytes) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"A\xC3\xA9" "C", "G\xC3\xA9" "T"},                          // é
        {"AC\xE4\xB8\xAD\xF0\x9F\xA7\xAC" "G", "C\xF0\x9F\xA7\xAC\xE4\xB8\xAD" "GT"},
        {"A\xFF\xC3", "\xC3\xFF" "T"},                                // stray bytes: one by one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        const std::string rc = reverse_complement(c.in);
        EXPECT_EQ(rc, c.out);
        EXPECT_EQ(rc.size(), c.in.size());
    }
    // Long texts: runs of ASCII of every length around the eight-byte steps, with multi-byte
    // characters and stray bytes at every offset. Expected: the characters in reverse order,
    // ASCII letters complemented.
    const std::vector<std::string> wide = {"\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\xA7\xAC", "\xFF"};
    const std::string ascii = "ACGTNacgtnX-";
    const std::string_view from = "ACGTNacgtn";
    const std::string_view to = "TGCANTGCAN";
    const auto complemented = [&](char c) {
        const std::size_t k = from.find(c);
        return k == std::string_view::npos ? c : to[k];
    };
    std::uint32_t state = 7;
    for (std::size_t round = 0; round < 200; ++round) {
        std::vector<std::string> pieces;
        for (std::size_t run = 0; run < 6; ++run) {
            state = state * 1103515245u + 12345u;
            const std::size_t length = (state >> 16) % 20;
            for (std::size_t i = 0; i < length; ++i) pieces.emplace_back(1, ascii[(i * 7 + round) % ascii.size()]);
            pieces.push_back(wide[(state >> 8) % wide.size()]);
        }
        std::string in;
        std::string expected;
        for (const std::string& piece : pieces) in += piece;
        for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
            expected += it->size() == 1 && static_cast<unsigned char>((*it)[0]) < 0x80 ? std::string(1, complemented((*it)[0])) : *it;
        }
        ASSERT_EQ(reverse_complement(in), expected) << "round " << round;
    }
    // A reversed array holding é: upper-cased first, then reversed character by character.
    const OrientedSequence o = orient_sequence("tt\xC3\xA9" "a");
    EXPECT_TRUE(o.reversed);
    EXPECT_EQ(o.sequence, "T\xC3\x89" "AA");
    EXPECT_TRUE(is_valid_utf8(o.sequence));
}

TEST(UnicodeWhiteSpace, DroppedInsideTextOnlyWhereWhiteSpace) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"ACGT", "ACGT"},
        {"AC GT\tN", "ACGTN"},
        {"A\x0B" "C\x0C" "G\rT", "ACGT"},
        {"A\xC2\xA0" "C\xC2\x85" "G\xE1\x9A\x80" "T", "ACGT"},
        {"A\xE2\x80\x80" "C\xE2\x80\x8A" "G\xE2\x80\xAF" "T\xE2\x81\x9F" "N\xE3\x80\x80", "ACGTN"},
        {"A\xE2\x80\x8B" "C\xC2\xA9\xE1\x9A\x81" "G", "A\xE2\x80\x8B" "C\xC2\xA9\xE1\x9A\x81" "G"},  // not White_Space
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string out = "x";
        append_without_white_space(out, c.in);
        EXPECT_EQ(out, "x" + c.out);
    }
}

// Cut items are trimmed of White_Space (written out from the database: NEL, no-break space, the
// spaces of U+2000 block, ideographic space; not the zero-width space) and fully upper-cased.
TEST(UnicodeCutList, TrimmedOfWhiteSpaceAndUpperCased) {
    struct Case {
        std::string raw;
        std::vector<std::string> items;
    };
    const std::vector<Case> cases = {
        {"\t\n\v\f\r x \xc2\x85", {"X"}},              // ASCII controls and NEL are white space
        {"\xc2\xa0" "acgt\xe3\x80\x80", {"ACGT"}},     // no-break space, ideographic space
        {"\xe2\x80\x80" "a\xe2\x80\xa8,\xe2\x80\xaf" "b\xe2\x81\x9f", {"A", "B"}},
        {"\xe2\x80\x8b" "a", {"\xe2\x80\x8b" "A"}},    // zero-width space is not White_Space
        {"stra\xc3\x9f" "e", {"STRASSE"}},             // ß -> SS
        {"\xc3\xa9\xc3\xb1\xc3\xbf", {"\xc3\x89\xc3\x91\xc5\xb8"}},  // é ñ ÿ
        {"\xc4\x85\xc5\x82\xc5\xbc", {"\xc4\x84\xc5\x81\xc5\xbb"}},  // ą ł ż
        {"\xc4\xb1", {"I"}},                                          // dotless i
        {"\xc7\x86", {"\xc7\x84"}},                                   // dž -> DŽ
        {"\xef\xac\x81", {"FI"}},                                     // fi ligature
        {"\xce\xb1\xce\xb2\xcf\x82", {"\xce\x91\xce\x92\xce\xa3"}},  // α β ς
        {"\xd0\xb4\xd0\xbd\xd0\xba", {"\xd0\x94\xd0\x9d\xd0\x9a"}},  // д н к
        {"\xe1\xba\xa1", {"\xe1\xba\xa0"}},                           // ạ
        {"\xef\xbd\x81", {"\xef\xbc\xa1"}},                           // fullwidth a
        {"\xe4\xb8\xad" "a", {"\xe4\xb8\xad" "A"}},                   // no case: unchanged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.raw));
        EXPECT_EQ(clean_cuts(c.raw), c.items);
    }
}

TEST(UnicodeUtf8, DecodingReplacesMaximalSubparts) {
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"a\xff" "b", "a" + r + "b"},
        {"\xe2\x82", r},                  // truncated three-byte sequence
        {"\xed\xa0\x80", r + r + r},      // surrogate
        {"\xf0\x9f\x98", r},              // truncated four-byte sequence
        {"\xc0\xaf", r + r},              // overlong
        {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(::testing::PrintToString(in));
        EXPECT_EQ(utf8_lossy(in), out);
        EXPECT_EQ(is_valid_utf8(in), in == out);
    }
    const Utf8Step step = decode_utf8("\xf0\x9f\x98\x80!");
    EXPECT_TRUE(step.valid);
    EXPECT_EQ(step.code_point, U'\U0001F600');
    EXPECT_EQ(step.length, 4U);
}

TEST(UnicodeUtf8, ValidityOfNamedByteStrings) {
    const struct {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ascii text that is longer than sixteen bytes", true},
        {"\xC3\xA9", true},
        {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
        {"\xEF\xBB\xBF", true},
        {"\x80", false},              // lone continuation byte
        {"\xC0\x80", false},          // overlong
        {"\xC1\xBF", false},          // overlong
        {"\xE0\x80\x80", false},      // overlong
        {"\xF0\x80\x80\x80", false},  // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xE2\x82", false},          // truncated
        {"abc\xE2\x82" "d", false},
        {std::string(40, 'a') + "\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

// A direct decoder of the UTF-8 definition, for comparison on random bytes.
bool reference_utf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        const std::uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

TEST(UnicodeUtf8, ValidityAgreesWithReferenceOnRandomBytes) {
    std::mt19937 rng(5);
    const unsigned char alphabet[] = {'A', 'C', 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC2, 0xDF, 0xE0,
                                      0xE1, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xC0, 0xFF};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
    std::uniform_int_distribution<int> length(0, 24);
    int valid = 0;
    for (int i = 0; i < 200000; ++i) {
        std::string s;
        const int n = length(rng);
        for (int k = 0; k < n; ++k) s.push_back(static_cast<char>(alphabet[pick(rng)]));
        const bool expected = reference_utf8(s);
        valid += expected ? 1 : 0;
        ASSERT_EQ(is_valid_utf8(s), expected);
    }
    EXPECT_GT(valid, 1000);  // the alphabet yields valid sequences often enough to matter
}

TEST(UnicodeWhiteSpace, TrimmedAtBothEndsOfALine) {
    const struct {
        std::string line;
        std::string trimmed;
    } cases[] = {
        {"", ""},
        {" \t\x0B\x0C\r\n", ""},
        {"  a b  ", "a b"},
        {"\xC2\xA0x\xC2\x85", "x"},
        {"\xE1\x9A\x80x\xE2\x80\x8A", "x"},
        {"\xE2\x80\xAFx\xE2\x81\x9F", "x"},
        {"\xE3\x80\x80x\xE2\x80\xA9", "x"},
        {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},      // U+FEFF is not white space
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},      // nor is U+200B
        {"x\xC3\xA0", "x\xC3\xA0"},              // a letter ending in byte A0 is kept
        {"x\xE2\x82\xA0", "x\xE2\x82\xA0"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.line), c.trimmed) << c.line;
}

}  // namespace
}  // namespace quorvane
