// A stand-in remote service started for one test: a program of ours that
// prints "listening <port>" once it accepts connections on 127.0.0.1.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace qorva::testing {

class ListeningFake {
public:
    // Starts `argv` and waits for its port;
    // `name` is what a start failure calls it.
    ListeningFake(std::vector<std::string> argv, const std::string& name);
    ~ListeningFake();  // stops the program
    ListeningFake(const ListeningFake&) = delete;
    ListeningFake& operator=(const ListeningFake&) = delete;

    unsigned short port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path = "") const;
    // One request to the program's own control endpoints; the answer's body.
    std::string control(const std::string& method, const std::string& path, const std::string& body) const;

private:
    void stop();

    pid_t pid_ = -1;
    unsigned short port_ = 0;
};

}  // namespace qorva::testing
