// The bundled example, run as the README shows it: every simulated array is found with the
// period the simulation gave it.
#include <cmath>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e_util.hpp"

namespace quorvane {
namespace {

// The field `name=` of a decomposed-FASTA header line.
std::string header_field(const std::string& header, const std::string& name) {
    const std::size_t at = header.find(" " + name + "=");
    if (at == std::string::npos) return "";
    const std::size_t begin = at + name.size() + 2;
    return header.substr(begin, header.find(' ', begin) - begin);
}

TEST(ExampleEndToEnd, PeriodsMatchTheSimulation) {
    const std::string examples = std::string(QUORVANE_SOURCE_DIR) + "/examples/";
    e2e::TempDir dir;
    const e2e::RunOutcome run =
        e2e::run_quorvane({"-i", examples + "tiny.fasta", "-o", dir.file("tiny"), "--threads", "2"}, 120.0);
    ASSERT_EQ(run.status, 0) << run.err;

    // array_id -> period from the header lines of the decomposed FASTA file.
    std::map<std::string, long> periods;
    std::istringstream output(e2e::read_file(dir.file("tiny.decomposed.fasta")));
    for (std::string line; std::getline(output, line);) {
        if (line.empty() || line[0] != '>') continue;
        periods[line.substr(1, line.find(' ') - 1)] = std::stol(header_field(line, "period"));
    }

    std::istringstream truth(e2e::read_file(examples + "tiny.truth.tsv"));
    std::string line;
    std::getline(truth, line);  // header
    int arrays = 0;
    while (std::getline(truth, line)) {
        std::istringstream row(line);
        std::string id, length;
        long monomer_len = 0, hor_order = 0;
        row >> id >> length >> monomer_len >> hor_order;
        ++arrays;
        ASSERT_TRUE(periods.count(id)) << id << " is missing from the output";
        // The monomer or the whole higher-order unit, within 2 %, both count as found.
        const long found = periods[id];
        const bool monomer = std::abs(found - monomer_len) <= 0.02 * static_cast<double>(monomer_len);
        const long unit = monomer_len * hor_order;
        const bool hor = std::abs(found - unit) <= 0.02 * static_cast<double>(unit);
        EXPECT_TRUE(monomer || hor) << id << ": period " << found << ", simulated monomer " << monomer_len
                                    << " (order " << hor_order << ")";
    }
    EXPECT_EQ(arrays, 10);
    EXPECT_EQ(periods.size(), 10u);
}

}  // namespace
}  // namespace quorvane
