#pragma once

#include <cstddef>
#include <cstring>

// Where the search is a vector search of its own (find_semicolon.cpp says why); elsewhere it
// is memchr, inline, so that nothing changes there.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__)
#define RESPONDER_VECTOR_SEARCH 1
#endif

namespace responder {

// The first ';' among the `size` bytes at `bytes`, or nullptr: what std::memchr(bytes, ';', size)
// gives, and reads no byte outside the range.
#ifdef RESPONDER_VECTOR_SEARCH
const char* find_semicolon(const char* bytes, std::size_t size);
#else
inline const char* find_semicolon(const char* bytes, std::size_t size) {
  return static_cast<const char*>(std::memchr(bytes, ';', size));
}
#endif

// The ways find_semicolon may take, each of them callable on its own so that the tests can
// hold every one to std::memchr on any machine: `vector` is what the machine's widest search
// is (true when it has one), and `bytewise` the plain loop.
const char* find_semicolon_bytewise(const char* bytes, std::size_t size);
bool find_semicolon_vector(const char* bytes, std::size_t size, const char** found);

}  // namespace responder
