// A method call in progress on this thread. Whatever the call obtains from the stand-in (CF
// objects, registry objects, GL objects) is tagged with the call's number, so that a call cut short
// by an exception can release everything it still holds, and nothing else.
#pragma once

#include <cstdint>

namespace kvx::scope {

// The number of the call in progress on this thread; 0 outside any call.
uint64_t current();

class Call {
 public:
  Call();
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  uint64_t id() const { return id_; }

 private:
  uint64_t id_;
  uint64_t outer_;
};

}  // namespace kvx::scope
