/* SPDX-License-Identifier: Apache-2.0 */
/** @file
 * The retain file of zelvo::host_runtime: the snapshots of many blocks (zelvo/retain.h) kept in
 * one file, so that a crash or a power loss at any instant leaves either the previous generation
 * or the new one, never a mixture.
 *
 * ZelvoHostRetainWrite writes the new generation into PATH.tmp, flushes it to the disk (fsync),
 * renames it over PATH (atomic in POSIX) and flushes the directory, so that the rename itself is
 * on the disk when the routine returns. The file holds a 16-byte header (the characters "ZLVR",
 * format version 1, header size 16, the generation number, the length of the data), the data
 * and a CRC-32 over both, all little-endian; ZelvoHostRetainRead refuses a file that is not
 * complete or whose CRC does not match, so that a flipped bit anywhere is detected.
 *
 * The data is the application's: typically the snapshots of its blocks one after the other, read
 * back with ZelvoSnapshotLength and each block's restore routine before the first cycle after
 * power-up. Both routines are for the application's start-up and its own save points, not for
 * the cyclic path: they block on the disk. */
#ifndef ZELVO_RETAIN_FILE_H
#define ZELVO_RETAIN_FILE_H

#include "zelvo/zelvo.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Writes data[0 .. size) as generation `generation` of the retain file at path. Returns
 * ZELVO_STATUS_OK once the new generation is on the disk, ZELVO_E_RETAIN_NULL for a NULL path
 * (or NULL data with size > 0), ZELVO_E_RETAIN_IO when the file could not be written (errno
 * tells why; the previous generation is still in place). */
ZelvoDINT ZelvoHostRetainWrite(const char* path, const void* data, size_t size,
                               ZelvoUDINT generation);

/** Reads the retain file at path: its data into buffer[0 .. size), its length into *length and
 * its generation into *generation (each if not NULL). Returns ZELVO_STATUS_OK,
 * ZELVO_E_RETAIN_NO_FILE when there is none (a cold start), ZELVO_E_RETAIN_BUFFER_SIZE when the
 * data does not fit (*length holds its size), ZELVO_E_RETAIN_FORMAT, ZELVO_E_RETAIN_TRUNCATED
 * or ZELVO_E_RETAIN_CRC for a damaged file, ZELVO_E_RETAIN_IO when it could not be read. */
ZelvoDINT ZelvoHostRetainRead(const char* path, void* buffer, size_t size, size_t* length,
                              ZelvoUDINT* generation);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZELVO_RETAIN_FILE_H */
