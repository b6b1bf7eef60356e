#include "platform/Dialogs.h"

#include <mutex>

namespace platform {
namespace {
std::mutex mutex;
FileChooser fileChooser;
UrlOpener urlOpener;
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
        chooser = fileChooser;
    }
    return chooser ? chooser(request) : std::string();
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
