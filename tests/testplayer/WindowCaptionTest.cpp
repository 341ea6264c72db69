// The captions of the test player's window and device dialog as the X server
// holds them (_NET_WM_NAME, what window managers show), with Qt named as the
// program names it. Runs on a virtual X display: Qt's off-screen platform
// keeps captions as they were set and would not show what X11 is given.
#include "ApplicationName.h"
#include "DevicesOf.h"
#include "DivSelDialog.h"
#include "RecordingMidiOut.h"
#include "TSL2testMain.h"
#include "api/ControllerInstance.h"
#include "api/PlatformServices.h"
#include "api/Tsl3Controller.h"
#include "platform/time/VirtualClock.h"

#include <QApplication>
#include <QtTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

using namespace Tessaloop::Core;

namespace {

// An X property of `window` as UTF-8 text, read on a connection of our own.
class XProperties {
public:
    // Asks for the display named by DISPLAY. xcb_connect returns an object even when it fails, so
    // Connected() has to be checked before Text() is used.
    XProperties() : connection_(xcb_connect(nullptr, nullptr)) {}
    ~XProperties() { xcb_disconnect(connection_); }
    // A copy would disconnect the same connection a second time.
    XProperties(const XProperties&) = delete;
    XProperties& operator=(const XProperties&) = delete;

    bool Connected() const { return xcb_connection_has_error(connection_) == 0; }

    // Returns a readable placeholder rather than an empty string on failure, so that a failed
    // comparison shows which property was missing.
    QString Text(WId window, const char* property)
    {
        const xcb_atom_t name = Atom(property);
        const xcb_atom_t utf8 = Atom("UTF8_STRING");
        // xcb replies are allocated with malloc, hence std::free. The length counts 32-bit units:
        // 4096 of them allow 16384 bytes of text.
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(
                connection_, xcb_get_property(connection_, 0, static_cast<xcb_window_t>(window), name, utf8, 0, 4096),
                nullptr),
            &std::free);
        // The server answers for an absent property too, with type None, which this comparison
        // catches.
        if (!reply || reply->type != utf8) {
            return QStringLiteral("(no %1 of type UTF8_STRING)").arg(QString::fromLatin1(property));
        }
        // The value carries no terminating zero, so its length is passed along.
        return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                 xcb_get_property_value_length(reply.get()));
    }

private:
    // The 0 (only_if_exists) makes the server create an unknown atom, so None here means that the
    // request failed.
    xcb_atom_t Atom(const char* name)
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection_,
                                  xcb_intern_atom(connection_, 0, static_cast<uint16_t>(qstrlen(name)), name), nullptr),
            &std::free);
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }

    xcb_connection_t* connection_;
};

}  // namespace

class WindowCaptionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void captionIsTheWindowsOwn_data();
    void captionIsTheWindowsOwn();

private:
    // Declaration order matters: `devices` is built from the clock and `listedDevices` from
    // `devices`.
    std::shared_ptr<Platform::VirtualClock> clock = std::make_shared<Platform::VirtualClock>();
    std::shared_ptr<TslTest::RecordingMidiOut> devices = std::make_shared<TslTest::RecordingMidiOut>(*clock, 2);
    DevicesOf listedDevices{*devices};
    std::unique_ptr<TForm1> form;
    XProperties x;
};

// A check that fails here returns at once, and QtTest then runs no test function.
void WindowCaptionTest::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY(x.Connected());
    NameApplication();
    InstallController(std::make_unique<Tsl3Controller>(std::make_shared<ComposedPlatform>(clock, devices)));
    form = std::make_unique<TForm1>();
    DevSelDialog = new TDevSelDialog(listedDevices, form.get());
}

void WindowCaptionTest::cleanupTestCase()
{
    // Clears the global before the form, its parent, is destroyed; the controller goes last, in
    // reverse of the setup.
    DevSelDialog = nullptr;
    form.reset();
    DestroyController();
}

void WindowCaptionTest::captionIsTheWindowsOwn_data()
{
    // Column names and types must match the QFETCH lines of the test.
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<QString>("caption");
    QTest::newRow("main window") << false << QStringLiteral("Tessaloop TestPlayer");
    QTest::newRow("device dialog") << true << QStringLiteral("デバイス選ぶです");
}

void WindowCaptionTest::captionIsTheWindowsOwn()
{
    QFETCH(bool, dialog);
    QFETCH(QString, caption);

    QWidget* window = dialog ? static_cast<QWidget*>(DevSelDialog) : form.get();
    window->show();
    // Requests on two connections have no mutual order; once Qt sees the window exposed, the
    // server has handled what Qt sent before mapping it.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->windowTitle(), caption);
    // Qt may add the application's display name to the title it gives the window system, while
    // windowTitle() stays as set.
    QCOMPARE(x.Text(window->winId(), "_NET_WM_NAME"), caption);
    window->hide();
}

int main(int argc, char* argv[])
{
    // Must precede QApplication, which loads the platform plugin. A preset value such as
    // "offscreen" is kept, and initTestCase() then fails.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication application(argc, argv);
    // Declared after the application, so its widgets are destroyed first.
    WindowCaptionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WindowCaptionTest.moc"
