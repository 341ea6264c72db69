#pragma once

#include <QString>

// "Tessaloop テストプレイヤー": the program's title, the caption of its
// message boxes. Its windows have captions of their own.
QString ApplicationTitle();

// Names the program to Qt: "TSL2Test", which X11 also gets as the windows'
// class, whatever the file is called. The title is not made Qt's application
// display name: Qt appends that to every window's caption on X11 and Wayland
// ("Tessaloop TestPlayer — Tessaloop テストプレイヤー").
void NameApplication();
