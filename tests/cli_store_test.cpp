// The settings store end to end against someone else and against damage: links it refuses to
// write through, the modes it creates, the lock that two paths to one file share, and images
// refused as damaged with the key named.
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>

#include "cli_support.h"

namespace tessivane::cli_test {
namespace {

// A user other than the one the tests run as.
constexpr uid_t other_user = 65534;

// Each test starts from a default settings image that the program itself produced, so the tests
// can build valid files, damage them at known offsets, and compare bytes without carrying a copy
// of the format.
class StoreTest : public CliTest {
public:
    void SetUp() override
    {
        CliTest::SetUp();
        // The image comes from a reset into reference.bin, not from the settings place the tests
        // later use, so that place is still untouched when a test begins. A fatal failure here
        // keeps the test body from running.
        ASSERT_EQ(run({"--settings", "reference.bin", "settings", "reset"}).exit_code, 0);
        defaults_ = read_text(path("reference.bin"));
        // Pins the size of the image. A record added to or dropped from the defaults fails here
        // first, before offsets and cut lengths further down go astray.
        ASSERT_EQ(defaults_.size(), 358u);
    }

    // Where a record's data begins in the default image.
    std::size_t data_of(const std::string& key) const
    {
        // A record starts with the key's length in four bytes, low byte first, then the key.
        // Searching with the length in front keeps LevelLow (8) from matching inside vLevelLow
        // (9), which a search for the bare name could do. It holds for keys shorter than 256
        // characters.
        const std::string name = std::string(1, static_cast<char>(key.size())) + std::string(3, '\0') + key;
        const std::size_t at = defaults_.find(name);
        EXPECT_NE(at, std::string::npos) << key;
        // Four more bytes lie between the key and its data. For vLevelHigh the data therefore
        // begins 4 + 10 + 4 = 18 bytes after the start of the record.
        return at + name.size() + 4;
    }

    // Replaces the whole file, following a link if the path is one. The folder must exist already.
    static void write_bytes(const std::string& file, const std::string& bytes)
    {
        // The stream is a temporary, closed at the end of the statement, so the bytes are in the
        // file before the next command is run.
        std::ofstream(file, std::ios::binary) << bytes;
    }

    std::string defaults_;
};

mode_t mode_of(const std::string& file)
{
    // lstat reports on a link itself and not on its target. The structure starts zeroed, so a
    // failed call gives mode 0 besides the recorded failure.
    struct stat status {};
    EXPECT_EQ(::lstat(file.c_str(), &status), 0) << file;
    // Drops the file type and keeps the permission bits together with setuid, setgid and sticky,
    // so results compare directly with octal modes such as 0600.
    return status.st_mode & 07777;
}

// One way of placing a link, and the refusal it must lead to. The plant function runs after the
// leftovers of the previous case are gone and victim.bin has been written.
struct LinkCase {
    const char* name;
    bool needs_root;                         // lchown to another user
    std::function<void(StoreTest&)> plant;   // makes link.bin or shared/link.bin
    const char* settings;                    // the --settings path
    // A part of the error output, not the whole of it: the test searches for it.
    const char* refusal;
};

TEST_F(StoreTest, ALinkSomeoneElseCouldSteerOrThatDanglesIsNeverWrittenThrough)
{
    const LinkCase cases[] = {
        {"a link owned by another user", true,
         [](StoreTest& t) {
             // The target is relative to the folder that holds the link, so it means the
             // victim.bin beside it.
             std::filesystem::create_symlink("victim.bin", t.path("link.bin"));
             // lchown changes the owner of the link itself. chown would follow it and give away
             // victim.bin, leaving the link with its old owner.
             ASSERT_EQ(::lchown(t.path("link.bin").c_str(), other_user, other_user), 0);
         },
         "link.bin", "link.bin: a symbolic link that belongs to another user (uid 65534); the settings are not written"},
        {"a link to a link owned by another user", true,
         [](StoreTest& t) {
             // The outer link belongs to the user running the test and only the inner one does
             // not. A check that looked at the first link alone would let this through, so the
             // refusal must name inner.bin.
             std::filesystem::create_symlink("victim.bin", t.path("inner.bin"));
             ASSERT_EQ(::lchown(t.path("inner.bin").c_str(), other_user, other_user), 0);
             std::filesystem::create_symlink("inner.bin", t.path("link.bin"));
         },
         "link.bin", "a symbolic link (through ./inner.bin) that belongs to another user (uid 65534)"},
        {"a dangling link", false,
         [](StoreTest& t) { std::filesystem::create_symlink("nowhere.bin", t.path("link.bin")); }, "link.bin",
         "link.bin: a symbolic link to ./nowhere.bin, which does not exist; the settings are never written to a "
         "dangling link's target"},
        {"an own link in a sticky folder anyone may write to", false,
         [](StoreTest& t) {
             // The folder is made first and its mode set by chmod, because the umask would
             // otherwise take bits away from it.
             std::filesystem::create_directories(t.path("shared"));
             ASSERT_EQ(::chmod(t.path("shared").c_str(), 01777), 0);
             // The link is the user's own, so its owner gives no ground for refusal; the folder's
             // mode alone must be enough.
             std::filesystem::create_symlink("../victim.bin", t.path("shared/link.bin"));
         },
         "shared/link.bin", "shared/link.bin: a symbolic link in shared, a folder others may write to"},
        {"another user's link in a sticky folder", true,
         [](StoreTest& t) {
             std::filesystem::create_directories(t.path("shared"));
             ASSERT_EQ(::chmod(t.path("shared").c_str(), 01777), 0);
             std::filesystem::create_symlink("../victim.bin", t.path("shared/link.bin"));
             // Both the folder and the owner now speak against the link. The message must name the
             // owner, even though the case before shows that the folder would do.
             ASSERT_EQ(::lchown(t.path("shared/link.bin").c_str(), other_user, other_user), 0);
         },
         "shared/link.bin", "belongs to another user (uid 65534)"},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::geteuid() != 0) {
            std::printf("skipped '%s': giving a link to another user takes root\n", c.name);
            continue;
        }
        // Every case starts clean. Removing a link removes the link and not its target, and names
        // that do not exist are no error. A nowhere.bin left behind would turn the dangling link
        // into an ordinary one.
        std::filesystem::remove_all(path("shared"));
        for (const char* name : {"link.bin", "inner.bin", "nowhere.bin"})
            std::filesystem::remove(path(name));
        write_bytes(path("victim.bin"), "another user's file");
        c.plant(*this);
        // The link is planted once for both commands. Since a refusal may change nothing, the
        // second command must find the same situation as the first.
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"--settings", c.settings, "settings", "reset"},
              std::vector<std::string>{"--settings", c.settings, "settings", "set", "low.taps=501"}}) {
            const CommandResult result = run(command);
            EXPECT_EQ(result.exit_code, 1) << describe(result);
            EXPECT_NE(result.err.find(c.refusal), std::string::npos) << result.err;
            // The exit code alone would not show a write made before the refusal, so the target's
            // content, the missing target and the link are checked too. The last check catches a
            // link replaced by a regular file.
            EXPECT_EQ(read_text(path("victim.bin")), "another user's file");
            EXPECT_FALSE(std::filesystem::exists(path("nowhere.bin")));
            EXPECT_TRUE(std::filesystem::is_symlink(path(c.settings)));
        }
    }
    // Comes at the end so that the cases that need no root have already run. It marks the test as
    // skipped to show that some were left out, while a failure recorded earlier still counts.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the cases of links owned by another user take root (lchown)";
}

TEST_F(StoreTest, AnOwnLinkInAPrivateFolderIsWrittenThroughToItsTarget)
{
    // The counterpart of the refusals above: the link, its folder and its target all belong to the
    // user running the test, so the change must go through to the target and the link must
    // survive.
    std::filesystem::create_directories(path("real"));
    std::filesystem::create_symlink("real/settings.bin", path("link.bin"));
    write_bytes(path("real/settings.bin"), defaults_);
    // 0640 lets the group read but not write, so the file is acceptable as it stands, yet differs
    // from the 0600 expected afterwards. Starting at 0600 would prove nothing about the mode.
    ASSERT_EQ(::chmod(path("real/settings.bin").c_str(), 0640), 0);
    const CommandResult result = run({"--settings", "link.bin", "settings", "set", "-q", "mid.taps=99"});
    ASSERT_EQ(result.exit_code, 0) << describe(result);
    EXPECT_TRUE(std::filesystem::is_symlink(path("link.bin")));
    EXPECT_NE(read_text(path("real/settings.bin")), defaults_);
    EXPECT_EQ(mode_of(path("real/settings.bin")), 0600u) << "written private, whatever it was";
    EXPECT_EQ(entries("real"), std::vector<std::string>{"settings.bin"}) << "no temporary left";
}

TEST_F(StoreTest, TheFolderIsMade0700AndTheFile0600WhateverTheUmask)
{
    // The command inherits this mask. With 0, nothing is taken away from the modes the program
    // asks for, so the modes checked below are its own choice. The old mask is put back before the
    // first assertion that could leave the test, or later tests would run with 0.
    const mode_t saved = ::umask(0);
    const CommandResult result = run({"settings", "set", "-q", "low.taps=301"});
    ::umask(saved);
    ASSERT_EQ(result.exit_code, 0) << describe(result);
    EXPECT_EQ(mode_of(path("config")), 0700u);
    EXPECT_EQ(mode_of(path("config/tessivane")), 0700u);
    EXPECT_EQ(mode_of(settings_file()), 0600u);
}

TEST_F(StoreTest, ChangesThroughTwoPathsToOneFileAreAllKept)
{
    // One file, named by its path and by a link in another folder.
    std::filesystem::create_directories(path("real"));
    // The link sits in a different folder from the file, so a lock placed beside the path as given
    // would be two locks. The runs exclude each other only if the lock belongs to the file both
    // paths lead to.
    std::filesystem::create_directories(path("elsewhere"));
    std::filesystem::create_symlink("../real/settings.bin", path("elsewhere/link.bin"));
    write_bytes(path("real/settings.bin"), defaults_);
    const char* const paths[] = {"real/settings.bin", "elsewhere/link.bin"};
    // Settings that change nothing else, each set by one run.
    const char* const keys[] = {"NtapLow",  "NtapMid",   "NtapHigh",  "DelayLow",  "DelayMid",  "DelayHigh",
                                "vLevelLow", "vLevelMid", "vLevelHigh", "CrossMidL", "CrossMidH"};
    // The second round sends each key through the other path and gives it a new value, so a value
    // left from the first round cannot pass for a change that was kept.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::map<std::string, double> expected;
        std::vector<pid_t> runs;
        for (std::size_t k = 0; k < std::size(keys); ++k) {
            const std::string key = keys[k];
            // n runs from 0 to 10 in the first round and from 10 to 20 in the second. NtapHigh (k
            // = 2) thus gets 101 + 4 = 105, then 101 + 24 = 125, and vLevelLow (k = 6) gets 0.56,
            // then 0.66.
            const int n = static_cast<int>(10 * round + k);
            const double value = key.rfind("Ntap", 0) == 0   ? 101 + 2 * n
                                 : key.rfind("Delay", 0) == 0 ? n
                                 : key == "CrossMidL"         ? 400 + n
                                 : key == "CrossMidH"         ? 3000 + n
                                                              : 0.5 + 0.01 * n;
            expected[key] = value;
            // The runs are started without waiting, so they overlap. Each changes one value in a
            // shared image; if two read the same old image, the later write would undo the earlier
            // one. std::to_string gives six decimals, enough for gains with two.
            runs.push_back(start({"-q", "--settings", paths[(k + round) % 2], "settings", "set",
                                  key + "=" + std::to_string(value)}));
        }
        // All runs must have ended before the image is read, or a change still on its way would
        // look lost.
        for (pid_t run : runs)
            EXPECT_EQ(finish(run).exit_code, 0);
        const std::string image = read_text(path("real/settings.bin"));
        for (const auto& [key, value] : expected) {
            SCOPED_TRACE(key);
            // The same search as in data_of, but in the new image: data_of looks in the defaults,
            // and this check does not rely on the records staying where they were.
            const std::string name = std::string(1, static_cast<char>(key.size())) + std::string(3, '\0') + key;
            const std::size_t at = image.find(name);
            ASSERT_NE(at, std::string::npos);
            const char* data = image.data() + at + name.size() + 4;
            // Of these keys, those beginning with v hold an eight-byte double and the others a
            // four-byte integer. memcpy is used because the data may lie at any alignment.
            if (key[0] == 'v') {
                double stored = 0;
                std::memcpy(&stored, data, 8);
                EXPECT_NEAR(stored, value, 1e-9);
            } else {
                std::int32_t stored = 0;
                std::memcpy(&stored, data, 4);
                EXPECT_EQ(stored, static_cast<std::int32_t>(value));
            }
        }
    }
    EXPECT_TRUE(std::filesystem::is_symlink(path("elsewhere/link.bin")));
}

// One arrangement of folders and file that another user could have influenced. Where a refusal
// starts with a slash, it is the tail of a full path whose beginning is the test's own folder.
struct PlaceCase {
    const char* name;
    bool needs_root;                        // chown to another user
    std::function<void(StoreTest&)> plant;  // makes the place, and may put a settings file in it
    const char* settings;                   // the --settings path; null: XDG_CONFIG_HOME (config/)
    const char* refusal;
};

TEST_F(StoreTest, SettingsSomeoneElseCouldHaveWrittenAreNeitherReadNorWritten)
{
    // Writes a valid image with mode 0600, so that what a case changes afterwards is the reason
    // for the refusal and not the content or the umask.
    const auto image_at = [](StoreTest& t, const std::string& file) {
        std::filesystem::create_directories(std::filesystem::path(t.path(file)).parent_path());
        write_bytes(t.path(file), t.defaults_);
        ASSERT_EQ(::chmod(t.path(file).c_str(), 0600), 0);
    };
    const PlaceCase cases[] = {
        {"XDG_CONFIG_HOME in a 0777 folder another user made", true,
         [](StoreTest& t) {
             // No settings file is made here, so only the commands that write are tried: they must
             // not create one in such a folder.
             std::filesystem::create_directories(t.path("config"));
             ASSERT_EQ(::chmod(t.path("config").c_str(), 0777), 0);
             ASSERT_EQ(::chown(t.path("config").c_str(), other_user, other_user), 0);
         },
         nullptr, "/config belongs to another user (uid 65534), who could put other settings there"},
        {"the same with the other user's settings planted in it", true,
         [&](StoreTest& t) {
             image_at(t, "config/tessivane/settings.bin");
             ASSERT_EQ(::chown(t.path("config/tessivane/settings.bin").c_str(), other_user, other_user), 0);
             // The file, its folder and the open folder above it are all at fault, and the message
             // must name the folder that directly holds the file.
             ASSERT_EQ(::chown(t.path("config/tessivane").c_str(), other_user, other_user), 0);
             ASSERT_EQ(::chmod(t.path("config").c_str(), 0777), 0);
         },
         nullptr, "/config/tessivane belongs to another user (uid 65534)"},
        {"another user's file in the user's own folder", true,
         [&](StoreTest& t) {
             image_at(t, "config/tessivane/settings.bin");
             ASSERT_EQ(::chown(t.path("config/tessivane/settings.bin").c_str(), other_user, other_user), 0);
         },
         nullptr, "settings.bin: the settings file belongs to another user (uid 65534); settings are read from and "
                  "written to only a file of the user's own (or root's)"},
        {"the user's own folder, 0777", false,
         [](StoreTest& t) {
             std::filesystem::create_directories(t.path("config/tessivane"));
             ASSERT_EQ(::chmod(t.path("config/tessivane").c_str(), 0777), 0);
         },
         nullptr, "/config/tessivane may be written by others (mode 0777), who could put other settings there; the "
                  "settings are neither read nor written there"},
        {"a sticky folder anyone may write to holds the file", false,
         [&](StoreTest& t) {
             image_at(t, "shared/settings.bin");
             ASSERT_EQ(::chmod(t.path("shared").c_str(), 01777), 0);
         },
         "shared/settings.bin", "/shared may be written by others (mode 1777, sticky, yet anyone may create the file "
                                "first)"},
        {"a folder its group may write to, further up", false,
         [&](StoreTest& t) {
             image_at(t, "group/private/settings.bin");
             // The folder that holds the file is private, but whoever may write to the one above
             // could rename it and put another in its place. The check therefore has to go up the
             // path, not stop at the parent.
             ASSERT_EQ(::chmod(t.path("group/private").c_str(), 0700), 0);
             ASSERT_EQ(::chmod(t.path("group").c_str(), 0770), 0);
         },
         "group/private/settings.bin", "/group may be written by others (mode 0770)"},
        {"a settings file others may write to", false,
         [&](StoreTest& t) {
             image_at(t, "config/tessivane/settings.bin");
             ASSERT_EQ(::chmod(t.path("config/tessivane/settings.bin").c_str(), 0666), 0);
         },
         nullptr, "settings.bin: the settings file may be written by others (mode 0666); settings are read from and "
                  "written to only a file no one else may change ('chmod go-w' makes it so)"},
        {"a settings file its group may write to, through a link", false,
         [&](StoreTest& t) {
             image_at(t, "real/settings.bin");
             // Write permission for the group alone is enough to refuse. The mode reported is that
             // of the target, while the message names the link, the path the user gave.
             ASSERT_EQ(::chmod(t.path("real/settings.bin").c_str(), 0620), 0);
             std::filesystem::create_symlink("real/settings.bin", t.path("link.bin"));
         },
         "link.bin", "link.bin: the settings file may be written by others (mode 0620)"},
    };
    write_audio(path("in.wav"), 2, 44100, stereo_impulse(3000, 100));
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::geteuid() != 0) {
            std::printf("skipped '%s': giving a folder to another user takes root\n", c.name);
            continue;
        }
        for (const char* name : {"config", "shared", "group", "real", "link.bin"})
            std::filesystem::remove_all(path(name));
        c.plant(*this);
        const std::string file = c.settings != nullptr ? path(c.settings) : settings_file();
        // Recorded before any command runs, and compared after each. The test follows links, so
        // link.bin counts as planted when its target exists.
        const bool planted = std::filesystem::exists(file);
        const std::string before = planted ? read_text(file) : "";
        std::vector<std::vector<std::string>> commands = {{"settings", "set", "low.taps=501"}, {"settings", "reset"}};
        if (planted) {  // a file that is there is not read either
            commands.push_back({"settings", "show"});
            commands.push_back({"process", "in.wav", "-o", "out/x.wav"});
        }
        // Copied, because options may be put in front. The trace takes command[1] before that: it
        // reads "set" here, but would be the settings path after the insertion.
        for (std::vector<std::string> command : commands) {
            SCOPED_TRACE(command[1]);
            if (c.settings != nullptr)
                command.insert(command.begin(), {"--settings", c.settings});
            const CommandResult result = run(command);
            EXPECT_EQ(result.exit_code, 1) << describe(result);
            // rfind with position 0 can match only at the start, so this requires the message to
            // begin with the program's prefix.
            EXPECT_EQ(result.err.rfind("tessivane: ", 0), 0u) << result.err;
            EXPECT_NE(result.err.find(c.refusal), std::string::npos) << result.err;
            EXPECT_EQ(std::filesystem::exists(file), planted) << "nothing created";
            if (planted) {
                EXPECT_EQ(read_text(file), before) << "nothing written";
            }
            EXPECT_FALSE(std::filesystem::exists(path("out/x.wav")));
        }
    }
    std::filesystem::remove_all(path("group"));  // so that the fixture may remove what it holds
    if (::geteuid() != 0)
        GTEST_SKIP() << "the cases of another user's folder or file take root (chown)";
}

// The checks as another user than root sees them, run as a uid of its own with setpriv.
TEST_F(StoreTest, AnotherUidUsesItsOwnAndRootsSettingsAndRefusesAThirdUsers)
{
    // Checked before anything is changed, as the steps below give away folders and start the
    // program through setpriv.
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "running the command as another uid takes root and setpriv (util-linux)";
    // Must differ from root and from other_user, the two owners whose files are accepted here.
    constexpr uid_t third_user = 65533;
    ASSERT_EQ(::chmod(dir_.c_str(), 0711), 0);  // the other uid passes through, as through a home folder
    std::filesystem::create_directories(path("home"));
    // The other user must own this folder to create tessivane in it in the first step.
    ASSERT_EQ(::chown(path("home").c_str(), other_user, other_user), 0);
    const auto as_other = [&](const std::string& args) {
        // User, group and supplementary groups are all changed, since groups kept from root could
        // still grant access. The program's name stays a quoted variable for the shell to expand.
        return run_shell("setpriv --reuid=" + std::to_string(other_user) + " --regid=" + std::to_string(other_user) +
                         " --clear-groups env XDG_CONFIG_HOME=" + path("home") + " \"$TESSIVANE\" " + args);
    };
    const std::string file = path("home/tessivane/settings.bin");
    // The steps depend on their order: the first creates the file, and the later ones change the
    // owner and mode of that same file and its folder.
    const struct {
        const char* name;
        std::function<void()> arrange;
        const char* args;
        const char* refusal;  // null: the run succeeds
    } steps[] = {
        {"its own new folder and file", [] {}, "settings set -q low.taps=501", nullptr},
        {"its own file, read", [] {}, "settings show", nullptr},
        {"a file root gave it, readable",
         [&] {
             ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
             // The file was written private, so once root owns it the other user could not open
             // it. 0644 makes it readable while leaving write access to root.
             ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
         },
         "settings show", nullptr},
        {"a readable file of a third user", [&] { ASSERT_EQ(::chown(file.c_str(), third_user, third_user), 0); },
         "settings show", "the settings file belongs to another user (uid 65533)"},
        {"its file in a folder of a third user",
         [&] {
             // The file goes back to its user, so that only the folder's owner is at fault. With
             // 0755 the folder can be entered but not written by others, which rules out its mode
             // as the reason.
             ASSERT_EQ(::chown(file.c_str(), other_user, other_user), 0);
             ASSERT_EQ(::chown(path("home/tessivane").c_str(), third_user, third_user), 0);
             ASSERT_EQ(::chmod(path("home/tessivane").c_str(), 0755), 0);
         },
         "settings show", "/home/tessivane belongs to another user (uid 65533)"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.arrange();
        const CommandResult result = as_other(step.args);
        if (step.refusal == nullptr) {
            EXPECT_EQ(result.exit_code, 0) << describe(result);
        } else {
            EXPECT_EQ(result.exit_code, 1) << describe(result);
            EXPECT_NE(result.err.find(step.refusal), std::string::npos) << result.err;
        }
    }
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The set in the first step replaced a value of fixed size, so the image is as long as the
    // default one.
    EXPECT_EQ(read_text(file).size(), 358u);
    // Undoes the opening of the test's folder made at the start.
    ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
}

// The function gets a copy of the default image and returns the bytes to store; the last member is
// a part of the message expected.
struct DamageCase {
    const char* name;
    std::function<std::string(const StoreTest&, std::string)> damage;
    const char* reported;
};

TEST_F(StoreTest, AnImageNoHostWritesIsRefusedAsDamageNamingTheKey)
{
    // Overwrites a real value in place, in the machine's own byte order. The offset is looked up
    // in the default image, so the image passed in must still have that layout.
    const auto put_real = [](const StoreTest& t, std::string image, const char* key, double value) {
        std::memcpy(&image[t.data_of(key)], &value, 8);
        return image;
    };
    const auto put_integer = [](const StoreTest& t, std::string image, const char* key, std::int32_t value) {
        std::memcpy(&image[t.data_of(key)], &value, 4);
        return image;
    };
    // Most limits are tested just outside: 24 dB is a factor of 10^(24/20), about 15.849, so
    // -15.85 is barely too much, and 768001 and 41 are one too many. The cut image keeps 358 - 19
    // = 339 bytes of whole records, so only the missing key gives it away.
    const DamageCase cases[] = {
        // 0.707945 is 0x3FE6A7...; one bit more in the exponent makes it 1.27e308.
        {"one flipped bit in a gain",
         [](const StoreTest& t, std::string image) {
             // Byte 7 is the highest of the double when the low byte comes first. 0x3F becomes
             // 0x7F, and the result is still finite, so it is the range of the gain and not the
             // test for finite numbers that must catch it.
             image[t.data_of("vLevelHigh") + 7] ^= 0x40;
             return image;
         },
         "vLevelHigh holds 1.27"},
        {"an image cut after a whole record", // The last record, NtapLow, is 4 + 7 + 4 + 4 bytes.
         [](const StoreTest&, std::string image) { return image.substr(0, image.size() - 19); },
         "no NtapLow record"},
        {"an empty file", [](const StoreTest&, std::string) { return std::string(); }, "the file is empty, 0 bytes"},
        {"a gain that is not a number",
         [&](const StoreTest& t, std::string image) { return put_real(t, image, "vLevelMid", std::nan("")); },
         "vLevelMid holds nan, not a finite number"},
        {"a gain beyond -24 dB inverted",
         [&](const StoreTest& t, std::string image) { return put_real(t, image, "vLevelLow", -15.85); },
         "vLevelLow holds -15.85, beyond the gains of -24 to +24 dB"},
        {"no taps", [&](const StoreTest& t, std::string image) { return put_integer(t, image, "NtapMid", 0); },
         "NtapMid holds 0, outside 1 to 65535 taps"},
        {"a negative delay", [&](const StoreTest& t, std::string image) { return put_integer(t, image, "DelayHigh", -5); },
         "DelayHigh holds -5, outside 0 to 44100 samples"},
        {"an edge above the highest rate",
         [&](const StoreTest& t, std::string image) { return put_integer(t, image, "CrossHigh", 768001); },
         "CrossHigh holds 768001, outside 0 to 768000 Hz"},
        {"a level below the slider",
         [&](const StoreTest& t, std::string image) { return put_integer(t, image, "LevelLow", 41); },
         "LevelLow holds 41, outside 0 to 40 steps"},
        {"adjust neither on nor off",
         [&](const StoreTest& t, std::string image) { return put_integer(t, image, "AdjustC", 2); },
         "AdjustC holds 2, outside 0 to 1"},
    };
    // The input is valid, so a failing process command points to the settings.
    write_audio(path("in.wav"), 2, 44100, stereo_impulse(1000, 10));
    std::filesystem::create_directories(std::filesystem::path(settings_file()).parent_path());
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string damaged = c.damage(*this, defaults_);
        write_bytes(settings_file(), damaged);
        // Reading, changing and using the settings must all refuse. A set that went ahead would
        // build a new image on damaged values.
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"settings", "show"}, std::vector<std::string>{"settings", "set", "low.taps=5"},
              std::vector<std::string>{"process", "in.wav", "-o", "out/x.wav"}}) {
            const CommandResult result = run(command);
            EXPECT_EQ(result.exit_code, 1) << describe(result);
            // The message must start with the full path and this wording; the reason in brackets
            // is checked separately.
            EXPECT_EQ(result.err.rfind("tessivane: " + settings_file() + ": damaged settings image, left as it is (", 0),
                      0u)
                << result.err;
            EXPECT_NE(result.err.find(c.reported), std::string::npos) << result.err;
            // Byte for byte the same: the damaged file is neither repaired nor replaced by
            // defaults.
            EXPECT_EQ(read_text(settings_file()), damaged);
            EXPECT_TRUE(entries("out").empty());
        }
    }
}

TEST_F(StoreTest, ShowGivesTheValuesTheComponentApplies)
{
    std::string image = defaults_;
    // A negative gain is valid within the limits and means inversion. The level comes from its
    // size: 20 log10(0.5) is -6.02 dB.
    const double inverted = -0.5;
    std::memcpy(&image[data_of("vLevelMid")], &inverted, 8);
    const std::int32_t off = 0;
    std::memcpy(&image[data_of("AdjustC")], &off, 4);
    // Valid in the image, where up to 768000 is accepted, but above half of 44100, so the value in
    // use becomes 22050. Show has to give both numbers.
    const std::int32_t above_half_rate = 30000;
    std::memcpy(&image[data_of("CrossHigh")], &above_half_rate, 4);
    std::filesystem::create_directories(std::filesystem::path(settings_file()).parent_path());
    write_bytes(settings_file(), image);
    const CommandResult show = run({"settings", "show", "--rate", "44100"});
    ASSERT_EQ(show.exit_code, 0) << describe(show);
    // Spacing and line end are part of the match, so a change to the column layout fails here as
    // well as a wrong value.
    for (const char* line : {"  vLevelMid   -0.500000 = -6.02 dB, inverted (linear gain of the mid band)\n",
                             "  CrossHigh    30000 Hz (read as 22050 Hz at 44100 Hz)\n"})
        EXPECT_NE(show.out.find(line), std::string::npos) << "missing: " << line << "in:\n" << show.out;
}

}  // namespace
}  // namespace tessivane::cli_test
