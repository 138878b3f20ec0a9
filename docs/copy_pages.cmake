# SPDX-License-Identifier: Apache-2.0
# Copies the top-level pages of the documentation (FROM/*.rst) into the Sphinx source tree TO.
file(GLOB pages ${FROM}/*.rst)
file(COPY ${pages} DESTINATION ${TO})
