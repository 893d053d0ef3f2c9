#pragma once
// Floating-point faults in the view's own arithmetic (navigation, zoom): an invalid operation, a
// division by zero or an overflow ends the handler with FloatingPointError, whose text ("Floating
// point overflow", ...) the general error report shows, instead of storing INF or NaN in the view.
//
// Use: construct a ViewFaultCheck (it clears the fault flags), compute the new values into
// locals, call Check(locals...) and assign them to the view only after it returned. Check throws
// if any operation since the construction (or the last Check) faulted, so a value whose
// computation faulted is never stored and the values stored before it stay as they are.

#include "../expr/extended.h"
#include "../expr/fpuflags.h"
#include "../expr/newparserdata.h"

class ViewFaultCheck {
  public:
    ViewFaultCheck() { fpu::Clear(); }

    // Ties the values to this point, so that the compiler cannot move their arithmetic past the
    // reading of the flags, then throws FloatingPointError for a fault raised since the last
    // clear. Underflow and inexact results are no faults.
    template <class... Values>
    void Check(Values&... values) {
        (fpu::Pin(values), ...);
        fpu::ThrowIfRaised();
    }
};
