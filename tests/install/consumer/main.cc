// A module-side program that uses the installed library through its umbrella header.
#include "SorvekFramework.hh"

#include <cstdio>

int main()
{
    Util::Clock clock;
    clock.takeTime();
    double now = Util::Clock::getTime();
    if (now <= 0.0)
        return 1;
    std::printf("consumer ok\n");
    return 0;
}
