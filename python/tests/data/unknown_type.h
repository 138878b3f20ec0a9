/* SPDX-License-Identifier: Apache-2.0 */
/* A record with a field whose type the binding does not know: the field tables refuse it. */
struct ZelvoExample {
    /* inputs */
    ZelvoREAL In;        /**< signal */
    ZelvoCOMPLEX Phasor; /**< a type of no binding */
    /* outputs */
    ZelvoREAL Out; /**< result */
};
void ZelvoExample(struct ZelvoExample* inst);
