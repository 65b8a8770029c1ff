#include "protocol/find_semicolon.h"

// On x86_64 Linux the responder links musl, whose memchr goes a word at a time: over a request
// of 4096 bytes it cost ten times what glibc's AVX2 search does, more than the rest of the
// request but the digest. This search is glibc's kind: 32 bytes a compare with AVX2 where the
// CPU has it, 16 with SSE2 (which every x86_64 has) otherwise, and a byte at a time for the
// last few, where a vector's set-up would cost more than it saves. Elsewhere it is memchr.
#ifdef RESPONDER_VECTOR_SEARCH
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace responder {

const char* find_semicolon_bytewise(const char* bytes, std::size_t size) {
  for (const char* end = bytes + size; bytes != end; ++bytes) {
    if (*bytes == ';') {
      return bytes;
    }
  }
  return nullptr;
}

#ifdef RESPONDER_VECTOR_SEARCH
namespace {

constexpr std::size_t k_avx2_width = 32;
constexpr std::size_t k_sse2_width = 16;

// Whether the CPU has AVX2 and the operating system saves its registers.
int ask_for_avx2() {
  if (__get_cpuid_max(0, nullptr) < 7) {
    return 0;
  }
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  __cpuid(1, eax, ebx, ecx, edx);
  if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) {
    return 0;
  }
  unsigned saved = 0;
  unsigned high = 0;
  __asm__ volatile("xgetbv" : "=a"(saved), "=d"(high) : "c"(0));
  constexpr unsigned k_sse_and_avx_state = 0x6;
  if ((saved & k_sse_and_avx_state) != k_sse_and_avx_state) {
    return 0;
  }
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return (ebx & bit_AVX2) != 0 ? 1 : 0;
}

// Asked once, the first time a search is long enough to use it, and not at start-up: a virtual
// machine traps CPUID, and most cold starts answer only short requests. The answer picks how
// to search, never what is found, so it is no state of the protocol's.
// Through the compiler's atomics rather than <atomic>, whose C++20 header reaches for glibc's
// threads, which the musl responder has none of.
bool has_avx2() {
  static int known = -1;
  int answer = __atomic_load_n(&known, __ATOMIC_RELAXED);
  if (answer < 0) {
    answer = ask_for_avx2();
    __atomic_store_n(&known, answer, __ATOMIC_RELAXED);
  }
  return answer != 0;
}

// Offset of the lowest set bit: the first matching byte of a compare's mask.
unsigned first_of(unsigned mask) {
  return static_cast<unsigned>(__builtin_ctz(mask));
}

unsigned avx2_mask(const char* at, __m256i needle) __attribute__((target("avx2")));
unsigned avx2_mask(const char* at, __m256i needle) {
  const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, needle)));
}

// For size >= 32: one vector first, as a field is most often short, then four a turn while 128
// bytes are left, then one, then the last 32 bytes of the range again, overlapping what was
// searched, so that no load reaches past it.
const char* find_avx2(const char* bytes, std::size_t size) __attribute__((target("avx2")));
const char* find_avx2(const char* bytes, std::size_t size) {
  const __m256i needle = _mm256_set1_epi8(';');
  const unsigned first = avx2_mask(bytes, needle);
  if (first != 0) {
    return bytes + first_of(first);
  }
  const char* at = bytes + k_avx2_width;
  const char* const end = bytes + size;
  while (static_cast<std::size_t>(end - at) >= 4 * k_avx2_width) {
    const __m256i* blocks = reinterpret_cast<const __m256i*>(at);
    const __m256i a = _mm256_cmpeq_epi8(_mm256_loadu_si256(blocks), needle);
    const __m256i b = _mm256_cmpeq_epi8(_mm256_loadu_si256(blocks + 1), needle);
    const __m256i c = _mm256_cmpeq_epi8(_mm256_loadu_si256(blocks + 2), needle);
    const __m256i d = _mm256_cmpeq_epi8(_mm256_loadu_si256(blocks + 3), needle);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d));
    if (!_mm256_testz_si256(any, any)) {
      break;
    }
    at += 4 * k_avx2_width;
  }
  while (static_cast<std::size_t>(end - at) >= k_avx2_width) {
    const unsigned mask = avx2_mask(at, needle);
    if (mask != 0) {
      return at + first_of(mask);
    }
    at += k_avx2_width;
  }
  if (at == end) {
    return nullptr;
  }
  // The bytes before `at` in this last block were searched already and had no ';'.
  const char* const last = end - k_avx2_width;
  const unsigned mask = avx2_mask(last, needle) >> (at - last);
  return mask == 0 ? nullptr : at + first_of(mask);
}

const char* find_sse2(const char* bytes, std::size_t size) {
  const __m128i needle = _mm_set1_epi8(';');
  for (; size >= k_sse2_width; bytes += k_sse2_width, size -= k_sse2_width) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, needle)));
    if (mask != 0) {
      return bytes + first_of(mask);
    }
  }
  return find_semicolon_bytewise(bytes, size);
}

}  // namespace

const char* find_semicolon(const char* bytes, std::size_t size) {
  if (size >= k_avx2_width && has_avx2()) {
    return find_avx2(bytes, size);
  }
  return size >= k_sse2_width ? find_sse2(bytes, size) : find_semicolon_bytewise(bytes, size);
}

bool find_semicolon_vector(const char* bytes, std::size_t size, const char** found) {
  *found = size >= k_avx2_width && has_avx2() ? find_avx2(bytes, size) : find_sse2(bytes, size);
  return true;
}
#else
bool find_semicolon_vector(const char*, std::size_t, const char** found) {
  *found = nullptr;
  return false;
}
#endif

}  // namespace responder
