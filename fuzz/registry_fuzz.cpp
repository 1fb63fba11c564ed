// Registry values: a fake registry and display list built from the input, with properties of
// any kind and length where the queries expect one kind, read by every registry query.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/host_strings.h"
#include "host/queries.h"

namespace {

using kvx::platform::Display;
using kvx::platform::Registry;
using kvx::platform::RegistryEntry;
using kvx::platform::Value;

// anyEntry draws class names from this table alone, so entries of the classes the queries look for
// turn up often, several to a registry.
const char* const kClasses[] = {
    "IOPlatformExpertDevice", "IOBlockStorageDriver", "IOEthernetInterface", "IOEthernetController", "IOMedia",
    "IOFramebuffer"};
const char* const kKeys[] = {"model",         "IOPlatformUUID", "IOPlatformSerialNumber", "Device Characteristics",
                             "Serial Number", "IOMACAddress",   "IOPrimaryInterface",     "IOFBMemorySize"};

// One draw in ten gives a free key of up to 16 bytes, possibly empty; the rest pick a key from
// kKeys, so most properties land where a query may look.
std::string anyKey(FuzzedDataProvider& in) {
  if (in.ConsumeIntegralInRange<int>(0, 9) == 0) return in.ConsumeRandomLengthString(16);
  return kKeys[in.ConsumeIntegralInRange<size_t>(0, std::size(kKeys) - 1)];
}

// A value of any kind; strings may hold bytes that are not UTF-8.
Value anyValue(FuzzedDataProvider& in, int depth) {
  Value v;
  // Kinds 5 and 6 nest further values and are offered only below depth 3. A property starts at
  // depth 0, so containers go at most three deep and the recursion ends.
  switch (in.ConsumeIntegralInRange<int>(0, depth < 3 ? 6 : 4)) {
    case 0: v = Value::string(in.ConsumeRandomLengthString(160)); break;
    case 1: v = Value::data(in.ConsumeRandomLengthString(24)); break;
    case 2: v = Value::number(in.ConsumeIntegral<int64_t>()); break;
    case 3: v = Value::boolean_(in.ConsumeBool()); break;
    case 4:
      v.kind = Value::Kind::Real;
      v.real = in.ConsumeFloatingPoint<double>();
      break;
    case 5: {
      std::vector<std::pair<std::string, Value>> entries;
      for (int n = in.ConsumeIntegralInRange<int>(0, 4); n > 0; --n) {
        // The key is drawn in a statement of its own because argument evaluation order is
        // unspecified: drawn inside the call, the same input could build different registries
        // under different compilers.
        std::string key = anyKey(in);
        entries.emplace_back(std::move(key), anyValue(in, depth + 1));
      }
      v = Value::dictionary(std::move(entries));
      break;
    }
    default:
      v.kind = Value::Kind::Array;
      for (int n = in.ConsumeIntegralInRange<int>(0, 4); n > 0; --n) v.items.push_back(anyValue(in, depth + 1));
      break;
  }
  return v;
}

// `entries` is the planned size of the registry, not the number added so far, so a parent may be
// an entry added later. With 3 entries the parent ranges from -2 to 4, of which 0 to 2 exist.
RegistryEntry anyEntry(FuzzedDataProvider& in, int entries) {
  RegistryEntry e;
  e.className = kClasses[in.ConsumeIntegralInRange<size_t>(0, std::size(kClasses) - 1)];
  // Any index, the entry's own and ones outside the registry included.
  e.parent = in.ConsumeIntegralInRange<int>(-2, entries + 1);
  e.propertyTableFails = in.ConsumeIntegralInRange<int>(0, 7) == 0;
  for (int n = in.ConsumeIntegralInRange<int>(0, 5); n > 0; --n) {
    std::string key = anyKey(in);
    e.properties.emplace_back(std::move(key), anyValue(in, 0));
  }
  return e;
}

// Nil passes, since a query may find nothing. A `length` of 0 means any length but an empty one.
void requireShape(const char* query, const std::optional<kvxfuzz::Text>& t, uint32_t tag, size_t length) {
  if (!t) return;
  if (!t->tagged || t->encoding != tag) kvxfuzz::fail(query, "wrong encoding tag");
  if (length && t->bytes.size() != length) kvxfuzz::fail(query, "wrong length: " + std::to_string(t->bytes.size()));
  if (t->bytes.empty()) kvxfuzz::fail(query, "an empty host string");
}

// An empty string passes, so the length has to be checked separately. Lower-case digits are
// refused.
bool allHex(const std::string& s, size_t start, size_t step) {
  for (size_t i = start; i < s.size(); i += step)
    if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'A' && s[i] <= 'F'))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kvx::platform::FakeMachine machine;
  kvxfuzz::beginInput();
  // The machine is static and outlives the call, so this assignment is what clears the previous
  // input's entries and displays.
  machine = kvx::platform::FakeMachine();
  kvxfuzz::useMachine(machine);
  FuzzedDataProvider in(data, size);

  machine.masterPort = in.ConsumeIntegralInRange<int>(0, 15) != 0;
  int entries = in.ConsumeIntegralInRange<int>(0, 12);
  for (int i = 0; i < entries; ++i) machine.registryTree.add(anyEntry(in, entries));
  for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0; --n) {
    Display d;
    d.id = in.ConsumeIntegralInRange<uint32_t>(0, 4);  // repeated identifiers included
    d.openGLMask = in.ConsumeIntegral<uint32_t>();
    d.framebuffer = anyEntry(in, 1);
    machine.displayList.push_back(std::move(d));
  }

  // Taken once the fake machine is built, so the comparison after the last query covers the
  // queries alone.
  const kvxfuzz::Live before = kvxfuzz::live();
  auto model = kvxfuzz::take(GetMacModel());
  requireShape("GetMacModel", model, kTagASCII, 0);
  requireShape("GetMacUUID", kvxfuzz::take(GetMacUUID()), kTagUTF8, 0);
  requireShape("GetSerialNumber", kvxfuzz::take(GetSerialNumber()), kTagUTF8, 0);
  requireShape("HardDiscSerial", kvxfuzz::take(HardDiscSerial()), kTagUTF8, 0);
  auto address = kvxfuzz::take(GetMACAddressKVX());
  requireShape("GetMACAddressKVX", address, kTagRawBytes, 6);
  auto text = kvxfuzz::take(GetMACAddressStringKVX());
  requireShape("GetMACAddressStringKVX", text, kTagASCII, 17);
  // Must come before the loop, which reads `address` whenever `text` is present.
  if (address.has_value() != text.has_value()) kvxfuzz::fail("GetMACAddressStringKVX", "nil where the bytes are not");
  if (text) {
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < 6; ++i) {
      // Unsigned, because a byte from 0x80 up could be negative as a plain char and index before
      // kHex. Byte i shows at 3i and 3i + 1: 0x1F at i = 2 gives '1' at 6, 'F' at 7 and ':' at 8.
      auto b = static_cast<unsigned char>(address->bytes[i]);
      if (text->bytes[3 * i] != kHex[b >> 4] || text->bytes[3 * i + 1] != kHex[b & 15] ||
          (i < 5 && text->bytes[3 * i + 2] != ':'))
        kvxfuzz::fail("GetMACAddressStringKVX", "text does not show the bytes: " + text->bytes);
    }
  }
  auto id = kvxfuzz::take(MachineID());
  requireShape("MachineID", id, kTagASCII, 32);
  // Nil is a failure here, unlike for the other queries: MachineID skips missing values and still
  // digests its prefix.
  if (!id || !allHex(id->bytes, 0, 1)) kvxfuzz::fail("MachineID", "not 32 upper-case hexadecimal digits");
  int64_t vram = MacVRAMSizeKVX();
  (void)vram;
  kvxfuzz::requireNothingLeftSince(before, "registry queries");

  // The model is the first platform expert device's "model" data less its last byte.
  const Value* modelValue = nullptr;
  // Stops at the first expert device even if it has no model. Among repeated "model" keys the
  // first counts.
  for (const RegistryEntry& e : machine.registryTree.entries) {
    if (e.className != "IOPlatformExpertDevice") continue;
    for (const auto& [key, value] : e.properties)
      if (key == "model" && !modelValue) modelValue = &value;
    break;
  }
  // One byte of data leaves nothing once the last is dropped, and the string builder gives nil for
  // length 0, so at least two are needed.
  bool wantModel = modelValue && modelValue->kind == Value::Kind::Data && modelValue->bytes.size() > 1;
  if (model.has_value() != wantModel ||
      (model && model->bytes != modelValue->bytes.substr(0, modelValue->bytes.size() - 1)))
    kvxfuzz::fail("GetMacModel", "answer differs from the model data less its last byte");
  return 0;
}
