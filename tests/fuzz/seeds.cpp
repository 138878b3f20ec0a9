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
    return 0;
}
