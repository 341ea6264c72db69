// A C++ host that finds the installed library with find_package.
#include <tessaloop3.h>

#include <cstdio>

int main()
{
    std::printf("%d %s\n", TSLAddList("/nonexistent/song.mid", 0, 0), TSLViewList());
    return 0;
}
