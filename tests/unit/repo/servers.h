// Real servers for the transfer tests, started on the loopback interface and
// stopped when the owning object goes: the HTTP server of
// tests/support/httpd.py, an rsync daemon and the tftp-hpa daemon. Also a
// GnuPG home with a key made at test time.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test-support.h"

namespace corvel::test {

// Numeric owner and group that handToService gives to folders; the source fixture's
// serviceMayWrite uses the same ids, 317 and 100.
constexpr unsigned serviceUser = 317;
constexpr unsigned serviceGroup = 100;

// Reads the whole file as bytes. A missing or unreadable file gives an empty string, which lets
// the TFTP probe keep polling until the file arrives.
inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A single-quoted shell word, for the commands the tests run themselves.
inline std::string quoted(const std::string& text) {
    // Each single quote closes the word, is added escaped and reopens it, so it's becomes
    // 'it'\''s'. Any text therefore reaches the shell as one literal argument.
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Output of a shell command run by the test (not by the code under test).
inline std::string commandOutput(const std::string& line, int* status = nullptr) {
    std::string out;
    // The command runs through the shell. When popen fails, the output is empty and *status is
    // left untouched; otherwise *status gets pclose's raw wait status, not the exit code.
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    const int rc = ::pclose(pipe);
    if (status) *status = rc;
    return out;
}

// A free port on 127.0.0.1 for the given socket type.
inline int freePort(int type = SOCK_STREAM) {
    // Binds to port 0 on loopback so the kernel picks an unused port, reads the number back with
    // getsockname, then closes the socket. The number is only known to be free at that moment, and
    // -1 means socket, bind or lookup failed.
    const int fd = ::socket(AF_INET, type, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

inline bool tcpPortOpen(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return open;
}

// A child process started with an argument vector and ended by its id.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    // Copies are barred because the destructor signals and reaps the child, and two owners of one
    // id would stop it twice.
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool start(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        // Flushes every stdio stream before fork, so text buffered in this process is not written
        // a second time by the child.
        std::fflush(nullptr);
        _pid = ::fork();
        // In the child, stdio goes to /dev/null, a new process group is made and execv runs; exit
        // code 127 follows a failed exec. The parent still counts that start as a success, which
        // is why every server also waits for its service to answer.
        if (_pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            ::setpgid(0, 0);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        return _pid > 0;
    }
    bool running() {
        if (_pid <= 0) return false;
        int status = 0;
        return ::waitpid(_pid, &status, WNOHANG) == 0;
    }
    // Asks with SIGTERM and polls 50 times at 20 ms, giving the child about one second. It then
    // sends SIGKILL and reaps with a blocking wait; the id is reset so a later call, such as the
    // destructor's, returns at once.
    void stop() {
        if (_pid <= 0) return;
        ::kill(_pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 50; ++i) {
            if (::waitpid(_pid, &status, WNOHANG) != 0) {
                _pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, &status, 0);
        _pid = -1;
    }

private:
    pid_t _pid = -1;
};

// Polls every 50 ms, so the default 8000 ms gives 160 checks. One last check runs after the time
// is up, so a condition that turns true at the very end still counts.
inline bool waitFor(const std::function<bool()>& ready, int milliseconds = 8000) {
    for (int waited = 0; waited < milliseconds; waited += 50) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ready();
}

// Makes a folder usable by the service identity that runs the tools.
inline void handToService(const std::string& path) {
    // chown needs privilege; when it fails, the folder is left as it was and nothing is reported.
    if (::chown(path.c_str(), serviceUser, serviceGroup) != 0) return;
    ::chmod(path.c_str(), 0755);
}

// tests/support/httpd.py serving `root`; behaviours per path set with
// behave(), requests read back with requests().
class HttpServer {
public:
    // The control files live in a private temporary folder. The script writes its chosen port to
    // the port file, and the constructor waits up to 8 s for that file before reading the number.
    explicit HttpServer(const std::string& root) : _root(root) {
        _behaviours = _control.file("behaviours.json");
        _log = _control.file("requests.log");
        writeText(_behaviours, "{}");
        writeText(_log, "");
        const std::string portFile = _control.file("port");
        _started = _process.start({"/usr/bin/python3", std::string(TOLVAN_SOURCE_DIR) + "/tests/support/httpd.py",
                                   "--root", root, "--behaviours", _behaviours, "--log", _log, "--port-file",
                                   portFile});
        _started = _started && waitFor([&] { return std::filesystem::exists(portFile); });
        // atoi gives 0 for empty or non-numeric text, which ok() then rejects.
        if (_started) _port = std::atoi(readText(portFile).c_str());
    }

    bool ok() const { return _started && _port > 0; }
    int port() const { return _port; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(_port) + path; }
    // The whole behaviour table as JSON text.
    void behave(const std::string& json) { writeText(_behaviours, json); }
    // The request log, one JSON object per line.
    std::string requests() const { return readText(_log); }
    void clearRequests() { writeText(_log, ""); }

private:
    std::string _root;
    TempDir _control;
    std::string _behaviours, _log;
    // Declared after _control, so it is destroyed first and the child is stopped before the
    // control folder object goes.
    ChildProcess _process;
    bool _started = false;
    int _port = -1;
};

// rsync --daemon with one module "repo" exporting `root`.
class RsyncDaemon {
public:
    // The port is chosen first and written into rsyncd.conf. The single read-only module [repo]
    // maps the URL path /repo onto root.
    explicit RsyncDaemon(const std::string& root) {
        _port = freePort();
        const std::string config = _control.file("rsyncd.conf");
        writeText(config, "port = " + std::to_string(_port) +
                              "\naddress = 127.0.0.1\nuse chroot = no\n"
                              "pid file = " + _control.file("rsyncd.pid") + "\nlog file = " +
                              _control.file("rsyncd.log") + "\n[repo]\npath = " + root +
                              "\nread only = yes\nuid = root\ngid = root\n");
        // --no-detach keeps rsync in the forked process itself, so the stored id is the daemon's
        // and stop() ends it.
        _started = _process.start({"/usr/bin/rsync", "--daemon", "--no-detach", "--config=" + config});
        _started = _started && waitFor([&] { return tcpPortOpen(_port); });
    }
    bool ok() const { return _started; }
    std::string url(const std::string& path) const {
        return "rsync://127.0.0.1:" + std::to_string(_port) + "/repo" + path;
    }

private:
    TempDir _control;
    ChildProcess _process;
    int _port = -1;
    bool _started = false;
};

// in.tftpd (tftp-hpa) in the foreground, serving `root` (made world-readable).
class TftpServer {
public:
    explicit TftpServer(const std::string& root) {
        _port = freePort(SOCK_DGRAM);
        ::chmod(root.c_str(), 0755);
        // The probe file stays in the served root, so anything that lists root also sees .probe.
        writeText(root + "/.probe", "probe");
        ::chmod((root + "/.probe").c_str(), 0644);
        // -L keeps the daemon in the foreground under the stored id, -a binds it to the chosen
        // loopback port, and -s serves paths relative to root.
        _started = _process.start({"/usr/sbin/in.tftpd", "-L", "-a", "127.0.0.1:" + std::to_string(_port), "-s",
                                   root});
        const std::string probe = _control.file("probe");
        // Each poll runs the tftp client to fetch /.probe into the control folder. Readiness is
        // proved by the content arriving, since a UDP port cannot be checked by connecting.
        _started = _started && waitFor([&] {
            std::system(("/usr/bin/tftp -m binary 127.0.0.1 " + std::to_string(_port) + " -c get /.probe " +
                         quoted(probe) + " >/dev/null 2>&1")
                            .c_str());
            return readText(probe) == "probe";
        });
    }
    bool ok() const { return _started; }
    int port() const { return _port; }
    std::string url(const std::string& path) const {
        return "tftp://127.0.0.1:" + std::to_string(_port) + path;
    }

private:
    TempDir _control;
    ChildProcess _process;
    int _port = -1;
    bool _started = false;
};

// Ends the GnuPG daemons started for a home folder.
inline void gpgKill(const std::string& home) {
    // Stops gpg-agent and the other daemons gpg started for this home, so they do not keep running
    // after the test.
    std::system(("GNUPGHOME=" + quoted(home) + " gpgconf --kill all >/dev/null 2>&1").c_str());
}

// A GnuPG home with one signing key made at test time.
class GpgHome {
public:
    explicit GpgHome(const std::string& user) {
        ::chmod(_dir.path().c_str(), 0700);
        // Makes an ed25519 signing key with no expiry for `user`, then exports its public half,
        // armoured, to public.asc. ok() is true only when both commands succeed.
        _ok = run("--quick-gen-key " + quoted(user) + " ed25519 sign never") == 0;
        _ok = _ok && run("--armor --output " + quoted(_dir.file("public.asc")) + " --export") == 0;
    }
    // Runs before _dir is destroyed, so the agents stop while their home still exists.
    ~GpgHome() { gpgKill(_dir.path()); }
    GpgHome(const GpgHome&) = delete;
    GpgHome& operator=(const GpgHome&) = delete;

    bool ok() const { return _ok; }
    const std::string& path() const { return _dir.path(); }
    std::string publicKey() const { return _dir.file("public.asc"); }

    // Writes an armoured detached signature of `file` to `signature`.
    bool sign(const std::string& file, const std::string& signature) const {
        // --yes lets gpg overwrite an existing signature file instead of asking.
        return run("--yes --armor --detach-sign -o " + quoted(signature) + " " + quoted(file)) == 0;
    }

private:
    int run(const std::string& arguments) const {
        // Batch mode with an empty passphrase through loopback pinentry keeps gpg from prompting.
        // Its output is discarded, and the raw system() status is returned, 0 meaning success.
        const std::string line = "GNUPGHOME=" + quoted(_dir.path()) +
                                 " /usr/bin/gpg --batch --pinentry-mode loopback --passphrase '' " + arguments +
                                 " >/dev/null 2>&1";
        return std::system(line.c_str());
    }

    TempDir _dir;
    bool _ok = false;
};

// A signify key pair made at test time.
class SignifyKey {
public:
    SignifyKey() {
        // -G makes a key pair without a passphrase (-n) and with the given comment, writing
        // key.pub and key.sec into the private folder.
        _ok = std::system(("/usr/bin/signify-openbsd -G -n -c 'tolvan test' -p " + quoted(publicKey()) + " -s " +
                           quoted(_dir.file("key.sec")) + " >/dev/null 2>&1")
                              .c_str()) == 0;
    }
    bool ok() const { return _ok; }
    std::string publicKey() const { return _dir.file("key.pub"); }
    bool sign(const std::string& file, const std::string& signature) const {
        // -S signs the file given by -m and writes the signature to the -x path; the result is
        // true only when signify exits with 0.
        return std::system(("/usr/bin/signify-openbsd -S -s " + quoted(_dir.file("key.sec")) + " -m " + quoted(file) +
                            " -x " + quoted(signature) + " >/dev/null 2>&1")
                               .c_str()) == 0;
    }

private:
    TempDir _dir;
    bool _ok = false;
};

}  // namespace corvel::test
