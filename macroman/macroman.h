/* UTF-8 to Mac Roman for the system font's name (the Carbon library), one character at a time, as
 * the C library's "MACINTOSH" converter gives each character; and the way back, for showing Mac
 * Roman text (the CLI). C without a runtime of its own, linked into both. */
#ifndef KVX_MACROMAN_H
#define KVX_MACROMAN_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Converts `size` bytes of UTF-8 into at most `capacity` bytes of Mac Roman at `out` and gives the
 * count written. Each character is taken as its lead byte announces; a character Mac Roman lacks,
 * or a sequence that is not one well-formed character, becomes one '?'; the tag characters
 * (U+E0000 to U+E007F) are left out. Stops when `capacity` bytes are written. */
size_t kvxUtf8ToMacRoman(const char* utf8, size_t size, unsigned char* out, size_t capacity);

/* The character of one Mac Roman byte, as the C library's "MACINTOSH" converter reads it. */
unsigned kvxMacRomanCharacter(unsigned char byte);

#ifdef __cplusplus
}
#endif

#endif
