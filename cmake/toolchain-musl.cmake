# The Linux responder's own build: this machine's GCC over musl's C library, every image a
# static PIE (cmake/musl.cmake sets the headers and files, from the compiler's own paths).
set(RESPONDER_MUSL_BUILD ON)
set(RESPONDER_LIBC musl CACHE STRING "The C library of this build's images")
