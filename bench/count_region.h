// SPDX-License-Identifier: MIT
/*
 * The bounds of the region that an instruction counter counts: callgrind's
 * client requests on the desktop (run with --collect-atstart=no), the marker
 * system calls of the kqinsn plugin under qemu-user on the target.
 */
#ifndef KQBENCH_COUNT_REGION_H
#define KQBENCH_COUNT_REGION_H

#ifdef KQBENCH_QEMU_MARKERS
#include <sys/syscall.h>
#include <unistd.h>

#include "qemu/kqinsn.h"
#else
#include <valgrind/callgrind.h>
#endif

namespace kqbench {

inline void beginCountedRegion()
{
#ifdef KQBENCH_QEMU_MARKERS
    (void)syscall(KQINSN_MARKER_SYSCALL, KQINSN_MARKER_TAG, KQINSN_MARKER_START);
#else
    CALLGRIND_TOGGLE_COLLECT;
#endif
}

inline void endCountedRegion()
{
#ifdef KQBENCH_QEMU_MARKERS
    (void)syscall(KQINSN_MARKER_SYSCALL, KQINSN_MARKER_TAG, KQINSN_MARKER_STOP);
#else
    CALLGRIND_TOGGLE_COLLECT;
#endif
}

} // namespace kqbench

#endif
