#include "platform/security/security.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/base/paths.h"
#include "platform/log/log.h"
#include "platform/primlib/plist.h"
#include "platform/testing/testing.h"

namespace tessel::security {
namespace {
namespace fs = std::filesystem;

// A running helper program, ended when the object goes.
class Helper {
public:
    explicit Helper(const std::string& name) {
        path_ = fs::canonical(paths::program(name));
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::execl(path_.c_str(), path_.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        // The helper writes once it runs, i.e. after exec: only then does
        // /proc show its own executable.
        char c;
        running_ = ::read(out[0], &c, 1) == 1;
        ::close(out[0]);
    }
    ~Helper() { end(); }

    bool running() const { return running_; }
    const fs::path& path() const { return path_; }
    pid_t pid() const { return pid_; }
    AuditToken token() const { return auditTokenForPid(pid_).value_or(AuditToken{}); }

    void end() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
        if (pid_ > 0) {
            int status;
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

private:
    fs::path path_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    bool running_ = false;
};

class SecurityTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(entitled_.running());
        ASSERT_TRUE(plain_.running());
        policyFile_ = paths::resolve("System/Library/Security/entitlements.plist");
        ASSERT_TRUE(paths::ensureDirectory(policyFile_.parent_path()));
        // The root is shared by the whole program: each case starts without
        // the policy another case left behind.
        std::error_code ec;
        fs::remove(policyFile_, ec);
        fs::remove(policyFile_.parent_path() / "real.plist", ec);
        reloadPolicy();
    }

    // A policy entitling only the entitled helper.
    void writePolicy(const prim::Ref<prim::Dictionary>& entitlements,
                     const prim::Ref<prim::Dictionary>& extra = nullptr, mode_t mode = 0644) {
        auto entry = prim::dict({{"Entitlements", entitlements}});
        if (extra)
            for (const auto& e : *extra) entry->set(e.key, e.value);
        auto policy = prim::dict({{entitled_.path().string(), entry}});
        ASSERT_TRUE(prim::writePlistFile(policyFile_, *policy, prim::PlistFormat::XML, mode).ok());
        ASSERT_EQ(::chmod(policyFile_.c_str(), mode), 0);
    }

    static size_t countInLog(const std::string& text) {
        std::string log = testing::readFile(log::logFilePath());
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }

    Helper entitled_{"security_entitled_helper"};
    Helper plain_{"security_plain_helper"};
    fs::path policyFile_;
};

TEST_F(SecurityTest, OnlyTheListedExecutableIsEntitled) {
    writePolicy(prim::dict({{"com.corvex.wifi.manager", true}, {"level", 3}}),
                prim::dict({{"SigningIdentifier", "com.corvex.entitled"},
                            {"BundleIdentifier", "com.corvex.entitled.bundle"}}));
    AuditToken yes = entitled_.token(), no = plain_.token();

    EXPECT_EQ(executablePath(yes), entitled_.path().string());
    EXPECT_EQ(executablePath(no), plain_.path().string());

    auto ents = copyEntitlements(yes);
    ASSERT_TRUE(ents);
    EXPECT_EQ(ents->size(), 2u);
    EXPECT_TRUE(hasEntitlement(yes, "com.corvex.wifi.manager"));
    EXPECT_EQ(signingIdentifier(yes), "com.corvex.entitled");
    EXPECT_EQ(bundleIdentifier(yes), "com.corvex.entitled.bundle");

    EXPECT_FALSE(copyEntitlements(no));
    EXPECT_FALSE(hasEntitlement(no, "com.corvex.wifi.manager"));
    EXPECT_FALSE(copyEntitlementValue(no, "level"));
    EXPECT_EQ(signingIdentifier(no), "security_plain_helper");
    EXPECT_EQ(bundleIdentifier(no), std::nullopt);

    // The caller's copy is its own: changing it changes nothing inside.
    ents->set("com.corvex.wifi.manager", false);
    EXPECT_TRUE(hasEntitlement(yes, "com.corvex.wifi.manager"));
}

TEST_F(SecurityTest, SigningIdentifierFallsBackToTheFileName) {
    writePolicy(prim::dict({{"a", true}}), prim::dict({{"SigningIdentifier", 42}}));
    // A listed program without (a string) identifier gets its file name.
    EXPECT_EQ(signingIdentifier(entitled_.token()), "security_entitled_helper");
    EXPECT_EQ(bundleIdentifier(entitled_.token()), std::nullopt);
    EXPECT_TRUE(hasEntitlement(entitled_.token(), "a"));
}

TEST_F(SecurityTest, OnlyBooleanTrueCountsAsEntitled) {
    struct Case {
        const char* key;
        prim::ValueArg value;
        bool entitled;
    };
    const Case cases[] = {
        {"true", true, true},
        {"false", false, false},
        {"one", 1, false},
        {"string", "true", false},
        {"yes", "YES", false},
        {"array", prim::array({true}), false},
        {"dict", prim::dict({{"enabled", true}}), false},
    };
    auto ents = prim::Dictionary::make();
    for (const auto& c : cases) ents->set(c.key, c.value);
    writePolicy(ents);
    AuditToken t = entitled_.token();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(hasEntitlement(t, c.key), c.entitled);
        EXPECT_TRUE(prim::equal(copyEntitlementValue(t, c.key), c.value.get()));
    }
    EXPECT_FALSE(hasEntitlement(t, "missing"));
    EXPECT_FALSE(copyEntitlementValue(t, "missing"));
}

TEST_F(SecurityTest, UntrustworthyPolicyFileIsRefusedAndReportedOncePerChange) {
    writePolicy(prim::dict({{"a", true}}));
    AuditToken t = entitled_.token();
    ASSERT_TRUE(hasEntitlement(t, "a"));
    const std::string refusal = "Refusing entitlement policy";

    for (mode_t mode : {0664, 0646, 0666, 0620}) {
        SCOPED_TRACE(mode);
        size_t before = countInLog(refusal);
        ASSERT_EQ(::chmod(policyFile_.c_str(), mode), 0);
        EXPECT_FALSE(copyEntitlements(t));
        EXPECT_FALSE(hasEntitlement(t, "a"));
        // Still known by its file name.
        EXPECT_EQ(signingIdentifier(t), "security_entitled_helper");
        EXPECT_EQ(countInLog(refusal), before + 1);
    }
    ASSERT_EQ(::chmod(policyFile_.c_str(), 0644), 0);
    EXPECT_TRUE(hasEntitlement(t, "a"));
}

TEST_F(SecurityTest, PolicyOwnedByAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
    writePolicy(prim::dict({{"a", true}}));
    AuditToken t = entitled_.token();
    ASSERT_TRUE(hasEntitlement(t, "a"));
    ASSERT_EQ(::chown(policyFile_.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(hasEntitlement(t, "a"));
    ASSERT_EQ(::chown(policyFile_.c_str(), 0, 0), 0);
    EXPECT_TRUE(hasEntitlement(t, "a"));
}

TEST_F(SecurityTest, EndedOrReusedProcessGetsNothing) {
    writePolicy(prim::dict({{"a", true}}), prim::dict({{"SigningIdentifier", "x"}}));
    AuditToken live = entitled_.token();
    ASSERT_TRUE(hasEntitlement(live, "a"));

    // Same pid, another start time: the pid now names someone else.
    AuditToken reused = live;
    reused.val[7] += 1;
    EXPECT_FALSE(executablePath(reused));
    EXPECT_FALSE(copyEntitlements(reused));
    EXPECT_FALSE(hasEntitlement(reused, "a"));
    EXPECT_EQ(signingIdentifier(reused), "");

    entitled_.end();
    EXPECT_FALSE(executablePath(live));
    EXPECT_FALSE(copyEntitlements(live));
    EXPECT_FALSE(copyEntitlementValue(live, "a"));
    EXPECT_EQ(signingIdentifier(live), "");
    EXPECT_EQ(bundleIdentifier(live), std::nullopt);

    EXPECT_FALSE(copyEntitlements(AuditToken{})); // pid 0
}

TEST_F(SecurityTest, ChangedFileIsReReadAndReloadDropsTheCache) {
    writePolicy(prim::dict({{"a", true}}));
    AuditToken t = entitled_.token();
    ASSERT_TRUE(hasEntitlement(t, "a"));

    // A new file (new inode) is seen at once.
    writePolicy(prim::dict({{"b", true}}));
    EXPECT_FALSE(hasEntitlement(t, "a"));
    EXPECT_TRUE(hasEntitlement(t, "b"));

    // Rewritten in place, same size, modification time put back: the cache
    // cannot tell, until told to reload.
    struct stat st;
    ASSERT_EQ(::stat(policyFile_.c_str(), &st), 0);
    std::string text = testing::readFile(policyFile_);
    auto at = text.find("<key>b</key>");
    ASSERT_NE(at, std::string::npos);
    text[at + 5] = 'c';
    {
        std::ofstream out(policyFile_, std::fstream::binary | std::fstream::in | std::fstream::out);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, policyFile_.c_str(), times, 0), 0);
    EXPECT_TRUE(hasEntitlement(t, "b"));
    reloadPolicy();
    EXPECT_FALSE(hasEntitlement(t, "b"));
    EXPECT_TRUE(hasEntitlement(t, "c"));
}

TEST_F(SecurityTest, MissingOrDamagedPolicyEntitlesNobody) {
    AuditToken t = entitled_.token();
    EXPECT_FALSE(copyEntitlements(t)); // no file at all
    EXPECT_EQ(signingIdentifier(t), "security_entitled_helper");

    const std::string damaged[] = {
        "",
        "<?xml version=\"1.0\"?><plist><dict><key>a</key>",
        "<plist version=\"1.0\"><array><true/></array></plist>", // not a dictionary
        "bplist00garbage",
    };
    for (const auto& bytes : damaged) {
        SCOPED_TRACE(bytes);
        fs::remove(policyFile_);
        {
            std::ofstream out(policyFile_, std::fstream::binary);
            out << bytes;
        }
        ::chmod(policyFile_.c_str(), 0644);
        EXPECT_FALSE(copyEntitlements(t));
        EXPECT_FALSE(hasEntitlement(t, "a"));
    }

    // Entries that are not dictionaries are skipped; the others still count.
    auto policy = prim::dict({{entitled_.path().string(), "not a dictionary"},
                              {plain_.path().string(), prim::dict({{"Entitlements", prim::dict({{"p", true}})}})}});
    ASSERT_TRUE(prim::writePlistFile(policyFile_, *policy, prim::PlistFormat::Binary, 0644).ok());
    EXPECT_FALSE(copyEntitlements(t));
    EXPECT_TRUE(hasEntitlement(plain_.token(), "p"));
}

TEST_F(SecurityTest, SymlinkedPolicyIsRefused) {
    fs::path real = policyFile_.parent_path() / "real.plist";
    auto policy = prim::dict({{entitled_.path().string(), prim::dict({{"Entitlements", prim::dict({{"a", true}})}})}});
    ASSERT_TRUE(prim::writePlistFile(real, *policy, prim::PlistFormat::XML, 0644).ok());
    fs::create_symlink(real, policyFile_);
    EXPECT_FALSE(hasEntitlement(entitled_.token(), "a"));
}

TEST_F(SecurityTest, AnOversizedPolicyIsRefusedUnread) {
    // Well formed and trustworthy, but beyond any real policy's size.
    auto entry = prim::dict({{"Entitlements", prim::dict({{"a", true}})}, {"Padding", std::string(9 << 20, 'p')}});
    auto policy = prim::dict({{entitled_.path().string(), entry}});
    ASSERT_TRUE(prim::writePlistFile(policyFile_, *policy, prim::PlistFormat::Binary, 0644).ok());
    ASSERT_GT(fs::file_size(policyFile_), 8u << 20);
    AuditToken t = entitled_.token();
    const size_t before = countInLog("bytes is too large");
    EXPECT_FALSE(hasEntitlement(t, "a"));
    EXPECT_FALSE(copyEntitlements(t));
    EXPECT_EQ(countInLog("bytes is too large"), before + 1);

    // Back within bounds, the same entry counts.
    entry->remove("Padding");
    ASSERT_TRUE(prim::writePlistFile(policyFile_, *policy, prim::PlistFormat::Binary, 0644).ok());
    EXPECT_TRUE(hasEntitlement(t, "a"));
}

} // namespace
} // namespace tessel::security
