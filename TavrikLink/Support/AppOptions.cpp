#include "TavrikLink/Support/AppOptions.hpp"

#include "TavrikLink/Support/AppVersion.hpp"

#include <QCommandLineParser>
#include <QFileInfo>

namespace tavrik {

namespace {

// What shells and scripts expect of a command line the program cannot use.
constexpr int usageErrorStatus = 2;

} // namespace

AppCommandLine parseAppCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Tavrik Link"));
    // Not the parser's own help option: that one also lists --help-all, which only the application
    // object (not yet made here) could answer. Asked for anyway, it is answered as --help.
    const QCommandLineOption help(
        { QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Displays help on commandline options."));
    parser.addOption(help);
    QCommandLineOption helpAll(QStringLiteral("help-all"));
    helpAll.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(helpAll);
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption demo(QStringLiteral("demo"), QStringLiteral("Start with sample data instead of a device."));
    parser.addOption(demo);
    // Qt's own options (-platform, -style, ...) are read by the application object after this, so
    // they are let through here rather than refused.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const char* name :
        { "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon", "qwindowtitle",
            "session", "display", "geometry", "title", "style", "stylesheet", "qmljsdebugger" }) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : { "reverse", "widgetcount", "nograb", "dograb", "sync" }) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    // The usage names the program as it was started (the parser knows it only from an application
    // object, which does not exist yet).
    const QString program = arguments.isEmpty() ? QString() : QFileInfo(arguments.first()).fileName();
    const auto usage = [&] {
        const QString text = parser.helpText();
        return QStringLiteral("Usage: ") + (program.isEmpty() ? QStringLiteral("tavrik-link") : program)
            + QStringLiteral(" [options]") + text.mid(text.indexOf(QLatin1Char('\n')));
    };

    if (!parser.parse(arguments)) {
        return { std::nullopt, parser.errorText() + QStringLiteral("\n\n") + usage(), usageErrorStatus };
    }
    if (parser.isSet(help) || parser.isSet(helpAll)) {
        return { std::nullopt, usage(), 0 };
    }
    if (parser.isSet(version)) {
        return { std::nullopt,
            QStringLiteral("Tavrik Link ") + QString::fromStdString(tavrikAppVersion()) + QStringLiteral("\n"), 0 };
    }
    if (!parser.positionalArguments().isEmpty()) {
        return { std::nullopt,
            QStringLiteral("Unexpected argument '%1'.\n\n").arg(parser.positionalArguments().first()) + usage(),
            usageErrorStatus };
    }
    AppOptions options;
    options.demo = parser.isSet(demo);
    return { options, QString(), 0 };
}

} // namespace tavrik
