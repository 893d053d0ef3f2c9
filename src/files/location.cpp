/*
 * Writes a view as "key = value" text and reads it back, from a text file or from a PNG picture
 * that carries the text. WriteLocation and ReadLocation mirror each other through Key and
 * kKeyNames. A centre or extent that needs more than an extended value travels as exact text
 * beside its rounded value, and an empty exact text means that the value alone counts.
 * ReadLocationFile and ReadFileBounded share InputFile, whose readInto stops at a given limit, and
 * MaxLocationBytes bounds what ReadLocation accepts. Bad input ends in a LocationError, with a
 * line number when one is to blame.
 */
#include "location.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "bigfloat.h"
#include "decimal.h"
#include "gradient.h"
#include "newparserdata.h"
#include "pngfile.h"
#include "safefile.h"

namespace {

constexpr std::string_view kHeader = "[Fravelo location]";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The order is shared by kKeyNames and the values in LongestLocationBytes, so a new key has to go
// to the same place in all three. ReadLocation also needs a case for it.
enum Key {
    kCenterX,
    kCenterY,
    kWidthX,
    kHeightY,
    kIterations,
    kLimit,
    kShift,
    // The colour settings: optional, so that a location without them reads as bands.
    kColouring,
    kGradient,
    kGradientStops,
    kCycle,
    kOffset,
    kShading,
    kSamples,
    kKeyCount
};
// The keys before kColouring have to be in a location; a key added in front of it becomes
// required, and locations without it are then refused.
constexpr int kRequiredKeys = kColouring;

// The command line's option names, in the order they are written.
constexpr std::array<std::string_view, kKeyCount> kKeyNames = {
    "center-x",  "center-y", "width-x",        "height-y", "iterations", "limit",   "shift",
    "colouring", "gradient", "gradient-stops", "cycle",    "offset",     "shading", "samples"};

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// 21 significant digits are enough to bring back the same 64-bit significand on reading. Trailing
// zeros are left out, so 0.5 is written "0.5".
std::string realText(Extended value) {
    std::array<char, 64> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::general, 21);
    return std::string(buffer.data(), result.ptr);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A plain number with at least one mantissa digit (the engine would also take "." and "E5"
// as 0, which in a data file can only be a mistake), finite and within range.
Extended readReal(std::string_view value, int line, std::string_view key) {
    // Drops one sign for the check alone: "-.5" goes on to ReadPlainNumber, while "--5" still has
    // a sign in front and is refused.
    std::string_view unsigned_ = value;
    if (!unsigned_.empty() && (unsigned_.front() == '+' || unsigned_.front() == '-')) {
        unsigned_.remove_prefix(1);
    }
    const bool digitFirst =
        !unsigned_.empty() &&
        (isDigit(unsigned_[0]) ||
         (unsigned_[0] == '.' && unsigned_.size() > 1 && isDigit(unsigned_[1])));
    Extended result = 0;
    bool plain = false;
    if (digitFirst) {
        try {
            plain = ReadPlainNumber(std::string(value), result);
        } catch (const FloatingPointError&) {
            throw LocationError(line, "the value of " + quoted(key) + " is out of range");
        }
    }
    if (!plain) {
        throw LocationError(line, "the value of " + quoted(key) + " is not a number");
    }
    return result;
}

// The significant digits of a plain number's text: from its first non-zero digit to the end of
// its significand, trailing zeros included.
std::size_t significantDigits(std::string_view text) {
    // For "-0.0120e7" the exponent is cut off first, and the digits from the 1 on, "120", count 3.
    // A text of zeros has no first digit; the loop then does not run and the result is 0.
    text = text.substr(0, text.find_first_of("eE"));
    const std::size_t first = text.find_first_of("123456789");
    std::size_t count = 0;
    for (std::size_t k = first; k < text.size(); ++k) {
        count += isDigit(text[k]);
    }
    return first == std::string_view::npos ? 0 : count;
}

// An ordinary centre has 21 significant digits; an exact centre is written with more, so that
// the reader can tell them apart.
constexpr std::size_t kExactDigits = 22;

// Fewer digits than kExactDigits give an empty text, which leaves the extended value alone to
// stand for the centre.
std::string exactText(std::string_view value) {
    return significantDigits(value) >= kExactDigits ? std::string(value) : std::string();
}

// Lengthens a short exact centre to 22 significant digits without changing its value, since
// exactText would otherwise drop it on reading. "0.5" gets 21 more zeros; "25e-3" becomes "25."
// with 20 zeros and then "e-3".
std::string paddedExact(const std::string& text) {
    const std::size_t digits = significantDigits(text);
    if (digits >= kExactDigits) {
        return text;
    }
    const std::size_t end = std::min(text.find_first_of("eE"), text.size());
    std::string significand = text.substr(0, end);
    if (significand.find('.') == std::string::npos) {
        significand += '.';
    }
    // A zero has no significant digit; its zeros only make it look like an exact centre.
    significand.append(kExactDigits - std::max<std::size_t>(digits, 1), '0');
    return significand + text.substr(end);
}

std::string doubleText(double value) {
    std::array<char, 64> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

double readDouble(std::string_view value, int line, std::string_view key) {
    double result = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), result);
    // The whole value has to be one number, so "1.5x" is refused; from_chars also accepts "inf"
    // and "nan", which the last test turns away.
    if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
        !std::isfinite(result)) {
        throw LocationError(line, "the value of " + quoted(key) + " is not a number");
    }
    return result;
}

std::string stopsText(const std::vector<GradientStop>& stops) {
    std::string text;
    for (const GradientStop& stop : stops) {
        std::array<char, 8> hex;
        std::snprintf(hex.data(), hex.size(), "%02x%02x%02x", RedOf(stop.colour),
                      GreenOf(stop.colour), BlueOf(stop.colour));
        text += (text.empty() ? "" : ", ") + doubleText(stop.position) + " #" + hex.data();
    }
    return text;
}

// "position #rrggbb" pairs separated by commas, positions from 0 to 1 in order.
std::vector<GradientStop> readStops(std::string_view value, int line, std::string_view key) {
    const auto bad = [&]() {
        return LocationError(line, "the value of " + quoted(key) +
                                       " is not a list of stops \"position #rrggbb\" in order "
                                       "from 0 to 1");
    };
    std::vector<GradientStop> stops;
    while (true) {
        const std::size_t comma = value.find(',');
        const std::string_view item = trimmed(value.substr(0, comma));
        const std::size_t hash = item.find('#');
        if (hash == std::string_view::npos || item.size() - hash != 7) {
            throw bad();
        }
        const std::string_view position = trimmed(item.substr(0, hash));
        double at = 0;
        const auto [end, error] =
            std::from_chars(position.data(), position.data() + position.size(), at);
        std::uint32_t rgb = 0;
        const auto [hexEnd, hexError] =
            std::from_chars(item.data() + hash + 1, item.data() + item.size(), rgb, 16);
        // Positions may repeat, which gives a sudden change of colour, but not fall. The range
        // test is written as a negation so that a "nan", which from_chars accepts, fails it too.
        if (position.empty() || error != std::errc() || end != position.data() + position.size() ||
            !(at >= 0 && at <= 1) || (!stops.empty() && at < stops.back().position) ||
            hexError != std::errc() || hexEnd != item.data() + item.size() ||
            item[hash + 1] == '+' || item[hash + 1] == '-') {
            throw bad();
        }
        if (stops.size() == kMaxGradientStops) {
            throw LocationError(line, "the value of " + quoted(key) + " has more than " +
                                          std::to_string(kMaxGradientStops) + " stops");
        }
        stops.push_back({at, MakeColour(rgb >> 16, rgb >> 8, rgb)});
        if (comma == std::string_view::npos) {
            return stops;
        }
        // After a comma another stop has to follow: in "0 #000000," the next item is empty, has no
        // '#' and is refused.
        value.remove_prefix(comma + 1);
    }
}

std::string shadingText(const ColourSettings& colours) {
    if (colours.distanceShading && colours.relief) {
        return "distance,relief";
    }
    return colours.distanceShading ? "distance" : colours.relief ? "relief" : "none";
}

std::int32_t readWhole(std::string_view value, int line, std::string_view key) {
    // from_chars takes a minus but no plus, so one plus is dropped by hand. "+-5" would then read
    // as -5, so its digits are emptied and it is refused.
    std::string_view digits = value;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') {
            digits = {};
        }
    }
    std::int32_t result = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), result);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        throw LocationError(line, "the value of " + quoted(key) +
                                      " is not a whole number from -2147483648 to 2147483647");
    }
    return result;
}

// The extent's text: its exact one below extended's range, else its 21 digits.
std::string extentText(Extended value, const std::string& exact) {
    return exact.empty() ? realText(value) : exact;
}

// The extent a location gives: its value and, below extended's range, its exact text.
void readExtent(std::string_view value, int line, std::string_view key, Extended& into,
                std::string& exact) {
    // readReal goes first: it refuses text that is no plain number before the exact reading sees
    // it, and gives the value that stays when no exact text is needed.
    into = readReal(value, line, key);
    try {
        exact = ExactExtent(value, into);
    } catch (const std::range_error&) {
        throw LocationError(line, "the value of " + quoted(key) + " is out of range");
    }
}

}  // namespace

// Returns an empty text when an extended value is enough, which is so for zero, for the normal
// range and for subnormals that lose no bits. Throws std::range_error below
// 2^kNarrowestExtentExponent. The text is read at 64 bits, the precision of an extended
// significand, so "exact" here means exact to that many bits.
std::string ExactExtentText(std::string_view text) {
    const BigFloat value = BigFloat::FromText(text, 64);
    const auto narrowest = [] {
        return std::range_error("The extent is narrower than 2^" +
                                std::to_string(kNarrowestExtentExponent));
    };
    if (value.isZero()) {
        // A zero, or a number below even MPFR's range.
        if (significantDigits(text) > 0) {
            throw narrowest();
        }
        return {};
    }
    const long exponent = mpfr_get_exp(value.get());  // |value| in [2^(e-1), 2^e)
    // MPFR and LDBL_MIN_EXP both give a value in [2^(e-1), 2^e) the exponent e, so this holds from
    // LDBL_MIN = 2^(LDBL_MIN_EXP-1) upwards, where an extended value has its full precision.
    if (exponent - 1 >= LDBL_MIN_EXP - 1) {
        return {};
    }
    if (exponent - 1 < kNarrowestExtentExponent) {
        throw narrowest();
    }
    // A subnormal extended value (as a location of an ordinary view carries one) stays one.
    if (BigFloat(value.toExtended(), 64) == value) {
        return {};
    }
    return value.toText();
}

std::string ExactExtent(std::string_view text, Extended& value) {
    std::string exact = ExactExtentText(text);
    if (!exact.empty()) {
        // The value is taken from the text that is kept, so that the pair agrees.
        value = BigFloat::FromText(exact, 64).toExtended();
    }
    return exact;
}

// An upper bound for what WriteLocation puts out, built from the longest value of each key. A
// change in how a value is written, or in its limits, has to be followed here, or ReadLocation
// could refuse a location that was just saved.
std::size_t LongestLocationBytes() {
    // The deepest view: a centre of the largest magnitude over the pixel step of the narrowest
    // extent on a picture of 2^32 pixels across, its text with MPFR's digit count for that
    // precision (which the shortest text never exceeds).
    const std::size_t centreDigits = std::max(
        mpfr_get_str_ndigits(10, CentrePrecisionBelow(LDBL_MAX, kNarrowestExtentExponent - 32)),
        kExactDigits);
    // A real value's longest text: a sign, the digits, a point and the exponent of the smallest
    // value ("e-4951"); the plain form "0.00000ddd" of values down to 1e-6 is as long.
    const std::size_t exponent =
        1 + std::to_string(int(std::floor(std::log10(LDBL_TRUE_MIN)))).size();
    // A sign, the digits, a point and the exponent: with the 6 characters of "e-4951", 21 digits
    // come to 29 characters.
    const auto real = [&](std::size_t digits) { return 1 + digits + 1 + exponent; };
    // An exact extent: the shortest text of a 64-bit value (at most 21 digits) with the
    // exponent of the narrowest ("e-120412").
    const std::size_t extent =
        1 + 21 + 1 + 2 +
        std::to_string(int(std::ceil(-kNarrowestExtentExponent * std::log10(2.0)))).size();
    const std::size_t whole = std::to_string(INT32_MIN).size();
    // The colour keys at their longest: the shortest text of a double, positive (a stop's
    // position, the cycle) or of either sign (the offset), and every stop of the largest
    // gradient ("position #rrggbb", separated by ", ").
    const std::size_t positive = doubleText(DBL_MIN).size();
    const std::size_t number = doubleText(-DBL_MIN).size();
    // A stop adds 8 characters for " #rrggbb" to its position, and the separators stand just
    // between stops: three stops have two.
    const std::size_t stops = kMaxGradientStops * (positive + 8) + (kMaxGradientStops - 1) * 2;
    // Indexed by Key. An extent takes the larger of two bounds: 29 characters in the ordinary form
    // against 1 + 21 + 1 + 2 + 6 = 31 for an exact one. The last entry is the single digit of the
    // samples, from 1 to 4.
    const std::array<std::size_t, kKeyCount> values = {real(centreDigits),
                                                       real(centreDigits),
                                                       std::max(real(21), extent),
                                                       std::max(real(21), extent),
                                                       whole,
                                                       real(21),
                                                       whole,
                                                       std::string_view("smooth").size(),
                                                       kMaxGradientNameBytes,
                                                       stops,
                                                       positive,
                                                       number,
                                                       std::string_view("distance,relief").size(),
                                                       1};
    std::size_t bytes = kHeader.size() + 1;
    for (int key = 0; key < kKeyCount; ++key) {
        bytes += kKeyNames[key].size() + std::string_view(" = ").size() + values[key] + 1;
    }
    return bytes;
}

std::size_t MaxLocationBytes() {
    // Twice the longest text leaves room for the comments, blank lines and spaces that
    // ReadLocation skips. The static keeps the sum from being worked out again on later calls.
    static const std::size_t bytes = 2 * LongestLocationBytes();
    return bytes;
}

LocationError::LocationError(int line, const std::string& reason)
    : std::runtime_error(line > 0 ? "Line " + std::to_string(line) + ": " + reason : reason),
      line_(line) {}

std::string WriteLocation(const ViewPlace& place) {
    std::string text(kHeader);
    text += '\n';
    auto add = [&](Key key, const std::string& value) {
        text += kKeyNames[key];
        text += " = ";
        text += value;
        text += '\n';
    };
    auto centre = [](Extended value, const std::string& exact) {
        // An exact centre is padded so that the reader recognises it; an ordinary one has at most
        // 21 digits and so stays below kExactDigits.
        return exact.empty() ? realText(value) : paddedExact(exact);
    };
    add(kCenterX, centre(place.centrumX, place.exactCentreX));
    add(kCenterY, centre(place.centrumY, place.exactCentreY));
    add(kWidthX, extentText(place.widthX, place.exactWidthX));
    add(kHeightY, extentText(place.heightY, place.exactHeightY));
    add(kIterations, std::to_string(place.maxIterations));
    add(kLimit, realText(place.limit));
    // A shift that is not set is written as 0, since the key is required.
    add(kShift, std::to_string(place.shift.value_or(0)));
    const ColourSettings& colours = place.colours;
    // Default colours are left out, so such a location has just the seven required keys.
    if (colours != ColourSettings{}) {
        add(kColouring, colours.colouring == Colouring::Smooth ? "smooth" : "bands");
        add(kGradient, colours.gradient.name);
        // The name alone is enough only when the built-in gradient of that name is equal in full.
        // An unknown name gives an empty optional, which differs from the gradient, so its stops
        // are written; so are those of a changed gradient that kept a built-in name.
        if (BuiltInGradient(colours.gradient.name) != colours.gradient) {
            add(kGradientStops, stopsText(StopsOf(colours.gradient)));
        }
        add(kCycle, doubleText(colours.cycle));
        add(kOffset, doubleText(colours.offset));
        add(kShading, shadingText(colours));
        add(kSamples, std::to_string(colours.samples));
    }
    return text;
}

ViewPlace ReadLocation(std::string_view text) {
    if (text.size() > MaxLocationBytes()) {
        throw LocationError(
            0, "The location is larger than " + std::to_string(MaxLocationBytes()) + " bytes");
    }
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        text.remove_prefix(kByteOrderMark.size());
    }
    ViewPlace place;
    place.shift = 0;
    std::array<bool, kKeyCount> seen{};
    // The line of the gradient key, kept for an error that can be found only after the loop.
    int gradientLine = 0;
    bool headerSeen = false;
    int line = 0;
    while (!text.empty()) {
        ++line;
        const std::size_t end = text.find('\n');
        std::string_view content = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!content.empty() && content.back() == '\r') {
            content.remove_suffix(1);
        }
        content = trimmed(content);
        // Just a '#' at the start of a line makes a comment; within a value it belongs to the
        // colours of the stops.
        if (content.empty() || content.front() == '#') {
            continue;
        }
        if (!headerSeen) {
            if (content != kHeader) {
                throw LocationError(line, "expected the header " + quoted(kHeader));
            }
            headerSeen = true;
            continue;
        }
        // The first '=' divides the line, so a gradient name may itself contain one.
        const std::size_t equals = content.find('=');
        if (equals == std::string_view::npos) {
            throw LocationError(line, "expected \"key = value\"");
        }
        const std::string_view name = trimmed(content.substr(0, equals));
        const std::string_view value = trimmed(content.substr(equals + 1));
        int key = 0;
        while (key < kKeyCount && kKeyNames[key] != name) {
            ++key;
        }
        if (key == kKeyCount) {
            throw LocationError(line, "unknown key " + quoted(name));
        }
        if (seen[key]) {
            throw LocationError(line, quoted(name) + " is given twice");
        }
        seen[key] = true;
        switch (key) {
            case kCenterX:
                // The text is used twice: rounded to an extended value and, when it has 22 or more
                // significant digits, kept as it stands.
                place.centrumX = readReal(value, line, name);
                place.exactCentreX = exactText(value);
                break;
            case kCenterY:
                place.centrumY = readReal(value, line, name);
                place.exactCentreY = exactText(value);
                break;
            case kWidthX:
                readExtent(value, line, name, place.widthX, place.exactWidthX);
                break;
            case kHeightY:
                readExtent(value, line, name, place.heightY, place.exactHeightY);
                break;
            case kIterations:
                place.maxIterations = readWhole(value, line, name);
                break;
            case kLimit:
                place.limit = readReal(value, line, name);
                break;
            case kShift:
                place.shift = readWhole(value, line, name);
                break;
            case kColouring:
                if (value != "bands" && value != "smooth") {
                    throw LocationError(
                        line, "the value of " + quoted(name) + " is not \"bands\" or \"smooth\"");
                }
                place.colours.colouring = value == "smooth" ? Colouring::Smooth : Colouring::Bands;
                break;
            case kGradient:
                if (value.size() > kMaxGradientNameBytes) {
                    throw LocationError(line, "the value of " + quoted(name) + " is longer than " +
                                                  std::to_string(kMaxGradientNameBytes) + " bytes");
                }
                place.colours.gradient.name = std::string(value);
                gradientLine = line;
                break;
            case kGradientStops:
                place.colours.gradient.stops = readStops(value, line, name);
                break;
            case kCycle:
                place.colours.cycle = readDouble(value, line, name);
                if (!(place.colours.cycle > 0)) {
                    throw LocationError(line, "the value of " + quoted(name) + " is not above 0");
                }
                break;
            case kOffset:
                place.colours.offset = readDouble(value, line, name);
                break;
            case kShading:
                if (value != "none" && value != "distance" && value != "relief" &&
                    value != "distance,relief") {
                    throw LocationError(line, "the value of " + quoted(name) +
                                                  " is not \"none\", \"distance\", \"relief\" "
                                                  "or \"distance,relief\"");
                }
                // Searching for the words handles the combined value too: "distance,relief" sets
                // both flags and "none" clears both. The check above has left no other text.
                place.colours.distanceShading = value.find("distance") != std::string_view::npos;
                place.colours.relief = value.find("relief") != std::string_view::npos;
                break;
            case kSamples:
                place.colours.samples = readWhole(value, line, name);
                if (place.colours.samples < 1 || place.colours.samples > 4) {
                    throw LocationError(line, "the value of " + quoted(name) +
                                                  " is not a whole number from 1 to 4");
                }
                break;
        }
    }
    const int last = std::max(line, 1);
    if (!headerSeen) {
        throw LocationError(last, "expected the header " + quoted(kHeader));
    }
    // Decided after the loop, because the stops may stand before or after the name. Given stops
    // win, even over a built-in name, and a name without stops has to be a built-in one.
    if (seen[kGradient] && !seen[kGradientStops]) {
        const std::optional<Gradient> builtIn = BuiltInGradient(place.colours.gradient.name);
        if (!builtIn) {
            throw LocationError(gradientLine,
                                "unknown gradient " + quoted(place.colours.gradient.name));
        }
        place.colours.gradient = *builtIn;
    }
    for (int key = 0; key < kRequiredKeys; ++key) {
        if (!seen[key]) {
            throw LocationError(last, "the location ends without " + quoted(kKeyNames[key]));
        }
    }
    return place;
}

namespace {

// An open file read in pieces; the messages name it as the user gave it.
class InputFile {
  public:
    explicit InputFile(const std::string& path) : path_(path) {
        // Opening a FIFO waits for a writer unless non-blocking; once open, reading one that
        // has no writer ends at once, and a pipe with a writer is read to its end.
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // Throwing here leaves the destructor unrun, so it closes just descriptors that were
        // really opened.
        if (fd_ < 0) {
            throw failure("Cannot open", errno);
        }
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    }
    ~InputFile() { ::close(fd_); }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Up to size bytes, fewer only at the end of the file.
    std::size_t read(void* data, std::size_t size) {
        // A pipe can hand over less than was asked for, so one call is not enough, and a read
        // broken off by a signal is repeated. Just a result of 0 means the end.
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::read(fd_, static_cast<char*>(data) + done, size - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                throw failure("Cannot read", errno);
            }
            if (n == 0) {
                break;
            }
            done += std::size_t(n);
        }
        return done;
    }

    // Appends to text until it holds limit bytes or the file ends.
    void readInto(std::string& text, std::size_t limit) {
        // The limit counts what text already holds, so ReadLocationFile can call this twice on one
        // string, first for the signature and then for the rest. Asking for no more than the
        // remaining bytes keeps the text from passing the limit.
        std::array<char, 8192> buffer;
        while (text.size() < limit) {
            const std::size_t n = read(buffer.data(), std::min(buffer.size(), limit - text.size()));
            if (n == 0) {
                break;
            }
            text.append(buffer.data(), n);
        }
    }

  private:
    // The error number comes as an argument, copied from errno before the strings are built, which
    // could change it.
    LocationError failure(const char* what, int error) const {
        return LocationError(0,
                             std::string(what) + " " + quoted(path_) + ": " + std::strerror(error));
    }

    std::string path_;
    int fd_ = -1;
};

// The location carried by a PNG picture whose first bytes, head, are already read.
ViewPlace readPictureLocation(InputFile& file, const std::string& head, const std::string& path) {
    std::size_t headUsed = 0;
    const PngSource source = [&](void* data, std::size_t size) {
        // Replays the bytes already taken from the file, then goes on with the file itself, so the
        // PNG reader sees the picture from its first byte. Seeking back instead would fail on a
        // pipe.
        if (headUsed < head.size()) {
            const std::size_t n = std::min(size, head.size() - headUsed);
            std::memcpy(data, head.data() + headUsed, n);
            headUsed += n;
            return n;
        }
        return file.read(data, size);
    };
    std::optional<std::string> text;
    try {
        // One byte over the bound, so that the reader sees a text that is too long.
        text = ReadPngLocationText(source, MaxLocationBytes() + 1);
    } catch (const PngDecodeError& error) {
        throw LocationError(0, "Cannot read the picture " + quoted(path) + ": " + error.what());
    }
    if (!text) {
        throw LocationError(0, "The picture " + quoted(path) + " carries no Fravelo location");
    }
    return ReadLocation(*text);
}

}  // namespace

// A longer file is cut at limit without an error; a caller that has to notice it asks for one byte
// more than it accepts.
std::string ReadFileBounded(const std::string& path, std::size_t limit) {
    InputFile file(path);
    std::string text;
    file.readInto(text, limit);
    return text;
}

ViewPlace ReadLocationFile(const std::string& path) {
    InputFile file(path);
    std::string text;
    // The first bytes decide, not the name. A file shorter than the signature fails the comparison
    // and is read as text.
    file.readInto(text, kPngSignature.size());
    if (text == kPngSignature) {
        return readPictureLocation(file, text, path);
    }
    // One byte over the bound, so that the reader sees a text that is too long.
    file.readInto(text, MaxLocationBytes() + 1);
    return ReadLocation(text);
}

void SaveLocationFile(const std::string& path, const ViewPlace& place) {
    // The text is complete before the file is opened, so a failure to build it touches no file.
    const std::string text = WriteLocation(place);
    SafeFileWriter file(path);
    file.write(text.data(), text.size());
    file.commit();
}
