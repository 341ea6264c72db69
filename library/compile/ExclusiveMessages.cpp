/*
 * Decides from its bytes whether an exclusive message is dropped, kept, or kept as a rhythm part
 * change. Payloads start at the manufacturer or universal ID and include the end byte.
 */
#include "ExclusiveMessages.h"
#include "base/MidiNumbers.h"

#include <initializer_list>

namespace Tessaloop::Core {
namespace {

// Negative entries match any byte. There is no length check, so callers must first make sure the
// payload covers the pattern.
bool StartsWith(const uint8_t* payload, std::initializer_list<int> pattern)
{
    int i = 0;
    for (int expected : pattern) {
        if (expected >= 0 && payload[i] != expected) {
            return false;
        }
        ++i;
    }
    return true;
}

constexpr int Any = -1;

}  // namespace

ExclusiveClass ClassifyExclusive(const uint8_t* payload, int32_t length)
{
    // The length is tested first, so that an empty payload is never indexed.
    if (length < 5 || payload[length - 1] != Midi::EndOfExclusive) {
        return ExclusiveClass::Drop;
    }
    if (length == 5 && StartsWith(payload, {Midi::UniversalNonRealTime, 0x7F, 0x09})) {
        return ExclusiveClass::Drop;  // GM system on / off
    }
    if (length == 7 && StartsWith(payload, {Midi::UniversalRealTime, 0x7F, 0x04, 0x01})) {
        return ExclusiveClass::Drop;  // universal master volume
    }
    if (length == 8 && StartsWith(payload, {Midi::Yamaha, Any, 0x4C, 0x00, 0x00, 0x7E, 0x00})) {
        return ExclusiveClass::Drop;  // XG system on
    }
    if (length == 10 && StartsWith(payload, {Midi::Roland, Any, 0x42, 0x12})) {
        // Resets are ruled out before the rhythm part match; other messages of this form fall
        // through to Keep.
        if (StartsWith(payload + 4, {0x40, 0x00, 0x7F}) || StartsWith(payload + 4, {0x00, 0x00, 0x7F})) {
            return ExclusiveClass::Drop;  // GS reset, GS system mode set
        }
        if (MatchRhythmPart(payload, length)) {
            return ExclusiveClass::RhythmPart;
        }
    }
    return ExclusiveClass::Keep;
}

}  // namespace Tessaloop::Core
