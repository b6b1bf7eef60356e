#pragma once
// The one-line input box, injectable like the message service: the GUI installs Qt's, tests
// script the answers.
#include <functional>
#include <string>

namespace platform
{
struct InputRequest {
    std::string Caption;
    std::string Prompt;
    std::string Default;
};

// Answers true with the entered text on OK; false on Cancel (Text is then not to be used).
using InputAsker = std::function<bool(const InputRequest &, std::string &Text)>;
void SetInputAsker(InputAsker asker);
} // namespace platform

// Asks with Value as the default text. On OK, Value becomes the answer and the result is true; on
// Cancel, or with no input box installed, Value stays as it was and the result is false.
bool InputQuery(const std::string &Caption, const std::string &Prompt, std::string &Value);
