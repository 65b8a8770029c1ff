#pragma once

#include <cstddef>

namespace responder {

// The first ';' among the `size` bytes at `bytes`, or nullptr: what std::memchr(bytes, ';', size)
// gives, and reads no byte outside the range.
const char* find_semicolon(const char* bytes, std::size_t size);

// The ways find_semicolon may take, each of them callable on its own so that the tests can
// hold every one to std::memchr on any machine: `vector` is what the machine's widest search
// is (true when it has one), and `bytewise` the plain loop.
const char* find_semicolon_bytewise(const char* bytes, std::size_t size);
bool find_semicolon_vector(const char* bytes, std::size_t size, const char** found);

}  // namespace responder
