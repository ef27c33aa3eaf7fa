// The intents host and the extension program's main: each step's answer,
// and every way an extension fails as the host reports it.
#include "platform/intents/intents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/base/paths.h"
#include "platform/base/program_answer.h"
#include "platform/primlib/plist.h"

namespace tessel::intents {
namespace {

using namespace std::chrono_literals;

// The tests start this as a real child process, so it must have been built into binDir before they
// run.
std::filesystem::path extension() { return paths::binDir() / "tessel_intents_test_extension"; }

prim::Ref<prim::Dictionary> intent(const char* intentClass, int64_t code = 0) {
    return prim::dict({{kINIntentClassKey, intentClass}, {"code", code}});
}

// With code 7, handle answers 7 from a detached thread, which shows that the program waits for a
// late answer. Confirm answers 7 + 1000 = 1007 and then -1, both before it returns, which shows
// that the second answer does not replace the first.
TEST(Intents, EachStepAnswersItsHandlersFirstResponse) {
    auto handled = hostHandleIntent(extension(), intent("TestIntent", 7), INIntentStep::Handle);
    ASSERT_TRUE(handled) << handled.error()->description();
    EXPECT_EQ(handled->code, 7) << "an answer from another thread";
    auto confirmed = hostHandleIntent(extension(), intent("TestIntent", 7), INIntentStep::Confirm);
    ASSERT_TRUE(confirmed) << confirmed.error()->description();
    EXPECT_EQ(confirmed->code, 1007) << "the first of two answers";
}

TEST(Intents, FailuresAreTheHostsErrors) {
    struct Case {
        const char* what;
        std::filesystem::path program;
        prim::Ref<prim::Dictionary> intent;
        std::chrono::milliseconds limit;
        int64_t code;
    };
    // The system programs stand for extensions that break the protocol. echo prints the step back,
    // which holds no code; yes passes the answer's size limit long before its 30 seconds are over,
    // so it counts as a bad answer and not as a timeout; false exits with a failure. A missing
    // handler (69) and a missing class (65) both reach the caller as kINErrorFailed. Only the
    // quiet handler is meant to use up its time, hence its short limit.
    const Case cases[] = {
        {"no handler for the class", extension(), intent("OtherIntent"), 30s, kINErrorFailed},
        {"not an intent", extension(), prim::dict({{"code", int64_t(1)}}), 30s, kINErrorFailed},
        {"no intent", extension(), nullptr, 30s, kINErrorNotStarted},
        {"a handler that never answers", extension(), intent("QuietIntent"), 500ms, kINErrorTimedOut},
        {"no program", paths::binDir() / "no-such-extension", intent("TestIntent"), 30s, kINErrorNotStarted},
        {"an answer that is no response", "/bin/echo", intent("TestIntent"), 30s, kINErrorBadAnswer},
        {"an answer without end", "/usr/bin/yes", intent("TestIntent"), 30s, kINErrorBadAnswer},
        {"a program that fails", "/bin/false", intent("TestIntent"), 30s, kINErrorFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = hostHandleIntent(c.program, c.intent, INIntentStep::Handle, c.limit);
        // A success has no error to look at, so the test stops here before r.error() is used.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error()->domain(), kINIntentsErrorDomain);
        EXPECT_EQ(r.error()->code(), c.code);
    }
}

// An extension's answer may hold at most 64 KiB, however well formed.
TEST(Intents, AnAnswerPast64KiBIsNoResponse) {
    const auto dir = paths::resolve("intents-answers");
    std::filesystem::create_directories(dir);
    // Makes a shell script that ignores its step and input and prints a prepared response. The
    // response is well formed and has a valid code at either size, so only its length can decide
    // the result.
    auto answerOf = [&](const char* name, size_t padding) {
        auto bytes = prim::writePlist(*prim::dict({{"code", int64_t(5)}, {"padding", std::string(padding, 'p')}}),
                                      prim::PlistFormat::Binary);
        // The stream is a temporary, closed at the end of the statement, so the whole response is
        // on disk before the script reads it. The script below is written and closed in the same
        // way before it is run.
        std::ofstream(dir / (std::string(name) + ".plist"), std::ofstream::binary)
            .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
        const auto program = dir / name;
        std::ofstream(program) << "#!/bin/sh\nexec cat '" << (dir / (std::string(name) + ".plist")).string() << "'\n";
        // A newly written file is not executable; without this the host could not start the
        // script.
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        return hostHandleIntent(program, intent("TestIntent"), INIntentStep::Handle);
    };
    // 60 * 1024 is 61440 bytes of padding, which leaves 4096 below the limit of 65536 for the rest
    // of the property list.
    auto small = answerOf("small", 60 * 1024);
    ASSERT_TRUE(small) << small.error()->description();
    EXPECT_EQ(small->code, 5);
    // 70 * 1024 is 71680 bytes, past the limit by the padding alone.
    auto large = answerOf("large", 70 * 1024);
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error()->code(), kINErrorBadAnswer);
    std::filesystem::remove_all(dir);
}

// The exit statuses of the extension program itself, by its arguments and input.
TEST(Intents, TheExtensionProgramEndsWithTheStatusOfWhatWentWrong) {
    // The binary form may hold zero bytes, so the string is built from a range and keeps its full
    // length.
    auto plist = [](const prim::Ref<prim::Value>& v) {
        auto bytes = prim::writePlist(*v, prim::PlistFormat::Binary);
        return std::string(bytes->begin(), bytes->end());
    };
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        int status;
    };
    // The rows follow the order of the program's checks. Those for 64 carry a valid intent, so
    // only the arguments can be at fault: no step gives an argc of 1 and two arguments give 3,
    // where 2 is needed. Those for 65 and 69 carry a valid step, so the input or its class
    // decides.
    const Case cases[] = {
        {"no step", {}, plist(intent("TestIntent")), 64},
        {"two arguments", {"handle", "confirm"}, plist(intent("TestIntent")), 64},
        {"an unknown step", {"answer"}, plist(intent("TestIntent")), 64},
        {"no input", {"handle"}, "", 65},
        {"input that is no property list", {"handle"}, "handle this", 65},
        {"a list, not an intent", {"handle"}, plist(prim::array({"TestIntent"})), 65},
        {"a class that is not text", {"handle"}, plist(prim::dict({{kINIntentClassKey, int64_t(3)}})), 65},
        {"no handler", {"handle"}, plist(intent("OtherIntent")), 69},
        {"a handled intent", {"handle"}, plist(intent("TestIntent", 3)), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        process::ProgramAnswerLimits limits;
        limits.timeLimit = 30s;
        auto answer = process::runProgramForAnswer(extension(), c.args,
                                                   std::vector<uint8_t>(c.input.begin(), c.input.end()), limits);
        if (c.status == 0) {
            ASSERT_EQ(answer.status, process::ProgramAnswer::kAnswered) << answer.why;
            auto read = prim::readPlist(std::span<const uint8_t>(answer.bytes));
            ASSERT_TRUE(read);
            auto d = prim::cast<prim::Dictionary>(read.value());
            ASSERT_TRUE(d);
            // The fallback of -1 makes a missing code fail the comparison with 3.
            EXPECT_EQ(d->getInt("code").value_or(-1), 3);
        } else {
            ASSERT_EQ(answer.status, process::ProgramAnswer::kFailed) << answer.why;
            // The exit status is looked for as text within the reason, so this relies on the
            // reason naming the number.
            EXPECT_NE(answer.why.find(std::to_string(c.status)), std::string::npos) << answer.why;
        }
    }
}

// Either key may be missing and reads as empty text. A key of the wrong type, a value that is no
// dictionary and a null each give none.
TEST(Intents, APersonIsReadOnlyFromAPersonsDictionary) {
    const INPerson bob{"Bob", "bob@example.com"};
    auto back = INPerson::fromValue(bob.dictionary());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->displayName, "Bob");
    EXPECT_EQ(back->handle, "bob@example.com");
    auto partial = INPerson::fromValue(prim::dict({{"handle", "a@b"}}));
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->displayName, "");
    EXPECT_EQ(partial->handle, "a@b");
    EXPECT_FALSE(INPerson::fromValue(prim::dict({{"handle", int64_t(1)}})));
    EXPECT_FALSE(INPerson::fromValue(prim::dict({{"displayName", true}})));
    EXPECT_FALSE(INPerson::fromValue(prim::str("Bob")));
    EXPECT_FALSE(INPerson::fromValue(nullptr));
}

} // namespace
} // namespace tessel::intents
