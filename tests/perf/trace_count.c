/* SPDX-License-Identifier: Apache-2.0 */
/* The counter of scripts/mcu-instructions, in C for speed: reads qemu's exec log (one line per
 * executed instruction with -singlestep) on stdin and prints, for every region between a call of
 * MarkStart and one of MarkStop, the number of instructions from the first one of an entry
 * routine to its return (the first instruction after the call site, 2 or 4 bytes on), and of
 * those the number inside the ranges given with -r (the software floating-point routines).
 *
 *   trace_count START STOP [-r FROM-TO]... ENTRY...     addresses in hexadecimal */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int IsEntry(unsigned long pc, const unsigned long* entries, int n) {
    for (int i = 0; i < n; ++i) {
        if (entries[i] == pc) {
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
    int inside = 0, done = 0;
    unsigned long previous = 0, site = 0, counted = 0, inRanges = 0;
    while (fgets(line, sizeof line, stdin) != NULL) {
        const char* bracket = strchr(line, '[');
        if (strncmp(line, "Trace", 5) != 0 || bracket == NULL || strlen(bracket) < 18) {
            continue;
        }
        const unsigned long pc = strtoul(bracket + 10, NULL, 16);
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
            if (site == 0) {
                if (IsEntry(pc, entries, n)) {
                    site = previous;
                    counted = 1;
                }
            } else if (pc == site + 2 || pc == site + 4) {
                printf("%lu %lu\n", counted, inRanges);
                done = 1;
            } else {
                ++counted;
                for (int r = 0; r < ranges; ++r) {
                    if (pc >= from[r] && pc < to[r]) {
                        ++inRanges;
                        break;
                    }
                }
            }
        }
        previous = pc;
    }
    free(entries);
    free(from);
    free(to);
    return 0;
}
