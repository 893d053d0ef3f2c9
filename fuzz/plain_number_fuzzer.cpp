// Arbitrary bytes to the plain-number reader of the numeric fields, and what a plain number
// becomes as an integer field.
#include <cstddef>
#include <cstdint>
#include <string>

#include "decimal.h"
#include "newparser.h"

namespace {

class NoUser : public UserPrompt {
  public:
    std::string InputBox(const std::string&, const std::string&, const std::string& d) override {
        return d;
    }
    void MessageBox(const std::string&, const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Extended value = 0;
    bool plain = false;
    try {
        plain = ReadPlainNumber(text, value);
    } catch (const FloatingPointError&) {
        return 0;  // beyond the extended range
    }
    if (plain) {
        NoUser user;
        try {
            // A plain number never reaches the formula path, so this asks nothing.
            (void)EvalInteger(text, user);
            (void)EvalReal(text, user);
        } catch (const FloatingPointError&) {
        }
    }
    return 0;
}
