/* A process that can change no file: every system call that would create, write, rename, remove
 * or change the attributes of a file fails (EROFS), whatever the process's privileges. */
#ifndef KVX_CARBON_WRITE_BARRIER_H
#define KVX_CARBON_WRITE_BARRIER_H

#ifdef __cplusplus
extern "C" {
#endif

/* Installs the barrier on the calling process for the rest of its life (and its children's);
 * false when the kernel took no filter, and then nothing has changed. */
int kvxForbidWrites(void);

#ifdef __cplusplus
}
#endif

#endif
