// TSL2Test: the test player of the Tessaloop library.
//
//   TSL2Test                    shows the window
//   TSL2Test --screenshot FILE  shows the window, saves what the screen shows
//                               of it to FILE (PNG) and ends
#include "ApplicationName.h"
#include "DivSelDialog.h"
#include "TSL2testMain.h"
#include "tessaloop/tessaloop.hpp"

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <exception>
#include <vector>

namespace {

// The MIDI outputs libtessaloop lists that TSLSetDevice opens by the same
// ids: the built-in synthesizer and the system's MIDI ports (the outputs with
// negative ids have entries of the dialog's own).
class SystemDevices final : public DeviceList {
public:
    std::vector<ListedDevice> Devices() override
    {
        std::vector<ListedDevice> devices;
        try {
            for (const tessaloop::OutputInfo& output : tessaloop::list_outputs()) {
                if (output.id >= 0) {
                    devices.push_back({output.id, output.name});
                }
            }
        } catch (const tessaloop::error& error) {
            // The dialog still offers DirectMusic and the mapper.
            qWarning("the outputs cannot be listed: %s", error.what());
        }
        return devices;
    }
};

// Once the window system shows `form`, saves its picture to `file` and closes
// it, which ends the program; `exitCode` tells whether the file was written.
void SaveScreenshotWhenShown(TForm1& form, const QString& file, int& exitCode)
{
    constexpr int PollMs = 20;
    constexpr int MaxPolls = 500;  // gives up waiting for the window after 10 s
    auto* poll = new QTimer(&form);
    poll->setInterval(PollMs);
    QObject::connect(poll, &QTimer::timeout, &form, [&form, poll, file, &exitCode, polls = 0]() mutable {
        const QWindow* window = form.windowHandle();
        if ((window == nullptr || !window->isExposed()) && ++polls < MaxPolls) {
            return;
        }
        poll->stop();
        form.repaint();
        // The screen's own pixels where the window system can give them,
        // else the window's rendering.
        QPixmap picture = form.screen()->grabWindow(form.winId());
        if (picture.isNull() || picture.size() != form.size()) {
            picture = form.grab();
        }
        exitCode = picture.save(file, "PNG") ? EXIT_SUCCESS : EXIT_FAILURE;
        form.close();
    });
    poll->start();
}

// Points Form1 and DevSelDialog at the program's window and dialog while they
// exist.
class FormInstances {
public:
    FormInstances(TForm1& form, TDevSelDialog& dialog)
    {
        Form1 = &form;
        DevSelDialog = &dialog;
    }
    ~FormInstances()
    {
        Form1 = nullptr;
        DevSelDialog = nullptr;
    }
    FormInstances(const FormInstances&) = delete;
    FormInstances& operator=(const FormInstances&) = delete;
};

}  // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    NameApplication();

    QCommandLineParser options;
    options.addHelpOption();
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Save a picture of the window to <file> (PNG) and end."),
                                        QStringLiteral("file"));
    options.addOption(screenshot);
    options.process(application);

    try {
        // The device dialog lists the outputs the library can open.
        SystemDevices devices;
        TForm1 form;
        // Owned by the form, so that it stays above the window.
        auto* dialog = new TDevSelDialog(devices, &form);
        const FormInstances instances(form, *dialog);

        int exitCode = EXIT_SUCCESS;
        if (options.isSet(screenshot)) {
            SaveScreenshotWhenShown(form, options.value(screenshot), exitCode);
        }
        form.show();
        const int loopResult = QApplication::exec();
        return exitCode != EXIT_SUCCESS ? exitCode : loopResult;
    } catch (const std::exception& error) {
        QMessageBox::critical(nullptr, ApplicationTitle(), QString::fromLocal8Bit(error.what()));
        return EXIT_FAILURE;
    }
}
