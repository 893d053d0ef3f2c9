#pragma once
// The formula engine's questions as Qt dialogs: the correction input box and the report box.

#include "userprompt.h"

class QtUserPrompt : public UserPrompt {
  public:
    std::string InputBox(const std::string& caption, const std::string& prompt,
                         const std::string& defaultText) override;
    void MessageBox(const std::string& caption, const std::string& text) override;
};
