#pragma once

#include "device/MidiOutDeviceList.h"
#include "platform/time/Clock.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace TslTest {

// One message as a port of a RecordingMidiOut sent it.
struct RecordedMessage {
    int64_t timeNs = 0;          // the clock's NowNanoseconds() when it was sent
    int32_t deviceId = 0;        // the device it went to (0 for the mapper)
    std::vector<uint8_t> bytes;  // as on the wire: 1 to 3 bytes, or a whole SysEx
    // The time it was scheduled for; timeNs when it was sent to go at once.
    // Not part of the comparison: tests of scheduling assert it by name.
    int64_t scheduledNs = 0;

    uint8_t Status() const { return bytes.empty() ? 0 : bytes.front(); }
    friend bool operator==(const RecordedMessage& a, const RecordedMessage& b)
    {
        return a.timeNs == b.timeNs && a.deviceId == b.deviceId && a.bytes == b.bytes;
    }
};

// "t=1500000ns dev 1: 90 3C 64", so that failed assertions read well.
std::ostream& operator<<(std::ostream& out, const RecordedMessage& message);

// An Open() call as a RecordingMidiOut saw it.
struct RecordedOpen {
    int32_t requestedId = 0;  // as asked, -1 for the mapper
    bool opened = false;
    friend bool operator==(const RecordedOpen&, const RecordedOpen&) = default;
};

// The log a RecordingMidiOut shares with every port it opened: messages in
// the order they were sent, and the opens. Every member is safe to call while
// other threads send.
class Recording {
public:
    std::vector<RecordedMessage> Messages() const;
    std::size_t MessageCount() const;
    // The messages from index `first` on, so that a long run can be read in
    // pieces without copying the whole log each time.
    std::vector<RecordedMessage> MessagesSince(std::size_t first) const;
    void Clear();  // forgets the messages and Opens(); OpenPortCount() stays

    std::vector<RecordedMessage> Where(const std::function<bool(const RecordedMessage&)>& keep) const;
    std::vector<RecordedMessage> ToDevice(int32_t deviceId) const;
    // Messages whose status byte is exactly `status` (0x91: note-on on the
    // second channel; 0xF0: SysEx).
    std::vector<RecordedMessage> WithStatus(uint8_t status) const;
    // Channel messages of one kind on any channel: `kind` is 0x80, 0x90, ...
    // 0xE0.
    std::vector<RecordedMessage> OfKind(uint8_t kind) const;
    // Just the bytes of every message, in order.
    std::vector<std::vector<uint8_t>> Bytes() const;

    std::vector<RecordedOpen> Opens() const;
    int OpenPortCount() const;  // ports opened and not yet destroyed

    // Used by the ports.
    void Append(RecordedMessage message);
    void NoteOpen(int32_t requestedId, bool opened);
    void NoteClose();

private:
    mutable std::mutex mutex_;
    std::vector<RecordedMessage> messages_;
    std::vector<RecordedOpen> opens_;
    int openPorts_ = 0;
};

struct RecordingDevice {
    std::string name;
    bool opens = true;  // false: Open() of this id gives null
};

// A Tessaloop::Core::MidiOutDeviceList for tests that records every message sent through its
// ports, with the time read from `clock`, in one shared Recording. Device ids
// are 0 to N-1 in the order given (0 is the built-in synthesizer); -1, the
// mapper, opens device 0. The clock must outlive the ports; the Recording
// lives as long as the list or any of its ports.
class RecordingMidiOut final : public Tessaloop::Core::MidiOutDeviceList {
public:
    RecordingMidiOut(Tessaloop::Core::Platform::Clock& clock, std::vector<RecordingDevice> devices);
    // `count` devices named "Recording <id>" that all open.
    explicit RecordingMidiOut(Tessaloop::Core::Platform::Clock& clock, int32_t count = 1);

    std::vector<Tessaloop::Core::MidiOutDeviceInfo> Devices() override;
    std::unique_ptr<Tessaloop::Core::Platform::MidiOutPort> Open(int32_t id) override;

    // Whether later Open() calls of `id` succeed; ports already open stay.
    void SetOpens(int32_t id, bool opens);

    Recording& Log() const { return *recording_; }
    std::shared_ptr<Recording> SharedLog() const { return recording_; }

private:
    Tessaloop::Core::Platform::Clock& clock_;
    std::shared_ptr<Recording> recording_;
    std::mutex mutex_;  // guards devices_
    std::vector<RecordingDevice> devices_;
};

}  // namespace TslTest
