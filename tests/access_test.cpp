// Who may read the result: never more people than could read the original. Each case makes a
// file of one user, Alice, runs the program on it as Alice or as root, and checks the result's
// mode, owner, group and access list, and that Bob, whom the original shut out, is shut out of
// the result too, by opening both as Bob. The users and groups are made for the suite and
// removed after it, which needs root; elsewhere the suite is skipped.
//
// KALMO_TEST_WRAPPER, when set, is a command prefix (split on spaces) for every run.
#include "access_list.hpp"
#include "des_oracle.hpp"
#include "program_run.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using program_run::read_file;
using program_run::Scratch;

const std::string NOTES = "salary list: secret\n";
const std::string NAME = "hr.txt";
const std::string TYPED = "e\nk\nk\n";
constexpr mode_t SHARED_DIRECTORY = 0755;
constexpr mode_t PERMISSION_BITS = 07777;

// The suite's own users and groups, named after the test process so that two runs at once do
// not meet: Alice and Bob share a primary group, staff; only Alice is in hr; nobody is in
// other.
struct People {
    std::string suffix = std::to_string(getpid());
    std::string staff = "kalmo-staff-" + suffix;
    std::string hr = "kalmo-hr-" + suffix;
    std::string other = "kalmo-other-" + suffix;
    std::string alice = "kalmo-alice-" + suffix;
    std::string bob = "kalmo-bob-" + suffix;
};

const People& people() {
    static const People p;
    return p;
}

// Runs a command with its output dropped; true when it exits with 0.
bool command(const std::vector<std::string>& words) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0) {
            _exit(program_run::CHILD_FAILED);
        }
        std::vector<char*> argv;
        std::vector<std::string> copy = words;
        argv.reserve(copy.size() + 1);
        for (std::string& word : copy) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(program_run::CHILD_FAILED);
    }
    int wait_status = 0;
    return waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status) &&
           WEXITSTATUS(wait_status) == 0;
}

// A user's ids from the password database, or none.
struct Ids {
    bool found = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

Ids user_ids(const std::string& user) {
    constexpr std::size_t ROOM = 4096;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> room(ROOM);
    if (getpwnam_r(user.c_str(), &entry, room.data(), room.size(), &found) != 0 ||
        found == nullptr) {
        return {};
    }
    return {true, entry.pw_uid, entry.pw_gid};
}

uid_t uid_of(const std::string& user) {
    const Ids ids = user_ids(user);
    return ids.found ? ids.uid : static_cast<uid_t>(-1);
}

gid_t gid_of(const std::string& group_name) {
    constexpr std::size_t ROOM = 4096;
    group entry{};
    group* found = nullptr;
    std::vector<char> room(ROOM);
    if (getgrnam_r(group_name.c_str(), &entry, room.data(), room.size(), &found) != 0 ||
        found == nullptr) {
        return static_cast<gid_t>(-1);
    }
    return entry.gr_gid;
}

// Makes the suite's users and groups, once; false when that fails.
bool people_made() {
    static const bool made = [] {
        const People& p = people();
        return command({"groupadd", p.staff}) && command({"groupadd", p.hr}) &&
               command({"groupadd", p.other}) &&
               command({"useradd", "-M", "-N", "-g", p.staff, "-G", p.hr, p.alice}) &&
               command({"useradd", "-M", "-N", "-g", p.staff, p.bob});
    }();
    return made;
}

// Whether `user`, with the groups the system gives them, can open the path for reading.
bool can_read(const std::string& user, const fs::path& path) {
    const Ids ids = user_ids(user);
    if (!ids.found) {
        ADD_FAILURE() << "no user " << user;
        return false;
    }
    const uid_t uid = ids.uid;
    const gid_t gid = ids.gid;
    const pid_t pid = fork();
    if (pid == 0) {
        if (initgroups(user.c_str(), gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
            _exit(program_run::CHILD_FAILED);
        }
        const int fd = open(path.c_str(), O_RDONLY);
        _exit(fd >= 0 ? 0 : 1);
    }
    int wait_status = 0;
    EXPECT_EQ(waitpid(pid, &wait_status, 0), pid);
    EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) != program_run::CHILD_FAILED);
    return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

class GivenAccess : public testing::Test {
  protected:
    static void TearDownTestSuite() {
        if (geteuid() != 0) {
            return;
        }
        const People& p = people();
        for (const std::string& user : {p.alice, p.bob}) {
            (void)command({"userdel", user});
        }
        for (const std::string& group_name : {p.staff, p.hr, p.other}) {
            (void)command({"groupdel", group_name});
        }
    }
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "making the users and groups these cases need takes root";
        }
        if (!people_made()) {
            GTEST_SKIP() << "groupadd or useradd failed: no users and groups to test with";
        }
        // A directory Alice may write in and Bob may look into.
        ASSERT_EQ(chown(scratch_.root().c_str(), uid_of(people().alice), gid_of(people().staff)),
                  0);
        ASSERT_EQ(chmod(scratch_.root().c_str(), SHARED_DIRECTORY), 0);
    }

    // Alice's file NAME, of `group`, with `mode`.
    fs::path alices_file(const std::string& group, mode_t mode) {
        fs::path path = scratch_.root() / NAME;
        std::ofstream(path, std::ios::binary) << NOTES;
        EXPECT_EQ(chown(path.c_str(), uid_of(people().alice), gid_of(group)), 0);
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }

    // The program on NAME as `user` (with the groups the system gives them), or as root; true
    // when it replaced the file with its encryption.
    bool encrypt_as(const std::string& user) {
        program_run::Options options;
        if (!user.empty()) {
            const fs::path bin = scratch_.root().string() + ".bin";
            options.program = program_run::program_copy_in(bin);
            options.prefix = {"setpriv", "--reuid=" + user, "--regid=" + people().staff,
                              "--init-groups", "--"};
        }
        const program_run::Result r =
            program_run::run_piped(scratch_.root(), {NAME}, TYPED, options);
        std::error_code ignored;
        fs::remove_all(scratch_.root().string() + ".bin", ignored);
        EXPECT_EQ(r.err, "");
        const auto content = oracle::unseal(read_file(scratch_.root() / NAME), "k");
        return r.status == 0 && content.has_value() && *content == NOTES;
    }

    static struct stat status_of(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0);
        return st;
    }

    Scratch scratch_;
};

// A 0640 file of a group Alice is in keeps that group and its bits; Bob, outside it, reads
// neither the original nor the result.
TEST_F(GivenAccess, GroupTheUserIsInIsKept) {
    const fs::path path = alices_file(people().hr, 0640);
    ASSERT_FALSE(can_read(people().bob, path));
    ASSERT_TRUE(encrypt_as(people().alice));
    const struct stat st = status_of(path);
    EXPECT_EQ(st.st_mode & PERMISSION_BITS, 0640U);
    EXPECT_EQ(st.st_uid, uid_of(people().alice));
    EXPECT_EQ(st.st_gid, gid_of(people().hr));
    EXPECT_FALSE(can_read(people().bob, path));
}

// A 0640 file of a group Alice is not in cannot be given that group: the result has her own
// group, which Bob is in, and so no group bits.
TEST_F(GivenAccess, GroupTheUserIsNotInHasItsBitsCleared) {
    const fs::path path = alices_file(people().other, 0640);
    ASSERT_FALSE(can_read(people().bob, path));
    ASSERT_TRUE(encrypt_as(people().alice));
    const struct stat st = status_of(path);
    EXPECT_EQ(st.st_mode & PERMISSION_BITS, 0600U);
    EXPECT_EQ(st.st_gid, gid_of(people().staff));
    EXPECT_FALSE(can_read(people().bob, path));
}

// Run by root on Alice's file, the result is still Alice's and of her file's group.
TEST_F(GivenAccess, RootKeepsTheOwnerAndTheGroup) {
    const fs::path path = alices_file(people().hr, 0640);
    ASSERT_FALSE(can_read(people().bob, path));
    ASSERT_TRUE(encrypt_as(""));
    const struct stat st = status_of(path);
    EXPECT_EQ(st.st_mode & PERMISSION_BITS, 0640U);
    EXPECT_EQ(st.st_uid, uid_of(people().alice));
    EXPECT_EQ(st.st_gid, gid_of(people().hr));
    EXPECT_FALSE(can_read(people().bob, path));
    EXPECT_TRUE(can_read(people().alice, path));
}

// A 0644 file whose access list shuts Bob out keeps the list: Bob reads neither, while the
// others still read both.
TEST_F(GivenAccess, AccessListIsKept) {
    const fs::path path = alices_file(people().staff, 0644);
    const std::string list = access_list::shutting_out(uid_of(people().bob));
    if (!access_list::set(path.string(), list)) {
        GTEST_SKIP() << "the scratch directory's file system keeps no access lists";
    }
    ASSERT_FALSE(can_read(people().bob, path));
    ASSERT_TRUE(encrypt_as(people().alice));
    EXPECT_EQ(access_list::of(path.string()), list);
    EXPECT_EQ(status_of(path).st_mode & PERMISSION_BITS, 0644U);
    EXPECT_FALSE(can_read(people().bob, path));
    EXPECT_TRUE(can_read("nobody", path));
}

// A list the new file would take from its directory's default list is not left on it when the
// original has none: the default here gives Bob read access, the original shuts him out.
TEST_F(GivenAccess, DirectoryDefaultListIsNotTaken) {
    const fs::path path = alices_file(people().hr, 0640);
    const auto bob = static_cast<std::uint32_t>(uid_of(people().bob));
    const std::string defaults = access_list::encoded({{access_list::OWNER, 7},
                                                       {access_list::NAMED_USER, 4, bob},
                                                       {access_list::OWNING_GROUP, 5},
                                                       {access_list::MASK, 7},
                                                       {access_list::OTHERS, 5}});
    if (setxattr(scratch_.root().c_str(), "system.posix_acl_default", defaults.data(),
                 defaults.size(), 0) != 0) {
        GTEST_SKIP() << "the scratch directory's file system keeps no access lists";
    }
    ASSERT_FALSE(can_read(people().bob, path));
    ASSERT_TRUE(encrypt_as(people().alice));
    EXPECT_EQ(access_list::of(path.string()), "");
    EXPECT_EQ(status_of(path).st_mode & PERMISSION_BITS, 0640U);
    EXPECT_FALSE(can_read(people().bob, path));
}

} // namespace
