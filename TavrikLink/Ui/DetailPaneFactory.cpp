/*
 * Builds every widget the main window puts in its detail column, connection overlay and sheets,
 * each from a DetailPaneContext. The presenter comes from the context's WindowPresenters, and the
 * widget is created under context.parent, which owns it as its Qt parent. detailPane maps the
 * sidebar's DetailContent to one builder, and the other builders are called directly. Each builder
 * returns a plain QWidget pointer, and some of them set object names so that panes built from the
 * same class can be told apart by name.
 */
#include "TavrikLink/Ui/DetailPaneFactory.hpp"

#include "TavrikLink/Ui/FirmwareDetailView.hpp"
#include "TavrikLink/Ui/FirmwarePane.hpp"
#include "TavrikLink/Ui/RoutinePane.hpp"
#include "TavrikLink/Ui/SettingsPane.hpp"
#include "TavrikLink/Ui/TagEditorView.hpp"
#include "TavrikLink/Ui/TagPaneView.hpp"
#include "TavrikLink/Ui/UsbSetupView.hpp"
#include "TavrikLink/Ui/WifiCredentialEditorView.hpp"
#include "TavrikLink/Ui/WifiSettingsSection.hpp"
#include "TavrikLink/Views/RoutinePanePresenter.hpp"
#include "TavrikLink/Views/ScheduleSectionPresenter.hpp"
#include "TavrikLink/Views/TagEditorPresenter.hpp"
#include "TavrikLink/Views/TagPanePresenter.hpp"
#include "TavrikLink/Views/WifiSettingsPresenter.hpp"
#include "TavrikLink/Views/WindowPanes.hpp"
#include "TavrikLink/Views/WindowPresenters.hpp"

#include <QWidget>

namespace tavrik {

QWidget* DetailPaneFactory::detailPane(ContentViewPresenter::DetailContent content, const DetailPaneContext& context)
{
    using Content = ContentViewPresenter::DetailContent;
    // Each listed enumerator returns from its own case. A value with no case leaves the switch and
    // gets the empty state below, not a null widget.
    switch (content) {
    case Content::routinePane:
        return routinePane(context);
    case Content::routineEmptyState:
        return routineEmptyState(context);
    case Content::tags:
        return tagPane(context);
    case Content::firmware:
        return firmwarePane(context);
    case Content::settings:
        return settingsPane(context);
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer.
    // The routine empty state is the fallback.
    return routineEmptyState(context);
}

QWidget* DetailPaneFactory::routinePane(const DetailPaneContext& context)
{
    // The routine pane takes three presenters: its own, the schedule section's and the window's.
    // No object name is set here, which lets routineEmptyState name the same kind of pane
    // differently.
    return new RoutinePane(context.presenters.routinePane(), context.presenters.scheduleSection(),
        context.presenters.window(), context.parent);
}

QWidget* DetailPaneFactory::routineEmptyState(const DetailPaneContext& context)
{
    // The routine pane shows its own empty state ("Select a routine..." or "Loading routine...").
    auto* pane = static_cast<RoutinePane*>(routinePane(context));
    // One RoutinePane class serves both contents, and only the object name marks which was asked
    // for: "routineEmptyState" here, "routinePane" otherwise. The static_cast holds because
    // routinePane always constructs a RoutinePane.
    pane->setObjectName(routinePaneName(ContentViewPresenter::DetailContent::routineEmptyState));
    return pane;
}

QString DetailPaneFactory::routinePaneName(ContentViewPresenter::DetailContent content)
{
    // Every content other than routineEmptyState maps to "routinePane", including contents that
    // are not routine panes at all.
    return content == ContentViewPresenter::DetailContent::routineEmptyState ? QStringLiteral("routineEmptyState")
                                                                             : QStringLiteral("routinePane");
}

QWidget* DetailPaneFactory::tagPane(const DetailPaneContext& context)
{
    return new TagPaneView(context.presenters.tagPane(), context.parent);
}

QWidget* DetailPaneFactory::firmwarePane(const DetailPaneContext& context)
{
    auto* pane = new FirmwarePane(context.presenters.panes().firmware(), context.parent);
    pane->setObjectName(QStringLiteral("firmwarePane"));
    return pane;
}

QWidget* DetailPaneFactory::settingsPane(const DetailPaneContext& context)
{
    auto* pane = new SettingsPane(context.presenters.panes().settings(), context.parent);
    pane->setObjectName(QStringLiteral("settingsPane"));
    // The Wi-Fi section is parented to the settings pane itself rather than to context.parent, so
    // it is deleted with the pane. It shares the wifiSettings presenter with the Wi-Fi credential
    // editor sheet.
    pane->setWifiSection(new WifiSettingsSection(context.presenters.wifiSettings(), pane));
    return pane;
}

QWidget* DetailPaneFactory::usbSetupContent(const DetailPaneContext& context)
{
    return new UsbSetupView(context.presenters.usbSetup(), context.parent);
}

QWidget* DetailPaneFactory::newBoardSection(const DetailPaneContext& context)
{
    // Uses the same usbSetup presenter as usbSetupContent, so the entry under the status and the
    // overlay flow are driven by one presenter.
    return new UsbNewDeviceSection(context.presenters.usbSetup(), context.parent);
}

QWidget* DetailPaneFactory::legacyFirmwareSection(const DetailPaneContext& context)
{
    auto* section = new FirmwareDetailView(context.parent);
    section->setObjectName(QStringLiteral("legacyFirmwareSection"));
    // The view is built empty and then bound. bind copies the legacy firmware presenter's actions
    // and redraws the view on each of its changes.
    section->bind(context.presenters.panes().legacyFirmware());
    return section;
}

QWidget* DetailPaneFactory::tagEditorSheet(const DetailPaneContext& context)
{
    return new TagEditorView(context.presenters.tagEditor(), context.parent);
}

QWidget* DetailPaneFactory::wifiCredentialEditorSheet(const DetailPaneContext& context)
{
    // Shares the wifiSettings presenter with the Wi-Fi section that settingsPane builds.
    return new WifiCredentialEditorView(context.presenters.wifiSettings(), context.parent);
}

} // namespace tavrik
