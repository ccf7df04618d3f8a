/* SPDX-License-Identifier: MIT */
/*
 * kqinsn: a qemu-user TCG plugin that counts the guest instructions executed
 * between markers, for instruction counts on the target under qemu-mipsel:
 *
 *   qemu-mipsel -plugin build/.../kqinsn.so -d plugin -D COUNT_FILE PROGRAM...
 *
 * The program marks the counted region with a system call that does nothing
 * (see bench/count_region.h): number KQINSN_MARKER_SYSCALL with the first
 * argument KQINSN_MARKER_TAG and the second 1 to start counting, 0 to stop.
 * qemu answers it with ENOSYS.  At exit the plugin writes
 * "kqinsn: counted N instructions in R regions" through the qemu log.
 *
 * Every translation block adds its instruction count to a counter when it
 * starts to run (an inline add, cheap enough to count whole benchmarks); a
 * block always runs to its end except when the guest faults, which the
 * counted code does not do.  The markers read that counter: what runs
 * between them is the difference.
 *
 * Debian's qemu-user accepts plugins but ships no plugin header, so the few
 * declarations of plugin interface version 1 used here are written out
 * below.
 */
#include <inttypes.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "kqinsn.h"

/* --- The plugin interface of qemu 4.2 to 7.2 (version 1), the parts used. */

#define QEMU_PLUGIN_EXPORT __attribute__((visibility("default")))

typedef uint64_t qemu_plugin_id_t;

typedef struct {
    const char *target_name;
    struct {
        int min;
        int cur;
    } version;
    bool system_emulation;
    union {
        struct {
            int smp_vcpus;
            int max_vcpus;
        } system;
    };
} qemu_info_t;

struct qemu_plugin_tb;

enum qemu_plugin_op {
    QEMU_PLUGIN_INLINE_ADD_U64,
};

typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb *tb);
typedef void (*qemu_plugin_vcpu_syscall_cb_t)(qemu_plugin_id_t id, unsigned int vcpu_index, int64_t num, uint64_t a1,
                                              uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6,
                                              uint64_t a7, uint64_t a8);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void *userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb *tb, enum qemu_plugin_op op, void *ptr,
                                              uint64_t imm);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *tb);
void qemu_plugin_register_vcpu_syscall_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_syscall_cb_t cb);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void *userdata);
void qemu_plugin_outs(const char *string);

QEMU_PLUGIN_EXPORT int qemu_plugin_version = 1;

/* --- The counter. */

/* The plugin is loaded once per qemu process, which runs one guest program;
 * the counted programs are single-threaded, so one counter serves. */
static uint64_t gExecuted;
static uint64_t gRegionStart;
static uint64_t gCounted;
static uint64_t gRegions;
static bool gCounting;

static void onTranslate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
    (void)id;
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &gExecuted, qemu_plugin_tb_n_insns(tb));
}

static void onSyscall(qemu_plugin_id_t id, unsigned int vcpu_index, int64_t num, uint64_t a1, uint64_t a2, uint64_t a3,
                      uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8)
{
    (void)id, (void)vcpu_index, (void)a3, (void)a4, (void)a5, (void)a6, (void)a7, (void)a8;
    if (num != KQINSN_MARKER_SYSCALL || (uint32_t)a1 != KQINSN_MARKER_TAG)
        return;
    if (a2 == KQINSN_MARKER_START && !gCounting) {
        gRegionStart = gExecuted;
        gCounting = true;
    } else if (a2 == KQINSN_MARKER_STOP && gCounting) {
        gCounted += gExecuted - gRegionStart;
        gRegions++;
        gCounting = false;
    }
}

static void onExit(qemu_plugin_id_t id, void *userdata)
{
    char line[96];

    (void)id, (void)userdata;
    snprintf(line, sizeof line, "kqinsn: counted %" PRIu64 " instructions in %" PRIu64 " regions\n", gCounted,
             gRegions);
    qemu_plugin_outs(line);
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv)
{
    (void)argv;
    if (info->system_emulation || argc != 0) {
        fprintf(stderr, "kqinsn: counts user-mode programs and takes no arguments\n");
        return -1;
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, onTranslate);
    qemu_plugin_register_vcpu_syscall_cb(id, onSyscall);
    qemu_plugin_register_atexit_cb(id, onExit, NULL);
    return 0;
}
