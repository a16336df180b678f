#include "driver/output/output_files.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include "driver/text/format.hpp"

namespace quorvane {
namespace {

// The columns of the two tables, in order: every row of a table has one cell per column.
constexpr std::array<std::string_view, 16> MONOMER_COLUMNS = {
    "array_id", "type",     "idx",        "length",    "source", "ed_tmpl",      "ed_prev",     "ed_next",
    "period",   "autocorr", "n_expected", "ed_per_bp", "cv",     "cut_sequence", "orientation", "sequence"};
constexpr std::array<std::string_view, 4> TIMINGS_COLUMNS = {"array_id", "array_len", "n_monomers", "time_sec"};

// The header line of a table: its column names, tab-separated.
template <const auto& Columns>
constexpr auto header_line_of() {
    constexpr std::size_t size = [] {
        std::size_t n = 0;
        for (const std::string_view name : Columns) n += name.size() + 1;
        return n;
    }();
    std::array<char, size> line{};
    std::size_t at = 0;
    for (const std::string_view name : Columns) {
        for (const char c : name) line[at++] = c;
        line[at++] = '\t';
    }
    line[size - 1] = '\n';
    return line;
}
constexpr auto MONOMER_HEADER_LINE = header_line_of<MONOMER_COLUMNS>();
constexpr auto TIMINGS_HEADER_LINE = header_line_of<TIMINGS_COLUMNS>();
constexpr std::string_view MONOMER_TABLE_HEADER(MONOMER_HEADER_LINE.data(), MONOMER_HEADER_LINE.size());
constexpr std::string_view TIMINGS_HEADER(TIMINGS_HEADER_LINE.data(), TIMINGS_HEADER_LINE.size());

[[noreturn]] void fail_write(const OutputFile& file, int errnum) {
    throw std::runtime_error("Failed to write " + file.name + ": " + os_error_text(errnum));
}

// Largest piece handed to one write call: large enough to cost few calls, small enough to stay
// in the caches on its way to the kernel (the genome run of bench/run_benchmarks.sh measures it).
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

// The identity of a file from its status and whether it lies on an overlay. `path` names it,
// links to be resolved; it is looked at only on an overlay.
FileIdentity identity_of(const struct stat& st, bool overlay, const char* path, LayerUse use,
                         OverlayMounts& mounts) {
    FileIdentity id{.device = static_cast<std::uint64_t>(st.st_dev),
                    .inode = static_cast<std::uint64_t>(st.st_ino),
                    .mode = static_cast<std::uint32_t>(st.st_mode),
                    .links = static_cast<std::uint64_t>(st.st_nlink),
                    .size = static_cast<std::int64_t>(st.st_size),
                    .change_sec = static_cast<std::int64_t>(st.st_ctim.tv_sec),
                    .change_nsec = static_cast<std::int64_t>(st.st_ctim.tv_nsec),
                    .file = FileKey{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
                    .unseen_overlay = false};
    if (!overlay) return id;
    char resolved[PATH_MAX];
    const LayerFile layer =
        ::realpath(path, resolved) != nullptr ? layer_file(overlay_mounts(mounts), resolved, st, use) : LayerFile{};
    id.file = layer.file;
    id.unseen_overlay = !layer.seen;
    return id;
}

bool on_overlay(const struct statfs& fs) { return fs.f_type == OVERLAYFS_SUPER_MAGIC; }

// Opens `path` for writing, creating it when missing but not truncating it: what the name
// reaches (a link into /proc/self/fd, for instance) is known only once it is open. Opening a
// file of an overlay's lower folder for writing copies it up first, so `id` is the file that
// will be written, found through the descriptor's own name.
OutputFile open_file(const std::string& path, std::string_view name, FileIdentity& id, OverlayMounts& mounts) {
    OutputFile file;
    file.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
        fail_create(name, errno);
    }
    // Where the file system cannot be told, it counts as no overlay: only device and inode decide.
    struct statfs fs {};
    if (::fstatfs(file.fd, &fs) != 0) fs.f_type = 0;
    const std::string descriptor = fmt::format("/proc/self/fd/{}", file.fd);
    id = identity_of(st, on_overlay(fs), descriptor.c_str(), LayerUse::write, mounts);
    file.name = std::string(name);
    file.buffer = std::make_unique<char[]>(OUTPUT_BUFFER_SIZE);
    return file;
}

// Empties an opened file as O_TRUNC would: devices and pipes are left alone.
bool truncate_file(const OutputFile& file, const FileIdentity& id) {
    return !S_ISREG(id.mode) || ::ftruncate(file.fd, 0) == 0;
}

void close_file(OutputFile& file) {
    flush_file(file);
    if (file.fd < 0) return;
    // File systems that write later (network, quota-limited) report a failed write only here.
    if (::close(std::exchange(file.fd, -1)) != 0) fail_write(file, errno);
}

// The cells that rows are made of. Each kind of cell says how many bytes it takes, at most or
// typically (LineWidth), so that the room for a row is reserved from the very cells it is
// written from, and never filled, and the work is planned by the same cells.
struct Uint {
    std::uint64_t value;  // plain decimal
};
struct Real {
    double value;
    int decimals;  // like "{:.Nf}"
};
// A real with four decimals that lies in [0, 2^64]: a distance over a length of at least 1.
struct Ratio {
    double value;
};
// A cell, or a text in its place when there is none ("-" for an absent autocorrelation).
template <typename Cell>
struct OrText {
    std::optional<Cell> cell;
    std::string_view text;
};

// Digits of the integer part of a number that most rows hold: what planning the work assumes.
constexpr std::size_t TYPICAL_DIGITS = 3;

template <LineWidth W>
constexpr std::size_t cell_size(std::string_view text) {
    return text.size();
}
template <LineWidth W>
constexpr std::size_t cell_size(Uint) {
    return W == LineWidth::widest ? UINT_TEXT_MAX : TYPICAL_DIGITS;
}
template <LineWidth W>
constexpr std::size_t cell_size(Real c) {
    return W == LineWidth::widest ? FIXED_TEXT_MAX : TYPICAL_DIGITS + 1 + static_cast<std::size_t>(c.decimals);
}
template <LineWidth W>
constexpr std::size_t cell_size(Ratio) {
    return (W == LineWidth::widest ? UINT_TEXT_MAX : TYPICAL_DIGITS) + 1 + 4;
}
template <LineWidth W, typename Cell>
constexpr std::size_t cell_size(const OrText<Cell>& c) {
    return c.cell ? cell_size<W>(*c.cell) : c.text.size();
}

char* put_cell(char* p, std::string_view text) { return put_short(p, text.data(), text.size()); }
char* put_cell(char* p, Uint c) { return write_uint(p, c.value); }
char* put_cell(char* p, Real c) { return write_fixed(p, c.value, c.decimals); }
char* put_cell(char* p, Ratio c) { return write_fixed(p, c.value, 4); }
template <typename Cell>
char* put_cell(char* p, const OrText<Cell>& c) {
    return c.cell ? put_cell(p, *c.cell) : put_cell(p, c.text);
}

// Writes `cells` one after the other at `p`; returns their end.
template <typename... Cells>
char* put_cells(char* p, const std::tuple<Cells...>& cells) {
    std::apply([&p](const Cells&... c) { ((p = put_cell(p, c)), ...); }, cells);
    return p;
}

// Bytes that put_cells writes for `cells`, at most or typically.
template <LineWidth W, typename... Cells>
std::size_t cells_size(const std::tuple<Cells...>& cells) {
    return std::apply([](const Cells&... c) { return (std::size_t{0} + ... + cell_size<W>(c)); }, cells);
}

// Writes one row of a table with `Columns` at `p`: the cells, one per column, tab-separated,
// and the line end. Returns its end.
template <const auto& Columns, typename... Cells>
char* put_row(char* p, const std::tuple<Cells...>& cells) {
    static_assert(sizeof...(Cells) == Columns.size(), "one cell per column");
    std::apply([&p](const Cells&... c) { ((p = put_cell(p, c), *p++ = '\t'), ...); }, cells);
    p[-1] = '\n';
    return p;
}

// Bytes that put_row writes for `cells`: the cells, and a tab or the line end after each.
template <const auto& Columns, LineWidth W, typename... Cells>
std::size_t row_size(const std::tuple<Cells...>& cells) {
    static_assert(sizeof...(Cells) == Columns.size(), "one cell per column");
    return cells_size<W>(cells) + Columns.size();
}

using namespace std::string_view_literals;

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

// The per-array cells that several rows share.
struct ArrayCells {
    std::string_view orientation;  // "fwd" or "rev"
    OrText<Real> autocorr;         // "{:.4}" or "-"
    OrText<Uint> expected;         // array_len / period, or "-"
    OrText<Real> excess;           // "{:.4}" or "0"
};

ArrayCells array_cells(const PackedHead& r) {
    const ArrayScalars& s = r.scalars;
    ArrayCells a{s.orientation ? "rev"sv : "fwd"sv, {std::nullopt, "-"sv}, {std::nullopt, "-"sv}, {std::nullopt, "0"sv}};
    if (s.autocorr) a.autocorr.cell = Real{*s.autocorr, 4};
    if (s.period != 0) a.expected.cell = Uint{s.array_len / s.period};
    if (s.autocorr_excess) a.excess.cell = Real{*s.autocorr_excess, 4};
    return a;
}

// The record header of the decomposed FASTA and lengths files, without its line end.
auto header_cells(const PackedHead& r, const ArrayCells& a) {
    return std::tuple{">"sv, r.array_id, " cut="sv, r.cut_sequence, " orientation="sv, a.orientation,
                      " n_monomers="sv, Uint{r.scalars.n_monomers}, " period="sv, Uint{r.scalars.period},
                      " method="sv, r.method};
}

auto pred_array_row(const PackedHead& r, const ArrayCells& a) {
    return std::tuple{r.array_id, "pred_array"sv, a.expected, Uint{r.scalars.array_len}, r.method, a.excess, "0"sv,
                      "0"sv, Uint{r.scalars.autocorr_period.value_or(0)}, a.autocorr, a.expected, "0"sv, "0"sv,
                      "-"sv, a.orientation, "-"sv};
}

double ratio(std::uint64_t numerator, std::size_t length) {
    return length == 0 ? 0.0 : static_cast<double>(numerator) / static_cast<double>(length);
}

auto monomer_row(const PackedHead& r, std::size_t i, const PackedMonomer& m, const ArrayCells& a) {
    const std::size_t length = m.sequence.size();
    const std::size_t period = r.scalars.period;
    const double deviation =
        period == 0 ? 0.0
                    : std::fabs((static_cast<double>(length) - static_cast<double>(period)) / static_cast<double>(period));
    return std::tuple{r.array_id, m.type, Uint{i}, Uint{length}, m.source, Uint{m.ed_tmpl.value_or(0)},
                      Uint{m.ed_prev.value_or(0)}, Uint{m.ed_next.value_or(0)}, Uint{period},
                      Ratio{m.ed_tmpl ? ratio(*m.ed_tmpl, length) : 0.0}, "1"sv,
                      Ratio{m.ed_prev ? ratio(*m.ed_prev, length) : 0.0}, Ratio{deviation}, r.cut_sequence,
                      a.orientation, m.sequence};
}

// A monomer whose row takes the most room among those of `r` besides its sequence: the longer
// type and the longest source label.
PackedMonomer widest_monomer(const PackedHead& r) {
    PackedMonomer m{};
    m.type = "monomer";
    for (const std::string_view source : r.sources) m.source = std::max(m.source, source, [](auto x, auto y) {
        return x.size() < y.size();
    });
    return m;
}

// The period to orientation columns, which the array and consensus rows share but for the
// cut_sequence column.
auto summary_cells(const PackedHead& r, const ArrayCells& a, std::string_view cut_column) {
    const ArrayScalars& s = r.scalars;
    return std::tuple{Uint{s.period}, a.autocorr, Uint{s.n_monomers}, Real{s.ed_per_bp, 4}, Real{s.cv, 4},
                      cut_column, a.orientation};
}

auto array_row(const PackedHead& r, const ArrayCells& a) {
    const ArrayScalars& s = r.scalars;
    return std::tuple_cat(std::tuple{r.array_id, "array"sv, Uint{s.n_monomers}, Uint{s.array_len}, r.method,
                                     Real{s.mean_ed_tmpl, 1}, Real{s.mean_ed_prev, 1}, Real{s.mean_ed_next, 1}},
                          summary_cells(r, a, r.cut_sequence), std::tuple{"-"sv});
}

// The consensus columns counted character by character: a row's size does not depend on them.
struct ConsensusCounts {
    std::size_t high = 0;       // conservation digits of at least 8
    std::size_t low = 0;        // the other conservation digits
    std::size_t ambiguous = 0;  // IUPAC codes other than A, C, G and T
};

ConsensusCounts consensus_counts(const PackedHead& r) {
    return {count_chars(r.conservation, [](unsigned char b) { return b >= '8'; }),
            count_chars(r.conservation, [](unsigned char b) { return b < '8'; }),
            count_chars(r.consensus_iupac, [](unsigned char b) { return b != 'A' && b != 'C' && b != 'G' && b != 'T'; })};
}

auto consensus_row(const PackedHead& r, const ArrayCells& a, const ConsensusCounts& c) {
    return std::tuple_cat(std::tuple{r.array_id, "consensus"sv, Uint{r.scalars.n_monomers}, Uint{r.consensus.size()},
                                     r.conservation, Uint{c.high}, Uint{c.low}, Uint{c.ambiguous}},
                          summary_cells(r, a, r.consensus_iupac), std::tuple{r.consensus});
}

auto timings_cells(const PackedHead& r) {
    const ArrayScalars& s = r.scalars;
    return std::tuple{r.array_id, Uint{s.array_len}, Uint{s.n_monomers}, Real{static_cast<double>(s.time_ms) / 1000.0, 3}};
}

bool is_last_part(const PackedResult& p, std::size_t part) { return part + 1 == p.parts.size(); }

// Bytes that the monomer table lines of part `part` take.
template <LineWidth W>
std::size_t monomer_table_part_size(const PackedResult& p, std::size_t part, const ArrayCells& a) {
    const PackedHead& r = p.head;
    std::size_t n = part_text_bytes(p, part) +
                    part_size(p, part) * row_size<MONOMER_COLUMNS, W>(monomer_row(r, 0, widest_monomer(r), a));
    if (part == 0) n += row_size<MONOMER_COLUMNS, W>(pred_array_row(r, a));
    if (is_last_part(p, part)) {
        n += row_size<MONOMER_COLUMNS, W>(array_row(r, a)) + row_size<MONOMER_COLUMNS, W>(consensus_row(r, a, {}));
    }
    return n;
}

// Every row of the part is written straight into room reserved for all of them at once.
void monomer_table_part(LineBuffer& out, const PackedResult& p, std::size_t part, const ArrayCells& a) {
    const PackedHead& r = p.head;
    char* const begin = line_room(out, monomer_table_part_size<LineWidth::widest>(p, part, a));
    char* at = begin;
    if (part == 0) at = put_row<MONOMER_COLUMNS>(at, pred_array_row(r, a));
    for_each_monomer_in_part(p, part, [&](std::size_t i, const PackedMonomer& m) {
        at = put_row<MONOMER_COLUMNS>(at, monomer_row(r, i, m, a));
    });
    if (is_last_part(p, part)) {
        at = put_row<MONOMER_COLUMNS>(at, array_row(r, a));
        if (!r.consensus.empty()) at = put_row<MONOMER_COLUMNS>(at, consensus_row(r, a, consensus_counts(r)));
    }
    out.size += static_cast<std::size_t>(at - begin);
}

// Bytes of the header line that opens part 0 of an array in the decomposed FASTA and lengths
// files, and nothing for the other parts.
template <LineWidth W>
std::size_t header_line_size(const PackedResult& p, std::size_t part, const ArrayCells& a) {
    return part == 0 ? cells_size<W>(header_cells(p.head, a)) + 1 : 0;
}

char* put_header_line(char* at, const PackedResult& p, std::size_t part, const ArrayCells& a) {
    if (part != 0) return at;
    at = put_cells(at, header_cells(p.head, a));
    *at++ = '\n';
    return at;
}

// Each monomer, its separator, and the line end of the last part.
template <LineWidth W>
std::size_t decomposed_fasta_part_size(const PackedResult& p, std::size_t part, const ArrayCells& a) {
    return header_line_size<W>(p, part, a) + part_text_bytes(p, part) + part_size(p, part) + 1;
}

void decomposed_fasta_part(LineBuffer& out, const PackedResult& p, std::size_t part, const ArrayCells& a) {
    char* const begin = line_room(out, decomposed_fasta_part_size<LineWidth::widest>(p, part, a));
    char* at = put_header_line(begin, p, part, a);
    for_each_monomer_in_part(p, part, [&](std::size_t i, const PackedMonomer& m) {
        if (i > 0) *at++ = ' ';
        at = put_cell(at, m.sequence);
    });
    if (is_last_part(p, part)) *at++ = '\n';
    out.size += static_cast<std::size_t>(at - begin);
}

// Each length, its separator, and the line end of the last part.
template <LineWidth W>
std::size_t lengths_part_size(const PackedResult& p, std::size_t part, const ArrayCells& a) {
    return header_line_size<W>(p, part, a) + part_size(p, part) * (cell_size<W>(Uint{}) + 1) + 1;
}

void lengths_part(LineBuffer& out, const PackedResult& p, std::size_t part, const ArrayCells& a) {
    char* const begin = line_room(out, lengths_part_size<LineWidth::widest>(p, part, a));
    char* at = put_header_line(begin, p, part, a);
    for_each_monomer_in_part(p, part, [&](std::size_t i, const PackedMonomer& m) {
        if (i > 0) *at++ = ' ';
        at = put_cell(at, Uint{m.sequence.size()});
    });
    if (is_last_part(p, part)) *at++ = '\n';
    out.size += static_cast<std::size_t>(at - begin);
}

template <LineWidth W>
std::size_t timings_row_size(const PackedHead& r) {
    return row_size<TIMINGS_COLUMNS, W>(timings_cells(r));
}

void timings_row(LineBuffer& out, const PackedHead& r) {
    char* const begin = line_room(out, timings_row_size<LineWidth::widest>(r));
    out.size += static_cast<std::size_t>(put_row<TIMINGS_COLUMNS>(begin, timings_cells(r)) - begin);
}

}  // namespace

std::optional<FileIdentity> file_identity(const std::string& path, LayerUse use, OverlayMounts& mounts) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0) fs.f_type = 0;
    return identity_of(st, on_overlay(fs), path.c_str(), use, mounts);
}

std::optional<FileIdentity> file_identity(const std::string& path) {
    OverlayMounts mounts;
    return file_identity(path, LayerUse::read, mounts);
}

bool same_file(const FileIdentity& a, const FileIdentity& b) {
    if (a.device == b.device) return a.inode == b.inode;
    if (a.file && b.file) return *a.file == *b.file;
    return (a.unseen_overlay || b.unseen_overlay) && S_ISREG(a.mode) && a.mode == b.mode && a.inode == b.inode &&
           a.links == b.links && a.size == b.size && a.change_sec == b.change_sec && a.change_nsec == b.change_nsec;
}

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
    std::array<FileIdentity, OUTPUT_FILE_COUNT> ids{};
    OverlayMounts mounts;
    for (std::size_t i = 0; i < OUTPUT_FILE_COUNT; ++i) {
        const OutputFileId f = CREATION_ORDER[i];
        files[f] = open_file(paths[f], OUTPUT_FILE_NAMING[f].name, ids[f], mounts);
        if (input && same_file(ids[f], input->file)) {
            throw std::runtime_error(fmt::format("Output file '{}' is the input file '{}'", paths[f], input->path));
        }
        // Two outputs in one regular file would interleave their lines; a device may take several.
        if (!S_ISREG(ids[f].mode)) continue;
        for (std::size_t k = 0; k < i; ++k) {
            const OutputFileId e = CREATION_ORDER[k];
            if (S_ISREG(ids[e].mode) && same_file(ids[e], ids[f])) {
                throw std::runtime_error(
                    fmt::format("Output files '{}' and '{}' are the same file", paths[e], paths[f]));
            }
        }
    }
    for (const OutputFileId f : CREATION_ORDER) {
        if (!truncate_file(files[f], ids[f])) {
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
    const ArrayCells cells = array_cells(result.head);
    monomer_table_part(lines[MONOMER_TABLE], result, part, cells);
    decomposed_fasta_part(lines[DECOMPOSED_FASTA], result, part, cells);
    lengths_part(lines[LENGTHS], result, part, cells);
    if (is_last_part(result, part)) timings_row(lines[TIMINGS], result.head);
}

std::size_t part_lines_size(const PackedResult& result, std::size_t part, LineWidth width) {
    const ArrayCells cells = array_cells(result.head);
    const auto size = [&]<LineWidth W>() {
        return monomer_table_part_size<W>(result, part, cells) + decomposed_fasta_part_size<W>(result, part, cells) +
               lengths_part_size<W>(result, part, cells) + (is_last_part(result, part) ? timings_row_size<W>(result.head) : 0);
    };
    return width == LineWidth::widest ? size.template operator()<LineWidth::widest>()
                                      : size.template operator()<LineWidth::typical>();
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
