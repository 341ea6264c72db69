/*
 * Turns MIDI sends into entries of a log that tests can query. Open() resolves an id to a device,
 * notes the attempt and hands out a port. The port stamps what it is sent with the clock's time
 * and appends it to the Recording it shares with the list. Nothing is played or delayed. The
 * Recording's mutex guards the log, while the list's own mutex guards only the devices.
 */
#include "RecordingMidiOut.h"

#include "platform/midiout/ShortMessage.h"

#include <cstdio>
#include <optional>
#include <ostream>
#include <utility>

namespace TslTest {
namespace {

class RecordingPort final : public Tessaloop::Core::Platform::MidiOutPort {
public:
    RecordingPort(Tessaloop::Core::Platform::Clock& clock, std::shared_ptr<Recording> recording, int32_t deviceId)
        : clock_(clock), recording_(std::move(recording)), deviceId_(deviceId)
    {
    }
    // Pairs with the NoteOpen(id, true) made in Open(), so each port must be destroyed exactly
    // once for OpenPortCount() to return to zero.
    ~RecordingPort() override { recording_->NoteClose(); }
    RecordingPort(const RecordingPort&) = delete;
    RecordingPort& operator=(const RecordingPort&) = delete;

    void SendShortMessage(uint8_t status, uint8_t data1, uint8_t data2) override
    {
        const uint8_t bytes[3] = {status, data1, data2};
        const int length = Tessaloop::Core::Platform::ShortMessageLength(status);
        // A status for which ShortMessageLength gives 0 or less leaves no entry. Otherwise only
        // that many bytes are kept: with a length of 2, data2 is dropped.
        if (length > 0) {
            Record(bytes, static_cast<std::size_t>(length));
        }
    }

    void SendLongMessage(const uint8_t* bytes, int32_t length) override
    {
        if (bytes != nullptr && length > 0) {
            Record(bytes, static_cast<std::size_t>(length));
        }
    }

    // Logged at once, without waiting for timeNs: the entry's own time is that of this call, and
    // the requested time goes to scheduledNs.
    void ScheduleShortMessage(int64_t timeNs, uint8_t status, uint8_t data1, uint8_t data2) override
    {
        const uint8_t bytes[3] = {status, data1, data2};
        const int length = Tessaloop::Core::Platform::ShortMessageLength(status);
        if (length > 0) {
            Record(bytes, static_cast<std::size_t>(length), timeNs);
        }
    }

    void ScheduleLongMessage(int64_t timeNs, const uint8_t* bytes, int32_t length) override
    {
        if (bytes != nullptr && length > 0) {
            Record(bytes, static_cast<std::size_t>(length), timeNs);
        }
    }

private:
    void Record(const uint8_t* bytes, std::size_t length, std::optional<int64_t> scheduledNs = std::nullopt)
    {
        // The clock is read outside the log's lock, so that a clock may hold
        // its own lock while it runs a timer callback that sends.
        const int64_t now = clock_.NowNanoseconds();
        // The bytes are copied, so the caller may reuse its buffer on return. As the time is taken
        // before the lock, threads sending at once can be logged in another order than their
        // times.
        recording_->Append({now, deviceId_, std::vector<uint8_t>(bytes, bytes + length), scheduledNs.value_or(now)});
    }

    Tessaloop::Core::Platform::Clock& clock_;
    // Shared ownership lets the destructor reach the log even when the list that opened the port
    // is already gone.
    std::shared_ptr<Recording> recording_;
    int32_t deviceId_;
};

}  // namespace

std::ostream& operator<<(std::ostream& out, const RecordedMessage& message)
{
    out << "t=" << message.timeNs << "ns dev " << message.deviceId << ':';
    for (const uint8_t byte : message.bytes) {
        char hex[4];
        // A space, two digits and the terminating null fill the four chars exactly: 10 gives "
        // 0A". The stream's own number format stays untouched.
        std::snprintf(hex, sizeof hex, " %02X", byte);
        out << hex;
    }
    return out;
}

std::vector<RecordedMessage> Recording::Messages() const
{
    const std::lock_guard lock(mutex_);
    return messages_;
}

std::size_t Recording::MessageCount() const
{
    const std::lock_guard lock(mutex_);
    return messages_.size();
}

std::vector<RecordedMessage> Recording::MessagesSince(std::size_t first) const
{
    const std::lock_guard lock(mutex_);
    // An index at or past the end, such as one remembered from before a Clear(), gives an empty
    // result instead of an iterator out of range.
    if (first >= messages_.size()) {
        return {};
    }
    return {messages_.begin() + static_cast<std::ptrdiff_t>(first), messages_.end()};
}

void Recording::Clear()
{
    const std::lock_guard lock(mutex_);
    // openPorts_ is left alone because ports still alive will each call NoteClose() later; a reset
    // here would take the count below zero.
    messages_.clear();
    opens_.clear();
}

// `keep` runs with the mutex held, so it must not call back into this Recording: the mutex is not
// recursive.
std::vector<RecordedMessage> Recording::Where(const std::function<bool(const RecordedMessage&)>& keep) const
{
    std::vector<RecordedMessage> kept;
    const std::lock_guard lock(mutex_);
    for (const auto& message : messages_) {
        if (keep(message)) {
            kept.push_back(message);
        }
    }
    return kept;
}

std::vector<RecordedMessage> Recording::ToDevice(int32_t deviceId) const
{
    return Where([deviceId](const RecordedMessage& m) { return m.deviceId == deviceId; });
}

std::vector<RecordedMessage> Recording::WithStatus(uint8_t status) const
{
    return Where([status](const RecordedMessage& m) { return m.Status() == status; });
}

std::vector<RecordedMessage> Recording::OfKind(uint8_t kind) const
{
    // The low four bits are the channel, so 0x93 matches kind 0x90. System messages carry no
    // channel and are ruled out first; kind 0xF0 therefore matches nothing.
    return Where([kind](const RecordedMessage& m) { return m.Status() < 0xF0 && (m.Status() & 0xF0) == kind; });
}

std::vector<std::vector<uint8_t>> Recording::Bytes() const
{
    std::vector<std::vector<uint8_t>> bytes;
    const std::lock_guard lock(mutex_);
    for (const auto& message : messages_) {
        bytes.push_back(message.bytes);
    }
    return bytes;
}

std::vector<RecordedOpen> Recording::Opens() const
{
    const std::lock_guard lock(mutex_);
    return opens_;
}

int Recording::OpenPortCount() const
{
    const std::lock_guard lock(mutex_);
    return openPorts_;
}

void Recording::Append(RecordedMessage message)
{
    const std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
}

void Recording::NoteOpen(int32_t requestedId, bool opened)
{
    const std::lock_guard lock(mutex_);
    // Refused opens are logged too, but only successful ones count as open ports.
    opens_.push_back({requestedId, opened});
    if (opened) {
        ++openPorts_;
    }
}

void Recording::NoteClose()
{
    const std::lock_guard lock(mutex_);
    --openPorts_;
}

RecordingMidiOut::RecordingMidiOut(Tessaloop::Core::Platform::Clock& clock, std::vector<RecordingDevice> devices)
    : clock_(clock), recording_(std::make_shared<Recording>()), devices_(std::move(devices))
{
}

RecordingMidiOut::RecordingMidiOut(Tessaloop::Core::Platform::Clock& clock, int32_t count)
    : RecordingMidiOut(clock, std::vector<RecordingDevice>{})
{
    // A count of zero or less leaves the list empty, so that every Open() is refused.
    for (int32_t id = 0; id < count; ++id) {
        devices_.push_back({"Recording " + std::to_string(id), true});
    }
}

std::vector<Tessaloop::Core::MidiOutDeviceInfo> RecordingMidiOut::Devices()
{
    const std::lock_guard lock(mutex_);
    std::vector<Tessaloop::Core::MidiOutDeviceInfo> devices;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        // A device's id is its index, and one that refuses to open is still listed.
        devices.push_back({static_cast<int32_t>(i), devices_[i].name});
    }
    return devices;
}

std::unique_ptr<Tessaloop::Core::Platform::MidiOutPort> RecordingMidiOut::Open(int32_t id)
{
    const int32_t deviceId = id == Tessaloop::Core::MidiMapperId ? Tessaloop::Core::BuiltInSynthesizerId : id;
    bool opens = false;
    {
        const std::lock_guard lock(mutex_);
        // The range checks must come before the indexing; any unknown id is refused like a device
        // set not to open.
        opens = deviceId >= 0 && static_cast<std::size_t>(deviceId) < devices_.size() &&
                devices_[static_cast<std::size_t>(deviceId)].opens;
    }
    // Logs the id as asked, so the mapper stays visible here, whereas the port's messages carry
    // the resolved device. The list's mutex is already released, so the two locks are never held
    // together.
    recording_->NoteOpen(id, opens);
    if (!opens) {
        return nullptr;
    }
    return std::make_unique<RecordingPort>(clock_, recording_, deviceId);
}

void RecordingMidiOut::SetOpens(int32_t id, bool opens)
{
    const std::lock_guard lock(mutex_);
    if (id >= 0 && static_cast<std::size_t>(id) < devices_.size()) {
        devices_[static_cast<std::size_t>(id)].opens = opens;
    }
}

}  // namespace TslTest
