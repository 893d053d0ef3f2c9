#pragma once
// Locations: a place written as a small UTF-8 text that the clipboard, files and the command
// line share.
//
//   [Fravelo location]
//   center-x = -0.743643887037151000009
//   center-y = 0.131825904205329999994
//   width-x = 9.99999999999999999981e-10
//   height-y = 7.50000000000000000011e-10
//   iterations = 5000
//   limit = 100000000000000000000
//   shift = 0
//
// Real values carry 21 significant digits, which the correctly rounded plain-number reader turns
// back into the same 80 bits. An extent below extended's range (ViewState::exactWidthX) is
// written as its exact text and read back as one (ExactExtentText). A deep view's exact centre is
// written with its own text instead, with as many digits as it needs but never fewer than 22 (zeros
// added), and the reader keeps a centre text of 22 significant digits or more as the view's exact
// centre (deep zoom decides whether to use it), so that locations of ordinary views read as they
// always did. Reading is strict, because a location is data that travels between users: values are
// plain numbers only (no formulas, nothing infinite), the cap and the shift are whole numbers of 32
// bits, every key comes exactly once, and keys are case-sensitive. Blank lines and lines starting
// with "#" are ignored anywhere, whitespace around "=" and at the ends of a line is free, CRLF line
// ends and a leading UTF-8 byte order mark are accepted.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "viewplace.h"

// A location that cannot be read. what() is the text the user sees, such as
// `Line 4: unknown key "widthx"`; line() is that line, 0 when no single line is to blame.
class LocationError : public std::runtime_error {
  public:
    LocationError(int line, const std::string& reason);
    int line() const { return line_; }

  private:
    int line_;
};

// The text a view keeps as an exact extent for a plain decimal number `text` (see
// ViewState::exactWidthX): for a non-zero number whose magnitude is below extended's smallest
// normal value, the shortest text that reads back to its nearest 64-bit value; an empty text
// for every other number, and for one whose 64-bit value is a subnormal extended value (so that
// every extended extent reads back as it always did). Throws std::range_error when the number is
// non-zero and narrower than 2^kNarrowestExtentExponent (or below MPFR's range),
// std::invalid_argument when the text is not a plain decimal number.
std::string ExactExtentText(std::string_view text);
// ExactExtentText of text, and where that is not empty, value set to the extended value a view
// keeps beside it: the nearest one to its 64-bit value (rounded from the text itself, a
// subnormal could differ in its last bit from what the text written for it reads back to).
std::string ExactExtent(std::string_view text, Extended& value);

// The longest location text the program writes: that of the deepest view it can hold, whose
// centre has the precision of the largest extended magnitude over the pixel step of the
// narrowest exact extent (see CentrePrecision), with every other value at its longest.
std::size_t LongestLocationBytes();

// The largest location text that is read: twice the longest one written, the other half being
// room for the comments, spacing and CRLF line ends a person may add.
std::size_t MaxLocationBytes();

// The location text of a place, lines ending in "\n". A place without a shift (the colours of
// start-up) is written with shift 0.
std::string WriteLocation(const ViewPlace& place);

// The place a location text describes; the place always has a shift. Throws LocationError.
ViewPlace ReadLocation(std::string_view text);

// Writes the place's location text to the file at path, replacing it only once the new text is
// complete (SafeFileWriter). Throws FileWriteError when it cannot be written.
void SaveLocationFile(const std::string& path, const ViewPlace& place);

// Reads the location file at path, or the location that a PNG picture carries in its text
// chunk (told apart by the PNG signature, whatever the name). Throws LocationError naming the
// file and the system's reason when it cannot be read, naming the picture when it is damaged or
// carries no location, or the reader's error for the text.
ViewPlace ReadLocationFile(const std::string& path);

// The first `limit` bytes of the file at path, all of it when shorter. Never waits for a FIFO's
// writer. Throws LocationError like ReadLocationFile ("Cannot open ...", "Cannot read ...").
std::string ReadFileBounded(const std::string& path, std::size_t limit);
