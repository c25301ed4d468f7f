// A module-side program that uses the installed library through its umbrella header.
#include "SorvekFramework.hh"

#include <cstdio>

// The umbrella header brings the generated version header along.
static_assert(sizeof(SORVEK_VERSION_STRING) > 1 && SORVEK_VERSION_MAJOR >= 4, "version header missing");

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
