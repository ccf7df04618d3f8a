/* SPDX-License-Identifier: MIT */
#include "abi_fixture.h"

/* Computes integers from a record's fields; switches widen one parameter or add a function. */
int32_t FixtureArea(const FixtureRecord *pRecord) { return pRecord->width * pRecord->height; }

#ifdef FIXTURE_PARAMETER_WIDENED
int32_t FixtureScale(const FixtureRecord *pRecord, uint64_t factor)
#else
int32_t FixtureScale(const FixtureRecord *pRecord, uint32_t factor)
#endif
{
    /* The cast keeps the low 32 bits, so a widened 0x100000002 scales by 2. */
    return (int32_t)((uint32_t)pRecord->width * (uint32_t)factor + (uint32_t)pRecord->flags);
}

#ifdef FIXTURE_FUNCTION_ADDED
int32_t FixturePerimeter(const FixtureRecord *pRecord) { return 2 * (pRecord->width + pRecord->height); }
#endif
