/*
 * Holds one replaceable asker behind a mutex; a query copies it under the lock and calls the copy
 * unlocked, so the asker may stay open without blocking SetInputAsker.
 */
#include "platform/InputBox.h"

#include <mutex>

namespace platform
{
namespace
{
std::mutex mutex;
InputAsker inputAsker;
} // namespace

void SetInputAsker(InputAsker asker)
{
    std::lock_guard<std::mutex> lock(mutex);
    inputAsker = std::move(asker);
}
} // namespace platform

bool InputQuery(const std::string &Caption, const std::string &Prompt, std::string &Value)
{
    platform::InputAsker asker;
    {
        std::lock_guard<std::mutex> lock(platform::mutex);
        asker = platform::inputAsker;
    }
    if (!asker)
        return false;
    // Edited in place of Value, so text left behind by a cancel is dropped.
    std::string text = Value;
    if (!asker({Caption, Prompt, Value}, text))
        return false;
    Value = text;
    return true;
}
