// What korvel-render does to the user's files around a render: nothing it
// should not. Outputs that are not files, the rights of a file it replaces,
// signals it was told to ignore, a file size limit, and state files that
// are not state files.
#include "tests/tools/render_tool.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace render_tool;

void writeSine(const std::string& path, int seconds)
{
    writeAudio(path, 2, 44100, seconds * 44100L, floatWav,
               [](long i, int c) { return music(i, c, 44100.0, 0.5); });
}

mode_t typeOf(const std::string& path)
{
    struct stat info = {};
    return lstat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// As root, a device or FIFO named as OUT was replaced by a WAV file (so
// /dev/null would have been); it is refused and stays what it was.
TEST(KorvelRender, DeviceOrFifoOutputIsRefusedNotReplaced)
{
    Folder folder;
    const std::string input = folder / "in.wav";
    writeSine(input, 1);
    std::vector<std::string> specials;
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0644), 0);
    specials.push_back(folder / "fifo");
    // A copy of the null device, where this user may make one.
    if (mknod((folder / "fakenull").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0)
        specials.push_back(folder / "fakenull");
    for (const std::string& special : specials) {
        const mode_t type = typeOf(special);
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{input, special},
              std::vector<std::string>{input, folder / "out.wav", "--save-state", special}}) {
            std::vector<std::string> all = arguments;
            all.insert(all.end(), {"--plugin", fakePlugin});
            const ToolRun run = runTool(folder, all);
            EXPECT_EQ(run.status, 2) << special << ": " << run.err;
            EXPECT_NE(run.err.find("is a device, FIFO or socket"), std::string::npos) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_EQ(typeOf(special), type) << special << " was replaced";
        }
    }
    EXPECT_FALSE(exists(folder / "out.wav"));
}

// A 444 output came back 644, a 600 one 644: the file that replaces an
// output keeps its rights.
TEST(KorvelRender, ReplacedOutputKeepsItsMode)
{
    Folder folder;
    const std::string input = folder / "in.wav";
    writeSine(input, 1);
    for (const mode_t mode : {0444, 0600, 0640, 0755}) {
        const std::string out = folder / "out.wav";
        std::remove(out.c_str());
        close(open(out.c_str(), O_WRONLY | O_CREAT, 0600));
        ASSERT_EQ(chmod(out.c_str(), mode), 0);
        const ToolRun run = runTool(folder, {input, out, "--plugin", fakePlugin});
        ASSERT_EQ(run.status, 0) << run.err;
        struct stat info = {};
        ASSERT_EQ(stat(out.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode) << std::oct << mode;
        EXPECT_GT(info.st_size, 44100) << "the render is in place";
    }
}

// nohup korvel-render ... & kill -HUP: the hang-up it was started to
// ignore ended it with no output.
TEST(KorvelRender, IgnoredHangupStaysIgnored)
{
    SKIP_WITHOUT_KORVEL();
    Folder folder;
    const std::string input = folder / "long.wav";
    writeSine(input, 40);
    const std::string out = folder / "out.wav";
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGHUP, SIG_IGN);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execTool({input, out, "--preset", "Loud & Proud", "--set", "OS Rate=4x"});
    }
    ASSERT_GT(child, 0);
    int status = 0;
    bool pending = false;
    bool exited = false;
    while (!pending && !exited) {
        exited = waitpid(child, &status, WNOHANG) == child;
        for (const std::string& name : folder.entries())
            pending = pending || name.find(".partial-") != std::string::npos;
        usleep(500);
    }
    ASSERT_FALSE(exited) << "the render ended before the hang-up could be sent";
    kill(child, SIGHUP);
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readAudio(out).info.frames, 40 * 44100);
}

// Under ulimit -f, SIGXFSZ killed the render and left its partial file.
TEST(KorvelRender, FileSizeLimitIsAWriteErrorAndLeavesNoPartialFile)
{
    Folder folder;
    const std::string input = folder / "in.wav";
    writeSine(input, 3);
    const std::string err = folder / "err.txt";
    const std::string command =
        "bash -c " +
        shellQuoted("ulimit -f 200; exec " + shellQuoted(tool) + " " + shellQuoted(input) + " " +
                    shellQuoted(folder / "out.wav") + " --plugin " + shellQuoted(fakePlugin)) +
        " >/dev/null 2>" + shellQuoted(err);
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string message = readFile(err);
    EXPECT_NE(message.find("cannot write '" + folder / "out.wav" + "': File too large"),
              std::string::npos)
        << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    std::remove(err.c_str());
    EXPECT_EQ(folder.entries(), std::set<std::string>{"in.wav"});
}

// --state read without a limit: /dev/zero grew until bad_alloc, a FIFO
// waited forever, a folder gave a library's text. Each gets one line.
TEST(KorvelRender, StateFileMustBeASmallRegularFile)
{
    Folder folder;
    const std::string input = folder / "in.wav";
    writeSine(input, 1);
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0644), 0);
    mkdir((folder / "folder").c_str(), 0755);
    // Sparse: 3 GB in name, nothing on disk.
    const int huge = open((folder / "huge.state").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(ftruncate(huge, 3LL << 30), 0);
    close(huge);
    struct Case
    {
        std::string state;
        const char* reason;
    };
    const Case cases[] = {
        {"/dev/zero", "it is not a regular file"},
        {folder / "fifo", "it is not a regular file"},
        {folder / "folder", "it is a folder"},
        {folder / "huge.state", "it holds 3221225472 bytes, more than a state file can (1 MiB)"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(
            folder, {input, folder / "out.wav", "--plugin", fakePlugin, "--state", c.state});
        EXPECT_EQ(run.status, 1) << c.state;
        EXPECT_NE(run.err.find("cannot read state file '" + c.state + "': " + c.reason),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(exists(folder / "out.wav")) << c.state;
    }
}

} // namespace
