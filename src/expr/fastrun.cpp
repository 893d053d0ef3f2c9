#include "fastrun.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fpuflags.h"
#include "newparser.h"

namespace {

constexpr Extended kNaN = std::numeric_limits<Extended>::quiet_NaN();

// x - x is 0 for every finite x and NaN for an infinity or NaN; no constant to load.
bool Finite(Extended x) {
    const Extended d = x - x;
    return d == d;
}

// base^n by square and multiply from the lowest bit up. The first factor starts the product
// itself: 1·x is x, so this is the product 1·... that the rule describes, bit for bit.
Extended WholePower(Extended base, std::uint32_t n) {
    if (n == 0) {
        return 1;
    }
    while ((n & 1) == 0) {
        base = base * base;
        n >>= 1;
    }
    Extended result = base;
    while ((n >>= 1) != 0) {
        base = base * base;
        if (n & 1) {
            result = result * base;
        }
    }
    return result;
}

// 1/left^n. The reciprocal of an overflow would hide it as 0.
Extended ReciprocalWholePower(Extended left, std::uint32_t n) {
    const Extended power = WholePower(left, n);
    return std::isinf(power) && !std::isinf(left) ? kNaN : 1 / power;
}

bool IsWhole(Extended right) {
    // Subtracting the integer part is itself invalid for an infinite right.
    return right - std::trunc(right) == 0 && std::fabs(right) <= 2147483647;
}

// A routine as ExecuteInstruction runs it, with the operand values given; the exception of an
// unguarded one becomes error code 1. Kept out of line, so that no handler keeps the registers
// of the loop in memory.
[[gnu::noinline]] Extended CallRoutine(const Tinstructie& ins, Extended* stream,
                                       std::int32_t& errorCode, Extended a, Extended b) {
    try {
        return ins.kind == ikBinary  ? ins.routine.binary(errorCode, a, b)
               : ins.kind == ikUnary ? ins.routine.unary(errorCode, a)
                                     : ins.routine.mem(stream[ins.secondSlot], errorCode, a);
    } catch (const FloatingPointError&) {
        errorCode = ecUnknown;
        return 0;
    }
}

// Where an operand comes from. The running value is the result of the instruction before.
constexpr std::uint8_t fromInput = 0, fromStream = 1, fromConstant = 2, fromR1 = 3, fromR2 = 4,
                       fromR3 = 5, fromRunning = 6;
constexpr int kFroms = fromRunning;

// The operations of the loop. Load and the arithmetic come in kFroms variants, one per From of
// their operand x, so that one dispatch does the whole step.
enum Op : std::uint8_t {
    opLoad = 0,                            // running = x
    opAdd = opLoad + kFroms,               // running = running + x
    opSubtract = opAdd + kFroms,           // running = running - x
    opSubtractFrom = opSubtract + kFroms,  // running = x - running
    opMultiply = opSubtractFrom + kFroms,
    opDivide = opMultiply + kFroms,        // running = running / x
    opDivideInto = opDivide + kFroms,      // running = x / running
    opKeepR1Load = opDivideInto + kFroms,  // r1 = running; running = x
    opKeepR2Load = opKeepR1Load + kFroms,
    opKeepR3Load = opKeepR2Load + kFroms,
    opKeepR1 = opKeepR3Load + kFroms,
    opKeepR2,
    opKeepR3,
    opKeepStream,
    opNegate,
    opAbs,
    opSqr,
    opSqrt,
    opWholePower,
    opReciprocalWholePower,
    // Steps that call out of the loop, with running as (left) operand.
    opPower,
    opFractionalPower,  // a constant exponent that is not whole
    opSin,
    opCos,
    opRoutine,
    opEnd,
};

// The error codes of "SQR(" and "SQRT(", which fault exactly when their result is not finite.
constexpr std::uint8_t kSqrCode = 13, kSqrtCode = 12;

TPlainFunction Entry(const char* name) {
    for (const funktiedefinities& f : functionTable) {
        if (f.name == name) {
            return f.func;
        }
    }
    return nullptr;
}

// left^right for a right that is not whole.
Extended FractionalPower(Extended left, Extended right) {
    if (left == 0) {
        return 0;
    }
    // 2^(right*log2(left)): undefined for a negative left, and an exponential step on an
    // infinite operand for an infinite one.
    if (left < 0 || std::isinf(left)) {
        fpu::RaiseInvalid();
        return kNaN;
    }
    const Extended exponent = right * std::log2(left);
    return std::isinf(exponent) ? kNaN : std::exp2(exponent);
}

}  // namespace

Extended PowerValue(Extended left, Extended right) {
    if (IsWhole(right)) {
        const std::uint32_t n = std::uint32_t(std::fabs(right));
        return right >= 0 ? WholePower(left, n) : ReciprocalWholePower(left, n);
    }
    return FractionalPower(left, right);
}

void FastRun::Build(const TinstructieDynArray& instructions, const TExtendedDynArray& values,
                    std::int32_t variableCount, std::int32_t resultSlot) {
    steps_.clear();
    held_.clear();
    registers_ = 0;
    usable_ = !instructions.empty() && instructions.back().targetSlot == resultSlot;
    if (!usable_) {
        return;
    }
    static const TPlainFunction abs = Entry("ABS("), sqr = Entry("SQR("), sqrt = Entry("SQRT("),
                                sin = Entry("SIN("), cos = Entry("COS(");

    // The instruction that computes each slot, and the last one that reads it; -1 for none.
    std::vector<std::int32_t> producer(values.size(), -1), lastUse(values.size(), -1);
    for (std::size_t i = 0; i < instructions.size(); ++i) {
        const Tinstructie& ins = instructions[i];
        producer[std::size_t(ins.targetSlot)] = std::int32_t(i);
        lastUse[std::size_t(ins.firstSlot)] = std::int32_t(i);
        if (ins.kind == ikBinary) {
            lastUse[std::size_t(ins.secondSlot)] = std::int32_t(i);
        }
    }

    std::array<std::int32_t, kRegisters> held;
    held.fill(-1);
    std::int32_t running = -1;  // the slot whose value is the running value
    for (std::size_t i = 0; i < instructions.size(); ++i) {
        const Tinstructie& ins = instructions[i];
        const std::int32_t index = std::int32_t(i);
        auto emit = [&](std::uint8_t op, std::uint8_t code = 0) -> Step& {
            steps_.push_back(Step{op, code, fromRunning, 0, 0, index, {0}});
            return steps_.back();
        };
        // An operand: its From, with its slot or constant set in step once the step exists.
        struct Operand {
            std::uint8_t from;
            std::int32_t slot;
            double constant;
        };
        auto operand = [&](std::int32_t slot) -> Operand {
            if (slot == running) {
                return {fromRunning, slot, 0};
            }
            for (int k = 0; k < kRegisters; ++k) {
                if (held[std::size_t(k)] == slot) {
                    return {std::uint8_t(fromR1 + k), slot, 0};
                }
            }
            if (slot < variableCount) {
                return {fromInput, slot, 0};
            }
            const Extended value = values[std::size_t(slot)];
            if (producer[std::size_t(slot)] < 0) {
                if (!Finite(value)) {
                    usable_ = false;
                }
                if (Extended(double(value)) == value) {
                    return {fromConstant, slot, double(value)};
                }
            }
            return {fromStream, slot, 0};
        };
        // A call step notes the registers in use, which wait in memory while it runs.
        auto emitCall = [&](std::uint8_t op) -> Step& {
            Step& step = emit(op);
            for (int k = 0; k < kRegisters; ++k) {
                if (held[std::size_t(k)] >= 0) {
                    step.used |= std::uint8_t(1 << k);
                }
            }
            return step;
        };
        auto emitFrom = [&](std::uint8_t base, const Operand& x, std::uint8_t code) {
            Step& step = emit(std::uint8_t(base + x.from), code);
            step.slot = x.slot;
            step.constant = x.constant;
        };
        // Keeps the running value, which a later step reads, in a free register or the stream.
        auto keepRunning = [&] {
            for (int k = 0; k < kRegisters; ++k) {
                if (held[std::size_t(k)] < 0) {
                    held[std::size_t(k)] = running;
                    registers_ = std::max(registers_, k + 1);
                    emit(std::uint8_t(opKeepR1 + k));
                    return;
                }
            }
            emit(opKeepStream).slot = running;
        };
        // A load right after a keep into a register joins it, one dispatch for both.
        auto load = [&](const Operand& x) {
            if (x.from == fromRunning) {
                return;
            }
            const std::uint8_t last = steps_.empty() ? std::uint8_t(opEnd) : steps_.back().op;
            if (last >= opKeepR1 && last <= opKeepR3) {
                steps_.pop_back();
                emitFrom(std::uint8_t(opKeepR1Load + (last - opKeepR1) * kFroms), x, 0);
            } else {
                emitFrom(opLoad, x, 0);
            }
        };

        if (ins.kind == ikBinary) {
            const TBinaryFunction f = ins.routine.binary;
            const Operand left = operand(ins.firstSlot);
            Operand right = operand(ins.secondSlot);
            const Extended exponent = values[std::size_t(ins.secondSlot)];
            if (left.from == fromRunning && right.from == fromRunning) {
                usable_ = false;  // no instruction reads one result twice
            } else if (f == OpAdd || f == OpMultiply) {
                // Both are commutative, bit for bit.
                const std::uint8_t base = f == OpAdd ? opAdd : opMultiply;
                const std::uint8_t code = f == OpAdd ? ecUnknown : ecMultiply;
                if (right.from == fromRunning) {
                    emitFrom(base, left, code);
                } else if (f == OpMultiply && ins.firstSlot == ins.secondSlot) {
                    load(left);
                    emit(opSqr, code);  // x*x, read once
                } else {
                    load(left);
                    emitFrom(base, right, code);
                }
            } else if (f == OpSubtract || f == OpDivide) {
                const bool subtract = f == OpSubtract;
                const std::uint8_t code = subtract ? ecUnknown : ecDivide;
                if (right.from == fromRunning) {
                    emitFrom(subtract ? opSubtractFrom : opDivideInto, left, code);
                } else {
                    load(left);
                    emitFrom(subtract ? opSubtract : opDivide, right, code);
                }
            } else if (f == OpPower && producer[std::size_t(ins.secondSlot)] < 0 &&
                       ins.secondSlot >= variableCount && IsWhole(exponent)) {
                load(left);
                emit(exponent >= 0 ? opWholePower : opReciprocalWholePower, ecPower).exponent =
                    std::uint32_t(std::fabs(exponent));
            } else {
                // A call: left in the running value, right from anywhere else.
                if (right.from == fromRunning) {
                    keepRunning();
                    running = -1;
                    right = operand(ins.secondSlot);
                }
                load(left);
                const bool fraction = f == OpPower && right.from == fromConstant;
                Step& step = emitCall(f != OpPower ? opRoutine
                                      : fraction   ? opFractionalPower
                                                   : opPower);
                step.from = right.from;
                step.slot = right.slot;
                step.constant = right.constant;
            }
        } else {
            const TPlainFunction f = ins.routine.unary;
            load(operand(ins.firstSlot));
            if (ins.kind != ikUnary) {
                emitCall(opRoutine);
            } else if (f == OpNegate) {
                emit(opNegate);
            } else if (f == abs) {
                emit(opAbs);
            } else if (f == sqr) {
                emit(opSqr, kSqrCode);
            } else if (f == sqrt) {
                emit(opSqrt, kSqrtCode);
            } else {
                emitCall(f == sin ? opSin : f == cos ? opCos : opRoutine);
            }
        }
        running = ins.targetSlot;

        for (std::int32_t& slot : held) {
            if (slot >= 0 && lastUse[std::size_t(slot)] <= index) {
                slot = -1;
            }
        }
        if (lastUse[std::size_t(running)] > index + 1) {
            keepRunning();
        }
        held_.push_back(held);
    }
    steps_.push_back(Step{opEnd, 0, fromRunning, 0, 0, 0, {0}});
}

namespace {
// A step that calls out of the loop, SIN and COS aside. "^" faults exactly when its result is
// not finite; every other routine runs as ExecuteInstruction runs it.
[[gnu::noinline]] Extended Call(std::uint8_t op, const Tinstructie& ins, Extended a, Extended b,
                                Extended* stream, std::int32_t& errorCode) {
    if (op == opPower || op == opFractionalPower) {
        const Extended value = op == opPower ? PowerValue(a, b) : FractionalPower(a, b);
        if (!Finite(value)) {
            errorCode = ecPower;
        }
        return value;
    }
    return CallRoutine(ins, stream, errorCode, a, b);
}
}  // namespace

// A step that uses register k, which a loop with fewer registers never meets.
#define FAST_NEEDS(k)                \
    if constexpr (Registers < (k)) { \
        __builtin_unreachable();     \
    }

// One case per From of the operand x; EXPR computes the running value from it.
#define FAST_FROM_CASES(base, EXPR)        \
    case base + fromInput: {               \
        const Extended x = inputs[s.slot]; \
        EXPR;                              \
        break;                             \
    }                                      \
    case base + fromStream: {              \
        const Extended x = stream[s.slot]; \
        EXPR;                              \
        break;                             \
    }                                      \
    case base + fromConstant: {            \
        const Extended x = s.constant;     \
        EXPR;                              \
        break;                             \
    }                                      \
    case base + fromR1: {                  \
        FAST_NEEDS(1);                     \
        const Extended x = r1;             \
        EXPR;                              \
        break;                             \
    }                                      \
    case base + fromR2: {                  \
        FAST_NEEDS(2);                     \
        const Extended x = r2;             \
        EXPR;                              \
        break;                             \
    }                                      \
    case base + fromR3: {                  \
        FAST_NEEDS(3);                     \
        const Extended x = r3;             \
        EXPR;                              \
        break;                             \
    }

Extended FastRun::Run(const TinstructieDynArray& instructions, const Extended* inputs,
                      Extended* stream, std::int32_t& errorCode, Outcome& outcome,
                      std::size_t& next) const {
    switch (registers_) {
        case 0:
            return RunWith<0>(instructions, inputs, stream, errorCode, outcome, next);
        case 1:
            return RunWith<1>(instructions, inputs, stream, errorCode, outcome, next);
        case 2:
            return RunWith<2>(instructions, inputs, stream, errorCode, outcome, next);
        default:
            return RunWith<3>(instructions, inputs, stream, errorCode, outcome, next);
    }
}

// Each register the formula does not need is one value fewer for the x87 stack to shuffle.
template <int Registers>
Extended FastRun::RunWith(const TinstructieDynArray& instructions, const Extended* inputs,
                          Extended* stream, std::int32_t& errorCode, Outcome& outcome,
                          std::size_t& next) const {
    const Step* const steps = steps_.data();
    // A call needs the x87 registers empty: the registers wait here meanwhile, so that the
    // inner loop, which calls nothing, keeps them in registers. Volatile, or the compiler would
    // see through it and keep the registers in memory throughout.
    volatile Extended parked[kRegisters];
    Extended running = 0, r1 = 0, r2 = 0, r3 = 0;
    std::size_t i = 0;
    for (;;) {
        for (;; ++i) {
            const Step& s = steps[i];
            if (s.op >= opPower) {
                break;
            }
            switch (s.op) {
                // A load or a keep passes a finite value on: no test.
                FAST_FROM_CASES(opLoad, running = x; continue)
                FAST_FROM_CASES(opKeepR1Load, FAST_NEEDS(1); r1 = running; running = x; continue)
                FAST_FROM_CASES(opKeepR2Load, FAST_NEEDS(2); r2 = running; running = x; continue)
                FAST_FROM_CASES(opKeepR3Load, FAST_NEEDS(3); r3 = running; running = x; continue)
                FAST_FROM_CASES(opAdd, running = running + x)
                FAST_FROM_CASES(opSubtract, running = running - x)
                FAST_FROM_CASES(opSubtractFrom, running = x - running)
                FAST_FROM_CASES(opMultiply, running = running * x)
                FAST_FROM_CASES(opDivide, running = running / x)
                FAST_FROM_CASES(opDivideInto, running = x / running)
                case opKeepR1:
                    FAST_NEEDS(1);
                    r1 = running;
                    continue;
                case opKeepR2:
                    FAST_NEEDS(2);
                    r2 = running;
                    continue;
                case opKeepR3:
                    FAST_NEEDS(3);
                    r3 = running;
                    continue;
                case opKeepStream:
                    stream[s.slot] = running;
                    continue;
                case opNegate:
                    running = -running;
                    break;
                case opAbs:
                    running = std::fabs(running);
                    break;
                case opSqr:
                    running = running * running;
                    break;
                case opSqrt:
                    running = std::sqrt(running);
                    break;
                case opWholePower:
                    running = WholePower(running, s.exponent);
                    break;
                case opReciprocalWholePower:
                    running = ReciprocalWholePower(running, s.exponent);
                    break;
                default:
                    __builtin_unreachable();
            }
            // Every other step faults exactly when its result is not finite.
            if (!Finite(running)) {
                errorCode = s.code;
                outcome = Outcome::failed;
                return 0;
            }
        }
        if (steps[i].op == opEnd) {
            outcome = Outcome::done;
            return running;
        }

        const Step& s = steps[i];
        if (Registers >= 1 && (s.used & 1)) {
            parked[0] = r1;
        }
        if (Registers >= 2 && (s.used & 2)) {
            parked[1] = r2;
        }
        if (Registers >= 3 && (s.used & 4)) {
            parked[2] = r3;
        }
        Extended right = 0;  // for a routine of one argument
        if (s.from == fromInput) {
            right = inputs[s.slot];
        } else if (s.from == fromStream) {
            right = stream[s.slot];
        } else if (s.from == fromConstant) {
            right = s.constant;
        } else if (s.from != fromRunning) {
            right = parked[s.from - fromR1];
        }
        const std::size_t index = std::size_t(s.instruction);
        const Tinstructie& ins = instructions[index];
        // SIN and COS of a finite value never fault.
        Extended value = s.op == opSin   ? std::sin(running)
                         : s.op == opCos ? std::cos(running)
                                         : kNaN;
        if (!Finite(value)) {
            value = Call(s.op, ins, running, right, stream, errorCode);
        }
        if (errorCode != 0) {
            outcome = Outcome::failed;
            return 0;
        }
        if (!Finite(value)) {
            // A value such as the infinity of ARCTANH(1): the rest runs step by step, from the
            // stream.
            for (int k = 0; k < kRegisters; ++k) {
                const std::int32_t slot = held_[index][std::size_t(k)];
                if (slot >= 0) {
                    stream[slot] = parked[k];
                }
            }
            stream[ins.targetSlot] = value;
            next = index + 1;
            outcome = Outcome::goOn;
            return 0;
        }
        running = value;
        r1 = Registers >= 1 && (s.used & 1) ? Extended(parked[0]) : 0;
        r2 = Registers >= 2 && (s.used & 2) ? Extended(parked[1]) : 0;
        r3 = Registers >= 3 && (s.used & 4) ? Extended(parked[2]) : 0;
        ++i;
    }
}

#undef FAST_FROM_CASES
#undef FAST_NEEDS
