#pragma once

#include "DeviceList.h"

#include <QDialog>

#include <cstdint>

class QListWidget;
class QPushButton;
class QShowEvent;

// The modal dialog that chooses the output: DirectMusic first, then the MIDI
// mapper, then every MIDI-out device. It returns the chosen list index (the
// main window turns it into a device id) and never calls the library.
class TDevSelDialog final : public QDialog {
    Q_OBJECT

public:
    // Closes the dialog with these results.
    static constexpr int ResultOk = 1;
    static constexpr int ResultCancel = 2;

    // `devices` is borrowed: the MIDI outputs to list, asked afresh at every
    // showing. It must outlive the dialog.
    TDevSelDialog(DeviceList& devices, QWidget* parent);

    // The entry selected when the dialog is next shown.
    void SetInitialIndex(int32_t index) { initialIndex = index; }

    void FormShow();

    QListWidget* ListBox1;
    QPushButton* Button1;
    QPushButton* Button2;

protected:
    void showEvent(QShowEvent* event) override;

private:
    DeviceList& deviceList;
    int32_t initialIndex = 0;
};

// The dialog of the running program; null while none exists.
extern TDevSelDialog* DevSelDialog;
