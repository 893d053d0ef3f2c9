// Arbitrary bytes as a formula over X and Y: construction, evaluations compared with the plain
// run, and the report.
// A newline splits the input into the formula and the answer to the first correction box;
// the second correction box gives up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
        // The same formula once more, evaluated the plain way: Evaluate must give the same bits
        // and codes. Random draws differ between the two, so formulas with them are not compared.
        Tparser plain(parser.formula, {"x", "Y"}, prompt);
        const bool random = parser.formula.find("RND") != std::string::npos;
        const TExtendedDynArray values[] = {{1.5L, -2}, {-0.0L}, {1e3000L, 1e-4000L}, {-3, 0.5L}};
        for (const TExtendedDynArray& v : values) {
            const Extended fast = parser.Evaluate(v);
            const Extended slow = plain.EvaluatePlain(v);
            if (!random &&
                (std::memcmp(&fast, &slow, 10) != 0 || parser.errorCode != plain.errorCode)) {
                std::abort();
            }
        }
        parser.Destroy();
    } catch (const GiveUp&) {
    } catch (const FloatingPointError&) {
    }
    return 0;
}
