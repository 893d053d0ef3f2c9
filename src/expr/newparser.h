#pragma once
// The formula object Tparser (tokenizer, syntax check, compiler, evaluation) and the reading of
// numeric fields: a plain number, or else a formula.

#include <cstdint>
#include <string>

#include "decimal.h"
#include "extended.h"
#include "fastrun.h"
#include "newparserdata.h"
#include "userprompt.h"

// One formula over named variables, compiled once into a flat list of instructions over the
// value stream, then evaluated any number of times.
//
// Construction asks the user, through the prompt, to correct a text until it compiles; an
// exception from the prompt or a floating-point fault while compiling (FloatingPointError)
// ends it. Evaluate never throws: a failed evaluation returns 0 and is counted, and Destroy
// reports the count and the last error once, in a message box.
class Tparser {
  public:
    Tparser(const std::string& text, const TStringDynArray& names);
    Tparser(const std::string& text, const TStringDynArray& names, UserPrompt& prompt);
    // Shows the report unless Destroy did; an exception from the prompt is dropped here.
    virtual ~Tparser();
    Tparser(const Tparser&) = delete;
    Tparser& operator=(const Tparser&) = delete;

    // values[i] goes to variable i; values beyond the variable count are ignored, and a
    // variable without a value keeps the one it last had. Allocates nothing.
    Extended Evaluate(const TExtendedDynArray& values);
    // The same evaluation, every instruction run by ExecuteInstruction with the fault flags read
    // after each routine: what Evaluate must agree with, bit for bit.
    Extended EvaluatePlain(const TExtendedDynArray& values);
    // Shows the report of failed evaluations, if any, the first time it is called.
    void Destroy();

    // The steps of construction, open so that they can be tried one by one; Evaluate runs the
    // program as the constructor left it.
    TElementDynarray Tokenize(const std::string& text);
    bool CheckSyntax(const TElementDynarray& tokens, std::string& message) const;
    // Whether pattern stands in text at position (counted from 1).
    static bool StartsAt(const std::string& text, std::int32_t position,
                         const std::string& pattern);
    std::int32_t AddValueSlot(Extended value);
    // 0: compiled; compileDivideByZero: a division by a constant zero; compileMalformed: the
    // tokens are no formula (CheckSyntax refuses those first). Empties tokens.
    std::int32_t Compile(TElementDynarray& tokens);
    void ChooseRange(const TElementDynarray& tokens, std::int32_t& first, std::int32_t& last) const;
    std::int32_t FoldReciprocals(TElementDynarray& tokens);
    void ExecuteInstruction(const Tinstructie& instruction);
    std::int32_t AddInstruction(const Tinstructie& instruction);

    static constexpr std::int32_t compileDivideByZero = 2;
    static constexpr std::int32_t compileMalformed = 3;
    // Compiling takes time that grows with the square of the number of tokens; CheckSyntax
    // refuses longer formulas (20000 tokens compile in about a third of a second).
    static constexpr std::size_t maxTokens = 20000;

    TExtendedDynArray valueStream;
    std::int32_t variableCount = 0;
    TStringDynArray variableNames;
    TinstructieDynArray instructions;
    const TFunktiedefinitesDynArray* functions = &functionTable;
    std::string formula;
    bool corrected = false;
    std::int32_t errorCode = 0;
    std::int32_t stopPosition = -1;
    std::int32_t errorCount = 0;
    std::int32_t lastError = 0;
    std::int32_t resultSlot = -1;

  private:
    bool Attempt(std::string& message);
    bool ScanToken(const std::string& text, std::size_t& i, TElement& token);
    const Extended* TakeValues(const TExtendedDynArray& values, bool& finite);
    Extended RunPlain(std::size_t next, const Extended* inputs);

    UserPrompt& prompt_;
    FastRun fast_;
    bool reported_ = false;
};

// The text as a plain number, or else as a formula without variables, evaluated once. A
// floating-point fault on the way (a number beyond the extended range, a fault while folding)
// throws FloatingPointError.
Extended EvalReal(const std::string& text);
Extended EvalReal(const std::string& text, UserPrompt& prompt);
// As EvalReal, rounded half to even into 64 bits; returns the low 32 bits. A value that does not
// fit 64 bits throws FloatingPointError("Invalid floating point operation").
std::int32_t EvalInteger(const std::string& text);
std::int32_t EvalInteger(const std::string& text, UserPrompt& prompt);

// The operators of formulas. "+" and "-" throw FloatingPointError on a fault; the others set
// their error code and give 0.
Extended OpPower(std::int32_t& errorCode, Extended left, Extended right);
Extended OpMultiply(std::int32_t& errorCode, Extended left, Extended right);
Extended OpDivide(std::int32_t& errorCode, Extended left, Extended right);
Extended OpAdd(std::int32_t& errorCode, Extended left, Extended right);
Extended OpSubtract(std::int32_t& errorCode, Extended left, Extended right);
Extended OpNegate(std::int32_t& errorCode, Extended x);
