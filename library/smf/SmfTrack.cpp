/*
 * Decodes one event of any kind, together with the delta time after it, checking the track's end
 * as it goes. It serves what the inline fast path hands over: exclusive and meta events, and
 * channel messages close to the end of a track. A decoded event leaves the image position where
 * the shared read at the bottom expects the next delta time.
 */
#include "SmfTrack.h"

#include "SmfImage.h"
#include "base/MidiNumbers.h"
#include "base/ResultCode.h"

namespace Tessaloop::Core {
namespace {

// An exclusive payload of this many bytes or more is not kept.
constexpr int32_t ExclusiveLimit = 100;

// Whether `count` bytes from the image position still leave the track with at
// least one byte after them (the delta time that must follow).
bool FitsBeforeEnd(const SmfImage& image, int64_t count, int32_t end)
{
    // Summed in 64 bits so that a large length cannot overflow. With the position at 15 and the
    // end at 20, 4 bytes fit and 5 do not.
    return static_cast<int64_t>(image.position) + count < end;
}

}  // namespace

int32_t SmfTrack::DecodeAnyEvent(SmfImage& in)
{
    if (in.position >= end) {
        return ResultCode::EndOfTrackData;
    }
    int32_t status = in.ByteAt(in.position);
    if (status >= Midi::FirstStatus) {
        ++in.position;
    } else {
        // The byte stays unread, since it is the message's first data byte. The decoder stores
        // only channel statuses as running status, so exclusive and meta events are never
        // continued this way.
        status = runningStatus;
    }

    if (status == Midi::SystemExclusive || status == Midi::EndOfExclusive) {
        int32_t payloadLength = 0;
        if (in.ReadVariable(payloadLength, end) != ResultCode::Ok) {
            return ResultCode::EndOfTrackData;
        }
        if (!FitsBeforeEnd(in, payloadLength, end)) {
            return ResultCode::EndOfTrackData;
        }
        if (status == Midi::SystemExclusive && payloadLength < ExclusiveLimit) {
            exclusiveLength = payloadLength;
            // Points into the image rather than at a copy, so it is valid only as long as the
            // image's bytes are.
            exclusiveData = in.data + in.position;
        } else {
            // Tells the executor that no payload was kept; the event is still stepped over in full
            // and reported as exclusive.
            exclusiveLength = -1;
        }
        in.position += payloadLength;
        kind = SmfEventKind::Exclusive;
    } else if (status == 0xFF) {
        if (in.position >= end) {
            return ResultCode::EndOfTrackData;
        }
        const int32_t type = in.ByteAt(in.position++);
        if (type == 0x2F) {
            // The length byte is left to the delta read below. Whether that read succeeds or
            // fails, the merge finishes the track.
            kind = SmfEventKind::EndOfTrack;
        } else {
            int32_t payloadLength = 0;
            if (in.ReadVariable(payloadLength, end) != ResultCode::Ok) {
                return ResultCode::EndOfTrackData;
            }
            kind = SmfEventKind::Meta;
            if (!FitsBeforeEnd(in, payloadLength, end)) {
                return ResultCode::EndOfTrackData;
            }
            if (type == 0x51 && payloadLength == 3) {
                // Big-endian microseconds per quarter note: 07 A1 20 gives 500000.
                data1 = (in.ByteAt(in.position) << 16) | (in.ByteAt(in.position + 1) << 8) | in.ByteAt(in.position + 2);
                kind = SmfEventKind::Tempo;
            } else if (type == 0x58 && payloadLength >= 2) {
                const auto byteOr = [&in, payloadLength](int32_t index, int32_t missing) {
                    return index < payloadLength ? in.ByteAt(in.position + index) : missing;
                };
                // A 2-byte payload of 06 03 gives 0x0306 here and 0x0818 in data2.
                data1 = byteOr(0, 0) | (byteOr(1, 0) << 8);
                data2 = byteOr(2, 24) | (byteOr(3, 8) << 8);
                kind = SmfEventKind::TimeSignature;
            }
            in.position += payloadLength;
        }
    } else if (status > Midi::SystemExclusive) {
        return ResultCode::MalformedSmf;
    } else if (status < Midi::FirstStatus) {
        // A data byte before any channel status: nothing is consumed for the
        // event and nothing will be dispatched; the delta time is read from here.
        kind = SmfEventKind::None;
    } else {
        runningStatus = status;
        const uint8_t statusKind = Midi::KindOf(static_cast<uint8_t>(status));
        const int64_t dataBytes = statusKind == Midi::ProgramChange || statusKind == Midi::ChannelPressure ? 1 : 2;
        // The data may reach exactly to the end; the delta read then fails, and the merge finishes
        // the track without dispatching the message.
        if (static_cast<int64_t>(in.position) + dataBytes > end) {
            return ResultCode::EndOfTrackData;
        }
        in.position += DecodeChannelMessage(static_cast<uint8_t>(status), in.data + in.position);
    }
    return in.ReadVariable(delta, end);
}

}  // namespace Tessaloop::Core
