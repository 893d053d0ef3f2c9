#pragma once
// The points a kernel iterates and where their answers go, and the plain loop that takes them
// one at a time: what every escape kernel builds on, and what each hands the points to that it
// does not take into its own loop.

#include <atomic>
#include <cstdint>

#include "../expr/extended.h"

// Where the points come from and their answers go. The kernel calls these on its own thread,
// one call at a time.
class EscapePoints {
  public:
    virtual ~EscapePoints() = default;
    // The next point and an id for it; false when there is none (the kernel then finishes the
    // points it holds and returns).
    virtual bool next(Extended& x, Extended& y, std::int64_t& id) = 0;
    // The palette index of point id, exactly as EscapeIndex gives it.
    virtual void finish(std::int64_t id, std::int32_t index) = 0;
    // For tests of the AVX-512 and paired kernels: called before finish for a point that the
    // kernel iterated itself (not handed to EscapeIndex), with the number of steps it took and
    // the value of z after them.
    virtual void trace(std::int64_t /*id*/, std::int32_t /*steps*/, Extended /*zr*/,
                       Extended /*zi*/) {}
    // True when the points want dz/dc (1 at the start, dz <- 2 z dz + 1 before each step) of the
    // escapes: the AVX-512 kernel then carries it beside z and calls traceDerivative. The other
    // kernels never do.
    virtual bool wantsDerivative() const { return false; }
    // Called before trace, with dz/dc after the point's steps, for a point that the kernel
    // iterated itself and whose derivative it trusts (carried in double in the lanes, it is
    // within a relative 2^-53 per step of the 80-bit one); a point traced without it needs its
    // derivative from another loop.
    virtual void traceDerivative(std::int64_t /*id*/, Extended /*dr*/, Extended /*di*/) {}
};

// The plain x87 loop, EscapeIndex one point at a time: the kernels' way with the points they do
// not take into their own loops.
bool IterateEscapesOneByOne(EscapePoints& points, std::int32_t maxIterations, Extended limit,
                            const std::atomic<bool>& stop);
