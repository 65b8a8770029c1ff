// The memory functions that the responder's code and libcrypto's MD5 call, for an image that
// links no C runtime: the compiler emits calls to memcpy and memset for copies and clears of its
// own, and the code calls memchr. Built with -fno-builtin and without loop-pattern distribution,
// so that the compiler cannot turn these loops into calls to themselves.

#include <cstddef>

extern "C" {

void* memcpy(void* destination, const void* source, std::size_t size) {
  void* to = destination;
  __asm__ __volatile__("rep movsb" : "+D"(to), "+S"(source), "+c"(size) : : "memory");
  return destination;
}

void* memset(void* destination, int value, std::size_t size) {
  void* to = destination;
  __asm__ __volatile__("rep stosb" : "+D"(to), "+c"(size) : "a"(value) : "memory");
  return destination;
}

void* memchr(const void* bytes, int value, std::size_t size) {
  const auto* at = static_cast<const unsigned char*>(bytes);
  const auto wanted = static_cast<unsigned char>(value);
  for (; size > 0; --size, ++at) {
    if (*at == wanted) {
      return const_cast<unsigned char*>(at);
    }
  }
  return nullptr;
}

}  // extern "C"
