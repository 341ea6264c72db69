#include "WinMmPorts.h"

#include "platform/time/RealClock.h"

#include <climits>
#include <windows.h>
// mmsystem.h needs windows.h first.
#include <mmsystem.h>

namespace Tessaloop::Core::Platform {
namespace {

// How long a driver may hold a system-exclusive buffer before we take it
// back (midiOutReset): a driver that never marks it done would otherwise
// stop playback for good.
constexpr int64_t LongMessageDeadlineNs = 2'000'000'000;

std::string Utf8FromWide(const wchar_t* text)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) {
        return {};
    }
    std::string result(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), length, nullptr, nullptr);
    result.resize(static_cast<size_t>(length) - 1);
    return result;
}

class WinMmOutPort final : public MidiOutPort {
public:
    explicit WinMmOutPort(HMIDIOUT handle) : handle_(handle) {}
    ~WinMmOutPort() override { midiOutClose(handle_); }
    WinMmOutPort(const WinMmOutPort&) = delete;
    WinMmOutPort& operator=(const WinMmOutPort&) = delete;

    void SendShortMessage(uint8_t status, uint8_t data1, uint8_t data2) override
    {
        const DWORD message =
            static_cast<DWORD>(status) | (static_cast<DWORD>(data1) << 8) | (static_cast<DWORD>(data2) << 16);
        midiOutShortMsg(handle_, message);
    }

    // Returns once the driver is done with the bytes: the header lives on
    // the stack and the caller may reuse the buffer at once.
    void SendLongMessage(const uint8_t* bytes, int32_t length) override
    {
        if (bytes == nullptr || length <= 0) {
            return;
        }
        MIDIHDR header{};
        header.lpData = reinterpret_cast<LPSTR>(const_cast<uint8_t*>(bytes));
        header.dwBufferLength = static_cast<DWORD>(length);
        header.dwFlags = 0;
        if (midiOutPrepareHeader(handle_, &header, sizeof header) != MMSYSERR_NOERROR) {
            return;
        }
        while ((header.dwFlags & MHDR_PREPARED) == 0) {
            Sleep(0);
        }
        if (midiOutLongMsg(handle_, &header, sizeof header) == MMSYSERR_NOERROR) {
            const int64_t deadline = MonotonicNanoseconds() + LongMessageDeadlineNs;
            while ((header.dwFlags & MHDR_DONE) == 0) {
                if (MonotonicNanoseconds() > deadline) {
                    midiOutReset(handle_);
                    break;
                }
                Sleep(0);
            }
        }
        midiOutUnprepareHeader(handle_, &header, sizeof header);
    }

private:
    HMIDIOUT handle_;
};

}  // namespace

std::vector<std::string> WinMmOutputNames()
{
    std::vector<std::string> names;
    const UINT count = midiOutGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        MIDIOUTCAPSW caps{};
        if (midiOutGetDevCapsW(id, &caps, sizeof caps) == MMSYSERR_NOERROR) {
            names.push_back(Utf8FromWide(caps.szPname));
        } else {
            names.emplace_back();
        }
    }
    return names;
}

std::unique_ptr<MidiOutPort> OpenWinMmOutput(int32_t id)
{
    // -1 as an unsigned id is MIDI_MAPPER; every other id goes to the system
    // as it is, which refuses those it does not have.
    HMIDIOUT handle = nullptr;
    if (midiOutOpen(&handle, static_cast<UINT>(id), 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
        return nullptr;
    }
    return std::make_unique<WinMmOutPort>(handle);
}

}  // namespace Tessaloop::Core::Platform
