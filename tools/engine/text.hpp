// SPDX-License-Identifier: Apache-2.0
// Small text helpers shared by the summary, the messages and the files.
#pragma once

#include <string>

namespace zelvo::sim {

// The shortest text that reads back as the same double ("0.1", "2000", "1e-05").
std::string Shortest(double value);

// The shortest text that reads back as the same float.
std::string Shortest(float value);

// As std::to_chars writes them into [first, last): the shortest text that reads back as the
// same float (fixed or exponent notation, the shorter), and a double with a fixed number of
// decimals. Return the end of the text.
char* WriteShortest(char* first, char* last, float value);
char* WriteFixed(char* first, char* last, double value, int decimals);

// What std::to_chars writes for a float or double, built on printf and strtod, for C++ libraries
// that lack floating-point to_chars: with plain, fixed notation (chars_format::fixed); without,
// the shorter of fixed and exponent notation. The functions above use it there.
std::string PortableShortest(float value, bool plain);
std::string PortableShortest(double value, bool plain);

// A value with a given number of significant digits, as a person reads it ("312", "0.0412").
std::string Sig(double value, int digits = 3);

// value with a fixed number of decimals ("12.50").
std::string Fixed(double value, int decimals);

} // namespace zelvo::sim
