// A Tolvan set up on private folders for the source, mirror and checksum
// tests: the target root (and so CONF) and the system root are temporary
// folders, the release identity is a fixed amd64 installation.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "app/stdio-redirect.h"
#include "app/tolvan.h"
#include "core/i-shell.h"
#include "test-support.h"

namespace corvel::test {

class SourceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        app.setColors(false);
        app.systemRoot = sys.path();
        app.targetRoot = target.path();
        app.setupCommands();
        for (const String* folder : {&app.checksumsCache, &app.portsCache, &app.packagesCache})
            std::filesystem::create_directories(folder->c_str());
        std::filesystem::create_directories(conf());
        app.distroName = "slackware";
        app.sourceDistro = "slackware";
        app.arch = "amd64";
        app.releaseVersion = "1.3";
        app.releaseBranch = "stable";
        app.sourceRelease = "slackware64-14.2";
        app.sourceVersion = "14.2";
        app.gunzipTool = "/usr/bin/gunzip";
        app.curlTool = "/usr/bin/curl";
        app.wgetTool = "/usr/bin/wget";
        app.pgpTool = "/usr/bin/gpg";
    }

    // CONF, with its trailing "/".
    std::string conf() const { return target.path() + "/etc/tolvan/"; }

    // Writes a file under CONF and answers its path.
    std::string writeConf(const std::string& name, const std::string& text) const {
        return target.write("etc/tolvan/" + name, text);
    }

    // Standard output written while `body` runs.
    static std::string stdoutOf(const std::function<void()>& body) {
        OutputCapture capture(1);
        if (!capture.ok()) return "<capture failed>";
        body();
        return capture.text();
    }

    // Sets the modification time of a file to `days` days ago.
    static void ageFile(const std::string& path, int days) {
        const std::time_t when = std::time(nullptr) - static_cast<std::time_t>(days) * 86400 - 60;
        struct timeval times[2] = {{when, 0}, {when, 0}};
        ::utimes(path.c_str(), times);
    }

    // Lets the service identity (which runs the download tools) reach a
    // cache folder below the private folders and write into it.
    void serviceMayWrite(const std::string& folder) const {
        for (std::filesystem::path path = folder; path.string().size() >= target.path().size();
             path = path.parent_path()) {
            ::chmod(path.c_str(), 0755);
            if (path == path.parent_path()) break;
        }
        if (::chown(folder.c_str(), 317, 100) != 0) ADD_FAILURE() << "chown " << folder;
    }

    static int countOf(const std::string& text, const std::string& part) {
        int count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
        return count;
    }

    TempDir sys;
    TempDir target;
    Tolvan app;
};

// Makes the application's keyring folder trust `publicKey` (an exported key
// file); answers whether gpg imported it.
inline bool trustKey(Tolvan& app, const std::string& publicKey) {
    std::filesystem::create_directories(app.keyringFolder.c_str());
    ::chmod(app.keyringFolder.c_str(), 0700);
    std::string command = "/usr/bin/gpg --homedir " + shellQuote(app.keyringFolder) + " --batch -q --import " +
                          shellQuote(publicKey) + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

}  // namespace corvel::test
