/* SPDX-License-Identifier: MIT */
/*
 * Desktop stand-in for the platform support library: malloc-backed memory,
 * log lines on stderr as "kqfontrender:LINE: message", and a few hooks for
 * tests and tools.  Only desktop programs link it; the library never does.
 * The platform functions, the allocation counters and the failure hook may be
 * used from any thread; set the log sink and the stderr switch while no other
 * thread is calling into the library.
 */
#ifndef KQPLATFORM_HOST_H
#define KQPLATFORM_HOST_H

#include <stdint.h>

#include "kqplatform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Receives every log message, formatted, without the file and line prefix. */
typedef void (*KQHostLogSink)(void *pContext, int32_t line, const char *pMessage);

/* Sends log messages to pSink instead of stderr; a null sink restores stderr. */
void KQHostSetLogSink(KQHostLogSink pSink, void *pContext);

/* Turns the stderr log on (nonzero, the default) or off. */
void KQHostSetLogEnabled(int32_t enabled);

/* Makes the n-th KQMalloc from now return null (1: the next one); 0 disarms. */
void KQHostFailAllocation(uint32_t n);

/* Blocks handed out by KQMalloc and not yet freed. */
uint32_t KQHostLiveBlocks(void);

/* KQMalloc calls made since the process started, failed ones included. */
uint32_t KQHostAllocationCalls(void);

/* KQFree calls with a null pointer since the process started: the platform
 * contract forbids them (a device's platform library need not accept one),
 * so the tests count them as a fault; this stand-in ignores them. */
uint32_t KQHostNullFrees(void);

#ifdef __cplusplus
}
#endif

#endif /* KQPLATFORM_HOST_H */
