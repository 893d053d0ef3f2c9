#pragma once
// The formula engine's library: the 43 plain and 2 stateful functions a formula may call, the
// tables through which the tokenizer and compiler find them, the error names, the process-wide
// uniform generator, and the types that the tokenizer, compiler and evaluator share.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "extended.h"

// A floating-point fault that leaves the engine. what() is the text the user sees:
// "Floating point overflow", "Invalid floating point operation" or
// "Floating point division by zero".
class FloatingPointError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using TExtendedDynArray = std::vector<Extended>;
using TStringDynArray = std::vector<std::string>;

// Every routine receives the error code of the running Tparser. A guarded routine that fails
// sets its own code and returns 0; an unguarded one throws FloatingPointError.
using TPlainFunction = Extended (*)(std::int32_t& errorCode, Extended x);
using TMemFunction = Extended (*)(Extended& slot, std::int32_t& errorCode, Extended x);
using TBinaryFunction = Extended (*)(std::int32_t& errorCode, Extended left, Extended right);

struct funktiedefinities {
    std::string name;  // as it stands in the upper-cased formula, ending in its only "("
    TPlainFunction func;
};
struct memfunktiedefinities {
    std::string name;
    TMemFunction func;
};
using TFunktiedefinitesDynArray = std::vector<funktiedefinities>;
using TMemFunktiedefinitesDynArray = std::vector<memfunktiedefinities>;

// Positions 0 and 1 ("RND(" and "RNDG(") draw random numbers and are never folded.
extern const TFunktiedefinitesDynArray functionTable;
// Position 0 "RNDHOLD(", position 1 "INTGR(".
extern const TMemFunktiedefinitesDynArray memFunctionTable;
// 1/44100 rounded to extended: the step of "INTGR(".
extern const Extended integrationStep;
// The name of error code c is errorNames[c - 1].
extern const std::array<std::string, 39> errorNames;

// Error codes that the engine itself sets; codes 8 to 39 belong to the library entries.
enum : std::int32_t {
    ecUnknown = 1,
    ecDivideByConstantZero = 2,
    ecDivide = 5,
    ecPower = 6,
    ecMultiply = 7,
};

// The name of an error code, the empty text for a code outside 1 to 39.
const std::string& ErrorName(std::int32_t code);

// One draw u in [0, 1) from the generator that every formula shares, seeded once from a clock.
Extended UniformDraw();

// Token: an operand (a value or constant in a slot), an operator, a bracket or a function name.
enum TElementKind : std::uint8_t {
    elOpen = 0,
    elClose = 1,
    elFunction = 2,     // a name of functionTable, its "(" included
    elMemFunction = 3,  // a name of memFunctionTable, its "(" included
    elPower = 5,
    elMultiply = 6,
    elDivide = 7,
    elPlus = 8,
    elMinus = 9,
    elValue = 10,     // a variable, or a value computed while evaluating
    elConstant = 11,  // a number, PI, E, or a value computed while compiling
    elEnd = 12,
    elUnreadable = 13,
};

struct TElement {
    std::uint8_t kind = elEnd;
    std::int32_t functionIndex = 0;  // elFunction, elMemFunction
    std::int32_t slot = 0;           // elValue, elConstant
};
using TElementDynarray = std::vector<TElement>;

enum TInstructionKind : std::uint8_t { ikUnary = 0, ikBinary = 1, ikMemFunction = 2 };

// The routine of an instruction, in the shape its kind gives.
union TRoutine {
    TPlainFunction unary;
    TBinaryFunction binary;
    TMemFunction mem;
};

struct Tinstructie {
    std::uint8_t kind = ikUnary;
    std::int32_t firstSlot = 0;   // the argument, or the left operand
    std::int32_t secondSlot = 0;  // the right operand, or the state slot of a stateful function
    std::int32_t targetSlot = 0;
    TRoutine routine = {nullptr};
};
using TinstructieDynArray = std::vector<Tinstructie>;
