// The cheapest correct way to learn each method's fact on this Linux machine: what the method
// would cost if it did only what its answer needs. Each primitive gives the same answer as its
// method (the benchmark checks that before it measures) and allocates nothing itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

// One answer: a number, or text (raw bytes, at most 255) or nil.
struct Fact {
  bool nil = false;
  double real = 0;
  int64_t integer = 0;
  size_t length = 0;
  char text[256] = {};

  static Fact number(double value) {
    Fact f;
    f.real = value;
    return f;
  }
  static Fact whole(int64_t value) {
    Fact f;
    f.integer = value;
    return f;
  }
  static Fact none() {
    Fact f;
    f.nil = true;
    return f;
  }
  static Fact bytes(const void* data, size_t length);
};

using PrimitiveFn = Fact (*)();

struct Primitive {
  const char* name;  // what it does, for the table
  PrimitiveFn run;
};

// The primitive behind a method, by the method's name; null for a method whose answer is fixed
// on this platform (its primitive is returning that answer).
const Primitive* primitiveFor(const std::string& method);

}  // namespace bench
