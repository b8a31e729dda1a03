// Small helpers shared by the unit tests.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace corvel::test {

// A private temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/tolvan-test-XXXXXX";
        const char* made = mkdtemp(tmpl);
        _path = made ? made : "";
    }
    ~TempDir() {
        std::error_code ec;
        if (!_path.empty()) std::filesystem::remove_all(_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return _path; }
    std::string file(const std::string& name) const { return _path + "/" + name; }

    // Writes `content` to `name` inside the folder and answers its full path.
    std::string write(const std::string& name, const std::string& content) const {
        std::string full = file(name);
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        std::ofstream out(full, std::ios::binary | std::ios::trunc);
        out << content;
        return full;
    }

private:
    std::string _path;
};

// Sends standard output (fd 1 and stdout) to a file while it lives;
// text() answers what was written so far.
class CaptureStdout {
public:
    CaptureStdout() {
        fflush(stdout);
        _saved = dup(1);
        _file = tmpfile();
        dup2(fileno(_file), 1);
    }
    ~CaptureStdout() { restore(); }
    CaptureStdout(const CaptureStdout&) = delete;
    CaptureStdout& operator=(const CaptureStdout&) = delete;

    std::string text() {
        fflush(stdout);
        std::string out;
        rewind(_file);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, _file)) > 0) out.append(buf, n);
        return out;
    }

private:
    void restore() {
        if (_saved < 0) return;
        fflush(stdout);
        dup2(_saved, 1);
        close(_saved);
        fclose(_file);
        _saved = -1;
    }
    int _saved = -1;
    FILE* _file = nullptr;
};

// Sets an environment variable (or, with a null value, unsets it) for the
// lifetime of the object.
class EnvGuard {
public:
    EnvGuard(const char* name, const char* value) : _name(name) {
        if (const char* old = std::getenv(name)) _old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    EnvGuard(const char* name, const std::string& value) : EnvGuard(name, value.c_str()) {}
    ~EnvGuard() {
        if (_old)
            setenv(_name, _old->c_str(), 1);
        else
            unsetenv(_name);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    const char* _name;
    std::optional<std::string> _old;
};

inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace corvel::test
