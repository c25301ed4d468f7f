#pragma once
// A decimal-comma locale for the tests that check that numbers are written and
// read independently of the process's locale. The locale is compiled into a
// temporary directory (localedef) and used through LOCPATH; run the test body
// in a child process, since it changes the process's locale.

#include "support/TempDir.hh"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace LocaleTest {

/// Compiles de_DE.UTF-8 into `dir` and switches the process to it (LC_ALL).
/// False when the locale tools or sources are not there.
inline bool useDecimalCommaLocale(const std::string& dir)
{
    const std::string cmd = "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        return false;
    setenv("LOCPATH", dir.c_str(), 1);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        return false;
    char text[16];
    std::snprintf(text, sizeof(text), "%.1f", 1.5);
    return std::string(text) == "1,5"; // the locale is really in force
}

} // namespace LocaleTest
