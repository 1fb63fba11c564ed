/* One run of the font helper: started, its reply read until the deadline, killed if still running
 * then, and reaped. */
#ifndef KVX_CARBON_FONT_SPAWN_H
#define KVX_CARBON_FONT_SPAWN_H

#include <time.h>

#include "carbon/font_reply.h"

enum KvxHelperOutcome {
  kvxHelperAnswered, /* a whole reply, then the end of the stream */
  kvxHelperFailed,   /* not started, or it ended without a whole reply (crashed, refused) */
  kvxHelperTimedOut, /* still running at the deadline: killed */
};

/* Runs `helper` (an absolute path) with the host program's name as its argument and the part of
 * the environment that fontconfig reads, and waits for its reply until `deadline`
 * (CLOCK_MONOTONIC). Called by one thread at a time. */
enum KvxHelperOutcome kvxRunFontHelper(const char* helper, const struct timespec* deadline, struct KvxFontReply* reply);

/* Reaps the helper of the last run, waiting a little for it to end; called after its reply has
 * been handed on, so that no caller waits for the helper's exit. */
void kvxReapFontHelper(void);

/* Fork: the descriptors of a run in progress are recorded under a lock of this file's; the child
 * closes its copies (the run is not the child's). */
void kvxFontHelperBeforeFork(void);
void kvxFontHelperAfterForkInParent(void);
void kvxFontHelperAfterForkInChild(void);

#endif
