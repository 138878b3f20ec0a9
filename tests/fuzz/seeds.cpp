// SPDX-License-Identifier: Apache-2.0
// Writes the seed corpus: `fuzz_seeds <corpus directory>` fills <dir>/<family>/seed-<block>-<n>
// from the scenarios. Regression inputs found by fuzzing are committed next to them by hand.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "fuzz/blocks/controllers.hpp"
#include "fuzz/blocks/elements.hpp"
#include "fuzz/blocks/modulation.hpp"
#include "fuzz/blocks/tuning.hpp"
#include "fuzz/scenarios.hpp"

namespace {

void WriteFamily(const std::filesystem::path& dir, const char* family,
                 std::span<const zelvo::fuzz::Block* const> blocks) {
    const auto target = dir / family;
    std::filesystem::create_directories(target);
    for (std::size_t slot = 0; slot < blocks.size(); ++slot) {
        if (blocks[slot] == nullptr) {
            continue;
        }
        const auto scripts = zelvo::fuzz::Seeds(*blocks[slot], static_cast<std::uint8_t>(slot));
        for (std::size_t i = 0; i < scripts.size(); ++i) {
            const auto name = std::string("seed-") + blocks[slot]->name + "-" + std::to_string(i);
            std::ofstream out(target / name, std::ios::binary);
            const auto& bytes = scripts[i].Data();
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
        std::printf("%s: %s, %zu seeds\n", family, blocks[slot]->name, scripts.size());
    }
}

// A regression input: the step tuning's Start falls in the very call that calculates the result.
// The process in the loop is chosen so that its last sample is the call before that one.
void WriteStepTuningStartFallsInCalculation(const std::filesystem::path& dir) {
    using zelvo::fuzz::tuning::kStep;
    using Step = zelvo::fuzz::tuning::Step;
    constexpr std::uint8_t kSlot = 1;
    for (float alpha : {0.02f, 0.05f, 0.1f}) {
        for (std::uint8_t delay = 1; delay < 32; ++delay) {
            // The process of the driver's Plant operation, sample by sample, on the typical
            // parameters: the number of calls until the calculation is due.
            std::uint32_t calls = 0;
            Step b{};
            b.SettlingTime = 0.5f;
            b.StepHeight = 10.0f;
            b.Enable = 1;
            b.Start = 1;
            float line[32] = {};
            float x = 0.0f;
            ZelvoHostSetCycleTime(10000);
            for (std::uint32_t k = 0; k < 8192 && calls == 0; ++k) {
                line[k % 32] = b.Out;
                x += alpha * (line[(k + 32 - delay) % 32] - x);
                b.ActValue = x;
                ZelvoStepTuning(&b);
                calls = b.TuningStateInternal == 4 ? k + 1 : 0;
            }
            if (calls == 0 || calls % 4 != 0) {
                continue;
            }
            zelvo::fuzz::Script s(kStep, kSlot);
            s.Typical().Plant(1.0f, alpha, 0.0f, 0.0f, delay, 0, calls);
            zelvo::fuzz::Runner r(kStep, {.abortOnFailure = false});
            zelvo::fuzz::Bytes in(s.Data().data() + 1, s.Data().size() - 1);
            while (r.Step(in)) {
            }
            if (static_cast<const Step*>(r.Record())->TuningStateInternal != 4) {
                continue; // the driver's process differs from the one above
            }
            s.SetBool(offsetof(Step, Start), false).Call(3);
            std::ofstream out(dir / "tuning" / "regress-ZelvoStepTuning-start-falls-in-calculation",
                              std::ios::binary);
            out.write(reinterpret_cast<const char*>(s.Data().data()),
                      static_cast<std::streamsize>(s.Data().size()));
            std::printf("tuning: regression input after %u calls\n", calls);
            return;
        }
    }
    std::fprintf(stderr, "no process found that ends in the calculation call\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <corpus directory>\n");
        return 2;
    }
    const std::filesystem::path dir(argv[1]);
    WriteFamily(dir, "elements", zelvo::fuzz::elements::kFamily);
    WriteFamily(dir, "controllers", zelvo::fuzz::controllers::kFamily);
    WriteFamily(dir, "tuning", zelvo::fuzz::tuning::kFamily);
    WriteFamily(dir, "modulation", zelvo::fuzz::modulation::kFamily);
    WriteStepTuningStartFallsInCalculation(dir);
    return 0;
}
