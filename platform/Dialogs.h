#pragma once
// File choosers and the shell's open verb, injectable: the GUI installs Qt's, tests script them.
#include <functional>
#include <string>
#include <vector>

namespace platform
{
struct FileDialogRequest {
    std::string Title;
    std::string Filter; // Qt filter text, e.g. "SWC files (*.swc);;All files (*)"
    std::string InitialDir;
    bool Save = false;
    // Of a save chooser: whether it asks before an existing file is chosen. A save that asks its
    // own question (naming the file it really writes) turns this off, so that only one is asked.
    bool ConfirmOverwrite = true;
    // Of a save chooser: the extension, without its dot, given to a name typed without one, so
    // that the question and the answer name the file that will be written.
    std::string DefaultExtension;
};

// Answers the chosen file's full path, or an empty string when the user cancelled.
using FileChooser = std::function<std::string(const FileDialogRequest &)>;
void SetFileChooser(FileChooser chooser);
std::string ChooseFile(const FileDialogRequest &request);

// Answers the chosen files' full paths in the order given, empty when the user cancelled. Without
// a chooser of its own it asks the single-file chooser for one file.
using MultiFileChooser = std::function<std::vector<std::string>(const FileDialogRequest &)>;
void SetMultiFileChooser(MultiFileChooser chooser);
std::vector<std::string> ChooseFiles(const FileDialogRequest &request);

// Opens a document or address with the desktop's default handler.
using UrlOpener = std::function<bool(const std::string &)>;
void SetUrlOpener(UrlOpener opener);
bool OpenWithShell(const std::string &target);
} // namespace platform
