#pragma once

// Reads what the JACK MIDI recorder of the tests (tests/platform_midiout/
// JackMidiRecorder.cpp) has written: one event a line, "<frame> 90 3c 64",
// and "xrun <n>" for cycles the server reported late.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace TslTest {

struct ReceivedEvent {
    uint32_t frame = 0;
    std::vector<uint8_t> bytes;
};

struct RecorderOutput {
    std::vector<ReceivedEvent> events;
    uint64_t xruns = 0;
    std::vector<std::string> problems;  // lines that are neither an event nor an xrun
};

// "90 3c 64": bytes in hex, for messages in failed assertions.
inline std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    for (const uint8_t byte : bytes) {
        static const char digits[] = "0123456789abcdef";
        if (!text.empty()) {
            text += ' ';
        }
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

// The complete lines written so far.
inline RecorderOutput ReadRecorderOutput(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto lastNewline = text.find_last_of('\n');
    text.erase(lastNewline == std::string::npos ? 0 : lastNewline + 1);
    RecorderOutput output;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        ReceivedEvent event;
        uint64_t xruns = 0;
        if (line.rfind("xrun ", 0) == 0 && (fields.ignore(5) >> xruns)) {
            output.xruns += xruns;
        } else if (fields >> event.frame) {
            unsigned int byte = 0;
            while (fields >> std::hex >> byte) {
                event.bytes.push_back(static_cast<uint8_t>(byte));
            }
            output.events.push_back(std::move(event));
        } else {
            output.problems.push_back(line);
        }
    }
    return output;
}

}  // namespace TslTest
