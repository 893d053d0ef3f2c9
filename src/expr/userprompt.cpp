#include "userprompt.h"

#include <stdexcept>

namespace {

// With nobody to ask, a text that needs correcting is an error: answering with the same text
// again would ask again for ever.
class NobodyToAsk : public UserPrompt {
  public:
    std::string InputBox(const std::string&, const std::string& prompt,
                         const std::string&) override {
        throw std::runtime_error(prompt);
    }
    void MessageBox(const std::string&, const std::string&) override {}
};

NobodyToAsk defaultPrompt;
UserPrompt* current = &defaultPrompt;

}  // namespace

void SetUserPrompt(UserPrompt* prompt) {
    current = prompt ? prompt : &defaultPrompt;
}
UserPrompt& CurrentUserPrompt() {
    return *current;
}
