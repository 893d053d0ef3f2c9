/*
 * Turns gradient text into a Gradient, a list of coloured stops. ReadGradientFile loads a bounded
 * text, and ParseGradientText picks the parser by the first line: a palette becomes stops
 * directly, while a GIMP gradient is first checked into segments that join up from 0 to 1.
 * Segments that blend in a curve are sampled through segmentColour, which GgrColourAt uses too,
 * and halved until straight blends between stops come close enough. Segment colours stay as
 * doubles until a stop is added, where they are rounded to 8 bits.
 */
#include "gradientfile.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "colour.h"
#include "gradient.h"
#include "location.h"

namespace {

constexpr double kEpsilon = 1e-10;
// How far apart neighbouring segments may end and begin: the files keep six decimals.
constexpr double kJoin = 1e-6;
// A curved segment is cut into at least this many pieces, and each piece in halves again (up to
// kMostHalvings times) while its colours stray from a straight blend by more than kStray.
constexpr int kLeastPieces = 8;
// With the 8 first pieces this caps a curved segment at 8 * 2^10 = 8192 pieces, even where its
// colours do not get straight enough.
constexpr int kMostHalvings = 10;
constexpr double kStray = 0.4 / 255;
constexpr std::size_t kMaxGradientBytes = 1 << 20;

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The lines of a text, numbered from 1.
class Lines {
  public:
    explicit Lines(std::string_view text) : text_(text) {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
            text_.remove_prefix(3);
        }
    }
    // Gives a trimmed view into the text, valid as long as the text is. A newline at the very end
    // starts no further line: "a\n" gives one line, "a\n\nb" three.
    bool next(std::string_view& line) {
        if (text_.empty()) {
            return false;
        }
        const std::size_t end = text_.find('\n');
        line = trimmed(text_.substr(0, end));
        text_.remove_prefix(end == std::string_view::npos ? text_.size() : end + 1);
        ++number_;
        return true;
    }
    int number() const { return number_; }

  private:
    std::string_view text_;
    int number_ = 0;
};

// The numbers of a line separated by blanks; false when a word is no number.
template <typename Number>
bool numbersOf(std::string_view line, std::vector<Number>& out, std::size_t most) {
    // Stops after most numbers without looking at the rest, so callers pass one more than they
    // accept and then check the size. The line has to come trimmed, as a leading blank makes an
    // empty word.
    out.clear();
    while (!line.empty() && out.size() < most) {
        const std::size_t end = line.find_first_of(" \t");
        const std::string_view word = line.substr(0, end);
        Number value{};
        const auto [ptr, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        if (error != std::errc() || ptr != word.data() + word.size()) {
            return false;
        }
        if constexpr (std::is_floating_point_v<Number>) {
            if (!std::isfinite(value)) {
                return false;
            }
        }
        out.push_back(value);
        line = trimmed(end == std::string_view::npos ? std::string_view() : line.substr(end));
    }
    return true;
}

double linearFactor(double middle, double pos) {
    if (pos <= middle) {
        return middle < kEpsilon ? 0.0 : 0.5 * pos / middle;
    }
    pos -= middle;
    middle = 1.0 - middle;
    return middle < kEpsilon ? 1.0 : 0.5 + 0.5 * pos / middle;
}

double blendFactor(GgrBlending blending, double middle, double pos) {
    constexpr double kPi = 3.14159265358979323846;
    switch (blending) {
        case GgrBlending::Linear:
            return linearFactor(middle, pos);
        case GgrBlending::Curved:
            if (middle < kEpsilon) {
                return 1.0;
            }
            if (1.0 - middle < kEpsilon) {
                return 0.0;
            }
            // This is pos raised to the power log(0.5) / log(middle): with middle 0.25 the power
            // is 0.5, and pos 0.25 gives 0.5. At pos 0 the logarithm is minus infinity and the
            // result 0. The two cases above keep log(0) and a division by log(1) = 0 out.
            return std::exp(-std::log(2.0) * std::log(pos) / std::log(middle));
        case GgrBlending::Sine:
            return (std::sin(-kPi / 2.0 + kPi * linearFactor(middle, pos)) + 1.0) / 2.0;
        case GgrBlending::SphereIncreasing: {
            // A quarter circle that rises steeply at first: a linear factor of 0.5 gives
            // sqrt(0.75), about 0.866. The decreasing case mirrors it and gives about 0.134.
            const double p = linearFactor(middle, pos) - 1.0;
            return std::sqrt(1.0 - p * p);
        }
        case GgrBlending::SphereDecreasing: {
            const double p = linearFactor(middle, pos);
            return 1.0 - std::sqrt(1.0 - p * p);
        }
        case GgrBlending::Step:
            return pos >= middle ? 1.0 : 0.0;
    }
    return 0.0;
}

using Rgb = std::array<double, 3>;

// Hue comes as a share of the full circle, with red at 0, green at 1/3 and blue at 2/3. Near greys
// get hue 0 and saturation 0, which avoids dividing by a tiny delta. For (1, 0, 0.5) the hue is
// -0.5 / 6, wrapped to about 0.917.
Rgb hsvOf(const Rgb& rgb) {
    const double max = std::max({rgb[0], rgb[1], rgb[2]});
    const double min = std::min({rgb[0], rgb[1], rgb[2]});
    const double delta = max - min;
    if (max <= 0 || delta <= 0.0001) {
        return {0, 0, max};
    }
    double h = 0;
    if (rgb[0] == max) {
        h = (rgb[1] - rgb[2]) / delta;
    } else if (rgb[1] == max) {
        h = 2 + (rgb[2] - rgb[0]) / delta;
    } else {
        h = 4 + (rgb[0] - rgb[1]) / delta;
    }
    h /= 6;
    if (h < 0) {
        h += 1;
    }
    return {h, delta / max, max};
}

// Reverses hsvOf. The hue picks one of six sectors and f the place within it: hue 0.917 becomes
// 5.5, so sector 5 with f 0.5, and full saturation and value give back (1, 0, 0.5). A hue of 1 is
// the same red as 0 and is folded there.
Rgb rgbOf(const Rgb& hsv) {
    const double s = hsv[1], v = hsv[2];
    if (s == 0) {
        return {v, v, v};
    }
    double h = hsv[0] * 6;
    if (h >= 6) {
        h = 0;
    }
    const int i = int(std::floor(h));
    const double f = h - i;
    const double w = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (i) {
        case 0:
            return {v, t, w};
        case 1:
            return {q, v, w};
        case 2:
            return {w, v, t};
        case 3:
            return {w, q, v};
        case 4:
            return {t, w, v};
        default:
            return {v, w, q};
    }
}

// The colour of one segment at pos, which lies within it.
Rgb segmentColour(const GgrSegment& seg, double pos) {
    const double length = seg.right - seg.left;
    double middle = 0.5;
    if (length < kEpsilon) {
        pos = 0.5;
    } else {
        middle = (seg.middle - seg.left) / length;
        pos = (pos - seg.left) / length;
    }
    const double factor = blendFactor(seg.blending, middle, pos);
    if (seg.model == GgrColourModel::Rgb) {
        Rgb rgb;
        for (int c = 0; c < 3; ++c) {
            rgb[c] = seg.leftColour[c] + (seg.rightColour[c] - seg.leftColour[c]) * factor;
        }
        return rgb;
    }
    const Rgb left = hsvOf(seg.leftColour);
    const Rgb right = hsvOf(seg.rightColour);
    Rgb hsv = left;
    hsv[1] += (right[1] - left[1]) * factor;
    hsv[2] += (right[2] - left[2]) * factor;
    // Hue grows from left to right and wraps past 1: from 0.9 to 0.1 the way is 1 - 0.8 = 0.2, so
    // a factor of 0.75 gives 1.05, folded to 0.05. Equal hues take the second branch and run once
    // round the whole circle.
    if (seg.model == GgrColourModel::HsvCounterClockwise) {
        if (left[0] < right[0]) {
            hsv[0] += (right[0] - left[0]) * factor;
        } else {
            hsv[0] += (1.0 - (left[0] - right[0])) * factor;
            if (hsv[0] > 1.0) {
                hsv[0] -= 1.0;
            }
        }
    } else {
        // The other direction, with falling hue: from 0.1 to 0.9 at a factor of 0.75 gives -0.05,
        // folded to 0.95.
        if (right[0] < left[0]) {
            hsv[0] -= (left[0] - right[0]) * factor;
        } else {
            hsv[0] -= (1.0 - (right[0] - left[0])) * factor;
            if (hsv[0] < 0.0) {
                hsv[0] += 1.0;
            }
        }
    }
    return rgbOf(hsv);
}

Colour colourOf(const Rgb& rgb) {
    auto channel = [](double v) { return unsigned(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return MakeColour(channel(rgb[0]), channel(rgb[1]), channel(rgb[2]));
}

std::string fileStem(const std::string& name) {
    // Without a slash, npos + 1 wraps to 0 and the whole name is kept. "dir/sunset.ggr" gives
    // "sunset", while ".ggr" stays whole.
    std::string stem = name.substr(name.find_last_of('/') + 1);
    const std::size_t dot = stem.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? stem : stem.substr(0, dot);
}

// Drops a stop that repeats the last one, as where two segments meet in one colour. Two stops at
// one position with different colours both stay, since they make a sudden change of colour.
void addStop(std::vector<GradientStop>& stops, double position, Colour colour) {
    if (!stops.empty() && stops.back().position == position && stops.back().colour == colour) {
        return;
    }
    stops.push_back({position, colour});
}

// The stops of a curved piece of a segment after its left end, which is already in.
void addCurve(std::vector<GradientStop>& stops, const GgrSegment& seg, double from,
              const Rgb& fromColour, double to, const Rgb& toColour, int halvings) {
    // Three inner points are compared with the straight blend, since a curve can cross the blend
    // at the middle of a piece and would pass a test there alone.
    bool straight = true;
    for (double f : {0.25, 0.5, 0.75}) {
        const Rgb inside = segmentColour(seg, from + (to - from) * f);
        for (int c = 0; c < 3; ++c) {
            straight &= std::fabs(inside[c] -
                                  (fromColour[c] + (toColour[c] - fromColour[c]) * f)) <= kStray;
        }
    }
    if (!straight && halvings > 0) {
        const double middle = from + (to - from) / 2;
        const Rgb middleColour = segmentColour(seg, middle);
        // The left half goes first, so the stops come out in rising position; the colour at the
        // middle is handed to both halves instead of being computed twice.
        addCurve(stops, seg, from, fromColour, middle, middleColour, halvings - 1);
        addCurve(stops, seg, middle, middleColour, to, toColour, halvings - 1);
        return;
    }
    addStop(stops, to, colourOf(toColour));
}

Gradient gradientOfSegments(const std::vector<GgrSegment>& segments, std::string name) {
    Gradient gradient;
    gradient.name = std::move(name);
    for (const GgrSegment& seg : segments) {
        const Rgb leftEnd = segmentColour(seg, seg.left);
        const Rgb rightEnd = segmentColour(seg, seg.right);
        if (seg.right - seg.left < kEpsilon) {
            addStop(gradient.stops, seg.left, colourOf(leftEnd));
            continue;
        }
        if (seg.blending == GgrBlending::Step) {
            // The plain end colours are used, not leftEnd: with the middle on the left end the
            // blend already gives the right colour there. A segment from 0 to 1 with its middle at
            // 0.5 gets stops at 0 and 0.5 in the left colour and at 0.5 and 1 in the right one.
            addStop(gradient.stops, seg.left, colourOf(seg.leftColour));
            addStop(gradient.stops, seg.middle, colourOf(seg.leftColour));
            addStop(gradient.stops, seg.middle, colourOf(seg.rightColour));
            addStop(gradient.stops, seg.right, colourOf(seg.rightColour));
        } else if (seg.blending == GgrBlending::Linear && seg.model == GgrColourModel::Rgb) {
            addStop(gradient.stops, seg.left, colourOf(leftEnd));
            // Halfway at the middle; a middle on the left end jumps there from the left colour.
            Rgb half;
            for (int c = 0; c < 3; ++c) {
                half[c] = seg.leftColour[c] + (seg.rightColour[c] - seg.leftColour[c]) * 0.5;
            }
            addStop(gradient.stops, seg.middle, colourOf(half));
            addStop(gradient.stops, seg.right, colourOf(rightEnd));
        } else {
            addStop(gradient.stops, seg.left, colourOf(leftEnd));
            double from = seg.left;
            Rgb fromColour = leftEnd;
            for (int k = 1; k <= kLeastPieces; ++k) {
                // The last piece ends at seg.right itself, since the sum could miss it by a
                // rounding error and put the next segment's first stop out of line.
                const double to = k == kLeastPieces
                                      ? seg.right
                                      : seg.left + (seg.right - seg.left) * k / kLeastPieces;
                const Rgb toColour = segmentColour(seg, to);
                addCurve(gradient.stops, seg, from, fromColour, to, toColour, kMostHalvings);
                from = to;
                fromColour = toColour;
            }
        }
    }
    return gradient;
}

Gradient parsePalette(std::string_view text, const std::string& name) {
    Lines lines(text);
    std::string_view line;
    lines.next(line);  // the header, already checked
    Gradient gradient;
    gradient.name = fileStem(name);
    std::vector<Colour> colours;
    std::vector<long> numbers;
    while (lines.next(line)) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.substr(0, 5) == "Name:") {
            gradient.name = std::string(trimmed(line.substr(5)));
            continue;
        }
        if (line.substr(0, 8) == "Columns:") {
            continue;
        }
        // Three whole numbers, then the colour's name if any.
        std::string_view rest = line;
        std::vector<long> channel;
        for (int c = 0; c < 3; ++c) {
            const std::size_t end = rest.find_first_of(" \t");
            const std::string_view word = rest.substr(0, end);
            long value = -1;
            const auto [ptr, error] =
                std::from_chars(word.data(), word.data() + word.size(), value);
            // The whole word has to be the number: "12a", "+5" and "256" are refused, as is a line
            // with fewer than three words, whose missing word is empty.
            if (word.empty() || error != std::errc() || ptr != word.data() + word.size() ||
                value < 0 || value > 255) {
                throw GradientFileError(name, lines.number(),
                                        "expected a colour as three whole numbers from 0 to 255");
            }
            channel.push_back(value);
            rest = trimmed(end == std::string_view::npos ? std::string_view() : rest.substr(end));
        }
        colours.push_back(
            MakeColour(unsigned(channel[0]), unsigned(channel[1]), unsigned(channel[2])));
    }
    if (colours.empty()) {
        throw GradientFileError(name, 0, "the palette holds no colours");
    }
    for (std::size_t k = 0; k < colours.size(); ++k) {
        // Dividing by the count, not the count less one, gives the colours equal shares: four
        // colours stand at 0, 0.25, 0.5 and 0.75.
        gradient.stops.push_back({double(k) / double(colours.size()), colours[k]});
    }
    return gradient;
}

}  // namespace

GradientFileError::GradientFileError(const std::string& name, int line, const std::string& reason)
    : std::runtime_error("The gradient file \"" + name + "\"" +
                         (line > 0 ? ", line " + std::to_string(line) : std::string()) + ": " +
                         reason),
      line_(line) {}

GradientFileError::GradientFileError(const std::string& message)
    : std::runtime_error(message), line_(0) {}

// Reads in file order: header, optional name, segment count, segments. gradientName is set only
// when there is a Name line, so a caller can put a default there first; it may already be set when
// a later line throws.
std::vector<GgrSegment> ParseGgrSegments(std::string_view text, const std::string& name,
                                         std::string* gradientName) {
    Lines lines(text);
    std::string_view line;
    if (!lines.next(line) || line != "GIMP Gradient") {
        throw GradientFileError(name, 1, "expected \"GIMP Gradient\"");
    }
    if (!lines.next(line)) {
        throw GradientFileError(name, lines.number(), "the file ends before the segment count");
    }
    if (line.substr(0, 5) == "Name:") {
        if (gradientName != nullptr) {
            *gradientName = std::string(trimmed(line.substr(5)));
        }
        if (!lines.next(line)) {
            throw GradientFileError(name, lines.number(), "the file ends before the segment count");
        }
    }
    std::vector<long> count;
    if (!numbersOf(line, count, 2) || count.size() != 1 || count[0] < 1 || count[0] > 10000) {
        throw GradientFileError(name, lines.number(),
                                "expected the number of segments, from 1 to 10000");
    }
    std::vector<GgrSegment> segments;
    std::vector<double> numbers;
    for (long k = 0; k < count[0]; ++k) {
        if (!lines.next(line)) {
            throw GradientFileError(name, lines.number(),
                                    "the file ends after " + std::to_string(k) + " of " +
                                        std::to_string(count[0]) + " segments");
        }
        const int at = lines.number();
        // The numbers are three positions (0 to 2), the left colour with alpha (3 to 6), the right
        // one with alpha (7 to 10), the blending function (11), the colour model (12) and, in the
        // longer form, the kinds of the two end colours (13 and 14).
        if (!numbersOf(line, numbers, 16) || (numbers.size() != 13 && numbers.size() != 15)) {
            throw GradientFileError(name, at, "expected a segment of 13 or 15 numbers");
        }
        GgrSegment seg;
        seg.left = numbers[0];
        seg.middle = numbers[1];
        seg.right = numbers[2];
        if (!(0 <= seg.left && seg.left <= seg.middle && seg.middle <= seg.right &&
              seg.right <= 1)) {
            throw GradientFileError(name, at,
                                    "the segment's positions are not in order from 0 to 1");
        }
        const double expectedLeft = segments.empty() ? 0.0 : segments.back().right;
        if (std::fabs(seg.left - expectedLeft) > kJoin) {
            throw GradientFileError(name, at,
                                    segments.empty() ? "the first segment does not start at 0"
                                                     : "the segment does not start where the "
                                                       "one before it ends");
        }
        // Takes over the neighbour's end exactly, so that rounding in the file leaves no gap or
        // overlap between the two.
        seg.left = expectedLeft;
        for (int c = 0; c < 3; ++c) {
            seg.leftColour[c] = numbers[3 + c];
            seg.rightColour[c] = numbers[7 + c];
        }
        // Covers the eight values of both colours, alpha too, though alpha is not kept.
        for (int c = 3; c < 11; ++c) {
            if (numbers[c] < 0 || numbers[c] > 1) {
                throw GradientFileError(name, at, "a colour value lies outside 0 to 1");
            }
        }
        // The results are cast to the two enums, so the order of their enumerators is part of the
        // file format, and the bounds 5 and 2 have to match their last ones. The numbers were read
        // as doubles, hence the test that refuses 2.5.
        const auto whole = [&](double value, int most, const char* what) {
            if (value != std::floor(value) || value < 0 || value > most) {
                throw GradientFileError(name, at, std::string("unknown ") + what);
            }
            return int(value);
        };
        seg.blending = GgrBlending(whole(numbers[11], 5, "blending function"));
        seg.model = GgrColourModel(whole(numbers[12], 2, "colour model"));
        if (numbers.size() == 15) {
            whole(numbers[13], 4, "kind of end colour");
            whole(numbers[14], 4, "kind of end colour");
        }
        segments.push_back(seg);
    }
    if (std::fabs(segments.back().right - 1) > kJoin) {
        throw GradientFileError(name, lines.number(), "the last segment does not end at 1");
    }
    segments.back().right = 1;
    while (lines.next(line)) {
        if (!line.empty()) {
            throw GradientFileError(name, lines.number(), "more lines than segments");
        }
    }
    return segments;
}

// Needs at least one segment. A position on a border belongs to the segment on its right, which
// also passes over segments without length; pos 1 stays with the last one.
std::array<double, 3> GgrColourAt(const std::vector<GgrSegment>& segments, double pos) {
    pos = std::clamp(pos, 0.0, 1.0);
    std::size_t k = 0;
    while (k + 1 < segments.size() && pos >= segments[k].right) {
        ++k;
    }
    return segmentColour(segments[k], pos);
}

Gradient ParseGradientText(std::string_view text, const std::string& name) {
    Lines lines(text);
    std::string_view first;
    // Just peeks at the first line; the chosen parser starts over from the beginning of the text.
    // An empty text leaves first empty and ends in the error below.
    lines.next(first);
    Gradient gradient;
    if (first == "GIMP Gradient") {
        std::string gradientName = fileStem(name);
        const std::vector<GgrSegment> segments = ParseGgrSegments(text, name, &gradientName);
        gradient = gradientOfSegments(segments, gradientName);
    } else if (first == "GIMP Palette") {
        gradient = parsePalette(text, name);
    } else {
        throw GradientFileError(name, 1, "expected \"GIMP Gradient\" or \"GIMP Palette\"");
    }
    if (gradient.stops.size() > kMaxGradientStops) {
        throw GradientFileError(
            name, 0, "it makes more than " + std::to_string(kMaxGradientStops) + " colour stops");
    }
    if (gradient.name.size() > kMaxGradientNameBytes) {
        throw GradientFileError(
            name, 0, "its name is longer than " + std::to_string(kMaxGradientNameBytes) + " bytes");
    }
    return gradient;
}

Gradient ReadGradientFile(const std::string& path) {
    std::string text;
    try {
        // One byte more than allowed is asked for, so that a file of exactly 1048576 bytes passes
        // and a longer one is noticed without being read in full.
        text = ReadFileBounded(path, kMaxGradientBytes + 1);
    } catch (const LocationError& error) {
        throw GradientFileError(error.what());
    }
    if (text.size() > kMaxGradientBytes) {
        throw GradientFileError(path, 0, "the file is larger than 1 MiB");
    }
    return ParseGradientText(text, path);
}
