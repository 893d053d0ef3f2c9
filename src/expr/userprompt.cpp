#include "userprompt.h"

namespace {

// Answers every input box as if cancelled and shows nothing.
class DefaultPrompt : public UserPrompt {
  public:
    std::string InputBox(const std::string&, const std::string&,
                         const std::string& defaultText) override {
        return defaultText;
    }
    void MessageBox(const std::string&, const std::string&) override {}
};

DefaultPrompt defaultPrompt;
UserPrompt* current = &defaultPrompt;

}  // namespace

void SetUserPrompt(UserPrompt* prompt) {
    current = prompt ? prompt : &defaultPrompt;
}
UserPrompt& CurrentUserPrompt() {
    return *current;
}
