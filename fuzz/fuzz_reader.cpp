// Feeds arbitrary bytes to the FASTA reader as an input file and compares what it sends with a
// plain reference reading of the same bytes: the records (identifier and sequence) in file
// order, the record count, one end marker per worker; and, for a line that is not valid UTF-8,
// the records completed before that line, then the read failure without count or end markers.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "driver/pipeline/channel.hpp"
#include "driver/pipeline/messages.hpp"
#include "driver/pipeline/reader.hpp"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stdout, "invariant broken: %s\n", what);
    std::fflush(stdout);
    std::abort();
}

void require(bool ok, const char* what) {
    if (!ok) fail(what);
}

// Decodes `line` into code points; nothing when it is not valid UTF-8. Written without the
// reader's own helpers, one character at a time, from the encoding's definition.
std::optional<std::vector<std::uint32_t>> decode_utf8(std::string_view line) {
    std::vector<std::uint32_t> out;
    std::size_t i = 0;
    while (i < line.size()) {
        const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(line[k]); };
        const std::uint8_t c = byte(i);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) {
            len = 1;
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return std::nullopt;
        }
        if (i + len > line.size()) return std::nullopt;
        for (std::size_t k = 1; k < len; ++k) {
            if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (byte(i + k) & 0x3F);
        }
        static const std::uint32_t MIN_FOR_LENGTH[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < MIN_FOR_LENGTH[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        out.push_back(cp);
        i += len;
    }
    return out;
}

// The characters with the Unicode White_Space property.
bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// `cp` as UTF-8.
std::string encode_utf8(std::uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

constexpr std::uint32_t BYTE_ORDER_MARK = 0xFEFF;

struct Record {
    std::string id;
    std::string sequence;
    bool operator==(const Record&) const = default;
};

// What the reader should do with `bytes`.
struct Expected {
    std::vector<Record> records;  // sent, in order
    bool utf8_failure = false;    // the reading ends at a line that is not valid UTF-8
};

// The input rules of the README, applied one character at a time: a line runs up to and with
// its line feed (the last one may lack it); its line end is white space, so trimming removes it.
// At its start, white space and byte-order marks are dropped in any mix; at its end, white space.
// What is left is a header when it begins with '>' (identifier: up to the first blank or tab), a
// sequence line otherwise (every white-space character dropped). A record goes out at the next
// header or at the end of the file, when its identifier and sequence are both non-empty; an
// invalid line ends the reading, losing the record being read.
Expected reference_read(std::string_view bytes) {
    Expected expected;
    std::string id;
    std::string sequence;
    const auto finish = [&] {
        if (!id.empty() && !sequence.empty()) expected.records.push_back(Record{id, sequence});
    };
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t end = bytes.find('\n', pos);
        end = end == std::string_view::npos ? bytes.size() : end + 1;
        const std::optional<std::vector<std::uint32_t>> chars = decode_utf8(bytes.substr(pos, end - pos));
        pos = end;
        if (!chars) {
            expected.utf8_failure = true;
            return expected;
        }
        std::size_t first = 0;
        std::size_t last = chars->size();
        while (first < last && (is_white_space((*chars)[first]) || (*chars)[first] == BYTE_ORDER_MARK)) ++first;
        while (last > first && is_white_space((*chars)[last - 1])) --last;
        if (first == last) continue;
        if ((*chars)[first] == '>') {
            finish();
            id.clear();
            for (std::size_t k = first + 1; k < last && (*chars)[k] != ' ' && (*chars)[k] != '\t'; ++k) {
                id += encode_utf8((*chars)[k]);
            }
            sequence.clear();
        } else {
            for (std::size_t k = first; k < last; ++k) {
                if (!is_white_space((*chars)[k])) sequence += encode_utf8((*chars)[k]);
            }
        }
    }
    finish();
    return expected;
}

// One in-memory file, reused for every input; the reader opens it by its /proc path.
struct MemoryFile {
    int fd = -1;
    std::string path;
    MemoryFile() {
        fd = memfd_create("fuzz_reader_input", 0);
        if (fd < 0) fail("memfd_create");
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    void hold(const std::uint8_t* data, std::size_t size) {
        if (ftruncate(fd, 0) != 0) fail("ftruncate");
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) fail("pwrite");
            done += static_cast<std::size_t>(n);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static MemoryFile file;
    file.hold(data, size);
    const std::size_t workers = 1 + size % 3;

    // A receiving thread drains the channel while the reader sends, as the workers do: a channel
    // holds at most CHANNEL_MAX_SLOTS messages, fewer than a large input's records. A small
    // capacity, which varies with the input, makes the reader also wait on a full channel.
    auto [sender, receiver] = quorvane::make_channel<quorvane::RecordMessage>(1 + size % 8);
    std::vector<quorvane::FastaRecord> records;
    std::size_t ends = 0;
    std::thread drain([rx = std::move(receiver), &records, &ends]() mutable {
        while (std::optional<quorvane::RecordMessage> message = quorvane::receive(rx)) {
            if (auto* record = std::get_if<quorvane::FastaRecord>(&*message)) {
                require(ends == 0, "a record after an end marker");
                records.push_back(std::move(*record));
            } else {
                ++ends;
            }
        }
    });
    auto total = std::make_shared<std::atomic<std::size_t>>(0);
    std::string failure;
    try {
        // The sender goes with the reading, success or failure, and the drain then ends.
        quorvane::read_fasta_records(std::move(sender), file.path, total, workers);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    drain.join();

    const Expected expected = reference_read(std::string_view(reinterpret_cast<const char*>(data), size));
    require(records.size() == expected.records.size(), "number of records sent");
    for (std::size_t i = 0; i < records.size(); ++i) {
        require(records[i].id == expected.records[i].id, "record identifier");
        require(records[i].sequence == expected.records[i].sequence, "record sequence");
    }
    if (expected.utf8_failure) {
        require(failure == "Failed to read line: stream did not contain valid UTF-8", "invalid UTF-8 message");
        require(total->load() == 0 && ends == 0, "no count and no end markers after a failure");
    } else {
        require(failure.empty(), "a valid input read without failure");
        require(total->load() == records.size(), "record count");
        require(ends == workers, "one end marker per worker");
    }
    return 0;
}
