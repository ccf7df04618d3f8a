/* SPDX-License-Identifier: MIT */
/* Desktop stand-in for the platform support library. */
#include "kqplatform_host.h"

#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The stand-in is a test and tool fixture, not part of the library, so it
 * keeps its hooks in process-wide state.  Every allocation touches the
 * counters, from whichever thread calls in, so they are atomic; the log hooks
 * are only set while no other thread is calling in. */
static KQHostLogSink gLogSink;
static void *gLogContext;
static int32_t gLogEnabled = 1;
static _Atomic uint32_t gFailCountdown;
static _Atomic uint32_t gLiveBlocks;
static _Atomic uint32_t gAllocationCalls;
static _Atomic uint32_t gNullFrees;

/* Counts an armed failure down by one; true for the allocation that must fail. */
static int takeFailCountdown(void)
{
    uint32_t armed = atomic_load(&gFailCountdown);

    while (armed != 0 && !atomic_compare_exchange_weak(&gFailCountdown, &armed, armed - 1))
        ;
    return armed == 1;
}

void *KQMalloc(uint32_t size)
{
    void *p;

    gAllocationCalls++;
    if (takeFailCountdown())
        return NULL;
    /* malloc(0) may return null; a caller asking for nothing still gets a block. */
    p = malloc(size != 0 ? size : 1);
    if (p != NULL)
        gLiveBlocks++;
    return p;
}

void KQFree(void *p)
{
    if (p == NULL) {
        gNullFrees++;
        return;
    }
    gLiveBlocks--;
    free(p);
}

void *KQMemset(void *pDst, int32_t value, uint32_t size) { return memset(pDst, value, size); }

void *KQMemcpy(void *pDst, const void *pSrc, uint32_t size) { return memcpy(pDst, pSrc, size); }

int32_t KQCompareAscii(const char *pA, const char *pB) { return strcmp(pA, pB) == 0; }

void KQDBGLOG_implementation(int32_t level, const char *pFile, int32_t line, const char *pFormat, ...)
{
    char message[1024];
    va_list args;

    (void)level;
    va_start(args, pFormat);
    /* The analyser does not see that va_start has just initialised args. */
    /* NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized) */
    vsnprintf(message, sizeof message, pFormat, args);
    va_end(args);

    if (gLogSink != NULL)
        gLogSink(gLogContext, line, message);
    else if (gLogEnabled)
        fprintf(stderr, "%s:%d: %s", pFile, (int)line, message);
}

void KQHostSetLogSink(KQHostLogSink pSink, void *pContext)
{
    gLogSink = pSink;
    gLogContext = pContext;
}

void KQHostSetLogEnabled(int32_t enabled) { gLogEnabled = enabled; }

void KQHostFailAllocation(uint32_t n) { gFailCountdown = n; }

uint32_t KQHostLiveBlocks(void) { return gLiveBlocks; }

uint32_t KQHostAllocationCalls(void) { return gAllocationCalls; }

uint32_t KQHostNullFrees(void) { return gNullFrees; }
