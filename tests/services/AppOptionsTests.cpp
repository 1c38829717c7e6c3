/*
 * Checks how parseAppCommandLine turns a program's arguments into AppOptions, an exit status and a
 * message. Each table row gives the arguments, the options expected when the program should run,
 * and the status expected otherwise. The second test checks that the usage text uses the program's
 * base name and is the same for every help flag.
 */
#include "TavrikLink/Support/AppOptions.hpp"
#include "TavrikLink/Support/AppVersion.hpp"

#include <gtest/gtest.h>

namespace tavrik::test {
namespace {

TEST(AppOptionsTests, ReadsTheCommandLine)
{
    // A row with no options is a command line on which the program stops; exitStatus is 0 for help
    // and version and 2 for a malformed or unknown argument.
    struct Case {
        QStringList arguments;
        std::optional<AppOptions> options;
        int exitStatus;
    };
    const std::vector<Case> cases {
        { { "tavrik-link" }, AppOptions { .demo = false }, 0 },
        { { "tavrik-link", "--demo" }, AppOptions { .demo = true }, 0 },
        { { "tavrik-link", "--help" }, std::nullopt, 0 },
        { { "tavrik-link", "--help-all" }, std::nullopt, 0 },
        { { "tavrik-link", "--version" }, std::nullopt, 0 },
        { { "tavrik-link", "--dem" }, std::nullopt, 2 },
        { { "tavrik-link", "--demo=yes" }, std::nullopt, 2 },
        { { "tavrik-link", "demo" }, std::nullopt, 2 },
        // Qt's own options are left to the application object.
        { { "tavrik-link", "-platform", "offscreen", "--demo" }, AppOptions { .demo = true }, 0 },
        { { "tavrik-link", "-style", "Fusion", "-reverse" }, AppOptions { .demo = false }, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const AppCommandLine parsed = parseAppCommandLine(c.arguments);
        EXPECT_EQ(parsed.options, c.options);
        EXPECT_EQ(parsed.exitStatus, c.exitStatus);
        // A message is produced exactly when no options come back, so a run that proceeds prints
        // nothing.
        EXPECT_EQ(parsed.message.isEmpty(), c.options.has_value());
    }
    // The version answer must carry the same version string the program reports elsewhere.
    EXPECT_TRUE(
        parseAppCommandLine({ "tavrik-link", "--version" }).message.contains(QString::fromStdString(tavrikAppVersion())));
}

// The usage names the program as it was started; every way of asking for help gets the same answer.
TEST(AppOptionsTests, HelpNamesTheProgram)
{
    // argv[0] is a full path here, yet the usage must start with only "tavrik-link".
    const QString help = parseAppCommandLine({ "/opt/tavrik/bin/tavrik-link", "--help" }).message;
    EXPECT_TRUE(help.startsWith(QStringLiteral("Usage: tavrik-link [options]"))) << help.toStdString();
    for (const char* asked : { "-h", "--help-all" }) {
        SCOPED_TRACE(asked);
        EXPECT_EQ(parseAppCommandLine({ "/opt/tavrik/bin/tavrik-link", asked }).message, help);
    }
    EXPECT_FALSE(help.contains(QStringLiteral("--help-all"))) << "it lists only what it answers differently";
    const QString mistyped = parseAppCommandLine({ "./tavrik-link", "--dem" }).message;
    EXPECT_TRUE(mistyped.contains(QStringLiteral("Usage: tavrik-link [options]"))) << mistyped.toStdString();
    // A rejected argument gets the same usage text after its error, and that text has no '<'
    // anywhere in it.
    EXPECT_FALSE(mistyped.contains(QStringLiteral("<"))) << mistyped.toStdString();
}

} // namespace
} // namespace tavrik::test
