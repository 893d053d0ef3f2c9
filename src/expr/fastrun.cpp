#include "fastrun.h"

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

// A step that calls out of the loop. SIN and COS of a finite value never fault, nor does "^"
// without a non-finite result; every other routine, and a function whose inline result was not
// finite, runs as ExecuteInstruction runs it.
[[gnu::noinline]] Extended Call(std::uint8_t op, const Tinstructie& ins, Extended a, Extended b,
                                Extended* stream, std::int32_t& errorCode);

enum Op : std::uint8_t {
    // Operators: a result that is not finite is their fault, with the code below.
    opAdd,
    opSubtract,
    opMultiply,
    opDivide,
    opWholePower,
    opReciprocalWholePower,
    opNegate,
    // Functions run inline: a result that is not finite sends them to their routine.
    opAbs,
    opSqr,
    opSqrt,
    // Steps that call out of the loop.
    opPower,
    opSin,
    opCos,
    opRoutine,
};
constexpr std::int32_t kOperatorCodes[] = {ecUnknown, ecUnknown, ecMultiply, ecDivide,
                                           ecPower,   ecPower,   ecUnknown};

enum Source : std::uint8_t { fromRunning, fromR1, fromR2, fromR3, fromInput, fromStream, fromConstant };
enum Keep : std::uint8_t { keepNone, keepR1, keepR2, keepR3, keepStream };

TPlainFunction Entry(const char* name) {
    for (const funktiedefinities& f : functionTable) {
        if (f.name == name) {
            return f.func;
        }
    }
    return nullptr;
}

}  // namespace

Extended PowerValue(Extended left, Extended right) {
    if (IsWhole(right)) {
        const std::uint32_t n = std::uint32_t(std::fabs(right));
        return right >= 0 ? WholePower(left, n) : ReciprocalWholePower(left, n);
    }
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

namespace {
Extended Call(std::uint8_t op, const Tinstructie& ins, Extended a, Extended b, Extended* stream,
              std::int32_t& errorCode) {
    Extended value;
    switch (op) {
        case opPower:
            value = PowerValue(a, b);
            if (!Finite(value)) {
                errorCode = ecPower;
            }
            return value;
        case opSin:
            value = std::sin(a);
            break;
        case opCos:
            value = std::cos(a);
            break;
        default:
            value = kNaN;
            break;
    }
    return Finite(value) ? value : CallRoutine(ins, stream, errorCode, a, b);
}
}  // namespace

void FastRun::Build(const TinstructieDynArray& instructions, const TExtendedDynArray& values,
                    std::int32_t variableCount, std::int32_t resultSlot) {
    steps_.clear();
    held_.clear();
    usable_ = !instructions.empty() && instructions.back().targetSlot == resultSlot;
    if (!usable_) {
        return;
    }
    static const TPlainFunction abs = Entry("ABS("), sqr = Entry("SQR("), sqrt = Entry("SQRT("),
                                sin = Entry("SIN("), cos = Entry("COS(");

    // The step that computes each slot, and the last step that reads it; -1 for none.
    std::vector<std::int32_t> producer(values.size(), -1), lastUse(values.size(), -1);
    auto operands = [](const Tinstructie& ins) {
        return ins.kind == ikBinary ? 2 : 1;
    };
    for (std::size_t i = 0; i < instructions.size(); ++i) {
        const Tinstructie& ins = instructions[i];
        producer[std::size_t(ins.targetSlot)] = std::int32_t(i);
        lastUse[std::size_t(ins.firstSlot)] = std::int32_t(i);
        if (operands(ins) == 2) {
            lastUse[std::size_t(ins.secondSlot)] = std::int32_t(i);
        }
    }
    auto isConstant = [&](std::int32_t slot) {
        return slot >= variableCount && producer[std::size_t(slot)] < 0;
    };

    std::array<std::int32_t, kRegisters> held;
    held.fill(-1);
    for (std::size_t i = 0; i < instructions.size(); ++i) {
        const Tinstructie& ins = instructions[i];
        Step step{opRoutine, fromRunning, fromRunning, keepNone, 0, 0, ins.targetSlot, 0, 0};
        bool constantTaken = false;
        auto source = [&](std::int32_t slot, std::uint8_t& from, std::int32_t& where) {
            where = slot;
            if (i > 0 && slot == instructions[i - 1].targetSlot) {
                from = fromRunning;
                return;
            }
            for (int k = 0; k < kRegisters; ++k) {
                if (held[std::size_t(k)] == slot) {
                    from = std::uint8_t(fromR1 + k);
                    return;
                }
            }
            if (slot < variableCount) {
                from = fromInput;
                return;
            }
            const Extended value = values[std::size_t(slot)];
            if (isConstant(slot) && !Finite(value)) {
                usable_ = false;
            }
            if (isConstant(slot) && !constantTaken && Extended(double(value)) == value) {
                from = fromConstant;
                step.constant = double(value);
                constantTaken = true;
                return;
            }
            from = fromStream;
        };

        if (ins.kind == ikBinary) {
            const TBinaryFunction f = ins.routine.binary;
            step.op = f == OpAdd        ? opAdd
                      : f == OpSubtract ? opSubtract
                      : f == OpMultiply ? opMultiply
                      : f == OpDivide   ? opDivide
                      : f == OpPower    ? opPower
                                        : opRoutine;
            const Extended right = values[std::size_t(ins.secondSlot)];
            if (step.op == opPower && isConstant(ins.secondSlot) && IsWhole(right)) {
                step.op = right >= 0 ? opWholePower : opReciprocalWholePower;
                step.exponent = std::uint32_t(std::fabs(right));
            } else {
                source(ins.secondSlot, step.secondFrom, step.second);
            }
        } else if (ins.kind == ikUnary) {
            const TPlainFunction f = ins.routine.unary;
            step.op = f == OpNegate ? opNegate
                      : f == abs    ? opAbs
                      : f == sqr    ? opSqr
                      : f == sqrt   ? opSqrt
                      : f == sin    ? opSin
                      : f == cos    ? opCos
                                    : opRoutine;
        }
        source(ins.firstSlot, step.firstFrom, step.first);

        for (std::int32_t& slot : held) {
            if (slot >= 0 && lastUse[std::size_t(slot)] <= std::int32_t(i)) {
                slot = -1;
            }
        }
        // A result read later than by the next step waits in a free register, or else in the
        // stream.
        if (lastUse[std::size_t(ins.targetSlot)] > std::int32_t(i) + 1) {
            step.keep = keepStream;
            for (int k = 0; k < kRegisters; ++k) {
                if (held[std::size_t(k)] < 0) {
                    held[std::size_t(k)] = ins.targetSlot;
                    step.keep = std::uint8_t(keepR1 + k);
                    break;
                }
            }
        }
        steps_.push_back(step);
        held_.push_back(held);
    }
}

Extended FastRun::Run(const TinstructieDynArray& instructions, const Extended* inputs,
                      Extended* stream, std::int32_t& errorCode, Outcome& outcome,
                      std::size_t& next) const {
    const std::size_t count = steps_.size();
    // A call needs the x87 registers empty. The running value and the registers wait here
    // meanwhile, with the operands of the call; the inner loop, which calls nothing, keeps them
    // in registers.
    Extended parked[kRegisters + 3];
    Extended running = 0, r1 = 0, r2 = 0, r3 = 0;
    std::size_t i = 0;
    for (;;) {
        for (; i < count; ++i) {
            const Step& s = steps_[i];
            auto fetch = [&](std::uint8_t from, std::int32_t slot) -> Extended {
                switch (from) {
                    case fromRunning:
                        return running;
                    case fromR1:
                        return r1;
                    case fromR2:
                        return r2;
                    case fromR3:
                        return r3;
                    case fromInput:
                        return inputs[slot];
                    case fromStream:
                        return stream[slot];
                    default:
                        return s.constant;
                }
            };
            const Extended a = fetch(s.firstFrom, s.first);
            const Extended b = fetch(s.secondFrom, s.second);
            Extended value;
            switch (s.op) {
                case opAdd:
                    value = a + b;
                    break;
                case opSubtract:
                    value = a - b;
                    break;
                case opMultiply:
                    value = a * b;
                    break;
                case opDivide:
                    value = a / b;
                    break;
                case opWholePower:
                    value = WholePower(a, s.exponent);
                    break;
                case opReciprocalWholePower:
                    value = ReciprocalWholePower(a, s.exponent);
                    break;
                case opNegate:
                    value = -a;
                    break;
                case opAbs:
                    value = std::fabs(a);
                    break;
                case opSqr:
                    value = a * a;
                    break;
                case opSqrt:
                    value = std::sqrt(a);
                    break;
                default:
                    value = kNaN;  // calls out, below
                    break;
            }
            if (!Finite(value)) {
                if (s.op < opAbs) {
                    errorCode = kOperatorCodes[s.op];
                    outcome = Outcome::failed;
                    return 0;
                }
                parked[kRegisters + 1] = a;
                parked[kRegisters + 2] = b;
                break;
            }
            switch (s.keep) {
                case keepR1:
                    r1 = value;
                    break;
                case keepR2:
                    r2 = value;
                    break;
                case keepR3:
                    r3 = value;
                    break;
                case keepStream:
                    stream[s.target] = value;
                    break;
                default:
                    break;
            }
            running = value;
        }
        if (i == count) {
            outcome = Outcome::done;
            return running;
        }

        parked[0] = running;
        parked[1] = r1;
        parked[2] = r2;
        parked[3] = r3;
        const Step& s = steps_[i];
        const Extended value = Call(s.op, instructions[i], parked[kRegisters + 1],
                                    parked[kRegisters + 2], stream, errorCode);
        if (errorCode != 0) {
            outcome = Outcome::failed;
            return 0;
        }
        if (s.keep == keepStream) {
            stream[s.target] = value;
        } else if (s.keep != keepNone) {
            parked[s.keep] = value;
        }
        if (!Finite(value)) {
            for (int k = 0; k < kRegisters; ++k) {
                const std::int32_t slot = held_[i][std::size_t(k)];
                if (slot >= 0) {
                    stream[slot] = parked[k + 1];
                }
            }
            stream[s.target] = value;
            next = i + 1;
            outcome = Outcome::goOn;
            return 0;
        }
        running = value;
        r1 = parked[1];
        r2 = parked[2];
        r3 = parked[3];
        ++i;
    }
}
