/* SPDX-License-Identifier: MIT */
#include "abi_fixture.h"

int32_t FixtureArea(const FixtureRecord *pRecord) { return pRecord->width * pRecord->height; }

#ifdef FIXTURE_FUNCTION_ADDED
int32_t FixturePerimeter(const FixtureRecord *pRecord) { return 2 * (pRecord->width + pRecord->height); }
#endif
