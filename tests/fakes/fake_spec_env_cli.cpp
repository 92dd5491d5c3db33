// A spec tool program that shows what the server handed it: its whole
// environment on stderr, one variable a line, and exit status 1. Compiled
// rather than a script, since a shell adds variables of its own (PWD).
#include <cstdio>

extern char** environ;

int main() {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) std::fprintf(stderr, "%s\n", *entry);
    return 1;
}
