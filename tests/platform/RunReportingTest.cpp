// What a command throws reaches the user in a user's words, and never leaves the call: the
// main window's and the 3D window's commands and the application's event handler rely on it.
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

namespace
{
TEST(RunReporting, AFailureIsToldInAUsersWordsAndGoesNoFurther)
{
    const struct {
        const char *Name;
        std::function<void()> Command;
        std::vector<std::string> Told;
    } cases[] = {
        {"nothing fails", [] {}, {}},
        {"no memory",
         [] { throw std::bad_alloc(); },
         {"this machine could not give the memory the command needed"}},
        {"a reason", [] { throw platform::Exception("the disk went away"); }, {"the disk went away"}},
        {"no exception class", [] { throw 7; }, {"Unknown error"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> told;
        bool unshown = false;
        platform::RunReporting(
            c.Command, [&](const std::string &What) { told.push_back(What); }, [&] { unshown = true; });
        EXPECT_EQ(told, c.Told);
        EXPECT_FALSE(unshown);
    }
}

TEST(RunReporting, AReportThatFailsTooIsSaidWhereItCanBe)
{
    bool unshown = false;
    platform::RunReporting([] { throw std::bad_alloc(); },
                           [](const std::string &) { throw std::bad_alloc(); }, [&] { unshown = true; });
    EXPECT_TRUE(unshown);
}
} // namespace
