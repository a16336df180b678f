/*
 * Pays a thread's owed wakes when its thread_local record is destroyed at thread exit.
 */
#include "owed_wakes.hpp"

namespace quorvane {

OwedWakes::~OwedWakes() { pay_owed_wakes(); }

}  // namespace quorvane
