// Qt's own file chooser as the program installs it, driven as a user would: an open chooser takes
// only a file that exists (the save choosers are driven through the File menu's tests).
#include "platform/Dialogs.h"
#include "platform/ui/QtPlatform.h"
#include "tests/support/FileDialogDriver.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using testsupport::FileDialogDriver;

TEST(QtFileChooser, OpenTakesOnlyAFileThatExists)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("there.swc"), "1 1 0 0 0 1 -1\n");
    const platform::FileChooser choose = platform::QtFileChooser();
    platform::FileDialogRequest request;
    request.Title = "Load Reconstruction";
    request.InitialDir = dir.Path();
    {
        // The chooser says so and stays; the user then cancels it.
        FileDialogDriver user(dir.File("missing.swc"), FileDialogDriver::Answer::NoThenCancel);
        EXPECT_EQ(choose(request), "");
        EXPECT_EQ(user.Choosers, 1);
        EXPECT_EQ(user.Questions, std::vector<std::string>{
                                      "missing.swc\nFile not found.\nPlease verify the correct file name "
                                      "was given."});
    }
    {
        FileDialogDriver user(dir.File("there.swc"));
        EXPECT_EQ(choose(request), dir.File("there.swc"));
        EXPECT_EQ(user.Choosers, 1);
        EXPECT_TRUE(user.Questions.empty());
    }
}
} // namespace
