/* SPDX-License-Identifier: MIT */
/*
 * The markers of a counted region, shared by the qemu plugin that counts
 * (kqinsn.c) and the programs it counts (count_region.h): a system call of
 * this number, which the target's kernel and qemu do not implement, with
 * the tag as its first argument and start or stop as its second.
 */
#ifndef KQINSN_H
#define KQINSN_H

/* MIPS o32 numbers its system calls from 4000; 4031 is the obsolete stty,
 * which Linux never implemented. */
#define KQINSN_MARKER_SYSCALL 4031
#define KQINSN_MARKER_TAG 0x4B51434Eu /* "KQCN" */
#define KQINSN_MARKER_START 1
#define KQINSN_MARKER_STOP 0

#endif
