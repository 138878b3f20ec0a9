/* SPDX-License-Identifier: Apache-2.0 */
/* The public headers in C99, built with -std=c99 -pedantic-errors -Wall -Wextra (on the PC and
 * on a controller target): many controller code bases are C99. The program checks the
 * floating-point environment as an application's start-up does and looks up its status. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zelvo/runtime.h"
#include "zelvo/zelvo.h"

/* exit(), not a return from main: a bare-metal program hands its status to the host that way. */
int main(void) {
    struct ZelvoPT1 lag;
    const ZelvoDINT fp = ZelvoCheckFloatingPoint();
    const ZelvoStatusText* text = ZelvoStatusLookup(ZELVO_E_FP_FLUSH_TO_ZERO);
    memset(&lag, 0, sizeof lag);
    if (fp != ZELVO_STATUS_OK) {
        printf("floating-point environment: %s\n", ZelvoStatusLookup(fp)->Meaning);
        exit(EXIT_FAILURE);
    }
    if (text == NULL || strcmp(text->Name, "ZELVO_E_FP_FLUSH_TO_ZERO") != 0 ||
        (unsigned long)(ZelvoUDINT)ZELVO_E_FP_FLUSH_TO_ZERO != 0xC0F00610UL) {
        printf("status table: no entry for ZELVO_E_FP_FLUSH_TO_ZERO\n");
        exit(EXIT_FAILURE);
    }
    printf("C99: headers clean, floating-point environment as the library needs it\n");
    fflush(stdout);
    exit(lag.Active ? EXIT_FAILURE : EXIT_SUCCESS); /* a zeroed record is not active */
}
