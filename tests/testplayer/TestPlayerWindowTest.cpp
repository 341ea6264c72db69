// The test player's window and device dialog, driven through their handlers
// against the library's internals: a controller on virtual time whose MIDI
// outputs record what they are sent, so that nothing depends on a sound card
// or a clock. File dialogs and the pause before playing answer from the test.
#include "DevicesOf.h"
#include "DivSelDialog.h"
#include "FakePlayer.h"
#include "FormatSongTime.h"
#include "RecordingDirectMusic.h"
#include "RecordingMidiOut.h"
#include "SmfBuilder.h"
#include "SpeedButton.h"
#include "TSL2testMain.h"
#include "api/ControllerInstance.h"
#include "api/PlatformServices.h"
#include "api/Tsl3Controller.h"
#include "platform/time/VirtualClock.h"
#include "tessaloop3.h"

#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

using namespace Tessaloop::Core;
using TslTest::Bytes;
using TslTest::Smf;
using TslTest::Track;

namespace {

// A controller whose DirectMusic port opens: a player that records its calls
// stands in for it. Every other id gets the usual MIDI-out player.
class DirectMusicController final : public Tsl3Controller {
public:
    // The log is shared with the fixture, so the recorded calls can still be read after the
    // controller and its players are gone.
    DirectMusicController(std::shared_ptr<PlatformServices> platform, std::shared_ptr<TslTest::PlayerLog> log)
        : Tsl3Controller(std::move(platform)), log_(std::move(log))
    {
    }
    // Only the port's id is diverted. An id such as the mapper's goes on to the base class and
    // ends at the recording MIDI outputs of the platform.
    std::unique_ptr<IPlayer> CreatePlayer(int32_t deviceId) override
    {
        if (deviceId == TSL_DEVICE_DIRECTMUSIC_PORT) {
            return std::make_unique<TslTest::FakePlayer>(log_);
        }
        return Tsl3Controller::CreatePlayer(deviceId);
    }

private:
    // Handed to each fake player made here, so closing and reopening the port adds to one list:
    // the configuration button's test finds "open -1100" in it twice.
    std::shared_ptr<TslTest::PlayerLog> log_;
};

// MIDI outputs with given ids and names.
class ListedDevices final : public DeviceList {
public:
    // Returns a copy of the list as it stands at the call, so a test can change `devices` between
    // two showings of a dialog.
    std::vector<ListedDevice> Devices() override { return devices; }

    std::vector<ListedDevice> devices;
};

// The QByteArray constructor copies the bytes, so the temporary that Smf returns may go at the end
// of the caller's statement.
QByteArray ToQByteArray(const Bytes& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())};
}

// One tick a millisecond (time base 1000 at 60 bpm): a note from 10 to 65000,
// the loop marker at 20, the end at 65042, that is 1 minute 5.042 seconds.
QByteArray SummarySong()
{
    // Times in the track are deltas: 10 starts the note, 10 more puts the marker at 20, 64980 more
    // ends the note at 65000, and 42 more ends the track at 65042.
    return ToQByteArray(
        Smf({Track().Tempo(0, 1'000'000).NoteOn(10, 0, 60, 100).Control(10, 0, 111, 0).NoteOff(64980, 0, 60).End(42)},
            1000));
}

// No note, no marker, no length.
QByteArray EmptySong()
{
    // The track ends at tick 0. The summary then shows -1 for the first and last note, and 0 for
    // the length and the loop tick.
    return ToQByteArray(Smf({Track().End(0)}, 96));
}

// Five milliseconds a tick (time base 100 at 120 bpm, so one tick per period
// of the player): one note of `key` at the start, the end at `endTick`.
QByteArray PlayingSong(int key, uint32_t endTick = 20000, int timeBase = 100)
{
    // The last delta counts from the note's end, so an `endTick` of 300 gives 50 + 250. `endTick`
    // must be at least 50: the subtraction is unsigned and would wrap below that.
    return ToQByteArray(Smf({Track().NoteOn(0, 0, key, 100).NoteOff(50, 0, key).End(endTick - 50)}, timeBase));
}

// An SMF whose only track chunk is not called MTrk.
QByteArray MalformedSong()
{
    // Both names have four letters, so the chunk lengths and offsets stay right and the chunk's
    // name is the only thing wrong with the song.
    QByteArray bytes = PlayingSong(60);
    bytes.replace("MTrk", "XTrk");
    return bytes;
}

// Texts in index order, the blank item of slot 0 included, so a window without songs gives a list
// of one empty string and not an empty list.
QStringList Texts(const QComboBox& combo)
{
    QStringList texts;
    for (int i = 0; i < combo.count(); ++i) {
        texts << combo.itemText(i);
    }
    return texts;
}

// Texts in row order, so an entry's position here is the row number that ChooseDevice takes.
QStringList Entries(const QListWidget& list)
{
    QStringList entries;
    for (int i = 0; i < list.count(); ++i) {
        entries << list.item(i)->text();
    }
    return entries;
}

// Pixels in colour (not grey, black or white) in a widget's picture.
int ColouredPixels(QWidget& widget)
{
    // grab() draws the widget into a picture even when its window was never shown.
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            const int high = std::max({pixel.red(), pixel.green(), pixel.blue()});
            const int low = std::min({pixel.red(), pixel.green(), pixel.blue()});
            // The spread between the strongest and weakest channel measures colour: grey (128,
            // 128, 128) gives 0, while (200, 60, 60) gives 140 and counts. The margin of 80 leaves
            // out slightly tinted greys.
            count += high - low > 80 ? 1 : 0;
        }
    }
    return count;
}

// One output in a data table. The name is a QString here and is converted when the row is copied
// into a ListedDevices.
struct DeviceRow {
    int id;
    QString name;
};

}  // namespace

// These stand outside the unnamed namespace because the macro specialises a Qt template at global
// scope. They must come before the first addColumn or QFETCH with these types.
Q_DECLARE_METATYPE(std::vector<DeviceRow>)
Q_DECLARE_METATYPE(std::optional<int>)

class TestPlayerWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init before and cleanup after each test function, and again for each row of its
    // data, so no row sees the state of the one before.
    void init();
    void cleanup();

    // Qt Test pairs a slot with the one of the same name ending in _data, which fills the table of
    // rows; the two names must stay in step.
    void startChoosesDirectMusicElseTheMapper_data();
    void startChoosesDirectMusicElseTheMapper();
    void controlsSitWhereTheyBelongWithTheirTexts_data();
    void controlsSitWhereTheyBelongWithTheirTexts();
    void japaneseTextsHaveTheirGlyphs();
    void loadShowsTheSongSummary_data();
    void loadShowsTheSongSummary();
    void failedLoadShowsNgAndKeepsTheList_data();
    void failedLoadShowsNgAndKeepsTheList();
    void cancelledFileDialogChangesNothing_data();
    void cancelledFileDialogChangesNothing();
    void droppedFilesAreAddedByTheirExtension();
    void synthesizerPortOpensAtStartAndTakesDroppedCollections();
    void dialogEntryChoosesTheDevice_data();
    void dialogEntryChoosesTheDevice();
    void dialogListsEveryOutput_data();
    void dialogListsEveryOutput();
    void configButtonReopensOnlyDirectMusic_data();
    void configButtonReopensOnlyDirectMusic();
    void viewListShowsTheSlotIds();
    void itemsKeepTheirSlotsAfterAFailedAdd();
    void playResetsWaitsAndLoopsWithTheWideBendRange();
    void statusLabelsFollowPlaybackOnVirtualTime();
    void slidersReachThePlayer();
    void dlsButtonListsTheCollections();
    void closingTheWindowReleasesThePlayer();
    void speedButtonsShowTheirPressedPicture();

private:
    // Called by the tests and not by init, because a test has to decide first whether DirectMusic
    // opens: the window picks its device while it is being constructed.
    void Start(bool directMusicOpens = false);
    QString Write(const QString& name, const QByteArray& bytes);
    QStringList Lines() const;
    // The user picks item `index` of the combo box.
    void Pick(int index);
    // The user drags `urls` onto the window and drops them.
    void Drop(const QList<QUrl>& urls);
    // Shows the device dialog through Button3; while it is open, picks `row`
    // and presses OK (or cancel). Returns the row selected when it came up.
    int ChooseDevice(int row, bool confirm);
    // The keys of the notes started, in order.
    std::vector<int> KeysPlayed() const;
    // The player's state as a host program gets it, through the exported call and not from the
    // controller object.
    StatusRecord Status() const;

    // Shared with the recording outputs and the platform. Playback moves on only when a test
    // advances it.
    std::shared_ptr<Platform::VirtualClock> clock;
    // Kept by the fixture as well as the platform, so its log can be read after a port has closed.
    std::shared_ptr<TslTest::RecordingMidiOut> devices;
    std::unique_ptr<DevicesOf> listedDevices;  // the dialog's view of `devices`
    // Filled only when Start is told that DirectMusic opens; otherwise it stays empty.
    std::shared_ptr<TslTest::PlayerLog> directMusicLog;
    // The directory that Write puts its files in; QTemporaryDir deletes it when the object goes.
    std::unique_ptr<QTemporaryDir> files;
    std::unique_ptr<TForm1> form;
    // What the file dialogs answer, in order, and which dialogs were shown.
    std::deque<std::optional<QString>> dialogAnswers;
    // Object names, which tell the song dialog (OpenDialog1) from the collection dialog
    // (OpenDialogDLS).
    QStringList dialogsShown;
    // The pauses the window asked for, in milliseconds. None is really waited for, and the virtual
    // clock does not move during one.
    std::vector<int> waits;
    // Set by ChooseDevice from inside the open dialog, the one moment when the state of the
    // window's timer says whether it was paused.
    bool timerRanWhileDialogOpen = false;
};

void TestPlayerWindowTest::init()
{
    clock = std::make_shared<Platform::VirtualClock>();
    // The clock has to exist first, as the outputs take a reference to it. Three outputs give the
    // ids 0 to 2, which are rows 2 to 4 of the device dialog.
    devices = std::make_shared<TslTest::RecordingMidiOut>(*clock, 3);
    directMusicLog = std::make_shared<TslTest::PlayerLog>();
    files = std::make_unique<QTemporaryDir>();
    QVERIFY(files->isValid());
    dialogAnswers.clear();
    dialogsShown.clear();
    waits.clear();
    timerRanWhileDialogOpen = false;
}

// The order matters. The dialog is a child of the window and dies with it, so the global pointer
// is cleared first; the dialog borrows `listedDevices`, which therefore goes after the window; the
// controller goes last, so that the window still has one while it is torn down.
void TestPlayerWindowTest::cleanup()
{
    DevSelDialog = nullptr;
    form.reset();
    listedDevices.reset();
    DestroyController();
}

// Builds the usual setting: controller, window, device dialog, then the two hooks that stand in
// for the user and the pause.
void TestPlayerWindowTest::Start(bool directMusicOpens)
{
    // No DirectMusic service is given to the platform here, so with the plain controller the
    // window ends up on the mapper.
    auto platform = std::make_shared<ComposedPlatform>(clock, devices);
    if (directMusicOpens) {
        InstallController(std::make_unique<DirectMusicController>(platform, directMusicLog));
    } else {
        InstallController(std::make_unique<Tsl3Controller>(platform));
    }
    // The controller must be installed by now: the window's constructor opens a device and writes
    // the outcome into the memo.
    form = std::make_unique<TForm1>();
    listedDevices = std::make_unique<DevicesOf>(*devices);
    // The window owns the dialog as its Qt parent. The global pointer is what Button3's handler
    // and the tests use.
    DevSelDialog = new TDevSelDialog(*listedDevices, form.get());
    // Takes the place of showing the file dialog, which would block the test until somebody
    // answered it.
    form->runOpenDialog = [this](QFileDialog& dialog) {
        dialogsShown << dialog.objectName();
        // An empty queue answers as a cancelled dialog does. The answer is copied out before its
        // entry is popped.
        std::optional<QString> answer = dialogAnswers.empty() ? std::nullopt : dialogAnswers.front();
        if (!dialogAnswers.empty()) {
            dialogAnswers.pop_front();
        }
        return answer;
    };
    // Records the pause and returns at once.
    form->waitMilliseconds = [this](int milliseconds) { waits.push_back(milliseconds); };
}

// Writes a file into the temporary directory and returns its full path, ready to serve as a dialog
// answer or a dropped URL. A second file of the same name replaces the first.
QString TestPlayerWindowTest::Write(const QString& name, const QByteArray& bytes)
{
    const QString path = files->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        // A failure here ends the whole run. QVERIFY returns without a value, so it cannot be used
        // in a function that returns one.
        qFatal("cannot write %s", qPrintable(path));
    }
    return path;
}

// Splitting an empty text would give one empty string, so an empty memo is mapped to an empty
// list. Tests can then compare with QStringList() to say that nothing is shown.
QStringList TestPlayerWindowTest::Lines() const
{
    const QString text = form->Memo1->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// setCurrentIndex alone does not emit `activated`, which Qt keeps for choices made by the user, so
// the signal is sent by hand. That also makes picking the current item again count as a choice.
void TestPlayerWindowTest::Pick(int index)
{
    form->cbSMFList->setCurrentIndex(index);
    emit form->cbSMFList->activated(index);
}

void TestPlayerWindowTest::Drop(const QList<QUrl>& urls)
{
    // The events hold only a pointer to this, so it has to live until both have been delivered.
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(100, 150), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Starts out unaccepted, so the check below passes only if the window's own handler accepts
    // the drag.
    enter.ignore();
    QApplication::sendEvent(form.get(), &enter);
    // A failed check returns from this helper only: the calling test goes on, though the failure
    // is recorded.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(100, 150), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &drop);
    QVERIFY(drop.isAccepted());
}

// Clicking Button3 blocks while the dialog is open, so the answer is queued beforehand as a zero
// timer, which the dialog's own event loop then runs. When click() returns, the dialog has closed
// and the window has acted on the answer.
int TestPlayerWindowTest::ChooseDevice(int row, bool confirm)
{
    // A value no list can give (-1 means no row selected), so a callback that never ran shows up
    // in the caller's comparison.
    int initialRow = -2;
    QTimer::singleShot(0, DevSelDialog, [&] {
        // Read before setCurrentRow below overwrites it.
        initialRow = DevSelDialog->ListBox1->currentRow();
        timerRanWhileDialogOpen = form->Timer1->isActive();
        DevSelDialog->ListBox1->setCurrentRow(row);
        (confirm ? DevSelDialog->Button1 : DevSelDialog->Button2)->click();
    });
    form->Button3->click();
    return initialRow;
}

// Takes the note-on messages of the log. A note-on with velocity 0 ends a note under the MIDI
// standard, so it is left out.
std::vector<int> TestPlayerWindowTest::KeysPlayed() const
{
    std::vector<int> keys;
    for (const auto& message : devices->Log().OfKind(0x90)) {
        if (message.bytes[2] > 0) {
            keys.push_back(message.bytes[1]);
        }
    }
    return keys;
}

StatusRecord TestPlayerWindowTest::Status() const
{
    StatusRecord status{};
    // The caller states the size of its record before the call.
    status.Size = sizeof status;
    TSLGetStatus(&status);
    return status;
}

// Index 0 is DirectMusic and 1 the mapper. In the first row one MIDI port is opened and the fake
// player is never called; in the second it is the other way round.
void TestPlayerWindowTest::startChoosesDirectMusicElseTheMapper_data()
{
    QTest::addColumn<bool>("directMusicOpens");
    QTest::addColumn<QString>("memo");
    QTest::addColumn<int>("deviceIndex");
    QTest::addColumn<int>("mapperOpens");
    QTest::addColumn<QStringList>("directMusicCalls");

    QTest::newRow("no DirectMusic") << false
                                    << QStringLiteral(
                                           "DirectMusic8がなさげなので、デバイスをMIDI MAPPERに設定しました。")
                                    << 1 << 1 << QStringList();
    QTest::newRow("DirectMusic") << true << QStringLiteral("デバイスをDirectMusicに設定してみました。") << 0 << 0
                                 << QStringList{QStringLiteral("open -1100")};
}

void TestPlayerWindowTest::startChoosesDirectMusicElseTheMapper()
{
    QFETCH(bool, directMusicOpens);
    QFETCH(QString, memo);
    QFETCH(int, deviceIndex);
    QFETCH(int, mapperOpens);
    QFETCH(QStringList, directMusicCalls);

    Start(directMusicOpens);
    QCOMPARE(form->Memo1->toPlainText(), memo);
    QCOMPARE(form->DeviceIndex(), deviceIndex);
    const auto opens = devices->Log().Opens();
    QCOMPARE(static_cast<int>(opens.size()), mapperOpens);
    // front() needs at least one entry, so the requested id is looked at only in the row that
    // expects the mapper.
    if (mapperOpens > 0) {
        QCOMPARE(opens.front().requestedId, TSL_DEVICE_MIDI_MAPPER);
        QCOMPARE(devices->Log().OpenPortCount(), 1);
    }
    QStringList calls;
    for (const auto& call : directMusicLog->calls) {
        calls << QString::fromStdString(call);
    }
    // Compares the whole list of calls, so an extra open, or a close soon after it, would also
    // fail.
    QCOMPARE(calls, directMusicCalls);

    // Slot 0's item, empty and not selected; no position yet; files welcome.
    QCOMPARE(Texts(*form->cbSMFList), QStringList{QString()});
    QCOMPARE(form->cbSMFList->currentIndex(), -1);
    QCOMPARE(form->Label4->text(), QString());
    QCOMPARE(form->Label5->text(), QString());
    QVERIFY(form->DlsNames().isEmpty());
    QVERIFY(form->acceptDrops());
    QVERIFY(form->Timer1->isActive());
    // The interval, in milliseconds, at which the position labels are refreshed.
    QCOMPARE(form->Timer1->interval(), 60);

    // The dialog comes up on the entry in use.
    QCOMPARE(ChooseDevice(0, false), deviceIndex);
}

void TestPlayerWindowTest::controlsSitWhereTheyBelongWithTheirTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");

    // The name serves both as the row's title and as the object name to look up. The rectangles
    // are left, top, width and height inside the window.
    const auto row = [](const char* name, QRect geometry, const char* text) {
        QTest::newRow(name) << QString::fromLatin1(name) << geometry << QString::fromUtf8(text);
    };
    row("Button2", {8, 8, 81, 25}, "読み込み");
    row("Button3", {104, 8, 83, 25}, "デバイス選択");
    row("Button6", {192, 8, 65, 25}, "コンフィグ");
    row("Button1", {8, 40, 75, 25}, "リストに追加");
    row("Button4", {88, 40, 17, 25}, "@");
    row("cbSMFList", {112, 40, 145, 20}, "");
    row("btnPlay", {8, 72, 23, 22}, "");
    row("btnStop", {32, 72, 23, 22}, "");
    row("btnPause", {56, 72, 23, 22}, "");
    row("Button5", {88, 72, 57, 25}, "DLS追加");
    row("Memo1", {8, 104, 249, 112}, "");
    row("TrackBar1", {48, 235, 209, 24}, "");
    row("TrackBar2", {48, 267, 209, 24}, "");
    row("TrackBar3", {48, 299, 209, 24}, "");
    // Labels fit their width to the text from their left edge.
    row("Label1", {8, 232, 0, 12}, "Volume");
    row("Label2", {8, 264, 0, 12}, "Tempo");
    row("Label3", {8, 296, 0, 12}, "Pitch");
}

void TestPlayerWindowTest::controlsSitWhereTheyBelongWithTheirTexts()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    Start();
    QCOMPARE(form->windowTitle(), QStringLiteral("Tessaloop TestPlayer"));
    QCOMPARE(form->size(), QSize(261, 338));
    // Equal limits mean that the user cannot resize the window, which the fixed positions in the
    // table rely on.
    QCOMPARE(form->minimumSize(), form->maximumSize());
    QCOMPARE(form->pos(), QPoint(194, 107));

    auto* control = form->findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    // geometry() is relative to the parent, so the numbers mean window positions only if the
    // control sits directly on the window.
    QCOMPARE(control->parentWidget(), form.get());
    // A label's width depends on the font, so only its corner, its height and a minimum width are
    // checked. It returns before the exact comparison, which the width of 0 in its row would fail.
    if (auto* label = qobject_cast<QLabel*>(control)) {
        QCOMPARE(label->text(), text);
        QCOMPARE(label->geometry().topLeft(), geometry.topLeft());
        QCOMPARE(label->height(), geometry.height());
        QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(text));
        return;
    }
    QCOMPARE(control->geometry(), geometry);
    // Only buttons have their text compared here; for the other controls the empty text of the row
    // is just a filler.
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        QCOMPARE(button->text(), text);
    }
}

void TestPlayerWindowTest::japaneseTextsHaveTheirGlyphs()
{
    Start();
    const QString formFamily = QStringLiteral("ＭＳ Ｐゴシック");
    const QString fixedFamily = QStringLiteral("ＭＳ ゴシック");
    // The window keeps the families its texts were made for; the IPA fonts
    // draw them.
    for (QWidget* widget : std::initializer_list<QWidget*>{form.get(), form->Button2, DevSelDialog}) {
        // font().family() is the family asked for, and QFontInfo gives the one really found. Both
        // are checked, so the IPA fonts must be installed where this runs.
        QCOMPARE(widget->font().family(), formFamily);
        QCOMPARE(widget->font().pixelSize(), 12);
        QCOMPARE(QFontInfo(widget->font()).family(), QStringLiteral("IPAPGothic"));
    }
    for (QWidget* widget : std::initializer_list<QWidget*>{form->Memo1, form->Label4, form->Label5}) {
        QCOMPARE(widget->font().family(), fixedFamily);
        QCOMPARE(QFontInfo(widget->font()).family(), QStringLiteral("IPAGothic"));
        const QFontMetrics metrics(widget->font());
        // Narrow and wide letters take the same width only in a fixed-pitch font.
        QCOMPARE(metrics.horizontalAdvance(QStringLiteral("iiii")), metrics.horizontalAdvance(QStringLiteral("WWWW")));
    }

    QStringList texts{form->Memo1->toPlainText(), DevSelDialog->windowTitle(), DevSelDialog->Button1->text(),
                      DevSelDialog->Button2->text()};
    for (QAbstractButton* button : form->findChildren<QAbstractButton*>()) {
        texts << button->text();
    }
    // The list is filled when the dialog is shown, so its entries are read between show() and
    // hide().
    DevSelDialog->show();
    texts << Entries(*DevSelDialog->ListBox1);
    DevSelDialog->hide();
    const QFontMetrics metrics(form->font());
    for (const QString& text : texts) {
        // Walks whole code points, so a character stored as two UTF-16 units is looked up once and
        // not as two halves.
        for (const char32_t character : text.toUcs4()) {
            // On failure this reports the text holding the character that the font lacks.
            QVERIFY2(metrics.inFontUcs4(character), qPrintable(text));
        }
    }
}

void TestPlayerWindowTest::loadShowsTheSongSummary_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("song");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("item");

    // The figures follow from SummarySong: at 1 ms a tick, 65042 ticks are 65.042 s, shown as
    // 1:05.042.
    const QStringList summary{"TimeBase:1000", "TotalTick:65042", "TotalTime:1:05.042",
                              "FirstNote:10",  "LastNote:65000",  "LoopTick:20"};
    const QStringList empty{"TimeBase:96",  "TotalTick:0", "TotalTime:0:00.000",
                            "FirstNote:-1", "LastNote:-1", "LoopTick:0"};
    // Button2 loads into slot 0, whose item is always there at index 0. Button1 appends, so the
    // first song added is item 1.
    QTest::newRow("into slot 0") << "Button2" << SummarySong() << summary << 0;
    QTest::newRow("onto the list") << "Button1" << SummarySong() << summary << 1;
    QTest::newRow("song without notes") << "Button1" << EmptySong() << empty << 1;
}

void TestPlayerWindowTest::loadShowsTheSongSummary()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, song);
    QFETCH(QStringList, lines);
    QFETCH(int, item);

    Start();
    // The answer has to be queued before the click: the handler asks for it at once, and an empty
    // queue would mean cancelled.
    dialogAnswers.push_back(Write(QStringLiteral("song.mid"), song));
    form->findChild<QPushButton*>(button)->click();
    QCOMPARE(dialogsShown, QStringList{QStringLiteral("OpenDialog1")});
    QCOMPARE(Lines(), lines);
    QCOMPARE(form->cbSMFList->currentIndex(), item);
    QCOMPARE(form->cbSMFList->currentText(), QStringLiteral("song.mid"));
    // Loading into slot 0 only renames its item, so the count stays 1; adding makes it 2.
    QCOMPARE(form->cbSMFList->count(), item == 0 ? 1 : 2);

    // Picking the item again shows the same summary, once.
    Pick(item);
    // A list of the same length shows that the memo is cleared before the summary is written
    // again.
    QCOMPARE(Lines(), lines);
}

void TestPlayerWindowTest::failedLoadShowsNgAndKeepsTheList_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("earlierSongKept");

    // A failed load into slot 0 empties the slot, while its item keeps the
    // earlier name; a failed add takes nothing away.
    const auto row = [](const char* name, const char* button, const char* fileName, const QByteArray& bytes,
                        bool earlierSongKept) {
        QTest::newRow(name) << QString::fromLatin1(button) << QString::fromLatin1(fileName) << bytes << earlierSongKept;
    };
    // A null array stands for a file that is never written; any other content, even if it is no
    // song, is written to disk.
    row("missing file into slot 0", "Button2", "missing.mid", QByteArray(), false);
    row("not an SMF into slot 0", "Button2", "text.mid", QByteArray("hello"), false);
    row("malformed SMF onto the list", "Button1", "bad.mid", MalformedSong(), true);
    row("missing file onto the list", "Button1", "missing.mid", QByteArray(), true);
}

void TestPlayerWindowTest::failedLoadShowsNgAndKeepsTheList()
{
    QFETCH(QString, button);
    QFETCH(QString, fileName);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, earlierSongKept);

    Start();
    // Both loads go through the same button, so the second hits slot 0 again or adds to the list
    // again.
    auto* loadButton = form->findChild<QPushButton*>(button);
    dialogAnswers.push_back(Write(QStringLiteral("good.mid"), SummarySong()));
    loadButton->click();
    const QStringList summary = Lines();
    // Makes sure there is a real summary to compare with; otherwise two empty lists would match at
    // the end.
    QCOMPARE(summary.size(), 6);
    const QStringList items = Texts(*form->cbSMFList);
    const int selected = form->cbSMFList->currentIndex();

    // Tests isNull() and not isEmpty(), as a file without content would still be a file that
    // exists.
    dialogAnswers.push_back(bytes.isNull() ? files->filePath(fileName) : Write(fileName, bytes));
    loadButton->click();
    QCOMPARE(Lines(), QStringList{QStringLiteral("load:NG")});
    QCOMPARE(Texts(*form->cbSMFList), items);
    QCOMPARE(form->cbSMFList->currentIndex(), selected);

    // The items look the same in all rows, so only picking one shows what its slot still holds:
    // the summary after a failed add, nothing after a failed load into slot 0.
    Pick(selected);
    QCOMPARE(Lines(), earlierSongKept ? summary : QStringList());
}

void TestPlayerWindowTest::cancelledFileDialogChangesNothing_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("memo");

    // The DLS button lists the collections before it asks for a file.
    const auto row = [](const char* name, const char* button, const char* dialog, const char* memo) {
        QTest::newRow(name) << QString::fromLatin1(button) << QString::fromLatin1(dialog) << QString::fromLatin1(memo);
    };
    row("load", "Button2", "OpenDialog1", "earlier text");
    row("add", "Button1", "OpenDialog1", "earlier text");
    row("DLS", "Button5", "OpenDialogDLS", "");
}

void TestPlayerWindowTest::cancelledFileDialogChangesNothing()
{
    QFETCH(QString, button);
    QFETCH(QString, dialog);
    QFETCH(QString, memo);

    Start();
    // Text that was there before, to tell whether the handler touched the memo before or after the
    // user cancelled.
    form->Memo1->setPlainText(QStringLiteral("earlier text"));
    dialogAnswers.push_back(std::nullopt);
    form->findChild<QPushButton*>(button)->click();
    QCOMPARE(dialogsShown, QStringList{dialog});
    QCOMPARE(form->Memo1->toPlainText(), memo);
    QCOMPARE(Texts(*form->cbSMFList), QStringList{QString()});
    QVERIFY(form->DlsNames().isEmpty());
    // No slot holds a song, so the list of ids is empty.
    QCOMPARE(QString::fromLatin1(TSLViewList()), QString());
}

void TestPlayerWindowTest::droppedFilesAreAddedByTheirExtension()
{
    Start();
    // Upper and lower case in the extension make no difference. notes.txt holds a good song and is
    // still passed over, broken.mid has the right extension but cannot be read, and the web
    // address is not a local file.
    Drop({
        QUrl::fromLocalFile(Write(QStringLiteral("Song.MID"), SummarySong())),
        QUrl::fromLocalFile(Write(QStringLiteral("Bank.Dls"), QByteArray("RIFF"))),
        QUrl::fromLocalFile(Write(QStringLiteral("notes.txt"), SummarySong())),
        QUrl::fromLocalFile(Write(QStringLiteral("broken.mid"), QByteArray("not a song"))),
        QUrl(QStringLiteral("https://example.org/remote.mid")),
        QUrl::fromLocalFile(Write(QStringLiteral("曲.mid"), EmptySong())),
    });

    // The skipped text file and the web address leave no line, while the broken song gets one
    // marked NG.
    QCOMPARE(Lines(), (QStringList{"AddSMF:Song.MID", "AddDLS:Bank.Dls", "AddSMF:broken.mid(NG)", "AddSMF:曲.mid"}));
    QCOMPARE(Texts(*form->cbSMFList), (QStringList{"", "Song.MID", "曲.mid"}));
    // The last song added is selected. It is item 2 but slot 3, so item indexes and slot ids part
    // company here.
    QCOMPARE(form->cbSMFList->currentIndex(), 2);
    QCOMPARE(form->DlsNames(), QStringList{"Bank.Dls"});
    QCOMPARE(QString::fromLatin1(TSLViewList()), QStringLiteral("1,3"));  // the broken song used up id 2

    // A drop without songs leaves the selection alone.
    Drop({QUrl::fromLocalFile(Write(QStringLiteral("readme.txt"), QByteArray("x")))});
    // A drop clears the memo even when nothing in it can be used.
    QCOMPARE(Lines(), QStringList());
    QCOMPARE(form->cbSMFList->currentIndex(), 2);
}

// With a synthesizer port that opens (a recording one here), the window
// starts on it rather than the mapper, and a dropped .dls file reaches the
// port's loader.
void TestPlayerWindowTest::synthesizerPortOpensAtStartAndTakesDroppedCollections()
{
    // Start is not used here, because the platform needs this port as a third service and no
    // device dialog is opened.
    auto port = std::make_shared<TslTest::RecordingDirectMusic>();
    // Only the path is made; nothing is written to disk. The recording port knows the file by this
    // path, so it must be the same one that is dropped below.
    const QString dls = files->filePath(QStringLiteral("Bank.dls"));
    port->AddFile(dls.toStdU16String(), {0x080019});
    InstallController(std::make_unique<Tsl3Controller>(std::make_shared<ComposedPlatform>(clock, devices, port)));
    form = std::make_unique<TForm1>();
    QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("デバイスをDirectMusicに設定してみました。"));
    QCOMPARE(form->DeviceIndex(), 0);
    QCOMPARE(port->CountOf("CreatePort"), size_t{1});
    // The mapper was not tried once the port had opened.
    QCOMPARE(devices->Log().Opens().size(), size_t{0});

    Drop({QUrl::fromLocalFile(dls), QUrl::fromLocalFile(Write(QStringLiteral("Other.dls"), QByteArray("RIFF")))});
    QCOMPARE(Lines(), (QStringList{"AddDLS:Bank.dls", "AddDLS:Other.dls"}));
    const std::vector<std::string> loads = port->CallsStartingWith("LoadCollectionFromFile");
    // Other.dls was never made known to the recording port, yet it is handed to the loader too,
    // which makes two calls.
    QCOMPARE(loads.size(), size_t{2});
    QCOMPARE(QString::fromStdString(loads[0]), QStringLiteral("LoadCollectionFromFile ") + dls);
    QCOMPARE(port->CountOf("Release Collection"), size_t{0});  // the first one loaded and is kept
    // The window and the controller are taken down here and not left to cleanup, so that the count
    // below is taken after both are gone. It then shows that nothing created from the port was
    // left unreleased.
    form.reset();
    DestroyController();
    QCOMPARE(port->LiveObjects(), 0);
}

void TestPlayerWindowTest::dialogEntryChoosesTheDevice_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<int>("deviceIndex");
    QTest::addColumn<std::optional<int>>("openedId");
    QTest::addColumn<int>("openPorts");

    // DirectMusic cannot open here: the mapper's port is closed and no other
    // opens. Cancelling keeps the mapper.
    QTest::newRow("DirectMusic") << 0 << true << 0 << std::optional<int>() << 0;
    // Rows are the index of the entry: 0 is DirectMusic, 1 the mapper, and output n sits at n + 2,
    // so device 2 is row 4.
    QTest::newRow("mapper") << 1 << true << 1 << std::optional<int>(-1) << 1;
    QTest::newRow("device 0") << 2 << true << 2 << std::optional<int>(0) << 1;
    QTest::newRow("device 2") << 4 << true << 4 << std::optional<int>(2) << 1;
    // Another row is selected before cancelling, so a dialog that took the selection anyway would
    // give index 3 and not 1.
    QTest::newRow("cancelled") << 3 << false << 1 << std::optional<int>() << 1;
}

void TestPlayerWindowTest::dialogEntryChoosesTheDevice()
{
    QFETCH(int, row);
    QFETCH(bool, confirm);
    QFETCH(int, deviceIndex);
    QFETCH(std::optional<int>, openedId);
    QFETCH(int, openPorts);

    Start();
    // Forgets the opening done by Start, so `opens` below holds only what the dialog caused. The
    // count of ports open now is not affected.
    devices->Log().Clear();
    QCOMPARE(ChooseDevice(row, confirm), 1);
    // The window's timer stands still while the dialog is open and runs again afterwards, whether
    // or not the choice was confirmed.
    QVERIFY(!timerRanWhileDialogOpen);
    QVERIFY(form->Timer1->isActive());
    QCOMPARE(form->DeviceIndex(), deviceIndex);
    const auto opens = devices->Log().Opens();
    QCOMPARE(opens.size(), openedId ? 1u : 0u);
    // Rows without an id expect no opening at all, so there is no first entry to read.
    if (openedId) {
        QCOMPARE(opens.front().requestedId, *openedId);
    }
    // One port at most stays open, so choosing another device must have closed the mapper's.
    QCOMPARE(devices->Log().OpenPortCount(), openPorts);

    // The next showing starts on the entry now in use.
    QCOMPARE(ChooseDevice(deviceIndex, false), deviceIndex);
}

void TestPlayerWindowTest::dialogListsEveryOutput_data()
{
    QTest::addColumn<std::vector<DeviceRow>>("outputs");
    QTest::addColumn<int>("initialIndex");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("selected");

    const QString directMusic = QStringLiteral("DirectMusic(DirectX8以上)");
    // With no output the mapper is listed without a name; in the rows below it shows the name of
    // output 0 in brackets.
    QTest::newRow("no output") << std::vector<DeviceRow>{} << 1 << QStringList{directMusic, "MIDI Mapper"} << 1;
    QTest::newRow("synthesizer and ports")
        << std::vector<DeviceRow>{{0, "Synth"}, {1, "Port A"}, {2, "Port B"}} << 3
        << QStringList{directMusic, "MIDI Mapper (Synth)", "Synth", "Port A", "Port B"} << 3;
    // Entries stay at the index of their id when a name is missing.
    QTest::newRow("names missing") << std::vector<DeviceRow>{{0, "Synth"}, {1, ""}, {3, "Port C"}} << 5
                                   << QStringList{directMusic,           "MIDI Mapper (Synth)", "Synth",
                                                  "(MIDI-out device 1)", "(MIDI-out device 2)", "Port C"}
                                   << 5;
    // There are only three entries, at 0 to 2, so index 4 points at nothing and no row is
    // selected.
    QTest::newRow("entry in use gone") << std::vector<DeviceRow>{{0, "Synth"}} << 4
                                       << QStringList{directMusic, "MIDI Mapper (Synth)", "Synth"} << -1;
}

void TestPlayerWindowTest::dialogListsEveryOutput()
{
    QFETCH(std::vector<DeviceRow>, outputs);
    QFETCH(int, initialIndex);
    QFETCH(QStringList, entries);
    QFETCH(int, selected);

    // Declared before the dialog, which uses it, so it is destroyed after it.
    ListedDevices listed;
    listed.devices = {{0, "Before"}};
    TDevSelDialog dialog(listed, nullptr);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("デバイス選ぶです"));
    QCOMPARE(dialog.size(), QSize(232, 143));
    QCOMPARE(dialog.ListBox1->geometry(), QRect(8, 8, 217, 97));
    QCOMPARE(dialog.Button1->geometry(), QRect(64, 112, 75, 25));
    QCOMPARE(dialog.Button1->text(), QStringLiteral("これに決定"));
    QCOMPARE(dialog.Button2->geometry(), QRect(144, 112, 83, 25));
    QCOMPARE(dialog.Button2->text(), QStringLiteral("やっぱりやめる"));
    dialog.show();
    // DirectMusic, the mapper and the one output named "Before".
    QCOMPARE(dialog.ListBox1->count(), 3);
    dialog.hide();

    // Every showing asks for the outputs again.
    listed.devices.clear();
    for (const DeviceRow& output : outputs) {
        listed.devices.push_back({output.id, output.name.toStdString()});
    }
    // Given before show(), because the list is rebuilt there and the selection has to be made in
    // the new entries.
    dialog.SetInitialIndex(initialIndex);
    // show() returns at once, so the list can be looked at without a timer to close the dialog.
    dialog.show();
    QCOMPARE(Entries(*dialog.ListBox1), entries);
    QCOMPARE(dialog.ListBox1->currentRow(), selected);
    dialog.hide();
}

void TestPlayerWindowTest::configButtonReopensOnlyDirectMusic_data()
{
    QTest::addColumn<bool>("directMusicOpens");
    QTest::addColumn<int>("directMusicOpensAfter");
    QTest::addColumn<int>("mapperOpensAfter");

    // The counts include the opening at start: 2 is start plus the button, and the 1 in the next
    // row is the start alone.
    QTest::newRow("DirectMusic in use") << true << 2 << 0;
    QTest::newRow("mapper in use") << false << 0 << 1;
}

void TestPlayerWindowTest::configButtonReopensOnlyDirectMusic()
{
    QFETCH(bool, directMusicOpens);
    QFETCH(int, directMusicOpensAfter);
    QFETCH(int, mapperOpensAfter);

    Start(directMusicOpens);
    form->Button6->click();
    QCOMPARE(static_cast<int>(std::count(directMusicLog->calls.begin(), directMusicLog->calls.end(), "open -1100")),
             directMusicOpensAfter);
    QCOMPARE(static_cast<int>(devices->Log().Opens().size()), mapperOpensAfter);
    // The same number fits both checks: the mapper's port was opened once and is still open, or no
    // MIDI port ever was.
    QCOMPARE(devices->Log().OpenPortCount(), mapperOpensAfter);
}

void TestPlayerWindowTest::viewListShowsTheSlotIds()
{
    Start();
    form->Memo1->setPlainText(QStringLiteral("earlier text"));
    form->Button4->click();
    // With no song loaded the list of ids is empty, and it replaces what the memo held.
    QCOMPARE(form->Memo1->toPlainText(), QString());

    for (const auto& [button, name, bytes] :
         {std::tuple{form->Button2, "a.mid", SummarySong()}, std::tuple{form->Button1, "b.mid", SummarySong()},
          std::tuple{form->Button1, "c.mid", QByteArray("broken")}, std::tuple{form->Button1, "d.mid", EmptySong()}}) {
        dialogAnswers.push_back(Write(QString::fromUtf8(name), bytes));
        button->click();
    }
    form->Button4->click();
    // Button2 fills slot 0 and Button1 adds from 1 up. The broken c.mid takes id 2 without keeping
    // it, so d.mid gets 3.
    QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("0,1,3"));
}

void TestPlayerWindowTest::itemsKeepTheirSlotsAfterAFailedAdd()
{
    Start();
    // Each song has its own time base and the playing ones their own key, so the memo and the
    // notes both tell which slot was used.
    dialogAnswers.push_back(Write(QStringLiteral("a.mid"), PlayingSong(60, 20000, 100)));
    form->Button1->click();
    dialogAnswers.push_back(Write(QStringLiteral("broken.mid"), MalformedSong()));
    form->Button1->click();
    // Added by dropping and not by the button, so that both ways have to record the slot of the
    // new item. The broken song took id 2, which makes this item 2 with slot 3.
    Drop({QUrl::fromLocalFile(Write(QStringLiteral("c.mid"), PlayingSong(72, 20000, 120)))});
    dialogAnswers.push_back(Write(QStringLiteral("d.mid"), EmptySong()));
    form->Button1->click();
    QCOMPARE(Texts(*form->cbSMFList), (QStringList{"", "a.mid", "c.mid", "d.mid"}));
    // The last add shows its own summary, not that of the item's index.
    QCOMPARE(Lines().value(0), QStringLiteral("TimeBase:96"));

    struct Choice {
        int item;
        QString timeBase;
        int key;
    };
    // Item 2 is the one that would go wrong if its index were used as the slot. Going back to item
    // 1 also starts a song while another is playing.
    for (const Choice& choice : {Choice{2, "TimeBase:120", 72}, Choice{1, "TimeBase:100", 60}}) {
        Pick(choice.item);
        QCOMPARE(Lines().value(0), choice.timeBase);
        // Drops the notes of the song before, so the keys found below come from this choice alone.
        devices->Log().Clear();
        form->btnPlay->click();
        // Long enough for the note at tick 0 to start and far from the song's end at tick 20000.
        clock->AdvanceMilliseconds(100);
        QCOMPARE(Status().State, TSL_STATE_PLAYING);
        QCOMPARE(KeysPlayed(), std::vector<int>{choice.key});
    }
}

void TestPlayerWindowTest::playResetsWaitsAndLoopsWithTheWideBendRange()
{
    Start();
    dialogAnswers.push_back(Write(QStringLiteral("short.mid"), PlayingSong(64, 300)));
    form->Button1->click();
    // Clears what opening the device sent, so that the hook below can ask for a log without
    // messages.
    devices->Log().Clear();
    // Runs in the middle of the play handler, between the reset and the start. A failed check
    // leaves only this lambda, before the pause is recorded, so the comparison of `waits` fails as
    // well. It holds only for a start from standstill and is replaced before the second press
    // below.
    form->waitMilliseconds = [this](int milliseconds) {
        // Nothing has started yet.
        QCOMPARE(Status().State, TSL_STATE_STOPPED);
        QCOMPARE(devices->Log().MessageCount(), 0u);
        waits.push_back(milliseconds);
    };
    form->btnPlay->click();
    QCOMPARE(waits, std::vector<int>{50});
    QCOMPARE(Status().State, TSL_STATE_PLAYING);
    // Control change 6 is the data entry that carries the bend range in semitones. The clock has
    // not moved since the click, so these messages were sent by the play call itself.
    const auto bendRanges = devices->Log().Where([](const TslTest::RecordedMessage& message) {
        return (message.Status() & 0xF0) == 0xB0 && message.bytes[1] == 6;
    });
    // One for each MIDI channel, whether or not the song uses it.
    QCOMPARE(bendRanges.size(), 16u);
    for (const auto& message : bendRanges) {
        QCOMPARE(static_cast<int>(message.bytes[2]), 12);
    }

    // 300 ticks are 1.5 s: after 4 s the song has come round twice.
    clock->AdvanceMilliseconds(4000);
    const StatusRecord status = Status();
    QCOMPARE(status.State, TSL_STATE_PLAYING);
    // 4000 / 1500 is 2.67: the end was passed at 1.5 s and 3 s. The note therefore started three
    // times, at 0, 1.5 and 3 s.
    QCOMPARE(status.LoopCount, 2);
    QCOMPARE(KeysPlayed(), (std::vector<int>{64, 64, 64}));

    // With no item selected, play passes slot -1: what plays stops.
    form->waitMilliseconds = [](int) {};
    form->cbSMFList->setCurrentIndex(-1);
    // The press comes while the song is still playing, so the stop seen below is its doing.
    form->btnPlay->click();
    QCOMPARE(Status().State, TSL_STATE_STOPPED);
}

void TestPlayerWindowTest::statusLabelsFollowPlaybackOnVirtualTime()
{
    Start();
    dialogAnswers.push_back(Write(QStringLiteral("long.mid"), PlayingSong(60)));
    form->Button1->click();
    form->Timer1Timer();  // stopped: nothing to show
    QCOMPARE(form->Label4->text(), QString());

    form->btnPlay->click();
    // 755 ms are 151 periods of 5 ms, at one tick each.
    clock->AdvanceMilliseconds(755);
    // Through the window's timer, as it runs every 60 ms.
    QVERIFY(QMetaObject::invokeMethod(form->Timer1, "timeout"));
    QCOMPARE(form->Label4->text(), QStringLiteral("151"));
    QCOMPARE(form->Label5->text(), QStringLiteral("0:00.755"));

    // Brings the total to 65045 ms, which is 13009 ticks and more than a minute, so the minutes
    // field is tested too.
    clock->AdvanceMilliseconds(65045 - 755);
    form->Timer1Timer();
    QCOMPARE(form->Label4->text(), QStringLiteral("13009"));
    QCOMPARE(form->Label5->text(), QStringLiteral("1:05.045"));
    for (QLabel* label : {form->Label4, form->Label5}) {
        // QRect::right() is the last pixel inside, hence the + 1. 257 is also the right edge of
        // the memo (8 + 249).
        QCOMPARE(label->geometry().right() + 1, 257);  // grown to the left
        QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(label->text()));
    }

    form->btnPause->click();
    // A second goes by on the clock, and the tick must not move while paused.
    clock->AdvanceMilliseconds(1000);
    form->Timer1Timer();
    QCOMPARE(Status().State, TSL_STATE_PAUSED);
    QCOMPARE(form->Label4->text(), QStringLiteral("13009"));
    // The same button resumes.
    form->btnPause->click();
    clock->AdvanceMilliseconds(50);
    form->Timer1Timer();
    const StatusRecord resumed = Status();
    QVERIFY(resumed.Tick > 13009);
    // Compared with the status and not with a fixed number. No virtual time passes between the
    // handler and the status call, so both see the same position.
    QCOMPARE(form->Label4->text(), QString::number(resumed.Tick));
    QCOMPARE(form->Label5->text(), QString::fromStdString(TessaloopHost::FormatSongTime(resumed.Time)));

    // Without a player the status reads all zeros: the labels keep the last
    // position.
    form->btnStop->click();
    QCOMPARE(Status().State, TSL_STATE_STOPPED);
    // Stopping alone keeps the player; this releases it.
    TSLFree();
    form->Timer1Timer();
    QCOMPARE(form->Label4->text(), QString::number(resumed.Tick));
    QCOMPARE(form->Label5->text(), QString::fromStdString(TessaloopHost::FormatSongTime(resumed.Time)));
}

void TestPlayerWindowTest::slidersReachThePlayer()
{
    Start();
    dialogAnswers.push_back(Write(QStringLiteral("long.mid"), PlayingSong(60)));
    form->Button1->click();
    form->btnPlay->click();
    clock->AdvanceMilliseconds(500);
    // 500 ms at 5 ms a tick.
    QCOMPARE(Status().Tick, 100);

    form->TrackBar2->setValue(50);  // twice the speed
    clock->AdvanceMilliseconds(500);
    // At twice the speed, the next 500 ms bring 200 ticks on top of the first 100.
    QCOMPARE(Status().Tick, 300);

    // Leaves only the messages caused by the two sliders.
    devices->Log().Clear();
    // The lowest position takes the volume of all 16 channels down to 0.
    form->TrackBar1->setValue(-127);
    // A bend is sent around a centre of 8192, so 8191 becomes 16383, the largest 14-bit value:
    // 0x7F in both data bytes.
    form->TrackBar3->setValue(8191);
    // Lets one period of the player pass before the log is read.
    clock->AdvanceMilliseconds(5);
    const auto volumes = devices->Log().Where([](const TslTest::RecordedMessage& message) {
        return (message.Status() & 0xF0) == 0xB0 && message.bytes[1] == 7;
    });
    QCOMPARE(volumes.size(), 16u);
    for (const auto& message : volumes) {
        QCOMPARE(static_cast<int>(message.bytes[2]), 0);
    }
    const auto bends = devices->Log().OfKind(0xE0);
    QCOMPARE(bends.size(), 16u);
    for (const auto& message : bends) {
        // The status byte is taken from the message itself, so this checks the two data bytes and
        // the length, and not the channel.
        QCOMPARE(message.bytes, (std::vector<uint8_t>{message.Status(), 0x7F, 0x7F}));
    }
}

void TestPlayerWindowTest::dlsButtonListsTheCollections()
{
    Start();
    QCOMPARE(form->OpenDialogDLS->nameFilters(), QStringList{QStringLiteral("DLSファイル(*.dls)")});
    // The files hold four bytes and are no real collections. The window lists them all the same,
    // by name and with their case kept.
    for (const char* name : {"first.dls", "Second.DLS"}) {
        dialogAnswers.push_back(Write(QString::fromLatin1(name), QByteArray("RIFF")));
        form->Button5->click();
    }
    QCOMPARE(dialogsShown, (QStringList{"OpenDialogDLS", "OpenDialogDLS"}));
    QCOMPARE(form->DlsNames(), (QStringList{"first.dls", "Second.DLS"}));
    // The second press lists first.dls before asking, then adds the new name below it.
    QCOMPARE(Lines(), (QStringList{"first.dls", "Second.DLS"}));

    // Emptied so that the lines below can only come from the next press, which lists both names
    // and is then cancelled.
    form->Memo1->clear();
    dialogAnswers.push_back(std::nullopt);
    form->Button5->click();
    QCOMPARE(Lines(), (QStringList{"first.dls", "Second.DLS"}));
    QCOMPARE(form->DlsNames().size(), 2);
}

void TestPlayerWindowTest::closingTheWindowReleasesThePlayer()
{
    Start();
    dialogAnswers.push_back(Write(QStringLiteral("long.mid"), PlayingSong(60)));
    form->Button1->click();
    form->btnPlay->click();
    clock->AdvanceMilliseconds(100);
    // Confirms that a port is open before closing, so that the 0 below means something.
    QCOMPARE(devices->Log().OpenPortCount(), 1);

    form->show();
    QVERIFY(form->close());
    QVERIFY(!form->Timer1->isActive());
    QCOMPARE(devices->Log().OpenPortCount(), 0);
    // The player's periodic timer is gone from the clock, so advancing it would no longer reach a
    // player that was released.
    QCOMPARE(clock->ActiveTimerCount(), 0);
    QCOMPARE(QString::fromLatin1(TSLViewList()), QStringLiteral("1"));  // the songs stay loaded
}

void TestPlayerWindowTest::speedButtonsShowTheirPressedPicture()
{
    Start();
    for (TSpeedButton* button : {form->btnPlay, form->btnStop, form->btnPause}) {
        const QIcon icon = button->icon();
        // The Off and On states hold the normal and the pressed picture; a null pixmap would mean
        // that the picture is missing.
        QVERIFY(!icon.pixmap(16, QIcon::Normal, QIcon::Off).isNull());
        QVERIFY(!icon.pixmap(16, QIcon::Normal, QIcon::On).isNull());
        // The normal picture is grey, the pressed one in colour.
        QCOMPARE(ColouredPixels(*button), 0);
        // setDown changes only the look and emits no click, so nothing is played, stopped or
        // paused here.
        button->setDown(true);
        QVERIFY2(ColouredPixels(*button) > 20, qPrintable(button->objectName()));
        button->setDown(false);
        QCOMPARE(ColouredPixels(*button), 0);
    }
}

int main(int argc, char* argv[])
{
    // Drawn off screen unless another platform is asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // Has to be set before QApplication is constructed, since the platform plugin is loaded
        // there.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Widgets need this object, so it is made before the tests run and, being declared first,
    // outlives the test object.
    QApplication application(argc, argv);
    TestPlayerWindowTest test;
    // The exit code is the number of failed tests, 0 when all passed. The arguments go through, so
    // a single test can be named on the command line.
    return QTest::qExec(&test, argc, argv);
}

#include "TestPlayerWindowTest.moc"
