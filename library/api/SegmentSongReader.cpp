/*
 * Turns the bytes of a Standard MIDI File into one flat list of timed events for the synthesizer
 * performance. ReadSegmentSong loads a document, attaches a collector to it and lets the
 * interpreter drive the walk: AdvanceTo sets the current tick, and Dispatch stamps that tick on
 * the event it adds. Exclusive messages share one byte buffer in the song, and their events point
 * into it by offset and length. The document is needed only during the walk; the song owns what it
 * keeps.
 */
#include "SegmentSongReader.h"

#include "base/MidiNumbers.h"
#include "base/ResultCode.h"
#include "smf/SmfDocument.h"
#include "smf/SmfInterpreter.h"

#include <limits>

namespace Tessaloop::Core {
namespace {

using Synth::SegmentEvent;
using Synth::SegmentSong;

// Walks the merged tracks once and keeps every event that sounds or sets the
// tempo.
class SegmentCollector final : public SmfInterpreter {
public:
    explicit SegmentCollector(SegmentSong& song) : song_(song) {}

    // Because each new tick overwrites totalTick, it ends as the last tick announced, even when no
    // event was kept there.
    void AdvanceTo(int32_t tick) override
    {
        tick_ = tick;
        song_.totalTick = tick;
    }

    void Dispatch(const SmfTrack& track) override
    {
        SegmentEvent event;
        event.tick = tick_;
        const auto status = static_cast<uint8_t>(track.runningStatus);
        switch (track.kind) {
        case SmfEventKind::NoteOff:
        case SmfEventKind::NoteOn:
        case SmfEventKind::ControlChange:
        case SmfEventKind::PAf:
            event.status = status;
            event.data1 = static_cast<uint8_t>(track.data1);
            event.data2 = static_cast<uint8_t>(track.data2);
            break;
        case SmfEventKind::ProgramChange:
        case SmfEventKind::CAf:
            event.status = status;
            event.data1 = static_cast<uint8_t>(track.data1);
            break;
        case SmfEventKind::PitchBend: {
            // The reader gives the bend as a signed distance from the centre, while the wire form
            // is two 7-bit halves, low one first. With the MIDI centre of 8192, a bend of 0 gives
            // 0 and 64, and 8191 gives 127 and 127.
            const int32_t value = track.data1 + Midi::PitchBendCentre;
            event.status = status;
            event.data1 = static_cast<uint8_t>(value & 0x7F);
            event.data2 = static_cast<uint8_t>((value >> 7) & 0x7F);
            break;
        }
        case SmfEventKind::Tempo:
            event.kind = SegmentEvent::Kind::Tempo;
            event.tempo = track.data1;
            break;
        case SmfEventKind::Exclusive: {
            if (track.exclusiveLength < 0 || track.exclusiveData == nullptr) {
                return;  // a continuation packet, or more than the reader keeps
            }
            event.kind = SegmentEvent::Kind::Exclusive;
            // Taken before anything is appended, so it marks this message's first byte. An offset
            // stays right when the vector moves its storage as it grows; a pointer would not.
            event.offset = static_cast<uint32_t>(song_.exclusiveBytes.size());
            song_.exclusiveBytes.push_back(Midi::SystemExclusive);
            song_.exclusiveBytes.insert(song_.exclusiveBytes.end(), track.exclusiveData,
                                        track.exclusiveData + track.exclusiveLength);
            // The status byte pushed above makes back() valid even for an empty payload. Five
            // payload bytes that already end the message give a length of 6; without the end byte,
            // one is added and the length is 7.
            if (song_.exclusiveBytes.back() != Midi::EndOfExclusive) {
                song_.exclusiveBytes.push_back(Midi::EndOfExclusive);
            }
            event.length = static_cast<uint32_t>(song_.exclusiveBytes.size()) - event.offset;
            break;
        }
        default: return;  // other meta events
        }
        song_.events.push_back(event);
    }

private:
    SegmentSong& song_;
    int32_t tick_ = 0;
};

}  // namespace

std::shared_ptr<const Synth::SegmentSong> ReadSegmentSong(const uint8_t* data, int64_t size)
{
    // The upper limit keeps the cast to int32_t below from changing the size.
    if (data == nullptr || size <= 0 || size > std::numeric_limits<int32_t>::max()) {
        return nullptr;
    }
    SmfDocument document;
    if (document.LoadFromMemory(data, static_cast<int32_t>(size)) != ResultCode::Ok || document.timeBase <= 0) {
        return nullptr;
    }
    auto song = std::make_shared<SegmentSong>();
    song->timeBase = document.timeBase;
    SegmentCollector collector(*song);
    collector.Attach(document);
    // A failure partway drops the events gathered so far, so the caller gets a whole song or null.
    if (collector.Interpret() != ResultCode::Ok) {
        return nullptr;
    }
    return song;
}

}  // namespace Tessaloop::Core
