/*
 * Creates the four output files behind fixed-size buffers, formats the lines of each array into
 * them, and turns an ArrayResult into the compact PackedResult form. pack_result moves the monomer
 * records into one joined text plus a LEB128 byte stream, which for_each_monomer reads back in the
 * same order. write_array_lines builds the shared per-array texts once with array_texts and passes
 * them to the writers of the detail table, FASTA, lengths and timings files. Every write goes
 * through write_bytes, except monomer rows that fit the buffer, which are formatted straight into
 * it. Files must be opened with open_output_files and finished with close_output_files, because a
 * destroyed OutputFile drops its buffered bytes.
 */
#include "driver/output_files.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "driver/format.hpp"

namespace quorvane {
namespace {

// Sixteen tab-separated columns. The pred_array, monomer, array and consensus rows each write
// exactly sixteen fields, and they reuse some columns for values other than the header names.
constexpr std::string_view DETAIL_HEADER =
    "array_id\ttype\tidx\tlength\tsource\ted_tmpl\ted_prev\ted_next\tperiod\tautocorr\tn_expected\ted_per_bp\t"
    "cv\tcut_sequence\torientation\tsequence\n";
constexpr std::string_view TIMINGS_HEADER = "array_id\tarray_len\tn_monomers\ttime_sec\n";

[[noreturn]] void fail_write(const OutputFile& file, int errnum) {
    throw std::runtime_error("Failed to write " + file.name + ": " + os_error_text(errnum));
}

// Writes all of `data` to the descriptor, repeating interrupted and partial writes.
void write_all(OutputFile& file, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(file.fd, data, size);
        if (n < 0) {
            // A signal arrived before anything was written, so the same write is retried.
            if (errno == EINTR) continue;
            fail_write(file, errno);
        }
        // A zero return with bytes left would loop forever, so it is reported as a failure.
        if (n == 0) throw std::runtime_error("Failed to write " + file.name + ": failed to write whole buffer");
        // A partial write moves past the bytes taken, and the loop writes the rest.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

OutputFile create_file(const std::string& path, std::string name, std::string_view create_message) {
    OutputFile file;
    // O_TRUNC empties an existing file, the 0666 mode is reduced by the process umask, and
    // O_CLOEXEC keeps the descriptor out of executed child programs.
    file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file.fd < 0) throw std::runtime_error(std::string(create_message) + ": " + os_error_text(errno));
    file.name = std::move(name);
    // The buffer is allocated once per file and reused until the file is closed.
    file.buffer = std::make_unique<char[]>(OUTPUT_BUFFER_SIZE);
    return file;
}

// If the flush throws, the descriptor stays open and the destructor closes it.
void close_file(OutputFile& file) {
    flush_file(file);
    if (file.fd >= 0) ::close(file.fd);
    // Setting -1 keeps the destructor and a second close_file from closing the descriptor again.
    file.fd = -1;
}

// Bytes of `value` as an unsigned LEB128 number.
std::size_t packed_size(std::uint64_t value) {
    // Worked example: 300 is at least 0x80, and 300 >> 7 = 2 is not, so it takes 2 bytes.
    std::size_t n = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++n;
    }
    return n;
}

// Writes the low seven bits first and sets the high bit on every byte but the last. It produces
// exactly packed_size(value) bytes, which the exact reserve in pack_result relies on. For example,
// 300 becomes 0xAC 0x02.
void append_packed(std::vector<std::uint8_t>& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

void put(std::string& row, std::string_view text) { row.append(text); }
void tab(std::string& row) { row.push_back('\t'); }

// Number of characters (not continuation bytes) of a UTF-8 text that satisfy `keep`, which sees
// the first byte of each character.
template <typename Keep>
std::size_t count_chars(std::string_view text, Keep keep) {
    std::size_t n = 0;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes of the form 10xxxxxx are UTF-8 continuation bytes and are skipped, so each
        // character is tested once.
        if ((b & 0xC0) != 0x80 && keep(b)) ++n;
    }
    return n;
}

// The per-array texts that several lines share.
struct ArrayTexts {
    std::string_view orientation;  // "fwd" or "rev"
    std::string autocorr;          // "{:.4}" or "-"
    std::string expected;          // array_len / period, or "-"
    std::string excess;            // "{:.4}" or "0"
    std::string autocorr_period;   // decimal or "0"
    std::string header;            // record header of the output and lengths files
};

ArrayTexts array_texts(const ArrayResult& r) {
    ArrayTexts t;
    // A true orientation means the reverse strand.
    t.orientation = r.orientation ? "rev" : "fwd";
    if (r.autocorr) {
        append_fixed(t.autocorr, *r.autocorr, 4);
    } else {
        t.autocorr = "-";
    }
    if (r.period != 0) {
        // Integer division, for example array_len 1000 and period 171 give 5.
        append_uint(t.expected, r.array_len / r.period);
    } else {
        t.expected = "-";
    }
    if (r.autocorr_excess) {
        append_fixed(t.excess, *r.autocorr_excess, 4);
    } else {
        t.excess = "0";
    }
    // A missing autocorrelation period prints as 0.
    append_uint(t.autocorr_period, r.autocorr_period.value_or(0));
    std::string& h = t.header;
    // For example "<id> cut=<seq> orientation=fwd n_monomers=12 period=171 method=<method>",
    // without the leading '>' that write_header_line adds.
    h.append(r.array_id).append(" cut=").append(r.cut_sequence).append(" orientation=").append(t.orientation);
    h.append(" n_monomers=");
    append_uint(h, r.n_monomers);
    h.append(" period=");
    append_uint(h, r.period);
    h.append(" method=").append(r.method);
    return t;
}

// Under the detail header, the expected count fills idx and n_expected, array_len fills length,
// method fills source, the excess fills ed_tmpl and the autocorrelation period fills period.
void pred_array_row(std::string& row, const ArrayResult& r, const ArrayTexts& t) {
    put(row, r.array_id);
    put(row, "\tpred_array\t");
    put(row, t.expected);
    tab(row);
    append_uint(row, r.array_len);
    tab(row);
    put(row, r.method);
    tab(row);
    put(row, t.excess);
    put(row, "\t0\t0\t");
    put(row, t.autocorr_period);
    tab(row);
    put(row, t.autocorr);
    tab(row);
    put(row, t.expected);
    put(row, "\t0\t0\t-\t");
    put(row, t.orientation);
    put(row, "\t-\n");
}

// A zero length gives 0 instead of dividing by zero.
double ratio(std::uint64_t numerator, std::size_t length) {
    return length == 0 ? 0.0 : static_cast<double>(numerator) / static_cast<double>(length);
}

// Bytes a monomer row can need besides its texts: five integers of at most 20 digits, three
// reals below 2^64 with four decimals (at most 25 characters each), the tabs, "1" and the line end.
constexpr std::size_t MONOMER_ROW_NUMBERS = 5 * 20 + 3 * 25 + 20;

// There is no bounds check: the caller must have reserved the room, here through monomer_row_room.
char* put_text(char* p, std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
}

// Writes one monomer row at `p`, which has room for monomer_row_room bytes; returns its end.
char* monomer_row(char* p, const ArrayResult& r, std::size_t i, const PackedMonomer& m, const ArrayTexts& t) {
    const std::size_t length = m.sequence.size();
    p = put_text(p, r.array_id);
    *p++ = '\t';
    p = put_text(p, *m.type);
    *p++ = '\t';
    p = write_uint(p, i);
    *p++ = '\t';
    p = write_uint(p, length);
    *p++ = '\t';
    p = put_text(p, *m.source);
    // Missing distances print as 0, so the row always has sixteen fields.
    for (const std::optional<std::uint64_t>* ed : {&m.ed_tmpl, &m.ed_prev, &m.ed_next}) {
        *p++ = '\t';
        p = write_uint(p, ed->value_or(0));
    }
    *p++ = '\t';
    p = write_uint(p, r.period);
    *p++ = '\t';
    // The ed_tmpl per base pair goes in the autocorr column, for example 17 over a length of 170
    // gives 0.1000.
    p = write_fixed(p, m.ed_tmpl ? ratio(*m.ed_tmpl, length) : 0.0, 4);
    p = put_text(p, "\t1\t");
    p = write_fixed(p, m.ed_prev ? ratio(*m.ed_prev, length) : 0.0, 4);
    *p++ = '\t';
    const double period = static_cast<double>(r.period);
    // The relative deviation of the length from the period goes in the cv column, for example
    // length 180 and period 171 give 9/171 ≈ 0.0526. A zero period writes 0.
    p = write_fixed(p, r.period == 0 ? 0.0 : std::fabs((static_cast<double>(length) - period) / period), 4);
    *p++ = '\t';
    p = put_text(p, r.cut_sequence);
    *p++ = '\t';
    p = put_text(p, t.orientation);
    *p++ = '\t';
    p = put_text(p, m.sequence);
    *p++ = '\n';
    return p;
}

// This is an upper bound on the row size. An estimate that is too small would let monomer_row
// write past the end of the buffer.
std::size_t monomer_row_room(const ArrayResult& r, const PackedMonomer& m, const ArrayTexts& t) {
    return r.array_id.size() + m.type->size() + m.source->size() + r.cut_sequence.size() + t.orientation.size() +
           m.sequence.size() + MONOMER_ROW_NUMBERS;
}

// The period to orientation columns, which the array and consensus rows share but for the
// cut_sequence column.
void summary_columns(std::string& row, const ArrayResult& r, const ArrayTexts& t, std::string_view cut_column) {
    tab(row);
    append_uint(row, r.period);
    tab(row);
    put(row, t.autocorr);
    tab(row);
    append_uint(row, r.n_monomers);
    tab(row);
    append_fixed(row, r.ed_per_bp, 4);
    tab(row);
    append_fixed(row, r.cv, 4);
    tab(row);
    put(row, cut_column);
    tab(row);
    put(row, t.orientation);
}

void array_row(std::string& row, const ArrayResult& r, const ArrayTexts& t) {
    put(row, r.array_id);
    put(row, "\tarray\t");
    append_uint(row, r.n_monomers);
    tab(row);
    append_uint(row, r.array_len);
    tab(row);
    put(row, r.method);
    // The three mean edit distances are written with one decimal each, under the ed_tmpl, ed_prev
    // and ed_next columns.
    for (const double mean : {r.mean_ed_tmpl, r.mean_ed_prev, r.mean_ed_next}) {
        tab(row);
        append_fixed(row, mean, 1);
    }
    summary_columns(row, r, t, r.cut_sequence);
    put(row, "\t-\n");
}

void consensus_row(std::string& row, const ArrayResult& r, const ArrayTexts& t) {
    // A conservation character whose first byte is '8' or above counts as high, and any other
    // counts as low.
    const std::size_t high = count_chars(r.conservation, [](unsigned char b) { return b >= '8'; });
    const std::size_t low = count_chars(r.conservation, [](unsigned char b) { return b < '8'; });
    // Any character other than upper-case A, C, G or T counts as ambiguous, so lower-case bases
    // count too.
    const std::size_t ambiguous = count_chars(
        r.consensus_iupac, [](unsigned char b) { return b != 'A' && b != 'C' && b != 'G' && b != 'T'; });
    put(row, r.array_id);
    put(row, "\tconsensus\t");
    append_uint(row, r.n_monomers);
    tab(row);
    append_uint(row, r.consensus.size());
    tab(row);
    put(row, r.conservation);
    for (const std::size_t count : {high, low, ambiguous}) {
        tab(row);
        append_uint(row, count);
    }
    summary_columns(row, r, t, r.consensus_iupac);
    tab(row);
    put(row, r.consensus);
    row.push_back('\n');
}

void write_detail(OutputFile& file, const PackedResult& p, const ArrayTexts& t) {
    std::string row;
    row.reserve(256);
    pred_array_row(row, p.head, t);
    write_bytes(file, row);
    for_each_monomer(p, [&](std::size_t i, const PackedMonomer& m) {
        const std::size_t room = monomer_row_room(p.head, m, t);
        // Rows that can fit a buffer skip the temporary string, and larger rows are formatted into
        // `row` first.
        if (room <= OUTPUT_BUFFER_SIZE) {
            // Formatted straight into the file's buffer.
            if (file.used + room > OUTPUT_BUFFER_SIZE) flush_file(file);
            char* start = file.buffer.get() + file.used;
            // used grows by the real row length, not by the room reserved.
            file.used += static_cast<std::size_t>(monomer_row(start, p.head, i, m, t) - start);
        } else {
            // This reuses `row`'s storage. write_bytes then writes the row directly, because it is
            // larger than the buffer.
            row.resize(room);
            const char* end = monomer_row(row.data(), p.head, i, m, t);
            write_bytes(file, std::string_view(row.data(), static_cast<std::size_t>(end - row.data())));
        }
    });
    row.clear();
    array_row(row, p.head, t);
    write_bytes(file, row);
    // The consensus row is written only when a consensus exists.
    if (!p.head.consensus.empty()) {
        row.clear();
        consensus_row(row, p.head, t);
        write_bytes(file, row);
    }
}

void write_header_line(OutputFile& file, const ArrayTexts& t) {
    write_bytes(file, ">");
    write_bytes(file, t.header);
    write_bytes(file, "\n");
}

void write_sequences(OutputFile& file, const PackedResult& p) {
    for_each_monomer(p, [&](std::size_t i, const PackedMonomer& m) {
        // All monomers of the array go on one line, separated by single spaces.
        if (i > 0) write_bytes(file, " ");
        write_bytes(file, m.sequence);
    });
    write_bytes(file, "\n");
}

void write_lengths(OutputFile& file, const PackedResult& p) {
    std::string line;
    for_each_monomer(p, [&](std::size_t i, const PackedMonomer& m) {
        if (i > 0) line.push_back(' ');
        append_uint(line, m.sequence.size());
        // Hands the line over once it reaches buffer size, so memory stays bounded for huge
        // arrays. write_bytes then writes it directly.
        if (line.size() >= OUTPUT_BUFFER_SIZE) {
            write_bytes(file, line);
            line.clear();
        }
    });
    line.push_back('\n');
    write_bytes(file, line);
}

void write_timings(OutputFile& file, const ArrayResult& r) {
    std::string row;
    put(row, r.array_id);
    tab(row);
    append_uint(row, r.array_len);
    tab(row);
    append_uint(row, r.n_monomers);
    tab(row);
    // Milliseconds become seconds with three decimals, for example 1234 gives 1.234.
    append_fixed(row, static_cast<double>(r.time_ms) / 1000.0, 3);
    row.push_back('\n');
    write_bytes(file, row);
}

}  // namespace

PackedResult pack_result(ArrayResult&& result) {
    PackedResult p;
    // The monomers are taken out first so that moving the result into head does not carry them
    // along.
    std::vector<MonomerRecord> monomers = std::move(result.monomers);
    p.head = std::move(result);
    // A moved-from vector is valid but unspecified, so clearing it makes head.monomers certainly
    // empty.
    p.head.monomers.clear();
    p.count = monomers.size();

    // First pass: label indices and the exact sizes, so that nothing is reallocated.
    std::vector<std::uint64_t> tags(monomers.size());
    std::size_t text_bytes = 0;
    std::size_t field_bytes = 0;
    std::size_t last = 0;
    for (std::size_t i = 0; i < monomers.size(); ++i) {
        MonomerRecord& m = monomers[i];
        // Neighbouring monomers nearly always share their labels: try the last pair first.
        if (p.labels.empty() || p.labels[last].first != m.type || p.labels[last].second != m.source) {
            std::size_t k = 0;
            while (k < p.labels.size() && (p.labels[k].first != m.type || p.labels[k].second != m.source)) ++k;
            // A pair is moved into labels only the first time it is seen. Later records with the
            // same pair keep their own strings, which are not used.
            if (k == p.labels.size()) p.labels.emplace_back(std::move(m.type), std::move(m.source));
            last = k;
        }
        // For example, label 2 with ed_tmpl and ed_next present gives 2 << 3 | 1 | 4 = 21, and
        // for_each_monomer recovers label 21 >> 3 = 2.
        tags[i] = static_cast<std::uint64_t>(last) << 3 | (m.ed_tmpl ? 1U : 0U) | (m.ed_prev ? 2U : 0U) |
                  (m.ed_next ? 4U : 0U);
        text_bytes += m.sequence.size();
        // Counting with packed_size makes the reserve below match exactly what append_packed
        // writes.
        field_bytes += packed_size(tags[i]) + packed_size(m.sequence.size());
        for (const std::optional<std::uint64_t>& ed : {m.ed_tmpl, m.ed_prev, m.ed_next}) {
            if (ed) field_bytes += packed_size(*ed);
        }
    }

    p.sequences.reserve(text_bytes);
    p.fields.reserve(field_bytes);
    // The second pass writes in the order for_each_monomer reads: tag, text length, then each
    // distance that is present.
    for (std::size_t i = 0; i < monomers.size(); ++i) {
        const MonomerRecord& m = monomers[i];
        p.sequences.append(m.sequence);
        append_packed(p.fields, tags[i]);
        append_packed(p.fields, m.sequence.size());
        for (const std::optional<std::uint64_t>& ed : {m.ed_tmpl, m.ed_prev, m.ed_next}) {
            if (ed) append_packed(p.fields, *ed);
        }
    }
    return p;
}

// The source is left with fd -1 and used 0, so its destructor closes nothing.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd(std::exchange(other.fd, -1)),
      name(std::move(other.name)),
      buffer(std::move(other.buffer)),
      used(std::exchange(other.used, 0)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        // The current descriptor is closed without flushing, so its buffered bytes are lost.
        if (fd >= 0) ::close(fd);
        fd = std::exchange(other.fd, -1);
        name = std::move(other.name);
        buffer = std::move(other.buffer);
        used = std::exchange(other.used, 0);
    }
    return *this;
}

OutputFile::~OutputFile() {
    if (fd >= 0) ::close(fd);
}

void write_bytes(OutputFile& file, std::string_view data) {
    if (file.used + data.size() > OUTPUT_BUFFER_SIZE) flush_file(file);
    // Data of at least buffer size bypasses the buffer after the flush above, so bytes keep their
    // order.
    if (data.size() >= OUTPUT_BUFFER_SIZE) {
        write_all(file, data.data(), data.size());
        return;
    }
    // This fits: either used + size was within the buffer, or the flush set used to 0 and size is
    // below the buffer size.
    std::memcpy(file.buffer.get() + file.used, data.data(), data.size());
    file.used += data.size();
}

void flush_file(OutputFile& file) {
    if (file.used == 0) return;
    // What was handed over counts as written even when the write fails: a failure is final.
    const std::size_t size = std::exchange(file.used, 0);
    write_all(file, file.buffer.get(), size);
}

OutputFiles open_output_files(const std::string& output_prefix) {
    const std::string output_name = output_prefix + ".decomposed.fasta";
    const std::string detail_name = output_prefix + ".monomers.tsv";
    const std::string lengths_name = output_prefix + ".lengths";
    const std::string timings_name = output_prefix + ".timings.tsv";
    // If a later create throws, the files already created are closed by their destructors and stay
    // on disk empty.
    OutputFiles files;
    files.output = create_file(output_name, "output file", "Failed to create output file");
    files.detail = create_file(detail_name, "detail file", "Failed to create detail file");
    files.lengths = create_file(lengths_name, "lengths file", "Failed to create lengths file");
    files.timings = create_file(timings_name, "timings file", "Failed to create timings file");
    // The headers are only buffered here. They reach disk with the first flush.
    write_bytes(files.detail, DETAIL_HEADER);
    write_bytes(files.timings, TIMINGS_HEADER);
    return files;
}

void write_array_lines(OutputFiles& files, const PackedResult& result) {
    // The shared texts are built once per array and used by all four files.
    const ArrayTexts texts = array_texts(result.head);
    write_detail(files.detail, result, texts);
    write_header_line(files.output, texts);
    write_sequences(files.output, result);
    write_header_line(files.lengths, texts);
    write_lengths(files.lengths, result);
    write_timings(files.timings, result.head);
}

void close_output_files(OutputFiles& files) {
    // If a flush throws, the files after it are not flushed, and their destructors close them
    // without writing the buffered bytes.
    close_file(files.timings);
    close_file(files.lengths);
    close_file(files.detail);
    close_file(files.output);
}

}  // namespace quorvane
