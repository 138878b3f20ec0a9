/* SPDX-License-Identifier: Apache-2.0 */
/* A header whose comment gives another value than its constant: the table must not be written. */
#define ZELVO_E_EXAMPLE ZELVO_ERROR_CODE(0x0005) /**< 0xC0F00006 the comment is wrong */
