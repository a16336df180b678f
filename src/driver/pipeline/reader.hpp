#pragma once
// The reader thread: reads the FASTA input line by line and sends each complete record to the
// workers, then the record count and one end marker per worker.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "driver/pipeline/messages.hpp"

namespace quorvane {

// Bytes read from the input at a time.
inline constexpr std::size_t INPUT_BUFFER_SIZE = 8192;

// Body of the reader thread. Sends every record whose identifier and sequence are both
// non-empty, in file order (sequence lines without their Unicode White_Space, identifiers as
// written; UTF-8 byte-order marks among a line's leading white space skipped), each when the
// next header line or the end of the input is read; then stores their number in
// `total_records` and sends `workers` EndOfInput. Throws std::runtime_error ("Failed to open
// input file: ...", "Failed to read line: ...", "Failed to send record: ..." and the like)
// without storing the count.
void read_fasta_records(Sender<RecordMessage> records, std::string input,
                        std::shared_ptr<std::atomic<std::size_t>> total_records, std::size_t workers);

// Body of the reader thread: read_fasta_records, its failure written to standard error (once,
// whole) while `records` is still held, so that the workers, which end when the record channel
// closes, and the writer's summary after them come after the line. Returns whether it failed.
bool reader_thread(Sender<RecordMessage> records, std::string input,
                   std::shared_ptr<std::atomic<std::size_t>> total_records, std::size_t workers);

// Identifier of a header line ("> id description"): the text after ">" up to the first blank or tab.
std::string_view header_identifier(std::string_view header);

}  // namespace quorvane
