#pragma once
// The arithmetic of "^", and a compiled form of a formula's instructions that runs without
// reading the fault flags while every value is finite. Used by Tparser only.

#include <array>
#include <cstdint>
#include <vector>

#include "extended.h"
#include "newparserdata.h"

// left^right as "^" computes it. For finite operands the result is not finite exactly when the
// operation faulted, so the fast run can tell a fault without the flags.
Extended PowerValue(Extended left, Extended right);

// The instructions of one formula, translated into steps that run in one loop, which keeps the
// running value, and up to three values that wait for a later instruction, in x87 registers: an
// 80-bit value stored to memory and read straight back costs more than the operation that made
// it. A step does the very operation of the instruction's routine, rounded to extended as it is,
// so the results are the same bits.
//
// The operators + - * / ^, the sign and ABS, SQR, SQRT, SIN and COS run without the fault flags:
// while their operands are finite, each of them faults exactly when its result is not finite
// (SIN and COS never), so one test of the result replaces two reads of the flags. Every other
// routine is called as ExecuteInstruction calls it, with its own fault checks.
class FastRun {
  public:
    // variableCount slots at the start of values are the variables; every other slot that no
    // instruction writes holds a constant that stays as it is.
    void Build(const TinstructieDynArray& instructions, const TExtendedDynArray& values,
               std::int32_t variableCount, std::int32_t resultSlot);

    // False when a constant the instructions read is not finite, or the result is not the last
    // instruction's: Run would not hold.
    bool Usable() const { return usable_; }

    enum class Outcome { done, failed, goOn };
    // Runs the instructions with the variables read from inputs and every other slot from stream.
    // done: the formula's value is returned. failed: errorCode is set. goOn: a routine returned a
    // value that is not finite, which the flag-free test cannot take further; every value a later
    // instruction reads is in stream, and the instructions from index next on are still to run.
    // The value is returned, not stored: read back at once it would wait for the store.
    Extended Run(const TinstructieDynArray& instructions, const Extended* inputs, Extended* stream,
                 std::int32_t& errorCode, Outcome& outcome, std::size_t& next) const;

  private:
    static constexpr int kRegisters = 3;
    // One operation of the loop; most work on the running value in place.
    struct Step {
        std::uint8_t op;
        std::uint8_t code;  // the error code when the result is not finite
        std::uint8_t from;  // where the right operand of a call comes from
        std::uint8_t used;  // the registers in use during a call, one bit each
        std::int32_t slot;  // of an operand in the variables or the stream
        std::int32_t instruction;
        union {
            double constant;  // an operand that a double holds exactly
            std::uint32_t exponent;
        };
    };
    template <int Registers>
    Extended RunWith(const TinstructieDynArray& instructions, const Extended* inputs,
                     Extended* stream, std::int32_t& errorCode, Outcome& outcome,
                     std::size_t& next) const;

    std::vector<Step> steps_;
    // For each instruction, the slot held by each register once it is done, -1 for none.
    std::vector<std::array<std::int32_t, kRegisters>> held_;
    int registers_ = 0;  // how many registers the steps use
    bool usable_ = false;
};
