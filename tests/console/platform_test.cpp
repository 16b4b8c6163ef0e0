#include "console/dv_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "tests/console/temp_dir.h"

namespace {

// What the stand-in recorded about its own start.
struct standin_record {
  std::string cwd;
  pid_t pid = 0, sid = 0, ppid = 0;
  int argc = 0;
  std::vector<std::pair<int, std::string>> fds;
};

std::optional<standin_record> wait_for_record(const std::filesystem::path& dir) {
  auto file = dir / "standin_record.done";
  // Up to 500 waits of 10 ms, about 5 seconds, then no record.
  for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!std::filesystem::exists(file)) return std::nullopt;
  standin_record record;
  std::istringstream in(read_file_bytes(file));
  std::string word;
  while (in >> word) {
    if (word == "cwd") in >> record.cwd;
    // word swallows the sid and ppid labels between the numbers.
    if (word == "pid") in >> record.pid >> word >> record.sid >> word >> record.ppid;
    if (word == "argc") in >> record.argc;
    if (word == "fd") {
      int fd;
      std::string target;
      in >> fd >> target;
      record.fds.emplace_back(fd, target);
    }
  }
  return record;
}

TEST(Platform, ExecutableDirIsTheTestsFolder) {
  EXPECT_EQ(dv_executable_dir(), std::filesystem::path(QUORVEX_PROCESS_STANDIN).parent_path());
}

TEST(Platform, StartsDetachedInItsFolderWithOnlyNullStdio) {
  temp_dir dir;
  auto program = dir.path() / "Quorvex_server";
  std::filesystem::copy_file(QUORVEX_PROCESS_STANDIN, program);
  // A descriptor the console holds without close-on-exec must not leak.
  int leaked = ::open("/dev/zero", O_RDONLY);
  ASSERT_GE(leaked, 0);

  ASSERT_TRUE(dv_start_detached(program, dir.path()));
  ::close(leaked);

  // Nothing of ours is left to reap: the server is not our child.
  int status;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  auto record = wait_for_record(dir.path());
  ASSERT_TRUE(record);
  // getcwd gives a path without symbolic links, so the temporary folder is resolved the same way
  // before comparing.
  EXPECT_EQ(std::filesystem::path(record->cwd), std::filesystem::canonical(dir.path()));
  EXPECT_EQ(record->argc, 1);
  EXPECT_NE(record->sid, ::getsid(0));
  EXPECT_NE(record->ppid, ::getpid());
  std::vector<std::pair<int, std::string>> expected = {{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}};
  // The exact list also fails on a fourth descriptor, such as the one opened on /dev/zero above.
  EXPECT_EQ(record->fds, expected);
}

TEST(Platform, ReportsFailureWhenNothingCanBeStarted) {
  temp_dir dir;
  EXPECT_FALSE(dv_start_detached(dir.path() / "Quorvex_server", dir.path()));

  auto not_executable = dir.write("Quorvex_server", "#!/bin/sh\necho hi\n");
  ::chmod(not_executable.c_str(), 0644);
  EXPECT_FALSE(dv_start_detached(not_executable, dir.path()));

  // The file may be executed but has no program format, so the start fails only at exec, and that
  // failure has to reach the caller.
  auto garbage = dir.write("garbage", "not a program");
  ::chmod(garbage.c_str(), 0755);
  EXPECT_FALSE(dv_start_detached(garbage, dir.path()));

  std::filesystem::copy_file(QUORVEX_PROCESS_STANDIN, dir.path() / "standin");
  EXPECT_FALSE(dv_start_detached(dir.path() / "standin", dir.path() / "absent_folder"));

  int status;
  // Failed starts must leave no child to reap either.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
}

}  // namespace
