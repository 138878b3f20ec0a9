// SPDX-License-Identifier: Apache-2.0
// The status table that the build writes from the header: every code is found under its own
// constant's name, with the meaning written beside it ("as above" resolved).
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include <zelvo/zelvo.h>

namespace {

// Checks the status table from both sides. This test walks every entry and looks its code up
// again, which must lead back to the same entry by address. The next goes from four known
// constants to their fixed names and meanings, and the last covers values without an entry.
// SCOPED_TRACE puts the entry's name into each failure message.
TEST(StatusText, EveryEntryIsFoundByItsCodeWithTheSeverityOfItsName) {
    size_t count = 0;
    const ZelvoStatusText* table = ZelvoStatusTable(&count);
    ASSERT_NE(table, nullptr);
    ASSERT_GT(count, 50u);
    std::set<ZelvoDINT> codes;
    for (size_t i = 0; i < count; ++i) {
        const ZelvoStatusText& e = table[i];
        SCOPED_TRACE(e.Name);
        EXPECT_TRUE(codes.insert(e.Code).second) << "code listed twice";
        EXPECT_EQ(ZelvoStatusLookup(e.Code), &e);
        const std::string name = e.Name;
        // The severity is in the top two bits. Going through the unsigned type keeps a negative
        // code from shifting in sign bits: 0xC0F0042A gives 3, an error.
        const auto severity = static_cast<std::uint32_t>(e.Code) >> 30;
        // ZELVO_ is six characters long, so index 6 is the severity letter; a shorter name gives
        // '?', which expects severity 0.
        const char kind = name.size() > 7 ? name[6] : '?';
        EXPECT_EQ(kind == 'E' ? 3u : kind == 'W' ? 2u : kind == 'I' ? 1u : 0u, severity);
        // Bits 16 to 29 are the same in every code; only the severity above and the condition
        // below them vary.
        EXPECT_EQ(static_cast<std::uint32_t>(e.Code) & 0x3FFF0000u, 0x00F00000u);
        EXPECT_FALSE(std::string(e.Meaning).empty());
        EXPECT_EQ(std::string(e.Meaning).find("as above"), std::string::npos);
        EXPECT_EQ(std::string(e.Meaning).find("  "), std::string::npos);
    }
}

TEST(StatusText, NamesAndMeaningsAreTheHeaders) {
    struct Case {
        ZelvoDINT code;
        const char* name;
        const char* meaning;
    };
    const Case cases[] = {
        {ZELVO_E_PID_GAIN, "ZELVO_E_PID_GAIN", "Gain < 0 or not finite"},
        {ZELVO_W_PFM_PULSE_WIDTH, "ZELVO_W_PFM_PULSE_WIDTH",
         "PulseWidth < cycle time, while running"},
        {ZELVO_E_OSC_SAMPLING, "ZELVO_E_OSC_SAMPLING",
         "a period below 10 cycles, or a measurement to be delivered that an actual value beyond "
         "the REAL range spoilt"},
        {ZELVO_W_RECORD_IN_USE, "ZELVO_W_RECORD_IN_USE",
         "published record held by a consumer: take-over refused or reset deferred"},
    };
    for (const Case& c : cases) {
        const ZelvoStatusText* e = ZelvoStatusLookup(c.code);
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_STREQ(e->Name, c.name);
        EXPECT_STREQ(e->Meaning, c.meaning);
    }
}

TEST(StatusText, NoEntryForZeroOrForValuesThatAreNoCode) {
    EXPECT_EQ(ZelvoStatusLookup(ZELVO_STATUS_OK), nullptr);
    EXPECT_EQ(ZelvoStatusLookup(ZELVO_ERROR_CODE(0x7FFF)), nullptr);
    EXPECT_EQ(ZelvoStatusLookup(0x0000042A), nullptr); // the condition without its severity
    size_t count = 0;
    // The count is optional: a null pointer must still give the same table.
    EXPECT_EQ(ZelvoStatusTable(nullptr), ZelvoStatusTable(&count));
}

} // namespace
