#pragma once
// The exception family the program reports to the user: "show the exception" means passing
// its Message to the message service.
#include <stdexcept>
#include <string>

namespace platform {
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string &message) : std::runtime_error(message), Message(message) {}
    std::string Message;
};
} // namespace platform

class EConvertError : public platform::Exception {
public:
    using platform::Exception::Exception;
};

class EListError : public platform::Exception {
public:
    using platform::Exception::Exception;
};

// Raised again by a drawing routine with its own name before the caught message.
class EOverflow : public platform::Exception {
public:
    using platform::Exception::Exception;
};
