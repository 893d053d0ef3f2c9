#pragma once
// The escape-time loop emulated bit for bit in AVX-512 integer lanes (F, CD, DQ, BW, VL,
// VBMI2). Only this unit is compiled for AVX-512, function by function; callers must check
// Avx512KernelRuns first. Use it through IterateEscapes (escape_kernel.h).

#include <atomic>
#include <cstdint>

#include "escape_points.h"

// True when this build contains the kernel and the processor (and the system) supports every
// instruction it uses.
bool Avx512KernelRuns();

// IterateEscapes with the AVX-512 kernel. Points it cannot iterate exactly in its lanes, and
// every point when the limit or the floating-point environment is one it cannot handle, go to
// EscapeIndex. When the points want the derivative, the lanes carry dz/dc in double beside z
// (the first steps and each lane's flagged steps take it in 80 bits) and hand it to
// traceDerivative where both its parts stayed below 1e300 in magnitude.
bool IterateEscapesAvx512(EscapePoints& points, std::int32_t maxIterations, Extended limit,
                          const std::atomic<bool>& stop);

// For tests: the magnitude of dz/dc's parts from which runs started afterwards no longer trust
// a lane's derivative (1e300 unless changed), so that the way of the points it leaves to the
// plain loop can be tried on ordinary views. An escaping point has |dz/dc| below about
// 2 |z| ln|z| over its distance to the set, and lanes hold |z| < 2^401: only a point closer
// than about 1e-177 to the set passes 1e300, which no view meets but by chance.
void SetAvx512DerivativeBound(double bound);

// The single operations of the emulation, for tests: eight at a time, on normal operands
// whose biased exponents lie within 16383 +- 400. The x87 results they must equal are a + b,
// a * b, (a * 2) * b, a * a, |a| - |b|. flagged[k] is set where the kernel would not trust the
// lane's result and redoes the step with the x87 unit instead; out[k] is then meaningless.
enum class Avx512Operation { Add, Multiply, MultiplyTwice, Square, SubtractMagnitudes };
void Avx512Operate(Avx512Operation operation, const Extended a[8], const Extended b[8],
                   Extended out[8], bool flagged[8]);
