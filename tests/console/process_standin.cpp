// Stand-in for the server in the process-start test. Started with no
// arguments, it writes to ./standin_record.txt (in its working directory):
//   cwd <path>
//   pid <pid> sid <session id> ppid <parent pid>
//   argc <n>
//   fd <n> <target>     one line per open descriptor
// then renames it to ./standin_record.done so the reader sees it whole.
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

int main(int argc, char**) {
  char cwd[PATH_MAX] = {};
  if (getcwd(cwd, sizeof cwd) == nullptr) return 1;
  FILE* out = std::fopen("standin_record.txt", "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "cwd %s\npid %d sid %d ppid %d\nargc %d\n", cwd, getpid(), getsid(0), getppid(), argc);
  int own = fileno(out);
  DIR* fds = opendir("/proc/self/fd");
  if (fds != nullptr) {
    int listing = dirfd(fds);
    while (dirent* entry = readdir(fds)) {
      if (entry->d_name[0] == '.') continue;
      int fd = std::stoi(entry->d_name);
      if (fd == own || fd == listing) continue;
      char target[PATH_MAX] = {};
      std::string link = std::string("/proc/self/fd/") + entry->d_name;
      ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      std::fprintf(out, "fd %d %s\n", fd, n > 0 ? target : "?");
    }
    closedir(fds);
  }
  std::fclose(out);
  std::rename("standin_record.txt", "standin_record.done");
  return 0;
}
