/*
 * Checks the SMC wrapper against a simulated transport: key names must be exactly four characters,
 * each operation is built as a fixed-layout record, and missing keys, failed calls and size
 * mismatches come back as absence or false. The fixture gives every test a fresh simulator holding
 * four keys and an SMC built over it, and tests read the simulator's recorded calls to see what
 * was sent. A read or write first makes a key-info call with command 9, then a data call with
 * command 5 or 6. The last test covers ChargeRange's clamping and its four-byte encoding.
 */
#include "OrvanoCore/SMC.hpp"

#include <gtest/gtest.h>

#include "Support/FakeEnv.hpp"
#include "Support/SimulatedSMC.hpp"

namespace orvano {
namespace {

using Bytes = std::vector<std::uint8_t>;

class SMCTest : public ::testing::Test {
  protected:
    SMCTest() {
        sim->addKey("CHTE", {0, 0, 0, 0});
        sim->addKey("CHIE", {0});
        sim->addKey("ZERO", {});  // declared size 0
        // LONG holds bytes 1 to 40, so each byte shows its own position and the read test can tell
        // where truncation happened.
        Bytes longValue(40);
        for (std::size_t index = 0; index < longValue.size(); ++index) {
            longValue[index] = static_cast<std::uint8_t>(index + 1);
        }
        sim->addKey("LONG", longValue);
    }

    // sim is declared before smc, so it is constructed first and the transport built on the next
    // line has a live simulator; the shared pointer lets tests change keys and inspect calls
    // afterwards.
    std::shared_ptr<SimulatedSMC> sim = std::make_shared<SimulatedSMC>();
    SMC smc{SimulatedSMC::transport(sim)};
};

// Each character becomes one byte of the code, with the first character in the top byte; three,
// five or zero characters give nullopt instead of a padded or cut code.
TEST(SMCKeyCode, FoldsFourCharactersFirstMostSignificant) {
    EXPECT_EQ(smcKeyCode("CHTE"), 0x43485445u);
    EXPECT_EQ(smcKeyCode("bfF0"), 0x62664630u);
    EXPECT_EQ(smcKeyCode("CHT"), std::nullopt);
    EXPECT_EQ(smcKeyCode("CHTEX"), std::nullopt);
    EXPECT_EQ(smcKeyCode(""), std::nullopt);
}

// None of these keys is exactly four bytes long, so hasKey, read and write all refuse them before
// touching the transport, which leaves the call log empty.
TEST_F(SMCTest, MalformedKeysMakeNoCall) {
    for (std::string_view key : {"CHT", "CHTEE", "", "\xC3\xA9"}) {
        SCOPED_TRACE(std::string(key));
        EXPECT_FALSE(smc.hasKey(key));
        EXPECT_EQ(smc.read(key), std::nullopt);
        EXPECT_FALSE(smc.write(key, Bytes{0}));
    }
    EXPECT_TRUE(sim->calls.empty());
}

// A key-info lookup is one call with selector 2 whose 80-odd-byte record is all zero apart from
// the key code in bytes 0 to 3 and command 9 in byte 42.
TEST_F(SMCTest, KeyInfoRecordIsLaidOutByteForByte) {
    ASSERT_TRUE(smc.hasKey("CHTE"));
    ASSERT_EQ(sim->calls.size(), 1u);
    const auto& call = sim->calls[0];
    EXPECT_EQ(call.selector, 2u);
    SMCTransport::Record expected{};
    // "CHTE" as a little-endian 32-bit code: 0x43485445.
    expected[0] = 0x45;
    expected[1] = 0x54;
    expected[2] = 0x48;
    expected[3] = 0x43;
    expected[42] = 9;
    EXPECT_EQ(call.input, expected);
}

// The read record reuses what key info reported: the data size in byte 28, the type code in bytes
// 32 to 35 and the attributes byte 36, with command 5 in byte 42.
TEST_F(SMCTest, ReadSendsKeyInfoFieldsAndCommandFive) {
    sim->keys["CHTE"].value = {1, 0, 0, 0};
    sim->keys["CHTE"].attributes = 0xD4;
    EXPECT_EQ(smc.read("CHTE"), (Bytes{1, 0, 0, 0}));
    ASSERT_EQ(sim->calls.size(), 2u);
    EXPECT_EQ(sim->calls[0].command(), 9);
    const auto& input = sim->calls[1].input;
    SMCTransport::Record expected{};
    expected[0] = 0x45;
    expected[1] = 0x54;
    expected[2] = 0x48;
    expected[3] = 0x43;
    expected[28] = 4;  // data size, little-endian
    // type "ui32" = 0x75693332, little-endian
    expected[32] = 0x32;
    expected[33] = 0x33;
    expected[34] = 0x69;
    expected[35] = 0x75;
    expected[36] = 0xD4;
    expected[42] = 5;
    EXPECT_EQ(input, expected);
}

// SMCKeys::inhibitOn is the four bytes 1, 0, 0, 0 here; they go at offset 48, everything after
// them stays zero, and the simulator stores them.
TEST_F(SMCTest, WriteSendsBytesAtOffset48WithCommandSix) {
    EXPECT_TRUE(smc.write("CHTE", SMCKeys::inhibitOn));
    ASSERT_EQ(sim->calls.size(), 2u);
    const auto& input = sim->calls[1].input;
    EXPECT_EQ(input[42], 6);
    EXPECT_EQ(input[28], 4);
    EXPECT_EQ(Bytes(input.begin() + 48, input.begin() + 52), (Bytes{1, 0, 0, 0}));
    EXPECT_TRUE(std::all_of(input.begin() + 52, input.end(), [](auto b) { return b == 0; }));
    EXPECT_EQ(sim->value("CHTE"), (Bytes{1, 0, 0, 0}));
}

// A key whose declared size is 0 is treated as absent, so only key-info calls are made and no read
// (5) or write (6) command is ever sent.
TEST_F(SMCTest, ZeroDataSizeCountsAsMissing) {
    EXPECT_FALSE(smc.hasKey("ZERO"));
    EXPECT_EQ(smc.read("ZERO"), std::nullopt);
    EXPECT_FALSE(smc.write("ZERO", Bytes{}));
    EXPECT_EQ(sim->countCommand(5) + sim->countCommand(6), 0u);
}

TEST_F(SMCTest, MissingKeyAndFailedCallsGiveAbsence) {
    EXPECT_FALSE(smc.hasKey("NOPE"));
    EXPECT_EQ(smc.read("NOPE"), std::nullopt);
    // From here every simulated call fails, and each operation still reports absence or false
    // rather than throwing.
    sim->failCallsWith = 5;
    EXPECT_FALSE(smc.hasKey("CHTE"));
    EXPECT_EQ(smc.read("CHTE"), std::nullopt);
    EXPECT_FALSE(smc.write("CHTE", SMCKeys::inhibitOff));
}

// Each case fails after the single key-info call: the byte count differs from the declared size,
// or, for LONG, matches its 40 bytes but exceeds the 32 bytes a read returns below.
TEST_F(SMCTest, SizeMismatchIsRefusedBeforeAnyWriteCall) {
    struct Case {
        const char* key;
        Bytes bytes;
    };
    for (const auto& [key, bytes] : std::vector<Case>{
             {"CHTE", {1}}, {"CHTE", {1, 0, 0, 0, 0}}, {"CHIE", {0, 0}}, {"LONG", Bytes(40)}}) {
        SCOPED_TRACE(key);
        // Cleared per case so the size assertion counts only this case's calls.
        sim->calls.clear();
        EXPECT_FALSE(smc.write(key, bytes));
        ASSERT_EQ(sim->calls.size(), 1u);
        EXPECT_EQ(sim->calls[0].command(), 9);
    }
}

// LONG is declared 40 bytes, but the read yields only the first 32, bytes 1 through 32.
TEST_F(SMCTest, ReadOfALongKeyStopsAt32Bytes) {
    auto value = smc.read("LONG");
    ASSERT_TRUE(value);
    ASSERT_EQ(value->size(), 32u);
    EXPECT_EQ((*value)[0], 1);
    EXPECT_EQ((*value)[31], 32);
}

TEST_F(SMCTest, RefusedWriteIsFalseAndLeavesValue) {
    sim->keys["CHIE"].refusesWrites = true;
    EXPECT_FALSE(smc.write("CHIE", SMCKeys::adapterOff));
    EXPECT_EQ(sim->value("CHIE"), (Bytes{0}));
}

// open returns nullptr when the environment supplies no transport; smcOpens reaches 2, so each
// open attempt asks the environment, the failing one included.
TEST(SMCOpen, NoUserClientMeansNoSMC) {
    FakeEnv env;
    EXPECT_EQ(SMC::open(env), nullptr);
    auto sim = std::make_shared<SimulatedSMC>();
    env.smcOpener = [sim] { return SimulatedSMC::transport(sim); };
    EXPECT_NE(SMC::open(env), nullptr);
    EXPECT_EQ(env.smcOpens, 2);
}

// upper clamps the holding value into 2 to 100 and lower is two below it: 80 gives 80 and 78, 150
// gives 100 and 98, -7 gives 2 and 0. bytes clamps into 0 to 100 and puts the value in the first
// byte, so 80 becomes 0x50 and 250 becomes 0x64.
TEST(ChargeRange, ClampsAndEncodes) {
    struct Case {
        std::int64_t holding, upper, lower;
    };
    for (auto [holding, upper, lower] : std::vector<Case>{
             {1, 2, 0}, {2, 2, 0}, {80, 80, 78}, {100, 100, 98}, {150, 100, 98}, {-7, 2, 0}}) {
        SCOPED_TRACE(holding);
        EXPECT_EQ(ChargeRange::upper(holding), upper);
        EXPECT_EQ(ChargeRange::lower(holding), lower);
    }
    using B = std::array<std::uint8_t, 4>;
    EXPECT_EQ(ChargeRange::bytes(-5), (B{0, 0, 0, 0}));
    EXPECT_EQ(ChargeRange::bytes(0), (B{0, 0, 0, 0}));
    EXPECT_EQ(ChargeRange::bytes(80), (B{0x50, 0, 0, 0}));
    EXPECT_EQ(ChargeRange::bytes(100), (B{0x64, 0, 0, 0}));
    EXPECT_EQ(ChargeRange::bytes(250), (B{0x64, 0, 0, 0}));
}

}  // namespace
}  // namespace orvano
