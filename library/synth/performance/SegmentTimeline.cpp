#include "SegmentTimeline.h"

#include "base/MidiNumbers.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>

namespace Tessaloop::Core::Synth {
namespace {

namespace DM = Platform::DirectMusic;

constexpr int64_t MicrosecondsPerSecond = 1'000'000;
constexpr int32_t ThousandthsPerOne = 1000;
constexpr int Unset = -1;
// A parameter number of 127, 127 selects no parameter.
constexpr int NullParameter = 127;

// A tempo of 0 would stop the song's time; it plays as the shortest tempo
// there is, as the other players play it.
int32_t PlayableTempo(int32_t tempo)
{
    return std::max(tempo, 1);
}

// floor(a / b) for b > 0.
WideTime FloorDivide(WideTime a, WideTime b)
{
    WideTime quotient = a / b;
    if (a % b != 0 && a < 0) {
        --quotient;
    }
    return quotient;
}

// A registered (RPN) or non-registered (NRPN) parameter of a channel.
struct ParameterKey {
    bool nonRegistered = false;
    uint8_t msb = 0;
    uint8_t lsb = 0;
    bool operator==(const ParameterKey&) const = default;
};

struct ParameterValue {
    ParameterKey key;
    int msb = Unset;
    int lsb = Unset;
};

// The synthesizer's values before a song sets anything (FluidSynth's, which
// are General MIDI's): Unset where a chase sends nothing unless the song
// has set the value.
int InitialController(int controller)
{
    switch (controller) {
    case Midi::ChannelVolume: return 100;
    case 8:                                                         // balance
    case 10: return 64;                                             // pan
    case 11:                                                        // expression
    case 43: return 127;                                            // expression, fine
    case 84: return Unset;                                          // portamento control: no value of its own
    default: return controller >= 70 && controller <= 79 ? 64 : 0;  // sound controllers centred
    }
}

// Registered parameters 0, 1 and 2: pitch-bend range (2 semitones), fine
// and coarse tuning (centred).
std::pair<int, int> InitialParameter(const ParameterKey& key)
{
    if (key.nonRegistered || key.msb != 0) {
        return {Unset, Unset};
    }
    switch (key.lsb) {
    case Midi::PitchBendRangeRpn: return {2, 0};
    case 1:
    case 2: return {64, 0};
    default: return {Unset, Unset};
    }
}

// Controllers a chase does not send as plain values: the bank selects go
// with the program, the data entry and parameter numbers as parameters, and
// the channel mode messages (120 on) are actions, not settings.
bool IsPlainController(int controller)
{
    switch (controller) {
    case Midi::BankSelectMsb:
    case Midi::BankSelectLsb:
    case Midi::DataEntryMsb:
    case Midi::DataEntryLsb:
    case 96:  // data increment
    case 97:  // data decrement
    case Midi::NrpnLsb:
    case Midi::NrpnMsb:
    case Midi::RpnLsb:
    case Midi::RpnMsb: return false;
    default: return controller < Midi::AllSoundOff;
    }
}

// GS reset, GM System On and GM2 System On (whatever their device byte):
// the synthesizer resets every channel on them.
bool IsReset(const SegmentSong& song, const SegmentEvent& event)
{
    if (event.length < 2 || static_cast<size_t>(event.offset) + event.length > song.exclusiveBytes.size()) {
        return false;
    }
    const uint8_t* bytes = song.exclusiveBytes.data() + event.offset;
    const uint32_t length = event.length;
    const auto& gs = Midi::GsReset;
    if (length == gs.size() && bytes[1] == Midi::Roland && std::equal(gs.begin() + 3, gs.end(), bytes + 3)) {
        return true;
    }
    return length == 6 && bytes[1] == Midi::UniversalNonRealTime && bytes[3] == 0x09 &&
           (bytes[4] == 0x01 || bytes[4] == 0x03) && bytes[5] == Midi::EndOfExclusive;
}

// Where one channel's settings stand while the song is walked.
struct ChannelState {
    int program = Unset;
    int programBankMsb = Unset;  // the bank selected when the program was
    int programBankLsb = Unset;
    std::array<int, 128> controllers{};
    int bend = Unset;
    int pressure = Unset;
    bool nonRegisteredLast = false;  // the last parameter number given was an NRPN's
    std::vector<ParameterValue> parameters;

    ChannelState() { controllers.fill(Unset); }

    // The parameter data entry goes to; null when none is selected.
    std::optional<ParameterKey> Selected() const
    {
        const int msb = controllers[nonRegisteredLast ? Midi::NrpnMsb : Midi::RpnMsb];
        const int lsb = controllers[nonRegisteredLast ? Midi::NrpnLsb : Midi::RpnLsb];
        const int m = msb == Unset ? NullParameter : msb;
        const int l = lsb == Unset ? NullParameter : lsb;
        if (m == NullParameter && l == NullParameter) {
            return std::nullopt;
        }
        return ParameterKey{nonRegisteredLast, static_cast<uint8_t>(m), static_cast<uint8_t>(l)};
    }

    ParameterValue& Parameter(const ParameterKey& key)
    {
        for (ParameterValue& value : parameters) {
            if (value.key == key) {
                return value;
            }
        }
        parameters.push_back({key, Unset, Unset});
        return parameters.back();
    }

    const ParameterValue* Find(const ParameterKey& key) const
    {
        for (const ParameterValue& value : parameters) {
            if (value.key == key) {
                return &value;
            }
        }
        return nullptr;
    }
};

using SongState = std::array<ChannelState, Midi::ChannelCount>;

// Follows one event's effect on the channels' settings.
void Follow(const SegmentSong& song, const SegmentEvent& event, SongState& state)
{
    if (event.kind == SegmentEvent::Kind::Exclusive) {
        if (IsReset(song, event)) {
            state = SongState{};
        }
        return;
    }
    if (event.kind != SegmentEvent::Kind::Channel || event.status < Midi::FirstStatus ||
        event.status >= Midi::SystemExclusive) {
        return;
    }
    ChannelState& channel = state[static_cast<size_t>(Midi::ChannelOf(event.status))];
    switch (Midi::KindOf(event.status)) {
    case Midi::ProgramChange:
        channel.program = event.data1;
        channel.programBankMsb = channel.controllers[Midi::BankSelectMsb];
        channel.programBankLsb = channel.controllers[Midi::BankSelectLsb];
        break;
    case Midi::PitchBend: channel.bend = (event.data2 << 7) | event.data1; break;
    case Midi::ChannelPressure: channel.pressure = event.data1; break;
    case Midi::ControlChange: {
        const int controller = event.data1 & 0x7F;
        switch (controller) {
        case Midi::NrpnLsb:
        case Midi::NrpnMsb: channel.nonRegisteredLast = true; break;
        case Midi::RpnLsb:
        case Midi::RpnMsb: channel.nonRegisteredLast = false; break;
        case Midi::DataEntryMsb:
        case Midi::DataEntryLsb:
            if (const std::optional<ParameterKey> key = channel.Selected()) {
                ParameterValue& value = channel.Parameter(*key);
                (controller == Midi::DataEntryMsb ? value.msb : value.lsb) = event.data2;
            }
            return;
        case Midi::ResetAllControllers:
            // What a reset of all controllers puts back (the bend, the
            // pressures, modulation, expression, the pedals, no parameter).
            channel.bend = Unset;
            channel.pressure = Unset;
            for (int c : {1, 11, 64, 65, 66, 67, 98, 99, 100, 101}) {
                channel.controllers[static_cast<size_t>(c)] = Unset;
            }
            return;
        default: break;
        }
        channel.controllers[static_cast<size_t>(controller)] = event.data2;
        break;
    }
    default: break;
    }
}

}  // namespace

// Everything a song sets somewhere, channel by channel.
struct SegmentTimeline::Touched {
    struct Channel {
        bool program = false;
        std::array<bool, 128> controllers{};
        bool bend = false;
        bool pressure = false;
        std::vector<ParameterKey> parameters;
    };
    std::array<Channel, Midi::ChannelCount> channels;
};

std::shared_ptr<const SegmentTimeline> SegmentTimeline::Create(std::shared_ptr<const SegmentSong> song)
{
    if (!song || song->timeBase <= 0) {
        return nullptr;
    }
    std::shared_ptr<SegmentTimeline> timeline(new SegmentTimeline());
    // Music time is 32 bits: a song longer than that (a time base below 768
    // and a last tick near 2^31) ends where music time does.
    timeline->length_ = static_cast<DM::MusicTime>(
        std::min<int64_t>(int64_t{std::max(song->totalTick, 0)} * DM::MusicTimePerQuarter / song->timeBase,
                          std::numeric_limits<DM::MusicTime>::max()));

    // The tempo map, then each event's song time.
    timeline->tempos_.push_back({0, 0, Midi::DefaultMicrosecondsPerQuarter});
    for (const SegmentEvent& event : song->events) {
        if (event.kind != SegmentEvent::Kind::Tempo) {
            continue;
        }
        const SegmentPosition position = int64_t{std::max(event.tick, 0)} * DM::MusicTimePerQuarter;
        TempoSegment& last = timeline->tempos_.back();
        if (position <= last.position) {
            last.tempo = PlayableTempo(event.tempo);  // the last tempo at a tick holds from it
            continue;
        }
        timeline->tempos_.push_back(
            {position, last.time + WideTime{position - last.position} * last.tempo, PlayableTempo(event.tempo)});
    }
    timeline->eventTimes_.reserve(song->events.size());
    auto touched = std::make_shared<Touched>();
    SongState state;
    timeline->song_ = std::move(song);
    const SegmentSong& s = *timeline->song_;
    for (size_t i = 0; i < s.events.size(); ++i) {
        timeline->eventTimes_.push_back(timeline->TimeAt(timeline->EventPosition(i)));
        const SegmentEvent& event = s.events[i];
        Follow(s, event, state);
        if (event.kind != SegmentEvent::Kind::Channel || event.status < Midi::FirstStatus ||
            event.status >= Midi::SystemExclusive) {
            continue;
        }
        const int c = Midi::ChannelOf(event.status);
        Touched::Channel& channel = touched->channels[static_cast<size_t>(c)];
        switch (Midi::KindOf(event.status)) {
        case Midi::ProgramChange: channel.program = true; break;
        case Midi::PitchBend: channel.bend = true; break;
        case Midi::ChannelPressure: channel.pressure = true; break;
        case Midi::ControlChange: {
            const int controller = event.data1 & 0x7F;
            channel.controllers[static_cast<size_t>(controller)] = true;
            if (controller == Midi::DataEntryMsb || controller == Midi::DataEntryLsb) {
                if (const std::optional<ParameterKey> key = state[static_cast<size_t>(c)].Selected()) {
                    if (std::find(channel.parameters.begin(), channel.parameters.end(), *key) ==
                        channel.parameters.end()) {
                        channel.parameters.push_back(*key);
                    }
                }
            }
            break;
        }
        default: break;
        }
    }
    timeline->touched_ = std::move(touched);
    return timeline;
}

SegmentPosition SegmentTimeline::EventPosition(size_t index) const
{
    return int64_t{std::max(song_->events[index].tick, 0)} * DM::MusicTimePerQuarter;
}

size_t SegmentTimeline::FirstEventAt(SegmentPosition position) const
{
    // Ticks ascend; the first tick whose position is `position` or later.
    const WideTime tick = FloorDivide(WideTime{position} + DM::MusicTimePerQuarter - 1, DM::MusicTimePerQuarter);
    const auto& events = song_->events;
    const auto found = std::lower_bound(events.begin(), events.end(), tick, [](const SegmentEvent& event, WideTime t) {
        return WideTime{std::max(event.tick, 0)} < t;
    });
    return static_cast<size_t>(found - events.begin());
}

const SegmentTimeline::TempoSegment& SegmentTimeline::SegmentAt(SegmentPosition position) const
{
    const auto after = std::upper_bound(tempos_.begin(), tempos_.end(), position,
                                        [](SegmentPosition p, const TempoSegment& s) { return p < s.position; });
    return after == tempos_.begin() ? tempos_.front() : *(after - 1);
}

WideTime SegmentTimeline::TimeAt(SegmentPosition position) const
{
    const TempoSegment& segment = SegmentAt(position);
    return segment.time + WideTime{position - segment.position} * segment.tempo;
}

SegmentPosition SegmentTimeline::PositionAt(WideTime time) const
{
    const auto after = std::upper_bound(tempos_.begin(), tempos_.end(), time,
                                        [](WideTime t, const TempoSegment& s) { return t < s.time; });
    const TempoSegment& segment = after == tempos_.begin() ? tempos_.front() : *(after - 1);
    return segment.position + static_cast<SegmentPosition>(FloorDivide(time - segment.time, segment.tempo));
}

int32_t SegmentTimeline::TempoAt(SegmentPosition position) const
{
    return SegmentAt(position).tempo;
}

std::vector<ChaseMessage> SegmentTimeline::Chase(SegmentPosition position, bool exclusives) const
{
    std::vector<ChaseMessage> messages;
    SongState state;
    const SegmentSong& song = *song_;
    for (size_t i = 0; i < song.events.size() && EventPosition(i) < position; ++i) {
        const SegmentEvent& event = song.events[i];
        Follow(song, event, state);
        if (exclusives && event.kind == SegmentEvent::Kind::Exclusive) {
            messages.push_back({Midi::SystemExclusive, 0, 0, event.offset, event.length});
        }
    }

    for (int c = 0; c < Midi::ChannelCount; ++c) {
        const Touched::Channel& touched = touched_->channels[static_cast<size_t>(c)];
        const ChannelState& now = state[static_cast<size_t>(c)];
        const auto send = [&messages, c](Midi::Status kind, int data1, int data2) {
            messages.push_back({Midi::ChannelStatus(kind, c), static_cast<uint8_t>(data1 & 0x7F),
                                static_cast<uint8_t>(data2 & 0x7F), 0, 0});
        };
        const auto valueOr = [](int value, int initial) { return value == Unset ? initial : value; };
        const auto controller = [&](int number) {
            return valueOr(now.controllers[static_cast<size_t>(number)], InitialController(number));
        };

        // The program with the bank it was chosen from, then the bank
        // selected since (which the next program change would use).
        int sentMsb = Unset;
        int sentLsb = Unset;
        if (touched.program) {
            sentMsb = valueOr(now.programBankMsb, 0);
            sentLsb = valueOr(now.programBankLsb, 0);
            send(Midi::ControlChange, Midi::BankSelectMsb, sentMsb);
            send(Midi::ControlChange, Midi::BankSelectLsb, sentLsb);
            send(Midi::ProgramChange, valueOr(now.program, 0), 0);
        }
        for (const int bank : {int{Midi::BankSelectMsb}, int{Midi::BankSelectLsb}}) {
            const int sent = bank == Midi::BankSelectMsb ? sentMsb : sentLsb;
            if (touched.controllers[static_cast<size_t>(bank)] && controller(bank) != sent) {
                send(Midi::ControlChange, bank, controller(bank));
            }
        }

        for (int number = 0; number < static_cast<int>(touched.controllers.size()); ++number) {
            if (touched.controllers[static_cast<size_t>(number)] && IsPlainController(number) &&
                controller(number) != Unset) {
                send(Midi::ControlChange, number, controller(number));
            }
        }

        // Parameters: each selected and given its value, then the selection
        // in force put back, the kind selected last going last.
        bool parameterSent = false;
        for (const ParameterKey& key : touched.parameters) {
            const ParameterValue* value = now.Find(key);
            auto [msb, lsb] = InitialParameter(key);
            if (value != nullptr && value->msb != Unset) {
                msb = value->msb;
                lsb = value->lsb;
            }
            if (msb == Unset) {
                continue;
            }
            send(Midi::ControlChange, key.nonRegistered ? Midi::NrpnMsb : Midi::RpnMsb, key.msb);
            send(Midi::ControlChange, key.nonRegistered ? Midi::NrpnLsb : Midi::RpnLsb, key.lsb);
            send(Midi::ControlChange, Midi::DataEntryMsb, msb);
            if (lsb != Unset) {
                send(Midi::ControlChange, Midi::DataEntryLsb, lsb);
            }
            parameterSent = true;
        }
        const bool registered = touched.controllers[Midi::RpnMsb] || touched.controllers[Midi::RpnLsb];
        const bool nonRegistered = touched.controllers[Midi::NrpnMsb] || touched.controllers[Midi::NrpnLsb];
        const auto selection = [&](bool nrpn) {
            send(Midi::ControlChange, nrpn ? Midi::NrpnMsb : Midi::RpnMsb,
                 valueOr(now.controllers[nrpn ? Midi::NrpnMsb : Midi::RpnMsb], NullParameter));
            send(Midi::ControlChange, nrpn ? Midi::NrpnLsb : Midi::RpnLsb,
                 valueOr(now.controllers[nrpn ? Midi::NrpnLsb : Midi::RpnLsb], NullParameter));
        };
        if (parameterSent || registered || nonRegistered) {
            if (now.nonRegisteredLast) {
                selection(false);
                selection(true);
            } else {
                if (nonRegistered) {
                    selection(true);
                }
                selection(false);
            }
        }

        if (touched.bend) {
            const int bend = valueOr(now.bend, Midi::PitchBendCentre);
            send(Midi::PitchBend, bend & 0x7F, bend >> 7);
        }
        if (touched.pressure) {
            send(Midi::ChannelPressure, valueOr(now.pressure, 0), 0);
        }
    }
    return messages;
}

PlayLine PlayLine::Start(int64_t frame, int32_t timeBase, int32_t thousandths, int32_t rate)
{
    PlayLine line;
    line.anchorFrame = frame;
    line.anchorTime = 0;
    line.divisor =
        WideTime{DM::MusicTimePerQuarter} * timeBase * (MicrosecondsPerSecond / ThousandthsPerOne) * thousandths;
    line.rate = rate;
    return line;
}

int64_t PlayLine::FrameOf(WideTime time) const
{
    return anchorFrame + static_cast<int64_t>(FloorDivide((time - anchorTime) * rate, divisor));
}

WideTime PlayLine::TimeAtFrame(int64_t frame) const
{
    return anchorTime + FloorDivide(WideTime{frame - anchorFrame} * divisor, rate);
}

WideTime PlayLine::FirstTimeAtFrame(int64_t frame) const
{
    // ceil(x) = -floor(-x)
    return anchorTime - FloorDivide(-WideTime{frame - anchorFrame} * divisor, rate);
}

PlayLine PlayLine::Retimed(int64_t frame, int32_t timeBase, int32_t thousandths) const
{
    PlayLine line = Start(frame, timeBase, thousandths, rate);
    line.anchorTime = FirstTimeAtFrame(frame);
    return line;
}

}  // namespace Tessaloop::Core::Synth
