/*
 * Numbers calls from one shared atomic counter and keeps the innermost call's number per thread.
 */
#include "call_scope.h"

#include <atomic>

namespace kvx::scope {
namespace {
std::atomic<uint64_t> lastId{0};
thread_local uint64_t active = 0;
}  // namespace

uint64_t current() { return active; }

Call::Call() : id_(++lastId), outer_(active) { active = id_; }
// Restores the enclosing call's number, so nested calls must end innermost first.
Call::~Call() { active = outer_; }

}  // namespace kvx::scope
