/*
 * Checks the path from a typed text to a number. ReadPlainNumber accepts plain decimal numbers and
 * leaves its output alone otherwise; EvalReal also takes formulas, and EvalInteger rounds the
 * result to 32 bits. A text that does not compile goes to a prompt for correction, a failed
 * evaluation gives zero and a message, and floating-point faults are thrown to the caller.
 * ScriptedPrompt supplies the answers and records what was asked.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "newparser.h"
#include "scripted_prompt.h"

TEST(ReadPlainNumber, AcceptsOnlyTheWholeTextAsANumber) {
    // Missing digits count as zero, so "." and "E5" are both 0, and "-.e-7" keeps its sign as -0.
    // Values too small for Extended become 0 without an error.
    const std::pair<std::string, Extended> numbers[] = {
        {"2.5", 2.5L},
        {"   7", 7},
        {"+5", 5},
        {"-2.5", -2.5L},
        {"2E3", 2000},
        {"2e3", 2000},
        {"2.E3", 2000},
        {"5.", 5},
        {".5", 0.5L},
        {".", 0},
        {"E5", 0},
        {"-.e-7", -0.0L},
        {"1e+5", 100000},
        {"0.1", 0.1L},
        {"1E-4950", 1e-4950L},
        {"1E-5000", 0},
        {"0E99999999999999999999", 0},
        {"000123.4500", 123.45L},
    };
    for (const auto& [text, value] : numbers) {
        // The value 42 occurs in neither list, so it shows whether v was written on success and
        // left untouched on failure.
        Extended v = 42;
        EXPECT_TRUE(ReadPlainNumber(text, v)) << text;
        EXPECT_EQ(v, value) << text;
        EXPECT_EQ(std::signbit(v), std::signbit(value)) << text;
    }
    // Leading spaces are accepted above, but a trailing space or a leading tab is not. The strings
    // with an embedded NUL carry an explicit length: a reader that stopped at the NUL would take
    // the first one as 1.
    const std::string others[] = {
        "",
        "   ",
        "+",
        "-",
        "7 ",
        "5E",
        "5E+",
        "1,5",
        "1.2.3",
        "- 5",
        "--5",
        "0x10",
        "inf",
        "nan",
        "1_0",
        "1e5x",
        "\t7",
        "2+3",
        "e",
        "1e2.5",
        std::string("1\0", 2),
        std::string("\0", 1),
        "\xD9\xA1",
        "\xff",
    };
    for (const std::string& text : others) {
        Extended v = 42;
        EXPECT_FALSE(ReadPlainNumber(text, v)) << text;
        EXPECT_EQ(v, 42) << text;
    }
}

TEST(ReadPlainNumber, BeyondTheExtendedRangeIsAnOverflow) {
    Extended v;
    // The last exponent does not fit in a 64-bit integer either, yet it must still count as an
    // overflow.
    for (const char* text : {"1E5000", "-1e4933", "1E99999999999999999999"}) {
        try {
            ReadPlainNumber(text, v);
            ADD_FAILURE() << text;
        } catch (const FloatingPointError& e) {
            EXPECT_STREQ(e.what(), "Floating point overflow");
        }
    }
    EXPECT_TRUE(ReadPlainNumber("1.18973149535723176502e4932", v));
    EXPECT_EQ(v, std::numeric_limits<Extended>::max());
}

TEST(ReadPlainNumber, IgnoresTheLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    std::string saved = old ? old : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
    }
    Extended v = 0;
    EXPECT_TRUE(ReadPlainNumber("2.5", v));
    EXPECT_EQ(v, 2.5L);
    EXPECT_FALSE(ReadPlainNumber("2,5", v));
    ScriptedPrompt prompt;
    EXPECT_EQ(EvalReal("1.5*2", prompt), 3);
    // The locale belongs to the whole process, so it is put back for the tests that follow. The
    // checks above are EXPECT rather than ASSERT, so a failed one still lets control reach this
    // line.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(EvalReal, PlainNumbersAndFormulas) {
    ScriptedPrompt prompt;
    // "7 " is not a plain number because of its space, so it is evaluated as a formula.
    // INTGR(44100) adds one step of 44100/44100 = 1, and RNDHOLD(0.5) has key 0, which matches its
    // fresh slot and so returns 0.
    const std::pair<const char*, Extended> cases[] = {
        {"2.5", 2.5L},  {"7 ", 7},           {"E*5", 5 * std::exp(1.0L)}, {"", 0},
        {"2^10", 1024}, {"INTGR(44100)", 1}, {"RNDHOLD(0.5)", 0},
    };
    for (auto [text, value] : cases) {
        EXPECT_EQ(EvalReal(text, prompt), value) << text;
    }
    EXPECT_NEAR(double(EvalReal("SQRT(2)", prompt)), 1.414213562, 1e-9);
    EXPECT_TRUE(prompt.inputs.empty());
    EXPECT_TRUE(prompt.messages.empty());
}

TEST(EvalReal, ATextThatDoesNotCompileIsCorrectedByTheUser) {
    // Answers are used in order: "1.5" replaces "1,5", then "2*3" replaces "5E" and is itself
    // evaluated as a formula, giving 6.
    ScriptedPrompt prompt{"1.5", "2*3"};
    EXPECT_EQ(EvalReal("1,5", prompt), 1.5L);
    EXPECT_EQ(EvalReal("5E", prompt), 6);
    ASSERT_EQ(prompt.inputs.size(), 2u);
    EXPECT_EQ(prompt.inputs[0].text, "Unable to read ,5");
    EXPECT_EQ(prompt.inputs[1].text, "Unable to read 5E");
}

TEST(EvalReal, AFailedEvaluationGivesZeroAndItsReport) {
    ScriptedPrompt prompt;
    EXPECT_EQ(EvalReal("ln(0)", prompt), 0);
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0].caption, "1 errors in calculations of <  LN(0)  >");
    // The report quotes the formula in upper case and names the instruction that failed last.
    EXPECT_EQ(prompt.messages[0].text, "last error in instruction   LN");
}

TEST(EvalReal, FloatingPointFaultsReachTheCaller) {
    ScriptedPrompt prompt;
    EXPECT_THROW(EvalReal("1E5000", prompt), FloatingPointError);
    // A literal too large for Extended fails inside a formula as it does alone, without asking the
    // user.
    EXPECT_THROW(EvalReal("2*1E5000", prompt), FloatingPointError);
    EXPECT_THROW(EvalReal("1E4932+1E4932", prompt), FloatingPointError);
    EXPECT_EQ(EvalReal("1E-5000", prompt), 0);
    EXPECT_EQ(EvalReal("2*1E-5000", prompt), 0);
    EXPECT_TRUE(prompt.messages.empty());
}

TEST(EvalReal, UsesTheInstalledPromptByDefault) {
    ScriptedPrompt installed{"4"}, given{"5"};
    SetUserPrompt(&installed);
    EXPECT_EQ(EvalReal("2+#"), 4);
    // A prompt passed explicitly takes precedence over the installed one, so each of them is asked
    // once.
    EXPECT_EQ(EvalInteger("3+#", given), 5);
    // SetUserPrompt was given the address of a local variable; clearing it keeps the address from
    // outliving this test.
    SetUserPrompt(nullptr);
    EXPECT_EQ(installed.inputs.size(), 1u);
    EXPECT_EQ(given.inputs.size(), 1u);

    // With no prompt installed a text that needs correcting fails instead of asking for ever.
    try {
        EvalReal("(1");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Missing or to many ) or ( ");
    }
    EXPECT_EQ(EvalReal("2^3"), 8);
}

TEST(EvalInteger, RoundsHalfToEvenAndKeepsTheLow32Bits) {
    ScriptedPrompt prompt;
    // 3000000000 - 2^32 = -1294967296, 4294967296 + 7 leaves 7, and 2^31 wraps to the smallest
    // 32-bit value.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"2.5", 2},
        {"3.5", 4},
        {"-2.5", -2},
        {"-3.7", -4},
        {"3000000000", std::int32_t(3000000000LL - (1LL << 32))},
        {"4294967296+7", 7},
        {"2^31", std::numeric_limits<std::int32_t>::min()},
    };
    for (auto [text, value] : cases) {
        EXPECT_EQ(EvalInteger(text, prompt), value) << text;
    }
    // 1E19 exceeds even the 64-bit limit of about 9.22E18, and ARCTANH(1) is infinite. Neither has
    // low bits to keep, so both are invalid operations.
    for (const char* text : {"1E19", "-1E19", "ARCTANH(1)"}) {
        try {
            EvalInteger(text, prompt);
            ADD_FAILURE() << text;
        } catch (const FloatingPointError& e) {
            EXPECT_STREQ(e.what(), "Invalid floating point operation") << text;
        }
    }
}
