#pragma once
// How the formula engine asks the user: an input box and a message box. The desktop installs
// Qt dialogs, the command line and the tests install their own.

#include <string>

class UserPrompt {
  public:
    virtual ~UserPrompt() = default;
    // A modal input box; returns the edited text, or defaultText unchanged when cancelled.
    virtual std::string InputBox(const std::string& caption, const std::string& prompt,
                                 const std::string& defaultText) = 0;
    // A modal message box with one OK button.
    virtual void MessageBox(const std::string& caption, const std::string& text) = 0;
};

// The prompt that EvalReal and EvalInteger use; nullptr restores the default, which has nobody
// to ask: an input box throws std::runtime_error with the prompt as its text, and a message box
// shows nothing.
void SetUserPrompt(UserPrompt* prompt);
UserPrompt& CurrentUserPrompt();
