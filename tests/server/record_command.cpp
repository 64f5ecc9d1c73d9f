// Test helper started as an action's command: appends its arguments and environment to the file
// "<argv[0]>.out", one run after another, so tests can see exactly what the server gave it. The
// process id comes first: ids are handed out in rising order, so they tell the order of the starts.
#include <cstdio>
#include <string>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
    const std::string out = std::string(argv[0]) + ".out";
    std::FILE* f = std::fopen(out.c_str(), "a");
    if (f == nullptr) {
        return 1;
    }
    std::fprintf(f, "run\npid=%ld\n", static_cast<long>(::getpid()));
    for (int i = 1; i < argc; ++i) {
        std::fprintf(f, "arg=%s\n", argv[i]);
    }
    for (char** e = environ; *e != nullptr; ++e) {
        std::fprintf(f, "env=%s\n", *e);
    }
    return std::fclose(f) == 0 ? 0 : 1;
}
