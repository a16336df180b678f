#pragma once
// What travels on the two channels of a run: records from the reader to the workers, results
// from the workers to the writer, each followed by its end marker.
#include <mutex>
#include <stdexcept>
#include <string>
#include <variant>

#include "driver/pipeline/channel.hpp"
#include "driver/output/packed_result.hpp"

namespace quorvane {

// One FASTA record: identifier and sequence exactly as read (both non-empty).
struct FastaRecord {
    std::string id;        // header text up to the first blank or tab
    std::string sequence;  // trimmed sequence lines joined, case and characters unchanged
};

// Sent by the reader once per worker after its last record.
struct EndOfInput {};

// Sent by each worker once, just before it ends normally.
struct WorkerDone {};

using RecordMessage = std::variant<FastaRecord, EndOfInput>;
using ResultMessage = std::variant<HeldResult, WorkerDone>;

// The receiving end of the record channel, shared by every worker behind one mutex that is
// held only while one message is taken.
struct SharedRecordReceiver {
    std::mutex lock;                    // serialises the taking of messages
    WatchBudget budget;                 // how long a worker watches `lock` before it sleeps on it
    Receiver<RecordMessage> receiver;   // released when the last worker lets go of the shared receiver
};

// Description that follows the message of a send that found no receiving end left.
inline constexpr const char* CLOSED_CHANNEL = "sending on a closed channel";

// Fails a send that found no receiving end left; `what` names the send ("Failed to send record").
[[noreturn]] inline void fail_send(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + CLOSED_CHANNEL);
}

}  // namespace quorvane
