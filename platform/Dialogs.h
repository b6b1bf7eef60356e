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
    // A save chooser: it asks no overwrite question of its own (the program's saves ask theirs).
    bool Save = false;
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
