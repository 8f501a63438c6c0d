#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>

#include "platform/whole_file.h"
#include "ranking.h"

namespace mirtel {
namespace {

std::vector<int> Scores(const Ranking& r) { return std::vector<int>(r.scores, r.scores + kRankingSize); }

std::vector<int> Defaults() {
    Ranking r{};
    SetDefaultScores(r);
    return Scores(r);
}

class RankingFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("mirtel_ranking_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "score.dat").string();
    }
    void TearDown() override {
        NoNewFile(false);
        std::filesystem::remove_all(dir_);
    }
    // A folder that takes no new file beside the ranking, as the file
    // system reports it (root is refused nothing by a folder's mode).
    static void NoNewFile(bool refused) {
        platform::files::FailStepForTesting(platform::files::Step::kCreate, refused ? EACCES : 0);
    }
    // The names in the ranking's folder.
    std::set<std::string> Listing() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) names.insert(e.path().filename().string());
        return names;
    }
    std::string Contents() {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path dir_;
    std::string path_;
};

TEST_F(RankingFile, MissingFileGivesDefaultsAndWritesExactCrLfText) {
    Ranking r{};
    ReadRanking(path_.c_str(), r);
    EXPECT_EQ(Scores(r), (std::vector<int>{2000, 1800, 1600, 1400, 1200, 1000, 800, 600, 400, 200}));
    WriteRanking(path_.c_str(), r);
    EXPECT_EQ(Contents(),
              "1 : 2000m\r\n2 : 1800m\r\n3 : 1600m\r\n4 : 1400m\r\n5 : 1200m\r\n"
              "6 : 1000m\r\n7 : 800m\r\n8 : 600m\r\n9 : 400m\r\n10 : 200m\r\n");
    EXPECT_EQ(Listing(), std::set<std::string>{"score.dat"});
}

// A ranking kept elsewhere through a symbolic link (relative or absolute)
// stays a link: the file it leads to takes the new ranking.
TEST_F(RankingFile, ARankingThatIsALinkStaysOne) {
    for (bool absolute : {false, true}) {
        SCOPED_TRACE(absolute ? "absolute link" : "relative link");
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "elsewhere");
        std::ofstream(dir_ / "elsewhere/real.dat", std::ios::binary) << "1 : 5000m\r\n";
        const std::filesystem::path text = absolute ? dir_ / "elsewhere/real.dat" : "elsewhere/real.dat";
        std::filesystem::create_symlink(text, path_);
        Ranking r{};
        ReadRanking(path_.c_str(), r);
        EXPECT_EQ(r.scores[0], 5000);
        r.scores[1] = 4000;
        WriteRanking(path_.c_str(), r);
        ASSERT_TRUE(std::filesystem::is_symlink(path_));
        EXPECT_EQ(std::filesystem::read_symlink(path_), text);
        Ranking back{};
        ReadRanking((dir_ / "elsewhere/real.dat").c_str(), back);
        EXPECT_EQ(Scores(back), Scores(r));
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_ / "elsewhere")) names.insert(e.path().filename());
        EXPECT_EQ(names, std::set<std::string>{"real.dat"});
    }
}

// A saved ranking keeps the earlier file's permissions, whatever the umask.
TEST_F(RankingFile, ASavedRankingKeepsItsPermissions) {
    for (mode_t mode : {0600, 0664, 0640}) {
        SCOPED_TRACE(mode);
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << "1 : 5000m\r\n";
        ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
        Ranking r{};
        ReadRanking(path_.c_str(), r);
        WriteRanking(path_.c_str(), r);
        struct stat st{};
        ASSERT_EQ(::stat(path_.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        Ranking back{};
        ReadRanking(path_.c_str(), back);
        EXPECT_EQ(Scores(back), Scores(r));
    }
}

TEST_F(RankingFile, RoundTripKeepsScores) {
    Ranking r{};
    SetDefaultScores(r);
    InsertScore(123456, r);
    InsertScore(999, r);
    WriteRanking(path_.c_str(), r);
    Ranking back{};
    ReadRanking(path_.c_str(), back);
    EXPECT_EQ(Scores(back), Scores(r));
}

TEST_F(RankingFile, WithoutATemporaryFileTheRankingIsWrittenInPlace) {
    Ranking r{};
    SetDefaultScores(r);
    WriteRanking(path_.c_str(), r);
    struct stat before{};
    ASSERT_EQ(::stat(path_.c_str(), &before), 0);
    NoNewFile(true);
    r.scores[0] = 5;
    WriteRanking(path_.c_str(), r);
    EXPECT_EQ(Contents(), FormatRanking(r));
    struct stat after{};
    ASSERT_EQ(::stat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(Listing(), std::set<std::string>{"score.dat"});
}

// The ranking's other hard links keep it; a file of the old fixed
// temporary name (left by a save that was cut short) is someone else's
// and is neither taken nor in the way.
TEST_F(RankingFile, OtherHardLinksAndAStaleTemporaryFile) {
    Ranking r{};
    SetDefaultScores(r);
    WriteRanking(path_.c_str(), r);
    ASSERT_EQ(::link(path_.c_str(), (dir_ / "second.dat").c_str()), 0);
    { std::ofstream(path_ + ".tmp", std::ios::binary) << "stale"; }
    ASSERT_EQ(::chmod((path_ + ".tmp").c_str(), 0444), 0);
    r.scores[0] = 5;
    WriteRanking(path_.c_str(), r);
    EXPECT_EQ(Contents(), FormatRanking(r));
    std::ifstream second(dir_ / "second.dat", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(second), {}), FormatRanking(r));
    std::ifstream stale(path_ + ".tmp", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stale), {}), "stale");
    EXPECT_EQ(Listing(), (std::set<std::string>{"score.dat", "score.dat.tmp", "second.dat"}));
}

// Two games ending at once, each saving its ranking many times over: the
// file always ends as one whole ranking or the other, with nothing left
// beside it.
TEST_F(RankingFile, TwoGamesSavingAtOnce) {
    Ranking a{}, b{};
    SetDefaultScores(a);
    SetDefaultScores(b);
    InsertScore(123456789, a);
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            for (int i = 0; i < 200; ++i) WriteRanking(path_.c_str(), c == 0 ? a : b);
            ::_exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string text = Contents();
    EXPECT_TRUE(text == FormatRanking(a) || text == FormatRanking(b)) << text;
    EXPECT_EQ(Listing(), std::set<std::string>{"score.dat"});
}

// Where a temporary file can be made the ranking goes through it and a
// rename: the name then holds a new file, never a half-written old one.
TEST_F(RankingFile, AWritableFolderGetsANewFileByRename) {
    Ranking r{};
    SetDefaultScores(r);
    WriteRanking(path_.c_str(), r);
    struct stat before{};
    ASSERT_EQ(::stat(path_.c_str(), &before), 0);
    r.scores[0] = 5;
    WriteRanking(path_.c_str(), r);
    struct stat after{};
    ASSERT_EQ(::stat(path_.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place";
    EXPECT_EQ(Contents().substr(0, 8), "1 : 5m\r\n");
    EXPECT_EQ(Listing(), std::set<std::string>{"score.dat"});
}

// A disk that takes no more bytes, made by a limit on file size for the
// length of one save.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, previous_);
    }

private:
    rlimit old_{};
    sighandler_t previous_;
};

// On a full disk a save fails silently and the earlier ranking keeps every
// byte, on both roads: through a temporary file, and in place where no
// temporary file can be made (a longer new ranking would otherwise end cut
// short over the old one).
TEST_F(RankingFile, AFullDiskKeepsTheEarlierRanking) {
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "through a temporary file");
        std::filesystem::remove_all(path_);
        NoNewFile(false);
        Ranking before{};
        SetDefaultScores(before);
        WriteRanking(path_.c_str(), before);
        const std::string earlier = Contents();
        NoNewFile(inPlace);
        Ranking after{};
        for (int& score : after.scores) score = 123456789;
        {
            FileSizeLimit full(inPlace ? earlier.size() : 0);
            WriteRanking(path_.c_str(), after);
        }
        EXPECT_EQ(Contents(), earlier);
        EXPECT_EQ(Listing(), std::set<std::string>{"score.dat"}) << "a temporary file was left";
    }
}

// Permissions as a player has them: run as an ordinary user (a child that
// gives up root first when the tests run as root).
TEST_F(RankingFile, PermissionsDecideWhereTheRankingIsWritten) {
    struct Case {
        const char* name;
        mode_t fileMode, dirMode;
        bool changes;
    } cases[] = {
        {"read-only file in a writable folder", 0444, 0755, false},
        {"writable file in a read-only folder", 0644, 0555, true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        Ranking r{};
        SetDefaultScores(r);
        WriteRanking(path_.c_str(), r);
        const std::string before = Contents();
        const bool root = ::geteuid() == 0;
        if (root) {
            ASSERT_EQ(::chown(dir_.c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
        }
        ASSERT_EQ(::chmod(path_.c_str(), c.fileMode), 0);
        ASSERT_EQ(::chmod(dir_.c_str(), c.dirMode), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
            r.scores[0] = 5;
            WriteRanking(path_.c_str(), r);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ::chmod(dir_.c_str(), 0755);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
        if (c.changes) {
            EXPECT_EQ(Contents().substr(0, 8), "1 : 5m\r\n") << c.name;
        } else {
            EXPECT_EQ(Contents(), before) << c.name;
        }
        EXPECT_EQ(Listing(), std::set<std::string>{"score.dat"}) << c.name;
    }
}

// Saves killed at random moments (kill -9 of a child that saves two
// rankings in turn without end) never leave the file without a whole
// ranking, nor new files piling up beside it: it reads as one of the two,
// and the next save leaves it alone in its folder. Through a temporary file it is
// exactly one of the two texts; written in place (no new file can be made
// beside it) it may carry a tail of the longer text after the ten lines.
TEST_F(RankingFile, SavesKilledAtAnyMomentLeaveAWholeRanking) {
    Ranking a{};
    Ranking b{};
    SetDefaultScores(a);
    SetDefaultScores(b);
    InsertScore(123456789, a);  // a longer text than b's
    std::mt19937 rng(63);
    for (const bool temporary : {true, false}) {
        SCOPED_TRACE(temporary ? "through a temporary file" : "in place");
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        NoNewFile(false);
        WriteRanking(path_.c_str(), b);
        NoNewFile(!temporary);
        int bad = 0;
        for (int kill = 0; kill < 150; ++kill) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                for (int i = 0;; ++i) WriteRanking(path_.c_str(), i % 2 == 0 ? a : b);
            }
            ::usleep(static_cast<useconds_t>(200 + rng() % 3000));
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            const std::string text = Contents();
            Ranking back{};
            ParseRanking(text, back);
            const bool whole = temporary ? text == FormatRanking(a) || text == FormatRanking(b)
                                         : text.starts_with(FormatRanking(a)) || text.starts_with(FormatRanking(b));
            // (a kill between the new file's link and its move leaves it
            // under its one fixed name, for the next save to remove)
            const std::set<std::string> names = Listing();
            if (!whole || (Scores(back) != Scores(a) && Scores(back) != Scores(b)) ||
                (names != std::set<std::string>{"score.dat"} &&
                 names != std::set<std::string>{"score.dat", "score.dat.partwhole"})) {
                ++bad;
                std::string listed;
                for (const std::string& n : names) listed += " " + n;
                ADD_FAILURE() << "after kill " << kill << " (beside it:" << listed << "):\n" << text;
                if (bad > 3) break;
            }
        }
        WriteRanking(path_.c_str(), a);
        EXPECT_EQ(Contents(), FormatRanking(a));
        EXPECT_EQ(Listing(), std::set<std::string>{"score.dat"});
    }
}

// Each line is read on its own: a damaged line (cut, without its unit, a
// fraction, words, an overflow, more than one entry) gives that entry its
// default and no other; then the list is ordered, highest first.
TEST(RankingParse, MalformedInputTable) {
    const std::vector<int> d = Defaults();
    struct Case {
        const char* name;
        std::string text;
        std::vector<int> want;
    };
    const std::vector<int> allTen{10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    std::string high;  // 3000, 2900, ... 2100
    for (int k = 1; k <= 10; ++k) high += std::to_string(k) + " : " + std::to_string(3100 - 100 * k) + "m\r\n";
    auto damaged = [&](const std::string& from, const std::string& to) {
        std::string t = high;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    const Case cases[] = {
        {"empty", "", d},
        {"lf only", "1 : 10m\n2 : 9m\n3 : 8m\n4 : 7m\n5 : 6m\n6 : 5m\n7 : 4m\n8 : 3m\n9 : 2m\n10 : 1m\n", allTen},
        {"blank lines between", "\r\n1 : 10m\r\n\r\n \t\r\n2 : 9m\n3 : 8m\n4 : 7m\n5 : 6m\n6 : 5m\n7 : 4m\n8 : 3m\n9 : 2m\n10 : 1m",
         allTen},
        {"all on one line", "1:10m2:9m3:8m4:7m5:6m6:5m7:4m8:3m9:2m10:1m", d},
        {"short", "1 : 10m\r\n2 : 9m\r\n", {1600, 1400, 1200, 1000, 800, 600, 400, 200, 10, 9}},
        {"cut mid line", "1 : 10m\r\n2 : ", {1800, 1600, 1400, 1200, 1000, 800, 600, 400, 200, 10}},
        {"garbage", "hello world", d},
        {"negative score", "1 : 10m\r\n2 : -5m\r\n3 : 8m\r\n", {1400, 1200, 1000, 800, 600, 400, 200, 10, 8, -5}},
        {"overflowing score", "1 : 10m\r\n2 : 99999999999m\r\n3 : 8m\r\n",
         {1800, 1400, 1200, 1000, 800, 600, 400, 200, 10, 8}},
        {"unreadable line", "1 : 10m\r\nx : ym\r\n\r\n3 : 8m\n4 : 7m", {1800, 1200, 1000, 800, 600, 400, 200, 10, 8, 7}},
        {"overflowing rank", "1 : 10m\r\n99999999999 : 9m\r\n", {1800, 1600, 1400, 1200, 1000, 800, 600, 400, 200, 10}},
        {"largest int", "1 : 2147483647m", {2147483647, 1800, 1600, 1400, 1200, 1000, 800, 600, 400, 200}},
        {"without its unit", damaged("2900m", "2900"), {3000, 2800, 2700, 2600, 2500, 2400, 2300, 2200, 2100, 1800}},
        {"a fraction", damaged("3000m", "10.5m"), {2900, 2800, 2700, 2600, 2500, 2400, 2300, 2200, 2100, 2000}},
        {"words after the unit", damaged("2500m", "2500m ok"), {3000, 2900, 2800, 2700, 2600, 2400, 2300, 2200, 2100, 1000}},
        {"without its colon", damaged(" : 3000m", " 3000m"), {2900, 2800, 2700, 2600, 2500, 2400, 2300, 2200, 2100, 2000}},
        {"a digit in place of the unit", damaged("2500m", "2500 7"), {3000, 2900, 2800, 2700, 2600, 2400, 2300, 2200, 2100, 1000}},
        {"another colon and unit", "1;10M\r\n2 / 9 #\r\n", {1600, 1400, 1200, 1000, 800, 600, 400, 200, 10, 9}},
        {"cr only", "1 : 10m\r2 : 9m\r3 : 8m\r4 : 7m\r5 : 6m\r6 : 5m\r7 : 4m\r8 : 3m\r9 : 2m\r10 : 1m\r", allTen},
        {"a tail after ten lines", high + "0m\r\n11 : 5000m\r\n", {3000, 2900, 2800, 2700, 2600, 2500, 2400, 2300, 2200, 2100}},
    };
    for (const Case& c : cases) {
        Ranking r{};
        r.scores[3] = -777;  // stale contents never survive a parse
        ParseRanking(c.text, r);
        EXPECT_EQ(Scores(r), c.want) << c.name;
    }
}

// A damaged file read in order takes a new score at its true place.
TEST(RankingParse, ANewScoreLandsInPlaceAfterADamagedFile) {
    Ranking r{};
    ParseRanking("1 : 50m\r\n2 : 40\r\n3 : 30m\r\n", r);
    InsertScore(1700, r);
    EXPECT_EQ(Scores(r), (std::vector<int>{1800, 1700, 1400, 1200, 1000, 800, 600, 400, 200, 50}));
}

TEST(RankingInsert, Table) {
    struct Case {
        int score;
        std::vector<int> want;
    };
    const Case cases[] = {
        {1000, {2000, 1800, 1600, 1400, 1200, 1000, 1000, 800, 600, 400}},
        {200, {2000, 1800, 1600, 1400, 1200, 1000, 800, 600, 400, 200}},
        {2001, {2001, 2000, 1800, 1600, 1400, 1200, 1000, 800, 600, 400}},
        {0, {2000, 1800, 1600, 1400, 1200, 1000, 800, 600, 400, 200}},
        {201, {2000, 1800, 1600, 1400, 1200, 1000, 800, 600, 400, 201}},
    };
    for (const Case& c : cases) {
        Ranking r{};
        SetDefaultScores(r);
        InsertScore(c.score, r);
        EXPECT_EQ(Scores(r), c.want) << c.score;
    }
}

}  // namespace
}  // namespace mirtel
