/*
 * Follows Tparser from construction through evaluation to its final report, with a scripted prompt
 * in place of the user. A text that does not compile leads to questions until an answer does; a
 * failed evaluation returns 0 and is counted, and Destroy or the destructor reports the count. The
 * last two tests run the same formulas through different evaluation paths and compare the results
 * bit for bit. Variables and integrators keep their state inside a parser, so the two sides of a
 * comparison need separate parsers and the same sequence of values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>

#include "newparser.h"
#include "scripted_prompt.h"

namespace {

constexpr const char* kCaption = "Wrong string, give correct string";

}  // namespace

TEST(Tparser, CompilesWithoutAsking) {
    ScriptedPrompt prompt;
    const std::pair<const char*, Extended> cases[] = {
        {"", 0}, {"2+3", 5}, {"sin(0)+1", 1}, {"   ", 0}};
    for (auto [text, value] : cases) {
        Tparser p(text, {}, prompt);
        EXPECT_FALSE(p.corrected) << text;
        EXPECT_EQ(p.Evaluate({}), value) << text;
    }
    // Only an empty text given at construction is stored as "0"; an empty answer to the prompt
    // stays empty in formula, though it also evaluates to 0.
    EXPECT_EQ(Tparser("", {}, prompt).formula, "0");
    EXPECT_EQ(Tparser("sin(0)+1", {}, prompt).formula, "SIN(0)+1");
    EXPECT_TRUE(prompt.inputs.empty());
    EXPECT_TRUE(prompt.messages.empty());
}

TEST(Tparser, AsksUntilTheTextCompiles) {
    // Each entry answers one question in turn, and asking beyond the last one throws OutOfAnswers.
    ScriptedPrompt prompt{"2+3"};
    Tparser p("2+#", {}, prompt);
    ASSERT_EQ(prompt.inputs.size(), 1u);
    EXPECT_EQ(prompt.inputs[0].caption, kCaption);
    EXPECT_EQ(prompt.inputs[0].text, "Unable to read #");
    EXPECT_EQ(prompt.inputs[0].defaultText, "2+#");
    EXPECT_EQ(p.formula, "2+3");
    EXPECT_TRUE(p.corrected);
    EXPECT_EQ(p.Evaluate({}), 5);
}

TEST(Tparser, EachPromptNamesTheLatestReason) {
    // Every answer but the last fails for its own reason, and std::nullopt stands for Cancel. The
    // start text and four failed answers make five questions, and x*2 ends them. The variable x
    // matches the upper-cased X.
    ScriptedPrompt prompt{"(1", std::nullopt, "x-#", "2 3", "x*2"};
    Tparser p("1/0+1", {"x"}, prompt);
    ASSERT_EQ(prompt.inputs.size(), 5u);
    EXPECT_EQ(prompt.inputs[0].text, "divide by constant zero");
    EXPECT_EQ(prompt.inputs[1].text, "Missing or to many ) or ( ");
    EXPECT_EQ(prompt.inputs[1].defaultText, "(1");
    // Cancel gives the same prompt and the same text back.
    EXPECT_EQ(prompt.inputs[2].text, prompt.inputs[1].text);
    EXPECT_EQ(prompt.inputs[2].defaultText, "(1");
    EXPECT_EQ(prompt.inputs[3].text, "Unable to read #");
    EXPECT_EQ(prompt.inputs[3].defaultText, "X-#");  // answers are upper-cased
    EXPECT_EQ(prompt.inputs[4].text, "Missing number or operator, as in 2 3, 2+ or ()");
    EXPECT_EQ(p.Evaluate({4}), 8);
}

TEST(Tparser, AnEmptyOrBlankAnswerIsZero) {
    for (const char* answer : {"", "   "}) {
        ScriptedPrompt prompt{answer};
        Tparser p("2+#", {}, prompt);
        EXPECT_EQ(p.formula, answer);
        EXPECT_EQ(p.Evaluate({}), 0);
        EXPECT_EQ(p.errorCount, 0);
    }
}

TEST(Tparser, AnExceptionFromThePromptEndsConstructionWithoutAReport) {
    // The only answer is unreadable too, so the second question throws. It is recorded before the
    // throw, hence two inputs. The object was never fully constructed, so its destructor does not
    // run and nothing is reported.
    ScriptedPrompt prompt{"3+#"};
    EXPECT_THROW(Tparser("2+#", {}, prompt), ScriptedPrompt::OutOfAnswers);
    EXPECT_EQ(prompt.inputs.size(), 2u);
    EXPECT_TRUE(prompt.messages.empty());
}

TEST(Tparser, FailedEvaluationsAreCountedAndReportedOnce) {
    ScriptedPrompt prompt;
    {
        Tparser p("X/Y", {"x", "y"}, prompt);
        EXPECT_EQ(p.Evaluate({1, 0}), 0);
        EXPECT_EQ(p.errorCount, 1);
        EXPECT_EQ(p.lastError, ecDivide);
        // The code of a failed evaluation does not carry over.
        EXPECT_EQ(p.Evaluate({6, 3}), 2);
        // errorCode describes the latest evaluation and returns to 0 after a success, while
        // errorCount keeps the total.
        EXPECT_EQ(p.errorCode, 0);
        EXPECT_EQ(p.errorCount, 1);
        p.Destroy();
        // Neither the second Destroy nor the destructor at the end of the block may add another
        // report.
        p.Destroy();
    }
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0].caption, "1 errors in calculations of <  X/Y  >");
    EXPECT_EQ(prompt.messages[0].text, "last error in instruction   /");

    {
        Tparser p("LN(X)", {"X"}, prompt);
        // LN fails for -1 and for 0 but not for 1, which gives the count of 2 in the caption.
        p.Evaluate({-1});
        p.Evaluate({0});
        p.Evaluate({1});
    }  // the destructor reports when Destroy was not called
    ASSERT_EQ(prompt.messages.size(), 2u);
    EXPECT_EQ(prompt.messages[1].caption, "2 errors in calculations of <  LN(X)  >");
    EXPECT_EQ(prompt.messages[1].text, "last error in instruction   LN");

    {
        // Without a failed evaluation there is no report, so the number of messages stays at 2.
        Tparser p("X*2", {"X"}, prompt);
        p.Evaluate({1});
    }
    EXPECT_EQ(prompt.messages.size(), 2u);
}

TEST(Tparser, AReportThatThrowsPassesFromDestroyButNotFromTheDestructor) {
    // Stands in for a report window that cannot be opened.
    struct ThrowingReport : ScriptedPrompt {
        void MessageBox(const std::string&, const std::string&) override {
            throw std::runtime_error("no window");
        }
    } prompt;
    {
        Tparser p("1/X", {"X"}, prompt);
        p.Evaluate({0});
        // The destructor still runs at the end of this block after Destroy has thrown, and it must
        // not let a second exception out.
        EXPECT_THROW(p.Destroy(), std::runtime_error);
    }
    {
        Tparser p("1/X", {"X"}, prompt);
        // An exception leaving the destructor would end the whole program through std::terminate,
        // so reaching SUCCEED is the actual check.
        p.Evaluate({0});
    }
    SUCCEED();
}

// The first failing step names the error, also where an unchecked run met the fault first.
TEST(Tparser, TheFirstFaultNamesTheError) {
    struct Case {
        const char* text;
        std::vector<Extended> values;
        std::int32_t code;
    };
    // The largest value is about 1.19e4932, so 1e4932+1e4932 and 1e3000*1e3000 both overflow; the
    // sum has no code of its own and gives ecUnknown. With X = 0, LN(X) fails before Y*Y
    // overflows, so its code 9 stands. With Y = 1e3000, LN(Y) succeeds and the product is the
    // first fault. A power that is too small also counts: 10^-5000 is ecPower.
    const Case cases[] = {
        {"X+Y", {1e4932L, 1e4932L}, ecUnknown},
        {"X-Y", {1e4932L, -1e4932L}, ecUnknown},
        {"X*Y+1", {1e3000L, 1e3000L}, ecMultiply},
        {"SQRT(X*Y)", {1e3000L, 1e3000L}, ecMultiply},
        {"SIN(X*Y)", {1e3000L, 1e3000L}, ecMultiply},
        {"SIN(X/Y)", {1, 0}, ecDivide},
        {"LN(Y)+X*Y", {1e3000L, 1e3000L}, ecMultiply},
        {"LN(X)+Y*Y", {0, 1e3000L}, 9},
        {"X*Y-X*Y", {1e3000L, 1e3000L}, ecMultiply},
        {"COS(ARCTANH(X))", {1, 0}, ecUnknown},
        {"(X*Y)^2", {1e3000L, 1e3000L}, ecMultiply},
        {"X^Y", {-8, 0.5L}, ecPower},
        {"X^Y", {10, -5000}, ecPower},
        {"X^Y+1", {1e-4000L, 1e4932L}, ecPower},
        {"X^2*0", {1e3000L, 0}, ecPower},
        {"RND(1)*0+X*Y", {1e3000L, 1e3000L}, ecMultiply},
        {"INTGR(X)+X*Y", {1e3000L, 1e3000L}, ecMultiply},
        {"INTGR(X*Y)", {1e3000L, 1e3000L}, ecMultiply},
    };
    ScriptedPrompt prompt;
    for (const Case& c : cases) {
        // A new parser for each case starts the count at 0, so the check for exactly one error
        // below holds for this case alone.
        Tparser p(c.text, {"X", "Y"}, prompt);
        EXPECT_EQ(p.Evaluate(c.values), 0) << c.text;
        EXPECT_EQ(p.lastError, c.code) << c.text;
        // Nothing is left over for the next evaluations.
        p.Evaluate({0.5L, 2});
        p.Evaluate({0.25L, 3});
        EXPECT_EQ(p.errorCount, 1) << c.text;
        p.Destroy();
    }
}

TEST(Tparser, VariablesAndStateKeepTheirValues) {
    ScriptedPrompt prompt;
    Tparser p("X+Y", {"X", "Y"}, prompt);
    EXPECT_EQ(p.Evaluate({1, 2}), 3);
    // Values fill the variables from the left. Y is not given here and keeps its 2, so 5+2 is 7.
    EXPECT_EQ(p.Evaluate({5}), 7);
    EXPECT_EQ(p.Evaluate({5, 1, 99}), 6);  // a value beyond the variables is ignored

    Tparser sum("INTGR(X)+INTGR(X)", {"X"}, prompt);
    Tparser other("INTGR(X)", {"X"}, prompt);
    // INTGR adds X/44100 at each evaluation, so 44100 adds 1. Each occurrence has its own sum: two
    // give 2 and then 4, while the other parser starts from nothing and gives 1.
    EXPECT_EQ(sum.Evaluate({44100}), 2);
    EXPECT_EQ(sum.Evaluate({44100}), 4);
    EXPECT_EQ(other.Evaluate({44100}), 1);
}

// While every value is finite the evaluator runs + - * / ^ without reading the fault flags; an
// infinite variable that the formula does not use sends it down the checked path instead. Both
// must give the same bits and the same error.
TEST(Tparser, TheFastAndTheCheckedRunAgree) {
    const char* formulas[] = {
        "X*Y+SIN(X)/2",
        "(X^2+Y^2)^0.5",
        "X-2-3+4",
        "X^Y",
        "X/Y",
        "-X*Y-X/Y",
        "X^(-Y)",
        "SQRT(X)*LN(Y)",
        "(X+1)*(Y-1)/(X*Y+2)",
        "ARCTANH(X)+Y",
        "ARCTANH(X)*0+Y",
        "TANH(X)*Y",
        "X*Y*Y-X",
        "X^Y^2",
        "X/(Y-Y)",
        "-(X-Y)^3",
        "INTGR(X)*Y",
        "ROUND(X)^Y",
    };
    // The pairs aim at the edges: 0/0, the root of -8, powers too large or too small, ARCTANH(1),
    // which is infinite, and 1e-4940, which is below the normal range.
    const Extended cases[][2] = {
        {0.5L, 1.5L}, {-8, 0.5L}, {10, -5000},   {1e3000L, 1e3000L},  {0, 0},
        {1, 0},       {-1, 3},    {2, 1e30L},    {1e-4000L, 1e4932L}, {1e4932L, 1e4932L},
        {1, 1},       {-2, -3},   {3, 1e-4940L}, {1e2000L, -3},
    };
    const Extended inf = std::numeric_limits<Extended>::infinity();
    ScriptedPrompt prompt;
    for (const char* text : formulas) {
        // One parser for each path, because INTGR(X) adds up over the cases and a shared parser
        // would count every value twice. Z is declared but appears in no formula.
        Tparser fast(text, {"X", "Y", "Z"}, prompt), checked(text, {"X", "Y", "Z"}, prompt);
        for (const auto& c : cases) {
            const Extended f = fast.Evaluate({c[0], c[1], 0});
            const Extended k = checked.Evaluate({c[0], c[1], inf});
            // Comparing bytes tells 0 from -0 and accepts equal NaNs, which == would not do. Ten
            // bytes hold the whole value; the padding behind them may differ.
            EXPECT_EQ(std::memcmp(&f, &k, 10), 0)
                << text << " X=" << double(c[0]) << " Y=" << double(c[1]) << ": " << double(f)
                << " and " << double(k);
            EXPECT_EQ(fast.errorCode, checked.errorCode)
                << text << " X=" << double(c[0]) << " Y=" << double(c[1]);
        }
    }
}

// Evaluate (the flag-free run, with its registers and fused steps) against EvaluatePlain (every
// instruction through ExecuteInstruction, faults read from the flags) on random formulas: the
// same bits, the same error codes, the same counts, also for values that overflow, divide by
// zero, leave a function's domain or are not finite, and for state carried between evaluations.
TEST(Tparser, EvaluateAgreesWithThePlainRun) {
    // The fixed seed makes a failure repeatable with the same build. Another standard library may
    // distribute the numbers differently and so test other formulas.
    std::mt19937 gen(20240611);
    auto pick = [&](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(gen)];
    };
    // Repeated entries are drawn more often: X and Y each have two chances in fifteen.
    const std::vector<std::string> leaves = {"X", "Y",      "Z",       "X",     "Y",
                                             "2", "3",      "0.5",     "0.1",   "PI",
                                             "0", "1E3000", "1E-4000", "44100", "7.25"};
    const std::vector<std::string> operators = {"+", "-", "*", "/", "^", "*", "+"};
    const std::vector<std::string> functions = {
        "ABS(",     "SQR(",    "SQRT(",  "SIN(", "COS(",   "EXP(",   "LN(",   "TANH(",
        "ARCTANH(", "ARCTAN(", "INTGR(", "FAC(", "ROUND(", "LIMIT(", "SINC(", "COT("};
    // Builds a random formula by calling itself, which is why it is a std::function and not a
    // plain lambda. At depth 0 the choice is forced to a leaf, so the recursion ends. Otherwise
    // three draws in ten give a leaf, four a bare operation, and one each a bracketed operation, a
    // negation and a function.
    std::function<std::string(int)> formula = [&](int depth) -> std::string {
        const int choice = depth <= 0 ? 0 : std::uniform_int_distribution<int>(0, 9)(gen);
        if (choice <= 2) {
            return pick(leaves);
        }
        if (choice <= 6) {
            // Without brackets, precedence decides how the parts bind, so the parsed shape can
            // differ from the order in which the text was built.
            return formula(depth - 1) + pick(operators) + formula(depth - 1);
        }
        if (choice == 7) {
            return "(" + formula(depth - 1) + pick(operators) + formula(depth - 1) + ")";
        }
        if (choice == 8) {
            // The brackets are needed because a sign directly after an operator, as in 2*-3, is
            // refused.
            return "(-" + formula(depth - 1) + ")";
        }
        // The names already contain the opening bracket, so only the closing one is added.
        return pick(functions) + formula(depth - 1) + ")";
    };
    const Extended inf = std::numeric_limits<Extended>::infinity();
    // The order of the rows matters, since all run on the same two parsers. The row with 1.25
    // alone sets X and leaves Y = 1 and Z = 2 from the row before, and INTGR carries its sum
    // onward.
    const std::vector<std::vector<Extended>> values = {
        {0.5L, 1.5L, -2},
        {3, -0.25L, 7},
        {0, -0.0L, 1},
        {1e3000L, 1e3000L, 2},
        {-1, 1, 1e-4940L},
        {2, 1e30L, -3},
        {1e4932L, -1e4932L, 0},
        {-8, 0.5L, 1e-3000L},
        {44100, 1e-20L, 12},
        {inf, 1, 2},
        {1.25L},
        {-3, 2.5L, -0.5L},
    };
    ScriptedPrompt prompt;
    int compiled = 0;
    // More values waiting at once than there are registers; a right operand that is the
    // result just computed; folds that failed and stay instructions; an infinity from a routine
    // while values wait in registers.
    const std::vector<std::string> fixed = {
        "(X+1)*(Y+2)*(Z+3)*(X+4)*(Y+5)*(Z-6)",
        "(X-1)/((Y+2)/((Z+3)/((X+4)/(Y+5))))",
        "X^(Y+1)-(X+1)^(Y*Z)+2^X-X^2^(-1)",
        "SIN(X)*COS(Y)+(SIN(X)^2+COS(X)^2)/(X*Y+2)",
        "X+1/0",
        "X/0",
        "1E4000*1E4000+X",
        "-(X*Y)-Y/X",
        "ARCTANH(X)*0+(Y+1)*(Z+1)*(X+1)*(Y+3)",
        "(Y+1)*(Z+2)+(X+3)/ARCTANH(X)",
    };
    // The ten fixed formulas come first, then 400 random ones with depths from 1 to 5.
    for (int n = 0; n < 400 + int(fixed.size()); ++n) {
        const std::string text = n < int(fixed.size()) ? fixed[std::size_t(n)] : formula(1 + n % 5);
        // A division by a constant zero asks, and the scripted prompt has no answer.
        std::optional<Tparser> fast, plain;
        try {
            fast.emplace(text, TStringDynArray{"X", "Y", "Z"}, prompt);
            plain.emplace(text, TStringDynArray{"X", "Y", "Z"}, prompt);
        } catch (const ScriptedPrompt::OutOfAnswers&) {
            continue;
        } catch (const FloatingPointError&) {
            continue;
        }
        ++compiled;
        for (const auto& v : values) {
            const Extended f = fast->Evaluate(v);
            const Extended p = plain->EvaluatePlain(v);
            // ASSERT ends the test at the first difference, since state carried forward would
            // repeat it in the rows that follow.
            ASSERT_EQ(std::memcmp(&f, &p, 10), 0)
                << text << " X=" << double(v[0]) << ": " << double(f) << " and " << double(p);
            ASSERT_EQ(fast->errorCode, plain->errorCode) << text << " X=" << double(v[0]);
        }
        ASSERT_EQ(fast->errorCount, plain->errorCount) << text;
        ASSERT_EQ(fast->lastError, plain->lastError) << text;
    }
    // Formulas that do not compile are skipped above, so this makes sure that enough of the 410
    // were really compared.
    EXPECT_GT(compiled, 300);
}
