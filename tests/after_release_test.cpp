// A followed file deleted and let go: whatever comes next at its name, or
// as its pattern's next match, was written since, so it shows from its first
// byte, whatever its modification time, and however far the writer has got
// when trail opens it. Into a pipe, where the bytes are compared as they are.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "trail_process.h"

namespace {

std::string numbered(const std::string& prefix, int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += prefix + " " + std::to_string(i) + "\n";
    return text;
}

// Written elsewhere, given a modification time a minute old, then moved to
// path: as mv, cp -p, rsync -t or tar x put a log in place.
void move_in_with_old_time(const std::string& path, const std::string& data) {
    std::string staged = path + ".staged";
    write_file(staged, data);
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 60;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, staged.c_str(), times, 0), 0);
    ASSERT_EQ(rename(staged.c_str(), path.c_str()), 0);
}

// Deletes the file trail follows and waits until trail has let it go.
void delete_and_wait_for_release(const trail_process& trail, const std::string& path) {
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_TRUE(wait_until_let_go(trail.pid, info));
}

bool shows(trail_process& trail, const std::string& expected) {
    trail.wait_until([&] { return trail.shown.size() >= expected.size(); });
    return trail.shown == expected;
}

struct after_release : ::testing::Test {
    scratch_folder folder;
    std::string log = folder.file("app.log");
};

TEST_F(after_release, a_name_moved_back_with_an_old_time_shows_from_its_first_byte) {
    write_file(log, numbered("one", 5));
    trail_process trail({"-1", log}, output_piped(false));
    ASSERT_TRUE(shows(trail, "one 5\n")) << trail.shown;
    delete_and_wait_for_release(trail, log);

    move_in_with_old_time(log, numbered("two", 25));
    EXPECT_TRUE(shows(trail, "one 5\n" + numbered("two", 25))) << trail.shown;
}

TEST_F(after_release, a_patterns_next_match_with_an_old_time_shows_from_its_first_byte) {
    ASSERT_EQ(mkdir(folder.file("logs").c_str(), 0755), 0);
    std::string first = folder.file("logs/app-1.log");
    write_file(first, numbered("one", 5));
    trail_process trail({"-3", folder.file("logs/app-*.log")}, output_piped(false));
    ASSERT_TRUE(shows(trail, "one 3\none 4\none 5\n")) << trail.shown;
    delete_and_wait_for_release(trail, first);

    move_in_with_old_time(folder.file("logs/app-2.log"), numbered("two", 10));
    EXPECT_TRUE(shows(trail, "one 3\none 4\none 5\n" + numbered("two", 10))) << trail.shown;
}

TEST_F(after_release, a_writer_that_creates_the_log_again_and_writes_at_once_loses_nothing) {
    write_file(log, numbered("one", 5));
    trail_process trail({"-1", log}, output_piped(false));
    ASSERT_TRUE(shows(trail, "one 5\n")) << trail.shown;
    delete_and_wait_for_release(trail, log);

    // Line by line, flat out, the first hundred before the file comes to
    // the name: trail opens it with some lines in it, whenever it looks.
    std::string lines = numbered("two", 20000);
    std::string staged = log + ".staged";
    int writer = open(staged.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(writer, 0);
    for (std::size_t at = 0, count = 0; at < lines.size(); ++count) {
        if (count == 100) {
            ASSERT_EQ(rename(staged.c_str(), log.c_str()), 0);
        }
        std::size_t end = lines.find('\n', at) + 1;
        ASSERT_EQ(write(writer, lines.data() + at, end - at), static_cast<ssize_t>(end - at));
        at = end;
    }
    close(writer);
    std::string expected = "one 5\n" + lines;
    ASSERT_TRUE(shows(trail, expected)) << trail.shown.substr(0, 200);
}

}  // namespace
