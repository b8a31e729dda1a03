// How the release checks read the lines of os-release and lsb-release: the
// system name anywhere in a line and in any case, DISTRIB_RELEASE at the
// start of a line with at most one quote before the literal version.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/tolvan.h"
#include "release-support.h"
#include "test-support.h"

namespace corvel {
namespace {

// Builds an os-release whose source keys match the distroName and machineArch set in the test, so
// only the name line and the lsb-release line decide each case.
std::string osText(const std::string& nameLine, const std::string& version) {
    return nameLine + "\nVERSION=" + version +
           "\nSOURCE_DISTRO=slackware\nSOURCE_RELEASE=slackware64-15.0\nSOURCE_VERSION=15.0\nARCHITECTURE=amd64\n";
}

struct LineCase {
    const char* name;
    std::string nameLine;
    std::string version;
    std::string lsb;
    bool accepted;
};

TEST(ReleaseLines, NameAndDistribReleaseMatching) {
    const std::vector<LineCase> cases = {
        {"plain", "NAME=Corvel::OS", "1.4", "DISTRIB_RELEASE=1.4\n", true},
        {"name in another case", "name=CORVEL::os", "1.4", "DISTRIB_RELEASE=1.4\n", true},
        {"name inside a longer line", "OS_NAME=Corvel::OS Desktop", "1.4", "DISTRIB_RELEASE=1.4\n", true},
        {"name quoted", "NAME=\"Corvel::OS\"", "1.4", "DISTRIB_RELEASE=1.4\n", false},
        {"key in another case", "NAME=Corvel::OS", "1.4", "distrib_release=1.4\n", true},
        {"one quote", "NAME=Corvel::OS", "1.4", "DISTRIB_RELEASE=\"1.4\"\n", true},
        {"two quotes", "NAME=Corvel::OS", "1.4", "DISTRIB_RELEASE=\"\"1.4\n", false},
        {"dot taken literally", "NAME=Corvel::OS", "1.4", "DISTRIB_RELEASE=1x4\n", false},
        {"longer release accepted", "NAME=Corvel::OS", "1.4", "DISTRIB_RELEASE=1.45\n", true},
        {"special characters literal", "NAME=Corvel::OS", "1.4+b", "DISTRIB_RELEASE=1.4+b\n", true},
        {"plus not repeating", "NAME=Corvel::OS", "1.4+b", "DISTRIB_RELEASE=1.44b\n", false},
        {"version letters in any case", "NAME=Corvel::OS", "1.4RC", "DISTRIB_RELEASE=1.4rc\n", true},
        {"key after other text", "NAME=Corvel::OS", "1.4", "X DISTRIB_RELEASE=1.4\n", false},
        {"later line counts", "NAME=Corvel::OS", "1.4", "DISTRIB_ID=Corvel\nDISTRIB_RELEASE=1.4\n", true},
    };
    // A fresh folder and application object for each case, so no value set by one case carries
    // into the next.
    for (const LineCase& c : cases) {
        test::TempDir dir;
        const std::string os = dir.write("os-release", osText(c.nameLine, c.version));
        const std::string lsb = dir.write("lsb-release", c.lsb);
        // The cached copy is identical to os-release, so the comparison with the cache always
        // passes.
        const std::string cache = dir.write(".os-release", osText(c.nameLine, c.version));
        Tolvan app;
        app.distroName = "slackware";
        app.machineArch = "amd64";
        bool ok = false;
        {
            // Refusal messages go to standard output; they are captured and dropped to keep the
            // test log clean.
            test::FdCapture out(STDOUT_FILENO);
            ok = app.checkReleaseFiles(os, lsb, cache);
            out.text();
        }
        EXPECT_EQ(ok, c.accepted) << c.name;
        if (c.accepted) {
            // The stored version is lowercased: a version "1.4RC" is expected as "1.4rc".
            EXPECT_EQ(app.releaseVersion, String(c.version).lower()) << c.name;
            // Accepted files set arch from the ARCHITECTURE key of osText.
            EXPECT_EQ(app.arch, "amd64") << c.name;
        }
    }
}

// The architecture guard compares names without regard to case.
TEST(ReleaseLines, ArchitectureNamesInAnyCase) {
    struct Case {
        const char* installed;
        const char* running;
        bool ok;
    };
    // The table also shows accepted equivalents, 64-bit spellings on x86_64 and one 32-bit name on
    // another, and refusals of I786 on amd64 and of a 64-bit installation on an I486 machine.
    const std::vector<Case> cases = {
        {"AMD64", "x86_64", true},  {"X86-64", "Amd64", true},  {"I686", "i486", true},
        {"Aarch64", "aarch64", true}, {"I786", "amd64", false}, {"AMD64", "I486", false},
    };
    for (const Case& c : cases) {
        Tolvan app;
        app.arch = c.installed;
        app.machineArch = c.running;
        // Starting from the opposite of the expected answer means the expectation can pass only
        // through the value the call returns.
        bool ok = !c.ok;
        {
            test::FdCapture out(STDOUT_FILENO);
            ok = app.checkArchitecture();
            out.text();
        }
        EXPECT_EQ(ok, c.ok) << c.installed << " on " << c.running;
    }
}

}  // namespace
}  // namespace corvel
