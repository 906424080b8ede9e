// Descriptions of errors as "[PLAYER]" lines show them, and the scratch folder helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "audio/audio_error.h"
#include "audio/scratch_dir.h"

namespace velkor {
namespace {

// describe_current() takes no argument: it works on the exception being handled, so it has to be
// called inside the catch block. Each case therefore carries a function that throws, not a ready
// exception.
TEST(Describe, GivesTheKindAndTheArgumentsInPrintedForm) {
    struct Case {
        std::function<void()> raise;
        std::string description;
    };
    // The errno decides the kind: ENOENT, EACCES and EISDIR have one of their own, while ENOSPC
    // comes out as plain OSError. The "open" given to std::system_error must not show up. Text
    // with an apostrophe switches to double quotes, and a thrown int, which is no std::exception,
    // still gets a description.
    const std::vector<Case> cases{
        {[] { throw AudioError("PortAudioError", "Error querying device -1"); },
         "PortAudioError('Error querying device -1')"},
        {[] { throw AudioError("PortAudioError", "it's broken"); }, "PortAudioError(\"it's broken\")"},
        {[] { throw os_error(ENOENT); }, "FileNotFoundError(2, 'No such file or directory')"},
        {[] { throw os_error(EACCES); }, "PermissionError(13, 'Permission denied')"},
        {[] { throw os_error(ENOSPC); }, "OSError(28, 'No space left on device')"},
        {[] { throw std::system_error(EISDIR, std::generic_category(), "open"); },
         "IsADirectoryError(21, 'Is a directory')"},
        {[] { throw std::runtime_error("boom"); }, "RuntimeError('boom')"},
        {[] { throw std::invalid_argument("bad pitch"); }, "ValueError('bad pitch')"},
        {[] { throw std::bad_alloc(); }, "MemoryError()"},
        {[] { throw 42; }, "RuntimeError('unknown error')"},
    };
    for (const Case& c : cases) {
        try {
            c.raise();
            // FAIL() records the failure and returns from the test, so the cases after this one do
            // not run.
            FAIL() << "nothing thrown";
        } catch (...) {
            EXPECT_EQ(describe_current(), c.description);
        }
    }
}

class Scratch : public ::testing::Test {
protected:
    void SetUp() override {
        // The process ID keeps test processes that run at the same time out of each other's
        // folder.
        root = std::filesystem::temp_directory_path() / ("velkor_scratch_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(root);
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    std::filesystem::path root;
};

TEST_F(Scratch, FoldersAreNewPrivateAndNamedWithThePrefix) {
    auto a = make_scratch_dir("trellan_", root);
    auto b = make_scratch_dir("trellan_", root);
    EXPECT_NE(a, b);
    for (const auto& d : {a, b}) {
        EXPECT_TRUE(std::filesystem::is_directory(d));
        EXPECT_EQ(d.parent_path(), root);
        // rfind from position 0 can match only at the very start, so a result of 0 means the name
        // has the prefix.
        EXPECT_EQ(d.filename().string().rfind("trellan_", 0), 0u);
        // Six random characters follow, none of them the template's placeholder.
        const std::string rest = d.filename().string().substr(8);
        EXPECT_EQ(rest.size(), 6u);
        EXPECT_EQ(rest.find("XXXXXX"), std::string::npos);
        struct stat st {};
        ASSERT_EQ(::stat(d.c_str(), &st), 0);
        // The mask drops the file type bits from st_mode and leaves the permissions, which must be
        // the owner's alone.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // Without a root the folder lands in the system's temporary directory, outside what TearDown()
    // removes, so the test removes it itself.
    const auto in_temp = make_scratch_dir("trellan_");
    EXPECT_EQ(in_temp.parent_path(), std::filesystem::temp_directory_path());
    remove_tree_quietly(in_temp);
    EXPECT_FALSE(std::filesystem::exists(in_temp));
}

TEST_F(Scratch, MissingRootFails) {
    EXPECT_THROW(make_scratch_dir("trellan_", root / "missing"), AudioError);
}

TEST_F(Scratch, WriteReplacesTheFileAndReportsFailures) {
    auto f = root / "msg0.wav";
    write_file(f, {1, 2, 3, 4});
    // The second write is shorter on purpose: without truncation the file would hold 9, 2, 3, 4
    // instead of the single byte 9.
    write_file(f, {9});
    std::ifstream in(f, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, std::string("\x09", 1));
    try {
        write_file(root / "missing" / "msg1.wav", {1});
        FAIL() << "nothing thrown";
    } catch (const AudioError& e) {
        EXPECT_EQ(describe(e), "FileNotFoundError(2, 'No such file or directory')");
    }
}

TEST_F(Scratch, RemovingATreeIgnoresErrors) {
    auto d = make_scratch_dir("trellan_", root);
    write_file(d / "sidetone.wav", {1, 2});
    remove_tree_quietly(d);
    EXPECT_FALSE(std::filesystem::exists(d));
    remove_tree_quietly(d);  // already gone
    // An empty path names nothing to remove, and the call must still return without throwing.
    remove_tree_quietly({});
}

}  // namespace
}  // namespace velkor
