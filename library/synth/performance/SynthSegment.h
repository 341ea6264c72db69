#pragma once

#include "SegmentPlan.h"
#include "SegmentSong.h"
#include "SegmentTimeline.h"
#include "platform/FileReader.h"
#include "platform/directmusic/DirectMusic.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace Tessaloop::Core::Synth {

// A whole song as a segment of the synthesizer performance, with the start
// point, loop points and repeats its next playing uses. The loop points and
// the start point are checked against the segment's length, and a value out
// of range is refused, keeping the one before.
class SynthSegment final : public Platform::DirectMusic::Segment {
public:
    explicit SynthSegment(std::shared_ptr<const SegmentTimeline> timeline) : timeline_(std::move(timeline)) {}

    // The song is played as the Standard MIDI File it is already.
    bool SetStandardMidiFile() override { return true; }
    // The instruments come from the engine's General MIDI SoundFont, which
    // holds them all: there is nothing to download or unload.
    bool Download(Platform::DirectMusic::Performance&) override { return true; }
    bool Unload(Platform::DirectMusic::Performance&) override { return true; }

    // From 0 up to (not including) the length.
    bool SetStartPoint(Platform::DirectMusic::MusicTime point) override;
    bool SetRepeats(uint32_t repeats) override;
    // The start before the end (0 for the end is the length), both within
    // the segment; 0 and 0, the default, loop the whole segment.
    bool SetLoopPoints(Platform::DirectMusic::MusicTime start, Platform::DirectMusic::MusicTime end) override;
    bool GetLength(Platform::DirectMusic::MusicTime& length) override;
    bool GetRepeats(uint32_t& repeats) override;
    bool GetLoopPoints(Platform::DirectMusic::MusicTime& start, Platform::DirectMusic::MusicTime& end) override;

    // A playing of the segment as it is set now.
    std::shared_ptr<const SegmentPlan> Plan() const;

    const SegmentTimeline& Timeline() const { return *timeline_; }

private:
    std::shared_ptr<const SegmentTimeline> timeline_;
    Platform::DirectMusic::MusicTime startPoint_ = 0;
    Platform::DirectMusic::MusicTime loopStart_ = 0;
    Platform::DirectMusic::MusicTime loopEnd_ = 0;
    uint32_t repeats_ = 0;
};

// One playing's start: the performance's music time it started at and the
// point of the segment it started from.
class SynthSegmentState final : public Platform::DirectMusic::SegmentState {
public:
    SynthSegmentState(Platform::DirectMusic::MusicTime startTime, Platform::DirectMusic::MusicTime startPoint)
        : startTime_(startTime), startPoint_(startPoint)
    {
    }
    bool GetStartTime(Platform::DirectMusic::MusicTime& time) override
    {
        time = startTime_;
        return true;
    }
    bool GetStartPoint(Platform::DirectMusic::MusicTime& point) override
    {
        point = startPoint_;
        return true;
    }

private:
    Platform::DirectMusic::MusicTime startTime_;
    Platform::DirectMusic::MusicTime startPoint_;
};

// A segment from a Standard MIDI File's bytes through `reader`; null when
// there is no reader, no bytes, the reader refuses them, or the song's time
// base is 0 (or negative): such a song has no timing at all, and its music
// times would divide by zero, so it is refused rather than played in some
// made-up time.
std::unique_ptr<Platform::DirectMusic::Segment> LoadSynthSegment(const SegmentReader& reader, const uint8_t* data,
                                                                 int64_t size);
// The same from a file, `path` relative to `searchDirectory` unless it is
// absolute; null also when the file cannot be read.
std::unique_ptr<Platform::DirectMusic::Segment> LoadSynthSegmentFile(const SegmentReader& reader,
                                                                     const std::u16string& searchDirectory,
                                                                     const Platform::FileName& path);

// The file a loader opens for `name`: by the bytes the host gave where there
// are any (a round trip through UTF-16 is not exact in every character set),
// relative to `searchDirectory` unless absolute. None when the name cannot
// be spelled in the file system's bytes.
std::optional<std::filesystem::path> ResolveLoaderPath(const std::u16string& searchDirectory,
                                                       const Platform::FileName& name);

}  // namespace Tessaloop::Core::Synth
