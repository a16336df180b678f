#include "driver/output/output_files.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "driver/text/format.hpp"

namespace quorvane {
namespace {

constexpr std::string_view MONOMER_TABLE_HEADER =
    "array_id\ttype\tidx\tlength\tsource\ted_tmpl\ted_prev\ted_next\tperiod\tautocorr\tn_expected\ted_per_bp\t"
    "cv\tcut_sequence\torientation\tsequence\n";
constexpr std::string_view TIMINGS_HEADER = "array_id\tarray_len\tn_monomers\ttime_sec\n";

[[noreturn]] void fail_write(const OutputFile& file, int errnum) {
    throw std::runtime_error("Failed to write " + file.name + ": " + os_error_text(errnum));
}

// Largest piece handed to one write call: a 1.4 GB monomer table written from buffers of a few
// megabytes took about a tenth less time in pieces of this size than in whole buffers, and
// pieces of 64 KB or 1 MB were slower.
constexpr std::size_t WRITE_PIECE = 256 << 10;

// Writes all of `data` to the descriptor, repeating interrupted and partial writes.
void write_all(OutputFile& file, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(file.fd, data, std::min(size, WRITE_PIECE));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_write(file, errno);
        }
        if (n == 0) throw std::runtime_error("Failed to write " + file.name + ": failed to write whole buffer");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

[[noreturn]] void fail_create(std::string_view name, int errnum) {
    throw std::runtime_error(fmt::format("Failed to create {}: {}", name, os_error_text(errnum)));
}

// Opens `path` for writing, creating it when missing but not truncating it: what the name
// reaches (a link into /proc/self/fd, for instance) is known only once it is open.
OutputFile open_file(const std::string& path, std::string_view name, struct stat& st) {
    OutputFile file;
    file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
        fail_create(name, errno);
    }
    file.name = std::string(name);
    file.buffer = std::make_unique<char[]>(OUTPUT_BUFFER_SIZE);
    return file;
}

// Empties an opened file as O_TRUNC would: devices and pipes are left alone.
bool truncate_file(const OutputFile& file, const struct stat& st) {
    return !S_ISREG(st.st_mode) || ::ftruncate(file.fd, 0) == 0;
}

void close_file(OutputFile& file) {
    flush_file(file);
    if (file.fd < 0) return;
    // File systems that write later (network, quota-limited) report a failed write only here.
    if (::close(std::exchange(file.fd, -1)) != 0) fail_write(file, errno);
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
    std::string header;            // record header of the decomposed FASTA and lengths files
};

ArrayTexts array_texts(const PackedHead& r) {
    ArrayTexts t;
    t.orientation = r.orientation ? "rev" : "fwd";
    if (r.autocorr) {
        append_fixed(t.autocorr, *r.autocorr, 4);
    } else {
        t.autocorr = "-";
    }
    if (r.period != 0) {
        append_uint(t.expected, r.array_len / r.period);
    } else {
        t.expected = "-";
    }
    if (r.autocorr_excess) {
        append_fixed(t.excess, *r.autocorr_excess, 4);
    } else {
        t.excess = "0";
    }
    append_uint(t.autocorr_period, r.autocorr_period.value_or(0));
    std::string& h = t.header;
    h.append(r.array_id).append(" cut=").append(r.cut_sequence).append(" orientation=").append(t.orientation);
    h.append(" n_monomers=");
    append_uint(h, r.n_monomers);
    h.append(" period=");
    append_uint(h, r.period);
    h.append(" method=").append(r.method);
    return t;
}

void pred_array_row(std::string& row, const PackedHead& r, const ArrayTexts& t) {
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

double ratio(std::uint64_t numerator, std::size_t length) {
    return length == 0 ? 0.0 : static_cast<double>(numerator) / static_cast<double>(length);
}

char* put_text(char* p, std::string_view text) { return put_short(p, text.data(), text.size()); }

// Writes one monomer row at `p`; returns its end.
char* monomer_row(char* p, const PackedHead& r, std::size_t i, const PackedMonomer& m, const ArrayTexts& t) {
    const std::size_t length = m.sequence.size();
    p = put_text(p, r.array_id);
    *p++ = '\t';
    p = put_text(p, m.type);
    *p++ = '\t';
    p = write_uint(p, i);
    *p++ = '\t';
    p = write_uint(p, length);
    *p++ = '\t';
    p = put_text(p, m.source);
    for (const std::optional<std::uint64_t>* ed : {&m.ed_tmpl, &m.ed_prev, &m.ed_next}) {
        *p++ = '\t';
        p = write_uint(p, ed->value_or(0));
    }
    *p++ = '\t';
    p = write_uint(p, r.period);
    *p++ = '\t';
    p = write_fixed(p, m.ed_tmpl ? ratio(*m.ed_tmpl, length) : 0.0, 4);
    p = put_text(p, "\t1\t");
    p = write_fixed(p, m.ed_prev ? ratio(*m.ed_prev, length) : 0.0, 4);
    *p++ = '\t';
    const double period = static_cast<double>(r.period);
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

// The period to orientation columns, which the array and consensus rows share but for the
// cut_sequence column.
void summary_columns(std::string& row, const PackedHead& r, const ArrayTexts& t, std::string_view cut_column) {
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

void array_row(std::string& row, const PackedHead& r, const ArrayTexts& t) {
    put(row, r.array_id);
    put(row, "\tarray\t");
    append_uint(row, r.n_monomers);
    tab(row);
    append_uint(row, r.array_len);
    tab(row);
    put(row, r.method);
    for (const double mean : {r.mean_ed_tmpl, r.mean_ed_prev, r.mean_ed_next}) {
        tab(row);
        append_fixed(row, mean, 1);
    }
    summary_columns(row, r, t, r.cut_sequence);
    put(row, "\t-\n");
}

void consensus_row(std::string& row, const PackedHead& r, const ArrayTexts& t) {
    const std::size_t high = count_chars(r.conservation, [](unsigned char b) { return b >= '8'; });
    const std::size_t low = count_chars(r.conservation, [](unsigned char b) { return b < '8'; });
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

// The rows of one array that are formatted as strings (few per array), appended to `out`.
// `row` is scratch space.
template <typename Rows>
void append_rows(LineBuffer& out, std::string& row, Rows&& rows) {
    row.clear();
    rows(row);
    line_append(out, row);
}

void monomer_table_part(LineBuffer& out, std::string& row, const PackedResult& p, std::size_t part,
                        const ArrayTexts& t) {
    const PackedHead& r = p.head;
    if (part == 0) append_rows(out, row, [&](std::string& s) { pred_array_row(s, r, t); });
    std::size_t source_max = 0;
    for (const std::string_view source : r.sources) source_max = std::max(source_max, source.size());
    // Room for every row of the part at once; each row is written straight into it. "monomer" is
    // the longer of the two types.
    const std::size_t row_room = r.array_id.size() + std::string_view("monomer").size() + source_max +
                                 r.cut_sequence.size() + t.orientation.size() + MONOMER_ROW_NUMBERS_MAX;
    char* const begin = line_room(out, part_text_bytes(p, part) + part_size(p, part) * row_room);
    char* at = begin;
    for_each_monomer_in_part(p, part, [&](std::size_t i, const PackedMonomer& m) { at = monomer_row(at, r, i, m, t); });
    out.size += static_cast<std::size_t>(at - begin);
    if (part + 1 == p.parts.size()) {
        append_rows(out, row, [&](std::string& s) {
            array_row(s, r, t);
            if (!r.consensus.empty()) consensus_row(s, r, t);
        });
    }
}

void header_line(LineBuffer& out, const ArrayTexts& t) {
    char* at = line_room(out, t.header.size() + 2);
    *at++ = '>';
    at = put_text(at, t.header);
    *at = '\n';
    out.size += t.header.size() + 2;
}

void decomposed_fasta_part(LineBuffer& out, const PackedResult& p, std::size_t part, const ArrayTexts& t) {
    if (part == 0) header_line(out, t);
    char* const begin = line_room(out, part_text_bytes(p, part) + part_size(p, part) + 1);
    char* at = begin;
    for_each_monomer_in_part(p, part, [&](std::size_t i, const PackedMonomer& m) {
        if (i > 0) *at++ = ' ';
        at = put_text(at, m.sequence);
    });
    if (part + 1 == p.parts.size()) *at++ = '\n';
    out.size += static_cast<std::size_t>(at - begin);
}

void lengths_part(LineBuffer& out, const PackedResult& p, std::size_t part, const ArrayTexts& t) {
    if (part == 0) header_line(out, t);
    char* const begin = line_room(out, part_size(p, part) * 21 + 1);
    char* at = begin;
    for_each_monomer_in_part(p, part, [&](std::size_t i, const PackedMonomer& m) {
        if (i > 0) *at++ = ' ';
        at = write_uint(at, m.sequence.size());
    });
    if (part + 1 == p.parts.size()) *at++ = '\n';
    out.size += static_cast<std::size_t>(at - begin);
}

void timings_row(std::string& row, const PackedHead& r) {
    put(row, r.array_id);
    tab(row);
    append_uint(row, r.array_len);
    tab(row);
    append_uint(row, r.n_monomers);
    tab(row);
    append_fixed(row, static_cast<double>(r.time_ms) / 1000.0, 3);
    row.push_back('\n');
}

}  // namespace

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd(std::exchange(other.fd, -1)),
      name(std::move(other.name)),
      buffer(std::move(other.buffer)),
      used(std::exchange(other.used, 0)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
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
    if (data.empty()) return;  // an unused line buffer has no storage at all
    if (file.used + data.size() > OUTPUT_BUFFER_SIZE) flush_file(file);
    if (data.size() >= OUTPUT_BUFFER_SIZE) {
        write_all(file, data.data(), data.size());
        return;
    }
    std::memcpy(file.buffer.get() + file.used, data.data(), data.size());
    file.used += data.size();
}

void flush_file(OutputFile& file) {
    if (file.used == 0) return;
    // What was handed over counts as written even when the write fails: a failure is final.
    const std::size_t size = std::exchange(file.used, 0);
    write_all(file, file.buffer.get(), size);
}

OutputFiles open_output_files(const std::string& output_prefix, const std::optional<InputIdentity>& input) {
    // All four names are formed before the first file is created.
    std::array<std::string, OUTPUT_FILE_COUNT> paths;
    for (const OutputFileId f : CREATION_ORDER) paths[f] = output_file_path(output_prefix, f);

    // A failure in this loop leaves the files as they are: the ones opened so far are closed by
    // their destructors, unchanged, so that a run that cannot start keeps the last run's results.
    OutputFiles files;
    std::array<struct stat, OUTPUT_FILE_COUNT> st{};
    for (std::size_t i = 0; i < OUTPUT_FILE_COUNT; ++i) {
        const OutputFileId f = CREATION_ORDER[i];
        files[f] = open_file(paths[f], OUTPUT_FILE_NAMING[f].name, st[f]);
        if (input && st[f].st_dev == input->device && st[f].st_ino == input->inode) {
            throw std::runtime_error(fmt::format("Output file '{}' is the input file '{}'", paths[f], input->path));
        }
        // Two outputs in one regular file would interleave their lines; a device may take several.
        if (!S_ISREG(st[f].st_mode)) continue;
        for (std::size_t k = 0; k < i; ++k) {
            const OutputFileId e = CREATION_ORDER[k];
            if (S_ISREG(st[e].st_mode) && st[e].st_dev == st[f].st_dev && st[e].st_ino == st[f].st_ino) {
                throw std::runtime_error(
                    fmt::format("Output files '{}' and '{}' are the same file", paths[e], paths[f]));
            }
        }
    }
    for (const OutputFileId f : CREATION_ORDER) {
        if (!truncate_file(files[f], st[f])) {
            fail_create(OUTPUT_FILE_NAMING[f].name, errno);
        }
    }
    write_bytes(files[MONOMER_TABLE], MONOMER_TABLE_HEADER);
    write_bytes(files[TIMINGS], TIMINGS_HEADER);
    return files;
}

char* line_room(LineBuffer& buffer, std::size_t extra) {
    if (extra > buffer.capacity - buffer.size) {
        // Doubling, so that a reused buffer soon stops growing.
        const std::size_t capacity = std::max(buffer.size + extra, 2 * buffer.capacity);
        std::unique_ptr<char[]> data = std::make_unique_for_overwrite<char[]>(capacity);
        if (buffer.size > 0) std::memcpy(data.get(), buffer.data.get(), buffer.size);
        buffer.data = std::move(data);
        buffer.capacity = capacity;
    }
    return buffer.data.get() + buffer.size;
}

void line_append(LineBuffer& buffer, std::string_view text) {
    if (text.empty()) return;
    std::memcpy(line_room(buffer, text.size()), text.data(), text.size());
    buffer.size += text.size();
}

void format_array_part(ArrayLines& lines, const PackedResult& result, std::size_t part) {
    for (LineBuffer& buffer : lines) buffer.size = 0;
    append_array_part(lines, result, part);
}

void append_array_part(ArrayLines& lines, const PackedResult& result, std::size_t part) {
    const ArrayTexts texts = array_texts(result.head);
    std::string row;
    monomer_table_part(lines[MONOMER_TABLE], row, result, part, texts);
    decomposed_fasta_part(lines[DECOMPOSED_FASTA], result, part, texts);
    lengths_part(lines[LENGTHS], result, part, texts);
    if (part + 1 == result.parts.size()) {
        append_rows(lines[TIMINGS], row, [&](std::string& s) { timings_row(s, result.head); });
    }
}

void write_lines(OutputFiles& files, const ArrayLines& lines) {
    for (const OutputFileId f : WRITE_ORDER) write_bytes(files[f], line_text(lines[f]));
}

void write_array_lines(OutputFiles& files, const PackedResult& result) {
    ArrayLines lines;
    for (std::size_t part = 0; part < result.parts.size(); ++part) {
        format_array_part(lines, result, part);
        write_lines(files, lines);
    }
}

void close_output_files(OutputFiles& files) {
    for (const OutputFileId f : CLOSE_ORDER) close_file(files[f]);
}

}  // namespace quorvane
