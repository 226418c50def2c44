// The update check against an update host on 127.0.0.1 with a key pair made here: each result
// code it can reach, the requests as the host sees them, and the installers that must never run.
#include "station/update_agent.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "station/installer_file.h"
#include "station/update_host.h"
#include "station/version_compare.h"
#include "testutil/loopback_port.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The own version for every config. The 1.8.9 release published in SetUp is newer, so by default a
// check reaches the question.
constexpr const char* kOwn = "1.8.8.1";
// Both lower- and upper-case spellings are listed, so SetUp clears whichever ones the machine
// sets.
const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "all_proxy",
                                       "ALL_PROXY",  "no_proxy",   "NO_PROXY"};

// Public: the case tables reach into it.
class UpdateAgentTest : public testing::Test {
  public:
    void SetUp() override {
        // A proxy of the machine running the tests must not stand between the check and the host.
        for (const char* name : kProxyVariables) unsetenv(name);
        publish("1.8.9", installer);
    }

    // The release as a maker puts it on the host: version, notes, installer and its signature.
    void publish(const std::string& version, const std::string& bytes) {
        host.file(kVersionFileName, version);
        host.file(kReleaseNotesName, notes);
        host.file(kInstallerFileName, bytes);
        // The installer signature covers the trimmed version line plus the installer bytes. A
        // version served with a line break still matches.
        host.file(kSignatureFileName, keys.signRelease(trimmedVersion(version), bytes));
        // The notes are signed behind a prefix derived from the version. A notes signature made
        // for another version is not accepted.
        host.file(kReleaseNotesSignatureName, keys.sign(signedNotesPrefix(version) + notes));
    }

    // The config points at the local host with the matching public key. ask records each question
    // and the moment of answering, and returns false unless a test set answer, so the default
    // outcome is declined.
    UpdateAgentConfig config() {
        UpdateAgentConfig c;
        c.host = host.host();
        c.key = keys.publicPem();
        c.ownVersion = kOwn;
        c.runDirectory = run.path();
        c.connected = [] { return true; };
        c.ask = [this](const UpdateQuestion& q) {
            ++asked;
            question = q;
            answeredAt = Clock::now();
            return answer ? answer() : false;
        };
        // quit records the code and the time instead of ending the process, so the delay after
        // accepting can be measured.
        c.quit = [this](int code) {
            quitCodes.push_back(code);
            quitAt = Clock::now();
        };
        // Short timeouts keep cases that wait on a silent host from stalling the suite.
        c.textTimeouts = {2000, 5000};
        c.installerTimeouts = {2000, 10000};
        return c;
    }

    // The folder URL is derived from c.host on each call, so a case that changes the host also
    // changes the URL.
    int check(const UpdateAgentConfig& c) { return CheckForUpdate(updateFolderUrl(c.host), c); }
    std::string installerPath() const { return run.path() + "/update/lumacast_setup.exe"; }
    bool installerRan() const { return fileExists(marker); }
    // Whether the installer was asked for since request number `from`.
    bool installerRequested(size_t from = 0) {
        // Targets are scanned from index `from`, so a case sees only its own requests in the
        // host's growing log.
        const std::vector<std::string> targets = host.targets();
        for (size_t i = from; i < targets.size(); ++i)
            if (targets[i] == std::string("/lumacast/") + kInstallerFileName) return true;
        return false;
    }

    TestKeyPair keys;
    TestKeyPair otherKeys;
    // One host serves the whole fixture, and its request log keeps growing across cases.
    UpdateHost host;
    TempDir run;
    // Members initialize in declaration order. run exists before marker takes its path, and marker
    // exists before installer embeds it.
    const std::string marker = run.path() + "/installer-ran";
    // The 3000 bytes of padding make the installer longer than 2000 bytes, so the split answer in
    // the size-cap case has two non-empty pieces.
    const std::string installer = standInInstaller(marker, 3000);
    // Non-ASCII text with a CRLF inside, so the question must carry the notes byte for byte.
    const std::string notes = "修复了投屏卡顿\r\n第二行";
    // Left empty, the user declines. Cases set it to accept, or to act in the gap between download
    // and start.
    std::function<bool()> answer;
    int asked = 0;
    UpdateQuestion question;
    Clock::time_point answeredAt;
    Clock::time_point quitAt;
    std::vector<int> quitCodes;
};

// Each case starts from a freshly published 1.8.9 and a fresh config, and changes one thing. It
// then checks the result code, whether the user was asked, whether the installer file remains,
// whether an installer ran or quit was called, and whether the installer was requested.
TEST_F(UpdateAgentTest, ResultCodes) {
    using T = UpdateAgentTest;
    using C = UpdateAgentConfig;
    struct Case {
        const char* name;
        std::function<void(T&, C&)> setUp;
        int result;
        bool asked;
        bool installerKept;
        bool fetchesInstaller;
    } cases[] = {
        {"no network connection", [](T&, C& c) { c.connected = [] { return false; }; }, kUpdateNoConnection,
         false, false, false},
        {"nothing listens on the host's port",
         [](T&, C& c) { c.host = "127.0.0.1:" + std::to_string(freeLoopbackPort()); }, kUpdateNotOpened,
         false, false, false},
        {"a host name that does not resolve", [](T&, C& c) { c.host = "update.invalid"; }, kUpdateNotOpened,
         false, false, false},
        {"a URL too long to be one", [](T&, C& c) { c.host = std::string(1100, 'a'); }, kUpdateNotOpened,
         false, false, false},
        {"the host accepts and never answers",
         [](T& t, C& c) {
             // An empty list of pieces: the connection is accepted and nothing is ever sent, so
             // the check can end only through its timeouts. A list with one empty piece closes the
             // connection unanswered instead.
             t.host.set(kVersionFileName, {});
             // Shorter timeouts keep this case under a second.
             c.textTimeouts = {300, 800};
         },
         kUpdateNotOpened, false, false, false},
        {"the release notes' request closes unanswered",
         [](T& t, C&) { t.host.set(kReleaseNotesName, {""}); }, kUpdateNotOpened, false, false, false},
        {"empty version file", [](T& t, C&) { t.host.file(kVersionFileName, ""); }, kUpdateEmptyText, false,
         false, false},
        {"empty release notes", [](T& t, C&) { t.host.file(kReleaseNotesName, ""); }, kUpdateEmptyText, false,
         false, false},
        {"own version unknown", [](T&, C& c) { c.ownVersion = fileVersionText(0, 0, 0, 0); },
         kUpdateNoOwnVersion, false, false, false},
        {"the same version", [](T& t, C&) { t.publish("1.8.8.1", t.installer); }, kUpdateNotRequired, false,
         false, false},
        {"five parts are not comparable", [](T& t, C&) { t.publish("1.8.8.1.5", t.installer); },
         kUpdateNotRequired, false, false, false},
        {"a missing version file's error page", [](T& t, C&) { t.host.remove(kVersionFileName); },
         kUpdateNotRequired, false, false, false},
        {"no key configured", [](T&, C& c) { c.key = ""; }, kUpdateBadInstaller, false, false, false},
        {"the installer's request closes unanswered", [](T& t, C&) { t.host.set(kInstallerFileName, {""}); },
         kUpdateNotOpened, false, false, true},
        {"declined", [](T&, C&) {}, kUpdateDeclined, true, true, true},
        {"accepted", [](T& t, C&) { t.answer = [] { return true; }; }, kUpdateStarted, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // setUp changes the fixture itself, and those changes would persist into later cases. The
        // resets below undo them.
        UpdateAgentTest& t = *this;
        t.answer = nullptr;
        t.asked = 0;
        t.quitCodes.clear();
        // Republishing restores files that the previous case's setUp changed or removed.
        t.publish("1.8.9", installer);
        UpdateAgentConfig cfg = config();
        c.setUp(t, cfg);
        // The request count before the check, so installerRequested sees only this case's
        // requests.
        const size_t requestsBefore = host.requests().size();
        EXPECT_EQ(check(cfg), c.result);
        EXPECT_EQ(asked, c.asked ? 1 : 0);
        // The file remains only in the cases where a question was asked. Every earlier exit leaves
        // none.
        EXPECT_EQ(fileExists(installerPath()), c.installerKept);
        // An accepted check starts the installer without waiting for it, so the marker is polled.
        if (c.result == kUpdateStarted) {
            EXPECT_TRUE(waitForFile(marker, 5s));
            EXPECT_EQ(quitCodes, std::vector<int>{kUpdateExitCode});
        } else {
            EXPECT_FALSE(installerRan());
            EXPECT_TRUE(quitCodes.empty());
        }
        // Cases that stop before the download, such as a missing key, must never fetch the
        // installer. A case whose installer request closes unanswered did fetch it.
        EXPECT_EQ(installerRequested(requestsBefore), c.fetchesInstaller);
        // Removing the download and the marker keeps one case's leftovers from satisfying the
        // next.
        std::remove(installerPath().c_str());
        std::remove(marker.c_str());
    }
}

// A version served with CRLF still verifies against the signature over the trimmed version. The
// question text carries the trimmed version and the notes unchanged.
TEST_F(UpdateAgentTest, AcceptedRunsTheVerifiedInstallerAndEndsHalfASecondLater) {
    // The host serves the version with a line break; the maker signed it without.
    publish("1.8.9\r\n", installer);
    answer = [] { return true; };
    EXPECT_EQ(check(config()), kUpdateStarted);

    EXPECT_EQ(question.title, "Lumacast-发现新版本");
    EXPECT_EQ(question.text,
              "Lumacast有新的版本，是否进行升级？\r\nLumacast Windows版 v1.8.9\r\n\r\n\r\n更新内容如下：\r\n"
              "修复了投屏卡顿\r\n第二行");
    ASSERT_TRUE(waitForFile(marker, 5s));
    EXPECT_EQ(readFile(marker), "ran 0\n");  // started once, without arguments
    ASSERT_EQ(quitCodes, std::vector<int>{2});
    // At least half a second must pass between the answer and quit. The upper bound leaves room
    // for scheduling.
    EXPECT_GE(quitAt - answeredAt, 500ms);
    EXPECT_LT(quitAt - answeredAt, 1500ms);

    // The kept installer and its update folder must both be mode 0700: read, write and run for the
    // owner, and nothing for group or others.
    struct stat st {};
    ASSERT_EQ(stat(installerPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(readFile(installerPath()), installer);
    ASSERT_EQ(stat((run.path() + "/update").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// A declined installer stays in place, runnable only by its owner. A later check overwrites it
// with the newly published installer.
TEST_F(UpdateAgentTest, DeclinedLeavesTheInstallerReadyToRun) {
    EXPECT_EQ(check(config()), kUpdateDeclined);
    EXPECT_EQ(readFile(installerPath()), installer);
    struct stat st {};
    ASSERT_EQ(stat(installerPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(installerRan());
    // A second check replaces it with a fresh download.
    const std::string next = standInInstaller(marker, 10);
    publish("1.8.10", next);
    EXPECT_EQ(check(config()), kUpdateDeclined);
    EXPECT_EQ(readFile(installerPath()), next);
}

// Each case alters one thing that the installer's verification covers or bounds. Although the
// answer is yes, each must end in kUpdateBadInstaller, with the download removed, no quit and no
// installer run.
TEST_F(UpdateAgentTest, TamperedInstallersNeverRun) {
    const std::string good = installer;
    std::string flipped = good;
    // XOR with 0x04 changes one bit of the middle byte.
    flipped[good.size() / 2] ^= 0x04;
    // A head announcing the full length, used with half the body, so the download ends short.
    const std::string head = "HTTP/1.1 200 X\r\nContent-Length: " + std::to_string(good.size()) + "\r\n\r\n";
    struct Case {
        const char* name;
        std::function<void(UpdateAgentTest&, UpdateAgentConfig&)> setUp;
    } cases[] = {
        {"signature of other bytes",
         [](UpdateAgentTest& t, UpdateAgentConfig&) {
             // A valid signature for the same version, but over a different installer body.
             t.host.file(kSignatureFileName, t.keys.signRelease("1.8.9", standInInstaller(t.marker, 7)));
         }},
        {"a flipped bit in the installer",
         [&](UpdateAgentTest& t, UpdateAgentConfig&) { t.host.file(kInstallerFileName, flipped); }},
        {"a truncated download",
         [&](UpdateAgentTest& t, UpdateAgentConfig&) {
             t.host.set(kInstallerFileName, {head + good.substr(0, good.size() / 2)});
         }},
        {"no signature file",
         [](UpdateAgentTest& t, UpdateAgentConfig&) { t.host.remove(kSignatureFileName); }},
        {"a signature file that is not 64 bytes",
         [&](UpdateAgentTest& t, UpdateAgentConfig&) {
             // A trailing newline makes the signature file 65 bytes instead of 64.
             t.host.file(kSignatureFileName, t.keys.signRelease("1.8.9", good) + "\n");
         }},
        {"a signature made with another key",
         [&](UpdateAgentTest& t, UpdateAgentConfig&) {
             t.host.file(kSignatureFileName, t.otherKeys.signRelease("1.8.9", good));
         }},
        {"the release notes and their signature served as the installer",
         [](UpdateAgentTest& t, UpdateAgentConfig&) {
             // The notes and their own valid signature fill the installer's slots. A signature in
             // the notes' format must not pass as an installer signature.
             t.host.file(kInstallerFileName, t.notes);
             t.host.file(kSignatureFileName, t.keys.sign(signedNotesPrefix("1.8.9") + t.notes));
         }},
        {"a valid older release served as newer",
         [&](UpdateAgentTest& t, UpdateAgentConfig&) {
             t.host.file(kSignatureFileName, t.keys.signRelease("1.8.8.0", good));
         }},
        {"an installer over the size cap",
         [&](UpdateAgentTest&, UpdateAgentConfig& c) { c.installerSizeCap = good.size() - 1; }},
        {"an installer over the size cap without a length",
         [&](UpdateAgentTest& t, UpdateAgentConfig& c) {
             // The cap is one byte below the installer's size. Without Content-Length, the body
             // comes in two pieces and the second crosses the cap, so the cap must hold for a body
             // of unknown length too.
             c.installerSizeCap = good.size() - 1;
             t.host.set(
                 kInstallerFileName,
                 {"HTTP/1.1 200 X\r\nConnection: close\r\n\r\n" + good.substr(0, 2000), good.substr(2000)});
         }},
        {"the installer answered with an error status",
         [&](UpdateAgentTest& t, UpdateAgentConfig&) {
             // A complete, correctly signed body under status 500.
             t.host.set(kInstallerFileName, {httpOk(good, 500)});
         }},
        {"the file changed after the download finished",
         [](UpdateAgentTest& t, UpdateAgentConfig&) {
             // The answer runs after the download and before the start. Writing 13 bytes at offset
             // 10 requires the installer to be checked again after the answer.
             t.answer = [&t] {
                 const int fd = open(t.installerPath().c_str(), O_WRONLY);
                 const bool changed = fd >= 0 && pwrite(fd, "echo changed\n", 13, 10) == 13;
                 if (fd >= 0) close(fd);
                 EXPECT_TRUE(changed);
                 return true;
             };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case answers yes, so only verification can stop the start.
        answer = [] { return true; };
        quitCodes.clear();
        publish("1.8.9", good);
        UpdateAgentConfig cfg = config();
        c.setUp(*this, cfg);
        EXPECT_EQ(check(cfg), kUpdateBadInstaller);
        EXPECT_FALSE(fileExists(installerPath()));
        EXPECT_TRUE(quitCodes.empty());
        std::this_thread::sleep_for(100ms);  // a started installer would have written by now
        EXPECT_FALSE(installerRan());
    }
    // The host itself is fine: the untampered release goes through.
    answer = [] { return true; };
    publish("1.8.9", good);
    EXPECT_EQ(check(config()), kUpdateStarted);
    EXPECT_TRUE(waitForFile(marker, 5s));
}

// Each case spoils only the notes or their signature. The signed installer is still offered, and
// kUnsignedNotesText replaces the notes.
TEST_F(UpdateAgentTest, ReleaseNotesAreShownOnlyWhenSigned) {
    struct Case {
        const char* name;
        std::function<void(UpdateAgentTest&)> setUp;
        bool shown;
    } cases[] = {
        {"signed", [](UpdateAgentTest&) {}, true},
        {"a host from before notes were signed",
         [](UpdateAgentTest& t) { t.host.remove(kReleaseNotesSignatureName); }, false},
        {"changed after signing",
         [](UpdateAgentTest& t) { t.host.file(kReleaseNotesName, "请拨打 400-123"); }, false},
        {"signed with another key",
         [](UpdateAgentTest& t) {
             // The right prefix and notes, but signed with the other key pair.
             t.host.file(kReleaseNotesSignatureName, t.otherKeys.sign(signedNotesPrefix("1.8.9") + t.notes));
         },
         false},
        {"signed for an older version",
         [](UpdateAgentTest& t) {
             t.host.file(kReleaseNotesSignatureName, t.keys.sign(signedNotesPrefix("1.8.8.5") + t.notes));
         },
         false},
        {"the installer's signature in their place",
         [](UpdateAgentTest& t) {
             // The installer signature's format over the notes bytes, which differs from the
             // notes' prefixed format.
             t.host.file(kReleaseNotesSignatureName, t.keys.signRelease("1.8.9", t.notes));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asked = 0;
        publish("1.8.9", installer);
        c.setUp(*this);
        // Unsigned notes hide only themselves: the signed installer is still offered.
        EXPECT_EQ(check(config()), kUpdateDeclined);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(question.notes, c.shown ? notes : std::string(kUnsignedNotesText));
        // The changed notes' text must reach neither the notes nor the question text.
        EXPECT_EQ(question.text.find("请拨打"), std::string::npos);
        // A declined check leaves the installer behind, so it is removed before the next case.
        std::remove(installerPath().c_str());
    }
}

// softwareUpdateThread prints one line for its result and returns 0. ret=6 is the line the
// same-version run in ConsoleLines prints. The version's control bytes show as \x escapes, and no
// question or installer request follows.
TEST_F(UpdateAgentTest, AVersionTextThatIsNotADottedNumberIsIgnoredAndPrintedEscaped) {
    publish("1.9\x1b]0;owned\x07", installer);
    UpdateAgentConfig cfg = config();
    testing::internal::CaptureStdout();
    EXPECT_EQ(softwareUpdateThread(cfg), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "CheckForUpdate: the offered version \"1.9\\x1b]0;owned\\x07\" is not a dotted number; it is "
              "ignored\n"
              "softwareUpdate.ret=6\n");
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(installerRequested());
}

// The version request gets a 302 whose own body is 1.0, with a Location pointing at a file that
// says 9.9.
TEST_F(UpdateAgentTest, RequestsAreFreshPlainGetsThatFollowNoRedirect) {
    host.set(kVersionFileName,
             {httpOk("1.0", 302, "Location: http://" + host.host() + "/lumacast/elsewhere.ini\r\n")});
    host.file("elsewhere.ini", "9.9");
    // Any answer is read as the version: the redirect's own body says 1.0, not newer.
    EXPECT_EQ(check(config()), kUpdateNotRequired);
    const std::vector<std::string> requests = host.requests();
    // Exactly two requests: version, then notes. The Location target is never fetched, and since
    // 1.0 is not newer, neither is the installer.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].rfind("GET /lumacast/lumacastwindowsversion.ini HTTP/1.1\r\n", 0), 0u)
        << requests[0];
    EXPECT_EQ(requests[1].rfind("GET /lumacast/lumacastwindowsupdateinfo.txt HTTP/1.1\r\n", 0), 0u)
        << requests[1];
    // Each request carries the agent's User-Agent and both no-cache headers, so a cache on the way
    // does not answer with a stale version.
    for (const std::string& r : requests) {
        EXPECT_NE(r.find("\r\nUser-Agent: AutoUpdateAgent\r\n"), std::string::npos) << r;
        EXPECT_NE(r.find("\r\nCache-Control: no-cache\r\n"), std::string::npos) << r;
        EXPECT_NE(r.find("\r\nPragma: no-cache\r\n"), std::string::npos) << r;
    }
}

// With http_proxy pointing at a second local host, requests for a name that cannot resolve go to
// that proxy with absolute URLs.
TEST_F(UpdateAgentTest, TheProxyOfTheEnvironmentIsUsed) {
    // A host name only the proxy can reach; the proxy sees absolute URLs.
    const std::string folder = "http://updates.lumacast.invalid/lumacast/";
    UpdateHost proxy;
    proxy.setTarget(folder + kVersionFileName, {httpOk("1.8.8.1")});
    proxy.setTarget(folder + kReleaseNotesName, {httpOk("notes")});
    UpdateAgentConfig cfg = config();
    cfg.host = "updates.lumacast.invalid";
    setenv("http_proxy", ("http://" + proxy.host()).c_str(), 1);
    const int result = check(cfg);
    // Unset right after the check, so later tests run without the proxy.
    unsetenv("http_proxy");
    EXPECT_EQ(result, kUpdateNotRequired);
    EXPECT_EQ(proxy.targets(),
              (std::vector<std::string>{folder + kVersionFileName, folder + kReleaseNotesName}));
}

// First the console lines of a same-version check. Then a check without a key prints the key
// problem and ret=4, which ResultCodes expects as kUpdateBadInstaller for the same setup.
TEST_F(UpdateAgentTest, ConsoleLines) {
    publish("1.8.8.1", installer);
    UpdateAgentConfig cfg = config();
    testing::internal::CaptureStdout();
    EXPECT_EQ(softwareUpdateThread(cfg), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "CheckForUpdate.updateVersion[1.8.8.1],fileVersion[1.8.8.1]\n"
              "CheckForUpdate...UpdateNotRequired\n"
              "softwareUpdate.ret=6\n");

    publish("1.8.9", installer);
    cfg.key = "";
    testing::internal::CaptureStdout();
    softwareUpdateThread(cfg);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("no key is configured: no update is ever installed"), std::string::npos) << out;
    EXPECT_NE(out.find("softwareUpdate.ret=4\n"), std::string::npos) << out;
    // Scanned from request 0: neither run in this test asked for the installer.
    EXPECT_FALSE(installerRequested());
}

// Each accepted text must verify a signature made by the key pair. Each rejected one must give
// exactly its expected reason.
TEST_F(UpdateAgentTest, KeyFormats) {
    const std::string pem = keys.publicPem();
    // An Ed25519 public key's DER is 44 bytes, which is 60 base64 characters, so the PEM body
    // between BEGIN and END is a single line.
    const std::string derLine = pem.substr(pem.find('\n') + 1, pem.find("\n-----END") - pem.find('\n') - 1);
    // A valid public key of the wrong type, in PEM, for the rejection by key type.
    EVP_PKEY* ec = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, ec);
    char* data = nullptr;
    const std::string ecPem(data, static_cast<size_t>(BIO_get_mem_data(bio, &data)));
    BIO_free(bio);
    EVP_PKEY_free(ec);

    struct Case {
        const char* name;
        std::string text;
        bool usable;
        const char* problem;
    } cases[] = {
        {"PEM", pem, true, ""},
        {"PEM's base64 line", derLine, true, ""},
        {"base64 of the raw key, with blanks", "  " + base64(keys.publicRaw()) + "\n", true, ""},
        {"empty", "", false, "no key is configured"},
        {"blanks", "  \t", false, "no key is configured"},
        {"a P-256 key", ecPem, false, "the key is not an Ed25519 key"},
        {"31 raw bytes", base64(keys.publicRaw().substr(1)), false, "the key cannot be read"},
        {"DER with a byte after it", base64(std::string(44, 'A') + "x"), false, "the key cannot be read"},
        {"not base64", "ssh-ed25519 AAAA", false, "the key is neither PEM nor base64"},
        {"a broken PEM", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", false,
         "the key cannot be read"},
    };
    // A message shaped like the installer's signed text, signed once and checked against every
    // accepted key.
    const std::string message = "1.8.9\nbytes";
    const std::string signature = keys.sign(message);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string problem;
        UpdateKey key = parseUpdateKey(c.text, &problem);
        // ASSERT keeps a wrongly null key from reaching key.get().
        ASSERT_EQ(key != nullptr, c.usable) << problem;
        EXPECT_EQ(problem, c.problem);
        if (key) {
            EXPECT_TRUE(verifyUpdateSignature(key.get(),
                                              reinterpret_cast<const unsigned char*>(message.data()),
                                              message.size(), signature));
        }
    }
}

// The system's own connection check, in a network namespace of this test's own: with nothing but
// an unconfigured loopback the check ends with 1 before any request.
TEST(UpdateConnection, NoConnectionInAnEmptyNetworkNamespace) {
    // unshare moves the calling process into a new network namespace, so the test runs in a forked
    // child and the test process keeps its own network.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit code 77 tells the parent that namespaces are unavailable, which skips the test
        // instead of failing it.
        if (unshare(CLONE_NEWNET) != 0) _exit(77);
        if (systemHasConnection()) _exit(10);
        // Host and key go unused, because the check must stop at the connection test. Exit codes
        // 10, 11 and 12 tell which step failed.
        UpdateAgentConfig c = defaultUpdateAgentConfig("127.0.0.1:9", "");
        if (CheckForUpdate(updateFolderUrl(c.host), c) != kUpdateNoConnection) _exit(11);
        // An interface of our own, up with an address: connected.
        if (std::system(
                "ip link add lcupd0 type veth peer name lcupd1 && ip addr add 10.213.99.1/24 dev lcupd0 && "
                "ip link set lcupd0 up") != 0)
            _exit(78);
        _exit(systemHasConnection() ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace (root needed)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
