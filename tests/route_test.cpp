// A name followed wherever it points, into a pipe: a symbolic link whose
// target is rotated (beside it, in another folder, in the layout container
// runtimes use), a link to a folder switched to another, a name given
// twice that comes to stand for a file of its own, and --pid ending only
// once a file that replaced the followed one is shown. Nothing is timed:
// each step waits for what trail shows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "trail_process.h"

namespace {

const launch piped = output_piped(false);

// tmpfs is local on every Linux, where every change is told: with an hour
// between trail's own looks (-s 3600), what shows was told by the kernel.
std::string local_folder() { return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : ""; }

std::vector<std::string> told_only_and(std::vector<std::string> args) {
    args.insert(args.begin(), {"-s", "3600"});
    return args;
}

void make_folders(const scratch_folder& folder, const std::string& path) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        mkdir(folder.file(path.substr(0, slash)).c_str(), 0755);
    }
}

void link_to(const std::string& target, const std::string& link) {
    std::string temporary = link + ".new";
    ASSERT_EQ(symlink(target.c_str(), temporary.c_str()), 0);
    ASSERT_EQ(rename(temporary.c_str(), link.c_str()), 0);  // as ln -sfn does
}

bool shows(trail_process& trail, const std::string& expected) {
    return trail.wait_until([&] { return trail.shown.size() >= expected.size(); }) && trail.shown == expected;
}

// The target rotated by rename, a late line written to the old file and
// shown, then the name created again: the old file is read to its end, then the
// new one from its first byte, each time.
TEST(route, a_symlinked_log_rotated_at_its_target) {
    struct row {
        const char* link;    // followed, relative to the scratch folder
        const char* target;  // the link's target as it holds it
        const char* file;    // the target's path in the scratch folder
        int rotations;
    };
    const row rows[] = {
        {"t.log", "app.log", "app.log", 1},
        {"t.log", "real/app.log", "real/app.log", 1},
        {"containers/web_ns_app-1f2e.log", "../pods/ns_web_uid/app/0.log", "pods/ns_web_uid/app/0.log", 3},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.link);
        scratch_folder folder(local_folder());
        make_folders(folder, r.link);
        make_folders(folder, r.file);
        std::string log = folder.file(r.file);
        write_file(log, "gen 0\n");
        link_to(r.target, folder.file(r.link));
        trail_process trail(told_only_and({folder.file(r.link)}), piped);
        std::string expected = "gen 0\n";
        ASSERT_TRUE(shows(trail, expected)) << trail.shown;
        for (int i = 1; i <= r.rotations; ++i) {
            std::string old = log + ".2026121312000" + std::to_string(i);
            ASSERT_EQ(rename(log.c_str(), old.c_str()), 0);
            append_file(old, "late " + std::to_string(i - 1) + "\n");
            expected += "late " + std::to_string(i - 1) + "\n";
            ASSERT_TRUE(shows(trail, expected)) << trail.shown;
            write_file(log, "gen " + std::to_string(i) + "\n");
            expected += "gen " + std::to_string(i) + "\n";
            ASSERT_TRUE(shows(trail, expected)) << trail.shown;
        }
        append_file(log, "after\n");
        EXPECT_TRUE(shows(trail, expected + "after\n")) << trail.shown;
    }
}

// A folder on the way switched: current -> release-1 pointed at
// release-2, as a deploy does, or a folder above renamed and made again.
TEST(route, a_folder_on_the_way_switched) {
    for (bool by_link : {true, false}) {
        SCOPED_TRACE(by_link ? "link" : "rename");
        scratch_folder folder(local_folder());
        for (const char* release : {"release-1", "release-2"}) {
            make_folders(folder, std::string(release) + "/logs/");
            write_file(folder.file(release) + "/logs/app.log", std::string(release) + "\n");
        }
        link_to("release-1", folder.file("current"));
        std::string followed = by_link ? folder.file("current/logs/app.log") : folder.file("release-1/logs/app.log");
        trail_process trail(told_only_and({followed}), piped);
        ASSERT_TRUE(shows(trail, "release-1\n")) << trail.shown;
        if (by_link) {
            link_to("release-2", folder.file("current"));
        } else {
            ASSERT_EQ(rename(folder.file("release-1").c_str(), folder.file("old").c_str()), 0);
            ASSERT_EQ(rename(folder.file("release-2").c_str(), folder.file("release-1").c_str()), 0);
        }
        ASSERT_TRUE(shows(trail, "release-1\nrelease-2\n")) << trail.shown;
        append_file(followed, "more\n");
        EXPECT_TRUE(shows(trail, "release-1\nrelease-2\nmore\n")) << trail.shown;
    }
}

// A second name for the followed file is left out, until it is pointed at
// a file of its own: that file is then followed under its name, from its
// first byte.
TEST(route, a_name_given_twice_pointed_elsewhere) {
    scratch_folder folder(local_folder());
    std::string app = folder.file("app.log"), next = folder.file("new.log"), current = folder.file("current.log");
    write_file(app, "a 1\n");
    write_file(next, "n 1\n");
    link_to("app.log", current);
    trail_process trail(told_only_and({app, current}), piped);
    std::string expected = "==> " + app + " <==\na 1\n";
    ASSERT_TRUE(shows(trail, expected)) << trail.shown;
    link_to("new.log", current);
    expected += "\n==> " + current + " <==\nn 1\n";
    ASSERT_TRUE(shows(trail, expected)) << trail.shown;
    append_file(app, "a 2\n");
    expected += "\n==> " + app + " <==\na 2\n";
    EXPECT_TRUE(shows(trail, expected)) << trail.shown;
}

// The writer moves its log aside (or deletes it), starts a new one and
// ends at once: trail shows the new file's line before it ends.
TEST(route, pid_ends_after_the_file_that_replaced_the_followed_one) {
    for (bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted" : "renamed");
        scratch_folder folder(local_folder());
        std::string log = folder.file("p.log");
        write_file(log, "");
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            char byte;
            if (read(go[0], &byte, 1) != 1) _exit(1);
            std::string old = log + ".1";
            if (deleted ? unlink(log.c_str()) : rename(log.c_str(), old.c_str())) _exit(1);
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            _exit(fd >= 0 && write(fd, "new a\n", 6) == 6 ? 0 : 1);
        }
        close(go[0]);
        trail_process trail(told_only_and({"-n0", "--pid=" + std::to_string(writer), log}), piped);
        ASSERT_TRUE(wait_until_held(trail.pid, log));
        append_file(log, "old a\n");
        ASSERT_TRUE(shows(trail, "old a\n")) << trail.shown;
        ASSERT_EQ(write(go[1], "x", 1), 1);
        close(go[1]);
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(trail.wait_exit(), 0);
        EXPECT_EQ(trail.shown, "old a\nnew a\n");
    }
}

}  // namespace
