/*
 * These tests open the real main window over a controller and a fake device that holds two tags,
 * Kitchen (id 3) and Desk (id 5). The helpers select sidebar rows by label, find the visible tag
 * editor sheet, and run() fake time together with Qt events. Tests feed scan_pending and
 * scan_result messages or let the scan time out, and check that a scan result goes to the sheet
 * and never to the selected tag's pane. They also check that duplicate names and UIDs are refused,
 * and that pane edits reach the device as tag:update or tag:create commands. Echoes from the
 * device must never rewrite typed text or move the cursor.
 */
#include "TavrikLink/Ui/ContentView.hpp"
#include "TavrikLink/Ui/SidebarView.hpp"
#include "TavrikLink/Ui/TagEditorView.hpp"
#include "TavrikLink/Ui/TagPaneView.hpp"
#include "TavrikLink/Ui/TavrikLinkApplication.hpp"
#include "TavrikLink/Ui/TavrikLinkMainWindow.hpp"
#include "TavrikLink/Views/SidebarPresenter.hpp"
#include "tests/ui/WindowTestSupport.hpp"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace tavrik::test {
namespace {

// The real window over a real controller and a fake Tavrik that answers a tag scan.
class TagCreateByScanTest : public WindowTest {
protected:
    void SetUp() override
    {
        FakeTavrik& tavrik = addDevice();
        tavrik.data.tags = { { 3, "04 1A 22 33", "Kitchen" }, { 5, "04 AA BB CC", "Desk" } };
        openWindow();
        ASSERT_TRUE(controller->hasLoadedData());
    }

    // Lets the controller connect and the device answer.
    void run()
    {
        // One second of fake time lets timers fire. Events are settled on both sides of Qt's event
        // processing so work queued by either the controller or the widgets gets handled.
        scheduler.advance(std::chrono::seconds(1));
        settle();
        QCoreApplication::processEvents();
        settle();
    }

    void activate(const std::string& label)
    {
        // Rows are matched on exact label text. A failed ASSERT returns only from this helper, and
        // the test body goes on.
        const auto& rows = view().sidebar()->rows();
        const auto found = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.label == label; });
        ASSERT_NE(found, rows.end()) << label;
        view().sidebar()->activateRow(static_cast<int>(found - rows.begin()));
        run();
    }

    // Null while the detail pane is anything other than a tag pane.
    TagPaneView* pane() { return qobject_cast<TagPaneView*>(view().detailPane()); }

    // The open tag sheet; a closed one may wait for its deletion.
    QDialog* sheet()
    {
        // More than one sheet can exist while a closed one waits for deletion, so the first
        // visible one is taken.
        for (QDialog* dialog : view().findChildren<QDialog*>(QStringLiteral("tagEditorSheet"))) {
            if (dialog->isVisible()) {
                return dialog;
            }
        }
        return nullptr;
    }

    TagEditorView* editor()
    {
        QDialog* dialog = sheet();
        // Null whenever no sheet is visible, which tests use to check that the sheet closed.
        return dialog ? dialog->findChild<TagEditorView*>() : nullptr;
    }

    // With TAVRIK_UI_SHOTS set to a folder, keeps pictures of the window and the sheet there.
    void saveShot(const QString& name)
    {
        // With the variable unset, this does nothing and takes no picture.
        const QString folder = qEnvironmentVariable("TAVRIK_UI_SHOTS");
        if (folder.isEmpty()) {
            return;
        }
        QCoreApplication::processEvents();
        app->mainWindow().grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
        if (QDialog* dialog = sheet()) {
            dialog->grab().save(folder + QLatin1Char('/') + name + QStringLiteral("-sheet.png"));
        }
    }
};

TEST_F(TagCreateByScanTest, AScannedTagIsNamedAndSavedWhileTheSelectedTagKeepsItsUid)
{
    activate("Desk");
    ASSERT_NE(pane(), nullptr);
    EXPECT_EQ(pane()->uidField()->text(), "04 AA BB CC");
    EXPECT_EQ(pane()->nameField()->text(), "Desk");

    activate("Add Tag");
    ASSERT_NE(editor(), nullptr) << "the sheet shows while the device is asked";
    // While the scan is pending, the sheet shows its waiting label and hides Save.
    device->send({ { "type", "scan_pending" } });
    run();
    ASSERT_NE(editor(), nullptr);
    EXPECT_TRUE(editor()->findChild<QLabel*>(QStringLiteral("tagEditorAwaitingScan"))->isVisible());
    EXPECT_FALSE(editor()->saveButton()->isVisible());
    saveShot(QStringLiteral("tag-create-waiting"));

    device->send({ { "type", "scan_result" }, { "uid", "04 CA FE" }, { "tagType", "NTAG215" } });
    run();
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->uidLabel()->text(), "UID: 04 CA FE");
    EXPECT_TRUE(editor()->nameField()->isVisible());
    // The scanned UID alone is not enough; Save waits for a name.
    EXPECT_FALSE(editor()->saveButton()->isEnabled()) << "a name is needed";
    ASSERT_NE(pane(), nullptr);
    EXPECT_EQ(pane()->uidField()->text(), "04 AA BB CC") << "the scan does not reach the selected tag's field";

    // "desk" matches the existing "Desk" once case is ignored, so it is refused.
    QTest::keyClicks(editor()->nameField(), "desk");
    EXPECT_EQ(
        editor()->nameField()->parentWidget()->findChild<QLabel*>()->text(), "A tag with this title already exists.");
    EXPECT_FALSE(editor()->saveButton()->isEnabled());
    editor()->nameField()->clear();
    QTest::keyClicks(editor()->nameField(), "Garage");
    EXPECT_TRUE(editor()->saveButton()->isEnabled());
    saveShot(QStringLiteral("tag-create-named"));
    // Garage gets id 6, one above the highest existing id, 5.
    QTest::mouseClick(editor()->saveButton(), Qt::LeftButton);
    run();

    EXPECT_EQ(sheet(), nullptr);
    EXPECT_FALSE(controller->tagScanSessionActive());
    EXPECT_EQ(controller->tags(),
        (std::vector<TagInfo> {
            { 3, "04 1A 22 33", "Kitchen" }, { 5, "04 AA BB CC", "Desk" }, { 6, "04 CA FE", "Garage" } }));
    ASSERT_NE(pane(), nullptr);
    EXPECT_EQ(pane()->uidField()->text(), "04 AA BB CC");
    // 500 ms lets any debounced edit go out, so the count of zero tag:update commands is
    // meaningful.
    scheduler.advance(std::chrono::milliseconds(500));
    run();
    const auto sent = device->receivedCommands();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "tag:create id=6 uid=\"04 CA FE\" name=\"Garage\""), sent.end());
    EXPECT_EQ(
        std::count_if(sent.begin(), sent.end(), [](const std::string& text) { return text.starts_with("tag:update"); }),
        0);
}

TEST_F(TagCreateByScanTest, ATagTheDeviceAlreadyKnowsOffersOnlyCancelWhichEndsTheScan)
{
    activate("Kitchen");
    activate("Add Tag");
    // This scan result carries a UID already saved and its name, so the sheet offers only Cancel.
    device->send({ { "type", "scan_result" }, { "uid", "04 1A 22 33" }, { "name", "Kitchen" } });
    run();
    ASSERT_NE(editor(), nullptr);
    EXPECT_EQ(editor()->findChild<QLabel*>(QStringLiteral("tagEditorAlreadySaved"))->text(),
        "This tag is currently saved as \"Kitchen\".");
    EXPECT_FALSE(editor()->saveButton()->isVisible());
    EXPECT_FALSE(editor()->nameField()->isVisible());
    saveShot(QStringLiteral("tag-create-already-saved"));

    QTest::mouseClick(editor()->cancelButton(), Qt::LeftButton);
    run();
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_FALSE(controller->tagScanSessionActive());
    // Cancel ends the scan session and also drops the result it held.
    EXPECT_FALSE(controller->tagScanResult().has_value());
    EXPECT_EQ(pane()->uidField()->text(), "04 1A 22 33");
}

// A device that never answers the scan: the sheet waits with its Cancel, and once the scan's bound
// has run out it says so, the scan no longer holds the link, and Cancel closes it.
TEST_F(TagCreateByScanTest, AScanTheDeviceNeverAnswersEndsInTheSheetWithItsFailure)
{
    activate("Add Tag");
    ASSERT_NE(editor(), nullptr);
    EXPECT_TRUE(editor()->cancelButton()->isVisible());
    EXPECT_FALSE(editor()->saveButton()->isVisible());
    auto* failure = editor()->findChild<QLabel*>(QStringLiteral("tagEditorScanFailure"));
    ASSERT_NE(failure, nullptr);
    EXPECT_FALSE(failure->isVisible());
    saveShot(QStringLiteral("tag-create-requesting"));

    // Moving the fake clock by this bound is what turns the unanswered scan into a failure.
    scheduler.advance(TavrikBleCentral::wifiRequestTimeout);
    run();
    ASSERT_NE(editor(), nullptr);
    EXPECT_TRUE(failure->isVisible());
    EXPECT_EQ(failure->text(), "The tag scan timed out.");
    EXPECT_FALSE(editor()->findChild<QLabel*>(QStringLiteral("tagEditorAwaitingScan"))->isVisible());
    EXPECT_TRUE(editor()->cancelButton()->isVisible());
    EXPECT_FALSE(controller->tagScanSessionActive());
    saveShot(QStringLiteral("tag-create-timed-out"));

    QTest::mouseClick(editor()->cancelButton(), Qt::LeftButton);
    run();
    EXPECT_EQ(sheet(), nullptr);
    // After Cancel, the controller's scan state is back to idle.
    EXPECT_EQ(controller->tagScanState(), TagScanState::idle());
}

TEST_F(TagCreateByScanTest, PaneEditsGoToTheDeviceAndInvalidOnesShowTheirMessage)
{
    activate("Desk");
    ASSERT_NE(pane(), nullptr);
    // Filled fields still say what they hold.
    for (QLineEdit* field : { pane()->nameField(), pane()->uidField() }) {
        const auto labels = pane()->findChildren<QLabel*>();
        const auto title
            = std::find_if(labels.begin(), labels.end(), [&](const QLabel* label) { return label->buddy() == field; });
        ASSERT_NE(title, labels.end()) << field->objectName().toStdString();
        EXPECT_TRUE((*title)->isVisible());
        EXPECT_EQ((*title)->text(), field->accessibleName());
    }
    QLineEdit* uid = pane()->uidField();
    uid->selectAll();
    QTest::keyClick(uid, Qt::Key_Backspace);
    auto* uidMessage = uid->parentWidget()->findChild<QLabel*>();
    EXPECT_EQ(uidMessage->text(), "UID is required.");
    EXPECT_TRUE(uidMessage->isVisible());
    // "04 1a 22 33" matches Kitchen's "04 1A 22 33" once case is ignored, so it is a duplicate
    // UID.
    QTest::keyClicks(uid, "04 1a 22 33");
    EXPECT_EQ(uidMessage->text(), "A tag with this UID already exists.");
    saveShot(QStringLiteral("tag-pane-invalid-uid"));
    // Leaving the field with a UID that cannot be saved shows the saved one again: the last text
    // typed on the way that could be saved.
    QTest::keyClick(uid, Qt::Key_Return);
    // Index 1 is Desk, id 5. It holds "04 1a 22 3", the last prefix typed that could be saved.
    EXPECT_EQ(controller->tags()[1].uid, "04 1a 22 3");
    EXPECT_EQ(uid->text(), "04 1a 22 3");
    EXPECT_FALSE(uidMessage->isVisible());
    uid->clear();
    QTest::keyClicks(uid, "04 BE EF");
    EXPECT_FALSE(uidMessage->isVisible());
    // Each key saves the field, and the device's answer must not replace the typed text.
    EXPECT_EQ(uid->text(), "04 BE EF") << "typing is never rewritten by the list's echo";

    QLineEdit* name = pane()->nameField();
    name->selectAll();
    QTest::keyClicks(name, "Study");
    scheduler.advance(std::chrono::milliseconds(500));
    run();
    const auto sent = device->receivedCommands();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "tag:update id=5 uid=\"04 BE EF\""), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), "tag:update id=5 name=\"Study\""), sent.end());
    // Both edits reach the device as separate tag:update commands for id 5, and the controller
    // ends with both.
    EXPECT_EQ(controller->tags()[1], (TagInfo { 5, "04 BE EF", "Study" }));
}

// Typing at about four keys a second while the device answers each edit a moment later with its
// whole tag list: every key reaches the device, and no answer rewrites the field or moves the cursor.
TEST_F(TagCreateByScanTest, TypingAtAnOrdinaryPaceSavesExactlyWhatWasTyped)
{
    // Takes a value as the rest of the command after the space, the name and =", up to its final
    // character, the closing quote. For example, update id=5 name="X0" gives X0.
    device->answerCommand = [this](const std::string& channel, const std::string& command) {
        if (channel == "tag" && command.starts_with("update id=5 ")) {
            TagInfo& tag = device->data.tags.at(1);
            const auto value = [&](const std::string& name) -> std::optional<std::string> {
                const std::size_t at = command.find(" " + name + "=\"");
                if (at == std::string::npos) {
                    return std::nullopt;
                }
                const std::string quoted = command.substr(at + name.size() + 3);
                return quoted.substr(0, quoted.size() - 1);
            };
            tag.name = value("name").value_or(tag.name);
            tag.uid = value("uid").value_or(tag.uid);
            Json tags = Json::array();
            for (const TagInfo& each : device->data.tags) {
                tags.push_back(toJson(each));
            }
            // The whole list is sent 300 ms later, after the next key typed 250 ms apart, so each
            // answer can arrive mid-typing with an older value.
            scheduler.schedule(std::chrono::milliseconds(300), [this, tags] {
                device->send({ { "type", "tags_state" }, { "tags", tags } });
            });
        }
        return std::vector<Json> {};
    };
    activate("Desk");
    ASSERT_NE(pane(), nullptr);
    // Each key is followed by 250 ms of fake time and a pass of Qt events. The field's text and
    // end-of-text cursor must survive any answer that landed in between, and a final run() lets
    // the last answer arrive.
    const auto typeSlowly = [&](QLineEdit* field, const std::string& typed) {
        field->setFocus();
        field->selectAll();
        for (const char key : typed) {
            QTest::keyClick(field, key);
            const std::string shown = field->text().toStdString();
            scheduler.advance(std::chrono::milliseconds(250));
            QCoreApplication::processEvents();
            EXPECT_EQ(field->text().toStdString(), shown) << "an answer rewrote the field";
            EXPECT_EQ(field->cursorPosition(), field->text().size()) << "an answer moved the cursor";
        }
        run();
    };
    // Each case names the field, the text to type, and how to read the saved value from a TagInfo.
    const struct {
        const char* what;
        QLineEdit* field;
        std::string typed;
        std::function<std::string(const TagInfo&)> saved;
    } cases[] = {
        { "name", pane()->nameField(), "X0123456789", [](const TagInfo& tag) { return tag.name; } },
        { "UID", pane()->uidField(), "04 11 22 33", [](const TagInfo& tag) { return tag.uid; } },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        typeSlowly(test.field, test.typed);
        // The device's data, the controller's list and the field must all end with exactly the
        // typed text.
        EXPECT_EQ(test.saved(device->data.tags.at(1)), test.typed);
        EXPECT_EQ(test.saved(controller->tags().at(1)), test.typed);
        EXPECT_EQ(test.field->text().toStdString(), test.typed);
    }
}

} // namespace
} // namespace tavrik::test
