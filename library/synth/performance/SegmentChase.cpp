/*
 * Works out the messages that bring the synthesizer to the settings a song has at a given event.
 * The constructor walks the whole song once and notes, channel by channel, which settings it
 * makes; Before walks the events ahead of the point afresh to find their values. Both walks use
 * Follow, so they agree on which parameter a data entry belongs to. ChannelChase joins the
 * results: the noted set decides what is sent, the walked state gives the value, and the initial
 * values stand in for what is not set yet.
 */
#include "SegmentChase.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace Tessaloop::Core::Synth {
namespace {

// Negative, so it cannot be mistaken for a data byte or a 14-bit bend, for which 0 is a real
// value.
constexpr int Unset = -1;

// A registered (RPN) or non-registered (NRPN) parameter of a channel.
struct ParameterKey {
    bool nonRegistered = false;
    uint8_t msb = 0;
    uint8_t lsb = 0;
    bool operator==(const ParameterKey&) const = default;
};

// The two halves of a parameter's value arrive as separate data entry messages, so either may be
// Unset while the other is known.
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
    case Midi::ChannelVolume: return Midi::DefaultChannelVolume;
    case Midi::Balance:
    case Midi::Pan: return Midi::DataCentre;
    case Midi::Expression:
    case Midi::ExpressionLsb: return Midi::DataMax;
    case Midi::PortamentoControl: return Unset;  // no value of its own
    default:
        return controller >= Midi::FirstSoundController && controller <= Midi::LastSoundController ? Midi::DataCentre
                                                                                                   : 0;
    }
}

// The pitch-bend range (2 semitones), and the fine and coarse tuning
// (centred).
std::pair<int, int> InitialParameter(const ParameterKey& key)
{
    // Initial values are known here for registered parameters with MSB 0 only; any other is sent
    // only once the song has entered a value.
    if (key.nonRegistered || key.msb != 0) {
        return {Unset, Unset};
    }
    switch (key.lsb) {
    case Midi::PitchBendRangeRpn: return {Midi::NormalBendRange, 0};
    case Midi::FineTuningRpn:
    case Midi::CoarseTuningRpn: return {Midi::DataCentre, 0};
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
    case Midi::DataIncrement:
    case Midi::DataDecrement:
    case Midi::NrpnLsb:
    case Midi::NrpnMsb:
    case Midi::RpnLsb:
    case Midi::RpnMsb: return false;
    default: return controller < Midi::AllSoundOff;
    }
}

bool IsChannelMessage(const SegmentEvent& event)
{
    return event.kind == SegmentEvent::Kind::Channel && event.status >= Midi::FirstStatus &&
           event.status < Midi::SystemExclusive;
}

// GS reset, GM System On and GM2 System On (whatever their device byte):
// the synthesizer resets every channel on them.
bool IsReset(const SegmentSong& song, const SegmentEvent& event)
{
    // The offset is widened before the sum, so that with a 64-bit size_t a large offset and length
    // cannot wrap round and pass as inside the buffer.
    if (event.length < 2 || static_cast<size_t>(event.offset) + event.length > song.exclusiveBytes.size()) {
        return false;
    }
    const uint8_t* bytes = song.exclusiveBytes.data() + event.offset;
    const uint32_t length = event.length;
    const auto& gs = Midi::GsReset;
    // Byte 2 is the device byte and is skipped, which is why the comparison resumes at 3. The
    // length is tested first, so the bytes read are there.
    if (length == gs.size() && bytes[1] == Midi::Roland && std::equal(gs.begin() + 3, gs.end(), bytes + 3)) {
        return true;
    }
    return length == Midi::GmSystemOn.size() && bytes[1] == Midi::UniversalNonRealTime &&
           bytes[3] == Midi::GeneralMidi && (bytes[4] == Midi::GmSystemOnId || bytes[4] == Midi::Gm2SystemOnId) &&
           bytes[5] == Midi::EndOfExclusive;
}

// Where one channel's settings stand while the song is walked.
struct ChannelState {
    int program = Unset;
    int programBankMsb = Unset;  // the bank selected when the program was
    int programBankLsb = Unset;
    std::array<int, Midi::DataValueCount> controllers{};
    int bend = Unset;
    int pressure = Unset;
    bool nonRegisteredLast = false;  // the last parameter number given was an NRPN's
    std::vector<ParameterValue> parameters;

    // Zero-filled controllers would read as set to 0 and hide the initial values, such as the
    // default volume.
    ChannelState() { controllers.fill(Unset); }

    int Controller(int number) const { return controllers[static_cast<size_t>(number)]; }

    // The parameter data entry goes to; none when none is selected.
    std::optional<ParameterKey> Selected() const
    {
        // The registered and non-registered numbers are stored apart, and the flag picks the pair
        // that was given last. A half never given counts as the null number: after RPN MSB 0 alone
        // the key is MSB 0, LSB 127, which still counts as a selection. Only when both halves are
        // null is there none.
        const int msb = Controller(nonRegisteredLast ? Midi::NrpnMsb : Midi::RpnMsb);
        const int lsb = Controller(nonRegisteredLast ? Midi::NrpnLsb : Midi::RpnLsb);
        const int m = msb == Unset ? Midi::NullParameter : msb;
        const int l = lsb == Unset ? Midi::NullParameter : lsb;
        if (m == Midi::NullParameter && l == Midi::NullParameter) {
            return std::nullopt;
        }
        return ParameterKey{nonRegisteredLast, static_cast<uint8_t>(m), static_cast<uint8_t>(l)};
    }

    // Adds the parameter with both halves Unset when it is new. The reference holds only until the
    // next parameter is added, as the vector may then move its elements.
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

    // The lookup for a finished state: it returns null for a parameter without an entry instead of
    // adding one.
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

// What the song sets, anywhere, on one channel: the settings a chase sends.
struct TouchedChannel {
    // Flags and keys only, no values. The parameters are listed once each, in the order the song
    // first enters a value for them, which is also the order they are sent in.
    bool program = false;
    std::array<bool, Midi::DataValueCount> controllers{};
    bool bend = false;
    bool pressure = false;
    std::vector<ParameterKey> parameters;
};

// What a reset of all controllers puts back: the bend, the pressures,
// modulation, expression, the pedals, and no parameter selected.
void ResetControllers(ChannelState& channel)
{
    // Setting Unset rather than a number leaves the actual value to the initial tables when the
    // chase is sent. Program, banks, volume, pan and the parameter values entered so far keep
    // their state; only the parameter selection is dropped.
    channel.bend = Unset;
    channel.pressure = Unset;
    for (const int controller : {Midi::Modulation, Midi::Expression, Midi::Sustain, Midi::Portamento, Midi::Sostenuto,
                                 Midi::SoftPedal, Midi::NrpnLsb, Midi::NrpnMsb, Midi::RpnLsb, Midi::RpnMsb}) {
        channel.controllers[static_cast<size_t>(controller)] = Unset;
    }
}

// Follows one event's effect on the channels' settings.
void Follow(const SegmentSong& song, const SegmentEvent& event, SongState& state)
{
    if (event.kind == SegmentEvent::Kind::Exclusive) {
        if (IsReset(song, event)) {
            // A reset clears all channels at once, entered parameter values included, so a setting
            // made before it is sent at its initial value unless the song makes it again.
            state = SongState{};
        }
        return;
    }
    if (!IsChannelMessage(event)) {
        return;
    }
    ChannelState& channel = state[static_cast<size_t>(Midi::ChannelOf(event.status))];
    switch (Midi::KindOf(event.status)) {
    case Midi::ProgramChange:
        channel.program = event.data1;
        // A bank select has no effect until a program change, so the bank is copied at this
        // moment. After bank 1, program 5, bank 2, the program's bank stays 1 while the controller
        // holds 2.
        channel.programBankMsb = channel.Controller(Midi::BankSelectMsb);
        channel.programBankLsb = channel.Controller(Midi::BankSelectLsb);
        break;
    // Seven bits from each data byte: data2 64 and data1 0 make 8192, the centre.
    case Midi::PitchBend: channel.bend = (event.data2 << 7) | event.data1; break;
    case Midi::ChannelPressure: channel.pressure = event.data1; break;
    case Midi::ControlChange: {
        const int controller = event.data1 & Midi::DataMax;
        switch (controller) {
        case Midi::NrpnLsb:
        // The flag is noted here and the number itself is stored after the switch, like that of
        // other controllers.
        case Midi::NrpnMsb: channel.nonRegisteredLast = true; break;
        case Midi::RpnLsb:
        case Midi::RpnMsb: channel.nonRegisteredLast = false; break;
        case Midi::DataEntryMsb:
        case Midi::DataEntryLsb:
            // A value entered while no parameter is selected has no target and is dropped. The
            // return keeps data entry out of the controller table, since its meaning depends on
            // the selection.
            if (const std::optional<ParameterKey> key = channel.Selected()) {
                ParameterValue& value = channel.Parameter(*key);
                (controller == Midi::DataEntryMsb ? value.msb : value.lsb) = event.data2;
            }
            return;
        case Midi::ResetAllControllers: ResetControllers(channel); return;
        default: break;
        }
        channel.controllers[static_cast<size_t>(controller)] = event.data2;
        break;
    }
    default: break;
    }
}

}  // namespace

namespace {

// The messages of one channel, in the order a chase sends them.
class ChannelChase {
public:
    // Keeps references to the list, the touched set and the state, so it must not outlive them;
    // Before uses it as a temporary within one statement.
    ChannelChase(std::vector<ChaseMessage>& messages, int channel, const TouchedChannel& touched,
                 const ChannelState& now)
        : messages_(messages), channel_(channel), touched_(touched), now_(now)
    {
    }

    void Send()
    {
        // The parameters go before the bend, because the bend range is one of them and decides how
        // far the bend value reaches.
        SendProgram();
        SendControllers();
        SendParameters();
        if (touched_.bend) {
            const int bend = ValueOr(now_.bend, Midi::PitchBendCentre);
            // Splits the bend back into data bytes, low seven bits first: 8192 goes out as 0 and
            // 64.
            Put(Midi::PitchBend, bend & Midi::DataMax, bend >> 7);
        }
        if (touched_.pressure) {
            Put(Midi::ChannelPressure, ValueOr(now_.pressure, 0), 0);
        }
    }

private:
    static int ValueOr(int value, int initial) { return value == Unset ? initial : value; }
    // Can still be Unset, for a controller without an initial value, so callers that may meet one
    // have to check.
    int ControllerValue(int number) const { return ValueOr(now_.Controller(number), InitialController(number)); }
    bool IsTouched(int controller) const { return touched_.controllers[static_cast<size_t>(controller)]; }

    void Put(Midi::Status kind, int data1, int data2)
    {
        messages_.push_back({Midi::ChannelStatus(kind, channel_), static_cast<uint8_t>(data1 & Midi::DataMax),
                             static_cast<uint8_t>(data2 & Midi::DataMax), 0, 0});
    }

    // The program with the bank it was chosen from, then the bank selected
    // since (which the next program change would use).
    void SendProgram()
    {
        // Unset here means no bank has been sent yet. It differs from any real bank, so when the
        // song has no program change a touched bank always goes out in the loop below.
        int sentMsb = Unset;
        int sentLsb = Unset;
        if (touched_.program) {
            // Before the song's first program change this sends bank 0, program 0, undoing
            // whatever a later part of the song has left behind.
            sentMsb = ValueOr(now_.programBankMsb, 0);
            sentLsb = ValueOr(now_.programBankLsb, 0);
            Put(Midi::ControlChange, Midi::BankSelectMsb, sentMsb);
            Put(Midi::ControlChange, Midi::BankSelectLsb, sentLsb);
            Put(Midi::ProgramChange, ValueOr(now_.program, 0), 0);
        }
        for (const int bank : {int{Midi::BankSelectMsb}, int{Midi::BankSelectLsb}}) {
            const int sent = bank == Midi::BankSelectMsb ? sentMsb : sentLsb;
            // After bank 1, program 5, bank 2 the channel gets bank 1, bank 0 for the LSB, program
            // 5, then bank 2. A bank that has not changed since the program is not repeated.
            if (IsTouched(bank) && ControllerValue(bank) != sent) {
                Put(Midi::ControlChange, bank, ControllerValue(bank));
            }
        }
    }

    void SendControllers()
    {
        for (int number = 0; number < Midi::DataValueCount; ++number) {
            // Touched also covers data entry, parameter numbers and mode messages, which the
            // second test keeps out. The third skips a controller that has neither a song value
            // nor an initial one.
            if (IsTouched(number) && IsPlainController(number) && ControllerValue(number) != Unset) {
                Put(Midi::ControlChange, number, ControllerValue(number));
            }
        }
    }

    // Each parameter selected and given its value, then the selection in
    // force put back, the kind selected last going last.
    void SendParameters()
    {
        bool parameterSent = false;
        for (const ParameterKey& key : touched_.parameters) {
            const ParameterValue* value = now_.Find(key);
            // Starts from the initial pair, which the song's own value replaces when there is one
            // at this point.
            auto [msb, lsb] = InitialParameter(key);
            if (value != nullptr && value->msb != Unset) {
                msb = value->msb;
                lsb = value->lsb;
            }
            // Without an MSB there is nothing to enter, so the parameter is not even selected.
            if (msb == Unset) {
                continue;
            }
            Put(Midi::ControlChange, key.nonRegistered ? Midi::NrpnMsb : Midi::RpnMsb, key.msb);
            Put(Midi::ControlChange, key.nonRegistered ? Midi::NrpnLsb : Midi::RpnLsb, key.lsb);
            Put(Midi::ControlChange, Midi::DataEntryMsb, msb);
            if (lsb != Unset) {
                Put(Midi::ControlChange, Midi::DataEntryLsb, lsb);
            }
            parameterSent = true;
        }
        const bool registered = IsTouched(Midi::RpnMsb) || IsTouched(Midi::RpnLsb);
        const bool nonRegistered = IsTouched(Midi::NrpnMsb) || IsTouched(Midi::NrpnLsb);
        // Nothing above has moved the selection and the song never makes one, so the channel's
        // selection is left as it is.
        if (!parameterSent && !registered && !nonRegistered) {
            return;
        }
        // The kind of number received last decides where the next data entry goes, so this order
        // restores `nonRegisteredLast` in the synthesizer as well as the numbers.
        if (now_.nonRegisteredLast) {
            SendSelection(false);
            SendSelection(true);
        } else {
            if (nonRegistered) {
                SendSelection(true);
            }
            SendSelection(false);
        }
    }

    void SendSelection(bool nonRegistered)
    {
        const int msb = nonRegistered ? Midi::NrpnMsb : Midi::RpnMsb;
        const int lsb = nonRegistered ? Midi::NrpnLsb : Midi::RpnLsb;
        // A half that is Unset goes out as the null number. When both are, the parameters sent
        // above are deselected, and a later data entry cannot change the last of them by accident.
        Put(Midi::ControlChange, msb, ValueOr(now_.Controller(msb), Midi::NullParameter));
        Put(Midi::ControlChange, lsb, ValueOr(now_.Controller(lsb), Midi::NullParameter));
    }

    std::vector<ChaseMessage>& messages_;
    int channel_;
    const TouchedChannel& touched_;
    const ChannelState& now_;
};

}  // namespace

// Defined here because it is built from types local to this source; the header knows it by name
// only.
struct SegmentChase::Touched {
    std::array<TouchedChannel, Midi::ChannelCount> channels;
};

SegmentChase::SegmentChase(const SegmentSong& song)
{
    auto touched = std::make_unique<Touched>();
    // Walked along only to know which parameter is selected at each data entry; the values it ends
    // with are not kept.
    SongState state;
    for (const SegmentEvent& event : song.events) {
        Follow(song, event, state);
        if (!IsChannelMessage(event)) {
            continue;
        }
        const int c = Midi::ChannelOf(event.status);
        TouchedChannel& channel = touched->channels[static_cast<size_t>(c)];
        switch (Midi::KindOf(event.status)) {
        case Midi::ProgramChange: channel.program = true; break;
        case Midi::PitchBend: channel.bend = true; break;
        case Midi::ChannelPressure: channel.pressure = true; break;
        case Midi::ControlChange: {
            const int controller = event.data1 & Midi::DataMax;
            // Marked whatever the controller's kind; the sending side sorts out which ones go as
            // plain values.
            channel.controllers[static_cast<size_t>(controller)] = true;
            // A value entered names the parameter selected at that moment.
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
    touched_ = std::move(touched);
}

// These are defaulted here, where Touched is complete, because deleting it through the unique_ptr
// needs its full definition.
SegmentChase::~SegmentChase() = default;
SegmentChase::SegmentChase(SegmentChase&&) noexcept = default;
SegmentChase& SegmentChase::operator=(SegmentChase&&) noexcept = default;

std::vector<ChaseMessage> SegmentChase::Before(const SegmentSong& song, size_t eventIndex, bool exclusives) const
{
    std::vector<ChaseMessage> messages;
    SongState state;
    // An index past the end stops at the last event and gives the settings after the whole song.
    // Index 0 follows nothing, so each touched setting that has an initial value goes out at that
    // value.
    for (size_t i = 0; i < eventIndex && i < song.events.size(); ++i) {
        const SegmentEvent& event = song.events[i];
        Follow(song, event, state);
        if (exclusives && event.kind == SegmentEvent::Kind::Exclusive) {
            // Carries only the place of the bytes in the song, so the song must still be at hand
            // when the message is sent.
            messages.push_back({Midi::SystemExclusive, 0, 0, event.offset, event.length});
        }
    }
    // The settings follow the exclusive messages, since a reset among those would otherwise wipe
    // them out again.
    for (int channel = 0; channel < Midi::ChannelCount; ++channel) {
        ChannelChase(messages, channel, touched_->channels[static_cast<size_t>(channel)],
                     state[static_cast<size_t>(channel)])
            .Send();
    }
    return messages;
}

}  // namespace Tessaloop::Core::Synth
