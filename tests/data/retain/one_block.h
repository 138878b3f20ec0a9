/* SPDX-License-Identifier: Apache-2.0 */
/* A retain header that declares the routines of one block only: the table writer refuses it. */
ZELVO_RETAIN_ROUTINES(ZelvoPT1)
