#pragma once
// The worker threads: each takes records from the shared record receiver, decomposes them and
// sends the packed results to the writer.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decomposition/array_pipeline.hpp"
#include "driver/pipeline/messages.hpp"

namespace quorvane {

// Body of one worker thread. Takes one message at a time (holding the shared lock only while it
// takes it), runs process_array with `settings` on each record and sends the packed result; on EndOfInput or a
// closed record channel sends one WorkerDone and returns. Throws std::runtime_error on a failed
// send ("Failed to send result: ...", "Failed to send termination: ...") and lets a failure of
// process_array through unchanged.
void worker_loop(std::shared_ptr<SharedRecordReceiver> records, Sender<ResultMessage> results,
                 ArraySettings settings);

// Body of one worker thread: worker_loop, its failure written to standard error (once, whole)
// while its share of `records` and `results` are still held, so that the writer's summary, which
// follows the close of the result channel, comes after the line. Returns whether it failed.
bool worker_thread(std::shared_ptr<SharedRecordReceiver> records, Sender<ResultMessage> results,
                   ArraySettings settings);

}  // namespace quorvane
