// OPENSSL_cleanse for the musl responder, in place of libcrypto's. MD5_Final calls it to wipe
// the digest's context, which held the secret; libcrypto keeps its own in the object that also
// holds its CPU probe, whose start-up hook reads OPENSSL_ia32cap from the environment and runs
// CPUID, which a virtual machine traps, several times: an eighth of a cold start, for code
// paths that MD5 never takes. With this one linked first, that object is not linked at all.

#include <cstddef>
#include <cstring>

extern "C" void OPENSSL_cleanse(void* ptr, std::size_t len) {
  std::memset(ptr, 0, len);
  // The compiler must assume the asm reads the memory, so it may not drop the stores as dead
  // even where the memory is never read again (musl's explicit_bzero does the same).
  __asm__ __volatile__("" : : "r"(ptr) : "memory");
}
