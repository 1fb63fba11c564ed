/*
 * Holds the machine that facts are read from and builds tagged property values. While `installed`
 * is null, machine() falls back to linuxMachine(). Each Value maker sets the kind and its one
 * matching field, and the others keep their defaults.
 */
#include "machine/machine.h"

#include <atomic>

#include "machine/linux/linux_machine.h"

namespace kvx::platform {

namespace {
Machine* installed = nullptr;
std::atomic<unsigned> generation{0};
}  // namespace

Machine& machine() { return installed ? *installed : linuxMachine(); }

void setMachine(Machine* m) {
  installed = m;
  // Counts each call, even one that passes nullptr or the machine already installed.
  ++generation;
}

unsigned machineGeneration() { return generation; }

Value Value::string(std::string utf8) {
  Value v;
  v.kind = Kind::String;
  v.bytes = std::move(utf8);
  return v;
}

Value Value::data(std::string raw) {
  Value v;
  v.kind = Kind::Data;
  v.bytes = std::move(raw);
  return v;
}

Value Value::number(int64_t n) {
  Value v;
  v.kind = Kind::Integer;
  v.integer = n;
  return v;
}

Value Value::boolean_(bool b) {
  Value v;
  v.kind = Kind::Boolean;
  v.boolean = b;
  return v;
}

Value Value::dictionary(std::vector<std::pair<std::string, Value>> entries) {
  Value v;
  v.kind = Kind::Dictionary;
  v.entries = std::move(entries);
  return v;
}

}  // namespace kvx::platform
