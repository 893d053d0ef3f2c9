/*
 * Checks how Tparser compiles a formula into instructions and value slots and then evaluates them.
 * Most tests build a parser through Make and either compare the value or inspect the instruction
 * list. Failures take three routes: a text that cannot be compiled asks the prompt for a
 * correction, a failed operation with an error code shows up at each evaluation, and a fault
 * without a code leaves the constructor as an exception. The last tests feed Compile with
 * hand-made token lists and very deep nesting.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "newparser.h"
#include "scripted_prompt.h"

namespace {

// A prompt with no answers: a text that needs correcting fails the test by throwing.
class CompilerTest : public ::testing::Test {
  protected:
    std::unique_ptr<Tparser> Make(const std::string& text, TStringDynArray names = {"X"}) {
        return std::make_unique<Tparser>(text, names, prompt);
    }
    // The single argument is the value of X, the one name Make declares by default; formulas
    // without X ignore it.
    Extended Eval(const std::string& text, Extended x = 0) { return Make(text)->Evaluate({x}); }
    // at() throws for a slot outside the stream, so a wrong slot number fails the test instead of
    // reading stray memory.
    Extended Slot(const Tparser& p, std::int32_t slot) {
        return p.valueStream.at(std::size_t(slot));
    }

    ScriptedPrompt prompt;
};

}  // namespace

TEST_F(CompilerTest, PrecedenceAndGrouping) {
    // Evaluated with X = 5. Powers group from the right, 2^3^2 = 2^9 = 512, the other operators
    // from the left, 8/2/2 = 2, and a leading minus applies after the power, -2^2 = -4.
    const std::pair<const char*, Extended> cases[] = {
        {"2^3^2", 512},    {"8/2/2", 2},   {"-2^2", -4},     {"2+3*4", 14},  {"(2+3)*4", 20},
        {"10-2-3", 5},     {"-(2+3)", -5}, {"2^(-1)", 0.5L}, {"-2*3", -6},   {"X-2+3", 6},
        {"X-2-3", 0},      {"X+2-3", 4},   {"X-2-3+4", 4},   {"-X^2", -25},  {"2*(X-1)^2", 32},
        {"X/2/5*3", 1.5L}, {"1-X-X", -9},  {"SIN(0)+1", 1},  {"(((5)))", 5}, {"-(-(X))", 5},
        {"+X", 5},         {"2^X", 32},
    };
    for (auto [text, value] : cases) {
        EXPECT_EQ(Eval(text, 5), value) << text;
    }
}

TEST_F(CompilerTest, ConstantsFoldAndDivisionsByConstantsBecomeProducts) {
    struct Case {
        const char* text;
        std::size_t instructions;
    };
    // X*2*3 folds into X*6 and needs one instruction, but in 2*X*3 the constants are separated by
    // X, so two remain. RND, RNDG and INTGR are not folded even with a constant argument, because
    // their result changes from call to call.
    const Case cases[] = {{"X", 0},         {"PI", 0},      {"(((5)))", 0}, {"SIN(0)+1", 0},
                          {"-5", 0},        {"+X", 0},      {"RND(1)", 1},  {"RNDG(0)", 1},
                          {"X*2*3", 1},     {"2*X*3", 2},   {"X/4", 1},     {"X/4+1", 2},
                          {"X/2^3", 1},     {"X^2^3", 1},   {"-X^2", 2},    {"X+2-3", 1},
                          {"X/(2+2)*3", 1}, {"INTGR(2)", 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(Make(c.text)->instructions.size(), c.instructions) << c.text;
    }

    auto p = Make("X");
    // X itself lives in slot 0, so the result can point there without any instruction.
    EXPECT_EQ(p->resultSlot, 0);
    p = Make("-5");
    EXPECT_EQ(Slot(*p, p->resultSlot), -5);

    p = Make("X*2*3");
    EXPECT_EQ(p->instructions[0].routine.binary, OpMultiply);
    EXPECT_EQ(Slot(*p, p->instructions[0].secondSlot), 6);

    p = Make("2*X*3");
    EXPECT_EQ(Slot(*p, p->instructions[0].firstSlot), 2);
    // The second product reads the slot the first one wrote; this is how instructions are chained.
    EXPECT_EQ(p->instructions[1].firstSlot, p->instructions[0].targetSlot);

    p = Make("X/4");
    EXPECT_EQ(p->instructions[0].routine.binary, OpDivide);
    EXPECT_EQ(Slot(*p, p->instructions[0].secondSlot), 4);

    // A division that ends the formula stays a division, as in X/4 above. With more to follow it
    // becomes a product with the reciprocal, here 0.25.
    p = Make("X/4+1");
    EXPECT_EQ(p->instructions[0].routine.binary, OpMultiply);
    EXPECT_EQ(Slot(*p, p->instructions[0].secondSlot), 0.25L);
    EXPECT_EQ(p->instructions[1].routine.binary, OpAdd);

    p = Make("X/2^3");
    EXPECT_EQ(p->instructions[0].routine.binary, OpDivide);
    EXPECT_EQ(Slot(*p, p->instructions[0].secondSlot), 8);

    p = Make("X^2^3");
    EXPECT_EQ(p->instructions[0].routine.binary, OpPower);
    EXPECT_EQ(Slot(*p, p->instructions[0].secondSlot), 8);

    p = Make("-X^2");
    EXPECT_EQ(p->instructions[0].routine.binary, OpPower);
    EXPECT_EQ(p->instructions[1].routine.unary, OpNegate);

    p = Make("X+2-3");
    EXPECT_EQ(p->instructions[0].routine.binary, OpAdd);
    // The constants after X are gathered with their signs: +2 - 3 gives -1.
    EXPECT_EQ(Slot(*p, p->instructions[0].secondSlot), -1);

    p = Make("RNDHOLD(2)");
    const Tinstructie& hold = p->instructions.at(0);
    EXPECT_EQ(hold.kind, ikMemFunction);
    // The second slot keeps the function's state between evaluations, so sharing it with the
    // argument or the result would overwrite what was held.
    EXPECT_NE(hold.secondSlot, hold.targetSlot);
    EXPECT_NE(hold.secondSlot, hold.firstSlot);
}

TEST_F(CompilerTest, DivisionByAConstantZero) {
    // 1E-4940 is not zero, but its reciprocal exceeds the Extended maximum of about 1.19E4932, so
    // it is refused in the same way. The answer "X" lets construction finish after exactly one
    // question.
    for (const char* text : {"1/0+1", "X/0*2", "X/(1-1)*2", "X/1E-4940*2"}) {
        ScriptedPrompt answers{"X"};
        Tparser p(text, {"X"}, answers);
        ASSERT_EQ(answers.inputs.size(), 1u) << text;
        EXPECT_EQ(answers.inputs[0].text, "divide by constant zero");
    }
    // Ending the formula, it stays a division and fails at every evaluation.
    auto p = Make("X/0");
    EXPECT_EQ(p->Evaluate({1}), 0);
    EXPECT_EQ(p->Evaluate({2}), 0);
    EXPECT_EQ(p->errorCount, 2);
    EXPECT_EQ(p->lastError, ecDivide);
}

TEST_F(CompilerTest, AFoldThatFailsFailsEveryEvaluation) {
    const std::pair<const char*, std::int32_t> cases[] = {
        {"1/0", ecDivide},   {"LN(0)", 9},     {"SQRT(-1)*2+X", 12},
        {"0^(-1)", ecPower}, {"LN(0)+1/0", 9}, {"1E4000*1E4000", ecMultiply},
    };
    // Construction itself succeeds with code 0, and the failure is kept for evaluation. In
    // LN(0)+1/0 the code reported is that of LN, the first to fail.
    for (auto [text, code] : cases) {
        auto p = Make(text);
        EXPECT_EQ(p->errorCode, 0) << text;
        EXPECT_EQ(p->Evaluate({1}), 0) << text;
        EXPECT_EQ(p->Evaluate({1}), 0) << text;
        EXPECT_EQ(p->errorCount, 2) << text;
        EXPECT_EQ(p->lastError, code) << text;
    }
    // Folds after a failed one still fold.
    auto p = Make("LN(0)+2*3");
    // The two instructions that remain are the failing LN and the addition; 2*3 has become the
    // constant 6.
    EXPECT_EQ(p->instructions.size(), 2u);
}

TEST_F(CompilerTest, AFaultThatARoutineLetsPassEndsConstruction) {
    try {
        // The sum 2E4932 is above the Extended maximum, and addition has no error code to set, so
        // the fault surfaces as an exception.
        Make("1E4932+1E4932");
        ADD_FAILURE() << "no exception";
    } catch (const FloatingPointError& e) {
        EXPECT_STREQ(e.what(), "Floating point overflow");
    }
    // ARCTANH(1) is an infinity without an error code, and the cosine of an infinity is an invalid
    // operation.
    EXPECT_THROW(Make("COS(ARCTANH(1))"), FloatingPointError);
    EXPECT_TRUE(prompt.inputs.empty());
}

TEST_F(CompilerTest, OpPower) {
    struct Case {
        Extended left, right, result;
        std::int32_t code;
    };
    const Extended inf = std::numeric_limits<Extended>::infinity();
    // Code 6 marks a refused power, and its result is 0. Underflow counts too: 1e3000^-2 would be
    // 1e-6000. Zero to the power -1 is refused, while zero to the power -0.5 gives 0 without a
    // code, and 0^0 is 1.
    const Case cases[] = {
        {0, 0, 1, 0},
        {0, -0.5L, 0, 0},
        {-8, 2, 64, 0},
        {-8, 1.0L / 3, 0, 6},
        {0, -1, 0, 6},
        {-2, 3, -8, 0},
        {2, -2, 0.25L, 0},
        {inf, 2, inf, 0},
        {inf, -1, 0, 0},
        {inf, 0.5L, 0, 6},
        {2, inf, 0, 6},
        {1e3000L, -2, 0, 6},
        {2, 2147483648.0L, 0, 6},
        {-2, 2147483648.0L, 0, 6},
        {4, 0.5L, 2, 0},
        {1, 1e30L, 1, 0},
    };
    for (const Case& c : cases) {
        std::int32_t code = 0;
        EXPECT_EQ(OpPower(code, c.left, c.right), c.result)
            << double(c.left) << "^" << double(c.right);
        EXPECT_EQ(code, c.code) << double(c.left) << "^" << double(c.right);
    }
}

TEST_F(CompilerTest, MalformedTokenListsNeverReachOutside) {
    auto p = Make("0", {});
    // A valid slot, so each list below is malformed only in the one way it is meant to be: a
    // missing operator or operand, empty or reversed brackets, function index 99 or slot 12345.
    const std::int32_t two = p->AddValueSlot(2);
    const std::vector<TElementDynarray> lists = {
        {{elConstant, 0, two}, {elConstant, 0, two}},
        {{elConstant, 0, two}, {elPlus, 0, 0}},
        {{elMultiply, 0, 0}, {elConstant, 0, two}},
        {{elOpen, 0, 0}, {elClose, 0, 0}},
        {{elClose, 0, 0}, {elConstant, 0, two}, {elOpen, 0, 0}},
        {{elFunction, 99, 0}, {elConstant, 0, two}, {elClose, 0, 0}},
        {{elConstant, 0, 12345}, {elPlus, 0, 0}, {elConstant, 0, two}},
        {{elPlus, 0, 0}},
    };
    // Taken by value because Compile empties the list it is given, even when it rejects it.
    for (TElementDynarray tokens : lists) {
        p->instructions.clear();
        EXPECT_EQ(p->Compile(tokens), Tparser::compileMalformed);
        EXPECT_TRUE(tokens.empty());
        EXPECT_TRUE(p->instructions.empty());
        EXPECT_EQ(p->resultSlot, -1);
    }
}

TEST_F(CompilerTest, DeepNestingNeedsNoDeepStack) {
    const int depth = 5000;
    std::string brackets = std::string(depth, '(') + "X" + std::string(depth, ')');
    EXPECT_EQ(Eval(brackets, 7), 7);

    std::string sines;
    for (int i = 0; i < depth; ++i) {
        sines += i % 2 ? "SIN(" : "-(";
    }
    sines += "X" + std::string(depth, ')');
    auto p = Make(sines);
    // Brackets alone add nothing; each level contributes its one sine or negation.
    EXPECT_EQ(p->instructions.size(), std::size_t(depth));
    Extended expected = 0.5L;
    // Works from the innermost level outwards, as evaluation does: level 4999 is odd, so the first
    // step is a sine. The comparison is exact because the same operations run in the same order.
    for (int i = depth - 1; i >= 0; --i) {
        expected = i % 2 ? std::sin(expected) : -expected;
    }
    EXPECT_EQ(p->Evaluate({0.5L}), expected);
}
