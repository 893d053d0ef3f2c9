// Arbitrary bytes as a formula over X and Y: construction, two evaluations and the report.
// A newline splits the input into the formula and the answer to the first correction box;
// the second correction box gives up.
#include <cstddef>
#include <cstdint>
#include <string>

#include "newparser.h"

namespace {

struct GiveUp {};

class OneCorrection : public UserPrompt {
  public:
    explicit OneCorrection(std::string answer) : answer_(std::move(answer)) {}
    std::string InputBox(const std::string&, const std::string&, const std::string&) override {
        if (asked_++ > 0) {
            throw GiveUp{};
        }
        return answer_;
    }
    void MessageBox(const std::string&, const std::string&) override {}

  private:
    std::string answer_;
    int asked_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\n');
    const std::string text = input.substr(0, split);
    const std::string answer = split == std::string::npos ? "0" : input.substr(split + 1);
    OneCorrection prompt(answer);
    try {
        Tparser parser(text, {"x", "Y"}, prompt);
        parser.Evaluate({1.5L, -2});
        parser.Evaluate({-0.0L});
        parser.Destroy();
    } catch (const GiveUp&) {
    } catch (const FloatingPointError&) {
    }
    return 0;
}
