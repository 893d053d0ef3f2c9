/*
 * Feeds texts straight to Tokenize and CheckSyntax and inspects the tokens, their stored values
 * and the messages. The fixture builds its parser from "0", which compiles without a question, and
 * then swaps in the text under test, so a bad text comes back as a message instead of going to the
 * prompt. Tokens refer to numbers by slot in the parser's valueStream, so a value has to be read
 * from the same parser that made the token. Positions in the text count from 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "newparser.h"
#include "scripted_prompt.h"

namespace {

// The messages are compared in full, so their exact wording, including the blank at the end of
// kBrackets, is part of what is checked.
constexpr const char* kMissing = "Missing number or operator, as in 2 3, 2+ or ()";
constexpr const char* kBrackets = "Missing or to many ) or ( ";
constexpr const char* kSigns = "To many arithmetic signs after each other ++ or +/";

// Tokenizes and checks texts as the formula of a parser over the given variables.
class TokenizerTest : public ::testing::Test {
  protected:
    // Replaces the parser, so tokens made before the call no longer belong to the current
    // valueStream.
    void Use(const TStringDynArray& names) {
        parser = std::make_unique<Tparser>("0", names, prompt);
    }

    TElementDynarray Tokens(const std::string& text) {
        // The stored formula is set along with the argument, so that both describe the same text.
        parser->formula = text;
        return parser->Tokenize(text);
    }
    // The check's message, or "" when the text passes.
    std::string Check(const std::string& text) {
        TElementDynarray tokens = Tokens(text);
        std::string message;
        return parser->CheckSyntax(tokens, message) ? "" : message;
    }
    // at() throws for a slot outside the stream. A negative slot turns into a huge index, so it
    // fails the test as well.
    Extended Value(const TElement& t) { return parser->valueStream.at(std::size_t(t.slot)); }

    // Declared before parser because members are destroyed in reverse order: the parser holds on
    // to the prompt and may report through it from its destructor.
    ScriptedPrompt prompt;
    std::unique_ptr<Tparser> parser = std::make_unique<Tparser>("0", TStringDynArray{}, prompt);
};

}  // namespace

// Position 2 of "ABC" is the B. Positions 0 and 5 lie outside the text and must give false, while
// 4, just past the end, still fits the empty pattern.
TEST(StartsAt, MatchesOnlyWhereThePatternFits) {
    EXPECT_TRUE(Tparser::StartsAt("ABC", 2, "BC"));
    EXPECT_FALSE(Tparser::StartsAt("ABC", 3, "CD"));
    EXPECT_FALSE(Tparser::StartsAt("ABC", 1, "ABCD"));
    EXPECT_FALSE(Tparser::StartsAt("ABC", 0, "A"));
    EXPECT_FALSE(Tparser::StartsAt("ABC", 5, "A"));
    EXPECT_TRUE(Tparser::StartsAt("ABC", 4, ""));
}

TEST_F(TokenizerTest, BlanksVanishAndNumbersGetSlots) {
    TElementDynarray t = Tokens("3 + 4 ");
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].kind, elConstant);
    EXPECT_EQ(Value(t[0]), 3);
    EXPECT_EQ(t[1].kind, elPlus);
    EXPECT_EQ(Value(t[2]), 4);
    // -1 means that the whole text was read; otherwise stopPosition is where reading stopped.
    EXPECT_EQ(parser->stopPosition, -1);

    EXPECT_TRUE(Tokens("").empty());
    EXPECT_EQ(parser->stopPosition, -1);
    EXPECT_EQ(Check(""), "");
}

TEST_F(TokenizerTest, NumberRuns) {
    // A second point starts a new number, so "1.2.3" gives 1.2 and 0.3, and a lone point reads as
    // 0. 1E-4950 lies below the normal range of the 80-bit type but is not zero. The comparison is
    // exact, so reading must round as the compiler does for its literals.
    const std::pair<const char*, std::vector<Extended>> cases[] = {
        {"12.5E-3*2", {0.0125L, 2}}, {"5.", {5}},     {".", {0}},       {".5", {0.5L}},
        {"1.2.3", {1.2L, 0.3L}},     {"0.1", {0.1L}}, {"2E+3", {2000}}, {"1E-4950", {1e-4950L}},
    };
    for (const auto& [text, values] : cases) {
        TElementDynarray t = Tokens(text);
        std::vector<Extended> got;
        for (const TElement& e : t) {
            if (e.kind == elConstant) {
                got.push_back(Value(e));
            }
        }
        EXPECT_EQ(got, values) << text;
    }
    Use({"X"});
    // The exponent takes digits only as far as they go: 2E3 is the number and X the variable
    // behind it.
    TElementDynarray t = Tokens("2E3X");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(Value(t[0]), 2000);
    EXPECT_EQ(t[1].kind, elValue);
}

// An E right after a number belongs to the number and is not the constant E. Without digits the
// quotation therefore starts at the number, as in 2.5E+, and not at the E.
TEST_F(TokenizerTest, AnExponentWithoutDigitsIsUnreadable) {
    EXPECT_EQ(Check("2E"), "Unable to read 2E");
    EXPECT_EQ(Check("1+2.5E+"), "Unable to read 2.5E+");
    EXPECT_EQ(Check("2.5E*3"), "Unable to read 2.5E*3");
}

TEST_F(TokenizerTest, UnreadableTextIsQuotedFromItsFirstCharacter) {
    // The quotation runs to the end of the text. std::string with explicit lengths keeps the case
    // with a NUL byte whole, which a plain literal would cut off.
    const std::pair<std::string, std::string> cases[] = {
        {"2#3", "#3"},
        {"2+#", "#"},
        {"PX", "PX"},
        {"2\t+3", "\t+3"},
        {"(#", "#"},  // tested before the brackets
        {std::string("2+\0", 3), std::string("\0", 1)},
        {"1+\xC3\xA4", "\xC3\xA4"},
        {"1,5", ",5"},
        {"sin(1)", "sin(1)"},  // Create upper-cases; the tokenizer never sees lower case
    };
    for (const auto& [text, rest] : cases) {
        EXPECT_EQ(Check(text), "Unable to read " + rest) << text;
    }
    Tokens("2#3");
    EXPECT_EQ(parser->stopPosition, 2);
}

TEST_F(TokenizerTest, FunctionsVariablesAndConstants) {
    // The name includes its opening bracket, so SINH(1) is three tokens, and the longer SINH( must
    // not be mistaken for SIN followed by something else.
    TElementDynarray t = Tokens("SINH(1)");
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].kind, elFunction);
    EXPECT_EQ(functionTable[std::size_t(t[0].functionIndex)].name, "SINH(");
    t = Tokens("RNDHOLD(INTGR(1))");
    EXPECT_EQ(t[0].kind, elMemFunction);
    EXPECT_EQ(t[0].functionIndex, 0);
    EXPECT_EQ(t[1].functionIndex, 1);

    // Each PI and E gets a slot of its own.
    t = Tokens("PIE+PI");
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(Value(t[0]), 3.14159265358979323851L);
    EXPECT_EQ(Value(t[1]), std::exp(1.0L));
    EXPECT_NE(t[0].slot, t[3].slot);
    Extended pi = Value(t[0]);
    // Only the ten bytes that carry the 80-bit value are compared; the rest of the type's storage
    // is padding.
    unsigned char bytes[10];
    std::memcpy(bytes, &pi, sizeof bytes);
    const unsigned char expected[10] = {0x35, 0xC2, 0x68, 0x21, 0xA2, 0xDA, 0x0F, 0xC9, 0x00, 0x40};
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);

    // The longest name wins: XXX splits into XX (slot 1) and X (slot 0). The empty name must
    // produce no token, although StartsAt accepts an empty pattern.
    Use({"X", "XX", "A", "AB", "E", "P", ""});
    t = Tokens("XXX");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].slot, 1);
    EXPECT_EQ(t[1].slot, 0);
    t = Tokens("AB");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].slot, 3);
    // Variables hide the constants, never a function.
    t = Tokens("EXP(E)");
    EXPECT_EQ(t[0].kind, elFunction);
    EXPECT_EQ(t[1].kind, elValue);
    EXPECT_EQ(t[1].slot, 4);
    // The variable P takes the first letter before PI is considered, which leaves an unreadable I.
    EXPECT_EQ(Check("PI"), "Unable to read I");
}

TEST_F(TokenizerTest, SyntaxCheck) {
    // A function's own bracket counts as an opening one, so SIN(2 is unbalanced. In )2( the
    // numbers of brackets agree, so the complaint is about the missing operand instead. A sign may
    // stand at the start or after a bracket, but not directly after another operator.
    const std::pair<const char*, const char*> cases[] = {
        {"SIN(2", kBrackets},
        {"((2)", kBrackets},
        {"2^-1", kSigns},
        {"2*-3", kSigns},
        {"--3", kSigns},
        {"3+*4", kSigns},
        {"2^(-1)", ""},
        {"-3", ""},
        {"(-3)", ""},
        {"2*(-3)", ""},
        {"-(2)+PI", ""},
        {"SIN(-1)*RNDHOLD(+2)", ""},
        // Operands and operators that do not alternate
        {"2 3", kMissing},
        {"2PI", kMissing},
        {"2(3)", kMissing},
        {"2+", kMissing},
        {"*2", kMissing},
        {"()", kMissing},
        {"SIN()", kMissing},
        {"(+)", kMissing},
        {")2(", kMissing},
        {"1.2.3", kMissing},
        {"(2)(3)", kMissing},
        {"2*(3+)", kMissing},
    };
    for (auto [text, message] : cases) {
        EXPECT_EQ(Check(text), message) << text;
    }
}

TEST_F(TokenizerTest, ALongerFormulaIsRefusedBeforeItsCompilingTakesLong) {
    // The text grows by two characters from 1 to 19999. A leading minus makes 20000 tokens,
    // exactly the limit, while another +1 makes 20001.
    std::string text = "1";
    while (text.size() < Tparser::maxTokens - 1) {
        text += "+1";
    }
    EXPECT_EQ(Check("-" + text), "");  // one token per character
    EXPECT_EQ(Check(text + "+1"),
              "Formula too long: at most 20000 numbers, names, operators and brackets");
}
