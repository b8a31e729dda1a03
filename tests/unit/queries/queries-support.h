// The sample distribution of tools/gendistro, generated once per test run
// into a private folder, and a fixture whose application object has its
// databases open (read-only) and its output captured on request.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <string>

#include "app/commands.h"
#include "app/tolvan.h"
#include "core/i-digest.h"
#include "db/sqlite.h"
#include "test-support.h"

namespace corvel::test {

// OUT/etc/tolvan/ (databases) and OUT/repo/ (package files) of one run of
// the generator.
class SampleDistribution {
public:
    static const SampleDistribution& get() {
        static SampleDistribution sample;
        return sample;
    }

    bool ready() const { return _ready; }
    std::string root() const { return _dir.path(); }
    std::string conf() const { return _dir.path() + "/etc/tolvan/"; }
    std::string packageFile(const std::string& name) const {
        return _dir.path() + "/repo/corvelos/slackware/All/" + name;
    }

private:
    SampleDistribution() {
        chmod(_dir.path().c_str(), 0755);
        const std::string command = std::string("python3 ") + TOLVAN_SOURCE_DIR +
                                    "/tools/gendistro/gendistro.py --quiet --out '" + _dir.path() + "'";
        _ready = !_dir.path().empty() && std::system(command.c_str()) == 0;
    }

    TempDir _dir;
    bool _ready = false;
};

// SHA-256 of the four database files, to show that nothing was written.
inline std::map<std::string, std::string> databaseDigests() {
    std::map<std::string, std::string> digests;
    for (const char* name : {"packages.db", "descriptions.db", "updates.db", "manifests.db"})
        digests[name] = fileDigest(SampleDistribution::get().conf() + name, 4);
    return digests;
}

// An application object on the sample databases: colours off, verbosity 1,
// the info command, dates in UTC, its own package cache.
class QueryFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SampleDistribution::get().ready()) << "the sample generator failed";
        setenv("TZ", "UTC", 1);
        tzset();
        app.patterns.compile();
        app.setColors(false);
        app.arch = "amd64";
        app.timeZone = "UTC";
        app.configRoot = SampleDistribution::get().root();
        app.command = app.givenCommand = cmd::Info;
        chmod(cache.path().c_str(), 0755);
        app.packagesCache = cache.path() + "/packages/";
        CaptureStdout quiet;
        ASSERT_TRUE(app.openDatabases(true, false));
        ASSERT_TRUE(app.manifestsAvailable);
    }
    void TearDown() override { app.shutdown(); }

    // What `body` writes to standard output.
    static std::string output(const std::function<void()>& body) {
        CaptureStdout capture;
        body();
        return capture.text();
    }

    // Runs a statement and leaves its result current, as a query does.
    void select(const std::string& sql) { ASSERT_TRUE(app.database->query(sql)) << sql; }

    void useCommand(uint32_t code) { app.command = app.givenCommand = code; }

    TempDir cache;
    Tolvan app;
};

// `text` padded with blanks to `width` (printf "%-Ns").
inline std::string left(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// `text` padded in front to `width` (printf "%Ns").
inline std::string right(const std::string& text, size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

}  // namespace corvel::test
