/* SPDX-License-Identifier: MIT */
/*
 * A small library in the variants that the ABI check tells apart: the base,
 * one with a function added, one whose record gains a member in the middle
 * (so that the members after it move), one whose function takes a wider
 * parameter, one whose record member changes signedness, one whose constant
 * changes its value and one with a constant added.
 */
#ifndef KQ_ABI_FIXTURE_H
#define KQ_ABI_FIXTURE_H

#include <stdint.h>

enum {
    FixtureModePlain = 12,
#ifdef FIXTURE_CONSTANT_CHANGED
    FixtureModeFast = 14
#else
    FixtureModeFast = 13
#endif
#ifdef FIXTURE_CONSTANT_ADDED
    ,
    FixtureModeSlow = 15
#endif
};

#define FIXTURE_MAX_ITEMS 8

typedef struct FixtureRecord {
    int32_t width;
#ifdef FIXTURE_MEMBER_INSERTED
    int32_t inserted;
#endif
    int32_t height;
#ifdef FIXTURE_MEMBER_SIGNED
    int32_t flags;
#else
    uint32_t flags;
#endif
} FixtureRecord;

int32_t FixtureArea(const FixtureRecord *pRecord);
#ifdef FIXTURE_PARAMETER_WIDENED
int32_t FixtureScale(const FixtureRecord *pRecord, uint64_t factor);
#else
int32_t FixtureScale(const FixtureRecord *pRecord, uint32_t factor);
#endif
#ifdef FIXTURE_FUNCTION_ADDED
int32_t FixturePerimeter(const FixtureRecord *pRecord);
#endif

#endif
