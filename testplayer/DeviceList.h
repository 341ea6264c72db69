#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A MIDI output the device dialog lists, by the id TSLSetDevice takes: the
// built-in synthesizer (0) or a MIDI port of the system (1, 2, ...).
struct ListedDevice {
    int32_t id = 0;
    std::string name;  // for people
};

// Where the device dialog finds the MIDI outputs, asked afresh at every
// showing: the program asks libtessaloop (main.cpp), the tests give their own.
// Called on the GUI thread.
class DeviceList {
public:
    virtual ~DeviceList() = default;

    // The outputs with their ids; entries with negative ids are left out.
    virtual std::vector<ListedDevice> Devices() = 0;
};
