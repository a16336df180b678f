#include "driver/pipeline/reader.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "driver/pipeline/thread_failure.hpp"
#include "owed_wakes.hpp"
#include "driver/text/format.hpp"
#include "unicode.hpp"

namespace quorvane {
namespace {

// What one buffer fill may hold, found in one pass without branches (which the compiler vectorises).
struct FillKind {
    bool ascii;  // every byte below 0x80: only valid lines and line pieces
    bool plain;  // ASCII without blank, tab, vertical tab, form feed or carriage return: the only
                 // white space is the line feed, so lines need neither trimming nor filtering
};

FillKind classify_fill(const unsigned char* p, std::size_t n) {
    unsigned char high = 0;
    unsigned char space = 0;
    for (std::size_t i = 0; i < n; ++i) {
        high |= p[i];
        space |= static_cast<unsigned char>((p[i] == ' ') | ((static_cast<unsigned char>(p[i] - '\t') < 5) & (p[i] != '\n')));
    }
    return FillKind{high < 0x80, high < 0x80 && space == 0};
}

// A UTF-8 byte-order mark, which editors on some systems put at the start of a text file. Files
// joined with `cat` carry it at the start of a later line, and it is not white space: left in
// place, it would turn a header line into sequence and merge its record into the one before.
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// A trimmed line without the byte-order marks at its start and the white space after each.
std::string_view without_byte_order_marks(std::string_view text) {
    while (text.starts_with(BYTE_ORDER_MARK)) text = trim_white_space(text.substr(BYTE_ORDER_MARK.size()));
    return text;
}

// Assembles records from trimmed lines and sends them.
struct RecordAssembler {
    const Sender<RecordMessage>& records;
    std::string id;
    std::string sequence;
    std::size_t count = 0;

    // Sends the current record when it is complete; `what` names the send in a failure.
    void finish(const char* what) {
        if (!id.empty() && !sequence.empty()) {
            // The message gets an exact-size copy; `sequence` keeps its (already touched) memory
            // for the next record, which spares a chain of growing allocations per record.
            RecordMessage message{FastaRecord{std::move(id), std::string(sequence)}};
            if (!send(records, std::move(message))) fail_send(what);
            ++count;
        }
        id.clear();
        sequence.clear();
    }

    // Takes one line; `plain` when it holds no white space but its final line feed.
    void line(std::string_view raw, bool plain) {
        if (plain && !raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
        std::string_view text = plain ? raw : trim_white_space(raw);
        // A plain line is ASCII and cannot start with a mark; the first byte decides for others.
        if (!plain && !text.empty() && text.front() == BYTE_ORDER_MARK.front()) text = without_byte_order_marks(text);
        if (text.empty()) return;
        if (text.front() == '>') {
            finish("Failed to send record");
            id.assign(header_identifier(text));
        } else if (plain) {
            sequence.append(text);
        } else {
            // Blanks and tabs inside a sequence line would end up in monomers and split the
            // table rows; as common FASTA readers do, white space inside sequences is dropped.
            append_without_white_space(sequence, text);
        }
    }
};

[[noreturn]] void fail_read(int errnum) { throw std::runtime_error("Failed to read line: " + os_error_text(errnum)); }

[[noreturn]] void fail_utf8() { throw std::runtime_error("Failed to read line: stream did not contain valid UTF-8"); }

// Owns the input descriptor for the reader's lifetime.
struct InputFile {
    int fd;
    ~InputFile() {
        if (fd >= 0) ::close(fd);
    }
};

// Fills `buffer`, repeating reads that a signal interrupted; returns the byte count (0 at the end).
std::size_t read_chunk(int fd, char* buffer) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, INPUT_BUFFER_SIZE);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) fail_read(errno);
    }
}

}  // namespace

std::string_view header_identifier(std::string_view header) {
    header.remove_prefix(1);
    return header.substr(0, header.find_first_of(" \t"));
}

void read_fasta_records(Sender<RecordMessage> records, std::string input,
                        std::shared_ptr<std::atomic<std::size_t>> total_records, std::size_t workers) {
    const InputFile file{::open(input.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) throw std::runtime_error("Failed to open input file: " + os_error_text(errno));

    RecordAssembler assembler{records, {}, {}, 0};
    auto buffer = std::make_unique<char[]>(INPUT_BUFFER_SIZE);
    std::string pending;  // the start of a line that continues past the current buffer fill
    for (;;) {
        // A read may block (a pipe whose producer pauses, a disk).
        before_blocking();
        const std::size_t size = read_chunk(file.fd, buffer.get());
        if (size == 0) break;
        const char* data = buffer.get();
        const FillKind kind = classify_fill(reinterpret_cast<const unsigned char*>(data), size);
        std::size_t pos = 0;
        while (pos < size) {
            const void* found = std::memchr(data + pos, '\n', size - pos);
            if (found == nullptr) {
                pending.append(data + pos, size - pos);
                break;
            }
            const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - data) + 1;
            std::string_view line(data + pos, end - pos);
            if (!pending.empty()) {
                pending.append(line);
                line = pending;
                if (!is_valid_utf8(line)) fail_utf8();
            } else if (!kind.ascii && !is_valid_utf8(line)) {
                fail_utf8();
            }
            // A line continued from an earlier fill was not looked at as a whole.
            assembler.line(line, kind.plain && pending.empty());
            pending.clear();
            pos = end;
        }
    }
    if (!pending.empty()) {
        if (!is_valid_utf8(pending)) fail_utf8();
        assembler.line(pending, false);
        pending = std::string();
    }
    assembler.finish("Failed to send last record");
    total_records->store(assembler.count, std::memory_order_seq_cst);
    for (std::size_t i = 0; i < workers; ++i) {
        if (!send(records, RecordMessage{EndOfInput{}})) fail_send("Failed to send termination");
    }
}

bool reader_thread(Sender<RecordMessage> records, std::string input,
                   std::shared_ptr<std::atomic<std::size_t>> total_records, std::size_t workers) {
    // The reading gets a copy, which goes with it; `records` goes when this returns.
    return run_reporting_failure(
        [&] { read_fasta_records(records, std::move(input), std::move(total_records), workers); });
}

}  // namespace quorvane
