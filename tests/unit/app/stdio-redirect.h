// Redirection of the standard file descriptors for console tests: output
// into a temporary file, input from a pipe filled in advance.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvel::test {

// Everything written to `fd` (1 or 2) while the object lives lands in a
// temporary file; the original descriptor comes back at destruction.
class OutputCapture {
public:
    explicit OutputCapture(int fd) : _fd(fd) {
        flushStreams();
        char name[] = "/tmp/tolvan-capture-XXXXXX";
        _file = mkstemp(name);
        if (_file >= 0) unlink(name);
        _saved = dup(_fd);
        if (_file >= 0) dup2(_file, _fd);
    }
    ~OutputCapture() {
        flushStreams();
        if (_saved >= 0) {
            dup2(_saved, _fd);
            close(_saved);
        }
        if (_file >= 0) close(_file);
    }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    bool ok() const { return _file >= 0 && _saved >= 0; }

    // What reached the file so far; with `flushFirst` the C streams are
    // flushed before reading.
    std::string text(bool flushFirst = true) const {
        if (flushFirst) flushStreams();
        std::string out;
        char buffer[4096];
        off_t offset = 0;
        for (;;) {
            const ssize_t got = pread(_file, buffer, sizeof buffer, offset);
            if (got <= 0) break;
            out.append(buffer, static_cast<size_t>(got));
            offset += got;
        }
        return out;
    }

private:
    static void flushStreams() {
        std::fflush(stdout);
        std::fflush(stderr);
    }

    int _fd;
    int _file = -1;
    int _saved = -1;
};

// Standard input (descriptor 0) reads `content` from a pipe whose write end
// is already closed, so reading past it meets end of input.
class InputFeed {
public:
    explicit InputFeed(const std::string& content) {
        int ends[2];
        if (pipe(ends) != 0) return;
        const ssize_t written = write(ends[1], content.data(), content.size());
        close(ends[1]);
        _saved = dup(0);
        if (written == static_cast<ssize_t>(content.size()) && _saved >= 0) {
            dup2(ends[0], 0);
            _ok = true;
        }
        close(ends[0]);
    }
    ~InputFeed() {
        if (_saved < 0) return;
        dup2(_saved, 0);
        close(_saved);
    }
    InputFeed(const InputFeed&) = delete;
    InputFeed& operator=(const InputFeed&) = delete;

    bool ok() const { return _ok; }

    // The input nobody has read yet.
    std::string rest() const {
        std::string out;
        char buffer[256];
        ssize_t got;
        while ((got = read(0, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(got));
        return out;
    }

private:
    int _saved = -1;
    bool _ok = false;
};

}  // namespace corvel::test
