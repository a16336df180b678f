#pragma once
// The four output files: the monomers of every array ("{}.decomposed.fasta"), the per-monomer
// table with summary rows ("{}.monomers.tsv"), the monomer lengths ("{}.lengths") and the time
// spent per array ("{}.timings.tsv"). An array's lines are formatted into memory, part by part
// (ArrayLines), then written in order.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/output/overlay_layers.hpp"
#include "driver/output/packed_result.hpp"

namespace quorvane {

// Buffer size of every output file (bytes).
inline constexpr std::size_t OUTPUT_BUFFER_SIZE = 8192;

// A text that rows are written straight into. Unlike a string it never fills the room it
// reserves: a part reserves room for its longest possible rows, and filling that room cost as
// much as formatting them.
struct LineBuffer {
    std::unique_ptr<char[]> data;  // `capacity` bytes, of which the first `size` are the text
    std::size_t size = 0;          // bytes of text
    std::size_t capacity = 0;      // bytes of `data`
};

// Makes room for `extra` more bytes after the text (contents kept); returns where they go.
char* line_room(LineBuffer& buffer, std::size_t extra);

// Appends `text` to the buffer.
void line_append(LineBuffer& buffer, std::string_view text);

// The text of the buffer.
inline std::string_view line_text(const LineBuffer& buffer) { return {buffer.data.get(), buffer.size}; }

// The four files, numbered in the order an array's lines are written to them. Whatever holds
// one thing per file is an array indexed by this.
enum OutputFileId : std::size_t {
    MONOMER_TABLE,     // "{}.monomers.tsv", the per-monomer table with summary rows
    DECOMPOSED_FASTA,  // "{}.decomposed.fasta", the monomers of every array
    LENGTHS,           // "{}.lengths", the monomer lengths
    TIMINGS,           // "{}.timings.tsv", the time spent per array
};
inline constexpr std::size_t OUTPUT_FILE_COUNT = 4;
using OutputFileOrder = std::array<OutputFileId, OUTPUT_FILE_COUNT>;

// How one output file is named: its path is the output prefix followed by `suffix`; failures
// call it `name` ("Failed to create <name>: ...", "Failed to write <name>: ...").
struct OutputFileNaming {
    std::string_view suffix;  // e.g. ".monomers.tsv"
    std::string_view name;    // e.g. "detail file"
};

// The naming of each file, indexed by OutputFileId: the one list of the four suffixes.
inline constexpr std::array<OutputFileNaming, OUTPUT_FILE_COUNT> OUTPUT_FILE_NAMING = [] {
    std::array<OutputFileNaming, OUTPUT_FILE_COUNT> naming{};
    naming[MONOMER_TABLE] = {".monomers.tsv", "detail file"};
    naming[DECOMPOSED_FASTA] = {".decomposed.fasta", "output file"};
    naming[LENGTHS] = {".lengths", "lengths file"};
    naming[TIMINGS] = {".timings.tsv", "timings file"};
    return naming;
}();

// Path of file `f` for `output_prefix`.
inline std::string output_file_path(std::string_view output_prefix, OutputFileId f) {
    std::string path(output_prefix);
    path += OUTPUT_FILE_NAMING[f].suffix;
    return path;
}

// The order the files are created in, which is the documented order of the four files: when
// several cannot be created, the first in this order names the failure.
inline constexpr OutputFileOrder CREATION_ORDER = {DECOMPOSED_FASTA, MONOMER_TABLE, LENGTHS, TIMINGS};

// The order an array's lines go to the files (the numbering above). After a failed write, each
// file before the failing one in this order holds at least as many arrays as it does.
inline constexpr OutputFileOrder WRITE_ORDER = {MONOMER_TABLE, DECOMPOSED_FASTA, LENGTHS, TIMINGS};

// The order the files are flushed and closed in: with a full disk, the first file in this order
// that fails is the one the failure message names.
inline constexpr OutputFileOrder CLOSE_ORDER = {TIMINGS, LENGTHS, MONOMER_TABLE, DECOMPOSED_FASTA};

// The lines that one part of an array (PackedResult::parts) adds to each of the four files: the
// first part carries the array's header lines and pred_array row, the last its summary rows,
// sequence and lengths line ends and timings row. Indexed by OutputFileId.
using ArrayLines = std::array<LineBuffer, OUTPUT_FILE_COUNT>;

// Bytes of text held by `lines`.
inline std::size_t lines_size(const ArrayLines& lines) {
    std::size_t size = 0;
    for (const LineBuffer& buffer : lines) size += buffer.size;
    return size;
}

// One output file behind its own 8192-byte buffer. Closed (without flushing) when destroyed.
struct OutputFile {
    int fd = -1;                      // open descriptor, -1 when closed
    std::string name;                 // what the failure messages call it, e.g. "detail file"
    std::unique_ptr<char[]> buffer;   // OUTPUT_BUFFER_SIZE bytes
    std::size_t used = 0;             // bytes waiting in `buffer`

    OutputFile() = default;
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    ~OutputFile();
};

// The four open files, indexed by OutputFileId.
using OutputFiles = std::array<OutputFile, OUTPUT_FILE_COUNT>;

// Longest text of an unsigned 64-bit integer: 20 digits.
inline constexpr std::size_t UINT_TEXT_MAX = std::numeric_limits<std::uint64_t>::digits10 + 1;

// What a name reaches, as far as telling one file from two goes.
struct FileIdentity {
    std::uint64_t device = 0;      // st_dev that the name shows
    std::uint64_t inode = 0;       // st_ino that the name shows
    std::uint32_t mode = 0;        // st_mode: file type and permissions
    std::uint64_t links = 0;       // st_nlink
    std::int64_t size = 0;         // st_size
    std::int64_t change_sec = 0;   // st_ctim, seconds
    std::int64_t change_nsec = 0;  // st_ctim, nanoseconds
    // The file behind the name: the name's own device and inode, or on an overlay, those of the
    // file of its folders that reading the name (LayerUse::read) or writing it (LayerUse::write)
    // reaches. Absent when writing makes a new file by copying up, and on an overlay whose
    // folders cannot be seen from here.
    std::optional<FileKey> file;
    bool unseen_overlay = false;   // the name lies on an overlay whose folders cannot be seen
};

// The identity of the file `path` names (symbolic links followed) as `use` reaches it; absent
// when it cannot be stat'ed. `mounts` are read only when a name lies on an overlay.
std::optional<FileIdentity> file_identity(const std::string& path, LayerUse use, OverlayMounts& mounts);

// The identity of the file `path` names as the input is read.
std::optional<FileIdentity> file_identity(const std::string& path);

// Whether two identities are one file: the same device and inode that the names show (hard and
// symbolic links, bind mounts), or the same file behind them (the views of a file through an
// overlay's merged and upper or lower folders). Where one name lies on an overlay whose folders
// cannot be seen (a container's, whose mount options name the host's folders), two regular files
// that agree on inode number, size, change time to the nanosecond, mode and link count count as
// one: the upper file and its merged view do, unless copied up from a lower folder.
bool same_file(const FileIdentity& a, const FileIdentity& b);

// The file a run reads, which no output file may be.
struct InputIdentity {
    std::string path;   // as given on the command line, for the message
    FileIdentity file;  // the file at start-up, as read (LayerUse::read)
};

// Creates the four files for `output_prefix` in CREATION_ORDER and writes both table headers.
// Each is opened without truncation (which copies a lower file of an overlay up) and compared
// (same_file, as written) with `input` and, when it is a regular file, with the regular files
// opened before it (devices such as /dev/null may serve several outputs). Only when all four
// are open and pass both checks are they emptied; a failure before that leaves every file's
// content as it was. Throws std::runtime_error "Failed to create <which> file: <error>", "Output
// file '<name>' is the input file '<input>'", "Output files '<name>' and '<name>' are the same
// file" or a write failure.
OutputFiles open_output_files(const std::string& output_prefix,
                              const std::optional<InputIdentity>& input = std::nullopt);

// Sets `lines` to the lines of part `part` of `result` (0 <= part < result.parts.size()).
void format_array_part(ArrayLines& lines, const PackedResult& result, std::size_t part);

// Appends the lines of part `part` of `result` to those already in `lines`.
void append_array_part(ArrayLines& lines, const PackedResult& result, std::size_t part);

// How the numbers of a line are counted: each at its widest (the room that formatting reserves)
// or at the few digits most take (what the work is planned by).
enum class LineWidth { widest, typical };

// Bytes that the lines of part `part` of `result` take in the four files together, their
// numbers counted as `width` says.
std::size_t part_lines_size(const PackedResult& result, std::size_t part, LineWidth width);

// Writes `lines` to the four files in WRITE_ORDER.
// Throws std::runtime_error on a failed write.
void write_lines(OutputFiles& files, const ArrayLines& lines);

// Writes every line of one array to the four files. Throws std::runtime_error on a failed write.
void write_array_lines(OutputFiles& files, const PackedResult& result);

// Flushes and closes the four files in CLOSE_ORDER. Throws on a failed flush or close, like a
// failed write.
void close_output_files(OutputFiles& files);

// Buffered write of `data`; throws std::runtime_error "Failed to write <name>: <error>".
void write_bytes(OutputFile& file, std::string_view data);

// Writes out what is buffered; throws like write_bytes.
void flush_file(OutputFile& file);

}  // namespace quorvane
