#pragma once
// The exception family the program reports to the user: "show the exception" means passing
// its Message to the message service.
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

namespace platform
{
class Exception : public std::runtime_error
{
public:
    explicit Exception(const std::string &message) : std::runtime_error(message), Message(message) {}
    std::string Message;
};

// Thrown out of a progress report when the user stops a long operation (Cancel or Escape). It is
// no std::exception, so that no handler of failures takes it for one: the command that offered
// Cancel catches it, puts back what the operation changed and says nothing more.
struct Cancelled {
};

// What failed, in a user's words: an allocation refused while File was read (or, without a file,
// during the command), or the reason the exception gives.
inline std::string FailureText(const std::exception &Failure, const std::string &File = std::string())
{
    if (dynamic_cast<const std::bad_alloc *>(&Failure))
        return File.empty() ? std::string("this machine could not give the memory the command needed")
                            : "this machine could not give the memory to read " + File;
    return Failure.what();
}

// Runs Command; what it throws is reported through Report, given its text in a user's words
// ("Unknown error" for what is no std::exception), and where the report fails too (a box needs
// memory as well) Unshown says so on standard error. Nothing leaves: no exception may cross Qt.
template <class Command, class Report, class Unshown>
void RunReporting(Command &&Run, Report &&Tell, Unshown &&TellUnshown) noexcept
{
    try {
        try {
            Run();
        } catch (const std::exception &e) {
            Tell(FailureText(e));
        } catch (...) {
            Tell(std::string("Unknown error"));
        }
    } catch (...) {
        TellUnshown();
    }
}
} // namespace platform

class EConvertError : public platform::Exception
{
public:
    using platform::Exception::Exception;
};

class EListError : public platform::Exception
{
public:
    using platform::Exception::Exception;
};

// Raised again by a drawing routine with its own name before the caught message.
class EOverflow : public platform::Exception
{
public:
    using platform::Exception::Exception;
};
