/*
 * Tests three parts: the string table lookup LdStr, Log, which appends time-stamped lines to
 * kvnlog.txt in the current directory, and the trace window wrapper CTraceWnd with its replaceable
 * window maker. The Log tests read the file back and match lines with regexes, because each stamp
 * holds the current time. The concurrency test forks two children that log and then kill
 * themselves, and the parent counts the lines and checks their order. The trace tests plug a
 * RecordingSink in place of a real window to see which strings arrive and in what order.
 */
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <ctime>
#include <regex>
#include <sstream>

#include "host_fixture.h"

namespace {

using kv2test::HostTest;

// The 'x' fill means an empty result proves LdStr wrote a terminator at the first byte.
std::string ld(unsigned number) {
    char text[256];
    std::memset(text, 'x', sizeof text);
    LdStr(text, number);
    return text;
}

// Numbers may share a text (2 and 34), and texts with %d come back unformatted. Device classes sit
// at 8192 + class*256 + subclass: 8192 + 0x06*256 + 0x04 = 9732 gives PCI-to-PCI bridge, and 11268
// is class 0x0C, subclass 4.
TEST(LdStr, GivesTheTextOfEachNumber) {
    const std::pair<unsigned, const char*> cases[] = {
        {1, "Information"},
        {2, "Configuration"},
        {34, "Configuration"},
        {9, "%dK instr. cache"},
        {15, "%d KB"},
        {27, "Processor(s)"},
        {28, "PCI/AGP devices"},
        {42, "ROM location"},
        {256, "Old Device"},
        {268, "Serial Bus Controller"},
        {8192, "Other Device"},
        {8192 + 0x06 * 256 + 0x00, "Host Bridge"},
        {8192 + 0x06 * 256 + 0x04, "PCI-to-PCI bridge"},
        {8192 + 0x0C * 256 + 0x03, "Universal Serial Bus"},
        {11268, "Fibre Channel"},
        {11269, "No optimization module could be loaded !\n\nError code : NOPLUGIN"},
        {11270, "System"},
        {11271,
         "Kelvane was not properly installed. A registry key is missing. Please read the manual "
         "'troubleshooting section',\n\n Error code : NOREGKEY"},
    };
    for (const auto& [number, text] : cases) EXPECT_EQ(ld(number), text) << "string " << number;
}

TEST(LdStr, NumbersTheTableDoesNotHoldGiveAnEmptyText) {
    // These numbers fall between the table's entries or past its end, for example 8194 = 8192+2
    // and 9736 = 8192 + 0x06*256 + 0x08, and each must produce an empty string.
    for (unsigned number : {0u, 11u, 12u, 17u, 43u, 255u, 269u, 8194u, 8192u + 0x06 * 256 + 0x08, 11272u, 0xFFFFFFFFu})
        EXPECT_EQ(ld(number), "") << "string " << number;
    LdStr(nullptr, 2);  // no buffer: nothing happens
}

class LogTest : public HostTest {
protected:
    std::string log() { return kv::test::read_file(dir.file("kvnlog.txt")); }
};

// The line format is MM/DD/YY,HH:MM:SS, a hyphen, the text and a newline.
TEST_F(LogTest, WritesDateCommaTimeHyphenTextAndCreatesTheFile) {
    std::time_t before = std::time(nullptr);
    Log("Enter: Intel 440BX Configuration");
    std::time_t after = std::time(nullptr);

    std::string line = log();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, std::regex(R"((\d\d/\d\d/\d\d),(\d\d:\d\d:\d\d)-Enter: Intel 440BX Configuration\n)")))
        << line;
    auto stamp_of = [](std::time_t t) {
        std::tm local{};
        localtime_r(&t, &local);
        char text[32];
        std::strftime(text, sizeof text, "%m/%d/%y,%H:%M:%S", &local);
        return std::string(text);
    };
    std::string stamp = m[1].str() + "," + m[2].str();
    // Comparing against the stamps from just before and just after the call keeps a second
    // boundary crossed during Log from failing the test.
    EXPECT_TRUE(stamp == stamp_of(before) || stamp == stamp_of(after)) << stamp;
}

// Log writes no newline ahead of its own line, so the old unterminated line runs straight into the
// first stamp. An empty text still gives a stamped line ending in '-'.
TEST_F(LogTest, AppendsAfterTheLastByteInCallOrder) {
    kv::test::write_file(dir.file("kvnlog.txt"), "old line without end");
    Log("first");
    Log("second");
    Log("");
    std::regex expected(
        R"(old line without end(\d\d/\d\d/\d\d,\d\d:\d\d:\d\d)-first\n(\d\d/\d\d/\d\d,\d\d:\d\d:\d\d)-second\n\d\d/\d\d/\d\d,\d\d:\d\d:\d\d-\n)");
    EXPECT_TRUE(std::regex_match(log(), expected)) << log();
}

TEST_F(LogTest, ALogThatCannotBeOpenedDropsTheLineQuietly) {
    // A directory named kvnlog.txt cannot be opened as a file. Log must then drop the line,
    // including a null text, and leave the directory as it was.
    ASSERT_EQ(mkdir(dir.file("kvnlog.txt").c_str(), 0755), 0);  // a directory in its place
    Log("lost");
    Log(nullptr);
    struct stat st {};
    ASSERT_EQ(stat(dir.file("kvnlog.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Between two lines the log file changes under the process: the second line
// goes to whatever file has the name kvnlog.txt in the current directory
// then, and nothing more reaches the file the first line went to.
TEST_F(LogTest, EachLineGoesToTheFileNamedKvnlogInTheCurrentDirectoryAtThatTime) {
    // An empty first_file means the file the first line went to no longer exists, so there is
    // nothing to check.
    struct Case {
        const char* what;
        std::function<void(const kv::test::TempDir&)> change;
        std::string first_file;  // where the first line stays, relative to the test folder
        std::string new_log;     // the log the second line goes to, relative to the test folder
    };
    const Case cases[] = {
        {"deleted", [](const kv::test::TempDir& d) { ASSERT_EQ(unlink(d.file("kvnlog.txt").c_str()), 0); },
         "", "kvnlog.txt"},
        {"replaced by a rename",
         [](const kv::test::TempDir& d) {
             ASSERT_EQ(rename(d.file("kvnlog.txt").c_str(), d.file("kept.txt").c_str()), 0);
             kv::test::write_file(d.file("other.txt"), "other\n");
             ASSERT_EQ(rename(d.file("other.txt").c_str(), d.file("kvnlog.txt").c_str()), 0);
         },
         "kept.txt", "kvnlog.txt"},
        {"another current directory",
         [](const kv::test::TempDir& d) {
             ASSERT_EQ(mkdir(d.file("sub").c_str(), 0755), 0);
             ASSERT_EQ(chdir(d.file("sub").c_str()), 0);
         },
         "kvnlog.txt", "sub/kvnlog.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh folder and chdirs into it, because Log resolves kvnlog.txt
        // against the current directory. The fixture folder is restored at the end of the loop.
        kv::test::TempDir work;
        ASSERT_EQ(chdir(work.path().c_str()), 0);
        Log("first");
        c.change(work);
        Log("second");
        if (!c.first_file.empty()) {
            const std::string first = kv::test::read_file(work.file(c.first_file));
            EXPECT_NE(first.find("-first\n"), std::string::npos) << first;
            EXPECT_EQ(first.find("second"), std::string::npos) << first;
        }
        const std::string now = kv::test::read_file(work.file(c.new_log));
        EXPECT_NE(now.find("-second\n"), std::string::npos) << now;
        EXPECT_EQ(now.find("first"), std::string::npos) << now;
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
    }
}

// Each line is written whole and at once: two processes logging at the same
// time lose no line and cut none, and a process killed right after a line
// has logged all of it.
TEST_F(LogTest, TwoProcessesLoggingAtOnceLoseNoLineAndAKilledOneKeepsItsLines) {
    // 300 lines per child plus the pre-written line and the parent's line give 602 lines in the
    // end.
    constexpr int kLines = 300;
    // Each child opens the log itself, as two programs do.
    kv::test::write_file(dir.file("kvnlog.txt"), "01/01/00,00:00:00-before\n");
    pid_t children[2] = {};
    for (int child = 0; child < 2; ++child) {
        // The parent logs nothing while the children run, so only the two children write at the
        // same time.
        children[child] = fork();
        ASSERT_GE(children[child], 0);
        if (children[child] == 0) {
            // SIGKILL skips exit handlers and stdio flushing. A line counts only if Log had
            // already handed all of it to the system.
            for (int i = 0; i < kLines; ++i) Log(("child " + std::to_string(child) + " line " + std::to_string(i)).c_str());
            // No exit steps: whatever is still buffered would be lost.
            kill(getpid(), SIGKILL);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Death by signal confirms the child stopped at its own kill and did not fall through into
        // the parent's loop.
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    Log("parent after");

    std::vector<std::string> lines;
    std::istringstream text(log());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u + 2 * kLines);
    const std::regex stamped(R"(\d\d/\d\d/\d\d,\d\d:\d\d:\d\d-(.*))");
    std::vector<std::string> texts;
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, stamped)) << line;
        texts.push_back(m[1].str());
    }
    EXPECT_EQ(texts.front(), "before");
    EXPECT_EQ(texts.back(), "parent after");
    // next advances only on the expected line, so reaching 300 proves each child's lines are all
    // present and in its own call order.
    for (int child = 0; child < 2; ++child) {
        const std::string prefix = "child " + std::to_string(child) + " line ";
        int next = 0;
        for (const std::string& t : texts) {
            if (t.starts_with(prefix)) {
                EXPECT_EQ(t, prefix + std::to_string(next++));
            }
        }
        EXPECT_EQ(next, kLines) << prefix;
    }
}

// Stands in for a real window and records each string it receives.
class RecordingSink : public TraceSink {
public:
    void add_line(const std::string& text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

TEST(TraceWindow, AddStringDoesNothingUntilAWindowExistsThenKeepsTheOrder) {
    CTraceWnd trace;
    EXPECT_FALSE(trace.has_window());
    trace.AddString("before");  // no window: nothing, no failure

    RecordingSink window;
    trace.attach(&window);
    trace.AddString("one");
    // A null string arrives at the window as an empty line.
    trace.AddString(nullptr);
    trace.AddString("two");
    trace.attach(nullptr);
    trace.AddString("after");
    EXPECT_EQ(window.lines, (std::vector<std::string>{"one", "", "two"}));

    // The global wndTrace starts with no window, so AddString on it does nothing.
    wndTrace.AddString("the global trace window has no window either");
    EXPECT_FALSE(wndTrace.has_window());
}

// Maker functions are plain function pointers, so the window to attach is passed through this
// global rather than a capture.
RecordingSink* g_made_window = nullptr;
bool make_recording_window(CTraceWnd& trace, void*) {
    trace.attach(g_made_window);
    return true;
}

TEST(TraceWindow, CreateNeedsAWindowToolkitAndMakesTheWindowOnce) {
    CTraceWnd trace;
    // set_trace_window_maker returns the maker it replaces. That maker is restored at the end so
    // other tests see the original.
    kv2::TraceWindowMaker previous = kv2::set_trace_window_maker(nullptr);
    EXPECT_FALSE(trace.Create()) << "no toolkit: no window";
    EXPECT_FALSE(trace.has_window());

    RecordingSink window;
    g_made_window = &window;
    kv2::set_trace_window_maker(make_recording_window);
    EXPECT_TRUE(trace.Create());
    trace.AddString("shown");
    g_made_window = nullptr;
    // g_made_window is null here, so a second call to the maker would detach the window. The
    // still-shown line proves Create did not call it.
    EXPECT_TRUE(trace.Create()) << "an existing window is kept, not made again";
    trace.AddString("still shown");
    EXPECT_EQ(window.lines, (std::vector<std::string>{"shown", "still shown"}));
    trace.attach(nullptr);
    // With the window detached, Create calls the maker again. It attaches null, so Create reports
    // false even though the maker itself returned true.
    EXPECT_FALSE(trace.Create()) << "a maker that attaches nothing made no window";
    kv2::set_trace_window_maker(previous);
}

}  // namespace
