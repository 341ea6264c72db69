#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QFileDialog;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QTimer;
class TSpeedButton;

// The test player's main window: loads songs into the library's slots (by
// dialog or by dropping files), shows their summary, plays, pauses and stops,
// moves volume, tempo and pitch, adds DLS collections, chooses the output and
// shows the playing position. It calls the library only through its exported
// functions, on the window's thread.
class TForm1 final : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Shows a file dialog: the chosen path, or nothing when the user cancelled.
    using OpenDialogRunner = std::function<std::optional<QString>(QFileDialog&)>;
    // Runs OpenDialog1 and OpenDialogDLS. Tests answer in its place.
    OpenDialogRunner runOpenDialog;
    // The pause between the reset and the start of playback. Tests record it.
    std::function<void(int milliseconds)> waitMilliseconds;

    void FormCreate();
    void FormClose();
    void FormDestroy();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void btnPlayClick();
    void btnStopClick();
    void btnPauseClick();
    void cbSMFListChange();
    void TrackBar1Change();
    void TrackBar2Change();
    void TrackBar3Change();
    void Timer1Timer();
    // Files dropped on the window, in the order they came.
    void WMDropFiles(const QList<QUrl>& files);
    // Appends the summary of one slot's song to the memo.
    void ShowSmfInfo(int32_t slot);

    // The device dialog's entry in use: 0 DirectMusic, 1 the MIDI mapper,
    // 2 + k MIDI-out device k.
    int32_t DeviceIndex() const { return deviceIndex; }
    // The file names of the DLS collections added so far.
    const QStringList& DlsNames() const { return *dlsNames; }

    // The controls, owned by the form.
    QPushButton* Button2;
    QPushButton* Button3;
    QPushButton* Button6;
    QPushButton* Button1;
    QPushButton* Button4;
    QComboBox* cbSMFList;
    TSpeedButton* btnPlay;
    TSpeedButton* btnStop;
    TSpeedButton* btnPause;
    QPushButton* Button5;
    QLabel* Label5;
    QLabel* Label4;
    QPlainTextEdit* Memo1;
    QLabel* Label1;
    QSlider* TrackBar1;
    QLabel* Label2;
    QSlider* TrackBar2;
    QLabel* Label3;
    QSlider* TrackBar3;
    QFileDialog* OpenDialog1;
    QFileDialog* OpenDialogDLS;
    QTimer* Timer1;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void* WindowHandle();
    int32_t SelectedSlot() const;
    int32_t TakeAutomaticSlotId();

    int32_t deviceIndex = 0;
    std::unique_ptr<QStringList> dlsNames;
    // The id the library gives the next song added with an automatic id.
    int32_t nextAutomaticSlotId = 1;
};

// The main window of the running program; null while none exists.
extern TForm1* Form1;
