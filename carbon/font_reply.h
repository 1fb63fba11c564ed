/* What the font helper writes on its answer descriptor, read by the Carbon library: one record,
 * then the end of the stream. The two run on the same machine, so the interval is in its own
 * byte order. */
#ifndef KVX_CARBON_FONT_REPLY_H
#define KVX_CARBON_FONT_REPLY_H

#include <stdint.h>

enum {
  kvxReplyMagic = 0x4B565846, /* 'KVXF' */
  kvxReplyHead = 10,          /* magic, matched, interval, length */
  kvxReplyMax = kvxReplyHead + 255,
};

/* Laid out byte by byte (no padding): magic[4], matched[1] (1: fontconfig was loaded and asked;
 * the name may still be empty), interval[4] (fontconfig's rescan interval in seconds, 0 for
 * none), length[1], then the name in Mac Roman. */
struct KvxFontReply {
  int matched;
  int32_t interval;
  unsigned char name[1 + 255]; /* length-prefixed */
};

#endif
