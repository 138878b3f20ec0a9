/* SPDX-License-Identifier: Apache-2.0 */
/** @file
 * Retain: a block's whole state saved into a snapshot and restored from it, for a warm restart.
 * Included by zelvo/zelvo.h; include that header, not this one.
 *
 * For every block X there are three routines (declared below by ZELVO_RETAIN_ROUTINES(X)):
 *
 *     size_t    XSnapshotSize(const struct X* inst);
 *     ZelvoDINT XSave(const struct X* inst, void* buffer, size_t size, size_t* needed);
 *     ZelvoDINT XRestore(struct X* inst, const void* snapshot, size_t size);
 *
 * XSnapshotSize gives the bytes a snapshot of this instance takes now (for ZelvoTimeDelay and
 * ZelvoPWMSchedule it grows with the heap memory the instance holds; for every other block it is
 * the same for every instance). XSave writes the snapshot into buffer[0 .. size) and *needed (if
 * needed is not NULL) receives its size, also when the buffer is too small. XRestore takes the
 * snapshot over into inst. Both return ZELVO_STATUS_OK or one of the codes below; a refused
 * restore leaves the record exactly as it was.
 *
 * A snapshot holds every field of the record as the header declares it, inputs included, in the
 * header's order, little-endian and of fixed width on every target (REAL and LREAL as their bit
 * patterns), so that a snapshot taken on one target restores on another to the same bits. Around
 * them: a header (the characters "ZLVS", the format version, the block's id, the library's
 * version, the hash of the record's layout and the snapshot's size) and a CRC-32 over all of it.
 * Heap memory (the delay line of ZelvoTimeDelay, the channels of ZelvoPWMSchedule) is saved with
 * its contents and acquired anew through the runtime's HeapAcquire on restore. Addresses are not
 * saved as numbers: SystemReference and OutArray are set to the restored instance's own record
 * and memory; an input address (DutyCycleArray) keeps the value the record has. The InUse flag of
 * a published record is the consumers' and is not taken from a snapshot; its Valid flag is set
 * only where the record's tags show it complete.
 *
 * Restore expects a record that holds no state: every field other than the inputs 0, as a record
 * is before its first call (or after it has been cleared). It refuses a snapshot of another block
 * or of another record layout (a library whose record of that block differs), an unknown format,
 * a truncated or damaged one. The snapshot may be followed by other bytes in the buffer (size is
 * the room available); ZelvoSnapshotLength gives the length of one.
 *
 * Save and restore are explicit calls, in the task that calls the block, never at the same time
 * as its entry routine; they allocate nothing but the block's own heap memory on restore. */
#ifndef ZELVO_RETAIN_H
#define ZELVO_RETAIN_H

#include "zelvo/zelvo.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes of save and restore */
#define ZELVO_E_RETAIN_NULL                                                                        \
    ZELVO_ERROR_CODE(0x0600) /**< 0xC0F00600 instance, buffer or snapshot pointer is NULL */
#define ZELVO_E_RETAIN_BUFFER_SIZE                                                                 \
    ZELVO_ERROR_CODE(0x0601) /**< 0xC0F00601 buffer too small for the snapshot; *needed holds the  \
                                size it takes */
#define ZELVO_E_RETAIN_TRUNCATED                                                                   \
    ZELVO_ERROR_CODE(0x0602) /**< 0xC0F00602 snapshot shorter than its header says */
#define ZELVO_E_RETAIN_FORMAT                                                                      \
    ZELVO_ERROR_CODE(0x0603) /**< 0xC0F00603 not a snapshot, or one of an unknown format version   \
                              */
#define ZELVO_E_RETAIN_BLOCK ZELVO_ERROR_CODE(0x0604) /**< 0xC0F00604 snapshot of another block */
#define ZELVO_E_RETAIN_LAYOUT                                                                      \
    ZELVO_ERROR_CODE(0x0605) /**< 0xC0F00605 snapshot of another record layout of this block */
#define ZELVO_E_RETAIN_CRC                                                                         \
    ZELVO_ERROR_CODE(0x0606) /**< 0xC0F00606 snapshot damaged: its CRC-32 does not match */
#define ZELVO_E_RETAIN_NOT_FRESH                                                                   \
    ZELVO_ERROR_CODE(0x0607) /**< 0xC0F00607 restore into a record that holds state: clear it      \
                                first */
#define ZELVO_E_RETAIN_CONTENT                                                                     \
    ZELVO_ERROR_CODE(0x0608) /**< 0xC0F00608 snapshot contents inconsistent (heap sizes, address   \
                                references, length, heap memory while not enabled) although its    \
                                CRC matches */
#define ZELVO_E_RETAIN_IO                                                                          \
    ZELVO_ERROR_CODE(0x0609) /**< 0xC0F00609 retain file could not be written or read */
#define ZELVO_E_RETAIN_NO_FILE                                                                     \
    ZELVO_ERROR_CODE(0x060A) /**< 0xC0F0060A no retain file: a cold start */

/** Format version written into every snapshot. */
#define ZELVO_SNAPSHOT_FORMAT 1

/** The length in bytes of the snapshot that starts at snapshot, read from its header, or 0 when
 * the bytes there are no snapshot of a known format or it would not fit into size bytes. Checks
 * no CRC: a restore does. */
size_t ZelvoSnapshotLength(const void* snapshot, size_t size);

/** Declares the three retain routines of block X. */
#define ZELVO_RETAIN_ROUTINES(X)                                                                   \
    size_t X##SnapshotSize(const struct X* inst);                                                  \
    ZelvoDINT X##Save(const struct X* inst, void* buffer, size_t size, size_t* needed);            \
    ZelvoDINT X##Restore(struct X* inst, const void* snapshot, size_t size);

/* Every block, one line each (the build checks that none is missing). */
ZELVO_RETAIN_ROUTINES(ZelvoDT1)
ZELVO_RETAIN_ROUTINES(ZelvoDT2)
ZELVO_RETAIN_ROUTINES(ZelvoIntegrator)
ZELVO_RETAIN_ROUTINES(ZelvoLeadLag)
ZELVO_RETAIN_ROUTINES(ZelvoLevelController)
ZELVO_RETAIN_ROUTINES(ZelvoLimiter)
ZELVO_RETAIN_ROUTINES(ZelvoNotch)
ZELVO_RETAIN_ROUTINES(ZelvoOscillationTuning)
ZELVO_RETAIN_ROUTINES(ZelvoPFM)
ZELVO_RETAIN_ROUTINES(ZelvoPID)
ZELVO_RETAIN_ROUTINES(ZelvoPID2DOF)
ZELVO_RETAIN_ROUTINES(ZelvoPT1)
ZELVO_RETAIN_ROUTINES(ZelvoPT2)
ZELVO_RETAIN_ROUTINES(ZelvoPWM)
ZELVO_RETAIN_ROUTINES(ZelvoPWMSchedule)
ZELVO_RETAIN_ROUTINES(ZelvoSetpointProgram)
ZELVO_RETAIN_ROUTINES(ZelvoSplitRange)
ZELVO_RETAIN_ROUTINES(ZelvoStepTuning)
ZELVO_RETAIN_ROUTINES(ZelvoThreePointStep)
ZELVO_RETAIN_ROUTINES(ZelvoTimeDelay)
ZELVO_RETAIN_ROUTINES(ZelvoTwoPoint)

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELVO_RETAIN_H */
