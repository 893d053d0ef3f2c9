/*
 * Turns the text of a formula into a list of instructions over one array of extended values, and
 * runs that list for each new set of variable values. The variables take the first slots of the
 * array; constants, function states and results are appended behind them, so a slot number stays
 * good while the array grows. Construction scans the text into tokens, checks their order and
 * reduces them to one operand, asking the user for another text until this works. Evaluation
 * prefers the fast run and leaves the rest, or all of it, to a plain loop over the same
 * instructions. Failed evaluations are counted and reported once, at the end.
 */
#include "newparser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fpuflags.h"

namespace {

constexpr Extended kPi = 3.14159265358979323846264338327950288L;
constexpr Extended kE = 2.71828182845904523536028747135266250L;

const char* const kMissingOperand = "Missing number or operator, as in 2 3, 2+ or ()";
// The number in this text has to agree with maxTokens, which CheckSyntax compares with.
const char* const kTooLong =
    "Formula too long: at most 20000 numbers, names, operators and brackets";

// Relies on the five operator kinds lying next to each other, with elPower first and elMinus last;
// a kind inserted between them would count as an operator.
bool IsOperator(std::uint8_t kind) {
    return kind >= elPower && kind <= elMinus;
}
bool IsSign(std::uint8_t kind) {
    return kind == elPlus || kind == elMinus;
}
// A function token is its own opening bracket: one ")" closes it, and CheckSyntax counts it as one
// level. The names in the function tables must therefore include their "(".
bool IsOpener(std::uint8_t kind) {
    return kind == elOpen || kind == elFunction || kind == elMemFunction;
}
bool IsOperand(std::uint8_t kind) {
    return kind == elValue || kind == elConstant;
}

// The same test on the bytes: the exponent of an infinity or NaN is all ones.
bool FiniteBits(const Extended& x) {
    // An 80-bit value holds its mantissa in the low eight bytes, with sign and exponent in the
    // next two. The mask drops the sign: 1.0 has 0x3FFF there and passes, minus infinity has
    // 0xFFFF, which masks to 0x7FFF and fails.
    std::uint16_t signAndExponent;
    std::memcpy(&signAndExponent, reinterpret_cast<const char*>(&x) + 8, sizeof signAndExponent);
    return (signAndExponent & 0x7FFF) != 0x7FFF;
}

// Only "a" to "z": the result must not depend on the locale.
std::string UpperCase(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = char(c - 'a' + 'A');
        }
    }
    return text;
}

// These four wrap the bare operators so that they can be template arguments, with the same
// signature as PowerValue.
Extended Add(Extended a, Extended b) {
    return a + b;
}
Extended Subtract(Extended a, Extended b) {
    return a - b;
}
Extended Multiply(Extended a, Extended b) {
    return a * b;
}
Extended Divide(Extended a, Extended b) {
    return a / b;
}

// Runs F with the fault flags cleared before and left for the caller to read after.
template <Extended (*F)(Extended, Extended)>
Extended Watched(Extended left, Extended right) {
    // The order matters: a flag left by earlier work would be blamed on F, and without the pins
    // the compiler could compute F before the clear or after the caller's read.
    fpu::Clear();
    fpu::Pin(left);
    fpu::Pin(right);
    Extended r = F(left, right);
    fpu::Pin(r);
    return r;
}

// A fault is reported through errorCode, and 0 is returned in place of the infinity or NaN;
// without a fault errorCode is left as it was. With Divide, 1/0 raises division by zero, so the
// caller gets ecDivide and 0.
template <std::int32_t Code, Extended (*F)(Extended, Extended)>
Extended GuardedOperator(std::int32_t& errorCode, Extended left, Extended right) {
    Extended r = Watched<F>(left, right);
    if (fpu::Raised()) {
        errorCode = Code;
        return 0;
    }
    return r;
}

// Has no error code of its own: a fault leaves as a FloatingPointError, which RunPlain turns into
// ecUnknown.
template <Extended (*F)(Extended, Extended)>
Extended UnguardedOperator(Extended left, Extended right) {
    Extended r = Watched<F>(left, right);
    fpu::ThrowIfRaised();
    return r;
}

// Call it with an operator kind only, as Compile does after IsOperator; the default branch stands
// for elMinus.
TBinaryFunction OperatorRoutine(std::uint8_t kind) {
    switch (kind) {
        case elPower:
            return OpPower;
        case elMultiply:
            return OpMultiply;
        case elDivide:
            return OpDivide;
        case elPlus:
            return OpAdd;
        default:
            return OpSubtract;
    }
}

}  // namespace

Extended OpPower(std::int32_t& errorCode, Extended left, Extended right) {
    return GuardedOperator<ecPower, PowerValue>(errorCode, left, right);
}
Extended OpMultiply(std::int32_t& errorCode, Extended left, Extended right) {
    return GuardedOperator<ecMultiply, Multiply>(errorCode, left, right);
}
Extended OpDivide(std::int32_t& errorCode, Extended left, Extended right) {
    return GuardedOperator<ecDivide, Divide>(errorCode, left, right);
}
// The code parameter is there to fit TBinaryFunction; a fault in a sum or difference is thrown
// instead.
Extended OpAdd(std::int32_t&, Extended left, Extended right) {
    return UnguardedOperator<Add>(left, right);
}
Extended OpSubtract(std::int32_t&, Extended left, Extended right) {
    return UnguardedOperator<Subtract>(left, right);
}
// Changing the sign cannot fault, so the flags are neither cleared nor read.
Extended OpNegate(std::int32_t&, Extended x) {
    return -x;
}

// ---------------------------------------------------------------------------------------------
// Construction

Tparser::Tparser(const std::string& text, const TStringDynArray& names)
    : Tparser(text, names, CurrentUserPrompt()) {}

// Names and formula are both put in upper case, so they match whatever case the user types. The
// variables' slots must exist before the first Attempt, because Tokenize appends constants behind
// them and takes a variable's index as its slot.
Tparser::Tparser(const std::string& text, const TStringDynArray& names, UserPrompt& prompt)
    : prompt_(prompt) {
    variableCount = std::int32_t(names.size());
    for (const std::string& name : names) {
        variableNames.push_back(UpperCase(name));
    }
    valueStream.assign(names.size(), 0);
    formula = text.empty() ? "0" : UpperCase(text);
    std::string message;
    // Constants of a failed attempt stay in valueStream; the next text gets new slots behind them.
    while (!Attempt(message)) {
        corrected = true;
        formula =
            UpperCase(prompt_.InputBox("Wrong string, give correct string", message, formula));
    }
    // Build needs the final instructions and result slot. The list must not change afterwards,
    // since Evaluate uses an index returned by the fast run to continue in it.
    fast_.Build(instructions, valueStream, variableCount, resultSlot);
}

// Leaves the reason in message when it returns false. Compile has its own failure codes, and only
// the division by zero gets a text that names it.
bool Tparser::Attempt(std::string& message) {
    TElementDynarray tokens = Tokenize(formula);
    if (!CheckSyntax(tokens, message)) {
        return false;
    }
    std::int32_t result = Compile(tokens);
    if (result == compileDivideByZero) {
        message = ErrorName(ecDivideByConstantZero);
    } else if (result != 0) {
        message = kMissingOperand;
    }
    return result == 0;
}

// Appending may move the array, so take a pointer or reference into valueStream only after the
// last call; slot numbers remain valid.
std::int32_t Tparser::AddValueSlot(Extended value) {
    valueStream.push_back(value);
    return std::int32_t(valueStream.size() - 1);
}

// Positions count from 1: in "2*SIN(X)", "SIN(" starts at 3. An empty pattern matches at any
// position, even outside the text. The range check comes before the subtraction of unsigned sizes,
// which could otherwise wrap around.
bool Tparser::StartsAt(const std::string& text, std::int32_t position, const std::string& pattern) {
    if (pattern.empty()) {
        return true;
    }
    if (position < 1 || std::size_t(position - 1) > text.size()) {
        return false;
    }
    std::size_t start = std::size_t(position - 1);
    return pattern.size() <= text.size() - start &&
           text.compare(start, pattern.size(), pattern) == 0;
}

// ---------------------------------------------------------------------------------------------
// Tokenizer and syntax check

TElementDynarray Tparser::Tokenize(const std::string& text) {
    TElementDynarray tokens;
    std::size_t i = 0;
    for (;;) {
        while (i < text.size() && text[i] == ' ') {
            ++i;
        }
        if (i >= text.size()) {
            // The second result of Tokenize: -1 means the whole text was read, otherwise it is the
            // position, from 1, of the unreadable character. It must be reset here, or a corrected
            // text would still be refused.
            stopPosition = -1;
            return tokens;
        }
        TElement token;
        if (!ScanToken(text, i, token)) {
            stopPosition = std::int32_t(i + 1);
            return tokens;
        }
        tokens.push_back(token);
    }
}

// One token at text[i], moving i past it; false (i unchanged) for an unreadable character.
bool Tparser::ScanToken(const std::string& text, std::size_t& i, TElement& token) {
    const char c = text[i];
    const std::int32_t position = std::int32_t(i + 1);
    if ((c >= '0' && c <= '9') || c == '.') {
        // The slot is reserved first and gets its value once the run of characters proves to be a
        // number.
        token = {elConstant, 0, AddValueSlot(0)};
        bool exponentOk;
        std::string_view run(text);
        run = run.substr(i, ScanNumberRun(run.substr(i), exponentOk));
        // An "E" without exponent digits ('2E', '2.5E+') has no value: the user is asked.
        if (!exponentOk) {
            return false;
        }
        valueStream[token.slot] = NumberRunValue(run);
        i += run.size();
        return true;
    }
    if (c >= 'A' && c <= 'Z') {
        // The order of the searches decides what a name means: functions first, in table order,
        // then variables, then PI and E. A variable called E therefore hides the constant.
        for (std::size_t f = 0; f < functions->size(); ++f) {
            if (StartsAt(text, position, (*functions)[f].name)) {
                token = {elFunction, std::int32_t(f), 0};
                i += (*functions)[f].name.size();
                return true;
            }
        }
        for (std::size_t f = 0; f < memFunctionTable.size(); ++f) {
            if (StartsAt(text, position, memFunctionTable[f].name)) {
                token = {elMemFunction, std::int32_t(f), 0};
                i += memFunctionTable[f].name.size();
                return true;
            }
        }
        // The longest variable name wins; of equally long ones the first. An empty name never
        // matches.
        std::size_t best = 0, bestLength = 0;
        for (std::size_t v = 0; v < variableNames.size(); ++v) {
            const std::string& name = variableNames[v];
            if (name.size() > bestLength && StartsAt(text, position, name)) {
                best = v;
                bestLength = name.size();
            }
        }
        if (bestLength > 0) {
            token = {elValue, 0, std::int32_t(best)};
            i += bestLength;
            return true;
        }
        if (c == 'P' && i + 1 < text.size() && text[i + 1] == 'I') {
            token = {elConstant, 0, AddValueSlot(kPi)};
            i += 2;
            return true;
        }
        if (c == 'E') {
            token = {elConstant, 0, AddValueSlot(kE)};
            i += 1;
            return true;
        }
        return false;
    }
    // Both arrays must keep the same order. The loop runs over the kinds, one byte each, so it
    // does not reach the zero that ends kSingles.
    static constexpr char kSingles[] = "()^*/+-";
    static constexpr std::uint8_t kSingleKinds[] = {elOpen,   elClose, elPower, elMultiply,
                                                    elDivide, elPlus,  elMinus};
    for (std::size_t s = 0; s < sizeof kSingleKinds; ++s) {
        if (c == kSingles[s]) {
            token = {kSingleKinds[s], 0, 0};
            i += 1;
            return true;
        }
    }
    return false;
}

// The checks go from specific to general, so that the user sees the most telling message: "2++3"
// is caught by the operator test, "2 3" only by the last loop. An empty token list passes, and
// Compile gives it the value 0.
bool Tparser::CheckSyntax(const TElementDynarray& tokens, std::string& message) const {
    if (stopPosition >= 0) {
        std::size_t from = std::min(std::size_t(std::max(stopPosition, 1) - 1), formula.size());
        message = "Unable to read " + formula.substr(from);
        return false;
    }
    std::int64_t balance = 0;
    for (const TElement& t : tokens) {
        balance += IsOpener(t.kind) ? 1 : (t.kind == elClose ? -1 : 0);
    }
    if (balance != 0) {
        message = "Missing or to many ) or ( ";
        return false;
    }
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        // This also refuses a sign after another operator: "2*-3" has to be written "2*(-3)".
        if (IsOperator(tokens[i - 1].kind) && IsOperator(tokens[i].kind)) {
            message = "To many arithmetic signs after each other ++ or +/";
            return false;
        }
    }
    if (tokens.size() > maxTokens) {
        message = kTooLong;
        return false;
    }
    // Operands and operators must alternate, a sign may only open the formula or a bracket, and
    // no ")" may come before its "(". The compiler's reduction rules presume all of this.
    bool wantOperand = true, atOpening = true;
    std::int64_t depth = 0;
    for (const TElement& t : tokens) {
        bool ok;
        if (wantOperand) {
            ok = IsOperand(t.kind) || IsOpener(t.kind) || (atOpening && IsSign(t.kind));
            // Only an operand satisfies the want; after an opener or a sign it goes on. In "(-X)"
            // the bracket sets atOpening, which admits the minus, and X then makes an operator or
            // ")" due. In "()" the ")" comes while an operand is wanted and is refused.
            wantOperand = !IsOperand(t.kind);
        } else {
            ok = IsOperator(t.kind) || t.kind == elClose;
            wantOperand = IsOperator(t.kind);
        }
        depth += IsOpener(t.kind) ? 1 : (t.kind == elClose ? -1 : 0);
        atOpening = IsOpener(t.kind);
        // The total balance misses a wrong order: "2)+(3" sums to 0, but depth is -1 at its ")".
        if (!ok || depth < 0) {
            message = kMissingOperand;
            return false;
        }
    }
    if (wantOperand && !tokens.empty()) {
        message = kMissingOperand;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Compiler

std::int32_t Tparser::AddInstruction(const Tinstructie& instruction) {
    instructions.push_back(instruction);
    return std::int32_t(instructions.size() - 1);
}

// Does nothing once errorCode is set, so callers must zero it before they start. Used both by the
// plain loop and by Compile, to work out constants.
void Tparser::ExecuteInstruction(const Tinstructie& ins) {
    if (errorCode != 0) {
        return;
    }
    Extended* v = valueStream.data();
    switch (ins.kind) {
        case ikUnary:
            v[ins.targetSlot] = ins.routine.unary(errorCode, v[ins.firstSlot]);
            break;
        case ikBinary:
            v[ins.targetSlot] = ins.routine.binary(errorCode, v[ins.firstSlot], v[ins.secondSlot]);
            break;
        case ikMemFunction:
            // The second slot belongs to this one instruction, so two uses of the same function in
            // a formula do not share it.
            v[ins.targetSlot] = ins.routine.mem(v[ins.secondSlot], errorCode, v[ins.firstSlot]);
            break;
        default:
            break;
    }
}

// Rewrites division by a constant as multiplication by its reciprocal: in "X/4+1" the 4 becomes
// 0.25 and "/" becomes "*". ChooseRange depends on it, as it joins constant factors first: "X/2*3"
// must become X*0.5*3 and then X*1.5, for joining 2*3 behind a "/" would give X/6. A divisor that
// is the last token is left alone, having no factor behind it.
std::int32_t Tparser::FoldReciprocals(TElementDynarray& tokens) {
    std::int32_t result = 0;
    for (std::size_t i = 1; i + 2 < tokens.size(); ++i) {
        const TElement& divisor = tokens[i + 1];
        // A divisor that is the base of a power has to wait: "X/2^3+1" is X/8+1, so the power is
        // reduced first and a later pass inverts the 8.
        if (tokens[i].kind != elDivide || divisor.kind != elConstant ||
            tokens[i + 2].kind == elPower || std::size_t(divisor.slot) >= valueStream.size()) {
            continue;
        }
        fpu::Clear();
        Extended reciprocal = valueStream[divisor.slot];
        fpu::Pin(reciprocal);
        reciprocal = 1 / reciprocal;
        fpu::Pin(reciprocal);
        if (fpu::Raised()) {
            result = compileDivideByZero;
        } else {
            tokens[i].kind = elMultiply;
            // Overwriting is possible because each constant token has a slot to itself. The
            // changed operator keeps later passes from inverting it again.
            valueStream[divisor.slot] = reciprocal;
        }
    }
    return result;
}

// Finds the tokens to reduce next, first and last inclusive, by narrowing the range until at most
// three remain: innermost bracket, power, leading sign, product, sum. It expects at least two
// tokens that passed CheckSyntax.
void Tparser::ChooseRange(const TElementDynarray& tokens, std::int32_t& first,
                          std::int32_t& last) const {
    const std::int32_t count = std::int32_t(tokens.size());
    first = 0;
    last = count - 1;
    auto chosen = [&] { return last - first < 3; };
    auto kind = [&](std::int32_t i) { return tokens[std::size_t(i)].kind; };
    if (chosen()) {
        return;
    }
    // The innermost bracket: between the last opener before the first ")" and that ")".
    std::int32_t opener = -1;
    // The first ")" closes an innermost bracket, so nothing between it and the last opener is an
    // opener. "(2+X)*3" gives the range 2+X.
    for (std::int32_t i = 0; i < count; ++i) {
        if (IsOpener(kind(i))) {
            opener = i;
        } else if (kind(i) == elClose) {
            if (opener >= 0) {
                first = opener + 1;
                last = i - 1;
                if (last - first < 1) {  // a single token keeps its brackets
                    first = opener;
                    last = i;
                }
            }
            break;
        }
    }
    if (chosen()) {
        return;
    }
    // Powers bind tightest and group from the right.
    for (std::int32_t i = last; i >= first; --i) {
        if (kind(i) == elPower) {
            first = std::max(first, i - 1);
            last = std::min(last, i + 1);
            break;
        }
    }
    // A leading sign takes just the operand after it, as brackets and powers in this range are
    // gone by now.
    if (IsSign(kind(first))) {
        last = first + 1;
        return;
    }
    if (chosen()) {
        return;
    }
    // Narrows the range to the leftmost accepted operator and its two neighbours. The range
    // alternates operands and operators here, so i-1 and i+1 stay inside it.
    auto pick = [&](auto accepts) {
        for (std::int32_t i = first + 1; i < last; ++i) {
            if (accepts(i)) {
                first = i - 1;
                last = i + 1;
                return true;
            }
        }
        return false;
    };
    auto constants = [&](std::int32_t i) {
        return kind(i - 1) == elConstant && kind(i + 1) == elConstant;
    };
    // Two constant factors are joined first, wherever they stand, so that the product is computed
    // once at compile time; the other products and quotients follow from left to right.
    if (pick([&](std::int32_t i) { return kind(i) == elMultiply && constants(i); }) ||
        pick([&](std::int32_t i) { return kind(i) == elMultiply || kind(i) == elDivide; }) ||
        pick([&](std::int32_t i) {
            // Constants after a minus must not be joined: in "X-2+3", adding 2 and 3 first would
            // give X-5 instead of X+1.
            return IsSign(kind(i)) && constants(i) && !(i >= 2 && kind(i - 2) == elMinus);
        })) {
        return;
    }
    // Only sums are left, and the leftmost goes first.
    last = first + 2;
}

// Each pass replaces two or three tokens by one operand, so the loop ends, and an instruction is
// added only after those that compute its operands. With X in slot 0, "2*3+X" puts 2 and 3 in
// slots 1 and 2, folds 6 into slot 3 and leaves one addition with its result in slot 4. The tokens
// are used up; the return value is 0 or a failure code.
std::int32_t Tparser::Compile(TElementDynarray& tokens) {
    // A text of blanks only has no token: its value is 0, as for the empty text.
    if (tokens.empty()) {
        tokens.push_back({elConstant, 0, AddValueSlot(0)});
    }
    auto operand = [&](const TElement& t) {
        return IsOperand(t.kind) && t.slot >= 0 && std::size_t(t.slot) < valueStream.size();
    };
    std::int32_t result = 0;
    while (tokens.size() >= 2 && result == 0) {
        result = FoldReciprocals(tokens);
        std::int32_t first, last;
        ChooseRange(tokens, first, last);
        const TElement* range = tokens.data() + first;
        TElement replacement;
        if (last - first == 2 && range[0].kind == elOpen && operand(range[1]) &&
            range[2].kind == elClose) {
            // Brackets around one operand vanish without an instruction. A function's opener has
            // another kind and does not come here.
            replacement = range[1];
        } else if (last - first == 2) {
            const TElement &a = range[0], &m = range[1], &c = range[2];
            Tinstructie ins;
            if (operand(a) && IsOperator(m.kind) && operand(c)) {
                ins.kind = ikBinary;
                ins.firstSlot = a.slot;
                ins.secondSlot = c.slot;
                ins.routine.binary = OperatorRoutine(m.kind);
            } else if (a.kind == elFunction && operand(m) && c.kind == elClose &&
                       std::size_t(a.functionIndex) < functions->size()) {
                ins.kind = ikUnary;
                ins.firstSlot = m.slot;
                ins.routine.unary = (*functions)[std::size_t(a.functionIndex)].func;
            } else if (a.kind == elMemFunction && operand(m) && c.kind == elClose &&
                       std::size_t(a.functionIndex) < memFunctionTable.size()) {
                ins.kind = ikMemFunction;
                ins.firstSlot = m.slot;
                // A slot for the function's state, starting at 0 and apart from the result's slot.
                ins.secondSlot = AddValueSlot(0);
                ins.routine.mem = memFunctionTable[std::size_t(a.functionIndex)].func;
            } else {
                result = compileMalformed;
                break;
            }
            ins.targetSlot = AddValueSlot(0);
            // Stateful functions and the two random ones must run at every evaluation.
            const bool runsAlways =
                a.kind == elMemFunction || (a.kind == elFunction && a.functionIndex <= 1);
            // For an operator both sides must be constant; for a function m is the argument. The
            // test on functionIndex ties this to the table: its first two entries must remain the
            // random functions, or their value would be fixed at compile time.
            const bool folds = (a.kind == elConstant && c.kind == elConstant) ||
                               (m.kind == elConstant && !runsAlways);
            replacement = {folds ? elConstant : elValue, 0, ins.targetSlot};
            if (folds) {
                // The value is computed now and stays in its slot for good, so no instruction is
                // added.
                ExecuteInstruction(ins);
            }
            // A fold that fails would fail at every evaluation too: it stays an instruction, so
            // that each evaluation fails with its code and the report names it.
            if (folds && errorCode != 0) {
                // Left set, the code would make ExecuteInstruction skip every later fold. "5/0"
                // comes this way, and as an elValue its result is not folded into anything else.
                errorCode = 0;
                replacement.kind = elValue;
            }
            if (replacement.kind == elValue) {
                AddInstruction(ins);
            }
        } else if (last - first == 1 && IsSign(range[0].kind) && operand(range[1])) {
            // A plus just disappears. A minus changes a constant in its own slot, but a variable
            // or result may not be overwritten, so it gets an instruction with a new slot.
            replacement = range[1];
            if (range[0].kind == elMinus && replacement.kind == elConstant) {
                valueStream[replacement.slot] = -valueStream[replacement.slot];
            } else if (range[0].kind == elMinus) {
                Tinstructie ins;
                ins.kind = ikUnary;
                ins.firstSlot = replacement.slot;
                ins.targetSlot = AddValueSlot(0);
                ins.routine.unary = OpNegate;
                AddInstruction(ins);
                replacement = {elValue, 0, ins.targetSlot};
            }
        } else {
            result = compileMalformed;
            break;
        }
        tokens[std::size_t(first)] = replacement;
        tokens.erase(tokens.begin() + first + 1, tokens.begin() + last + 1);
    }
    if (result == 0 && !(tokens.size() == 1 && operand(tokens[0]))) {
        result = compileMalformed;
    }
    // For the formula "X" there is no instruction, and this is the variable's own slot.
    resultSlot = result == 0 ? tokens[0].slot : -1;
    if (result != 0) {
        // The next attempt must start with an empty list.
        instructions.clear();
    }
    tokens.clear();
    return result;
}

// ---------------------------------------------------------------------------------------------
// Evaluation

// Copies the given values into the variables' slots, as bytes: the x87 unit is slow to store
// 80-bit values and to read them back. Returns where the variables are best read from: the
// caller's copy when it holds them all, as it was written before ours.
inline const Extended* Tparser::TakeValues(const TExtendedDynArray& values, bool& finite) {
    Extended* v = valueStream.data();
    const std::size_t count = std::size_t(variableCount);
    const Extended* given = values.data();
    bool allFinite = true;
    // Values beyond the number of variables are ignored.
    if (values.size() >= count) {
        for (std::size_t i = 0; i < count; ++i) {
            std::memcpy(&v[i], &given[i], sizeof(Extended));
            allFinite &= FiniteBits(given[i]);
        }
        finite = allFinite;
        return given;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // A variable without a given value keeps the one from the previous evaluation, or the 0 it
        // was created with, and that value is tested for finiteness too.
        if (i < values.size()) {
            std::memcpy(&v[i], &given[i], sizeof(Extended));
        }
        allFinite &= FiniteBits(v[i]);
    }
    finite = allFinite;
    return v;
}

// Returns 0 when the evaluation fails; RunPlain does the counting in every case. When the fast run
// stops early without an error, next tells RunPlain where to go on; when it cannot be used, next
// is still 0 and all instructions run there.
Extended Tparser::Evaluate(const TExtendedDynArray& values) {
    errorCode = 0;
    bool finite;
    const Extended* inputs = TakeValues(values, finite);
    std::size_t next = 0;
    // The fast run detects a fault by a result that is not finite, which proves nothing if an
    // input already was not.
    if (finite && fast_.Usable()) {
        FastRun::Outcome outcome;
        const Extended result =
            fast_.Run(instructions, inputs, valueStream.data(), errorCode, outcome, next);
        if (outcome == FastRun::Outcome::done) {
            return result;
        }
        if (outcome == FastRun::Outcome::failed) {
            // Nothing is left to run, but RunPlain must still record the error.
            next = instructions.size();
        }
    }
    return RunPlain(next, inputs);
}

// The same evaluation without the fast run. Whether the inputs are finite does not matter here, as
// the routines check the flags themselves.
Extended Tparser::EvaluatePlain(const TExtendedDynArray& values) {
    errorCode = 0;
    bool finite;
    return RunPlain(0, TakeValues(values, finite));
}

// Runs the instructions from index next on, step by step, and ends the evaluation.
Extended Tparser::RunPlain(std::size_t next, const Extended* inputs) {
    try {
        for (std::size_t i = next; i < instructions.size() && errorCode == 0; ++i) {
            ExecuteInstruction(instructions[i]);
        }
    } catch (const FloatingPointError&) {
        errorCode = ecUnknown;
    }
    if (errorCode > 0) {
        ++errorCount;
        lastError = errorCode;
        return 0;
    }
    // A result that is a variable is read from where TakeValues said, not from the fresh copy.
    return resultSlot < variableCount ? inputs[resultSlot] : valueStream[resultSlot];
}

// Reports at most once. The mark is set before the message box, so if that throws, the destructor
// does not report again.
void Tparser::Destroy() {
    if (reported_) {
        return;
    }
    reported_ = true;
    if (errorCount > 0) {
        prompt_.MessageBox(
            std::to_string(errorCount) + " errors in calculations of <  " + formula + "  >",
            "last error in instruction   " + ErrorName(lastError));
    }
}

// A destructor cannot pass an exception on; Destroy called first can.
Tparser::~Tparser() {
    try {
        Destroy();
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------
// Numeric fields

Extended EvalReal(const std::string& text) {
    return EvalReal(text, CurrentUserPrompt());
}

// A plain number needs no parser. Otherwise the parser has no variables, so a name that is no
// function or constant makes it ask the user. Destroy is called here so that an exception from the
// report reaches the caller, which the destructor would swallow.
Extended EvalReal(const std::string& text, UserPrompt& prompt) {
    Extended value;
    if (ReadPlainNumber(text, value)) {
        return value;
    }
    Tparser parser(text, {}, prompt);
    value = parser.Evaluate({});
    parser.Destroy();
    return value;
}

std::int32_t EvalInteger(const std::string& text) {
    return EvalInteger(text, CurrentUserPrompt());
}

// Rounds half to even, so 2.5 gives 2 and 3.5 gives 4, and throws FloatingPointError when the
// value does not fit 64 bits.
std::int32_t EvalInteger(const std::string& text, UserPrompt& prompt) {
    Extended value = EvalReal(text, prompt);
    fpu::Clear();
    std::int64_t whole = fpu::RoundToInt64(value);
    fpu::ThrowIfRaised();
    // Keeps the low 32 bits: 4294967297 gives 1.
    return std::int32_t(std::uint32_t(std::uint64_t(whole)));
}
