#include "driver/reader.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "driver/format.hpp"

namespace quorvane {
namespace {

constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;

// True when every byte is below 0x80. A plain OR over the bytes, which the compiler vectorises.
bool all_ascii(const unsigned char* p, std::size_t n) {
    unsigned char acc = 0;
    for (std::size_t i = 0; i < n; ++i) acc |= p[i];
    return acc < 0x80;
}

// Length of the White_Space character that begins `s`, or 0.
std::size_t leading_space(std::string_view s) {
    const auto b = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    if (c < 0xC2) return 0;
    if (c == 0xC2) return s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
    if (s.size() < 3) return 0;
    if (c == 0xE1) return b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;                         // U+1680
    if (c == 0xE2 && b(1) == 0x80) return b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF ? 3 : 0;
    if (c == 0xE2 && b(1) == 0x81) return b(2) == 0x9F ? 3 : 0;                        // U+205F
    if (c == 0xE3) return b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;                        // U+3000
    return 0;
}

// Length of the White_Space character that ends `s`, or 0. `s` is valid UTF-8, so the bytes
// matched here always form one whole character.
std::size_t trailing_space(std::string_view s) {
    const std::size_t n = s.size();
    const auto b = [&s, n](std::size_t back) { return static_cast<unsigned char>(s[n - back]); };
    const unsigned char c = b(1);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    if (c < 0x80 || n < 2) return 0;
    if (b(2) == 0xC2) return c == 0x85 || c == 0xA0 ? 2 : 0;
    if (n < 3) return 0;
    if (b(3) == 0xE1) return b(2) == 0x9A && c == 0x80 ? 3 : 0;
    if (b(3) == 0xE2 && b(2) == 0x80) return c >= 0x80 && (c <= 0x8A || c == 0xA8 || c == 0xA9 || c == 0xAF) ? 3 : 0;
    if (b(3) == 0xE2 && b(2) == 0x81) return c == 0x9F ? 3 : 0;
    if (b(3) == 0xE3) return b(2) == 0x80 && c == 0x80 ? 3 : 0;
    return 0;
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
            if (!send(records, std::move(message))) throw std::runtime_error(std::string(what) + ": " + CLOSED_CHANNEL);
            ++count;
        }
        id.clear();
        sequence.clear();
    }

    void line(std::string_view raw) {
        const std::string_view text = trim_line(raw);
        if (text.empty()) return;
        if (text.front() == '>') {
            finish("Failed to send record");
            id.assign(header_identifier(text));
        } else {
            sequence.append(text);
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

bool is_well_formed_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        // Skip ASCII sixteen bytes at a time.
        while (i + 16 <= n) {
            std::uint64_t a;
            std::uint64_t b;
            std::memcpy(&a, p + i, 8);
            std::memcpy(&b, p + i + 8, 8);
            if (((a | b) & HIGH_BITS) != 0) break;
            i += 16;
        }
        if (i >= n) break;
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80;  // allowed range of the second byte
        unsigned char hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;  // no overlong forms
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;  // no overlong forms
            if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
        } else {
            return false;
        }
        if (n - i < len) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
        }
        i += len;
    }
    return true;
}

std::string_view trim_line(std::string_view line) {
    while (!line.empty()) {
        const std::size_t k = leading_space(line);
        if (k == 0) break;
        line.remove_prefix(k);
    }
    while (!line.empty()) {
        const std::size_t k = trailing_space(line);
        if (k == 0) break;
        line.remove_suffix(k);
    }
    return line;
}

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
        const std::size_t size = read_chunk(file.fd, buffer.get());
        if (size == 0) break;
        const char* data = buffer.get();
        // A fill without a byte of 0x80 or above holds only valid lines and line pieces.
        const bool ascii = all_ascii(reinterpret_cast<const unsigned char*>(data), size);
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
                if (!is_well_formed_utf8(line)) fail_utf8();
            } else if (!ascii && !is_well_formed_utf8(line)) {
                fail_utf8();
            }
            assembler.line(line);
            pending.clear();
            pos = end;
        }
    }
    if (!pending.empty()) {
        if (!is_well_formed_utf8(pending)) fail_utf8();
        assembler.line(pending);
        pending = std::string();
    }
    assembler.finish("Failed to send last record");
    total_records->store(assembler.count, std::memory_order_seq_cst);
    for (std::size_t i = 0; i < workers; ++i) {
        if (!send(records, RecordMessage{EndOfInput{}})) {
            throw std::runtime_error(std::string("Failed to send termination: ") + CLOSED_CHANNEL);
        }
    }
}

}  // namespace quorvane
