/* SPDX-License-Identifier: MIT */
/*
 * A small library in the variants that the ABI check tells apart: the base,
 * one with a function added, and one whose record gains a member in the
 * middle (so that the members after it move).
 */
#ifndef KQ_ABI_FIXTURE_H
#define KQ_ABI_FIXTURE_H

#include <stdint.h>

typedef struct FixtureRecord {
    int32_t width;
#ifdef FIXTURE_MEMBER_INSERTED
    int32_t inserted;
#endif
    int32_t height;
} FixtureRecord;

int32_t FixtureArea(const FixtureRecord *pRecord);
#ifdef FIXTURE_FUNCTION_ADDED
int32_t FixturePerimeter(const FixtureRecord *pRecord);
#endif

#endif
