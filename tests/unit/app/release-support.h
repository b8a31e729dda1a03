// Helpers of the release tests: capture of what a call writes to standard
// output or standard error, and a scripted standard input.
#pragma once

#include <stdio_ext.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace corvel::test {

inline void flushStreams() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
}

// Sends everything written to `fd` into a temporary file until text() is
// called (or the object goes away).
class FdCapture {
public:
    explicit FdCapture(int fd) : _fd(fd) {
        flushStreams();
        _file = std::tmpfile();
        _saved = dup(fd);
        if (_file) dup2(fileno(_file), fd);
    }
    ~FdCapture() {
        restore();
        if (_file) std::fclose(_file);
    }
    FdCapture(const FdCapture&) = delete;
    FdCapture& operator=(const FdCapture&) = delete;

    // Ends the capture and answers what was written.
    std::string text() {
        restore();
        std::string out;
        if (!_file) return out;
        std::rewind(_file);
        char block[4096];
        for (size_t n; (n = std::fread(block, 1, sizeof block, _file)) > 0;) out.append(block, n);
        return out;
    }

private:
    void restore() {
        if (_saved < 0) return;
        flushStreams();
        dup2(_saved, _fd);
        close(_saved);
        _saved = -1;
    }

    int _fd;
    int _saved = -1;
    FILE* _file = nullptr;
};

// Makes standard input read `input` (then end of file) for the lifetime of
// the object.
class StdinFeed {
public:
    explicit StdinFeed(const std::string& input) {
        int ends[2];
        if (pipe(ends) != 0) return;
        if (!input.empty() && write(ends[1], input.data(), input.size()) < 0) {}
        close(ends[1]);
        _saved = dup(0);
        dup2(ends[0], 0);
        close(ends[0]);
        reset();
    }
    ~StdinFeed() {
        if (_saved < 0) return;
        dup2(_saved, 0);
        close(_saved);
        reset();
    }
    StdinFeed(const StdinFeed&) = delete;
    StdinFeed& operator=(const StdinFeed&) = delete;

private:
    // Drops what the stream buffered from the previous input.
    static void reset() {
        __fpurge(stdin);
        std::clearerr(stdin);
        std::cin.clear();
    }

    int _saved = -1;
};

}  // namespace corvel::test
