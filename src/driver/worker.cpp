/*
 * Runs one worker thread: takes records one at a time from a receiver shared by all workers,
 * decomposes each with process_array and sends the packed result on. An empty receive or any
 * message other than a FastaRecord ends the loop after sending WorkerDone.
 */
#include "driver/worker.hpp"

#include <stdexcept>
#include <utility>

#include "decomposition/array_pipeline.hpp"

namespace quorvane {

void worker_loop(std::shared_ptr<SharedRecordReceiver> records, Sender<ResultMessage> results, std::string method,
                 std::optional<std::vector<std::string>> cuts, std::size_t depth, bool verbose) {
    for (;;) {
        std::optional<RecordMessage> message;
        {
            // The receiver is shared, so the lock lets one worker take a message at a time; it is
            // released before processing.
            std::lock_guard<std::mutex> guard(records->lock);
            message = receive(records->receiver);
        }
        FastaRecord* record = message ? std::get_if<FastaRecord>(&*message) : nullptr;
        if (record == nullptr) {
            // A failed send throws rather than returning quietly.
            if (!send(results, ResultMessage{WorkerDone{}})) {
                throw std::runtime_error(std::string("Failed to send termination: ") + CLOSED_CHANNEL);
            }
            return;
        }
        ArrayResult result = process_array(record->id, record->sequence, cuts, depth, verbose, method);
        message.reset();  // the record's texts are not needed any more
        if (!send(results, ResultMessage{pack_result(std::move(result))})) {
            throw std::runtime_error(std::string("Failed to send result: ") + CLOSED_CHANNEL);
        }
    }
}

}  // namespace quorvane
