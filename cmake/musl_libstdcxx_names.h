// Read first by every file of the musl responder (cmake/musl.cmake). libstdc++'s headers are
// configured for glibc and use two of glibc's own names, which musl's headers lack: the version
// test, where 0 takes the paths that assume no particular glibc, and the name of the locale
// type, which musl calls by its standard name.
#define __GLIBC_PREREQ(major, minor) 0
#ifdef __cplusplus
#include <locale.h>
typedef locale_t __locale_t;
#endif
