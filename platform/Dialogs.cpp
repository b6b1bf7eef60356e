/*
 * Keeps three replaceable callbacks behind one mutex and forwards each request to the one
 * installed at that moment. Setters replace a callback under the lock; requests copy it under the
 * lock and call the copy after releasing it. With no callback to ask, the answer is empty or
 * false, as after a cancel.
 */
#include "platform/Dialogs.h"

#include <mutex>

namespace platform
{
namespace
{
std::mutex mutex;
FileChooser fileChooser;
UrlOpener urlOpener;
MultiFileChooser multiFileChooser;
} // namespace

void SetFileChooser(FileChooser chooser)
{
    std::lock_guard<std::mutex> lock(mutex);
    fileChooser = std::move(chooser);
}

std::string ChooseFile(const FileDialogRequest &request)
{
    FileChooser chooser;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The copy lets the call run unlocked: a chooser that itself called a setter or another
        // chooser would otherwise lock this non-recursive mutex twice.
        chooser = fileChooser;
    }
    return chooser ? chooser(request) : std::string();
}

void SetMultiFileChooser(MultiFileChooser chooser)
{
    std::lock_guard<std::mutex> lock(mutex);
    multiFileChooser = std::move(chooser);
}

std::vector<std::string> ChooseFiles(const FileDialogRequest &request)
{
    MultiFileChooser chooser;
    {
        std::lock_guard<std::mutex> lock(mutex);
        chooser = multiFileChooser;
    }
    if (chooser)
        return chooser(request);
    // ChooseFile locks the same mutex, so it is reached only after the block above has released
    // it.
    std::string one = ChooseFile(request);
    return one.empty() ? std::vector<std::string>() : std::vector<std::string>{one};
}

void SetUrlOpener(UrlOpener opener)
{
    std::lock_guard<std::mutex> lock(mutex);
    urlOpener = std::move(opener);
}

bool OpenWithShell(const std::string &target)
{
    UrlOpener opener;
    {
        std::lock_guard<std::mutex> lock(mutex);
        opener = urlOpener;
    }
    return opener ? opener(target) : false;
}
} // namespace platform
