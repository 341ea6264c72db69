#include "Patches.h"

#include <cstring>
#include <fstream>

namespace Tessaloop::Core::Synth {

bool IsDlsFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char header[12] = {};
    return in.read(header, sizeof header) && std::memcmp(header, "RIFF", 4) == 0 &&
           std::memcmp(header + 8, "DLS ", 4) == 0;
}

BankNumbering NumberingOfFile(const std::string& path)
{
    return IsDlsFile(path) ? BankNumbering::Dls : BankNumbering::SoundFont;
}

}  // namespace Tessaloop::Core::Synth
