// SPDX-License-Identifier: Apache-2.0
// zelvo-run's parts without a network: the configuration's messages, the register encodings
// and the timing figures.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "config.hpp"
#include "registers.hpp"
#include "runtime.hpp"

namespace zelvo::run {
namespace {

const char* kBase = R"([[task]]
name = "main"
cycle_time = 0.1

[[device]]
name = "plc"
address = "127.0.0.1:5020"

[[loop]]
name = "oven"
task = "main"
gain = 2.0
output = "pwm"

[[io]]
signal = "oven.act_value"
device = "plc"
address = 0

[[io]]
signal = "oven.pulse"
device = "plc"
address = 0
)";

TEST(RunConfig, ReadsTheBaseFile) {
    const Config c = ParseConfig(kBase, "base.toml");
    ASSERT_EQ(c.loops.size(), 1u);
    EXPECT_EQ(c.loops[0].gain, 2.0f);
    EXPECT_EQ(c.loops[0].output, OutputKind::PWM);
    ASSERT_EQ(c.io.size(), 2u);
    EXPECT_EQ(c.io[0].area, Area::InputRegister);
    EXPECT_EQ(c.io[1].area, Area::Coil);
    EXPECT_EQ(c.devices[0].port, 5020);
    EXPECT_EQ(c.hmi.port, 1502);
}

// Each faulty file: one line with file, line, column, key and what is accepted.
TEST(RunConfig, ErrorsNameFileLineKeyAndWhatIsAccepted) {
    struct Case {
        std::string from, to, message;
    };
    const Case cases[] = {
        {"cycle_time = 0.1", "cycle_time = -1",
         "f.toml:3:14: task[1].cycle_time: -1 is out of range; accepted: a number >= 0.0001"},
        {"gain = 2.0", "gain = \"x\"", "f.toml:12:8: loop[1].gain: not a number"},
        {"output = \"pwm\"", "output = \"dc\"",
         "f.toml:13:10: loop[1].output: \"dc\" is not known; accepted: \"continuous\", \"pwm\""},
        {"task = \"main\"", "task = \"fast\"",
         "f.toml:11:8: loop[1].task: no task \"fast\"; accepted: \"main\""},
        {"address = \"127.0.0.1:5020\"", "address = \"127.0.0.1\"",
         "f.toml:7:11: device[1].address: \"127.0.0.1\" is no address"},
        {"signal = \"oven.pulse\"", "signal = \"oven.valve\"",
         "f.toml:21:10: io[2].signal: \"oven.valve\" is not known"},
        {"gain = 2.0", "gain = 2.0\ngian = 1.0", "f.toml:13:8: loop[1].gian: unknown key"},
        {"signal = \"oven.pulse\"\ndevice = \"plc\"\naddress = 0",
         "signal = \"oven.pulse\"\ndevice = \"plc\"\narea = \"holding_register\"\naddress = 0",
         "io[2].area: a pulse goes to a coil"},
        {"signal = \"oven.act_value\"\ndevice = \"plc\"\naddress = 0",
         "signal = \"oven.act_value\"\ndevice = \"plc\"\naddress = 0\ntype = \"int16\"\n"
         "raw_min = 0\nraw_max = 27648",
         "io[1].max: a scaled value needs min and max apart"},
        // a pwm_schedule: for PWM loops of its own task, which leave the timing to it
        {"[[loop]]", "[[pwm_schedule]]\nname = \"s\"\ntask = \"main\"\n\n[[loop]]",
         "pwm_schedule \"s\": 0 loops; accepted: 1 to 500 loops"},
        {"output = \"pwm\"", "output = \"pwm\"\nschedule = \"s\"",
         "loop[1].schedule: no pwm_schedule \"s\""},
        {"[[loop]]\nname = \"oven\"\ntask = \"main\"\ngain = 2.0\noutput = \"pwm\"",
         "[[pwm_schedule]]\nname = \"s\"\ntask = \"main\"\nmode = \"split\"\n\n[[loop]]\n"
         "name = \"oven\"\ntask = \"main\"\ngain = 2.0\noutput = \"pwm\"\nschedule = \"s\"",
         "pwm_schedule[1].mode: \"split\" is not known; accepted: \"move_to_end\", "
         "\"wrap_around\""},
        {"[[loop]]\nname = \"oven\"\ntask = \"main\"\ngain = 2.0\noutput = \"pwm\"",
         "[[pwm_schedule]]\nname = \"s\"\ntask = \"main\"\n\n[[loop]]\nname = \"oven\"\n"
         "task = \"main\"\ngain = 2.0\noutput = \"pfm\"\nschedule = \"s\"",
         "loop[1].schedule: a schedule switches PWM loops"},
        {"[[loop]]\nname = \"oven\"\ntask = \"main\"\ngain = 2.0\noutput = \"pwm\"",
         "[[pwm_schedule]]\nname = \"s\"\ntask = \"main\"\n\n[[loop]]\nname = \"oven\"\n"
         "task = \"main\"\ngain = 2.0\noutput = \"pwm\"\nschedule = \"s\"\nperiod = 2.0",
         "loop[1].period: the schedule's own"},
    };
    for (const Case& c : cases) {
        std::string text = kBase;
        const auto at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, c.from.size(), c.to);
        try {
            ParseConfig(text, "f.toml");
            ADD_FAILURE() << "accepted: " << c.to;
        } catch (const ConfigError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << e.what() << "\nexpected: " << c.message;
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
        }
    }
}

TEST(RunConfig, OverlappingRegistersAreRefused) {
    std::string text = kBase;
    text += "\n[[loop]]\nname = \"b\"\ntask = \"main\"\n"
            "\n[[io]]\nsignal = \"b.act_value\"\ndevice = \"plc\"\naddress = 1\n"
            "\n[[io]]\nsignal = \"b.output\"\ndevice = \"plc\"\naddress = 0\n";
    try {
        ParseConfig(text, "f.toml");
        ADD_FAILURE();
    } catch (const ConfigError& e) {
        EXPECT_NE(std::string(e.what()).find("io[3].address: overlaps io[1]"), std::string::npos)
            << e.what();
    }
}

// The encodings against hand-computed register contents.
TEST(RunRegisters, EncodingsAndScaling) {
    struct Case {
        Encoding e;
        float value;
        std::uint16_t r0, r1;
        float back; // what decodes from the registers
    };
    const Case cases[] = {
        {{ValueType::Float32, WordOrder::HighFirst}, 1.0f, 0x3F80, 0x0000, 1.0f},
        {{ValueType::Float32, WordOrder::LowFirst}, 1.0f, 0x0000, 0x3F80, 1.0f},
        {{ValueType::Float32, WordOrder::HighFirst}, 0.1f, 0x3DCC, 0xCCCD, 0.1f},
        {{ValueType::Int16}, -2.0f, 0xFFFE, 0, -2.0f},
        {{ValueType::Int16}, 1e9f, 0x7FFF, 0, 32767.0f}, // limited, never undefined
        {{ValueType::UInt16}, -5.0f, 0, 0, 0.0f},
        {{ValueType::UInt16}, std::numeric_limits<float>::quiet_NaN(), 0, 0, 0.0f},
        {{ValueType::Int32, WordOrder::HighFirst}, -70000.0f, 0xFFFE, 0xEE90, -70000.0f},
        {{ValueType::Int32, WordOrder::LowFirst}, -70000.0f, 0xEE90, 0xFFFE, -70000.0f},
        {{ValueType::UInt32, WordOrder::HighFirst}, 65536.0f, 0x0001, 0x0000, 65536.0f},
        // an analogue module's 0..27648 for 0..100 %
        {{ValueType::Int16, WordOrder::HighFirst, 0, 27648, 0, 100}, 50.0f, 13824, 0, 50.0f},
        {{ValueType::Int16, WordOrder::HighFirst, 0, 27648, 0, 100}, 150.0f, 27648, 0, 100.0f},
        // 4..20 mA as 4000..20000 for -50..150 degrees
        {{ValueType::UInt16, WordOrder::HighFirst, 4000, 20000, -50, 150}, 0.0f, 8000, 0, 0.0f},
    };
    for (const Case& c : cases) {
        std::uint16_t regs[2] = {0, 0};
        Encode(c.e, c.value, regs);
        EXPECT_EQ(regs[0], c.r0) << c.value;
        if (RegisterCount(c.e.type) == 2) {
            EXPECT_EQ(regs[1], c.r1) << c.value;
        }
        EXPECT_EQ(Decode(c.e, regs), c.back) << c.value;
    }
}

TEST(RunRegisters, Float32CarriesEveryRealExactly) {
    std::uint32_t bits = 0x12345u;
    for (int i = 0; i < 100000; ++i) {
        bits = bits * 1664525u + 1013904223u;
        const float v = std::bit_cast<float>(bits);
        if (std::isnan(v)) {
            continue;
        }
        for (WordOrder order : {WordOrder::HighFirst, WordOrder::LowFirst}) {
            std::uint16_t regs[2];
            const Encoding e{ValueType::Float32, order};
            Encode(e, v, regs);
            EXPECT_EQ(std::bit_cast<std::uint32_t>(Decode(e, regs)), bits);
        }
    }
}

TEST(RunTiming, PercentilesFromTheHistogram) {
    TimingFigure f;
    for (int i = 0; i < 1000; ++i) {
        f.Add(i < 990 ? 10'500 : 2'000'000); // 990 at 10.5 us, 10 at 2 ms
    }
    const TimingFigure::Summary s = f.Summarise();
    EXPECT_EQ(s.count, 1000u);
    EXPECT_DOUBLE_EQ(s.min_us, 10.5);
    EXPECT_DOUBLE_EQ(s.max_us, 2000.0);
    EXPECT_DOUBLE_EQ(s.p99_us, 11.0); // the upper edge of the 10 us bin
    EXPECT_DOUBLE_EQ(s.p999_us, 2000.0);
    EXPECT_NEAR(s.mean_us, 0.99 * 10.5 + 0.01 * 2000.0, 1e-9);
}

} // namespace
} // namespace zelvo::run
