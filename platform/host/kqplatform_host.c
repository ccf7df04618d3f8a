/* SPDX-License-Identifier: MIT */
/* Desktop stand-in for the platform support library. */
#include "kqplatform_host.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The stand-in is a test and tool fixture, not part of the library, so it
 * keeps its hooks in process-wide state. */
static KQHostLogSink gLogSink;
static void *gLogContext;
static int32_t gLogEnabled = 1;
static uint32_t gFailCountdown;
static uint32_t gLiveBlocks;
static uint32_t gAllocationCalls;

void *KQMalloc(uint32_t size)
{
    void *p;

    gAllocationCalls++;
    if (gFailCountdown != 0 && --gFailCountdown == 0)
        return NULL;
    /* malloc(0) may return null; a caller asking for nothing still gets a block. */
    p = malloc(size != 0 ? size : 1);
    if (p != NULL)
        gLiveBlocks++;
    return p;
}

void KQFree(void *p)
{
    if (p == NULL)
        return;
    gLiveBlocks--;
    free(p);
}

void *KQMemset(void *pDst, int32_t value, uint32_t size)
{
    return memset(pDst, value, size);
}

void *KQMemcpy(void *pDst, const void *pSrc, uint32_t size)
{
    return memcpy(pDst, pSrc, size);
}

int32_t KQCompareAscii(const char *pA, const char *pB)
{
    return strcmp(pA, pB) == 0;
}

void KQDBGLOG_implementation(int32_t level, const char *pFile, int32_t line,
                             const char *pFormat, ...)
{
    char message[1024];
    va_list args;

    (void)level;
    va_start(args, pFormat);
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

void KQHostSetLogEnabled(int32_t enabled)
{
    gLogEnabled = enabled;
}

void KQHostFailAllocation(uint32_t n)
{
    gFailCountdown = n;
}

uint32_t KQHostLiveBlocks(void)
{
    return gLiveBlocks;
}

uint32_t KQHostAllocationCalls(void)
{
    return gAllocationCalls;
}
