#include "driver/pipeline/worker.hpp"

#include <new>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "decomposition/array_pipeline.hpp"
#include "driver/pipeline/thread_failure.hpp"

namespace quorvane {
namespace {

// The failure of a worker that ran out of memory, naming the array it was working on.
std::runtime_error out_of_memory(std::string_view id, std::size_t length, const std::bad_alloc& e) {
    return std::runtime_error(fmt::format("Out of memory while processing array {} ({} bp): {}", id, length, e.what()));
}

}  // namespace

void worker_loop(std::shared_ptr<SharedRecordReceiver> records, Sender<ResultMessage> results,
                 ArraySettings settings) {
    for (;;) {
        std::optional<RecordMessage> message;
        {
            lock_watching(records->lock, wait_plan(records->receiver), records->budget);
            const std::lock_guard<std::mutex> guard(records->lock, std::adopt_lock);
            message = receive(records->receiver);
        }
        FastaRecord* record = message ? std::get_if<FastaRecord>(&*message) : nullptr;
        if (record == nullptr) {
            if (!send(results, ResultMessage{WorkerDone{}})) fail_send("Failed to send termination");
            return;
        }
        // Kept for the message of a failure after the record itself has been released.
        const std::string id = record->id;
        const std::size_t length = record->sequence.size();
        HeldResult packed;
        try {
            ArrayResult result = process_array(record->id, record->sequence, settings);
            message.reset();  // the record's texts are not needed any more
            packed = std::make_unique<PackedResult>(pack_result(std::move(result)));
        } catch (const std::bad_alloc& e) {
            throw out_of_memory(id, length, e);
        }
        if (!send(results, ResultMessage{std::move(packed)})) fail_send("Failed to send result");
    }
}

bool worker_thread(std::shared_ptr<SharedRecordReceiver> records, Sender<ResultMessage> results,
                   ArraySettings settings) {
    // The loop gets copies, which go with it; `records` and `results` go when this returns.
    return run_reporting_failure([&] { worker_loop(records, results, std::move(settings)); });
}

}  // namespace quorvane
