/* SPDX-License-Identifier: Apache-2.0 */
/* The counter of scripts/mcu-instructions, in C for speed: reads qemu's log of translated and
 * executed blocks (-d in_asm,exec,nochain) on stdin. Each translation lists the block's
 * instructions ("IN:" and one line per instruction); each execution names the block's start.
 * For every region between a call of MarkStart and one of MarkStop it prints the number of
 * instructions from the first one of an entry routine to its return (the block that starts
 * right after the call instruction, 2 or 4 bytes on), and of those the number in blocks that
 * start inside the ranges given with -r (the software floating-point routines). A block runs to
 * its end: the measured calls raise no exception.
 *
 *   trace_count START STOP [-r FROM-TO]... ENTRY...     addresses in hexadecimal */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Translated blocks by start address: instruction count and the last instruction's address. */
enum { kSlots = 1 << 20 };
typedef struct Block {
    unsigned long pc; /* start + 1: 0 marks a free slot */
    unsigned long instructions;
    unsigned long last;
} Block;
static Block s_blocks[kSlots];

static Block* Find(unsigned long pc) {
    unsigned long slot = (pc * 2654435761u) & (kSlots - 1);
    while (s_blocks[slot].pc != 0 && s_blocks[slot].pc != pc + 1) {
        slot = (slot + 1) & (kSlots - 1);
    }
    return &s_blocks[slot];
}

static int Contains(unsigned long pc, const unsigned long* list, int n) {
    for (int i = 0; i < n; ++i) {
        if (list[i] == pc) {
            return 1;
        }
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: trace_count START STOP [-r FROM-TO]... ENTRY...\n");
        return 2;
    }
    const unsigned long start = strtoul(argv[1], NULL, 16);
    const unsigned long stop = strtoul(argv[2], NULL, 16);
    unsigned long* entries = malloc(sizeof *entries * (size_t)argc);
    unsigned long* from = malloc(sizeof *from * (size_t)argc);
    unsigned long* to = malloc(sizeof *to * (size_t)argc);
    int n = 0, ranges = 0;
    for (int i = 3; i < argc; ++i) {
        if (strcmp(argv[i], "-r") == 0 && i + 1 < argc) {
            char* dash = NULL;
            from[ranges] = strtoul(argv[++i], &dash, 16);
            to[ranges] = strtoul(dash + 1, NULL, 16);
            ++ranges;
        } else {
            entries[n++] = strtoul(argv[i], NULL, 16);
        }
    }
    static char line[4096];
    Block* translating = NULL; /* the block whose instructions the log lists now */
    int inside = 0, done = 0;
    unsigned long previousLast = 0, site = 0, counted = 0, inRanges = 0;
    while (fgets(line, sizeof line, stdin) != NULL) {
        if (strncmp(line, "IN:", 3) == 0) {
            translating = NULL;
            continue;
        }
        if (line[0] == '0' && line[1] == 'x' && strchr(line, ':') != NULL) {
            const unsigned long pc = strtoul(line + 2, NULL, 16);
            if (translating == NULL) {
                translating = Find(pc);
                translating->pc = pc + 1;
                translating->instructions = 0;
            }
            ++translating->instructions;
            translating->last = pc;
            continue;
        }
        const char* bracket = strchr(line, '[');
        if (strncmp(line, "Trace", 5) != 0 || bracket == NULL || strlen(bracket) < 18) {
            continue;
        }
        translating = NULL;
        const unsigned long pc = strtoul(bracket + 10, NULL, 16);
        const Block* block = Find(pc);
        if (block->pc == 0) {
            fprintf(stderr, "trace_count: block at %lx executed before its translation\n", pc);
            return 1;
        }
        if (pc == start) {
            inside = 1;
            done = 0;
            site = 0;
            counted = 0;
            inRanges = 0;
        } else if (pc == stop && inside) {
            if (!done) {
                printf("%lu %lu\n", counted, inRanges);
            }
            inside = 0;
        } else if (inside && !done) {
            if (site == 0 && Contains(pc, entries, n)) {
                site = previousLast;
            }
            if (site != 0 && (pc == site + 2 || pc == site + 4)) {
                printf("%lu %lu\n", counted, inRanges);
                done = 1;
            } else if (site != 0) {
                counted += block->instructions;
                for (int r = 0; r < ranges; ++r) {
                    if (pc >= from[r] && pc < to[r]) {
                        inRanges += block->instructions;
                        break;
                    }
                }
            }
        }
        previousLast = block->last;
    }
    free(entries);
    free(from);
    free(to);
    return 0;
}
