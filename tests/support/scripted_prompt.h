#pragma once
// A user prompt for tests: answers input boxes from a script and records every box shown.
// When the script runs out it throws, so a formula that never compiles cannot hang a test.

#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "userprompt.h"

class ScriptedPrompt : public UserPrompt {
  public:
    struct Box {
        std::string caption, text, defaultText;
    };
    struct OutOfAnswers : std::runtime_error {
        OutOfAnswers() : std::runtime_error("no scripted answer left") {}
    };

    ScriptedPrompt() = default;
    // std::nullopt answers as Cancel does: with the default text.
    ScriptedPrompt(std::initializer_list<std::optional<std::string>> script) : answers(script) {}

    std::string InputBox(const std::string& caption, const std::string& prompt,
                         const std::string& defaultText) override {
        inputs.push_back({caption, prompt, defaultText});
        if (answers.empty()) {
            throw OutOfAnswers();
        }
        std::optional<std::string> answer = answers.front();
        answers.pop_front();
        return answer ? *answer : defaultText;
    }
    void MessageBox(const std::string& caption, const std::string& text) override {
        messages.push_back({caption, text, ""});
    }

    std::deque<std::optional<std::string>> answers;
    std::vector<Box> inputs;
    std::vector<Box> messages;
};
