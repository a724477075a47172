/*
 * Checks that PendingFile writes to a temporary file beside its destination and puts it in place
 * only on commitAll(). The tests each work in a Folder, a fresh directory removed at the end, and
 * judge the outcome through entries() and contents(). A PendingFile destroyed without a commit
 * must leave the destination as it was.
 */
#include "tools/output_files.h"

#include "tools/render_common.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace korvel {
namespace {

class Folder
{
  public:
    Folder()
    {
        std::string pattern = ::testing::TempDir() + "/output-files-test-XXXXXX";
        // mkdtemp fills in the X's within pattern itself, so it needs a writable buffer and not a
        // literal.
        path = mkdtemp(pattern.data());
    }
    ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::set<std::string> entries() const
    {
        std::set<std::string> names;
        if (DIR* dir = opendir(path.c_str())) {
            // Hidden names have to count, since the temporary files start with a dot: .out.wav is
            // kept because 'o' sorts after '.', while "." and ".." are passed over.
            while (dirent* entry = readdir(dir))
                if (entry->d_name[0] != '.' || entry->d_name[1] > '.')
                    names.insert(entry->d_name);
            closedir(dir);
        }
        names.erase(".");
        names.erase("..");
        return names;
    }
    std::string path;
};

std::string contents(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, not as an error.
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(PendingFile, AppearsOnlyWhenCommitted)
{
    Folder folder;
    std::ofstream(folder / "out.wav") << "earlier";
    {
        PendingFile file(folder / "out.wav");
        file.writeAll({'n', 'e', 'w'});
        EXPECT_EQ(folder.entries().size(), 2u) << "the temporary file sits beside it";
        EXPECT_EQ(contents(folder / "out.wav"), "earlier");
    }
    EXPECT_EQ(folder.entries(), std::set<std::string>{"out.wav"});
    EXPECT_EQ(contents(folder / "out.wav"), "earlier");

    PendingFile audio(folder / "out.wav");
    PendingFile state(folder / "out.state");
    audio.writeAll({'a'});
    state.writeAll({'s'});
    PendingFile::commitAll({&audio, &state});
    EXPECT_EQ(contents(folder / "out.wav"), "a");
    EXPECT_EQ(contents(folder / "out.state"), "s");
    // Both objects are still alive here, so it was the commit that cleared the temporaries and not
    // a destructor.
    EXPECT_EQ(folder.entries(), (std::set<std::string>{"out.state", "out.wav"}));
}

// An album stays pending until its search ends, its tracks written by
// several threads at once.
TEST(PendingFile, HoldsAWholeAlbumPendingFromSeveralThreads)
{
    Folder folder;
    constexpr int threads = 4;
    constexpr int tracksEach = 25;
    // Sized up front so that the threads fill separate slots with no lock and no reallocation:
    // thread 3 takes 75 to 99.
    std::vector<std::unique_ptr<PendingFile>> files(threads * tracksEach);
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            for (int i = t * tracksEach; i < (t + 1) * tracksEach; ++i) {
                files[static_cast<std::size_t>(i)] =
                    std::make_unique<PendingFile>(folder / ("track" + std::to_string(i) + ".wav"));
                files[static_cast<std::size_t>(i)]->writeAll({static_cast<std::uint8_t>(i)});
            }
        });
    for (std::thread& writer : writers)
        writer.join();
    std::set<std::string> temporaries;
    std::vector<PendingFile*> all;
    for (const auto& file : files) {
        temporaries.insert(file->temporaryPath());
        all.push_back(file.get());
    }
    // A set drops duplicates, so equal sizes mean that no two files shared a temporary name.
    EXPECT_EQ(temporaries.size(), files.size());
    PendingFile::commitAll(all);
    EXPECT_EQ(folder.entries().size(), files.size()) << "every track in place, no temporary left";
    // Track 99 holds the single byte 99, which is 0x63.
    EXPECT_EQ(contents(folder / "track99.wav"), std::string(1, '\x63'));
}

TEST(PendingFile, RefusesAFolderOrAMissingOne)
{
    Folder folder;
    mkdir((folder / "sub").c_str(), 0755);
    EXPECT_THROW(PendingFile(folder / "sub"), RenderError);
    EXPECT_THROW(PendingFile(folder.path + "/"), RenderError);
    EXPECT_THROW(PendingFile(folder / "missing/out.wav"), RenderError);
    EXPECT_EQ(folder.entries(), std::set<std::string>{"sub"});
}

TEST(PendingFile, NamesItsTemporaryFileBesideTheDestination)
{
    Folder folder;
    PendingFile file(folder / "take.flac");
    // rfind from position 0 can match only at the start, which makes this a prefix test and leaves
    // the suffix open.
    EXPECT_EQ(file.temporaryPath().rfind(folder / ".take.flac.partial-", 0), 0u)
        << file.temporaryPath();
    struct stat info = {};
    ASSERT_EQ(stat(file.temporaryPath().c_str(), &info), 0);
    // The mask can be read only by setting it, so it is put back at once. With a mask of 022 the
    // file must have 0644, where mkstemp alone gives 0600.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << "the usual rights, not mkstemp's";
}

} // namespace
} // namespace korvel
