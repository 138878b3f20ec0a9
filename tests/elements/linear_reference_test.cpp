// SPDX-License-Identifier: Apache-2.0
// The four filter blocks against responses computed independently by scipy.signal
// (cont2discrete with the bilinear method, then lfilter; tests/data/make_linear_reference.py).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "elements/linear_blocks.hpp"

namespace {

using Sample = zelvo_test::ReferenceSample;

struct Case {
    std::string block, label;
    float gain, t1, t2;
    ZelvoUDINT cycleUs;
    std::vector<Sample> samples;
};

std::uint64_t Hex(const std::string& s) {
    return std::stoull(s, nullptr, 16);
}

std::vector<Case> ReadReference() {
    std::ifstream in(ZELVO_TEST_DATA_DIR "/linear_filter_reference.txt");
    std::vector<Case> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream f(line);
        std::string a, b, c;
        if (line.rfind("case ", 0) == 0) {
            Case k;
            std::size_t count = 0;
            f >> a >> k.block >> a >> b >> c >> k.cycleUs >> count;
            k.gain = std::bit_cast<float>(static_cast<std::uint32_t>(Hex(a)));
            k.t1 = std::bit_cast<float>(static_cast<std::uint32_t>(Hex(b)));
            k.t2 = std::bit_cast<float>(static_cast<std::uint32_t>(Hex(c)));
            k.label = line.substr(line.find('#'));
            cases.push_back(k);
        } else {
            f >> a >> b >> c;
            cases.back().samples.push_back(
                {std::bit_cast<float>(static_cast<std::uint32_t>(Hex(a))),
                 std::bit_cast<double>(Hex(b)),
                 std::bit_cast<float>(static_cast<std::uint32_t>(Hex(c)))});
        }
    }
    return cases;
}

// Runs one block through the inputs of a case, with an Update of unchanged parameters at
// splitAt (none when negative).
template <class Driver>
std::vector<float> Run(Driver& d, const Case& k, int splitAt) {
    std::vector<float> out;
    for (std::size_t i = 0; i < k.samples.size(); ++i) {
        const float in = k.samples[i].in;
        out.push_back(static_cast<int>(i) == splitAt ? d.Update(in) : d.Step(in));
    }
    return out;
}

template <class Driver>
std::vector<float> RunFirstOrder(const Case& k, int splitAt) {
    Driver d;
    d.b.Gain = k.gain;
    d.b.TimeConstant = k.t1;
    return Run(d, k, splitAt);
}

template <class Driver>
std::vector<float> RunSecondOrder(const Case& k, int splitAt) {
    Driver d;
    d.b.Gain = k.gain;
    d.b.TimeConstant1 = k.t1;
    d.b.TimeConstant2 = k.t2;
    return Run(d, k, splitAt);
}

std::vector<float> RunBlock(const Case& k, int splitAt = -1) {
    ZelvoHostSetCycleTime(k.cycleUs);
    if (k.block == "PT1") {
        return RunFirstOrder<zelvo_test::PT1>(k, splitAt);
    }
    if (k.block == "PT2") {
        return RunSecondOrder<zelvo_test::PT2>(k, splitAt);
    }
    if (k.block == "DT1") {
        return RunFirstOrder<zelvo_test::DT1>(k, splitAt);
    }
    if (k.block == "DT2") {
        return RunSecondOrder<zelvo_test::DT2>(k, splitAt);
    }
    ADD_FAILURE() << "unknown block " << k.block;
    return {};
}

class LinearReference : public zelvo_test::CycleTime {};

// The block's LREAL filter and scipy's differ only by rounding of the order of 1e-15 of the
// signal's scale; the block then rounds to REAL. So Out may differ from the rounded reference by
// one REAL ulp, plus 1e-9 of the largest output for values near zero. Next to the flush bound
// the two may fall on different sides of it.
TEST_F(LinearReference, BlocksMatchScipyResponses) {
    const std::vector<Case> cases = ReadReference();
    ASSERT_EQ(cases.size(), 20u);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.block + " " + k.label);
        ASSERT_FALSE(k.samples.empty());
        zelvo_test::ExpectReferenceResponse(RunBlock(k), k.samples);
    }
}

// Split by an Update that changes nothing, every response is bit for bit the same.
TEST_F(LinearReference, UpdateWithUnchangedParametersDoesNotDisturbTheFilter) {
    for (const Case& k : ReadReference()) {
        SCOPED_TRACE(k.block + " " + k.label);
        EXPECT_EQ(RunBlock(k, 137), RunBlock(k));
    }
}

} // namespace
