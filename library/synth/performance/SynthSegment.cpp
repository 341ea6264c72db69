/*
 * Holds the start point, loop points and repeats of a loaded song, and makes a plan from them for
 * each playing. Loading runs from a file name through ResolveLoaderPath to the file's bytes, then
 * through the reader to a timeline; a step that fails gives a null segment.
 */
#include "SynthSegment.h"

#include "base/ResultCode.h"
#include "platform/FileReader.h"
#include "platform/TextConversion.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace Tessaloop::Core::Synth {

namespace DM = Platform::DirectMusic;

bool SynthSegment::SetStartPoint(DM::MusicTime point)
{
    // A segment of length 0 takes no start point, not even 0.
    if (point < 0 || point >= timeline_->Length()) {
        return false;
    }
    startPoint_ = point;
    return true;
}

bool SynthSegment::SetRepeats(uint32_t repeats)
{
    repeats_ = repeats;
    return true;
}

bool SynthSegment::SetLoopPoints(DM::MusicTime start, DM::MusicTime end)
{
    const DM::MusicTime length = timeline_->Length();
    const bool whole = start == 0 && end == 0;
    // End 0 stands for the length: with length 3072, the points 768 and 0 are taken, 3072 and 0
    // refused. Both 0 pass even when the length is 0. The start point is not compared here;
    // SegmentPlan decides whether the segment loops.
    if (!whole && (start < 0 || end < 0 || end > length || start >= (end != 0 ? end : length))) {
        return false;
    }
    loopStart_ = start;
    loopEnd_ = end;
    return true;
}

bool SynthSegment::GetLength(DM::MusicTime& length)
{
    length = timeline_->Length();
    return true;
}

bool SynthSegment::GetRepeats(uint32_t& repeats)
{
    repeats = repeats_;
    return true;
}

bool SynthSegment::GetLoopPoints(DM::MusicTime& start, DM::MusicTime& end)
{
    start = loopStart_;
    end = loopEnd_;
    return true;
}

std::shared_ptr<const SegmentPlan> SynthSegment::Plan() const
{
    // The plan gets the settings as they are now; setting them later changes only plans made after
    // that.
    return SegmentPlan::Create(timeline_, startPoint_, loopStart_, loopEnd_, repeats_);
}

std::unique_ptr<DM::Segment> LoadSynthSegment(const SegmentReader& reader, const uint8_t* data, int64_t size)
{
    if (!reader || data == nullptr || size <= 0) {
        return nullptr;
    }
    // A null song from the reader passes through here: Create answers it with null, as it does a
    // time base that is not positive.
    std::shared_ptr<const SegmentTimeline> timeline = SegmentTimeline::Create(reader(data, size));
    if (!timeline) {
        return nullptr;
    }
    return std::make_unique<SynthSegment>(std::move(timeline));
}

std::optional<std::filesystem::path> ResolveLoaderPath(const std::u16string& searchDirectory,
                                                       const Platform::FileName& name)
{
    const std::optional<std::string> bytes = Platform::FileSystemName(name);
    if (!bytes || bytes->empty()) {
        return std::nullopt;
    }
    std::filesystem::path file(*bytes);
    // An absolute name ignores the search directory; a relative one is put below it, so
    // "songs/a.mid" with "/game" gives "/game/songs/a.mid".
    if (file.is_relative() && !searchDirectory.empty()) {
        // The search directory is the working directory the loader was made
        // in: when its name cannot be spelled back, the name is taken from
        // the working directory itself.
        if (const std::optional<std::string> directory = Platform::Utf16ToFileSystem(searchDirectory)) {
            file = std::filesystem::path(*directory) / file;
        }
    }
    return file;
}

std::unique_ptr<DM::Segment> LoadSynthSegmentFile(const SegmentReader& reader, const std::u16string& searchDirectory,
                                                  const Platform::FileName& path)
{
    if (!reader) {
        return nullptr;
    }
    const std::optional<std::filesystem::path> file = ResolveLoaderPath(searchDirectory, path);
    if (!file) {
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    if (Platform::ReadWholeFileBytes(file->string(), bytes) != ResultCode::Ok) {
        return nullptr;
    }
    // An empty file gives size 0 here and is refused there, before the reader is called.
    return LoadSynthSegment(reader, bytes.data(), static_cast<int64_t>(bytes.size()));
}

}  // namespace Tessaloop::Core::Synth
