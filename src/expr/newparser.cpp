// Placeholder until the formula engine lands: plain numbers only.
#include "newparser.h"

#include <cmath>
#include <cstdlib>

namespace {
class DefaultPrompt : public UserPrompt {
public:
    std::string InputBox(const std::string&, const std::string&, const std::string& d) override {
        return d;
    }
    void MessageBox(const std::string&, const std::string&) override {}
};
DefaultPrompt defaultPrompt;
UserPrompt* current = &defaultPrompt;
}  // namespace

void SetUserPrompt(UserPrompt* prompt) { current = prompt ? prompt : &defaultPrompt; }
UserPrompt& CurrentUserPrompt() { return *current; }

Extended EvalReal(const std::string& text) { return std::strtold(text.c_str(), nullptr); }

std::int32_t EvalInteger(const std::string& text) {
    return std::int32_t(std::uint32_t(std::llrintl(EvalReal(text))));
}
