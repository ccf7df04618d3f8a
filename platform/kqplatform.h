/* SPDX-License-Identifier: MIT */
/*
 * The platform support library that the host process provides.  The library
 * calls these six functions and never links the component that defines them:
 * they are bound when the host loads the library.  Handles used on several
 * threads call them from those threads at once: they must then be
 * thread-safe.
 */
#ifndef KQPLATFORM_H
#define KQPLATFORM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A block of at least size bytes, or null when no memory is left. */
void *KQMalloc(uint32_t size);

/* Releases a block from KQMalloc; never called with null. */
void KQFree(void *p);

/* Sets size bytes at pDst to value (always 0 here). */
void *KQMemset(void *pDst, int32_t value, uint32_t size);

/* Copies size bytes; the two ranges never overlap. */
void *KQMemcpy(void *pDst, const void *pSrc, uint32_t size);

/* Nonzero when the two NUL-terminated strings are equal. */
int32_t KQCompareAscii(const char *pA, const char *pB);

/* Debug log: level is always 1 and pFile always "kqfontrender", whichever
 * of the library's source files logs; line is the line of the call and
 * pFormat a printf format ending in a newline.  Nothing it does changes a
 * result of the library. */
void KQDBGLOG_implementation(int32_t level, const char *pFile, int32_t line, const char *pFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

#ifdef __cplusplus
}
#endif

#endif /* KQPLATFORM_H */
