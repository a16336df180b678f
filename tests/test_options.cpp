/*
 * Checks the command-line front end. parse_words turns a word list, program name first, into a
 * ParseResult. That result holds either parsed Args or the text for standard output and standard
 * error, together with an exit status. Accepted command lines are compared field by field with
 * expected Args. Usage errors are compared as a first line plus the shared usage trailer, and help
 * and version output as fixed text. Colour is checked both through the style flags of parse_words
 * and through color_enabled. parse_unsigned and jaro_similarity are also tested directly, and the
 * number reasons they return match those quoted in the error texts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "unicode.hpp"
#include "driver/cli/option_texts.hpp"
#include "driver/cli/options.hpp"

namespace quorvane {
namespace {

// The usage line as it appears when the program name is "quorvane", which the parse helper below
// always supplies.
const std::string USAGE = "Usage: quorvane [OPTIONS] --input <INPUT> --output <OUTPUT>";
// Every usage error ends the same way: a blank line, the usage line, a blank line and the pointer
// to --help. The tests below only vary what comes before it.
const std::string TRAILER = "\n\n" + USAGE + "\n\nFor more information, try '--help'.\n";

// Prepends the program name so that each case lists only its arguments. The vector is taken by
// value, so the insert never touches the caller's list.
ParseResult parse(std::vector<std::string> rest) {
    rest.insert(rest.begin(), "quorvane");
    return parse_words(rest);
}

// When the text has no newline, find returns npos and substr keeps the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// With no arguments at all, both required options are named in one error, in the order input then
// output, and nothing goes to standard output.
TEST(OptionsParse, NoArgumentsNamesBothRequiredOptions) {
    const ParseResult r = parse({});
    EXPECT_FALSE(r.args);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out_text, "");
    EXPECT_EQ(r.err_text,
              "error: the following required arguments were not provided:\n  --input <INPUT>\n  --output <OUTPUT>" +
                  TRAILER);
}

// The -v flag is accepted on its way, and only the still-missing --output is listed.
TEST(OptionsParse, OnlyTheMissingRequiredOptionIsNamed) {
    const ParseResult r = parse({"-i", "a.fa", "-v"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err_text, "error: the following required arguments were not provided:\n  --output <OUTPUT>" + TRAILER);
}

// Options not given keep their defaults: threads and cuts stay empty, depth is 100, top_outliers
// is 20, max_ed_len is 10000 and the method is "autocorr".
TEST(OptionsParse, DefaultsWhenOnlyRequiredOptionsAreGiven) {
    const ParseResult r = parse({"--input", "in.fa", "--output", "out"});
    ASSERT_TRUE(r.args);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err_text, "");
    const Args& a = *r.args;
    EXPECT_EQ(a.input, "in.fa");
    EXPECT_EQ(a.output, "out");
    EXPECT_FALSE(a.threads);
    EXPECT_FALSE(a.cuts);
    EXPECT_EQ(a.depth, 100U);
    EXPECT_FALSE(a.verbose);
    EXPECT_FALSE(a.stats);
    EXPECT_EQ(a.top_outliers, 20U);
    EXPECT_EQ(a.max_ed_len, 10000U);
    EXPECT_EQ(a.method, "autocorr");
}

// Expected Args for one accepted command line, with its fields in the order of Args; an empty
// optional means the option was absent.
struct AcceptCase {
    std::vector<std::string> words;
    std::string input, output;
    std::optional<std::size_t> threads;
    std::optional<std::string> cuts;
    std::size_t depth;
    bool verbose, stats;
    std::size_t top_outliers, max_ed_len;
    std::string method;
};

// The cases cover each spelling the parser accepts. -vs clusters two flags. -ia and -t0 attach a
// value. -o=b drops the '='. In -via the cluster ends in -i, which takes the rest as its value.
// --input=a=b splits only at the first '='. -c-x takes a value that starts with '-'. Numbers keep
// a leading '+' or zeros, so "0007" gives 7. The method and cuts texts are kept verbatim, spaces
// and case included. A lone "--" is accepted.
TEST(OptionsParse, AcceptedCommandLines) {
    const std::vector<AcceptCase> cases = {
        {{"-i", "a.fa", "-o", "out", "-vs"}, "a.fa", "out", {}, {}, 100, true, true, 20, 10000, "autocorr"},
        {{"--input=a", "--output=b", "--depth", "+7"}, "a", "b", {}, {}, 7, false, false, 20, 10000, "autocorr"},
        {{"-ia", "-o=b", "-t0", "--max-ed-len", "0"}, "a", "b", 0, {}, 100, false, false, 20, 0, "autocorr"},
        {{"-o", "b", "--stats", "-i", "a", "--top-outliers=0"}, "a", "b", {}, {}, 100, false, true, 0, 10000, "autocorr"},
        {{"-i", "a", "-o", "b", "-d", "18446744073709551615"}, "a", "b", {}, {}, 18446744073709551615ULL, false, false, 20,
         10000, "autocorr"},
        {{"-via", "-o", "b"}, "a", "b", {}, {}, 100, true, false, 20, 10000, "autocorr"},
        {{"-vi", "a", "-o", "b"}, "a", "b", {}, {}, 100, true, false, 20, 10000, "autocorr"},
        {{"-i", "-", "-o", "-"}, "-", "-", {}, {}, 100, false, false, 20, 10000, "autocorr"},
        {{"-i", "", "-o", "x.fasta"}, "", "x.fasta", {}, {}, 100, false, false, 20, 10000, "autocorr"},
        {{"--input=a=b", "-o", "c", "--cuts="}, "a=b", "c", {}, std::string(""), 100, false, false, 20, 10000, "autocorr"},
        {{"-i", "a", "-o", "b", "-c", " acgt,,TTAGG "}, "a", "b", {}, std::string(" acgt,,TTAGG "), 100, false, false, 20,
         10000, "autocorr"},
        {{"-i", "a", "-o", "b", "--method", "foo"}, "a", "b", {}, {}, 100, false, false, 20, 10000, "foo"},
        {{"-i", "a", "-o", "b", "--method=Classic ", "-t", "8"}, "a", "b", 8, {}, 100, false, false, 20, 10000, "Classic "},
        {{"-i", "a", "-o", "b", "-c-x"}, "a", "b", {}, std::string("-x"), 100, false, false, 20, 10000, "autocorr"},
        {{"-i", "a", "-o", "b", "-d", "0007"}, "a", "b", {}, {}, 7, false, false, 20, 10000, "autocorr"},
        {{"-i", "a", "-o", "b", "--", }, "a", "b", {}, {}, 100, false, false, 20, 10000, "autocorr"},
    };
    // SCOPED_TRACE prints the case's words with any failure, so a failing row can be told from the
    // others.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        const ParseResult r = parse(c.words);
        // ASSERT returns from the test on failure, so the dereferences below never reach an empty
        // args.
        ASSERT_TRUE(r.args) << r.err_text;
        EXPECT_EQ(r.err_text, "");
        EXPECT_EQ(r.out_text, "");
        EXPECT_EQ(r.args->input, c.input);
        EXPECT_EQ(r.args->output, c.output);
        EXPECT_EQ(r.args->threads, c.threads);
        EXPECT_EQ(r.args->cuts, c.cuts);
        EXPECT_EQ(r.args->depth, c.depth);
        EXPECT_EQ(r.args->verbose, c.verbose);
        EXPECT_EQ(r.args->stats, c.stats);
        EXPECT_EQ(r.args->top_outliers, c.top_outliers);
        EXPECT_EQ(r.args->max_ed_len, c.max_ed_len);
        EXPECT_EQ(r.args->method, c.method);
    }
}

// The prefix makes both required options present, so each case's own word is the only fault.
struct ErrorCase {
    std::vector<std::string> words;  // added after -i a -o b
    std::string first_line;          // without "error: "
};

// Notable rows: a flag given any value, even an empty one as in "-vs=", is an unexpected value. In
// a cluster like -vxs the first unknown letter is named. An invalid byte in an option name is
// reported as an unexpected argument with that byte replaced, while an invalid byte in a value
// gives the separate UTF-8 error.
TEST(OptionsParse, UsageErrorsEndWithStatusTwoAndTheUsageLines) {
    const std::vector<ErrorCase> cases = {
        {{"--depth", "1e3"}, "invalid value '1e3' for '--depth <DEPTH>': invalid digit found in string"},
        {{"--depth=-5"}, "invalid value '-5' for '--depth <DEPTH>': invalid digit found in string"},
        {{"--depth="}, "invalid value '' for '--depth <DEPTH>': cannot parse integer from empty string"},
        {{"-d", ""}, "invalid value '' for '--depth <DEPTH>': cannot parse integer from empty string"},
        {{"-d="}, "invalid value '' for '--depth <DEPTH>': cannot parse integer from empty string"},
        {{"--depth", "18446744073709551616"},
         "invalid value '18446744073709551616' for '--depth <DEPTH>': number too large to fit in target type"},
        {{"--threads", "99999999999999999999x"},
         "invalid value '99999999999999999999x' for '--threads <THREADS>': number too large to fit in target type"},
        {{"--top-outliers", "+"}, "invalid value '+' for '--top-outliers <TOP_OUTLIERS>': invalid digit found in string"},
        {{"--max-ed-len", "++1"}, "invalid value '++1' for '--max-ed-len <MAX_ED_LEN>': invalid digit found in string"},
        {{"-t", " 4"}, "invalid value ' 4' for '--threads <THREADS>': invalid digit found in string"},
        {{"--verbose", "--verbose"}, "the argument '--verbose' cannot be used multiple times"},
        {{"-vv"}, "the argument '--verbose' cannot be used multiple times"},
        {{"-s", "--stats"}, "the argument '--stats' cannot be used multiple times"},
        {{"--depth", "1", "-d", "x"}, "the argument '--depth <DEPTH>' cannot be used multiple times"},
        {{"-i", "again"}, "the argument '--input <INPUT>' cannot be used multiple times"},
        {{"--verbose=yes"}, "unexpected value 'yes' for '--verbose' found; no more were expected"},
        {{"-v=yes"}, "unexpected value 'yes' for '--verbose' found; no more were expected"},
        {{"-vs="}, "unexpected value '' for '--stats' found; no more were expected"},
        {{"--depth"}, "a value is required for '--depth <DEPTH>' but none was supplied"},
        {{"--method", "--verbose"}, "a value is required for '--method <METHOD>' but none was supplied"},
        {{"-c", "-v"}, "a value is required for '--cuts <CUTS>' but none was supplied"},
        {{"-t", "--", "4"}, "unexpected argument '4' found"},
        {{"-d", "-5"}, "unexpected argument '-5' found"},
        {{"-x"}, "unexpected argument '-x' found"},
        {{"-vxs"}, "unexpected argument '-x' found"},
        {{"-é"}, "unexpected argument '-é' found"},
        {{"stray"}, "unexpected argument 'stray' found"},
        {{"-"}, "unexpected argument '-' found"},
        {{"--zzzzzzzzzz"}, "unexpected argument '--zzzzzzzzzz' found"},
        {{"--bogus=1"}, "unexpected argument '--bogus' found"},
        {{"--\xff", "x"}, "unexpected argument '--\xEF\xBF\xBD' found"},
        {{"-v\xff"}, "unexpected argument '-\xEF\xBF\xBD' found"},
        {{"--cuts", "AC\xffGT"}, "invalid UTF-8 was detected in one or more arguments"},
        {{"--depth=\xff"}, "invalid UTF-8 was detected in one or more arguments"},
        {{"-c\xc3"}, "invalid UTF-8 was detected in one or more arguments"},
    };
    // Each case is appended after "-i a -o b", so every run starts with a complete set of required
    // options.
    for (const auto& c : cases) {
        std::vector<std::string> words = {"-i", "a", "-o", "b"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        SCOPED_TRACE(::testing::PrintToString(words));
        const ParseResult r = parse(words);
        EXPECT_FALSE(r.args);
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_EQ(r.out_text, "");
        EXPECT_EQ(r.err_text, "error: " + c.first_line + TRAILER);
    }
}

// An unknown long option that is close to a known one adds a tip line between the error and the
// trailer.
TEST(OptionsParse, MisspeltLongOptionGetsATip) {
    const ParseResult r = parse({"-i", "a", "-o", "b", "--metod", "classic"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err_text, "error: unexpected argument '--metod' found\n\ntip: a similar argument exists: '--method'" +
                              TRAILER);
    // The tip names the closest option, whatever the rest of the line.
    const std::vector<std::pair<std::string, std::string>> tips = {
        {"--verbos", "--verbose"}, {"--ouput", "--output"},         {"--top-outlier", "--top-outliers"},
        {"--thread", "--threads"}, {"--max-edlen", "--max-ed-len"}, {"--versoin", "--version"},
        {"--input\xff", "--input"},
    };
    // A lone word also leaves both required options missing. find is used instead of equality
    // because the tip must still appear, and the first error is the unknown word.
    for (const auto& [word, option] : tips) {
        SCOPED_TRACE(word);
        const ParseResult t = parse({word});
        EXPECT_NE(t.err_text.find("\n\ntip: a similar argument exists: '" + option + "'\n"), std::string::npos)
            << t.err_text;
    }
    // A word far from every option name gets no tip.
    EXPECT_EQ(parse({"--zzzz"}).err_text.find("tip:"), std::string::npos);
    // Short options get no tip.
    EXPECT_EQ(parse({"-m"}).err_text.find("tip:"), std::string::npos);
}

TEST(OptionsParse, ErrorsAreReportedInCommandLineOrder) {
    // The first bad word wins; required options are checked only after every word was read.
    EXPECT_EQ(first_line(parse({"--depth", "x", "--verbose", "--verbose"}).err_text),
              "error: invalid value 'x' for '--depth <DEPTH>': invalid digit found in string");
    // The unknown option comes first, so it is reported and the bad depth after it is never
    // reached.
    EXPECT_EQ(first_line(parse({"--bogus", "--depth", "x"}).err_text), "error: unexpected argument '--bogus' found");
    // A valid flag before the bad word does not change which error is reported.
    EXPECT_EQ(first_line(parse({"-v", "--bogus"}).err_text), "error: unexpected argument '--bogus' found");
}

// The short help. Option names are padded to one column, long-only options are indented past the
// short-name slot, and each description stays on its option's line.
const std::string SUMMARY_HELP =
    "De novo decomposition of satellite DNA arrays into monomers\n"
    "\n"
    "Usage: quorvane [OPTIONS] --input <INPUT> --output <OUTPUT>\n"
    "\n"
    "Options:\n"
    "  -i, --input <INPUT>                Input FASTA file\n"
    "  -o, --output <OUTPUT>              Output prefix\n"
    "  -t, --threads <THREADS>            Number of worker threads [default: number of CPUs]\n"
    "  -c, --cuts <CUTS>                  Predefined cut sequences (comma-separated)\n"
    "  -d, --depth <DEPTH>                Depth for hint discovery [default: 100] [default: 100]\n"
    "  -v, --verbose                      Verbose output\n"
    "  -s, --stats                        Show statistics and outliers after processing\n"
    "      --top-outliers <TOP_OUTLIERS>  Number of outliers to show [default: 20] [default: 20]\n"
    "      --max-ed-len <MAX_ED_LEN>      Maximum monomer length for ED calculation [default: 10000] [default: 10000]\n"
    "      --method <METHOD>              Decomposition method: autocorr (new pipeline), classic (old), both (run both "
    "for comparison) [default: autocorr]\n"
    "  -h, --help                         Print help (see more with '--help')\n"
    "  -V, --version                      Print version\n";

// Help is answered as soon as it is read, with status 0. In the third list the later --bogus and
// the missing --output do not matter.
TEST(OptionsHelp, ShortHelpIsTheSummary) {
    for (const auto& words : std::vector<std::vector<std::string>>{{"-h"}, {"-vh"}, {"-i", "a", "-h", "--bogus"}}) {
        SCOPED_TRACE(::testing::PrintToString(words));
        const ParseResult r = parse(words);
        EXPECT_FALSE(r.args);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.err_text, "");
        EXPECT_EQ(r.out_text, SUMMARY_HELP);
    }
}

// Long help puts each description on its own indented line. Defaults go in a separate paragraph,
// and the help entry points back to -h instead of forward.
TEST(OptionsHelp, LongHelpHasOneParagraphPerOption) {
    const ParseResult r = parse({"--help"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err_text, "");
    const std::string& h = r.out_text;
    // rfind with position 0 can only match at the start, so comparing its result with 0 is a
    // prefix test.
    EXPECT_EQ(h.rfind("De novo decomposition of satellite DNA arrays into monomers\n\n" + USAGE + "\n\nOptions:\n", 0), 0U);
    EXPECT_NE(h.find("  -d, --depth <DEPTH>\n          Depth for hint discovery [default: 100]\n\n          "
                     "[default: 100]\n\n  -v, --verbose\n          Verbose output\n\n"),
              std::string::npos);
    EXPECT_NE(h.find("      --method <METHOD>\n          Decomposition method: autocorr (new pipeline), classic (old), "
                     "both (run both for comparison)\n\n          [default: autocorr]\n"),
              std::string::npos);
    EXPECT_NE(h.find("  -t, --threads <THREADS>\n          Number of worker threads [default: number of CPUs]\n\n  -c"),
              std::string::npos);
    EXPECT_NE(h.find("  -h, --help\n          Print help (see a summary with '-h')\n\n  -V, --version\n          Print "
                     "version\n"),
              std::string::npos);
    // The text ends in a newline, never in a blank line cut short.
    EXPECT_EQ(h.back(), '\n');
    EXPECT_EQ(h.find("see more with"), std::string::npos);
    // No line of the long help ends in a space, even where a paragraph break follows a
    // description.
    EXPECT_EQ(h.find(" \n"), std::string::npos) << "no trailing blanks";
}

TEST(OptionsHelp, VersionIsNameAndNumber) {
    // Both spellings print the same line on standard output and nothing on standard error.
    for (const auto& w : {"-V", "--version"}) {
        const ParseResult r = parse({w});
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out_text, "quorvane 1.5.0\n");
        EXPECT_EQ(r.err_text, "");
    }
    // The version names the program, not the path it was started by.
    EXPECT_EQ(parse_words({"/opt/bin/qv", "-V"}).out_text, "quorvane 1.5.0\n");
}

// Each row maps argv[0] to the name shown in the usage line. The last path component is used, and
// a trailing '/' is ignored. An empty name, a bare "/", a name ending in ".." and invalid UTF-8
// all fall back to "quorvane".
TEST(OptionsHelp, UsageLineNamesTheInvokedBinary) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/local/bin/qv", "qv"}, {"./build/quorvane", "quorvane"}, {"tool/", "tool"}, {"", "quorvane"},
        {"/", "quorvane"},          {"a/..", "quorvane"},            {"bad\xff", "quorvane"},
    };
    for (const auto& [argv0, shown] : cases) {
        SCOPED_TRACE(argv0);
        const ParseResult r = parse_words({argv0});
        EXPECT_NE(r.err_text.find("\nUsage: " + shown + " [OPTIONS] --input <INPUT> --output <OUTPUT>\n"),
                  std::string::npos)
            << r.err_text;
    }
    // An empty word list, without even a program name, is still a usage error with status 2.
    EXPECT_EQ(parse_words({}).exit_status, 2);
}

// The one-argument parse_words call used by the parse helper styles nothing, so error text carries
// no escape byte.
TEST(OptionsColor, StylesOnlyWhenAsked) {
    const ParseResult plain = parse({"--bogus"});
    EXPECT_EQ(plain.err_text.find('\x1b'), std::string::npos);
    // The third argument styles standard error: the "error:" label and the offending word are
    // wrapped in escape sequences.
    const ParseResult coloured = parse_words({"quorvane", "--bogus"}, false, true);
    EXPECT_EQ(coloured.err_text.rfind("\x1b[1m\x1b[31merror:\x1b[0m unexpected argument '\x1b[33m--bogus\x1b[0m' found",
                                      0),
              0U);
    // The second argument styles standard output, so the help headings gain escape sequences.
    const ParseResult help = parse_words({"quorvane", "-h"}, true, false);
    EXPECT_NE(help.out_text.find("\x1b[1m\x1b[4mOptions:\x1b[0m"), std::string::npos);
    // Styling standard error leaves the help on standard output plain, byte for byte the summary.
    EXPECT_EQ(parse_words({"quorvane", "-h"}, false, true).out_text, SUMMARY_HELP);
}

// The rows show the order color_enabled applies. A non-empty NO_COLOR disables colour first. A
// CLICOLOR_FORCE other than "0" then enables it even without a terminal. After that a terminal is
// needed, and CLICOLOR "0" disables colour. CLICOLOR "1" enables it even with TERM unset.
// Otherwise TERM must be set and, unless CI is set, must not be "dumb".
TEST(OptionsColor, EnvironmentDecidesWithTheTerminal) {
    struct Case {
        bool terminal;
        ColorEnv env;
        bool expected;
    };
    // Named strings for the optional ColorEnv fields; the initialiser order follows the row
    // comments below.
    const std::string s0 = "0";
    const std::string s1 = "1";
    const std::vector<Case> cases = {
        {false, {}, false},
        {true, {}, false},  // TERM unset: no colour support
        {true, {{}, {}, {}, "xterm", {}}, true},
        {true, {{}, {}, {}, "dumb", {}}, false},
        {true, {{}, {}, {}, "dumb", ""}, true},  // CI set
        {true, {s1, {}, {}, {}, {}}, true},      // CLICOLOR=1
        {true, {s0, {}, {}, "xterm", {}}, false},
        {false, {{}, s1, {}, {}, {}}, true},  // CLICOLOR_FORCE beats the terminal test
        {false, {{}, s0, {}, "xterm", {}}, false},
        {true, {{}, s1, s1, "xterm", {}}, false},  // NO_COLOR beats everything
        {true, {{}, {}, "", "xterm", {}}, true},   // an empty NO_COLOR does not count
        {false, {s0, s1, {}, {}, {}}, true},
    };
    // The index is traced because the rows have no names.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(color_enabled(cases[i].terminal, cases[i].env), cases[i].expected);
    }
}

// parse_unsigned returns the value or nothing and writes the failure reason into its
// out-parameter. The reason stays empty on success.
TEST(OptionsNumbers, UnsignedParsing) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> value;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"0", 0, ""},
        {"+7", 7, ""},
        {"18446744073709551615", 18446744073709551615ULL, ""},
        {"18446744073709551616", {}, "number too large to fit in target type"},
        {"", {}, "cannot parse integer from empty string"},
        {"+", {}, "invalid digit found in string"},
        {"-0", {}, "invalid digit found in string"},
        {"12a", {}, "invalid digit found in string"},
        {"0x10", {}, "invalid digit found in string"},
        {"1 ", {}, "invalid digit found in string"},
        {"++1", {}, "invalid digit found in string"},
        {"000000000000000000000018446744073709551615", 18446744073709551615ULL, ""},
        // An overflow inside the leading digits is reported before a bad character after them.
        {"99999999999999999999x", {}, "number too large to fit in target type"},
        {"9x999999999999999999999", {}, "invalid digit found in string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string reason;
        // A fresh reason string for each case shows that a success writes no text.
        EXPECT_EQ(parse_unsigned(c.text, reason), c.value);
        EXPECT_EQ(reason, c.reason);
    }
}

// Standard Jaro similarity, the mean of matches over each length and of matches less half the
// transpositions over the matches. For "metod" and "method" all 5 letters match within the window
// of 2 with no transposition: (5/5 + 5/6 + 5/5) / 3 ≈ 0.944444.
TEST(OptionsText, JaroSimilarity) {
    // Six matches with t and h swapped give one transposition: (6/6 + 6/6 + 5/6) / 3 ≈ 0.944444.
    EXPECT_NEAR(jaro_similarity("martha", "marhta"), 0.944444, 1e-6);
    EXPECT_NEAR(jaro_similarity("dixon", "dicksonx"), 0.766667, 1e-6);
    EXPECT_NEAR(jaro_similarity("jellyfish", "smellyfish"), 0.896296, 1e-6);
    EXPECT_NEAR(jaro_similarity("metod", "method"), 0.944444, 1e-6);
    // Two empty strings count as identical. One empty side, or no common letters, gives 0.
    EXPECT_DOUBLE_EQ(jaro_similarity("", ""), 1.0);
    EXPECT_DOUBLE_EQ(jaro_similarity("abc", ""), 0.0);
    EXPECT_DOUBLE_EQ(jaro_similarity("abc", "xyz"), 0.0);
}

}  // namespace
}  // namespace quorvane
